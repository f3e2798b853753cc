set(VEXTOR_HTTP_SOURCES
  http/header_info.cpp
)
