/*
 * Exercises TIdBuffer as a byte queue: bytes are appended at the tail, removed or extracted at the
 * head, and inspected in between through Peek, which leaves them in place. Expected contents often
 * come from Counting, whose values follow their positions, so a wrong offset shows up as a wrong
 * value. RemovalLog captures the removal event where a test cares about it. Storage growth and
 * compaction come first, then appending, extracting and searching, and finally the use count of
 * the shared stack that a buffer holds while it lives.
 */
#include "text/buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <random>
#include <vector>

#include "errors/exceptions.h"
#include "net/stack.h"
#include "tests/support/bytes.h"
#include "text/id_encodings.h"

namespace vextor {
namespace {

using test::Bytes;

// Returns ACount consecutive byte values starting at AFirst. The cast wraps them modulo 256, so
// Counting(951, 2049) begins with 1, because 2049 = 8 * 256 + 1.
TIdOctets Counting(int ACount, int AFirst = 0) {
  TIdOctets result(static_cast<std::size_t>(ACount));
  for (int i = 0; i < ACount; ++i) result[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(AFirst + i);
  return result;
}

// Everything stored, read without removing.
TIdOctets Peek(const TIdBuffer& ABuffer) {
  TIdOctets result;
  for (int i = 0; i < ABuffer.Size(); ++i) result.push_back(ABuffer.PeekByte(i));
  return result;
}

// Records every OnBytesRemoved call.
struct RemovalLog {
  // Counts in call order, as the event reports them; they can exceed what was stored.
  std::vector<int> counts;
  TIdBufferBytesRemoved Handler() {
    // The lambda keeps a pointer to this log, so the log must outlive the buffer that calls it.
    // The tests declare the log before the buffer, which makes it die later.
    return [this](TIdBuffer&, int ABytes) { counts.push_back(ABytes); };
  }
};

// ---------------------------------------------------------------------------
// Growth, compaction and removal

TEST(Buffer, CapacityFollowsAppendGrowthAndHeadCompaction) {
  TIdBuffer b;
  EXPECT_EQ(b.GrowthFactor(), 2048);
  b.Write(Counting(10));
  EXPECT_EQ(b.Capacity(), 10);  // exact copy into an empty buffer
  b.Write(Counting(5, 10));
  // The 15 bytes needed exceed the capacity of 10, so the storage grows to that size plus one
  // growth factor, 2063 in all.
  EXPECT_EQ(b.Capacity(), 10 + 5 + 2048);
  EXPECT_EQ(Peek(b), Counting(15));
  b.Write(Counting(2048, 15));  // fits exactly into the slack
  EXPECT_EQ(b.Capacity(), 2063);
  EXPECT_EQ(b.Size(), 2063);

  TIdBuffer c;
  c.Write(Counting(3000));
  c.Remove(2048);  // head 2048: not past the growth factor yet
  EXPECT_EQ(c.Capacity(), 3000);
  c.Remove(1);  // head 2049 > 2048: compaction, then the spare room is cut
  EXPECT_EQ(c.Size(), 951);
  // That is 2999, one less than before: the spare room behind the 951 remaining bytes is cut to
  // one growth factor.
  EXPECT_EQ(c.Capacity(), 951 + 2048);
  EXPECT_EQ(Peek(c), Counting(951, 2049));
}

TEST(Buffer, AppendAfterConsumingReusesTheFrontOfTheStorage) {
  TIdBuffer b;
  b.Write(Counting(100));
  b.Remove(60);                // head 60, no compaction
  b.Write(Counting(50, 100));  // 40 + 50 fit into 100 once compacted
  EXPECT_EQ(b.Capacity(), 100);
  EXPECT_EQ(Peek(b), Counting(90, 60));
}

TEST(Buffer, RemoveEmptiesAndReportsTheRequestedCount) {
  RemovalLog log;
  TIdBuffer b(log.Handler());
  b.Write(Counting(20));
  b.Remove(5);
  EXPECT_EQ(b.Size(), 15);
  b.Remove(50);  // more than stored
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.Capacity(), 0);  // storage released
  b.Write(Counting(3));
  b.Remove(3);  // exactly what is stored
  EXPECT_EQ(b.Capacity(), 0);
  b.Write(Counting(4));
  b.Remove(-1);  // all
  EXPECT_EQ(b.Size(), 0);
  // The event carries the count that was asked for, even 50 when only 15 bytes were stored. The -1
  // is the exception: it is reported as the 4 bytes then present.
  EXPECT_EQ(log.counts, (std::vector<int>{5, 50, 3, 4}));

  b.Write(Counting(4));
  b.Clear();  // no event
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_EQ(log.counts.size(), 4u);
}

TEST(Buffer, ConstructorsAndSettings) {
  TIdBuffer fromAll(Counting(6), -1);
  EXPECT_EQ(Peek(fromAll), Counting(6));
  TIdBuffer fromPart(Counting(6), 2);
  EXPECT_EQ(Peek(fromPart), Counting(2));
  TIdBuffer fromTooMany(Counting(6), 99);
  EXPECT_EQ(fromTooMany.Size(), 6);

  TIdBuffer small(16);
  EXPECT_EQ(small.GrowthFactor(), 16);
  small.Write(Counting(4));
  small.Write(Counting(4));
  EXPECT_EQ(small.Capacity(), 4 + 4 + 16);
  // Negative growth factors are clamped to 0 rather than refused.
  small.SetGrowthFactor(-5);
  EXPECT_EQ(small.GrowthFactor(), 0);
}

TEST(Buffer, CapacitySetterCompactsAndRefusesToDropData) {
  TIdBuffer b;
  b.Write(Counting(10));
  b.Remove(4);
  // The six live bytes sit behind a head of 4, so they fit a capacity of 6 only once they have
  // moved to the front.
  b.SetCapacity(6);
  EXPECT_EQ(b.Capacity(), 6);
  EXPECT_EQ(Peek(b), Counting(6, 4));
  b.SetCapacity(100);
  EXPECT_EQ(b.Capacity(), 100);
  try {
    // One less than the 6 bytes stored. The refusal must leave both the capacity and the contents
    // as they were.
    b.SetCapacity(5);
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Capacity cannot be smaller than Size");
  }
  EXPECT_EQ(b.Capacity(), 100);
  EXPECT_EQ(Peek(b), Counting(6, 4));
}

// A random mix of appends, extracts and removes, checked against a plain
// queue; a small growth factor makes compaction and shrinking frequent.
TEST(Buffer, RandomOperationsMatchAQueue) {
  // With a fixed seed mt19937 yields the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::deque<std::uint8_t> model;
  TIdBuffer b(32);
  std::uint8_t next = 0;
  for (int step = 0; step < 4000; ++step) {
    // Values 0 and 1 append, 2 extracts and 3 removes. An extraction that asks for more than is
    // stored would raise, so it falls through to the removal instead.
    const int op = static_cast<int>(rng() % 4);
    const int count = static_cast<int>(rng() % 100);
    if (op <= 1) {
      TIdOctets chunk(static_cast<std::size_t>(count));
      // The values run on across chunks and wrap after 255, so a lost, doubled or swapped piece
      // shows up in the comparison.
      for (auto& c : chunk) c = next++;
      b.Write(chunk);
      model.insert(model.end(), chunk.begin(), chunk.end());
    } else if (op == 2 && count <= static_cast<int>(model.size())) {
      TIdOctets out;
      b.ExtractToBytes(out, count);
      ASSERT_EQ(out, TIdOctets(model.begin(), model.begin() + count));
      model.erase(model.begin(), model.begin() + count);
    } else {
      // Here count may exceed the stored size. The buffer then simply empties, and the model's
      // erase is cut to its own size to match.
      b.Remove(count);
      model.erase(model.begin(), model.begin() + std::min<std::size_t>(static_cast<std::size_t>(count), model.size()));
    }
    // An ASSERT ends the test at the first difference, since later steps would only compare states
    // that have already drifted apart.
    ASSERT_EQ(b.Size(), static_cast<int>(model.size()));
    ASSERT_GE(b.Capacity(), b.Size());
  }
  TIdOctets rest;
  b.ExtractToBytes(rest);
  EXPECT_EQ(rest, TIdOctets(model.begin(), model.end()));
}

// ---------------------------------------------------------------------------
// Appending

TEST(Buffer, WriteTakesTheAvailableRange) {
  struct Case {
    int length, offset;
    TIdOctets expected;
  };
  // A length of -1 means up to the end, and one that is too long is cut there; an offset outside
  // the five bytes writes nothing. INT_MAX at offset 4 must still give the single byte 4, although
  // adding the two would overflow an int.
  const Case cases[] = {
      {-1, 0, Counting(5)}, {2, 1, Bytes({1, 2})}, {99, 3, Bytes({3, 4})},   {0, 0, Bytes({})},
      {-1, 5, Bytes({})},   {-1, -1, Bytes({})},   {INT_MAX, 4, Bytes({4})}, {-1, INT_MIN, Bytes({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " offset " << c.offset);
    TIdBuffer b;
    b.Write(Counting(5), c.length, c.offset);
    EXPECT_EQ(Peek(b), c.expected);
  }
  TIdBuffer b;
  b.Write(TIdOctets{});
  const std::uint8_t raw[] = {7, 8};
  b.Write(raw, 2);
  // A raw pointer brings no array length to fall back on, so -1 adds nothing here, unlike in the
  // array form above. A null pointer adds nothing either, even with a length of 3.
  b.Write(raw, -1);
  b.Write(nullptr, 3);
  EXPECT_EQ(Peek(b), Bytes({7, 8}));
}

TEST(Buffer, WriteTextUsesTheGivenEncodingElseAscii) {
  TIdBuffer b;
  // No encoding is given, so the accented letter, which ASCII lacks, goes in as a single "?". The
  // next call stores the same letter as 0xE9.
  b.Write(u"caf\u00E9");
  b.Write(u"\u00E9", Get8BitEncoding());
  b.Write(u"");
  EXPECT_EQ(Peek(b), Bytes({'c', 'a', 'f', '?', 0xE9}));
  TIdBuffer u;
  u.SetEncoding(GetUTF8Encoding());  // the buffer's own default
  u.Write(u"\u00E9");
  EXPECT_EQ(Peek(u), Bytes({0xC3, 0xA9}));
  // Extraction decodes with the buffer's own encoding too, so the two UTF-8 bytes become one
  // character again.
  EXPECT_EQ(u.ExtractToString(), u"\u00E9");
}

TEST(Buffer, WriteFromStreamByCount) {
  struct Case {
    const char* name;
    std::int64_t count;
    TIdOctets expected;
    std::int64_t positionAfter;
  };
  // The stream holds 0..9 and stands at position 4.
  const Case cases[] = {
      {"negative: the rest", -1, Counting(6, 4), 10},
      {"zero: rewind and take all", 0, Counting(10), 10},
      {"positive", 3, Counting(3, 4), 7},
      {"positive, cut to what remains", 50, Counting(6, 4), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    s.WriteBuffer(Counting(10).data(), 10);
    s.SetPosition(4);
    TIdBuffer b;
    // A byte already stored proves that the stream's data is appended and does not replace what
    // was there.
    b.Write(Bytes({0xEE}));
    b.Write(s, c.count);
    TIdOctets expected = Bytes({0xEE});
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Peek(b), expected);
    EXPECT_EQ(s.Position(), c.positionAfter);
  }
  TMemoryStream empty;
  TIdBuffer b;
  b.Write(empty, -1);
  b.Write(empty, 0);
  EXPECT_EQ(b.Size(), 0);
}

// Claims a size beyond what a buffer may hold, without holding it.
class HugeStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // Plain position arithmetic without range checks, so a seek to the end reports kSize though no
  // data exists.
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == TSeekOrigin::soEnd)
      FPos = kSize + AOffset;
    else if (AOrigin == TSeekOrigin::soBeginning)
      FPos = AOffset;
    else
      FPos += AOffset;
    return FPos;
  }
  void SetSize(std::int64_t) override {}
  // This alone still fits an int. Together with the 7 bytes the test leaves in its buffer it comes
  // to INT_MAX + 2, which is too much.
  static constexpr std::int64_t kSize = std::int64_t{INT_MAX} - 5;

 private:
  std::int64_t FPos = 0;
};

TEST(Buffer, TooMuchDataRaisesAndLeavesTheBufferAsItWas) {
  TIdBuffer b;
  b.Write(Counting(10));
  b.Remove(3);
  HugeStream s;
  try {
    b.Write(s, -1);
    FAIL() << "no exception";
  } catch (const EIdTooMuchDataInBuffer& e) {
    EXPECT_EQ(e.Message(), u"Too much data in buffer.");
    EXPECT_EQ(e.ClassName(), u"EIdTooMuchDataInBuffer");
  }
  EXPECT_EQ(Peek(b), Counting(7, 3));
}

TEST(Buffer, StreamThatDeliversLessKeepsOnlyWhatArrived) {
  class ShortStream : public HugeStream {
   public:
    // Hands out one byte on the first call and 0 afterwards, which tells a reader that nothing
    // more will come.
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
      if (FGiven) return 0;
      FGiven = true;
      static_cast<std::uint8_t*>(ABuffer)[0] = 0x42;
      return ACount > 0 ? 1 : 0;
    }
    // The end is reported at 5, four bytes more than Read supplies.
    std::int64_t Seek(std::int64_t, TSeekOrigin AOrigin) override { return AOrigin == TSeekOrigin::soEnd ? 5 : 0; }

   private:
    bool FGiven = false;
  };
  ShortStream s;
  TIdBuffer b;
  // Room for five bytes is announced but one arrives; the other four must not be counted as
  // stored.
  b.Write(s, -1);
  EXPECT_EQ(Peek(b), Bytes({0x42}));
}

// ---------------------------------------------------------------------------
// Extracting

TEST(Buffer, ExtractBeyondSizeRaisesWithCountsAndKeepsTheBytes) {
  RemovalLog log;
  TIdBuffer b(log.Handler());
  b.Write(Counting(20));
  // Runs an extraction that asks for too much, then checks the message, with its requested and
  // stored counts, the exact class, and that all 20 bytes are still in the buffer.
  auto expectRefused = [&](auto AExtract, const char16_t* AMessage) {
    try {
      AExtract();
      ADD_FAILURE() << "no exception";
    } catch (const EIdNotEnoughDataInBuffer& e) {
      EXPECT_EQ(e.Message(), AMessage);
      EXPECT_EQ(e.ClassName(), u"EIdNotEnoughDataInBuffer");
    }
    EXPECT_EQ(Peek(b), Counting(20));
  };
  // A target that is not empty shows that the refusal comes before the output is touched.
  TIdOctets out = Bytes({1});
  expectRefused([&] { b.ExtractToBytes(out, 25); }, u"Not enough data in buffer. (25/20)");
  EXPECT_EQ(out, Bytes({1}));
  expectRefused([&] { b.ExtractToString(21); }, u"Not enough data in buffer. (21/20)");
  TMemoryStream s;
  expectRefused([&] { b.ExtractToStream(s, 30); }, u"Not enough data in buffer. (30/20)");
  EXPECT_EQ(s.Size(), 0);
  TIdBuffer other;
  expectRefused([&] { b.ExtractToIdBuffer(other, 21); }, u"Not enough data in buffer. (21/20)");
  EXPECT_EQ(other.Size(), 0);
  b.Remove(4);
  b.Remove(-1);
  // The two removals above were logged. Emptying the log lets the last check show that a refused
  // extraction reports nothing.
  log.counts.clear();
  b.Write(Counting(3));
  try {
    // A 32-bit value needs 4 bytes and 3 are stored, so typed extraction fails with the same
    // exception and leaves the partial value in place.
    b.ExtractToLongWord();
    ADD_FAILURE() << "no exception";
  } catch (const EIdNotEnoughDataInBuffer& e) {
    EXPECT_EQ(e.Message(), u"Not enough data in buffer. (4/3)");
  }
  EXPECT_EQ(b.Size(), 3);
  EXPECT_TRUE(log.counts.empty());
}

TEST(Buffer, ExtractToStringCounts) {
  RemovalLog log;
  TIdBuffer b(log.Handler());
  b.Write(Bytes({'a', 'b', 0xE9, 'd'}));
  EXPECT_EQ(b.ExtractToString(0), u"");
  EXPECT_EQ(b.Size(), 4);
  EXPECT_TRUE(log.counts.empty());  // nothing removed, no event
  EXPECT_EQ(b.ExtractToString(1), u"a");
  EXPECT_EQ(b.Extract(1, Get8BitEncoding()), u"b");
  EXPECT_EQ(b.ExtractToString(-1), u"?d");  // ASCII by default
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.ExtractToString(-1), u"");
  // The -1 appears as the 2 bytes it took. Extracting nothing, by a count of 0 or from an empty
  // buffer, adds no entry.
  EXPECT_EQ(log.counts, (std::vector<int>{1, 1, 2}));
}

TEST(Buffer, ExtractToBytesAppendOrOverwriteFromTheFront) {
  struct Case {
    const char* name;
    TIdOctets before;
    bool append;
    TIdOctets after;
  };
  // The buffer holds 1 2 3; three bytes are extracted.
  const Case cases[] = {
      {"append to existing", Bytes({9, 9}), true, Bytes({9, 9, 1, 2, 3})},
      {"append to empty", Bytes({}), true, Bytes({1, 2, 3})},
      {"overwrite a longer array, tail kept", Bytes({9, 9, 9, 9, 9}), false, Bytes({1, 2, 3, 9, 9})},
      {"overwrite a shorter array, grown", Bytes({9}), false, Bytes({1, 2, 3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIdBuffer b;
    // One byte more than is extracted, so the 4 left at the end shows that exactly three were
    // taken.
    b.Write(Bytes({1, 2, 3, 4}));
    TIdOctets v = c.before;
    b.ExtractToBytes(v, 3, c.append);
    EXPECT_EQ(v, c.after);
    EXPECT_EQ(Peek(b), Bytes({4}));
  }
  TIdBuffer b;
  b.Write(Bytes({5, 6}));
  TIdOctets v;
  b.ExtractToBytes(v, 0);
  EXPECT_TRUE(v.empty());
  b.ExtractToBytes(v);  // all
  EXPECT_EQ(v, Bytes({5, 6}));
  b.ExtractToBytes(v);  // empty buffer: nothing
  EXPECT_EQ(v, Bytes({5, 6}));
}

TEST(Buffer, ExtractToOtherBufferStreamAndSave) {
  TIdBuffer a;
  a.Write(Counting(6));
  TIdBuffer target;
  target.Write(Bytes({0xEE}));
  a.ExtractToIdBuffer(target, 2);
  EXPECT_EQ(Peek(target), Bytes({0xEE, 0, 1}));
  // Source and target are the same object: 2 3 leave the head of 2 3 4 5 and join its tail, so
  // neither step may disturb the bytes the other one needs.
  a.ExtractToIdBuffer(a, 2);  // head to tail of the same buffer
  EXPECT_EQ(Peek(a), Bytes({4, 5, 2, 3}));

  TMemoryStream s;
  // Saving copies and leaves the buffer whole, while the extractions below remove. That is why the
  // stream ends up with the four bytes twice.
  a.SaveToStream(s);
  EXPECT_EQ(a.Size(), 4);
  a.ExtractToStream(s, 1);
  a.ExtractToStream(s);
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(TIdOctets(s.Memory(), s.Memory() + s.Size()), Bytes({4, 5, 2, 3, 4, 5, 2, 3}));
}

TEST(Buffer, TypedValuesGoInNetworkOrderAndComeBack) {
  TIdBuffer b;
  b.Write(std::uint8_t{0xAB});
  b.Write(std::uint16_t{0x0102});
  b.Write(std::uint32_t{0x01020304});
  b.Write(std::int64_t{0x0102030405060708});
  b.Write(TIdIPv6Address{0x2001, 0x0db8, 0, 0, 0, 0, 0xff00, 0x0042});
  // The values take 1, 2, 4, 8 and 16 bytes, 31 in all, each with its most significant byte first.
  // The address is stored as eight 16-bit groups in order.
  EXPECT_EQ(Peek(b), Bytes({0xAB, 1,    2,    1, 2, 3, 4, 1, 2, 3, 4, 5,    6,    7,    8,   0x20,
                            0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0x00, 0x42}));
  EXPECT_EQ(b.ExtractToByte(), 0xAB);
  EXPECT_EQ(b.ExtractToWord(), 0x0102);
  EXPECT_EQ(b.ExtractToLongWord(), 0x01020304u);
  EXPECT_EQ(b.ExtractToInt64(), 0x0102030405060708);
  EXPECT_EQ(b.ExtractToIPv6(), (TIdIPv6Address{0x2001, 0x0db8, 0, 0, 0, 0, 0xff00, 0x0042}));
  EXPECT_EQ(b.Size(), 0);
  // A negative value has its top bit set, so this checks that the sign survives the trip through
  // single bytes.
  b.Write(std::int64_t{-2});
  EXPECT_EQ(b.ExtractToInt64(), -2);
}

// ---------------------------------------------------------------------------
// Searching and peeking

TEST(Buffer, IndexOfChecksAndSearches) {
  TIdBuffer empty;
  // An empty buffer answers -1 before the pattern or the start is looked at, so arguments that
  // raise further down pass quietly here.
  EXPECT_EQ(empty.IndexOf(TIdOctets{}), -1);  // no checks on an empty buffer
  EXPECT_EQ(empty.IndexOf(Bytes({1}), 99), -1);
  EXPECT_EQ(empty.IndexOf(std::uint8_t{10}, -1), -1);
  EXPECT_EQ(empty.IndexOf(u"", 5), -1);

  TIdBuffer b;
  b.Write(Bytes({'x', 'a', 'b', 'a', 'b', 'c', '\r', '\n'}));
  b.Remove(1);  // positions count from the head, not from the storage
  struct Case {
    TIdOctets pattern;
    int start, expected;
  };
  // The stored bytes are now a b a b c CR LF at positions 0 to 6. A search for "ab" from 1 skips
  // the match at 0 and finds 2, while "ba" from 2 fails because its only match is at 1. Patterns
  // that run past the end, or are longer than the whole buffer, are not found.
  const Case cases[] = {
      {Bytes({'a', 'b', 'c'}), 0, 2}, {Bytes({'a', 'b'}), 0, 0}, {Bytes({'a', 'b'}), 1, 2},
      {Bytes({'\r', '\n'}), 0, 5},    {Bytes({'\n'}), 6, 6},     {Bytes({'c', '\r', '\n', 'x'}), 0, -1},
      {Bytes({'b', 'a'}), 2, -1},     {Bytes({'z'}), 0, -1},     {Counting(40), 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " expected " << c.expected);
    EXPECT_EQ(b.IndexOf(c.pattern, c.start), c.expected);
  }
  EXPECT_EQ(b.IndexOf(std::uint8_t{'b'}), 1);
  EXPECT_EQ(b.IndexOf(std::uint8_t{'b'}, 2), 3);
  EXPECT_EQ(b.IndexOf(std::uint8_t{'q'}), -1);
  EXPECT_EQ(b.IndexOf(u"bc\r"), 3);
  EXPECT_EQ(b.IndexOf(u"\u00E9"), -1);  // "?" in ASCII, not present

  // The catch also takes derived exceptions, so the class name is compared to make sure that the
  // plain base class was raised.
  auto expectError = [](auto ACall, const char16_t* AMessage) {
    try {
      ACall();
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), AMessage);
      EXPECT_EQ(e.ClassName(), u"EIdException");
    }
  };
  // This is 7, one past the last byte and so the smallest start that is refused; a start of 6 was
  // accepted above.
  const int size = b.Size();
  expectError([&] { b.IndexOf(TIdOctets{}); }, u"Buffer terminator must be specified.");
  expectError([&] { b.IndexOf(u""); }, u"Buffer terminator must be specified.");
  expectError([&] { b.IndexOf(Bytes({'a'}), size); }, u"Buffer start position is invalid.");
  expectError([&] { b.IndexOf(Bytes({'a'}), -1); }, u"Buffer start position is invalid.");
  expectError([&] { b.IndexOf(std::uint8_t{'a'}, size); }, u"Buffer start position is invalid.");
  expectError([&] { b.PeekByte(size); }, u"Index out of bounds.");
  expectError([&] { b.PeekByte(-1); }, u"Index out of bounds.");
  // Emptiness is reported ahead of the range check, even for index 0.
  expectError([&] { empty.PeekByte(0); }, u"No bytes in buffer.");
  EXPECT_EQ(b.PeekByte(0), 'a');
  EXPECT_EQ(b.Size(), size);
}

}  // namespace
}  // namespace vextor

namespace vextor {
namespace {

TEST(BufferStackUse, EachBufferHoldsOneUseOfTheSharedStack) {
  // Other objects in the process may already hold uses, so the counts below are compared with this
  // value and not with fixed numbers.
  const int before = TIdStack::UsageCount();
  {
    TIdBuffer a;
    TIdBuffer b(TIdOctets{1, 2, 3}, -1);
    EXPECT_EQ(TIdStack::UsageCount(), before + 2);
    EXPECT_NE(GStack(), nullptr);
  }
  // Both buffers are destroyed at the end of the block, and each has to give its use back.
  EXPECT_EQ(TIdStack::UsageCount(), before);
  // The stack disappears with its last use, so its absence can be expected only if nobody held one
  // beforehand.
  if (before == 0) {
    EXPECT_EQ(GStack(), nullptr);
  }
}

}  // namespace
}  // namespace vextor
