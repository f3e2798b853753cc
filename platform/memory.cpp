/*
 * Maps large blocks straight from the system in whole, aligned huge pages, and gives the kernel
 * advice about ranges of memory. MapBlock and RemapBlock round sizes with MappedBlockSize and obey
 * the limit in GBlockLimit. Callers keep the block's size themselves and must pass the rounded one
 * back to RemapBlock and UnmapBlock.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>

namespace vextor {

namespace {

constexpr std::uintptr_t kPage = 4096;

// Zero means no limit. Relaxed loads are enough because the value guards no other data.
std::atomic<std::size_t> GBlockLimit{0};

bool OverLimit(std::size_t ABytes) {
  const std::size_t limit = GBlockLimit.load(std::memory_order_relaxed);
  return limit != 0 && ABytes > limit;
}

// An address range of ABytes (whole huge pages) aligned to kHugePageBytes,
// mapped with AProtection; nullptr when the system refuses. The extra room
// taken to find the alignment is given back at once.
void* MapAligned(std::size_t ABytes, int AProtection) {
  // One extra huge page guarantees an aligned start somewhere inside the range; the next line
  // catches the sum wrapping round.
  const std::size_t padded = ABytes + kHugePageBytes;
  if (padded < ABytes) return nullptr;
  void* raw = ::mmap(nullptr, padded, AProtection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + padded;
  if (end > aligned + ABytes) ::munmap(reinterpret_cast<void*>(aligned + ABytes), end - aligned - ABytes);
  return reinterpret_cast<void*>(aligned);
}

void AdviseWholeBlock(void* ABlock, std::size_t ABytes) {
#if defined(MADV_HUGEPAGE)
  ::madvise(ABlock, ABytes, MADV_HUGEPAGE);
#else
  (void)ABlock;
  (void)ABytes;
#endif
}

}  // namespace

void AdviseHugePages(const void* AData, std::size_t ABytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugeThreshold = std::size_t{4} << 20;
  if (ABytes < kHugeThreshold) return;
  const auto first = reinterpret_cast<std::uintptr_t>(AData);
  // The range is rounded inward to whole pages: data starting at 4097 is advised from 8192 on.
  const std::uintptr_t begin = (first + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (first + ABytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)AData;
  (void)ABytes;
#endif
}

void MapLargeBlocksSeparately() {
#if defined(__GLIBC__)
  // Setting the threshold explicitly also stops glibc from adjusting it as blocks are freed.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparateMappingBytes));
#endif
}

std::size_t MappedBlockSize(std::size_t ABytes) {
  if (ABytes == 0) return kHugePageBytes;
  // Rounding up here would wrap to 0. The largest multiple is returned instead, and MapAligned
  // refuses it because its padding overflows.
  if (ABytes > SIZE_MAX - kHugePageBytes) return SIZE_MAX & ~(kHugePageBytes - 1);
  return (ABytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

void* MapBlock(std::size_t ABytes) {
  const std::size_t size = MappedBlockSize(ABytes);
  if (OverLimit(size)) return nullptr;
  void* block = MapAligned(size, PROT_READ | PROT_WRITE);
  if (block != nullptr) AdviseWholeBlock(block, size);
  return block;
}

void* RemapBlock(void* ABlock, std::size_t AOldBytes, std::size_t ANewBytes) {
  const std::size_t size = MappedBlockSize(ANewBytes);
  // This comparison holds only if AOldBytes is the rounded size; a request within the same huge
  // pages then costs no system call.
  if (size == AOldBytes) return ABlock;
  // On this and the later failures the old block stays mapped with its contents, and the caller
  // still owns it.
  if (OverLimit(size)) return nullptr;
  // Shrinking, or growing into free addresses, keeps the place.
  void* moved = ::mremap(ABlock, AOldBytes, size, 0);
  if (moved == MAP_FAILED) {
    // Elsewhere: an aligned range is reserved first and the pages are moved
    // onto it, so that the block stays aligned and its huge pages stay whole.
    void* target = MapAligned(size, PROT_NONE);
    if (target == nullptr) return nullptr;
    // MREMAP_FIXED replaces the reservation in one step, so no other mapping can take the
    // addresses in between; the moved pages keep their read and write access.
    moved = ::mremap(ABlock, AOldBytes, size, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED) {
      ::munmap(target, size);
      return nullptr;
    }
  }
  AdviseWholeBlock(moved, size);
  return moved;
}

void UnmapBlock(void* ABlock, std::size_t ABytes) {
  // A length shorter than the mapping would leave its tail mapped.
  if (ABlock != nullptr) ::munmap(ABlock, ABytes);
}

void ReleasePages(void* AData, std::size_t ABytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(AData);
  // Pages only partly inside the range are kept, since MADV_DONTNEED discards contents and would
  // destroy neighbouring data.
  const std::uintptr_t begin = (first + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (first + ABytes) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// The previous limit is returned so that a caller can restore it; blocks already mapped are not
// affected.
std::size_t SetMappedBlockLimit(std::size_t ABytes) { return GBlockLimit.exchange(ABytes); }

}  // namespace vextor
