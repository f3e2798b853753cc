set(VEXTOR_APP_SOURCES
  app/page_client.cpp
  app/u_main.cpp
)
