# Copies the public headers HEADERS (paths from SOURCE_DIR) to TARGET_DIR,
# turning the library's root-relative includes ("text/uri.h") into includes
# of the installed tree ("vextor/text/uri.h"). Fails when a public header
# includes one of the library's headers that is not public, since that
# header would be missing from the installation.
#   cmake -DSOURCE_DIR=... -DTARGET_DIR=... -DHEADERS=a.h;b.h -P stage_headers.cmake

cmake_policy(VERSION 3.25)
set(folders "platform|errors|text|net|http|app")
foreach(header IN LISTS HEADERS)
  file(READ ${SOURCE_DIR}/${header} content)
  string(REGEX MATCHALL "#include \"(${folders})/[^\"]+\"" includes "${content}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${include}")
    if(NOT included IN_LIST HEADERS)
      message(FATAL_ERROR "${header} includes ${included}, which is not a public header; "
                          "make it public in cmake/install.cmake or keep it out of ${header}")
    endif()
  endforeach()
  string(REGEX REPLACE "#include \"(${folders})/" "#include \"vextor/\\1/" content "${content}")
  file(WRITE ${TARGET_DIR}/${header} "${content}")
endforeach()
