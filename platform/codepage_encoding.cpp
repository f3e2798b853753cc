// Numbered code pages converted by glibc iconv: a per-thread cache of
// conversion descriptors and the table of Windows code pages.
#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/encoding_families.h"

namespace vextor {

namespace {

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
  TIconvEncoding(int ACodePage, const char* ACharset, bool AIsSingleByte, int AMaxBytesPerChar, bool AWholeRunOnly)
      : TEncoding(AIsSingleByte, AMaxBytesPerChar),
        FCodePage(ACodePage),
        FCharset(ACharset),
        FWholeRunOnly(AWholeRunOnly) {}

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
    return std::make_unique<TIconvEncoding>(FCodePage, FCharset, IsSingleByte(), MaxBytesPerChar(), FWholeRunOnly);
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
  // A single-byte page anywhere. A multi-byte page without shift states
  // after a line feed: no page of the table uses byte 0x0A inside a
  // character, so decoding is back at a character's start there.
  std::size_t DecodeCutPoint(const std::uint8_t* ABytes, std::size_t AByteCount) const override {
    if (IsSingleByte()) return AByteCount;
    if (FWholeRunOnly || AByteCount == 0) return 0;
    const void* lineFeed = ::memrchr(ABytes, '\n', AByteCount);
    return lineFeed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lineFeed) - ABytes) + 1;
  }
  TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const override {
    TGrowSink<TIdOctets> sink(ACharCount * static_cast<std::size_t>(MaxBytesPerChar() > 2 ? 2 : 1) + 8);
    IconvEncode(FCharset, AChars, ACharCount, sink);
    return sink.Take();
  }

 private:
  int FCodePage;
  const char* FCharset;
  bool FWholeRunOnly;
};

// Windows code page numbers and the iconv charsets that implement them.
// Pages iconv does not have (or only approximates) are left out, so that
// callers fall back to their own default.
struct TCodePageCharset {
  int CodePage;
  const char* Charset;
  int MaxBytesPerChar;  // 1: single-byte
  // Decoding cannot stop and resume between characters: shift states carry
  // over (ISO-2022, the EBCDIC pages mixing single and double bytes), or
  // units of four bytes lose their alignment after a malformed one.
  bool WholeRunOnly = false;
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
    {12000, "UTF-32LE", 4, true},
    {12001, "UTF-32BE", 4, true},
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
    {50220, "ISO-2022-JP", 5, true},
    {50221, "ISO-2022-JP", 5, true},
    {50222, "ISO-2022-JP", 5, true},
    {50225, "ISO-2022-KR", 5, true},
    {50227, "ISO-2022-CN", 5, true},
    {50930, "IBM930", 3, true},
    {50933, "IBM933", 3, true},
    {50935, "IBM935", 3, true},
    {50937, "IBM937", 3, true},
    {50939, "IBM939", 3, true},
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

std::unique_ptr<TEncoding> CreateIconvEncoding(int ACodePage) {
  const TCodePageCharset* entry = FindCodePage(ACodePage);
  if (entry == nullptr) return nullptr;
  // Only offer what this system's iconv can actually open.
  if (!TIconvLease(entry->Charset, true).Valid() || !TIconvLease(entry->Charset, false).Valid()) return nullptr;
  return std::make_unique<TIconvEncoding>(entry->CodePage, entry->Charset, entry->MaxBytesPerChar == 1,
                                          entry->MaxBytesPerChar, entry->WholeRunOnly);
}

}  // namespace vextor
