set(VEXTOR_ERRORS_SOURCES
  errors/exceptions.cpp
)
