/*
 * Checks memory and file streams through their common reading, writing, seeking and sizing calls.
 * Seeking past the end is allowed and changes no size; the next write fills the gap with zeros.
 * Read may return fewer bytes than asked, while ReadBuffer raises an exception. The memory tests
 * also cover growth, moves between heap and mapped blocks, and refused allocations, comparing the
 * contents with a known byte pattern afterwards.
 */
#include "platform/streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"

namespace vextor {
namespace {

std::vector<std::uint8_t> Iota(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Values run 1, 8, 15 and so on, wrapping from 253 to 4. The pattern repeats after 256 bytes, so
  // data displaced by any other distance is noticed.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return v;
}

TEST(MemoryStream, ManySmallWritesGrowGeometricallyAndKeepContents) {
  TMemoryStream s;
  const auto data = Iota(100000);
  int reallocs = 0;
  std::int64_t lastCap = s.Capacity();
  for (std::size_t i = 0; i < data.size(); i += 10) {
    s.WriteBuffer(data.data() + i, 10);
    if (s.Capacity() != lastCap) {
      ++reallocs;
      lastCap = s.Capacity();
    }
  }
  EXPECT_EQ(s.Size(), 100000);
  EXPECT_LT(reallocs, 40);  // amortised: far fewer than 10000 regrowths
  EXPECT_EQ(std::vector<std::uint8_t>(s.Memory(), s.Memory() + s.Size()), data);
}

TEST(MemoryStream, SeekBeyondEndThenWriteZeroFillsTheGap) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  // The end is 2, so the target is 7. The write below puts its byte at index 7 and leaves five
  // zeros at indexes 2 to 6.
  EXPECT_EQ(s.Seek(5, TSeekOrigin::soEnd), 7);
  EXPECT_EQ(s.Size(), 2);  // seeking alone does not grow
  std::uint8_t b = 0;
  EXPECT_EQ(s.Read(&b, 1), 0);
  s.WriteBuffer("z", 1);
  ASSERT_EQ(s.Size(), 8);
  const std::uint8_t expect[] = {'a', 'b', 0, 0, 0, 0, 0, 'z'};
  EXPECT_EQ(0, std::memcmp(s.Memory(), expect, 8));
}

TEST(MemoryStream, SeekOriginsAndNegativeTargets) {
  TMemoryStream s;
  s.WriteBuffer("0123456789", 10);
  EXPECT_EQ(s.Seek(3, TSeekOrigin::soBeginning), 3);
  EXPECT_EQ(s.Seek(2, TSeekOrigin::soCurrent), 5);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 9);
  // 9 - 100 is negative, so the move is refused and the current position is returned; the read
  // below still gets the last byte.
  EXPECT_EQ(s.Seek(-100, TSeekOrigin::soCurrent), 9);  // before the start: unchanged
  char c = 0;
  s.ReadBuffer(&c, 1);
  EXPECT_EQ(c, '9');
}

TEST(MemoryStream, SetSizeShrinksClampsPositionAndZeroExtends) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  EXPECT_EQ(s.Size(), 3);
  // The position was 6 and is pulled back to the new end.
  EXPECT_EQ(s.Position(), 3);
  // Growing again must give zeros, not the 'd' and 'e' cut off just before.
  s.SetSize(5);
  EXPECT_EQ(s.Memory()[3], 0);
  EXPECT_EQ(s.Memory()[4], 0);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, ReadPastEndIsShortAndReadBufferRaises) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[10] = {};
  // From position 1 two of the three bytes are left, so ten asked gives two.
  EXPECT_EQ(s.Read(buf, 10), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(s.Read(buf, 10), 0);
  s.SetPosition(0);
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

TEST(MemoryStream, CopyFromWholeSourceAndCount) {
  TMemoryStream src;
  const auto data = Iota(200000);  // more than one copy chunk
  src.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  TMemoryStream dst;
  // Writing left src at its end, so a count of 0 has to rewind it to copy anything.
  EXPECT_EQ(dst.CopyFrom(src, 0), 200000);  // 0: all, from the start
  EXPECT_EQ(std::vector<std::uint8_t>(dst.Memory(), dst.Memory() + dst.Size()), data);

  TMemoryStream part;
  src.SetPosition(10);
  EXPECT_EQ(part.CopyFrom(src, 5), 5);
  EXPECT_EQ(0, std::memcmp(part.Memory(), data.data() + 10, 5));
  src.SetPosition(src.Size() - 3);
  // Three bytes follow the five already in part, which gives the 8 checked next.
  EXPECT_EQ(part.CopyFrom(src, -1), 3);  // negative: the rest
  EXPECT_EQ(part.Size(), 8);
  src.SetPosition(src.Size() - 2);
  // A positive count is a demand: only two bytes are left, so asking for five raises instead of
  // copying short.
  EXPECT_THROW(part.CopyFrom(src, 5), EReadError);
}

// A memory stream moves to a mapped block of its own at kMappedBlockMin and
// back to the heap below it; every move keeps the bytes, and a mapped
// capacity is whole huge pages.
TEST(MemoryStream, GrowsAndShrinksAcrossTheMappedBoundKeepingItsBytes) {
  constexpr std::int64_t kMiB = 1 << 20;
  TMemoryStream s;
  const auto data = Iota(5 * kMiB);
  s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  // The order grows the block three times, shrinks it twice and grows it again. No capacity is
  // below the 5 MiB of data, so no step may cut the contents.
  for (const std::int64_t capacity : {9 * kMiB, 40 * kMiB, 300 * kMiB, 6 * kMiB, 5 * kMiB, 12 * kMiB}) {
    SCOPED_TRACE(capacity);
    s.SetCapacity(capacity);
    EXPECT_GE(s.Capacity(), capacity);
    if (capacity >= static_cast<std::int64_t>(kMappedBlockMin)) {
      EXPECT_EQ(s.Capacity() % static_cast<std::int64_t>(kHugePageBytes), 0);
      // Rounding up to whole huge pages adds less than one page to what was asked.
      EXPECT_LT(s.Capacity() - capacity, static_cast<std::int64_t>(kHugePageBytes));
    } else {
      EXPECT_EQ(s.Capacity(), capacity);
    }
    ASSERT_EQ(s.Size(), 5 * kMiB);
    EXPECT_EQ(0, std::memcmp(s.Memory(), data.data(), data.size()));
  }
  // Writes that run past a mapped capacity grow it without losing a byte.
  s.SetPosition(s.Size());
  while (s.Size() < 30 * kMiB) s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  for (std::int64_t at = 0; at < s.Size(); at += 5 * kMiB) {
    ASSERT_EQ(0, std::memcmp(s.Memory() + at, data.data(), data.size())) << at;
  }
}

TEST(MemoryStream, WritingInPlaceCommitsWithinTheRoom) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  s.SetCapacity(100);
  s.Seek(2, TSeekOrigin::soEnd);  // a gap of two bytes
  // The position is 4, two bytes past the end, and 100 - 4 leaves room for 96.
  ASSERT_EQ(s.Room(), 96);
  std::memcpy(s.Memory() + s.Position(), "xyz", 3);
  // The bytes are copied to the position first, and the commit then makes them part of the stream.
  // It also zeroes the gap, so the size becomes 4 + 3 = 7.
  s.CommitWrite(3);
  ASSERT_EQ(s.Size(), 7);
  EXPECT_EQ(0, std::memcmp(s.Memory(), "ab\0\0xyz", 7));
  // Committing one byte more than the room is refused before the size changes.
  EXPECT_THROW(s.CommitWrite(s.Room() + 1), EWriteError);
  EXPECT_EQ(s.Size(), 7);
}

TEST(MemoryStream, DiscardedBytesGiveTheirWholeHugePagesBack) {
  TMemoryStream s;
  const auto data = Iota(12 << 20);
  s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  const std::int64_t page = static_cast<std::int64_t>(kHugePageBytes);
  // The offset lies five bytes into the third page, so just the first two pages are given back.
  // They read as zeros, and the size and all later offsets stay as they were.
  s.DiscardBytesBefore(2 * page + 5);
  EXPECT_EQ(s.Size(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(s.Memory()[0], 0);
  EXPECT_EQ(s.Memory()[2 * page - 1], 0);
  // The page the offset falls in is kept whole.
  EXPECT_EQ(0, std::memcmp(s.Memory() + 2 * page, data.data() + 2 * page, data.size() - 2 * page));
}

// An allocation the system refuses raises a clear error and leaves the
// stream as it was: same bytes, same capacity, nothing written.
TEST(MemoryStream, RefusedGrowthRaisesAndKeepsTheStream) {
  const std::size_t oldLimit = SetMappedBlockLimit(16 << 20);
  struct TRestore {
    std::size_t Limit;
    // A failed ASSERT or FAIL returns from the test early; the destructor puts the old limit back
    // on that path too.
    ~TRestore() { SetMappedBlockLimit(Limit); }
  } restore{oldLimit};
  for (const std::int64_t start : {std::int64_t{1000}, std::int64_t{10} << 20}) {
    SCOPED_TRACE(start);
    TMemoryStream s;
    const auto data = Iota(static_cast<std::size_t>(start));
    s.WriteBuffer(data.data(), start);
    const std::int64_t capacity = s.Capacity();
    try {
      // 32 MiB is above the 16 MiB limit set at the start, so the request is refused from either
      // starting size.
      s.SetCapacity(std::int64_t{32} << 20);
      FAIL() << "no exception";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message(), u"Out of memory while expanding memory stream");
    }
    // Seeking to 20 MiB allocates nothing. The one-byte write then needs a block above the limit,
    // so it is the write that raises.
    s.SetPosition(std::int64_t{20} << 20);
    EXPECT_THROW(s.WriteBuffer("x", 1), EStreamError);
    EXPECT_THROW(s.SetSize(std::int64_t{1} << 48), EStreamError);
    EXPECT_EQ(s.Capacity(), capacity);
    ASSERT_EQ(s.Size(), start);
    EXPECT_EQ(0, std::memcmp(s.Memory(), data.data(), data.size()));
  }
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the final name over the X characters, so the template must be a writable
    // array. The empty file it creates stays on disk for the test to open.
    char tmpl[] = "/tmp/vextor-stream-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    FPath = tmpl;
  }
  void TearDown() override { unlink(FPath.c_str()); }
  String Name() const { return Utf8ToString(FPath); }
  std::string FPath;
};

TEST_F(FileStreamTest, CreateWriteReopenRead) {
  {
    // The inner scope closes the file before it is opened again for reading.
    TFileStream f(Name(), fmCreate);
    f.WriteBuffer("hello world", 11);
    EXPECT_EQ(f.Size(), 11);
    EXPECT_EQ(f.Position(), 11);  // Size() keeps the position
  }
  TFileStream f(Name(), fmOpenRead);
  EXPECT_EQ(f.Size(), 11);
  f.SetPosition(6);
  char buf[16] = {};
  // Five of the eleven bytes lie after position 6.
  EXPECT_EQ(f.Read(buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.Read(buf, 16), 0);
  EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);  // read-only
  EXPECT_TRUE(FileExists(Name()));
}

TEST_F(FileStreamTest, SetSizeTruncatesAndSeekBeyondEndWritesHole) {
  TFileStream f(Name(), fmOpenReadWrite);
  f.WriteBuffer("abcdef", 6);
  f.SetSize(2);
  EXPECT_EQ(f.Size(), 2);
  EXPECT_EQ(f.Position(), 2);
  // Four past the end of 2 is 6. Writing 'z' there makes the size 7, with zeros at indexes 2 to 5.
  EXPECT_EQ(f.Seek(4, TSeekOrigin::soEnd), 6);
  f.WriteBuffer("z", 1);
  EXPECT_EQ(f.Size(), 7);
  f.SetPosition(0);
  char buf[7];
  f.ReadBuffer(buf, 7);
  // The explicit length is needed because the expected text contains zero bytes.
  EXPECT_EQ(std::string(buf, 7), std::string("ab\0\0\0\0z", 7));
}

TEST(FileStream, MissingFileOrDirectoryRaisesFOpenErrorWithName) {
  const String missing = u"/tmp/vextor-no-such-dir/none.bin";
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(missing), String::npos);
  }
  // Creating fails as well, because the directory in the path does not exist and is not made.
  EXPECT_THROW(TFileStream(missing, fmCreate), EFOpenError);
  // POSIX lets a directory be opened for reading, so the stream has to refuse it itself.
  EXPECT_THROW(TFileStream(u"/tmp", fmOpenRead), EFOpenError);
  EXPECT_FALSE(FileExists(missing));
  EXPECT_FALSE(FileExists(u"/tmp"));
}

}  // namespace
}  // namespace vextor
