// UTF-8 (code page 65001) over the codec in platform/utf16_string.h.
#include <algorithm>
#include <cstdint>

#include "platform/encoding_families.h"
#include "platform/memory.h"

namespace vextor {

namespace {

// Where a chunk of ABytes[AStart, AEnd) may end without cutting a sequence:
// AEnd, or the start of a lead byte whose sequence would reach past AEnd. A
// sequence is decoded from its lead byte onwards only, so decoding the
// chunks one after the other gives the same text as decoding all at once.
std::size_t Utf8ChunkEnd(const std::uint8_t* ABytes, std::size_t AStart, std::size_t AEnd, std::size_t ATotal) {
  if (AEnd >= ATotal) return ATotal;
  std::size_t j = AEnd;
  for (int back = 0; back < 3 && j > AStart; ++back) {
    --j;
    const unsigned c = ABytes[j];
    if (c < 0x80) return AEnd;
    if (c >= 0xC0) {
      const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return (j + len > AEnd && j > AStart) ? j : AEnd;
    }
  }
  return AEnd;
}

class TUTF8Encoding final : public TEncoding {
 public:
  TUTF8Encoding() : TEncoding(false, 4) {}

  int GetByteCountOf(const char16_t* AChars, int ACharCount) const override {
    if (ACharCount <= 0) return 0;
    return ClampToInt(static_cast<std::int64_t>(Utf16ToUtf8Length(AChars, static_cast<std::size_t>(ACharCount))));
  }
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override {
    if (ACharCount <= 0 || AByteCount <= 0) return 0;
    return static_cast<int>(
        Utf16ToUtf8(AChars, static_cast<std::size_t>(ACharCount), ABytes, static_cast<std::size_t>(AByteCount)));
  }
  int GetCharCountOf(const std::uint8_t* ABytes, int AByteCount) const override {
    if (AByteCount <= 0) return 0;
    return static_cast<int>(Utf8ToUtf16Length(ABytes, static_cast<std::size_t>(AByteCount)));
  }
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override {
    if (AByteCount <= 0 || ACharCount <= 0) return 0;
    return static_cast<int>(
        Utf8ToUtf16(ABytes, static_cast<std::size_t>(AByteCount), AChars, static_cast<std::size_t>(ACharCount)));
  }
  int CodePage() const override { return 65001; }
  String EncodingName() const override { return u"utf-8"; }
  std::unique_ptr<TEncoding> Clone() const override { return std::make_unique<TUTF8Encoding>(); }
  int GetMaxByteCount(int ACharCount) const override {
    return ClampToInt((static_cast<std::int64_t>(ACharCount < 0 ? 0 : ACharCount) + 1) * 3);
  }
  int GetMaxCharCount(int AByteCount) const override {
    return ClampToInt(static_cast<std::int64_t>(AByteCount < 0 ? 0 : AByteCount) + 1);
  }
  TIdOctets GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }

  // One pass into a result sized for the worst case (one unit per byte).
  String Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const override {
    if (AByteCount == 0) return {};
    // Decoded a chunk at a time into a block that stays in cache and then
    // appended, so the result is written once. A byte never gives more than
    // one code unit, so a chunk always fits its block.
    constexpr std::size_t kChunk = 4096;
    String result;
    ReserveFresh(result, AByteCount);
    char16_t block[kChunk];
    std::size_t i = 0;
    while (i < AByteCount) {
      const std::size_t end = Utf8ChunkEnd(ABytes, i, std::min(AByteCount, i + kChunk), AByteCount);
      result.append(block, Utf8ToUtf16(ABytes + i, end - i, block, kChunk));
      i = end;
    }
    TrimExcess(result);
    return result;
  }
  // Before a lead byte whose sequence reaches past the end, else the end.
  std::size_t DecodeCutPoint(const std::uint8_t* ABytes, std::size_t AByteCount) const override {
    for (std::size_t j = AByteCount; j > 0 && AByteCount - j < 3;) {
      const unsigned c = ABytes[--j];
      if (c < 0x80) break;
      if (c >= 0xC0) {
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return j + len > AByteCount ? j : AByteCount;
      }
    }
    return AByteCount;
  }
  TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const override {
    if (ACharCount == 0) return {};
    auto result = NewZeroed<TIdOctets>(Utf16ToUtf8Length(AChars, ACharCount));
    Utf16ToUtf8(AChars, ACharCount, result.data(), result.size());
    return result;
  }
};

}  // namespace

std::unique_ptr<TEncoding> CreateUTF8Encoding() { return std::make_unique<TUTF8Encoding>(); }

}  // namespace vextor
