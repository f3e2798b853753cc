/*
 * Checks Base64 in both directions, against fixed vectors and an array holding all 256 byte
 * values. Blanks and left-out padding are accepted when decoding, while malformed text is refused.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vextor {
namespace {

TIdOctets Bytes(std::string_view AText) { return TIdOctets(AText.begin(), AText.end()); }

// RFC 4648 section 10.
TEST(Base64, PublishedVectorsRoundTrip) {
  struct Case {
    const char* Plain;
    const char16_t* Encoded;
  } const cases[] = {
      {"", u""},
      {"f", u"Zg=="},
      {"fo", u"Zm8="},
      {"foo", u"Zm9v"},
      {"foob", u"Zm9vYg=="},
      {"fooba", u"Zm9vYmE="},
      {"foobar", u"Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(Bytes(c.Plain)), c.Encoded) << c.Plain;
    TIdOctets decoded;
    ASSERT_TRUE(DecodeBase64(c.Encoded, decoded)) << c.Plain;
    EXPECT_EQ(decoded, Bytes(c.Plain));
  }
  TIdOctets all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  TIdOctets back;
  ASSERT_TRUE(DecodeBase64(EncodeBase64(all), back));
  EXPECT_EQ(back, all);
}

TEST(Base64, DecodingIsStrictButSkipsBlanks) {
  TIdOctets bytes;
  EXPECT_TRUE(DecodeBase64(u" Zm9v\r\nYmFy ", bytes));
  EXPECT_EQ(bytes, Bytes("foobar"));
  EXPECT_TRUE(DecodeBase64(u"Zm8", bytes));  // padding left out
  EXPECT_EQ(bytes, Bytes("fo"));
  // The refusals differ in kind: a foreign character, data after padding, a lone last character (6
  // bits, less than a byte) and a non-ASCII letter.
  for (const char16_t* bad : {u"Zm9v!", u"Zg==Zg==", u"Z", u"Zm9vY", u"\u00e9AAA"}) {
    EXPECT_FALSE(DecodeBase64(bad, bytes)) << StringToUtf8(bad);
    // The first refusal starts with "fo" still in bytes, so this proves that a failure clears the
    // output.
    EXPECT_TRUE(bytes.empty());
  }
}

}  // namespace
}  // namespace vextor
