/*
 * Supplies the slice-by-slice default conversions and the factories for encodings. Decode and
 * Encode both ask the derived class for a count, grow the result by it, let the class write there
 * and trim to what it reports. Both shared encodings are created on first use and never destroyed.
 */
#include "platform/text_encoding.h"

#include <algorithm>

#include "platform/encoding_families.h"

namespace vextor {

String TEncoding::Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const {
  // The count operations take int: longer runs go in slices, which is exact
  // for the single-byte encodings that rely on this default.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  String result;
  std::size_t done = 0;
  while (done < AByteCount) {
    const int n = static_cast<int>(std::min(kSlice, AByteCount - done));
    const int chars = GetCharCountOf(ABytes + done, n);
    const std::size_t old = result.size();
    result.resize(old + static_cast<std::size_t>(chars));
    const int got = GetCharsOf(ABytes + done, n, result.data() + old, chars);
    // The count only sizes the room; the result keeps what was really written, and a negative
    // return counts as nothing.
    result.resize(old + static_cast<std::size_t>(got < 0 ? 0 : got));
    done += static_cast<std::size_t>(n);
  }
  return result;
}

std::size_t TEncoding::DecodeCutPoint(const std::uint8_t* /*ABytes*/, std::size_t AByteCount) const {
  return IsSingleByte() ? AByteCount : 0;
}

TIdOctets TEncoding::Encode(const char16_t* AChars, std::size_t ACharCount) const {
  // Smaller than the slice in Decode because text grows when encoded: at 4 bytes per character,
  // 2^28 characters need 2^30 bytes, which still fits an int.
  constexpr std::size_t kSlice = std::size_t{1} << 28;
  TIdOctets result;
  std::size_t done = 0;
  while (done < ACharCount) {
    std::size_t n = std::min(kSlice, ACharCount - done);
    // Keep a surrogate pair within one slice.
    if (done + n < ACharCount && IsHighSurrogate(AChars[done + n - 1])) --n;
    const int bytes = GetByteCountOf(AChars + done, static_cast<int>(n));
    const std::size_t old = result.size();
    result.resize(old + static_cast<std::size_t>(bytes));
    const int got = GetBytesOf(AChars + done, static_cast<int>(n), result.data() + old, bytes);
    result.resize(old + static_cast<std::size_t>(got < 0 ? 0 : got));
    done += n;
  }
  return result;
}

TEncoding* PlatformUTF7Encoding() {
  // A local static is initialised once even when several threads arrive together, and release()
  // leaves no owner that would delete the object at exit.
  static TEncoding* const instance = CreateUTF7Encoding().release();  // lives until the process ends
  return instance;
}

TEncoding* PlatformSystemCodePageEncoding() {
  static TEncoding* const instance = CreateUTF8Encoding().release();  // lives until the process ends
  return instance;
}

std::unique_ptr<TEncoding> CreateCodePageEncoding(int ACodePage) {
  switch (ACodePage) {
    case 65001: return CreateUTF8Encoding();
    case 65000: return CreateUTF7Encoding();
    case 1200: return CreateUTF16Encoding(false);
    case 1201: return CreateUTF16Encoding(true);
    default: return CreateIconvEncoding(ACodePage);
  }
}

}  // namespace vextor
