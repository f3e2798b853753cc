#include "platform/memory.h"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>

namespace vextor {

void AdviseHugePages(const void* AData, std::size_t ABytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugeThreshold = std::size_t{4} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (ABytes < kHugeThreshold) return;
  const auto first = reinterpret_cast<std::uintptr_t>(AData);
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
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparateMappingBytes));
#endif
}

}  // namespace vextor
