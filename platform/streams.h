// Seekable byte streams: the abstract TStream, the growable TMemoryStream and
// the file-backed TFileStream.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/exception.h"
#include "platform/utf16_string.h"

namespace vextor {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A stream's read or write failure, or a file that cannot be opened.
VEXTOR_DECLARE_EXCEPTION(EStreamError, Exception);
VEXTOR_DECLARE_EXCEPTION(EFOpenError, EStreamError);
VEXTOR_DECLARE_EXCEPTION(EReadError, EStreamError);
VEXTOR_DECLARE_EXCEPTION(EWriteError, EStreamError);

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to ACount bytes into ABuffer; returns how many were read
  // (0 at the end).
  virtual std::int64_t Read(void* ABuffer, std::int64_t ACount) = 0;
  // Writes ACount bytes; returns how many were written.
  virtual std::int64_t Write(const void* ABuffer, std::int64_t ACount) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual void SetSize(std::int64_t ANewSize) = 0;
  virtual std::int64_t Size();

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t APos) { Seek(APos, TSeekOrigin::soBeginning); }

  // Read or write exactly ACount bytes; EReadError / EWriteError otherwise.
  void ReadBuffer(void* ABuffer, std::int64_t ACount);
  void WriteBuffer(const void* ABuffer, std::int64_t ACount);
  // Copies ACount bytes from ASource (0: all of it from its start; negative:
  // the rest from its position); returns the count copied. EReadError when
  // the source ends early.
  std::int64_t CopyFrom(TStream& ASource, std::int64_t ACount);
};

// A stream that keeps nothing: it only counts what is written to it (a
// body read and dropped, a benchmark's sink). Reads give nothing.
class TNullStream : public TStream {
 public:
  std::int64_t Read(void* /*ABuffer*/, std::int64_t /*ACount*/) override { return 0; }
  std::int64_t Write(const void* /*ABuffer*/, std::int64_t ACount) override {
    FPosition += ACount;
    FSize = std::max(FSize, FPosition);
    return ACount;
  }
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                              : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                                  : FSize;
    FPosition = std::max<std::int64_t>(base + AOffset, 0);
    return FPosition;
  }
  void SetSize(std::int64_t ASize) override {
    FSize = std::max<std::int64_t>(ASize, 0);
    FPosition = std::min(FPosition, FSize);
  }
  std::int64_t Size() override { return FSize; }

 private:
  std::int64_t FPosition = 0;
  std::int64_t FSize = 0;
};

// A stream in memory. Growth is amortised; Memory() gives direct access to
// the bytes, valid until the next call that changes the capacity. From
// kMappedBlockMin bytes on the memory is a mapped block of its own (see
// platform/memory.h): whole huge pages, grown and shrunk without copying.
// A capacity the system refuses raises EStreamError "Out of memory while
// expanding memory stream" and leaves the stream as it was.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(std::int64_t ANewSize) override;
  std::int64_t Size() override { return FSize; }

  std::uint8_t* Memory() { return FMemory; }
  const std::uint8_t* Memory() const { return FMemory; }
  void Clear();
  // Room for at least ACapacity bytes (never less than the size) without
  // changing the size; a mapped block gets whole huge pages, so Capacity()
  // may read more than asked for.
  void SetCapacity(std::int64_t ACapacity);
  std::int64_t Capacity() const { return FCapacity; }

  // Writing in place, for a reader that receives straight into Memory():
  // the room after the position (Capacity() - Position(), 0 when none).
  std::int64_t Room() const { return FCapacity > FPosition ? FCapacity - FPosition : 0; }
  // Takes the ACount bytes (1 .. Room()) just put into Memory() at the
  // position as written, as Write would have: a gap left by a seek beyond
  // the end reads as zeros, the position moves past them and the size grows
  // to cover them.
  void CommitWrite(std::int64_t ACount);
  // The bytes before AOffset will not be read again: the memory of the whole
  // huge pages they fill goes back to the system (they read as zeros
  // afterwards). Size, position and capacity stay. Nothing happens for a
  // stream below kMappedBlockMin.
  void DiscardBytesBefore(std::int64_t AOffset);

 private:
  std::uint8_t* FMemory = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
  // FMemory is a mapped block rather than heap memory.
  bool FMapped = false;
  // Bytes from the start whose memory DiscardBytesBefore gave back.
  std::int64_t FDiscarded = 0;
};

enum TFileMode : unsigned { fmOpenRead = 0, fmOpenWrite = 1, fmOpenReadWrite = 2, fmCreate = 0xFF00 };

// A stream over a file. Raises EFOpenError with the file name when the file
// cannot be opened.
class TFileStream : public TStream {
 public:
  TFileStream(const String& AFileName, unsigned AMode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(std::int64_t ANewSize) override;
  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
  int FHandle = -1;
};

bool FileExists(const String& AFileName);

}  // namespace vextor
