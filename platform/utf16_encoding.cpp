// UTF-16 in a fixed byte order (code pages 1200 and 1201).
#include <algorithm>
#include <cstdint>

#include "platform/encoding_families.h"

namespace vextor {

namespace {

// UTF-16 in a fixed byte order. An odd trailing byte decodes to U+FFFD;
// unpaired surrogates become U+FFFD both ways.
class TUTF16Encoding final : public TEncoding {
 public:
  explicit TUTF16Encoding(bool ABigEndian) : TEncoding(false, 4), FBigEndian(ABigEndian) {}

  int GetByteCountOf(const char16_t* /*AChars*/, int ACharCount) const override {
    // Every unit takes two bytes, replaced surrogates included, so the text need not be read. The
    // product is formed in 64 bits because 2^30 units would already overflow an int.
    return ACharCount <= 0 ? 0 : ClampToInt(static_cast<std::int64_t>(ACharCount) * 2);
  }
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override {
    if (ACharCount <= 0 || AByteCount <= 0) return 0;
    // Only whole units are written: room for 5 bytes takes 2 units and leaves the last byte
    // untouched.
    const std::size_t n = std::min(static_cast<std::size_t>(ACharCount), static_cast<std::size_t>(AByteCount) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      char16_t c = AChars[i];
      if (IsHighSurrogate(c)) {
        // The look-ahead is bounded by the input, not by n, to tell a pair cut off by the buffer
        // from a lone surrogate. With "A" plus a pair and room for 4 bytes, the result is 2 bytes,
        // not half a pair.
        if (i + 1 < static_cast<std::size_t>(ACharCount) && IsLowSurrogate(AChars[i + 1])) {
          if (i + 1 >= n) return static_cast<int>(i * 2);  // the pair does not fit
          Put(ABytes + i * 2, c);
          ++i;
          c = AChars[i];
        } else {
          c = kReplacementChar;
        }
      } else if (IsLowSurrogate(c)) {
        c = kReplacementChar;
      }
      Put(ABytes + i * 2, c);
    }
    return static_cast<int>(n * 2);
  }
  int GetCharCountOf(const std::uint8_t* /*ABytes*/, int AByteCount) const override {
    // Rounds up so that an odd trailing byte gets its own character: 5 bytes give 3.
    return AByteCount <= 0 ? 0 : (AByteCount + 1) / 2;
  }
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override {
    if (AByteCount <= 0 || ACharCount <= 0) return 0;
    const std::size_t units = (static_cast<std::size_t>(AByteCount) + 1) / 2;
    const std::size_t whole = static_cast<std::size_t>(AByteCount) / 2;
    const std::size_t n = std::min(units, static_cast<std::size_t>(ACharCount));
    for (std::size_t i = 0; i < n; ++i) {
      // Reached only for the odd trailing byte; reading a unit here would run one byte past the
      // input.
      if (i >= whole) {
        AChars[i] = kReplacementChar;
        continue;
      }
      const char16_t c = Get(ABytes + i * 2);
      if (IsHighSurrogate(c)) {
        // Bounded by whole units, so a high surrogate followed by a single stray byte counts as
        // unpaired.
        if (i + 1 < whole && IsLowSurrogate(Get(ABytes + i * 2 + 2))) {
          if (i + 1 >= n) return static_cast<int>(i);  // the pair does not fit
          AChars[i] = c;
          ++i;
          AChars[i] = Get(ABytes + i * 2);
          continue;
        }
        AChars[i] = kReplacementChar;
      } else if (IsLowSurrogate(c)) {
        AChars[i] = kReplacementChar;
      } else {
        AChars[i] = c;
      }
    }
    return static_cast<int>(n);
  }
  int CodePage() const override { return FBigEndian ? 1201 : 1200; }
  String EncodingName() const override { return FBigEndian ? u"utf-16be" : u"utf-16le"; }
  std::unique_ptr<TEncoding> Clone() const override { return std::make_unique<TUTF16Encoding>(FBigEndian); }
  int GetMaxByteCount(int ACharCount) const override {
    return ClampToInt((static_cast<std::int64_t>(ACharCount < 0 ? 0 : ACharCount) + 1) * 2);
  }
  int GetMaxCharCount(int AByteCount) const override {
    // An upper bound, looser than the exact count: 5 bytes give 4 here, against 3 from
    // GetCharCountOf.
    return ClampToInt(static_cast<std::int64_t>(AByteCount < 0 ? 0 : AByteCount) / 2 + 2);
  }
  // After a whole unit that is not a high surrogate, which may pair with
  // the unit after it.
  std::size_t DecodeCutPoint(const std::uint8_t* ABytes, std::size_t AByteCount) const override {
    // Clearing the lowest bit leaves out an odd last byte, which is the first half of a unit still
    // to be completed.
    std::size_t cut = AByteCount & ~std::size_t{1};
    // One step back is enough, since a high surrogate before this one is unpaired whatever
    // follows. For 7 bytes the cut is 6, or 4 when the third unit is a high surrogate.
    if (cut >= 2 && IsHighSurrogate(Get(ABytes + cut - 2))) cut -= 2;
    return cut;
  }
  TIdOctets GetPreamble() const override { return FBigEndian ? TIdOctets{0xFE, 0xFF} : TIdOctets{0xFF, 0xFE}; }

 private:
  // Put and Get are inverses that handle one byte at a time, so neither the machine's byte order
  // nor the buffer's alignment matters. 0x20AC is stored as 20 AC in big-endian order and AC 20 in
  // little-endian.
  void Put(std::uint8_t* p, char16_t c) const {
    const auto hi = static_cast<std::uint8_t>(c >> 8);
    const auto lo = static_cast<std::uint8_t>(c & 0xFF);
    p[0] = FBigEndian ? hi : lo;
    p[1] = FBigEndian ? lo : hi;
  }
  char16_t Get(const std::uint8_t* p) const {
    return FBigEndian ? static_cast<char16_t>((p[0] << 8) | p[1]) : static_cast<char16_t>((p[1] << 8) | p[0]);
  }

  bool FBigEndian;
};

}  // namespace

std::unique_ptr<TEncoding> CreateUTF16Encoding(bool ABigEndian) { return std::make_unique<TUTF16Encoding>(ABigEndian); }

}  // namespace vextor
