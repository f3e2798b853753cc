set(VEXTOR_HTTP_SOURCES
  http/cookies.cpp
  http/cookie_manager.cpp
)
