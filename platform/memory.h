// Allocation for large, freshly written blocks: the huge-page hint, and
// blocks in a mapping of their own that grow without being copied.
#pragma once

#include <cstddef>

namespace vextor {

// The size of a transparent huge page: mapped blocks are aligned to it and
// made of whole ones.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// From this size on a growing buffer is worth a mapping of its own. Rounding
// it up to whole huge pages then adds at most a quarter.
inline constexpr std::size_t kMappedBlockMin = std::size_t{8} << 20;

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

// The size a mapped block for ABytes gets: whole huge pages.
std::size_t MappedBlockSize(std::size_t ABytes);
// A new block of MappedBlockSize(ABytes) bytes in a mapping of its own,
// aligned to kHugePageBytes, reading as zeros, with the huge-page hint over
// all of it. nullptr when the system refuses.
void* MapBlock(std::size_t ABytes);
// Resizes the block ABlock of AOldBytes (a MappedBlockSize) to
// MappedBlockSize(ANewBytes), keeping its contents up to the smaller size:
// in place where the addresses after it are free, else its pages move to
// another aligned place without being copied. The hint covers the whole
// block again. Returns the block's address, or nullptr when the system
// refuses (ABlock is then unchanged).
void* RemapBlock(void* ABlock, std::size_t AOldBytes, std::size_t ANewBytes);
// Returns a block from MapBlock or RemapBlock of ABytes to the system.
void UnmapBlock(void* ABlock, std::size_t ABytes);
// Gives the memory of [AData, AData + ABytes), whole pages of a mapped
// block, back to the system; the bytes read as zeros afterwards.
void ReleasePages(void* AData, std::size_t ABytes);

// The largest block MapBlock and RemapBlock hand out (0: no limit of their
// own); a larger one fails as when the system refuses. Returns the limit in
// force before. Meant for tests, which can then see an allocation fail.
std::size_t SetMappedBlockLimit(std::size_t ABytes);

}  // namespace vextor
