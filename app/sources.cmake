# The program's own files (main.cpp apart), built with the program's platform
# files into the vextor_app target.
set(VEXTOR_APP_SOURCES
  app/page_client.cpp
  app/u_main.cpp
  app/exchange_report.cpp
)
