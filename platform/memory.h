// Allocation hints for large, freshly written blocks.
#pragma once

#include <cstddef>

namespace vextor {

// Asks the kernel to back the block with transparent huge pages. Blocks of
// several megabytes are otherwise dominated by one page fault per 4 KiB on
// first touch. Only a hint: does nothing for small blocks or where the
// platform lacks it.
void AdviseHugePages(const void* AData, std::size_t ABytes);

// Reserves room for ACount elements of a vector or string that is about to
// be filled, with the huge-page hint for a large reservation.
template <typename TContainer>
void ReserveFresh(TContainer& VData, std::size_t ACount) {
  VData.reserve(ACount);
  AdviseHugePages(VData.data(), VData.capacity() * sizeof(typename TContainer::value_type));
}

}  // namespace vextor
