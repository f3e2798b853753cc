// The encoding families behind the factories of platform/text_encoding.h,
// one source file each. Only platform/ includes this header; everything else
// goes through the factories.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include "platform/memory.h"
#include "platform/text_encoding.h"

namespace vextor {

// A count for the int-based operations: cut to 0..INT_MAX.
inline int ClampToInt(std::int64_t AValue) {
  if (AValue > INT_MAX) return INT_MAX;
  if (AValue < 0) return 0;
  return static_cast<int>(AValue);
}

// A container of ACount zeroed elements, with the huge-page hint when large.
template <typename TContainer>
TContainer NewZeroed(std::size_t ACount) {
  TContainer result;
  ReserveFresh(result, ACount);
  result.resize(ACount);
  return result;
}

// Gives back the unused tail of a result when it is most of the allocation.
template <typename TContainer>
void TrimExcess(TContainer& VData) {
  if (VData.size() < VData.capacity() / 2) VData.shrink_to_fit();
}

// UTF-16 in a fixed byte order (code pages 1201 and 1200).
std::unique_ptr<TEncoding> CreateUTF16Encoding(bool ABigEndian);

// UTF-7 (RFC 2152, code page 65000).
std::unique_ptr<TEncoding> CreateUTF7Encoding();

// A code page of the table in codepage_encoding.cpp, converted by iconv;
// nullptr when the page is not in the table or this system's iconv cannot
// open its charset.
std::unique_ptr<TEncoding> CreateIconvEncoding(int ACodePage);

}  // namespace vextor
