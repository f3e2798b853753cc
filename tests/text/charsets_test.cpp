#include "text/charsets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/streams.h"

namespace vextor {
namespace {

TEST(CharsetsTest, CodePageForNames) {
  struct Case {
    const char16_t* Name;
    std::uint16_t CodePage;
  };
  const Case cases[] = {
      {u"iso-8859-1", 28591},
      {u"utf-8", 65001},
      {u"UTF-8", 65001},
      {u"ascii", 20127},
      {u"Windows-1252", 1252},
      {u"437", 437},
      {u"x-iscii-pa", 57011},
      {u"ebcdic-Latin9--euro", 20924},
      // The registry's two oddities.
      {u"ISO_8859-6", 708},
      {u"ISO-8859-6", 28596},
      {u"csISO2022JP", 50221},
      {u"ISO-2022-JP", 50220},
      // Registered without a code page, unknown, empty, or not exactly a name.
      {u"BS_4730", 0},
      {u"x-none", 0},
      {u"", 0},
      {u"utf-8 ", 0},
      {u"utf\u20118", 0},
      {u"UCS-4BE", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageForCharset(c.Name), c.CodePage) << StringToUtf8(c.Name);
  EXPECT_EQ(CodePageForCharset(String(10000, u'a')), 0);
}

TEST(CharsetsTest, EveryTableNameIsUniqueAndFoundInAnyCase) {
  const auto table = CharsetTable();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(String(table[0].Name), u"");
  EXPECT_EQ(table[0].CodePage, 0);
  std::set<String> seen;
  for (const TIdCharsetEntry& entry : table) {
    const String name = entry.Name;
    EXPECT_TRUE(seen.insert(UpperCaseAscii(name)).second) << "duplicate " << StringToUtf8(name);
    EXPECT_EQ(CodePageForCharset(UpperCaseAscii(name)), entry.CodePage) << StringToUtf8(name);
    EXPECT_EQ(CodePageForCharset(LowerCaseAscii(name)), entry.CodePage) << StringToUtf8(name);
  }
  EXPECT_EQ(seen.size(), 405u);
}

String DecodeIn(StringView ACharset, const TIdOctets& ABytes) {
  const std::unique_ptr<TEncoding> encoding = EncodingForCharset(ACharset);
  EXPECT_NE(encoding, nullptr);
  return encoding ? encoding->GetString(ABytes) : String();
}

TEST(CharsetsTest, EncodingForCharsetAndFallbacks) {
  struct Case {
    const char16_t* Name;
    TIdOctets Bytes;
    String Expected;
  };
  const Case cases[] = {
      // 8-bit fallback: empty name, unknown name, name without a code page,
      // and a code page this platform cannot supply.
      {u"", {0x41, 0xE9}, u"A\u00E9"},        {u"x-none", {0xE9}, u"\u00E9"},       {u"BS_4730", {0x80}, u"\u0080"},
      {u"x-iscii-de", {0xE9}, u"\u00E9"},     {u"us-ascii", {0x41, 0xE9}, u"A?"},   {u"utf-8", {0xC3, 0xA9}, u"\u00E9"},
      {u"UTF-16BE", {0x00, 0xE9}, u"\u00E9"}, {u"windows-1252", {0x80}, u"\u20AC"}, {u"koi8-r", {0xC1}, u"\u0430"},
      {u"latin1", {0xE9}, u"\u00E9"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeIn(c.Name, c.Bytes), c.Expected) << StringToUtf8(c.Name);
}

// A stream that is not a memory stream (so it is read, not decoded in place).
class TOtherStream : public TStream {
 public:
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override { return FInner.Read(ABuffer, ACount); }
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override { return FInner.Write(ABuffer, ACount); }
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override { return FInner.Seek(AOffset, AOrigin); }
  void SetSize(std::int64_t ANewSize) override { FInner.SetSize(ANewSize); }

 private:
  TMemoryStream FInner;
};

TEST(CharsetsTest, ReadTextInCharsetDecodesTheRestOfTheStream) {
  TMemoryStream memory;
  TOtherStream other;
  for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&other)}) {
    const std::uint8_t bytes[] = {'x', 0xEF, 0xBB, 0xBF, 0xC3, 0xA9};
    stream->WriteBuffer(bytes, sizeof bytes);
    stream->SetPosition(1);
    // The byte-order mark is decoded like any other bytes.
    EXPECT_EQ(ReadTextInCharset(*stream, u"UTF-8"), u"\uFEFF\u00E9");
    EXPECT_EQ(stream->Position(), 6);
    EXPECT_EQ(ReadTextInCharset(*stream, u"UTF-8"), u"");
    stream->SetPosition(1);
    EXPECT_EQ(ReadTextInCharset(*stream, u"ISO-8859-1"), u"\u00EF\u00BB\u00BF\u00C3\u00A9");
    stream->SetPosition(9);
    EXPECT_EQ(ReadTextInCharset(*stream, u"UTF-8"), u"") << "a position past the end";
  }
}

// Decoding piece by piece while the bytes go gives the text of decoding
// them all at once, whatever the encoding and however the pieces fall: the
// bytes mix text lines with arbitrary (often malformed) sequences.
TEST(CharsetsTest, TakeTextInCharsetGivesTheTextOfOneRun) {
  std::string bytes(10u << 20, '\0');
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const unsigned r = (state >> 16) & 0xFF;
    bytes[i] = static_cast<char>(i % 97 == 0 ? '\n' : (i / 4096) % 3 == 0 ? 'a' + r % 26 : r);
  }
  struct TCase {
    const char16_t* Charset;
    std::size_t Size;  // a mapped stream gives its memory back as it goes
  };
  constexpr std::size_t kSmall = 1536u << 10;
  const TCase cases[] = {{u"UTF-8", bytes.size()}, {u"UTF-16LE", bytes.size()}, {u"UTF-16BE", kSmall},
                         {u"ISO-8859-1", kSmall},  {u"us-ascii", kSmall},       {u"", kSmall},
                         {u"Shift_JIS", kSmall},   {u"GB18030", kSmall},        {u"EUC-JP", kSmall},
                         {u"ISO-2022-JP", kSmall}, {u"UTF-7", kSmall}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Charset));
    TMemoryStream whole;
    whole.WriteBuffer(bytes.data(), static_cast<std::int64_t>(c.Size));
    whole.SetPosition(3);
    const String expected = ReadTextInCharset(whole, c.Charset);
    TMemoryStream taken;
    taken.WriteBuffer(bytes.data(), static_cast<std::int64_t>(c.Size));
    taken.SetPosition(3);
    const String text = TakeTextInCharset(taken, c.Charset);
    EXPECT_TRUE(text == expected) << "lengths " << text.size() << " and " << expected.size();
    EXPECT_EQ(taken.Size(), 0);
    EXPECT_EQ(taken.Capacity(), 0);
  }
}

}  // namespace
}  // namespace vextor
