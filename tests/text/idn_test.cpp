#include "text/idn.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/exceptions.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::Utf8;

TEST(HostToASCII, ALabelsByIDNA2008WithTheUTS46Mapping) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"b\u00FCcher.test", "xn--bcher-kva.test"},
      {u"B\u00DCCHER.Test", "xn--bcher-kva.test"},  // the mapping folds case
      {u"fa\u00DF.test", "xn--fa-hia.test"},        // "ß" stays (non-transitional)
      {u"\u4F8B\u3048.test", "xn--r8jz45g.test"},
      {u"Example.TEST", "Example.TEST"},  // ASCII names are left as written
      {u"xn--bcher-kva.test", "xn--bcher-kva.test"},
      {u"127.0.0.1", "127.0.0.1"},
      {u"", ""},
  };
  for (const auto& [host, ascii] : cases) EXPECT_EQ(Utf8(HostToASCII(host)), ascii) << Utf8(host);
}

TEST(HostToASCII, NamesWithoutAnASCIIFormAreRefused) {
  const String tooLong = String(64, u'\u00FC') + u".test";  // a label beyond 63 bytes
  for (const String& host : {tooLong, String(u"\u00FC\u0000.test", 7), String(u"a\u00FC.\u0661\u0041.test")}) {
    try {
      HostToASCII(host);
      ADD_FAILURE() << "no exception for " << Utf8(host);
    } catch (const EIdURIInvalidHost& e) {
      EXPECT_TRUE(Utf8(e.Message()).starts_with("International host name ")) << Utf8(e.Message());
    }
  }
}

}  // namespace
}  // namespace vextor
