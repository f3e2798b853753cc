#include "platform/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vextor {

namespace {

constexpr char16_t kReplacementChar = 0xFFFD;

int ClampToInt(std::int64_t AValue) {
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

// ------------------------------------------------------------------ UTF-8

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
  TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const override {
    if (ACharCount == 0) return {};
    auto result = NewZeroed<TIdOctets>(Utf16ToUtf8Length(AChars, ACharCount));
    Utf16ToUtf8(AChars, ACharCount, result.data(), result.size());
    return result;
  }
};

// ----------------------------------------------------------------- UTF-16

// UTF-16 in a fixed byte order. An odd trailing byte decodes to U+FFFD;
// unpaired surrogates become U+FFFD both ways.
class TUTF16Encoding final : public TEncoding {
 public:
  explicit TUTF16Encoding(bool ABigEndian) : TEncoding(false, 4), FBigEndian(ABigEndian) {}

  int GetByteCountOf(const char16_t* /*AChars*/, int ACharCount) const override {
    return ACharCount <= 0 ? 0 : ClampToInt(static_cast<std::int64_t>(ACharCount) * 2);
  }
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override {
    if (ACharCount <= 0 || AByteCount <= 0) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(ACharCount), static_cast<std::size_t>(AByteCount) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      char16_t c = AChars[i];
      if (IsHighSurrogate(c)) {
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
    return AByteCount <= 0 ? 0 : (AByteCount + 1) / 2;
  }
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override {
    if (AByteCount <= 0 || ACharCount <= 0) return 0;
    const std::size_t units = (static_cast<std::size_t>(AByteCount) + 1) / 2;
    const std::size_t whole = static_cast<std::size_t>(AByteCount) / 2;
    const std::size_t n = std::min(units, static_cast<std::size_t>(ACharCount));
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= whole) {
        AChars[i] = kReplacementChar;
        continue;
      }
      const char16_t c = Get(ABytes + i * 2);
      if (IsHighSurrogate(c)) {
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
    return ClampToInt(static_cast<std::int64_t>(AByteCount < 0 ? 0 : AByteCount) / 2 + 2);
  }
  TIdOctets GetPreamble() const override { return FBigEndian ? TIdOctets{0xFE, 0xFF} : TIdOctets{0xFF, 0xFE}; }

 private:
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

// ------------------------------------------------------------------ UTF-7

constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 2152 section "Rule 1" and "Rule 3": Set D, Set O and the white space
// characters space, tab, CR and LF are written directly; '+', '\' and '~'
// and everything else go through modified base64.
bool Utf7Direct(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '\'':
    case '(':
    case ')':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '?':  // Set D
    case '!':
    case '"':
    case '#':
    case '$':
    case '%':
    case '&':
    case '*':
    case ';':
    case '<':  // Set O
    case '=':
    case '>':
    case '@':
    case '[':
    case ']':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case ' ':
    case '\t':
    case '\r':
    case '\n': return true;
    default: return false;
  }
}

TIdOctets Utf7EncodeAll(const char16_t* s, std::size_t n) {
  TIdOctets out;
  out.reserve(n + n / 2 + 2);
  bool shifted = false;
  std::uint32_t bits = 0;
  int nbits = 0;
  auto endShift = [&](bool AExplicit) {
    if (nbits > 0) out.push_back(static_cast<std::uint8_t>(kBase64Chars[(bits << (6 - nbits)) & 0x3F]));
    // RFC 2152: the '-' may only be left out before a character that cannot
    // be part of the base64 run; it is always written at the end.
    if (AExplicit) out.push_back('-');
    shifted = false;
    bits = 0;
    nbits = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (Utf7Direct(c)) {
      if (shifted) endShift(Base64Value(c) >= 0 || c == u'-');
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    if (c == u'+' && !shifted) {
      out.push_back('+');
      out.push_back('-');
      continue;
    }
    if (!shifted) {
      out.push_back('+');
      shifted = true;
    }
    bits = (bits << 16) | c;
    nbits += 16;
    while (nbits >= 6) {
      nbits -= 6;
      out.push_back(static_cast<std::uint8_t>(kBase64Chars[(bits >> nbits) & 0x3F]));
    }
    bits &= (1u << nbits) - 1;
  }
  if (shifted) endShift(true);
  return out;
}

// Lenient RFC 2152 decoding: bytes above 0x7F become U+FFFD, a base64 run
// ends at the first byte outside the alphabet (an ending '-' is absorbed),
// and leftover bits of a run are dropped.
String Utf7DecodeAll(const std::uint8_t* p, std::size_t n) {
  String out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c >= 0x80) {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    if (c != '+') {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    ++i;
    if (i < n && p[i] == '-') {
      out.push_back(u'+');
      ++i;
      continue;
    }
    std::uint32_t bits = 0;
    int nbits = 0;
    while (i < n) {
      const int v = Base64Value(p[i]);
      if (v < 0) break;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        out.push_back(static_cast<char16_t>((bits >> nbits) & 0xFFFF));
      }
      bits &= (1u << nbits) - 1;
      ++i;
    }
    if (i < n && p[i] == '-') ++i;
  }
  return out;
}

class TUTF7Encoding final : public TEncoding {
 public:
  TUTF7Encoding() : TEncoding(false, 5) {}

  int GetByteCountOf(const char16_t* AChars, int ACharCount) const override {
    if (ACharCount <= 0) return 0;
    return ClampToInt(static_cast<std::int64_t>(Utf7EncodeAll(AChars, static_cast<std::size_t>(ACharCount)).size()));
  }
  // A destination too small for the whole run receives its first bytes.
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override {
    if (ACharCount <= 0 || AByteCount <= 0) return 0;
    const TIdOctets all = Utf7EncodeAll(AChars, static_cast<std::size_t>(ACharCount));
    const std::size_t n = std::min(all.size(), static_cast<std::size_t>(AByteCount));
    std::memcpy(ABytes, all.data(), n);
    return static_cast<int>(n);
  }
  int GetCharCountOf(const std::uint8_t* ABytes, int AByteCount) const override {
    if (AByteCount <= 0) return 0;
    return static_cast<int>(Utf7DecodeAll(ABytes, static_cast<std::size_t>(AByteCount)).size());
  }
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override {
    if (AByteCount <= 0 || ACharCount <= 0) return 0;
    const String all = Utf7DecodeAll(ABytes, static_cast<std::size_t>(AByteCount));
    const std::size_t n = std::min(all.size(), static_cast<std::size_t>(ACharCount));
    std::memcpy(AChars, all.data(), n * sizeof(char16_t));
    return static_cast<int>(n);
  }
  int CodePage() const override { return 65000; }
  String EncodingName() const override { return u"utf-7"; }
  std::unique_ptr<TEncoding> Clone() const override { return std::make_unique<TUTF7Encoding>(); }
  // Worst case: a lone shifted character between direct base64 letters
  // takes "+xxx-" for one unit.
  int GetMaxByteCount(int ACharCount) const override {
    return ClampToInt(static_cast<std::int64_t>(ACharCount < 0 ? 0 : ACharCount) * 5 + 2);
  }
  int GetMaxCharCount(int AByteCount) const override {
    return ClampToInt(static_cast<std::int64_t>(AByteCount < 0 ? 0 : AByteCount) + 1);
  }
  String Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const override {
    return Utf7DecodeAll(ABytes, AByteCount);
  }
  TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const override {
    return Utf7EncodeAll(AChars, ACharCount);
  }
};

// ------------------------------------------------------------------ iconv

const char* const kUtf16Native = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// iconv descriptors carry conversion state, so each thread keeps its own,
// reset before every use; the encoding objects themselves stay immutable.
class TIconvCache {
 public:
  TIconvCache() = default;
  TIconvCache(const TIconvCache&) = delete;
  TIconvCache& operator=(const TIconvCache&) = delete;
  ~TIconvCache() {
    for (auto& e : FEntries) iconv_close(e.Cd);
  }

  // A reset descriptor for ACharset in the given direction, or (iconv_t)-1.
  iconv_t Get(const char* ACharset, bool AToUnicode) {
    for (auto& e : FEntries) {
      if (e.Charset == ACharset && e.ToUnicode == AToUnicode) {
        iconv(e.Cd, nullptr, nullptr, nullptr, nullptr);
        return e.Cd;
      }
    }
    iconv_t cd = AToUnicode ? iconv_open(kUtf16Native, ACharset) : iconv_open(ACharset, kUtf16Native);
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    if (FEntries.size() >= kMaxEntries) {
      iconv_close(FEntries.front().Cd);
      FEntries.erase(FEntries.begin());
    }
    FEntries.push_back({ACharset, AToUnicode, cd});
    return cd;
  }

 private:
  static constexpr std::size_t kMaxEntries = 16;
  struct TEntry {
    const char* Charset;  // static storage: compared by address
    bool ToUnicode;
    iconv_t Cd;
  };
  std::vector<TEntry> FEntries;
};

// The calling thread's cache. The pointer and flag are trivially
// destructible, so a conversion that runs after the thread's cache is gone
// (from a late destructor) still works, with a descriptor of its own.
thread_local TIconvCache* tIconvCache = nullptr;
thread_local bool tIconvCacheGone = false;

struct TIconvCacheReaper {
  ~TIconvCacheReaper() {
    delete tIconvCache;
    tIconvCache = nullptr;
    tIconvCacheGone = true;
  }
};
thread_local TIconvCacheReaper tIconvCacheReaper;

// A reset descriptor for one conversion: borrowed from the thread's cache,
// or owned and closed when no cache is available.
// Out of line: GCC's -Wfree-nonheap-object otherwise takes the (never
// closed) invalid-descriptor value as a pointer being freed.
[[gnu::noinline]] void CloseIconv(iconv_t ACd) { iconv_close(ACd); }

class TIconvLease {
 public:
  TIconvLease(const char* ACharset, bool AToUnicode) {
    if (!tIconvCacheGone) {
      if (tIconvCache == nullptr) {
        (void)&tIconvCacheReaper;  // registers the reaper for this thread
        tIconvCache = new TIconvCache();
      }
      FCd = tIconvCache->Get(ACharset, AToUnicode);
      return;
    }
    FCd = AToUnicode ? iconv_open(kUtf16Native, ACharset) : iconv_open(ACharset, kUtf16Native);
    FOwned = Valid();
  }
  ~TIconvLease() {
    if (FOwned) CloseIconv(FCd);
  }
  TIconvLease(const TIconvLease&) = delete;
  TIconvLease& operator=(const TIconvLease&) = delete;

  bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Cd() const { return FCd; }

 private:
  iconv_t FCd = reinterpret_cast<iconv_t>(-1);
  bool FOwned = false;
};

// An output window for iconv. Grow() makes more room and returns false when
// the destination is full.
class TSink {
 public:
  virtual ~TSink() = default;
  virtual bool Grow() = 0;
  char* Ptr = nullptr;
  std::size_t Left = 0;
};

class TFixedSink final : public TSink {
 public:
  TFixedSink(char* ABase, std::size_t ACapacity) : FBase(ABase) {
    Ptr = ABase;
    Left = ACapacity;
  }
  bool Grow() override { return false; }
  std::size_t Used() const { return static_cast<std::size_t>(Ptr - FBase); }

 private:
  char* FBase;
};

class TCountSink final : public TSink {
 public:
  TCountSink() {
    Ptr = FBuf;
    Left = sizeof FBuf;
  }
  bool Grow() override {
    FTotal += static_cast<std::size_t>(Ptr - FBuf);
    Ptr = FBuf;
    Left = sizeof FBuf;
    return true;
  }
  std::size_t Total() const { return FTotal + static_cast<std::size_t>(Ptr - FBuf); }

 private:
  char FBuf[4096];
  std::size_t FTotal = 0;
};

// Grows a container of bytes or UTF-16 units.
template <typename TContainer>
class TGrowSink final : public TSink {
 public:
  explicit TGrowSink(std::size_t AInitialUnits)
      : FData(NewZeroed<TContainer>(AInitialUnits < 16 ? 16 : AInitialUnits)) {
    Reset(0);
  }
  bool Grow() override {
    const std::size_t used = Used();
    FData.resize(FData.size() * 2);
    Reset(used);
    return true;
  }
  TContainer Take() {
    FData.resize(Used() / sizeof(typename TContainer::value_type));
    TrimExcess(FData);
    return std::move(FData);
  }

 private:
  std::size_t Used() const { return static_cast<std::size_t>(Ptr - reinterpret_cast<const char*>(FData.data())); }
  void Reset(std::size_t AUsed) {
    char* base = reinterpret_cast<char*>(FData.data());
    const std::size_t bytes = FData.size() * sizeof(typename TContainer::value_type);
    Ptr = base + AUsed;
    Left = bytes - AUsed;
  }
  TContainer FData;
};

enum class TRunEnd { reDone, reFull, reIllegal, reIncomplete };

TRunEnd IconvRun(iconv_t ACd, char** VIn, std::size_t* VInLeft, TSink& AOut) {
  for (;;) {
    const std::size_t r = iconv(ACd, VIn, VInLeft, &AOut.Ptr, &AOut.Left);
    if (r != static_cast<std::size_t>(-1)) return TRunEnd::reDone;
    const int err = errno;
    if (err == E2BIG) {
      if (!AOut.Grow()) return TRunEnd::reFull;
      continue;
    }
    if (err == EINVAL) return TRunEnd::reIncomplete;
    return TRunEnd::reIllegal;
  }
}

bool PutBytes(TSink& AOut, const void* ABytes, std::size_t ACount) {
  while (AOut.Left < ACount) {
    if (!AOut.Grow()) return false;
  }
  std::memcpy(AOut.Ptr, ABytes, ACount);
  AOut.Ptr += ACount;
  AOut.Left -= ACount;
  return true;
}

// Decodes AByteCount bytes from ACharset into native UTF-16 in AOut.
// Malformed bytes become U+FFFD and decoding resumes at the next byte.
void IconvDecode(const char* ACharset, const std::uint8_t* ABytes, std::size_t AByteCount, TSink& AOut) {
  if (AByteCount == 0) return;
  const char16_t repl = kReplacementChar;
  const TIconvLease lease(ACharset, true);
  iconv_t cd = lease.Cd();
  if (!lease.Valid()) {
    for (std::size_t i = 0; i < AByteCount; ++i) {
      if (!PutBytes(AOut, &repl, sizeof repl)) return;
    }
    return;
  }
  char* in = const_cast<char*>(reinterpret_cast<const char*>(ABytes));
  std::size_t left = AByteCount;
  while (left > 0) {
    const TRunEnd end = IconvRun(cd, &in, &left, AOut);
    if (end == TRunEnd::reDone || end == TRunEnd::reFull) break;
    if (!PutBytes(AOut, &repl, sizeof repl)) return;
    if (end == TRunEnd::reIncomplete) return;
    ++in;
    --left;
  }
  // Leave the descriptor in its initial state.
  iconv(cd, nullptr, nullptr, &AOut.Ptr, &AOut.Left);
}

// Encodes ACharCount UTF-16 units into ACharset in AOut. A character the
// charset cannot represent (or an unpaired surrogate) is written as the
// charset's own question mark.
void IconvEncode(const char* ACharset, const char16_t* AChars, std::size_t ACharCount, TSink& AOut) {
  if (ACharCount == 0) return;
  const TIconvLease lease(ACharset, false);
  iconv_t cd = lease.Cd();
  const std::uint8_t ascii = '?';
  if (!lease.Valid()) {
    for (std::size_t i = 0; i < ACharCount; ++i) {
      if (!PutBytes(AOut, &ascii, 1)) return;
    }
    return;
  }
  auto putQuestion = [&]() -> bool {
    char16_t q = u'?';
    char* qin = reinterpret_cast<char*>(&q);
    std::size_t qleft = sizeof q;
    const TRunEnd end = IconvRun(cd, &qin, &qleft, AOut);
    if (end == TRunEnd::reDone) return true;
    if (end == TRunEnd::reFull) return false;
    return PutBytes(AOut, &ascii, 1);
  };
  char* in = const_cast<char*>(reinterpret_cast<const char*>(AChars));
  std::size_t left = ACharCount * sizeof(char16_t);
  while (left > 0) {
    const TRunEnd end = IconvRun(cd, &in, &left, AOut);
    if (end == TRunEnd::reDone) break;
    if (end == TRunEnd::reFull) return;
    if (!putQuestion()) return;
    if (end == TRunEnd::reIncomplete || left < sizeof(char16_t)) break;
    // Skip the offending character: a whole surrogate pair counts as one.
    char16_t c = 0;
    std::memcpy(&c, in, sizeof c);
    std::size_t skip = sizeof(char16_t);
    if (IsHighSurrogate(c) && left >= 2 * sizeof(char16_t)) {
      char16_t d = 0;
      std::memcpy(&d, in + sizeof(char16_t), sizeof d);
      if (IsLowSurrogate(d)) skip = 2 * sizeof(char16_t);
    }
    in += skip;
    left -= skip;
  }
  // Return a stateful charset to its initial shift state.
  for (;;) {
    const std::size_t r = iconv(cd, nullptr, nullptr, &AOut.Ptr, &AOut.Left);
    if (r != static_cast<std::size_t>(-1) || errno != E2BIG || !AOut.Grow()) break;
  }
}

// A numbered code page converted by iconv.
class TIconvEncoding final : public TEncoding {
 public:
  TIconvEncoding(int ACodePage, const char* ACharset, bool AIsSingleByte, int AMaxBytesPerChar)
      : TEncoding(AIsSingleByte, AMaxBytesPerChar), FCodePage(ACodePage), FCharset(ACharset) {}

  int GetByteCountOf(const char16_t* AChars, int ACharCount) const override {
    if (ACharCount <= 0) return 0;
    TCountSink sink;
    IconvEncode(FCharset, AChars, static_cast<std::size_t>(ACharCount), sink);
    return ClampToInt(static_cast<std::int64_t>(sink.Total()));
  }
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override {
    if (ACharCount <= 0 || AByteCount <= 0) return 0;
    TFixedSink sink(reinterpret_cast<char*>(ABytes), static_cast<std::size_t>(AByteCount));
    IconvEncode(FCharset, AChars, static_cast<std::size_t>(ACharCount), sink);
    return static_cast<int>(sink.Used());
  }
  int GetCharCountOf(const std::uint8_t* ABytes, int AByteCount) const override {
    if (AByteCount <= 0) return 0;
    TCountSink sink;
    IconvDecode(FCharset, ABytes, static_cast<std::size_t>(AByteCount), sink);
    return ClampToInt(static_cast<std::int64_t>(sink.Total() / sizeof(char16_t)));
  }
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override {
    if (AByteCount <= 0 || ACharCount <= 0) return 0;
    TFixedSink sink(reinterpret_cast<char*>(AChars), static_cast<std::size_t>(ACharCount) * sizeof(char16_t));
    IconvDecode(FCharset, ABytes, static_cast<std::size_t>(AByteCount), sink);
    return static_cast<int>(sink.Used() / sizeof(char16_t));
  }
  int CodePage() const override { return FCodePage; }
  String EncodingName() const override { return AsciiToString(FCharset); }
  std::unique_ptr<TEncoding> Clone() const override {
    return std::make_unique<TIconvEncoding>(FCodePage, FCharset, IsSingleByte(), MaxBytesPerChar());
  }
  // Stateful charsets may add shift sequences around every character.
  int GetMaxByteCount(int ACharCount) const override {
    return ClampToInt((static_cast<std::int64_t>(ACharCount < 0 ? 0 : ACharCount) + 1) * (MaxBytesPerChar() + 3));
  }
  int GetMaxCharCount(int AByteCount) const override {
    return ClampToInt(static_cast<std::int64_t>(AByteCount < 0 ? 0 : AByteCount) + 1);
  }
  String Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const override {
    TGrowSink<String> sink(AByteCount + 8);
    IconvDecode(FCharset, ABytes, AByteCount, sink);
    return sink.Take();
  }
  TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const override {
    TGrowSink<TIdOctets> sink(ACharCount * static_cast<std::size_t>(MaxBytesPerChar() > 2 ? 2 : 1) + 8);
    IconvEncode(FCharset, AChars, ACharCount, sink);
    return sink.Take();
  }

 private:
  int FCodePage;
  const char* FCharset;
};

// Windows code page numbers and the iconv charsets that implement them.
// Pages iconv does not have (or only approximates) are left out, so that
// callers fall back to their own default.
struct TCodePageCharset {
  int CodePage;
  const char* Charset;
  int MaxBytesPerChar;  // 1: single-byte
};

constexpr TCodePageCharset kCodePages[] = {
    {37, "IBM037", 1},
    {437, "IBM437", 1},
    {500, "IBM500", 1},
    {708, "ISO-8859-6", 1},
    {737, "CP737", 1},
    {775, "IBM775", 1},
    {850, "IBM850", 1},
    {852, "IBM852", 1},
    {855, "IBM855", 1},
    {857, "IBM857", 1},
    {858, "IBM858", 1},
    {860, "IBM860", 1},
    {861, "IBM861", 1},
    {862, "IBM862", 1},
    {863, "IBM863", 1},
    {864, "IBM864", 1},
    {865, "IBM865", 1},
    {866, "IBM866", 1},
    {869, "IBM869", 1},
    {870, "IBM870", 1},
    {874, "WINDOWS-874", 1},
    {875, "IBM875", 1},
    {932, "CP932", 2},
    {936, "CP936", 2},
    {949, "CP949", 2},
    {950, "BIG5", 2},
    {1026, "IBM1026", 1},
    {1047, "IBM1047", 1},
    {1140, "IBM1140", 1},
    {1141, "IBM1141", 1},
    {1142, "IBM1142", 1},
    {1143, "IBM1143", 1},
    {1144, "IBM1144", 1},
    {1145, "IBM1145", 1},
    {1146, "IBM1146", 1},
    {1147, "IBM1147", 1},
    {1148, "IBM1148", 1},
    {1149, "IBM1149", 1},
    {1250, "WINDOWS-1250", 1},
    {1251, "WINDOWS-1251", 1},
    {1252, "WINDOWS-1252", 1},
    {1253, "WINDOWS-1253", 1},
    {1254, "WINDOWS-1254", 1},
    {1255, "WINDOWS-1255", 1},
    {1256, "WINDOWS-1256", 1},
    {1257, "WINDOWS-1257", 1},
    {1258, "WINDOWS-1258", 1},
    {1361, "JOHAB", 2},
    {10000, "MACINTOSH", 1},
    {10007, "MAC-CYRILLIC", 1},
    {10017, "MAC-UK", 1},
    {10029, "MAC-CENTRALEUROPE", 1},
    {10079, "MAC-IS", 1},
    {12000, "UTF-32LE", 4},
    {12001, "UTF-32BE", 4},
    {20106, "ISO646-DE", 1},
    {20107, "ISO646-SE", 1},
    {20108, "ISO646-NO", 1},
    {20127, "ANSI_X3.4-1968", 1},
    {20261, "T.61-8BIT", 2},
    {20269, "ISO_6937", 2},
    {20273, "IBM273", 1},
    {20277, "IBM277", 1},
    {20278, "IBM278", 1},
    {20280, "IBM280", 1},
    {20284, "IBM284", 1},
    {20285, "IBM285", 1},
    {20290, "IBM290", 1},
    {20297, "IBM297", 1},
    {20420, "IBM420", 1},
    {20423, "IBM423", 1},
    {20424, "IBM424", 1},
    {20866, "KOI8-R", 1},
    {20871, "IBM871", 1},
    {20880, "IBM880", 1},
    {20905, "IBM905", 1},
    {20932, "EUC-JP", 3},
    {20936, "GB2312", 2},
    {20949, "EUC-KR", 2},
    {21025, "IBM1025", 1},
    {21866, "KOI8-U", 1},
    {28591, "ISO-8859-1", 1},
    {28592, "ISO-8859-2", 1},
    {28593, "ISO-8859-3", 1},
    {28594, "ISO-8859-4", 1},
    {28595, "ISO-8859-5", 1},
    {28596, "ISO-8859-6", 1},
    {28597, "ISO-8859-7", 1},
    {28598, "ISO-8859-8", 1},
    {28599, "ISO-8859-9", 1},
    {28603, "ISO-8859-13", 1},
    {28605, "ISO-8859-15", 1},
    {38598, "ISO-8859-8", 1},
    {50220, "ISO-2022-JP", 5},
    {50221, "ISO-2022-JP", 5},
    {50222, "ISO-2022-JP", 5},
    {50225, "ISO-2022-KR", 5},
    {50227, "ISO-2022-CN", 5},
    {50930, "IBM930", 3},
    {50933, "IBM933", 3},
    {50935, "IBM935", 3},
    {50937, "IBM937", 3},
    {50939, "IBM939", 3},
    {51932, "EUC-JP", 3},
    {51936, "EUC-CN", 2},
    {51949, "EUC-KR", 2},
    {54936, "GB18030", 4},
};

const TCodePageCharset* FindCodePage(int ACodePage) {
  for (const auto& e : kCodePages) {
    if (e.CodePage == ACodePage) return &e;
  }
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------- TEncoding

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
    result.resize(old + static_cast<std::size_t>(got < 0 ? 0 : got));
    done += static_cast<std::size_t>(n);
  }
  return result;
}

TIdOctets TEncoding::Encode(const char16_t* AChars, std::size_t ACharCount) const {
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

std::unique_ptr<TEncoding> CreateUTF8Encoding() { return std::make_unique<TUTF8Encoding>(); }

TEncoding* PlatformUTF7Encoding() {
  static TUTF7Encoding* const instance = new TUTF7Encoding();  // lives until the process ends
  return instance;
}

TEncoding* PlatformSystemCodePageEncoding() {
  static TUTF8Encoding* const instance = new TUTF8Encoding();  // lives until the process ends
  return instance;
}

std::unique_ptr<TEncoding> CreateCodePageEncoding(int ACodePage) {
  switch (ACodePage) {
    case 65001: return std::make_unique<TUTF8Encoding>();
    case 65000: return std::make_unique<TUTF7Encoding>();
    case 1200: return std::make_unique<TUTF16Encoding>(false);
    case 1201: return std::make_unique<TUTF16Encoding>(true);
    default: break;
  }
  const TCodePageCharset* entry = FindCodePage(ACodePage);
  if (entry == nullptr) return nullptr;
  // Only offer what this system's iconv can actually open.
  if (!TIconvLease(entry->Charset, true).Valid() || !TIconvLease(entry->Charset, false).Valid()) return nullptr;
  return std::make_unique<TIconvEncoding>(entry->CodePage, entry->Charset, entry->MaxBytesPerChar == 1,
                                          entry->MaxBytesPerChar);
}

}  // namespace vextor
