# Installs the build tree into a fresh prefix and builds programs against the
# installation only, the way a user of the library would:
#   - every installed header, included together, compiles and links through
#     the pkg-config file, with every object of the library linked in;
#   - the installed copy of examples/ configures with find_package(Vextor)
#     from that prefix and builds.
# libxml2 is the program's alone: no installed header includes it, neither
# package names it, and neither build has its headers on the include path or
# links it.
# Arguments: BUILD_DIR, WORK_DIR, CXX, GENERATOR, and optionally
# LAUNCHER (a compiler launcher such as ccache) and FLAGS (compile and link
# flags the build tree's objects need, such as the sanitizers).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

# All headers at once, linked through pkg-config.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/vextor/*.h)
list(LENGTH headers count)
if(count EQUAL 0)
  message(FATAL_ERROR "no headers under ${prefix}/include/vextor")
endif()
set(source "")
foreach(header IN LISTS headers)
  file(STRINGS ${prefix}/include/${header} xmlIncludes REGEX "#[ \t]*include[ \t]*[<\"]libxml")
  if(xmlIncludes)
    message(FATAL_ERROR "${header} includes libxml2: ${xmlIncludes}")
  endif()
  string(APPEND source "#include \"${header}\"\n")
endforeach()
string(APPEND source "int main() {\n  vextor::TIdHTTP http;\n  vextor::TIdCookieManager cookies;\n"
                     "  vextor::TIdCompressorZLib zlib;\n  http.SetCookieManager(&cookies);\n"
                     "  http.SetCompressor(&zlib);\n  return http.ResponseCode() == -1 && zlib.IsReady() ? 0 : 1;\n}\n")
file(WRITE ${WORK_DIR}/all_headers.cpp "${source}")
file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags --libs vextor)
if(RUN_OUTPUT MATCHES "libxml|-lxml2")
  message(FATAL_ERROR "pkg-config's flags for vextor name libxml2: ${RUN_OUTPUT}")
endif()
separate_arguments(pc UNIX_COMMAND "${RUN_OUTPUT}")
# The whole archive, not only the objects main() needs: no object in the
# library may need a library the pkg-config file does not name.
list(TRANSFORM pc REPLACE "^-lvextor$" "-Wl,--whole-archive;-lvextor;-Wl,--no-whole-archive")
run(${LAUNCHER} ${CXX} -std=c++20 ${flags} ${WORK_DIR}/all_headers.cpp ${pc} -o ${WORK_DIR}/all_headers)
run(${WORK_DIR}/all_headers)

# The example, configured against the prefix alone.
run(${CMAKE_COMMAND} -S ${prefix}/share/doc/vextor-dev/examples -B ${WORK_DIR}/example -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
file(STRINGS ${WORK_DIR}/example/CMakeCache.txt found REGEX "^Vextor_DIR:")
if(NOT found MATCHES "^Vextor_DIR:PATH=${prefix}/")
  message(FATAL_ERROR "the example found the package elsewhere: ${found}")
endif()
file(READ ${WORK_DIR}/example/compile_commands.json commands)
if(commands MATCHES "libxml")
  message(FATAL_ERROR "the example compiles with libxml2's headers on its include path:\n${commands}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
