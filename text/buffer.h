// TIdBuffer: the byte queue behind every connection. Received bytes are
// appended at the tail; lines, counts and streams are taken from the head.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "net/stack_usage.h"  // every buffer holds a use of the shared socket stack
#include "platform/streams.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"

namespace vextor {

class TIdBuffer;

// Called after every Remove with the count that was asked for.
using TIdBufferBytesRemoved = std::function<void(TIdBuffer& ASender, int ABytes)>;

// Eight 16-bit words in host order.
using TIdIPv6Address = std::array<std::uint16_t, 8>;

// The stored (unread) bytes are FBytes[FHeadIndex .. FHeadIndex + FSize - 1].
// Reading only advances the head; the stored bytes move to the front when the
// consumed part exceeds the growth factor or an append needs room. Growth adds
// GrowthFactor bytes of slack, and storage is cut back only when more than
// GrowthFactor bytes are spare.
//
// Every operation that raises leaves the buffer as it was. Not thread-safe:
// one thread at a time. Encodings handed in are not owned.
class TIdBuffer {
 public:
  static constexpr int kDefaultGrowthFactor = 2048;

  TIdBuffer();
  // A negative growth factor counts as 0.
  explicit TIdBuffer(int AGrowthFactor);
  explicit TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved);
  // Starts with a copy of ABytes (ALength < 0), or of its first ALength bytes.
  TIdBuffer(const TIdOctets& ABytes, int ALength);
  ~TIdBuffer();
  TIdBuffer(const TIdBuffer&) = delete;
  TIdBuffer& operator=(const TIdBuffer&) = delete;

  // Releases the storage; no event.
  void Clear();

  // Appends the available bytes of ABytes from AOffset (ALength < 0: all from
  // AOffset). Raises EIdTooMuchDataInBuffer when the size would pass 2^31 - 1.
  void Write(const TIdOctets& ABytes, int ALength, int AOffset = 0);
  void Write(const TIdOctets& ABytes);
  // Appends ALength bytes at ABytes; ABytes must not point into this buffer.
  void Write(const std::uint8_t* ABytes, int ALength);
  // Appends AString encoded by AByteEncoding (nullptr: Encoding(), then ASCII).
  void Write(StringView AString, TEncoding* AByteEncoding = nullptr);
  // Appends bytes read from AStream: AByteCount < 0 all from the current
  // position; 0 rewinds the stream and takes all of it; > 0 at most
  // AByteCount, cut to what remains. Raises what the stream raises.
  void Write(TStream& AStream, std::int64_t AByteCount);
  // Typed appends in network byte order (the IPv6 address word by word).
  void Write(std::uint8_t AValue);
  void Write(std::uint16_t AValue);
  void Write(std::uint32_t AValue);
  void Write(std::int64_t AValue);
  void Write(const TIdIPv6Address& AValue);

  // Removes AByteCount bytes (< 0: all stored) from the head and decodes them
  // (nullptr encoding: Encoding(), then ASCII). A count below 1 gives empty
  // text and removes nothing. Raises EIdNotEnoughDataInBuffer when fewer
  // bytes are stored.
  String Extract(int AByteCount = -1, TEncoding* AByteEncoding = nullptr);
  String ExtractToString(int AByteCount = -1, TEncoding* AByteEncoding = nullptr);
  // Removes AByteCount bytes (< 0: all stored) from the head into VBytes:
  // behind its end (AAppend), or at index 0, growing VBytes to the count when
  // it is shorter and never shortening it. Raises EIdNotEnoughDataInBuffer.
  void ExtractToBytes(TIdOctets& VBytes, int AByteCount = -1, bool AAppend = true);
  // Moves AByteCount bytes (< 0: all) from the head to the tail of ABuffer.
  void ExtractToIdBuffer(TIdBuffer& ABuffer, int AByteCount = -1);
  // Moves AByteCount bytes (< 0: all) from the head to AStream.
  void ExtractToStream(TStream& AStream, int AByteCount = -1);
  // Remove 1, 2, 4, 8 or 16 bytes and convert them from network order.
  // Raise EIdNotEnoughDataInBuffer when fewer are stored.
  std::uint8_t ExtractToByte();
  std::uint16_t ExtractToWord();
  std::uint32_t ExtractToLongWord();
  std::int64_t ExtractToInt64();
  TIdIPv6Address ExtractToIPv6();

  // Discards AByteCount bytes from the head; a count at or above Size (or a
  // negative one) empties the buffer and releases its storage. OnBytesRemoved
  // then gets the requested count (for a negative count, the count removed).
  void Remove(int AByteCount);
  // Moves the stored bytes to storage index 0; with ACanShrink, cuts spare
  // room above GrowthFactor.
  void CompactHead(bool ACanShrink = true);

  // Head-relative position of the first occurrence at or after AStartPos, or
  // -1. An empty buffer gives -1 without checks. Raise EIdException for an
  // empty pattern or a start outside 0 .. Size - 1.
  int IndexOf(const TIdOctets& ABytes, int AStartPos = 0) const;
  int IndexOf(StringView AString, int AStartPos = 0, TEncoding* AByteEncoding = nullptr) const;
  int IndexOf(std::uint8_t AByte, int AStartPos = 0) const;

  // The byte at a head-relative position; raises EIdException when empty or
  // out of bounds.
  std::uint8_t PeekByte(int AIndex) const;
  // Writes all stored bytes to AStream, keeping them.
  void SaveToStream(TStream& AStream);

  int Size() const { return FSize; }
  // The stored bytes, Size() of them in a row; valid until the buffer
  // changes.
  const std::uint8_t* Head() const { return FBytes.data() + FHeadIndex; }
  int Capacity() const { return static_cast<int>(FBytes.size()); }
  // Raises EIdException when AValue is below Size.
  void SetCapacity(int AValue);
  int GrowthFactor() const { return FGrowthFactor; }
  // A negative value counts as 0.
  void SetGrowthFactor(int AValue);
  TEncoding* Encoding() const { return FByteEncoding; }
  void SetEncoding(TEncoding* AValue) { FByteEncoding = AValue; }
  const TIdBufferBytesRemoved& OnBytesRemoved() const { return FOnBytesRemoved; }
  void SetOnBytesRemoved(TIdBufferBytesRemoved AValue) { FOnBytesRemoved = std::move(AValue); }

 private:
  void Append(const std::uint8_t* ABytes, std::int64_t ACount);
  void CheckExtract(int ACount) const;
  TEncoding* TextEncoding(TEncoding* AByteEncoding) const;
  int Search(const std::uint8_t* APattern, int APatternLength, int AStartPos) const;

  // Declared first: the use is taken before anything else is set up and given
  // back after the destructor has cleared the buffer.
  TIdStackUsage FStackUsage;
  TIdOctets FBytes;
  TEncoding* FByteEncoding = nullptr;
  int FGrowthFactor = kDefaultGrowthFactor;
  int FHeadIndex = 0;
  TIdBufferBytesRemoved FOnBytesRemoved;
  int FSize = 0;
};

}  // namespace vextor
