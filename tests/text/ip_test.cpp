#include "text/ip.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/exceptions.h"

namespace vextor {
namespace {

TEST(IsIP, AcceptsOnlyFourBytesInRange) {
  struct TCase {
    const char16_t* Text;
    bool Expected;
  };
  const TCase kCases[] = {
      {u"127.0.0.1", true},
      {u"0.0.0.0", true},
      {u"255.255.255.255", true},
      {u" 10 . 1 .2. 3 ", true},  // blanks around a number are accepted
      {u"1.2.3", false},          // too few parts
      {u"1.2.3.4.5", false},      // something after the fourth part
      {u"256.1.1.1", false},      // out of range
      {u"1.2.3.-1", false},
      {u"1..2.3", false},  // empty part
      {u"", false},
      {u"a.b.c.d", false},
      {u"localhost", false},
      {u"::1", false},
  };
  for (const TCase& row : kCases) {
    EXPECT_EQ(IsIP(row.Text), row.Expected) << StringToUtf8(row.Text);
  }
}

TEST(CanonicalIPv6Text, AcceptedShapes) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Expected;
  };
  const TCase kCases[] = {
      {u"::", u"0:0:0:0:0:0:0:0"},
      {u"::1", u"0:0:0:0:0:0:0:1"},
      {u"1::", u"1:0:0:0:0:0:0:0"},
      {u"fe80::1:2", u"FE80:0:0:0:0:0:1:2"},
      {u"2001:0db8:0000::00ff", u"2001:DB8:0:0:0:0:0:FF"},  // leading zeros dropped, case folded
      {u"1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7:8"},
      {u"1:2:3:4:5:6::8", u"1:2:3:4:5:6:0:8"},  // "::" standing for one group
      {u"1:2:3", u"1:2:3"},                     // fewer groups and no "::": kept as written
      {u"::ffff:10.1.2.3", u"0:0:0:0:0:FFFF:0A01:0203"},
      {u"::10.1.2.3", u"0:0:0:0:0:0:0A01:0203"},
      {u"1:2:3:4:5:6:255.0.16.1", u"1:2:3:4:5:6:FF00:1001"},
      {u"::1.2.3.004", u"0:0:0:0:0:0:0102:0304"},  // leading zeros in a byte
  };
  for (const TCase& row : kCases) {
    EXPECT_EQ(CanonicalIPv6Text(row.Text), String(row.Expected)) << StringToUtf8(row.Text);
  }
}

TEST(CanonicalIPv6Text, RejectsEverythingElse) {
  const char16_t* const kCases[] = {
      u"",
      u":",
      u":::",                    // two "::"
      u"1::2::3",                // two "::"
      u"12345::1",               // group above FFFF
      u"1:2:3:4:5:6:7:8:9",      // eighth colon
      u"1:2:3:4:5:6:7::",        // eighth colon after the trailing fill
      u"::1.2.3.4.5",            // fourth dot
      u"::ffff:1.2.3.a",         // hexadecimal letter after a dot
      u"::ffff:a.1.2.3",         // hexadecimal in the IPv4 tail
      u"::ffff:1.2.3",           // only two dots
      u"::ffff:256.1.2.3",       // byte above 255
      u"::ffff:1..2.3",          // empty byte
      u"::1.2.3.1234",           // the last byte is all that follows the third dot
      u"1:2:3:4:5:6:7:1.2.3.4",  // too many colons with an IPv4 tail
      u"::1.2.3.4:5",            // colon after the IPv4 tail
      u"1.2.3.4",                // no colon at all
      u"1",
      u"1:2",  // a single colon
      u"g::1",
      u"::1%lo",  // zone index
      u"[::1]",
      u" ::1",
      u"::\u00e91",
  };
  for (const char16_t* text : kCases) {
    EXPECT_EQ(CanonicalIPv6Text(text), String()) << StringToUtf8(text);
  }
}

TEST(CanonicalIPv6Text, HostileInputNeverCrashes) {
  // Long runs of every accepted character class, and a long valid-looking text.
  for (const char16_t unit : {u':', u'.', u'0', u'f', u'9'}) {
    EXPECT_EQ(CanonicalIPv6Text(String(100000, unit)), String());
  }
  EXPECT_EQ(CanonicalIPv6Text(u"::" + String(5000, u'0') + u"1"), u"0:0:0:0:0:0:0:1");
}

TEST(ParseIPv6Address, GroupsOfTheCanonicalText) {
  EXPECT_EQ(ParseIPv6Address(u"::1"), (TIdIPv6Address{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(ParseIPv6Address(u"2001:db8::ffff:1.2.3.4"),
            (TIdIPv6Address{0x2001, 0xDB8, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}));
  // Missing groups at the end are 0.
  EXPECT_EQ(ParseIPv6Address(u"1:2:3"), (TIdIPv6Address{1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(ParseIPv6Address, InvalidTextRaises) {
  try {
    ParseIPv6Address(u"1::2::3");
    FAIL() << "no exception";
  } catch (const EIdInvalidIPv6Address& E) {
    EXPECT_EQ(E.Message(), u"1::2::3 is not a valid IPv6 address");
  }
  EXPECT_THROW(ParseIPv6Address(u""), EIdInvalidIPv6Address);
}

}  // namespace
}  // namespace vextor
