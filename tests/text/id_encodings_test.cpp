#include "text/id_encodings.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"

namespace vextor {
namespace {

using test::Bytes;

// ---------------------------------------------------------------------------
// The library encodings

struct EncodeCase {
  const char* name;
  TEncoding* encoding;
  String text;
  TIdOctets bytes;
};

TEST(LibraryEncodings, EncodeReplacesWhatIsOutOfRangeWithQuestionMark) {
  const EncodeCase cases[] = {
      {"ascii plain", GetASCIIEncoding(), u"GET /\r\n", Bytes({'G', 'E', 'T', ' ', '/', 13, 10})},
      {"ascii 0x7F kept", GetASCIIEncoding(), u"\u007F", Bytes({0x7F})},
      {"ascii U+0080", GetASCIIEncoding(), u"\u0080", Bytes({0x3F})},
      {"ascii U+00E9", GetASCIIEncoding(), u"caf\u00E9", Bytes({'c', 'a', 'f', 0x3F})},
      {"ascii surrogate pair", GetASCIIEncoding(), u"\U0001F600", Bytes({0x3F, 0x3F})},
      {"8-bit U+00E9", Get8BitEncoding(), u"\u00E9", Bytes({0xE9})},
      {"8-bit U+00FF", Get8BitEncoding(), u"\u00FF", Bytes({0xFF})},
      {"8-bit U+0100", Get8BitEncoding(), u"\u0100", Bytes({0x3F})},
      {"8-bit U+20AC", Get8BitEncoding(), u"a\u20ACb", Bytes({'a', 0x3F, 'b'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encoding->GetBytes(c.text), c.bytes);
    EXPECT_EQ(c.encoding->GetByteCount(c.text), static_cast<int>(c.text.size()));
    // The run form gives the same bytes.
    TIdOctets out(c.text.size());
    EXPECT_EQ(c.encoding->GetBytesOf(c.text.data(), static_cast<int>(c.text.size()), out.data(),
                                     static_cast<int>(out.size())),
              static_cast<int>(c.text.size()));
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(LibraryEncodings, DecodeAsciiQuestionMarksHighBytesAnd8BitPassesThrough) {
  // Every byte value, plus a tail shorter than the vector width.
  TIdOctets all(256 + 7);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const String ascii = GetASCIIEncoding()->GetString(all);
  const String raw = Get8BitEncoding()->GetString(all);
  ASSERT_EQ(ascii.size(), all.size());
  ASSERT_EQ(raw.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int b = all[i];
    EXPECT_EQ(ascii[i], b <= 0x7F ? static_cast<char16_t>(b) : u'?') << i;
    EXPECT_EQ(raw[i], static_cast<char16_t>(b)) << i;
  }
  // 8-bit is a round trip for every byte.
  EXPECT_EQ(Get8BitEncoding()->GetBytes(raw), all);
}

TEST(LibraryEncodings, CountsAndRunsStopAtTheSmallerOfSourceAndRoom) {
  for (TEncoding* e : {GetASCIIEncoding(), Get8BitEncoding()}) {
    SCOPED_TRACE(StringToUtf8(e->EncodingName()));
    EXPECT_TRUE(e->IsSingleByte());
    EXPECT_EQ(e->MaxBytesPerChar(), 1);
    EXPECT_TRUE(e->GetPreamble().empty());
    EXPECT_EQ(e->GetMaxByteCount(7), 7);
    EXPECT_EQ(e->GetMaxCharCount(7), 7);
    EXPECT_EQ(e->GetByteCountOf(u"abc", 3), 3);
    EXPECT_EQ(e->GetCharCountOf(Bytes({1, 2}).data(), 2), 2);
    EXPECT_EQ(e->GetByteCountOf(u"abc", -1), 0);

    std::uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(e->GetBytesOf(u"abcdef", 6, out, 2), 2);  // room limits
    EXPECT_EQ(out[1], 'b');
    EXPECT_EQ(out[2], 9);                          // nothing written past the room
    EXPECT_EQ(e->GetBytesOf(u"x", 1, out, 4), 1);  // source limits
    EXPECT_EQ(e->GetBytesOf(u"x", -5, out, 4), 0);
    EXPECT_EQ(e->GetBytesOf(u"x", 1, out, -5), 0);

    char16_t chars[3] = {u'#', u'#', u'#'};
    const TIdOctets src = Bytes({'h', 'i', '!', '?'});
    EXPECT_EQ(e->GetCharsOf(src.data(), 4, chars, 2), 2);
    EXPECT_EQ(chars[1], u'i');
    EXPECT_EQ(chars[2], u'#');
    EXPECT_EQ(e->GetCharsOf(src.data(), 1, chars, 3), 1);
    EXPECT_EQ(e->GetCharsOf(src.data(), 0, chars, 3), 0);

    const auto copy = e->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), e);
    EXPECT_EQ(copy->CodePage(), e->CodePage());
  }
}

TEST(LibraryEncodings, Utf8DecodesMalformedInputLeniently) {
  EXPECT_EQ(BytesToText(Bytes({0xC3, 0x28}), GetUTF8Encoding()), String(u"\uFFFD("));
  EXPECT_EQ(BytesToText(Bytes({0xC3, 0xA9}), GetUTF8Encoding()), String(u"\u00E9"));
  EXPECT_EQ(TextToBytes(u"\u00E9", GetUTF8Encoding()), Bytes({0xC3, 0xA9}));
}

// ---------------------------------------------------------------------------
// Shared instances and the fallback rule

TEST(SharedEncodings, OneInstancePerEncodingNewOnesAreDistinct) {
  EXPECT_EQ(GetASCIIEncoding(), GetASCIIEncoding());
  EXPECT_EQ(Get8BitEncoding(), Get8BitEncoding());
  EXPECT_EQ(GetUTF8Encoding(), GetUTF8Encoding());
  EXPECT_NE(GetASCIIEncoding(), Get8BitEncoding());

  const auto a = NewASCIIEncoding();
  const auto b = NewASCIIEncoding();
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a.get(), GetASCIIEncoding());
  EXPECT_NE(NewId8BitEncoding().get(), Get8BitEncoding());
  const auto u = NewUTF8Encoding();
  ASSERT_NE(u, nullptr);
  EXPECT_NE(u.get(), GetUTF8Encoding());
  EXPECT_EQ(u->CodePage(), 65001);
  EXPECT_NE(dynamic_cast<TIdASCIIEncoding*>(GetASCIIEncoding()), nullptr);
  EXPECT_NE(dynamic_cast<TId8BitEncoding*>(Get8BitEncoding()), nullptr);
}

TEST(SharedEncodings, ConcurrentFirstUseYieldsOneInstance) {
  // Every thread must see the same shared instance, whichever wins the race.
  constexpr int kThreads = 8;
  std::vector<TEncoding*> seen(kThreads * 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      seen[static_cast<std::size_t>(t * 3)] = GetASCIIEncoding();
      seen[static_cast<std::size_t>(t * 3 + 1)] = Get8BitEncoding();
      seen[static_cast<std::size_t>(t * 3 + 2)] = GetUTF8Encoding();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[static_cast<std::size_t>(t * 3)], GetASCIIEncoding());
    EXPECT_EQ(seen[static_cast<std::size_t>(t * 3 + 1)], Get8BitEncoding());
    EXPECT_EQ(seen[static_cast<std::size_t>(t * 3 + 2)], GetUTF8Encoding());
  }
}

TEST(SharedEncodings, ResolveFillsOnlyUnassignedReferences) {
  struct Case {
    TIdEncodingKind kind;
    TEncoding* expected;
  };
  const Case cases[] = {
      {TIdEncodingKind::ekLibraryDefault, GetASCIIEncoding()},
      {TIdEncodingKind::ekASCII, GetASCIIEncoding()},
      {TIdEncodingKind::ek8Bit, Get8BitEncoding()},
      {TIdEncodingKind::ekUTF8, GetUTF8Encoding()},
      {TIdEncodingKind::ekUTF7, PlatformUTF7Encoding()},
      {TIdEncodingKind::ekSystemCodePage, PlatformSystemCodePageEncoding()},
  };
  const auto mine = NewId8BitEncoding();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TEncoding* e = nullptr;
    ResolveEncoding(e, c.kind);
    EXPECT_EQ(e, c.expected);
    EXPECT_NE(e, nullptr);
    TEncoding* assigned = mine.get();
    ResolveEncoding(assigned, c.kind);
    EXPECT_EQ(assigned, mine.get());
  }
}

// ---------------------------------------------------------------------------
// Ranges

TEST(AvailableCount, ArraysFromZeroAndTextFromOne) {
  const TIdOctets five(5);
  const String text = u"abcde";
  struct Case {
    int length, index, bytes, chars;
  };
  // bytes: 0-based index into 5 bytes; chars: 1-based index into 5 characters.
  const Case cases[] = {
      {-1, 0, 5, 0},  // text index 0 is before the first character
      {-1, 1, 4, 5}, {3, 1, 3, 3},  {0, 1, 0, 0},        {99, 2, 3, 4},      {INT_MAX, 4, 1, 2},  {-7, 5, 0, 1},
      {-1, 6, 0, 0}, {2, -1, 0, 0}, {-1, INT_MIN, 0, 0}, {INT_MIN, 1, 4, 5}, {-1, INT_MAX, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " index " << c.index);
    EXPECT_EQ(AvailableCount(five, c.length, c.index), c.bytes);
    EXPECT_EQ(AvailableCount(text, c.length, c.index), c.chars);
  }
  EXPECT_EQ(AvailableCount(TIdOctets{}, -1, 0), 0);
  EXPECT_EQ(AvailableCount(String{}, -1, 1), 0);
}

TEST(TextBytes, ConversionsTakeTheAvailableRangeAndDefaultToAscii) {
  EXPECT_TRUE(TextToBytes(u"").empty());
  EXPECT_TRUE(BytesToText(TIdOctets{}).empty());
  EXPECT_TRUE(BytesToTextRaw(TIdOctets{}).empty());

  EXPECT_EQ(TextToBytes(u"h\u00E9llo"), Bytes({'h', '?', 'l', 'l', 'o'}));  // ASCII by default
  EXPECT_EQ(TextToBytes(u"hello", 3, 2), Bytes({'e', 'l', 'l'}));
  EXPECT_EQ(TextToBytes(u"hello", 99, 4), Bytes({'l', 'o'}));
  EXPECT_EQ(TextToBytes(u"hello", -1, 5), Bytes({'o'}));
  EXPECT_TRUE(TextToBytes(u"hello", -1, 6).empty());
  EXPECT_TRUE(TextToBytes(u"hello", -1, 0).empty());
  EXPECT_TRUE(TextToBytes(u"hello", 0, 1).empty());
  EXPECT_EQ(TextToBytes(u'\u00E9', nullptr), Bytes({'?'}));
  EXPECT_EQ(TextToBytes(u'\u00E9', Get8BitEncoding()), Bytes({0xE9}));

  const TIdOctets b = Bytes({'a', 'b', 0xE9, 'd'});
  EXPECT_EQ(BytesToText(b), String(u"ab?d"));
  EXPECT_EQ(BytesToText(b, 1, 2), String(u"b?"));
  EXPECT_EQ(BytesToText(b, 2, 99, Get8BitEncoding()), String(u"\u00E9d"));
  EXPECT_EQ(BytesToTextRaw(b, 2), String(u"\u00E9d"));
  EXPECT_TRUE(BytesToText(b, 4).empty());
  EXPECT_TRUE(BytesToText(b, -3).empty());
  EXPECT_TRUE(BytesToText(b, INT_MAX, INT_MAX).empty());
  EXPECT_TRUE(BytesToText(b, 0, 0).empty());
}

TEST(ValueBytes, HostOrderBothWays) {
  const TIdOctets b = ValueToBytes(std::uint32_t{0x01020304});
  if constexpr (std::endian::native == std::endian::little) {
    EXPECT_EQ(b, Bytes({4, 3, 2, 1}));
  } else {
    EXPECT_EQ(b, Bytes({1, 2, 3, 4}));
  }
  EXPECT_EQ(ValueToBytes(std::uint8_t{0xAB}), Bytes({0xAB}));
  EXPECT_EQ(ValueToBytes(std::uint16_t{0x1234}).size(), 2u);
  EXPECT_EQ(ValueToBytes(std::int64_t{-1}), TIdOctets(8, 0xFF));

  EXPECT_EQ(BytesToLongWord(b), 0x01020304u);
  EXPECT_EQ(BytesToWord(ValueToBytes(std::uint16_t{0xBEEF})), 0xBEEF);
  EXPECT_EQ(BytesToInt64(ValueToBytes(std::int64_t{-1234567890123})), -1234567890123);
  TIdOctets padded = Bytes({0xEE});
  AddBytes(padded, ValueToBytes(std::uint16_t{0x5566}));
  EXPECT_EQ(BytesToWord(padded, 1), 0x5566);
  // Too few bytes, or a start outside: what is missing reads as zero.
  EXPECT_EQ(BytesToLongWord(Bytes({}), 0), 0u);
  EXPECT_EQ(BytesToLongWord(b, -2), 0u);
  EXPECT_EQ(BytesToLongWord(b, 3), BytesToLongWord(Bytes({b[3], 0, 0, 0})));
}

// ---------------------------------------------------------------------------
// Array editing

TEST(ByteArrays, CopyByteRangeHandlesOverlapAndClamps) {
  TIdOctets a = Bytes({0, 1, 2, 3, 4, 5, 6, 7});
  CopyByteRange(a, 0, a, 2, 5);  // forward overlap
  EXPECT_EQ(a, Bytes({0, 1, 0, 1, 2, 3, 4, 7}));
  a = Bytes({0, 1, 2, 3, 4, 5, 6, 7});
  CopyByteRange(a, 3, a, 1, 5);  // backward overlap
  EXPECT_EQ(a, Bytes({0, 3, 4, 5, 6, 7, 6, 7}));

  TIdOctets dest(3, 0xAA);
  CopyByteRange(Bytes({1, 2, 3, 4, 5}), 1, dest, 1, -1);  // cut to the room in dest
  EXPECT_EQ(dest, Bytes({0xAA, 2, 3}));
  CopyByteRange(Bytes({9}), 0, dest, 3, 1);  // no room: dest never grows
  CopyByteRange(Bytes({9}), -1, dest, 0, 1);
  CopyByteRange(Bytes({9}), 0, dest, -1, 1);
  EXPECT_EQ(dest, Bytes({0xAA, 2, 3}));
}

TEST(ByteArrays, AddAndDelete) {
  TIdOctets v = Bytes({1, 2});
  AddBytes(v, Bytes({3, 4, 5}), 1, 1);
  EXPECT_EQ(v, Bytes({1, 2, 4}));
  AddBytes(v, v);  // appending an array to itself
  EXPECT_EQ(v, Bytes({1, 2, 4, 1, 2, 4}));
  AddBytes(v, Bytes({7}), 5);  // start outside: nothing
  AddByte(v, 0xFF);
  EXPECT_EQ(v, Bytes({1, 2, 4, 1, 2, 4, 0xFF}));

  TIdOctets t;
  AddText(t, u"ab\u00E9cd", 3);
  AddText(t, u"xy", 99, Get8BitEncoding());
  AddText(t, u"z\u00E9", -1, Get8BitEncoding());
  AddText(t, u"never", 0);
  EXPECT_EQ(t, Bytes({'a', 'b', '?', 'x', 'y', 'z', 0xE9}));

  struct Case {
    int count, index;
    TIdOctets expected;
  };
  const Case cases[] = {
      {2, 1, Bytes({0, 3, 4})},        {99, 3, Bytes({0, 1, 2})},      {0, 0, Bytes({0, 1, 2, 3, 4})},
      {-1, 0, Bytes({0, 1, 2, 3, 4})}, {1, 5, Bytes({0, 1, 2, 3, 4})}, {1, -1, Bytes({0, 1, 2, 3, 4})},
      {INT_MAX, 0, Bytes({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " index " << c.index);
    TIdOctets d = Bytes({0, 1, 2, 3, 4});
    DeleteBytes(d, c.count, c.index);
    EXPECT_EQ(d, c.expected);
  }
}

// ---------------------------------------------------------------------------
// Streams

TEST(StreamHelper, ReadBytesCountsAndGrowth) {
  TMemoryStream s;
  const TIdOctets data = Bytes({10, 11, 12, 13, 14});
  s.WriteBuffer(data.data(), 5);
  s.SetPosition(1);

  TIdOctets v = Bytes({0xAA});
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(s, v, 0, 0), 0);  // nothing
  EXPECT_EQ(s.Position(), 1);
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(s, v, 2, 1), 2);  // grows to offset + count
  EXPECT_EQ(v, Bytes({0xAA, 11, 12}));
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(s, v, -1, 0), 2);  // the rest, into the front
  EXPECT_EQ(v, Bytes({13, 14, 12}));
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(s, v, 100, 0), 0);  // at the end
  s.SetPosition(3);
  TIdOctets w;
  EXPECT_EQ(TIdStreamHelperVCL::ReadBytes(s, w, 1000000000, 0), 2);  // cut to what remains
  EXPECT_EQ(w, Bytes({13, 14}));
}

TEST(StreamHelper, WriteAndTextRoundTrip) {
  TMemoryStream s;
  EXPECT_EQ(TIdStreamHelperVCL::Write(s, TIdOctets{}), 0);
  EXPECT_EQ(TIdStreamHelperVCL::Write(s, Bytes({1, 2, 3, 4}), 2, 1), 2);
  EXPECT_EQ(TIdStreamHelperVCL::Write(s, Bytes({5, 6}), -1, 1), 1);
  EXPECT_EQ(TIdStreamHelperVCL::Write(s, Bytes({7}), 1, 3), 0);
  ASSERT_EQ(s.Size(), 3);
  EXPECT_EQ(TIdOctets(s.Memory(), s.Memory() + 3), Bytes({2, 3, 6}));

  TMemoryStream t;
  WriteTextToStream(t, u"xx caf\u00E9", -1, 4, Get8BitEncoding());
  WriteTextToStream(t, u"!\u00E9");  // ASCII by default
  WriteTextToStream(t, u"", -1, 1);
  EXPECT_EQ(t.Size(), 6);
  t.SetPosition(0);
  EXPECT_EQ(ReadTextFromStream(t, 4, Get8BitEncoding()), String(u"caf\u00E9"));
  EXPECT_EQ(ReadTextFromStream(t, 99), String(u"!?"));  // only what was read
  EXPECT_TRUE(ReadTextFromStream(t).empty());
  t.SetPosition(0);
  EXPECT_EQ(ReadTextFromStream(t, -1, GetASCIIEncoding()), String(u"caf?!?"));
}

}  // namespace
}  // namespace vextor
