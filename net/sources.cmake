set(VEXTOR_NET_SOURCES
  net/stack.cpp
  net/socket_handle.cpp
  net/id_component.cpp
  net/io_handler.cpp
  net/io_handler_socket.cpp
  net/tcp_client.cpp
)
