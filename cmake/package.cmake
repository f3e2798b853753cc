# cpack: two Debian packages from one `cpack -G DEB` in the build tree.
#   vextor      the program and its manual page; its Depends come from
#               dpkg-shlibdeps (libssl3, libxml2, libpsl5, libidn2-0, zlib1g, libstdc++, libc);
#               libxml2 is the program's own, for its XML check.
#   vextor-dev  the static library, headers, CMake package and pkg-config
#               file; it depends on the -dev packages that a program linking
#               the static library needs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vextor)
set(CPACK_PACKAGE_VENDOR "Vextor")
set(CPACK_PACKAGE_CONTACT "Vextor developers <vextor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Inspect a web page from the terminal; HTTP/1.1 client library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME vextor)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
  "Inspect a web page from the terminal\n The vextor program fetches a URL over HTTP and reports the status line,\n the document size, whether it is well-formed XML, the raw response\n headers and the document's <head>.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vextor-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libssl-dev (>= 3), libpsl-dev, libidn2-dev, zlib1g-dev, pkg-config")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "HTTP/1.1 client library (static, C++20)\n Headers under /usr/include/vextor, the static library, the CMake package\n (find_package(Vextor) gives Vextor::vextor) and the pkg-config file vextor.pc.")

include(CPack)
