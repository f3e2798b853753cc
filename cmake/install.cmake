# Installation and packaging: the vextor program with its manual page, the
# static library with its public headers, a CMake package giving the imported
# target Vextor::vextor, a pkg-config file, and cpack's Debian packages.
#
# Installed headers live under include/vextor/ in the source layout. Inside
# the tree a header includes "text/uri.h"; the installed copy says
# "vextor/text/uri.h", so callers put only <prefix>/include on their include
# path and the library's folder names cannot clash with theirs.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers a caller of the library may include. Left out on purpose, as
# they are used only inside the library's own sources: platform/memory.h
# (allocation hints), platform/encoding_families.h (the encoders behind the
# text-encoding factories), platform/scope_exit.h (the scope-exit helper),
# http/response_reader.h (the driver's response parsing steps),
# http/redirect.h (the driver's location and origin rules) and
# net/tls_errors.h (turning OpenSSL's error queue into exceptions). The
# program's own code (app/, platform/console.h, platform/xml_check.h) is in
# the vextor_app target, not in the library, and none of it is installed.
set(VEXTOR_PUBLIC_HEADERS
  platform/component_base.h
  platform/datetime.h
  platform/exception.h
  platform/format.h
  platform/rwlock.h
  platform/set.h
  platform/sockets.h
  platform/streams.h
  platform/string_list.h
  platform/text_encoding.h
  platform/utf16_string.h
  errors/exceptions.h
  errors/messages.h
  text/base64.h
  text/buffer.h
  text/charsets.h
  text/dates.h
  text/header_list.h
  text/header_values.h
  text/id_encodings.h
  text/ip.h
  text/mime_table.h
  text/uri.h
  text/utils.h
  net/connect_times.h
  net/id_component.h
  net/io_handler.h
  net/io_handler_socket.h
  net/socket_handle.h
  net/stack.h
  net/stack_usage.h
  net/tcp_client.h
  net/tls_context.h
  net/tls_details.h
  net/tls_io_handler.h
  net/tls_sessions.h
  http/auth_basic.h
  http/auth_digest.h
  http/auth_ntlm.h
  http/authentication.h
  http/body_text.h
  http/client.h
  http/compressor.h
  http/compressor_zlib.h
  http/exchange_record.h
  http/connection_record.h
  http/cookie_manager.h
  http/cookies.h
  http/form.h
  http/header_info.h
  http/limits.h
  http/operation.h
  http/protocol.h
  http/proxy.h
  http/proxy_env.h
)

# The installed copies, rewritten at build time whenever a header changes.
set(VEXTOR_STAGED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/staged-include)
set(vextorStagedHeaders)
set(vextorSourceHeaders)
foreach(header IN LISTS VEXTOR_PUBLIC_HEADERS)
  list(APPEND vextorStagedHeaders ${VEXTOR_STAGED_INCLUDE_DIR}/vextor/${header})
  list(APPEND vextorSourceHeaders ${CMAKE_SOURCE_DIR}/${header})
endforeach()
add_custom_command(
  OUTPUT ${vextorStagedHeaders}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DTARGET_DIR=${VEXTOR_STAGED_INCLUDE_DIR}/vextor
          "-DHEADERS=${VEXTOR_PUBLIC_HEADERS}" -P ${CMAKE_SOURCE_DIR}/cmake/stage_headers.cmake
  DEPENDS ${vextorSourceHeaders} ${CMAKE_SOURCE_DIR}/cmake/stage_headers.cmake
  COMMENT "Staging the public headers for installation"
  VERBATIM)
add_custom_target(vextor_public_headers ALL DEPENDS ${vextorStagedHeaders})

# The library installs as libvextor.a; callers name it Vextor::vextor. In the
# build tree the sources' own root stays the include directory.
set_target_properties(vextor_lib PROPERTIES OUTPUT_NAME vextor EXPORT_NAME vextor)
target_compile_features(vextor_lib PUBLIC cxx_std_20)

install(TARGETS vextor
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/doc/vextor.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

install(TARGETS vextor_lib EXPORT VextorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${VEXTOR_STAGED_INCLUDE_DIR}/vextor
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(VEXTOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vextor)
install(EXPORT VextorTargets NAMESPACE Vextor::
  DESTINATION ${VEXTOR_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VextorConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VextorConfig.cmake
  INSTALL_DESTINATION ${VEXTOR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VextorConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VextorConfig.cmake ${CMAKE_BINARY_DIR}/VextorConfigVersion.cmake
  DESTINATION ${VEXTOR_CMAKE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so the same file
# serves any prefix (a temporary one, /usr/local, or /usr in the package).
file(RELATIVE_PATH VEXTOR_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VEXTOR_PC_PREFIX_FROM_PCDIR "${VEXTOR_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/vextor.pc.in ${CMAKE_BINARY_DIR}/vextor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vextor.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The example program ships with the library, ready to build against it.
install(FILES ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt ${CMAKE_SOURCE_DIR}/examples/fetch_url.cpp
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vextor-dev/examples COMPONENT development)

include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)
