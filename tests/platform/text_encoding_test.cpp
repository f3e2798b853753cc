/*
 * Checks the UTF-8, UTF-7, UTF-16 and numbered code page encodings against fixed pairs of text and
 * bytes. Many cases go through ExpectDecodes and ExpectEncodes, which hold the whole-run, counting
 * and filling calls to one answer. Other tests cover malformed input, output buffers that are too
 * small, code pages that may be refused, and one encoding used by several threads. The last test
 * brings its own small encoding to reach the conversions that the base class supplies.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"

namespace vextor {
namespace {

using test::Bytes;

// A missing code page is recorded as a failure, but the null pointer is still returned, because
// EXPECT does not leave the function. Callers therefore check the result before they use it.
std::unique_ptr<TEncoding> MustCreate(int ACodePage) {
  auto e = CreateCodePageEncoding(ACodePage);
  EXPECT_NE(e, nullptr) << "code page " << ACodePage;
  return e;
}

// Decoding through every entry point must agree: the whole-run Decode, and
// the count-then-fill pair the callers size buffers with.
void ExpectDecodes(const TEncoding& AEnc, const TIdOctets& ABytes, const String& AExpected) {
  EXPECT_EQ(AEnc.Decode(ABytes.data(), ABytes.size()), AExpected);
  const int n = AEnc.GetCharCountOf(ABytes.data(), static_cast<int>(ABytes.size()));
  EXPECT_EQ(n, static_cast<int>(AExpected.size()));
  String chars(static_cast<std::size_t>(n), u'\0');
  EXPECT_EQ(AEnc.GetCharsOf(ABytes.data(), static_cast<int>(ABytes.size()), chars.data(), n), n);
  EXPECT_EQ(chars, AExpected);
  EXPECT_LE(n, AEnc.GetMaxCharCount(static_cast<int>(ABytes.size())));
}

// The buffer has exactly the counted size, so the count must already include everything the fill
// writes, such as the closing escape sequence of code page 50220. The maximum may be larger than
// the count but never smaller.
void ExpectEncodes(const TEncoding& AEnc, const String& AText, const TIdOctets& AExpected) {
  EXPECT_EQ(AEnc.GetBytes(AText), AExpected);
  const int n = AEnc.GetByteCount(AText);
  EXPECT_EQ(n, static_cast<int>(AExpected.size()));
  TIdOctets bytes(static_cast<std::size_t>(n));
  EXPECT_EQ(AEnc.GetBytesOf(AText.data(), static_cast<int>(AText.size()), bytes.data(), n), n);
  EXPECT_EQ(bytes, AExpected);
  EXPECT_LE(n, AEnc.GetMaxByteCount(static_cast<int>(AText.size())));
}

struct Utf8Case {
  const char* Name;
  TIdOctets In;
  String Out;
};

TEST(Utf8Encoding, DecodesWellFormedAndReplacesMalformedSubparts) {
  // A cut-off start of a valid sequence becomes one U+FFFD, so F0 9F 98 at the end gives one.
  // Bytes that cannot begin or continue a valid sequence are replaced singly: C0 is never a lead
  // byte, so C0 AF gives two, and E0 may not be followed by 80, so E0 80 AF gives three.
  const Utf8Case cases[] = {
      {"ascii", Bytes("abc"), u"abc"},
      {"two-byte", Bytes({0xC3, 0xA9}), u"\u00E9"},
      {"three-byte", Bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {"four-byte", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {"bad continuation", Bytes({0xC3, 0x28}), u"\uFFFD("},
      {"lone continuation", Bytes({0x80, 'a'}), u"\uFFFDa"},
      {"overlong two-byte", Bytes({0xC0, 0xAF}), u"\uFFFD\uFFFD"},
      {"overlong three-byte", Bytes({0xE0, 0x80, 0xAF}), u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", Bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", Bytes({0xFF, 0xFE}), u"\uFFFD\uFFFD"},
      {"truncated at end", Bytes({'x', 0xF0, 0x9F, 0x98}), u"x\uFFFD"},
      {"truncated before ascii", Bytes({0xE2, 0x82, 'A'}), u"\uFFFDA"},
  };
  const auto enc = CreateUTF8Encoding();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectDecodes(*enc, c.In, c.Out);
    EXPECT_EQ(Utf8ToString(std::string(c.In.begin(), c.In.end())), c.Out);
  }
}

TEST(Utf8Encoding, EncodesPairsAndReplacesUnpairedSurrogates) {
  const auto enc = CreateUTF8Encoding();
  ExpectEncodes(*enc, u"a\u00E9\u20AC\U0001F600", Bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}));
  ExpectEncodes(*enc, String(u"\xD800x"), Bytes({0xEF, 0xBF, 0xBD, 'x'}));
  ExpectEncodes(*enc, String(u"x\xDC00"), Bytes({'x', 0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(StringToUtf8(String(u"\xDBFF")), "\xEF\xBF\xBD");
}

TEST(Utf8Encoding, LongMixedRunsMatchTheReferenceAndRoundTrip) {
  // Runs longer than the vector width, broken by multi-byte characters and
  // malformed bytes at varying offsets.
  std::string bytes;
  // Letter runs grow from 0 to 36 and start again, while the insertions follow multiples of 3, 5
  // and 7, so their combinations and offsets keep changing. At i = 0 and i = 105, for example, all
  // three come together.
  for (int i = 0; i < 400; ++i) {
    bytes.append(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    if (i % 3 == 0) bytes += "\xC3\xA9";
    if (i % 5 == 0) bytes += "\xF0\x9F\x98\x80";
    if (i % 7 == 0) bytes += "\xE2\x82";  // truncated
  }
  const auto enc = CreateUTF8Encoding();
  const TIdOctets raw(bytes.begin(), bytes.end());
  const String text = Utf8ToString(bytes);
  ExpectDecodes(*enc, raw, text);
  // The truncated sequences are already U+FFFD in the text, so these bytes differ from the raw
  // input. From here on the round trip must be exact.
  const TIdOctets back = enc->GetBytes(text);
  EXPECT_EQ(enc->Decode(back.data(), back.size()), text);
  EXPECT_EQ(std::string(back.begin(), back.end()), StringToUtf8(text));
}

TEST(Utf8Encoding, LongInputDecodesTheSameWhereverItsSequencesFall) {
  // Whole-run decoding works in pieces of a few thousand bytes; shifting the
  // text puts every byte of each sequence on a piece boundary in turn.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::string bytes(4090 + shift, 'a');
    // The first sequence starts at offset 4090 + shift, one byte later in each round. The block
    // ends with a stray continuation byte and an invalid lead byte, so replacement is shifted
    // across the boundary as well as valid characters.
    for (int i = 0; i < 3; ++i) bytes += "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9\xE2\x82\x80\xBF\xF8z";
    bytes.append(5000, 'b');
    const TIdOctets raw(bytes.begin(), bytes.end());
    EXPECT_EQ(CreateUTF8Encoding()->Decode(raw.data(), raw.size()), Utf8ToString(bytes)) << shift;
  }
}

TEST(Utf8Encoding, LimitedRoomStopsAtCharacterBoundaries) {
  const auto enc = CreateUTF8Encoding();
  const String text = u"ab\U0001F600c";
  std::uint8_t out[5] = {};
  // After a and b, 3 of the 5 bytes are left. The conversion stops there instead of writing part
  // of the pair or skipping ahead to c, which would fit.
  EXPECT_EQ(enc->GetBytesOf(text.data(), static_cast<int>(text.size()), out, 5), 2);  // pair needs 4
  const TIdOctets in = Bytes({'a', 0xF0, 0x9F, 0x98, 0x80});
  char16_t chars[2] = {};
  EXPECT_EQ(enc->GetCharsOf(in.data(), 5, chars, 2), 1);  // pair needs 2 units
  EXPECT_EQ(enc->CodePage(), 65001);
  EXPECT_EQ(enc->GetPreamble(), Bytes({0xEF, 0xBB, 0xBF}));
  EXPECT_EQ(enc->Clone()->CodePage(), 65001);
}

struct Utf7Case {
  String Text;
  const char* Encoded;
};

TEST(Utf7Encoding, RfcExamplesBothWays) {
  // Each 16-bit unit is cut into groups of 6 bits: U+263A is 001001 100011 1010, padded with 00,
  // which gives Jjo. The run is closed with '-' at the end of the text or before a literal '-',
  // but the '.' after ImIDkQ ends it without one. A plain '+' is written as "+-".
  const Utf7Case cases[] = {
      {u"Hi Mom -\u263A-!", "Hi Mom -+Jjo--!"},
      {u"A\u2262\u0391.", "A+ImIDkQ."},
      {u"\u65E5\u672C\u8A9E", "+ZeVnLIqe-"},
      {u"1 + 1", "1 +- 1"},
      {u"~\\", "+AH4AXA-"},
      {u"\U0001F600", "+2D3eAA-"},
      {u"", ""},
  };
  TEncoding* enc = PlatformUTF7Encoding();
  ASSERT_NE(enc, nullptr);
  // Both calls give the same object, so it is shared and the test must not delete it.
  EXPECT_EQ(enc, PlatformUTF7Encoding());
  EXPECT_EQ(enc->CodePage(), 65000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Encoded);
    ExpectEncodes(*enc, c.Text, Bytes(c.Encoded));
    ExpectDecodes(*enc, Bytes(c.Encoded), c.Text);
  }
}

// A missing end mark is accepted and a byte above 0x7F becomes U+FFFD, but a run too short for a
// unit disappears without a replacement: the single A carries only 6 of the 16 bits needed.
TEST(Utf7Encoding, LenientDecoding) {
  TEncoding* enc = PlatformUTF7Encoding();
  ExpectDecodes(*enc, Bytes("+ZeVnLIqe"), u"\u65E5\u672C\u8A9E");  // unterminated run
  ExpectDecodes(*enc, Bytes({'a', 0xE9, 'b'}), u"a\uFFFDb");
  ExpectDecodes(*enc, Bytes("x+"), u"x");
  ExpectDecodes(*enc, Bytes("+A-"), u"");  // too few bits for a unit
}

TEST(Utf16Encoding, BothByteOrdersAndOddTrailingByte) {
  const auto le = MustCreate(1200);
  const auto be = MustCreate(1201);
  ASSERT_TRUE(le && be);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00, each stored low byte first.
  ExpectEncodes(*le, u"A\u20AC\U0001F600", Bytes({0x41, 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
  ExpectEncodes(*be, u"A\u20AC", Bytes({0, 0x41, 0x20, 0xAC}));
  // The odd byte counts as a character of its own. GetMaxCharCount(3) must therefore be at least
  // 2, and plain halving would give 1.
  ExpectDecodes(*le, Bytes({0x41, 0, 0x42}), u"A\uFFFD");
  ExpectDecodes(*be, Bytes({0xD8, 0x00, 0, 0x41}), u"\uFFFDA");  // unpaired high surrogate
  EXPECT_EQ(le->GetPreamble(), Bytes({0xFF, 0xFE}));
  EXPECT_EQ(be->GetPreamble(), Bytes({0xFE, 0xFF}));
}

struct CodePageCase {
  int CodePage;
  String Text;
  TIdOctets Encoded;
};

TEST(CodePageEncoding, KnownMappingsRoundTrip) {
  // The expected bytes also fix the byte order and the shift state. Code page 12000 stores
  // 0x0001F600 low byte first, and 50220 enters two-byte mode with 1B 24 42 and must return to
  // ASCII with 1B 28 42 at the end. In 932 the half-width U+FF76 takes one byte beside two-byte
  // characters.
  const CodePageCase cases[] = {
      {1252, u"a\u20AC\u00E9", Bytes({'a', 0x80, 0xE9})},
      {28591, u"\u00E9\u00FF", Bytes({0xE9, 0xFF})},
      {37, u"A1", Bytes({0xC1, 0xF1})},
      {500, u"A[", Bytes({0xC1, 0x4A})},
      {932, u"\u65E5\u672C\uFF76a", Bytes({0x93, 0xFA, 0x96, 0x7B, 0xB6, 'a'})},
      {936, u"\u4E2D", Bytes({0xD6, 0xD0})},
      {949, u"\uD55C", Bytes({0xC7, 0xD1})},
      {950, u"\u4E2D", Bytes({0xA4, 0xA4})},
      {20866, u"\u0416", Bytes({0xF6})},
      {51932, u"\u65E5", Bytes({0xC6, 0xFC})},
      {50220, u"a\u65E5\u672C", Bytes({'a', 0x1B, 0x24, 0x42, 0x46, 0x7C, 0x4B, 0x5C, 0x1B, 0x28, 0x42})},
      {12000, u"\U0001F600", Bytes({0x00, 0xF6, 0x01, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    const auto enc = MustCreate(c.CodePage);
    // MustCreate has already reported the failure; going on keeps the remaining code pages tested.
    if (!enc) continue;
    EXPECT_EQ(enc->CodePage(), c.CodePage);
    ExpectEncodes(*enc, c.Text, c.Encoded);
    ExpectDecodes(*enc, c.Encoded, c.Text);
    EXPECT_EQ(enc->Clone()->Decode(c.Encoded.data(), c.Encoded.size()), c.Text);
  }
}

TEST(CodePageEncoding, EveryListedCodePageOpensOrIsRefused) {
  // Each code page either yields a working encoding for plain letters or is
  // reported missing; none may misbehave.
  const int pages[] = {437,   708,   720,   850,   866,   874,   1026,  1140,  1250,  1251,  1253,
                       1254,  1255,  1256,  1257,  1258,  1361,  10000, 20127, 20273, 20290, 20924,
                       21866, 28592, 28599, 28603, 28605, 38598, 50221, 50225, 54936, 57002, 52936};
  for (int cp : pages) {
    SCOPED_TRACE(cp);
    const auto enc = CreateCodePageEncoding(cp);
    if (!enc) continue;
    EXPECT_EQ(enc->CodePage(), cp);
    // Only the round trip is compared, since the bytes differ between pages: the EBCDIC ones place
    // letters and digits elsewhere than ASCII does.
    const TIdOctets b = enc->GetBytes(u"AZ09");
    EXPECT_EQ(enc->Decode(b.data(), b.size()), u"AZ09");
  }
  EXPECT_EQ(CreateCodePageEncoding(1252)->IsSingleByte(), true);
  EXPECT_EQ(CreateCodePageEncoding(932)->IsSingleByte(), false);
}

TEST(CodePageEncoding, MalformedInputDecodesToReplacementAndContinues) {
  const auto sjis = MustCreate(932);
  ASSERT_TRUE(sjis);
  // Only the lead byte 0x81 is replaced. The space after it is no valid trail byte and must be
  // read again as a character, not swallowed.
  ExpectDecodes(*sjis, Bytes({'a', 0x81, 0x20, 'b'}), u"a\uFFFD b");  // bad trail byte
  ExpectDecodes(*sjis, Bytes({'a', 0x93}), u"a\uFFFD");               // truncated at end
  const auto ascii = MustCreate(20127);
  ASSERT_TRUE(ascii);
  ExpectDecodes(*ascii, Bytes({'a', 0xC8, 'b'}), u"a\uFFFDb");
  // Large malformed input still ends.
  const TIdOctets junk(100000, 0xFF);
  // Each 0xFF gives exactly one replacement character, so 100000 bytes become 100000 units.
  EXPECT_EQ(sjis->Decode(junk.data(), junk.size()).size(), junk.size());
}

TEST(CodePageEncoding, UnencodableCharactersBecomeTheQuestionMark) {
  const auto latin1 = MustCreate(28591);
  const auto sjis = MustCreate(932);
  const auto ebcdic = MustCreate(37);
  const auto jis = MustCreate(50220);
  ASSERT_TRUE(latin1 && sjis && ebcdic && jis);
  ExpectEncodes(*latin1, u"a\u20ACb", Bytes("a?b"));
  ExpectEncodes(*latin1, u"\U0001F600", Bytes("?"));          // a pair is one character
  ExpectEncodes(*latin1, String(u"x\xD800y"), Bytes("x?y"));  // unpaired surrogate
  ExpectEncodes(*latin1, String(u"x\xD800"), Bytes("x?"));    // ... at the end
  ExpectEncodes(*sjis, u"\u0100", Bytes("?"));
  ExpectEncodes(*ebcdic, u"\u4E2D", Bytes({0x6F}));  // the code page's own '?'
  // A shift-state charset returns to ASCII for the question mark.
  ExpectEncodes(*jis, u"\u65E5\u0100", Bytes({0x1B, 0x24, 0x42, 0x46, 0x7C, 0x1B, 0x28, 0x42, '?'}));
}

TEST(CodePageEncoding, LimitedRoomNeverOverruns) {
  const auto sjis = MustCreate(932);
  ASSERT_TRUE(sjis);
  const String text = u"a\u65E5\u672C";
  // The call is told of 3 bytes only, so the fourth is a guard that shows any write past the
  // limit. The second two-byte character no longer fits and is left out whole.
  std::uint8_t out[4] = {0, 0, 0, 0xAA};
  EXPECT_EQ(sjis->GetBytesOf(text.data(), 3, out, 3), 3);  // 'a' and one two-byte character
  EXPECT_EQ(out[3], 0xAA);
  const TIdOctets in = Bytes({0x93, 0xFA, 0x96, 0x7B});
  char16_t chars[2] = {0, 0x1234};
  EXPECT_EQ(sjis->GetCharsOf(in.data(), 4, chars, 1), 1);
  EXPECT_EQ(chars[0], u'\u65E5');
  EXPECT_EQ(chars[1], 0x1234);
}

TEST(CodePageEncoding, UnknownCodePagesAreRefused) {
  // Refusal is a null pointer, not an exception, and 0 is not taken to mean some default page.
  for (int cp : {0, -1, 1, 12345, 65002, 99999}) EXPECT_EQ(CreateCodePageEncoding(cp), nullptr) << cp;
}

TEST(CodePageEncoding, SharedInstanceIsSafeAcrossThreads) {
  const auto sjis = MustCreate(932);
  ASSERT_TRUE(sjis);
  const String text = u"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8 abc";
  const TIdOctets encoded = sjis->GetBytes(text);
  // Each thread counts in its own element, so no lock is needed. The loop index is captured by
  // value because it changes while the threads run, and the counters are read only after every
  // join.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (sjis->Decode(encoded.data(), encoded.size()) != text || sjis->GetBytes(text) != encoded) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(PlatformEncodings, SystemCodePageIsUtf8AndShared) {
  TEncoding* sys = PlatformSystemCodePageEncoding();
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys, PlatformSystemCodePageEncoding());
  EXPECT_EQ(sys->CodePage(), 65001);
  EXPECT_EQ(CreateCodePageEncoding(65001)->CodePage(), 65001);
  EXPECT_EQ(CreateCodePageEncoding(65000)->CodePage(), 65000);
}

// The base class's whole-run conversions over a minimal encoding.
class TLatin1Only final : public TEncoding {
 public:
  TLatin1Only() : TEncoding(true, 1) {}
  // One unit always makes one byte here, so the counts follow from the length alone and the text
  // is not looked at.
  int GetByteCountOf(const char16_t*, int ACharCount) const override { return ACharCount; }
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override {
    const int n = std::min(ACharCount, AByteCount);
    // Units are converted singly, so a surrogate pair would give two question marks, where the
    // created encoding for 28591 gives one. That keeps the output as long as the count promises.
    for (int i = 0; i < n; ++i) ABytes[i] = AChars[i] <= 0xFF ? static_cast<std::uint8_t>(AChars[i]) : '?';
    return n;
  }
  int GetCharCountOf(const std::uint8_t*, int AByteCount) const override { return AByteCount; }
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override {
    const int n = std::min(ACharCount, AByteCount);
    for (int i = 0; i < n; ++i) AChars[i] = ABytes[i];
    return n;
  }
  int CodePage() const override { return 28591; }
  String EncodingName() const override { return u"latin1"; }
  std::unique_ptr<TEncoding> Clone() const override { return std::make_unique<TLatin1Only>(); }
  int GetMaxByteCount(int ACharCount) const override { return ACharCount; }
  int GetMaxCharCount(int AByteCount) const override { return AByteCount; }
};

TEST(TEncodingBase, DefaultWholeRunConversionsUseTheCountOperations) {
  const TLatin1Only enc;
  // TLatin1Only overrides neither GetBytes nor GetString, so these calls run the base class's own
  // versions on top of its count and fill methods.
  EXPECT_EQ(enc.GetBytes(u"a\u00E9\u20AC"), Bytes({'a', 0xE9, '?'}));
  const TIdOctets b = Bytes({'x', 0xFF});
  EXPECT_EQ(enc.GetString(b), u"x\u00FF");
  // Start and length count bytes from zero, so (1, 1) selects only the 0xFF.
  EXPECT_EQ(enc.GetString(b, 1, 1), u"\u00FF");
  EXPECT_EQ(enc.GetString(TIdOctets{}), u"");
  EXPECT_EQ(enc.GetBytes(u""), TIdOctets{});
}

}  // namespace
}  // namespace vextor
