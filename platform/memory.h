// Allocation hints for large, freshly written blocks.
#pragma once

#include <cstddef>

namespace vextor {

// Asks the kernel to back the block with transparent huge pages. Blocks of
// several megabytes are otherwise dominated by one page fault per 4 KiB on
// first touch. Only a hint: does nothing for small blocks or where the
// platform lacks it.
void AdviseHugePages(const void* AData, std::size_t ABytes);

// Makes every block of kSeparateMappingBytes or more a mapping of its own,
// given back to the system as soon as it is freed, so that the resident
// size follows the blocks in use. By default the C library raises that
// threshold after a large block is freed and from then on carves large
// blocks out of its heap, where freed room stays resident; a program that
// frees one large block and then allocates another of a different size
// would count both. Call once, before the first large allocation.
void MapLargeBlocksSeparately();
inline constexpr std::size_t kSeparateMappingBytes = std::size_t{1} << 20;

// Reserves room for ACount elements of a vector or string that is about to
// be filled, with the huge-page hint for a large reservation.
template <typename TContainer>
void ReserveFresh(TContainer& VData, std::size_t ACount) {
  VData.reserve(ACount);
  AdviseHugePages(VData.data(), VData.capacity() * sizeof(typename TContainer::value_type));
}

}  // namespace vextor
