/*
 * Implements a byte queue: data is added at the tail and taken from the head of one contiguous
 * block. The stored bytes occupy FSize positions of FBytes starting at FHeadIndex; whatever lies
 * behind them is spare room. Most writes end in Append, while the stream overload reads directly
 * into the storage. Extracting checks the count, copies the bytes out and then calls Remove, which
 * usually just advances the head. CompactHead later moves the data back to the front, and code
 * that addresses the data from the start of FBytes depends on that having happened.
 */
#include "text/buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "platform/memory.h"
#include "text/id_encodings.h"

namespace vextor {

namespace {

constexpr std::int64_t kMaxSize = INT_MAX;  // 2^31 - 1

// Fills from the last byte backwards, lowest byte first: 0x1234 with width 2 is stored as 12 34,
// whatever the byte order of the machine.
void PutBigEndian(std::uint8_t* ADest, std::uint64_t AValue, int AWidth) {
  for (int i = AWidth - 1; i >= 0; --i) {
    ADest[i] = static_cast<std::uint8_t>(AValue & 0xFF);
    AValue >>= 8;
  }
}

std::uint64_t GetBigEndian(const std::uint8_t* ASource, int AWidth) {
  std::uint64_t result = 0;
  for (int i = 0; i < AWidth; ++i) result = (result << 8) | ASource[i];
  return result;
}

}  // namespace

TIdBuffer::TIdBuffer() = default;

// The growth factor is kept at zero or above, here and in SetGrowthFactor, because CompactHead
// converts it to an unsigned size.
TIdBuffer::TIdBuffer(int AGrowthFactor) : FGrowthFactor(std::max(AGrowthFactor, 0)) {}

TIdBuffer::TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved) : FOnBytesRemoved(std::move(AOnBytesRemoved)) {}

TIdBuffer::TIdBuffer(const TIdOctets& ABytes, int ALength) {
  const int n = ALength < 0 ? AvailableCount(ABytes, -1, 0) : AvailableCount(ABytes, ALength, 0);
  if (n > 0) Append(ABytes.data(), n);
}

TIdBuffer::~TIdBuffer() { Clear(); }

// Swapping with an empty temporary releases the memory, which clear() on the vector would not do.
// The removal callback is not run from here; Remove does that itself.
void TIdBuffer::Clear() {
  TIdOctets().swap(FBytes);
  FHeadIndex = 0;
  FSize = 0;
}

// ---------------------------------------------------------------------------
// Appending

void TIdBuffer::Append(const std::uint8_t* ABytes, std::int64_t ACount) {
  if (ACount <= 0) return;
  // Subtracting instead of adding keeps the test free of overflow. With 10 bytes stored, a count
  // of 2^31 - 10 leaves 9, which is less than 10, so it raises before anything changes.
  if (kMaxSize - ACount < FSize) throw EIdTooMuchDataInBuffer(RSTooMuchDataInBuffer);
  const auto n = static_cast<std::size_t>(ACount);
  if (FSize == 0) {
    // An exact copy: capacity n, no slack.
    TIdOctets copy;
    ReserveFresh(copy, n);
    copy.insert(copy.end(), ABytes, ABytes + n);
    FBytes.swap(copy);
    FHeadIndex = 0;
    FSize = static_cast<int>(ACount);
    return;
  }
  // The tail is addressed as FBytes.data() + FSize below, which is right only with the head at 0.
  // This can move stored bytes, so ABytes must not point into this buffer.
  CompactHead(false);
  const auto size = static_cast<std::size_t>(FSize);
  if (FBytes.size() - size < n) {
    // The storage length becomes FSize + n + growth (cut to 2^31 - 1). The
    // allocation behind it grows at least geometrically, so that a buffer
    // filled by many appends is not copied whole on each of them; the spare
    // room is dropped before a reallocation so that only stored bytes move.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t{FSize} + ACount + FGrowthFactor, kMaxSize));
    // With 100 bytes stored, 50 to add, a growth factor of 16 and a capacity of 120, wanted is 166
    // and the request is for 240. The new block is filled aside and swapped in, so a failed
    // allocation leaves the old data intact.
    if (FBytes.capacity() < wanted) {
      TIdOctets grown;
      ReserveFresh(grown, std::max(wanted, 2 * FBytes.capacity()));
      grown.insert(grown.end(), FBytes.begin(), FBytes.begin() + FSize);
      FBytes.swap(grown);
    } else {
      FBytes.resize(size);
    }
    FBytes.insert(FBytes.end(), ABytes, ABytes + n);
    FBytes.resize(wanted);
  } else {
    std::memcpy(FBytes.data() + size, ABytes, n);
  }
  FSize += static_cast<int>(ACount);
}

void TIdBuffer::Write(const TIdOctets& ABytes, int ALength, int AOffset) {
  // The 64-bit count lets an array larger than 2^31 - 1 raise instead of
  // being cut.
  std::int64_t n = 0;
  // An offset outside the array writes nothing. For 10 bytes and offset 4, a length of 3 takes 3,
  // while -1 or 8 takes the remaining 6.
  if (AOffset >= 0 && static_cast<std::size_t>(AOffset) < ABytes.size()) {
    const std::int64_t available = static_cast<std::int64_t>(ABytes.size()) - AOffset;
    n = (ALength >= 0 && ALength < available) ? ALength : available;
  }
  if (n > 0) Append(ABytes.data() + AOffset, n);
}

void TIdBuffer::Write(const TIdOctets& ABytes) { Write(ABytes, -1, 0); }

void TIdBuffer::Write(const std::uint8_t* ABytes, int ALength) {
  if (ABytes != nullptr && ALength > 0) Append(ABytes, ALength);
}

void TIdBuffer::Write(StringView AString, TEncoding* AByteEncoding) {
  if (AString.empty()) return;
  const TIdOctets bytes = TextEncoding(AByteEncoding)->Encode(AString.data(), AString.size());
  Write(bytes);
}

void TIdBuffer::Write(TStream& AStream, std::int64_t AByteCount) {
  std::int64_t count = 0;
  // Zero means the whole stream from its start, not nothing. For a stream of 100 bytes at position
  // 40, 0 takes 100, -1 takes 60, 80 is cut to 60 and 20 takes 20.
  if (AByteCount == 0) {
    AStream.SetPosition(0);
    count = AStream.Size();
  } else {
    const std::int64_t remaining = std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0);
    count = (AByteCount < 0 || AByteCount > remaining) ? remaining : AByteCount;
  }
  if (count <= 0) return;
  if (kMaxSize - count < FSize) throw EIdTooMuchDataInBuffer(RSTooMuchDataInBuffer);
  CompactHead(true);
  FBytes.resize(static_cast<std::size_t>(FSize + count));
  std::int64_t done = 0;
  try {
    while (done < count) {
      const std::int64_t got = AStream.Read(FBytes.data() + FSize + done, count - done);
      if (got <= 0) break;  // the stream ended early: keep what it gave
      done += got;
    }
  } catch (...) {
    // FSize has not been raised yet, so cutting the storage back discards the partly read bytes
    // and leaves the earlier contents as they were.
    FBytes.resize(static_cast<std::size_t>(FSize));
    throw;
  }
  if (done < count) FBytes.resize(static_cast<std::size_t>(FSize + done));
  FSize += static_cast<int>(done);
}

void TIdBuffer::Write(std::uint8_t AValue) { Append(&AValue, 1); }

void TIdBuffer::Write(std::uint16_t AValue) {
  std::uint8_t bytes[2];
  PutBigEndian(bytes, AValue, 2);
  Append(bytes, 2);
}

void TIdBuffer::Write(std::uint32_t AValue) {
  std::uint8_t bytes[4];
  PutBigEndian(bytes, AValue, 4);
  Append(bytes, 4);
}

void TIdBuffer::Write(std::int64_t AValue) {
  std::uint8_t bytes[8];
  PutBigEndian(bytes, static_cast<std::uint64_t>(AValue), 8);
  Append(bytes, 8);
}

void TIdBuffer::Write(const TIdIPv6Address& AValue) {
  std::uint8_t bytes[16];
  for (std::size_t i = 0; i < AValue.size(); ++i) PutBigEndian(bytes + 2 * i, AValue[i], 2);
  Append(bytes, 16);
}

// ---------------------------------------------------------------------------
// Extracting

void TIdBuffer::CheckExtract(int ACount) const {
  if (ACount > FSize) throw EIdNotEnoughDataInBuffer(FormatEnglish(RSNotEnoughDataInBuffer, {ACount, FSize}));
}

TEncoding* TIdBuffer::TextEncoding(TEncoding* AByteEncoding) const {
  if (AByteEncoding != nullptr) return AByteEncoding;
  return EncodingOrDefault(FByteEncoding, TIdEncodingKind::ekLibraryDefault);
}

String TIdBuffer::Extract(int AByteCount, TEncoding* AByteEncoding) {
  return ExtractToString(AByteCount, AByteEncoding);
}

String TIdBuffer::ExtractToString(int AByteCount, TEncoding* AByteEncoding) {
  const int n = AByteCount < 0 ? FSize : AByteCount;
  if (n < 1) return {};
  CheckExtract(n);
  // Decoded straight from the storage; the bytes are removed only once the
  // text exists.
  String result = TextEncoding(AByteEncoding)->Decode(FBytes.data() + FHeadIndex, static_cast<std::size_t>(n));
  Remove(n);
  return result;
}

void TIdBuffer::ExtractToBytes(TIdOctets& VBytes, int AByteCount, bool AAppend) {
  const int n = AByteCount < 0 ? FSize : AByteCount;
  if (n <= 0) return;
  CheckExtract(n);
  const std::uint8_t* head = FBytes.data() + FHeadIndex;
  if (AAppend) {
    VBytes.insert(VBytes.end(), head, head + n);
  } else {
    // Without AAppend the bytes overwrite the front of VBytes, which grows if needed but never
    // shrinks: extracting 4 bytes into an array of 10 leaves the last 6 untouched.
    if (VBytes.size() < static_cast<std::size_t>(n)) VBytes.resize(static_cast<std::size_t>(n));
    std::memcpy(VBytes.data(), head, static_cast<std::size_t>(n));
  }
  Remove(n);
}

void TIdBuffer::ExtractToIdBuffer(TIdBuffer& ABuffer, int AByteCount) {
  const int n = AByteCount < 0 ? FSize : AByteCount;
  if (n <= 0) return;
  CheckExtract(n);
  if (&ABuffer == this) {
    // Moving the head to the tail of the same buffer: the append may move
    // the storage, so copy the bytes out first.
    const TIdOctets moved(FBytes.begin() + FHeadIndex, FBytes.begin() + FHeadIndex + n);
    Remove(n);
    Append(moved.data(), n);
    return;
  }
  // Appending comes before removing, so if the target raises because it is full, this buffer still
  // holds its bytes.
  ABuffer.Append(FBytes.data() + FHeadIndex, n);
  Remove(n);
}

void TIdBuffer::ExtractToStream(TStream& AStream, int AByteCount) {
  const int n = AByteCount < 0 ? FSize : AByteCount;
  CheckExtract(n);
  // Brings the data to the front, since the write below starts at FBytes.data(). Removal follows
  // the write, so an exception from the stream loses nothing here.
  CompactHead(true);
  if (n > 0) AStream.WriteBuffer(FBytes.data(), n);
  Remove(n);
}

std::uint8_t TIdBuffer::ExtractToByte() {
  CheckExtract(1);
  const std::uint8_t result = FBytes[static_cast<std::size_t>(FHeadIndex)];
  Remove(1);
  return result;
}

std::uint16_t TIdBuffer::ExtractToWord() {
  CheckExtract(2);
  const auto result = static_cast<std::uint16_t>(GetBigEndian(FBytes.data() + FHeadIndex, 2));
  Remove(2);
  return result;
}

std::uint32_t TIdBuffer::ExtractToLongWord() {
  CheckExtract(4);
  const auto result = static_cast<std::uint32_t>(GetBigEndian(FBytes.data() + FHeadIndex, 4));
  Remove(4);
  return result;
}

std::int64_t TIdBuffer::ExtractToInt64() {
  CheckExtract(8);
  const auto result = static_cast<std::int64_t>(GetBigEndian(FBytes.data() + FHeadIndex, 8));
  Remove(8);
  return result;
}

TIdIPv6Address TIdBuffer::ExtractToIPv6() {
  CheckExtract(16);
  TIdIPv6Address result{};
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<std::uint16_t>(GetBigEndian(FBytes.data() + FHeadIndex + 2 * i, 2));
  }
  Remove(16);
  return result;
}

// ---------------------------------------------------------------------------
// Removing and compacting

void TIdBuffer::Remove(int AByteCount) {
  int reported = AByteCount;
  if (AByteCount < 0) {
    // The size has to be noted before Clear sets it to zero, as the callback is told how many
    // bytes went.
    reported = FSize;
    Clear();
  } else if (AByteCount >= FSize) {
    Clear();
  } else {
    FHeadIndex += AByteCount;
    FSize -= AByteCount;
    // Delaying the move until the head has passed the growth factor saves a memmove on every small
    // read. With a factor of 10, removing 8 bytes only advances the head; removing 3 more brings
    // it to 11 and compacts.
    if (FHeadIndex > FGrowthFactor) CompactHead(true);
  }
  // Runs last, so the callback sees the buffer with the bytes already gone.
  if (FOnBytesRemoved) FOnBytesRemoved(*this, reported);
}

void TIdBuffer::CompactHead(bool ACanShrink) {
  if (FHeadIndex <= 0) return;
  // The old and new ranges can overlap, which memmove allows and memcpy does not.
  if (FSize > 0) std::memmove(FBytes.data(), FBytes.data() + FHeadIndex, static_cast<std::size_t>(FSize));
  FHeadIndex = 0;
  if (ACanShrink && std::int64_t{Capacity()} - FSize > FGrowthFactor) {
    const std::size_t wanted = static_cast<std::size_t>(FSize) + static_cast<std::size_t>(FGrowthFactor);
    // With 20 bytes stored and a factor of 10, wanted is 30: an allocation of 100 exceeds 60 and
    // is replaced, one of 50 is kept and only its length is cut.
    if (FBytes.capacity() > 2 * wanted) {
      // Give the memory back: a fresh allocation of the new length.
      TIdOctets shrunk;
      shrunk.reserve(wanted);
      shrunk.insert(shrunk.end(), FBytes.begin(), FBytes.begin() + FSize);
      shrunk.resize(wanted);
      FBytes.swap(shrunk);
    } else {
      // Within a factor of two: keep the allocation, so that a connection
      // that alternates between receiving and consuming does not reallocate.
      FBytes.resize(wanted);
    }
  }
}

// ---------------------------------------------------------------------------
// Searching and peeking

int TIdBuffer::Search(const std::uint8_t* APattern, int APatternLength, int AStartPos) const {
  if (AStartPos < 0 || AStartPos >= FSize) throw EIdException(RSBufferInvalidStartPos);
  if (APatternLength > FSize - AStartPos) return -1;
  const std::uint8_t* head = FBytes.data() + FHeadIndex;
  const std::uint8_t first = APattern[0];
  const std::uint8_t* p = head + AStartPos;
  // Last position where the pattern still fits.
  const std::uint8_t* last = head + (FSize - APatternLength);
  const auto rest = static_cast<std::size_t>(APatternLength - 1);
  while (p <= last) {
    // memchr jumps to the next candidate for the first byte, and memcmp then checks the rest.
    // Stopping at last keeps that comparison inside the stored data. Finding "ab" in "aab" fails
    // at 0 and succeeds at 1.
    p = static_cast<const std::uint8_t*>(std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return -1;
    if (rest == 0 || std::memcmp(p + 1, APattern + 1, rest) == 0) return static_cast<int>(p - head);
    ++p;
  }
  return -1;
}

int TIdBuffer::IndexOf(const TIdOctets& ABytes, int AStartPos) const {
  // An empty buffer answers -1 before the pattern or start position is looked at, so neither can
  // raise in that case.
  if (FSize <= 0) return -1;
  if (ABytes.empty()) throw EIdException(RSBufferMissingTerminator);
  const std::size_t length = std::min<std::size_t>(ABytes.size(), static_cast<std::size_t>(INT_MAX));
  return Search(ABytes.data(), static_cast<int>(length), AStartPos);
}

int TIdBuffer::IndexOf(StringView AString, int AStartPos, TEncoding* AByteEncoding) const {
  if (FSize <= 0) return -1;
  TIdOctets bytes;
  if (!AString.empty()) bytes = TextEncoding(AByteEncoding)->Encode(AString.data(), AString.size());
  return IndexOf(bytes, AStartPos);
}

int TIdBuffer::IndexOf(std::uint8_t AByte, int AStartPos) const {
  if (FSize <= 0) return -1;
  return Search(&AByte, 1, AStartPos);
}

std::uint8_t TIdBuffer::PeekByte(int AIndex) const {
  if (FSize == 0) throw EIdException(RSNoBytesInBuffer);
  if (AIndex < 0 || AIndex >= FSize) throw EIdException(RSIndexOutOfBounds);
  return FBytes[static_cast<std::size_t>(FHeadIndex + AIndex)];
}

// The bytes stay in the buffer and no callback runs, but the head may be moved to the front so
// that one write covers everything.
void TIdBuffer::SaveToStream(TStream& AStream) {
  CompactHead(false);
  if (FSize > 0) AStream.WriteBuffer(FBytes.data(), FSize);
}

void TIdBuffer::SetCapacity(int AValue) {
  if (AValue < FSize) throw EIdException(RSCapacityTooSmall);
  // Must precede the copy below, which takes the first FSize bytes of the storage as the data.
  CompactHead(true);
  if (static_cast<std::size_t>(AValue) == FBytes.size()) return;
  TIdOctets resized(FBytes.begin(), FBytes.begin() + FSize);
  resized.resize(static_cast<std::size_t>(AValue));
  FBytes.swap(resized);
}

void TIdBuffer::SetGrowthFactor(int AValue) { FGrowthFactor = std::max(AValue, 0); }

}  // namespace vextor
