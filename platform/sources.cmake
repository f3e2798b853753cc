# The library's platform files.
set(VEXTOR_PLATFORM_SOURCES
  platform/utf16_string.cpp
  platform/format.cpp
  platform/exception.cpp
  platform/streams.cpp
  platform/string_list.cpp
  platform/datetime.cpp
  platform/clock.cpp
  platform/component_base.cpp
  platform/rwlock.cpp
  platform/text_encoding.cpp
  platform/utf8_encoding.cpp
  platform/utf16_encoding.cpp
  platform/utf7_encoding.cpp
  platform/codepage_encoding.cpp
  platform/memory.cpp
  platform/sockets.cpp
)

# The platform files only the program uses: the XML check (over libxml2) and
# console I/O. They build into the program's target, not the library.
set(VEXTOR_PLATFORM_PROGRAM_SOURCES
  platform/xml_check.cpp
  platform/console.cpp
)
