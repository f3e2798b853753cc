/*
 * Implements byte streams over memory and over files. TStream builds its whole-buffer and copy
 * operations on Read, Write and Seek; Read and Write may handle fewer bytes than asked, so
 * ReadBuffer and WriteBuffer repeat them and throw when they come to a stop. The memory stream
 * keeps its bytes in one block, on the heap below kMappedBlockMin and in a mapping from there on.
 * SetCapacity moves between the two, and FMapped decides how the block is freed. The file stream
 * works directly on its descriptor without a buffer.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/memory.h"

namespace vextor {

namespace {

// The platform layer's own stream texts.
constexpr char16_t kStreamReadError[] = u"Stream read error";
constexpr char16_t kStreamWriteError[] = u"Stream write error";
constexpr char16_t kCannotOpenFile[] = u"Cannot open file \"";
constexpr char16_t kCannotCreateFile[] = u"Cannot create file \"";
constexpr char16_t kInvalidSize[] = u"Invalid stream size";
constexpr char16_t kMemoryStreamError[] = u"Out of memory while expanding memory stream";

// The most one read or write call of a file stream asks the system for.
constexpr std::int64_t kMaxTransfer = std::int64_t{1} << 30;

String ErrnoText(int AErrno) {
  char buf[256];
  // This is the GNU form of strerror_r, which may leave buf unused, so only the returned pointer
  // counts.
  const char* text = strerror_r(AErrno, buf, sizeof buf);
  return Utf8ToString(text);
}

// Amount worth reserving when a memory stream must hold at least ANeeded
// bytes: the capacity grows geometrically so that appending is amortised O(1).
std::int64_t GrownCapacity(std::int64_t ACurrent, std::int64_t ANeeded) {
  // From 1000 with 1001 needed, half as much again is 1500, rounded up to 1536. A larger request
  // wins over the growth step: 1000 with 5000 needed gives 5056.
  std::int64_t cap = ACurrent < 256 ? 256 : ACurrent + ACurrent / 2;
  if (cap < ANeeded) cap = ANeeded;
  // Round up to a multiple of 64 bytes.
  if (cap <= std::numeric_limits<std::int64_t>::max() - 63) cap = (cap + 63) & ~std::int64_t{63};
  return cap;
}

}  // namespace

// ---------------------------------------------------------------- TStream

std::int64_t TStream::Size() {
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* ABuffer, std::int64_t ACount) {
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  while (ACount > 0) {
    const std::int64_t n = Read(p, ACount);
    // 0 means the data ran out. What was read so far stays consumed; the position is not put back.
    if (n <= 0) throw EReadError(kStreamReadError);
    p += n;
    ACount -= n;
  }
}

void TStream::WriteBuffer(const void* ABuffer, std::int64_t ACount) {
  const auto* p = static_cast<const std::uint8_t*>(ABuffer);
  while (ACount > 0) {
    const std::int64_t n = Write(p, ACount);
    if (n <= 0) throw EWriteError(kStreamWriteError);
    p += n;
    ACount -= n;
  }
}

std::int64_t TStream::CopyFrom(TStream& ASource, std::int64_t ACount) {
  // 0 copies the whole source from its start, a negative count what is left after its position. A
  // positive count is taken literally, and a source that runs short raises EReadError.
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.Size();
  } else if (ACount < 0) {
    ACount = ASource.Size() - ASource.Position();
    if (ACount <= 0) return 0;
  }
  constexpr std::int64_t kChunk = 64 * 1024;
  auto* tmp = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(kChunk)));
  if (tmp == nullptr) throw std::bad_alloc();
  std::int64_t done = 0;
  try {
    while (done < ACount) {
      const std::int64_t n = ACount - done < kChunk ? ACount - done : kChunk;
      ASource.ReadBuffer(tmp, n);
      WriteBuffer(tmp, n);
      done += n;
    }
  } catch (...) {
    std::free(tmp);
    throw;
  }
  std::free(tmp);
  return done;
}

// ---------------------------------------------------------- TMemoryStream

TMemoryStream::~TMemoryStream() { Clear(); }

void TMemoryStream::SetCapacity(std::int64_t ACapacity) {
  // Data is never cut off here: asking for 0 on a filled stream only trims the spare room.
  if (ACapacity < FSize) ACapacity = FSize;
  if (ACapacity == FCapacity) return;
  if (ACapacity == 0) {
    // Reached only with FSize 0. Clear also resets the position, which may lie beyond the end, so
    // it is put back.
    const std::int64_t position = FPosition;
    Clear();
    FPosition = position;
    return;
  }
  // Staying below half the range leaves room for rounding up to whole huge pages.
  if (static_cast<std::uint64_t>(ACapacity) > std::numeric_limits<std::size_t>::max() / 2) {
    throw EStreamError(kMemoryStreamError);
  }
  const auto wanted = static_cast<std::size_t>(ACapacity);
  const auto keep = static_cast<std::size_t>(FSize);
  if (wanted >= kMappedBlockMin) {
    const std::size_t size = MappedBlockSize(wanted);
    // Compares the rounded size: 9 MiB and 10 MiB both mean a 10 MiB block, so there is nothing to
    // do.
    if (FMapped && static_cast<std::int64_t>(size) == FCapacity) return;
    void* block = nullptr;
    if (FMapped) {
      block = RemapBlock(FMemory, static_cast<std::size_t>(FCapacity), size);
    } else {
      block = MapBlock(size);
      if (block != nullptr && keep > 0) std::memcpy(block, FMemory, keep);
      // The heap block goes only once its bytes are copied; if MapBlock fails, the stream still
      // has it and is unchanged after the throw.
      if (block != nullptr) std::free(FMemory);
    }
    if (block == nullptr) throw EStreamError(kMemoryStreamError);
    FMemory = static_cast<std::uint8_t*>(block);
    FCapacity = static_cast<std::int64_t>(size);
    FMapped = true;
    // A mark beyond the end of a shrunk block would keep pages added by later growth from being
    // released.
    FDiscarded = std::min(FDiscarded, FCapacity);
    return;
  }
  if (FMapped) {
    // Back to the heap: the block is small enough to copy.
    void* p = std::malloc(wanted);
    if (p == nullptr) throw EStreamError(kMemoryStreamError);
    if (keep > 0) std::memcpy(p, FMemory, keep);
    UnmapBlock(FMemory, static_cast<std::size_t>(FCapacity));
    FMemory = static_cast<std::uint8_t*>(p);
    FCapacity = ACapacity;
    FMapped = false;
    FDiscarded = 0;
    return;
  }
  // realloc treats a null FMemory as a new allocation, and on failure leaves the old block valid
  // and owned by the stream.
  void* p = std::realloc(FMemory, wanted);
  if (p == nullptr) throw EStreamError(kMemoryStreamError);
  FMemory = static_cast<std::uint8_t*>(p);
  FCapacity = ACapacity;
}

void TMemoryStream::Clear() {
  if (FMapped) {
    UnmapBlock(FMemory, static_cast<std::size_t>(FCapacity));
  } else {
    std::free(FMemory);
  }
  FMemory = nullptr;
  FSize = 0;
  FCapacity = 0;
  FPosition = 0;
  FMapped = false;
  FDiscarded = 0;
}

// Counts ACount bytes at the position as written without copying any: the caller must have put
// them there already. The gap fill stops at FPosition and so leaves them alone.
void TMemoryStream::CommitWrite(std::int64_t ACount) {
  if (ACount <= 0) return;
  if (ACount > Room()) throw EWriteError(kStreamWriteError);
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
  FPosition += ACount;
  if (FPosition > FSize) FSize = FPosition;
}

void TMemoryStream::DiscardBytesBefore(std::int64_t AOffset) {
  if (!FMapped) return;
  AOffset = std::min(AOffset, FCapacity);
  // Whole huge pages only: a part of one would split it.
  const std::int64_t end = AOffset & ~static_cast<std::int64_t>(kHugePageBytes - 1);
  // Offset 5 MiB rounds down to 4 MiB and releases the first two huge pages; 7 MiB after that
  // releases only 4 to 6 MiB. Size and position stay as they are.
  if (end <= FDiscarded) return;
  ReleasePages(FMemory + FDiscarded, static_cast<std::size_t>(end - FDiscarded));
  FDiscarded = end;
}

std::int64_t TMemoryStream::Read(void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0 || FPosition >= FSize) return 0;
  const std::int64_t n = FSize - FPosition < ACount ? FSize - FPosition : ACount;
  std::memcpy(ABuffer, FMemory + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  if (FPosition > std::numeric_limits<std::int64_t>::max() - ACount) throw EWriteError(kStreamWriteError);
  const std::int64_t end = FPosition + ACount;
  if (end > FCapacity) SetCapacity(GrownCapacity(FCapacity, end));
  if (FPosition > FSize) {
    // Writing after a seek beyond the end: the gap reads as zeros.
    std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
  }
  std::memcpy(FMemory + FPosition, ABuffer, static_cast<std::size_t>(ACount));
  FPosition = end;
  if (end > FSize) FSize = end;
  return ACount;
}

std::int64_t TMemoryStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  std::int64_t base = 0;
  switch (AOrigin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = FPosition; break;
    case TSeekOrigin::soEnd: base = FSize; break;
  }
  std::int64_t pos = 0;
  // A target before the start leaves the position unchanged.
  if (__builtin_add_overflow(base, AOffset, &pos) || pos < 0) return FPosition;
  // Positions beyond the end are allowed: Read gives 0 there, and Write fills the gap with zeros.
  FPosition = pos;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(kInvalidSize);
  if (ANewSize > FCapacity) SetCapacity(ANewSize);
  if (ANewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(ANewSize - FSize));
  FSize = ANewSize;
  if (FPosition > FSize) FPosition = FSize;
}

// ------------------------------------------------------------ TFileStream

TFileStream::TFileStream(const String& AFileName, unsigned AMode) : FFileName(AFileName) {
  const std::string path = StringToUtf8(AFileName);
  // Only the high byte decides on creation, and an existing file is emptied.
  if ((AMode & 0xFF00u) == fmCreate) {
    FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0) {
      // Saved first, since building the message may change errno.
      const int err = errno;
      throw EFOpenError(kCannotCreateFile + AFileName + u"\". " + ErrnoText(err));
    }
    return;
  }
  int flags = O_RDONLY;
  // The two lowest bits choose the access; a value without a case of its own opens read-only.
  switch (AMode & 3u) {
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    default: flags = O_RDONLY; break;
  }
  FHandle = ::open(path.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0) {
    const int err = errno;
    throw EFOpenError(kCannotOpenFile + AFileName + u"\". " + ErrnoText(err));
  }
  // Opening a directory for reading succeeds, so it is refused here. The destructor does not run
  // when the constructor throws, so the descriptor is closed by hand.
  struct stat st {};
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError(kCannotOpenFile + AFileName + u"\". " + ErrnoText(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  auto* p = static_cast<std::uint8_t*>(ABuffer);
  std::int64_t done = 0;
  while (done < ACount) {
    const std::int64_t want = ACount - done;
    const ssize_t n = ::read(FHandle, p + done, static_cast<std::size_t>(want > kMaxTransfer ? kMaxTransfer : want));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are not lost to a later error: they are returned, and the error is
      // raised only if the next call meets it again.
      if (done > 0) break;
      throw EReadError(kStreamReadError);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(ABuffer);
  std::int64_t done = 0;
  while (done < ACount) {
    const std::int64_t want = ACount - done;
    const ssize_t n = ::write(FHandle, p + done, static_cast<std::size_t>(want > kMaxTransfer ? kMaxTransfer : want));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      throw EWriteError(kStreamWriteError);
    }
    // Ends the loop when the system takes nothing; WriteBuffer turns a result of 0 into
    // EWriteError.
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  int whence = SEEK_SET;
  switch (AOrigin) {
    case TSeekOrigin::soBeginning: whence = SEEK_SET; break;
    case TSeekOrigin::soCurrent: whence = SEEK_CUR; break;
    case TSeekOrigin::soEnd: whence = SEEK_END; break;
  }
  const off_t r = ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
  if (r < 0) {
    // An invalid target (before the start) leaves the position unchanged.
    const off_t cur = ::lseek(FHandle, 0, SEEK_CUR);
    return cur < 0 ? 0 : static_cast<std::int64_t>(cur);
  }
  return static_cast<std::int64_t>(r);
}

void TFileStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0) throw EStreamError(kInvalidSize);
  if (::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0) throw EWriteError(kStreamWriteError);
  // ftruncate does not move the file offset; left beyond the new end, the next write would leave a
  // gap of zeros.
  if (Position() > ANewSize) Seek(0, TSeekOrigin::soEnd);
}

bool FileExists(const String& AFileName) {
  struct stat st {};
  // stat follows links, so a link counts by its target. Any failure, such as a directory that may
  // not be searched, gives false.
  return ::stat(StringToUtf8(AFileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace vextor
