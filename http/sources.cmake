set(VEXTOR_HTTP_SOURCES
  http/cookies.cpp
  http/cookie_manager.cpp
  http/authentication.cpp
  http/auth_basic.cpp
  http/auth_digest.cpp
  http/auth_ntlm.cpp
)
