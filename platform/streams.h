// Seekable byte streams: the abstract TStream, the growable TMemoryStream and
// the file-backed TFileStream.
#pragma once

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

// A stream in memory. Growth is amortised; Memory() gives direct access to
// the bytes, valid until the next call that changes the size.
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
  // Reserves room for ACapacity bytes without changing the size.
  void SetCapacity(std::int64_t ACapacity);
  std::int64_t Capacity() const { return FCapacity; }

 private:
  std::uint8_t* FMemory = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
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
