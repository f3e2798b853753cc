set(VEXTOR_HTTP_SOURCES
  http/header_info.cpp
  http/body_text.cpp
  http/response_reader.cpp
  http/protocol.cpp
)
