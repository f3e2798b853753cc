# The manual page renders without a single groff warning.
# Arguments: GROFF, PAGE.
execute_process(COMMAND ${GROFF} -ww -man -Tutf8 -z ${PAGE}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff (${result}) on ${PAGE}:\n${err}")
endif()
