/*
 * Converts between UTF-16 text and bytes, and moves byte ranges between arrays and streams. Two
 * codecs do the work per unit, a class template wraps them as encodings, and one atomic cell per
 * encoding holds its shared instance. The conversions that take a range first cut it to the data
 * and return early when nothing is left; then they replace a null encoding by the default and pass
 * a pointer and a count to its Encode or Decode. Ranges are computed in 64 bits, and
 * AvailableCount clamps them to int at the end.
 */
#include "text/id_encodings.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vextor {

namespace {

constexpr std::uint8_t kQuestionMark = 0x3F;

// Both library encodings convert one unit per unit: a run stops at the
// smaller of the source count and the room in the destination.
int RunLength(int ASourceCount, int ARoom) { return std::max(0, std::min(ASourceCount, ARoom)); }

// Available count in 64 bits, for callers that must not clamp to int.
std::int64_t Available(std::int64_t ATotal, std::int64_t ALength, std::int64_t AIndex) {
  // A start equal to the total already selects nothing. With a total of 10, an index of 7 and a
  // length of 5, the result is 3.
  if (AIndex < 0 || AIndex >= ATotal) return 0;
  const std::int64_t available = ATotal - AIndex;
  return (ALength >= 0 && ALength < available) ? ALength : available;
}

// A count above INT_MAX is cut to INT_MAX, since a plain cast could make it negative.
int ClampToInt(std::int64_t AValue) { return static_cast<int>(std::min<std::int64_t>(AValue, INT_MAX)); }

}  // namespace

// Each code unit is handled alone, so a surrogate pair becomes two question marks. VBytes needs
// room for ACount bytes.
void TIdASCIICodec::Encode(const char16_t* AChars, std::size_t ACount, std::uint8_t* VBytes) {
  for (std::size_t i = 0; i < ACount; ++i) {
    const char16_t c = AChars[i];
    VBytes[i] = c <= 0x7F ? static_cast<std::uint8_t>(c) : kQuestionMark;
  }
}

void TIdASCIICodec::Decode(const std::uint8_t* ABytes, std::size_t ACount, char16_t* VChars) {
  // The index is shared by both loops: the vector loop takes whole blocks and the scalar loop the
  // rest. Of 35 bytes, 32 go in two blocks and 3 one by one; without SSE2 the scalar loop does
  // them all.
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: bytes with the top bit set become '?', then
  // each byte is widened to a code unit.
  const __m128i zero = _mm_setzero_si128();
  const __m128i question = _mm_set1_epi8('?');
  for (; i + 16 <= ACount; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ABytes + i));
    // The comparison is signed, so bytes 0x80 to 0xFF count as negative and give a mask of 0xFF,
    // while the others give 0.
    const __m128i high = _mm_cmplt_epi8(v, zero);
    // Keeps the bytes where the mask is 0 and puts "?" where it is set, without a branch.
    v = _mm_or_si128(_mm_andnot_si128(high, v), _mm_and_si128(high, question));
    // Interleaving with zero bytes puts each byte in the low half of a little-endian code unit, so
    // 0x41 becomes 0x0041. The low eight bytes go first, the high eight to VChars + i + 8.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(VChars + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(VChars + i + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; i < ACount; ++i) {
    const std::uint8_t b = ABytes[i];
    VChars[i] = b <= 0x7F ? static_cast<char16_t>(b) : u'?';
  }
}

void TId8BitCodec::Encode(const char16_t* AChars, std::size_t ACount, std::uint8_t* VBytes) {
  for (std::size_t i = 0; i < ACount; ++i) {
    const char16_t c = AChars[i];
    VBytes[i] = c <= 0xFF ? static_cast<std::uint8_t>(c) : kQuestionMark;
  }
}

void TId8BitCodec::Decode(const std::uint8_t* ABytes, std::size_t ACount, char16_t* VChars) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // No replacement step is needed here, because every byte value has its own code unit.
  for (; i + 16 <= ACount; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ABytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(VChars + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(VChars + i + 8), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; i < ACount; ++i) VChars[i] = static_cast<char16_t>(ABytes[i]);
}

namespace {

// Whole-run conversions go through a small stack block, so that the result
// is written once and never zero-filled first.
constexpr std::size_t kBlock = 4096;

// Suits only converters that write exactly one unit per unit read, since n counts both the input
// taken and the block filled. 10000 bytes go through in runs of 4096, 4096 and 1808.
template <typename TConvert>
String DecodeRun(const std::uint8_t* ABytes, std::size_t ACount, TConvert AConvert) {
  String result;
  ReserveFresh(result, ACount);
  char16_t block[kBlock];
  while (ACount > 0) {
    const std::size_t n = std::min(ACount, kBlock);
    AConvert(ABytes, n, block);
    result.append(block, n);
    ABytes += n;
    ACount -= n;
  }
  return result;
}

// The counterpart of DecodeRun for bytes, with the same one-to-one requirement on AConvert.
template <typename TConvert>
TIdOctets EncodeRun(const char16_t* AChars, std::size_t ACount, TConvert AConvert) {
  TIdOctets result;
  ReserveFresh(result, ACount);
  std::uint8_t block[kBlock];
  while (ACount > 0) {
    const std::size_t n = std::min(ACount, kBlock);
    AConvert(AChars, n, block);
    result.insert(result.end(), block, block + n);
    AChars += n;
    ACount -= n;
  }
  return result;
}

// One shared instance per encoding. The instance is never freed: it lives
// until the process ends, so that threads and static objects still running
// during exit never see a freed encoding. Leak checkers see it through the
// global cell.
template <typename TCreate>
TEncoding* SharedInstance(std::atomic<TEncoding*>& ACell, TCreate ACreate) {
  // The acquire load pairs with the release in the exchange below, so a thread that sees the
  // pointer also sees the finished object.
  TEncoding* current = ACell.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  std::unique_ptr<TEncoding> created = ACreate();
  TEncoding* expected = nullptr;
  // The strong form does not fail spuriously, so a failure means the cell was already filled, and
  // expected then holds the installed instance.
  if (ACell.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    // Ownership passes to the cell. Without the release, the unique_ptr would free the instance
    // that other threads can already reach.
    return created.release();
  }
  return expected;  // another thread installed one first; ours is freed
}

// Constant-initialized, so the cells are ready even when the initializer of a static object in
// another source asks for an encoding.
std::atomic<TEncoding*> GASCIIEncoding{nullptr};
std::atomic<TEncoding*> G8BitEncoding{nullptr};
std::atomic<TEncoding*> GUTF8Encoding{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// TIdSingleByteEncoding

template <typename TCodec>
int TIdSingleByteEncoding<TCodec>::GetByteCountOf(const char16_t* /*AChars*/, int ACharCount) const {
  return std::max(ACharCount, 0);
}

template <typename TCodec>
int TIdSingleByteEncoding<TCodec>::GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes,
                                              int AByteCount) const {
  // A negative count or a missing destination room gives 0, and the codec is not called. A short
  // destination is filled as far as it goes, and the caller learns this from the returned count.
  const int n = RunLength(ACharCount, AByteCount);
  if (n > 0) TCodec::Encode(AChars, static_cast<std::size_t>(n), ABytes);
  return n;
}

template <typename TCodec>
int TIdSingleByteEncoding<TCodec>::GetCharCountOf(const std::uint8_t* /*ABytes*/, int AByteCount) const {
  return std::max(AByteCount, 0);
}

template <typename TCodec>
int TIdSingleByteEncoding<TCodec>::GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars,
                                              int ACharCount) const {
  const int n = RunLength(AByteCount, ACharCount);
  if (n > 0) TCodec::Decode(ABytes, static_cast<std::size_t>(n), AChars);
  return n;
}

template <typename TCodec>
String TIdSingleByteEncoding<TCodec>::Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const {
  // Takes the full std::size_t count through DecodeRun, so the int limit of GetCharsOf does not
  // apply.
  return DecodeRun(ABytes, AByteCount, TCodec::Decode);
}

template <typename TCodec>
TIdOctets TIdSingleByteEncoding<TCodec>::Encode(const char16_t* AChars, std::size_t ACharCount) const {
  return EncodeRun(AChars, ACharCount, TCodec::Encode);
}

// The member functions are defined in this source only. A further codec needs its own line here
// and a matching extern template declaration in the header, or its users will not link.
template class TIdSingleByteEncoding<TIdASCIICodec>;
template class TIdSingleByteEncoding<TId8BitCodec>;

// ---------------------------------------------------------------------------
// Shared and new instances

TEncoding* GetASCIIEncoding() { return SharedInstance(GASCIIEncoding, NewASCIIEncoding); }
TEncoding* Get8BitEncoding() { return SharedInstance(G8BitEncoding, NewId8BitEncoding); }
TEncoding* GetUTF8Encoding() { return SharedInstance(GUTF8Encoding, NewUTF8Encoding); }

// These functions also serve as creators for the shared cells, but a direct call yields a separate
// instance each time.
std::unique_ptr<TEncoding> NewASCIIEncoding() { return std::make_unique<TIdASCIIEncoding>(); }
std::unique_ptr<TEncoding> NewId8BitEncoding() { return std::make_unique<TId8BitEncoding>(); }
std::unique_ptr<TEncoding> NewUTF8Encoding() { return CreateUTF8Encoding(); }

void ResolveEncoding(TEncoding*& VEncoding, TIdEncodingKind AKind) {
  if (VEncoding != nullptr) return;
  switch (AKind) {
    case TIdEncodingKind::ekLibraryDefault:
    case TIdEncodingKind::ekASCII: VEncoding = GetASCIIEncoding(); return;
    case TIdEncodingKind::ekUTF7: VEncoding = PlatformUTF7Encoding(); return;
    case TIdEncodingKind::ekUTF8: VEncoding = GetUTF8Encoding(); return;
    case TIdEncodingKind::ek8Bit: VEncoding = Get8BitEncoding(); return;
    // Leaves the switch for the assignment below, as does a value outside the enumerators.
    case TIdEncodingKind::ekSystemCodePage: break;
  }
  VEncoding = PlatformSystemCodePageEncoding();
}

// AEncoding is passed by value, so ResolveEncoding fills this local copy and the caller's pointer
// stays null.
TEncoding* EncodingOrDefault(TEncoding* AEncoding, TIdEncodingKind AKind) {
  ResolveEncoding(AEncoding, AKind);
  return AEncoding;
}

// ---------------------------------------------------------------------------
// Ranges and conversions

int AvailableCount(const TIdOctets& ABytes, int ALength, int AIndex) {
  return ClampToInt(Available(static_cast<std::int64_t>(ABytes.size()), ALength, AIndex));
}

int AvailableCount(StringView AText, int ALength, int AIndex) {
  // The subtraction is done in 64 bits, because INT_MIN - 1 would overflow an int. An AIndex of 0
  // becomes -1 and selects nothing.
  return ClampToInt(Available(static_cast<std::int64_t>(AText.size()), ALength, std::int64_t{AIndex} - 1));
}

TIdOctets TextToBytes(StringView AText, int ALength, int AIndex, TEncoding* AEncoding) {
  const int n = AvailableCount(AText, ALength, AIndex);
  if (n <= 0) return {};
  // A positive n implies AIndex >= 1, so the pointer offset cannot be negative.
  return EncodingOrDefault(AEncoding)->Encode(AText.data() + (AIndex - 1), static_cast<std::size_t>(n));
}

TIdOctets TextToBytes(StringView AText, TEncoding* AEncoding) { return TextToBytes(AText, -1, 1, AEncoding); }

TIdOctets TextToBytes(char16_t AChar, TEncoding* AEncoding) { return EncodingOrDefault(AEncoding)->Encode(&AChar, 1); }

String BytesToText(const TIdOctets& ABytes, int AStartIndex, int ALength, TEncoding* AEncoding) {
  const int n = AvailableCount(ABytes, ALength, AStartIndex);
  if (n < 1) return {};
  return EncodingOrDefault(AEncoding)->Decode(ABytes.data() + AStartIndex, static_cast<std::size_t>(n));
}

String BytesToText(const TIdOctets& ABytes, TEncoding* AEncoding) { return BytesToText(ABytes, 0, -1, AEncoding); }

String BytesToTextRaw(const TIdOctets& ABytes, int AStartIndex, int ALength) {
  // No byte is lost this way: 0xE9 becomes U+00E9, and encoding the text with the 8-bit encoding
  // gives 0xE9 back.
  return BytesToText(ABytes, AStartIndex, ALength, Get8BitEncoding());
}

void CopyByteRange(const TIdOctets& ASource, int ASourceIndex, TIdOctets& VDest, int ADestIndex, int ALength) {
  int n = AvailableCount(ASource, ALength, ASourceIndex);
  // The smaller of the two limits wins. Ten source bytes from index 6 leave 4, a five-byte
  // destination from index 3 has room for 2, so 2 are copied.
  n = std::min(n, AvailableCount(VDest, -1, ADestIndex));
  if (n <= 0) return;
  std::memmove(VDest.data() + ADestIndex, ASource.data() + ASourceIndex, static_cast<std::size_t>(n));
}

void AddBytes(TIdOctets& VBytes, const TIdOctets& AToAdd, int AIndex, int ALength) {
  // Counted before the resize: if AToAdd is VBytes, its size afterwards would include the new
  // space.
  const std::int64_t n = Available(static_cast<std::int64_t>(AToAdd.size()), ALength, AIndex);
  if (n <= 0) return;
  const std::size_t oldSize = VBytes.size();
  VBytes.resize(oldSize + static_cast<std::size_t>(n));
  // Take the source address after the resize: AToAdd may be VBytes.
  std::memmove(VBytes.data() + oldSize, AToAdd.data() + AIndex, static_cast<std::size_t>(n));
}

void AddByte(TIdOctets& VBytes, std::uint8_t AByte) { VBytes.push_back(AByte); }

void AddText(TIdOctets& VBytes, StringView AText, int ALength, TEncoding* AEncoding) {
  // Compared as std::size_t instead of through AvailableCount, so text longer than INT_MAX units
  // is not cut.
  const std::size_t n = (ALength < 0 || static_cast<std::size_t>(ALength) >= AText.size())
                            ? AText.size()
                            : static_cast<std::size_t>(ALength);
  if (n == 0) return;
  // The encoded length can differ from n under a multi-byte encoding, so the bytes are produced
  // first and then appended as a whole.
  const TIdOctets encoded = EncodingOrDefault(AEncoding)->Encode(AText.data(), n);
  VBytes.insert(VBytes.end(), encoded.begin(), encoded.end());
}

void DeleteBytes(TIdOctets& VBytes, int ACount, int AIndex) {
  // A negative ACount is turned into 0, because AvailableCount would read it as "to the end" and
  // the call would delete everything from AIndex on.
  const int n = AvailableCount(VBytes, ACount < 0 ? 0 : ACount, AIndex);
  if (n < 1) return;
  VBytes.erase(VBytes.begin() + AIndex, VBytes.begin() + AIndex + n);
}

std::int64_t TIdStreamHelperVCL::ReadBytes(TStream& AStream, TIdOctets& VBytes, std::int64_t ACount, int AOffset) {
  if (ACount == 0) return 0;
  // A position beyond the end of the stream gives a negative difference, which is raised to 0 so
  // that nothing is read.
  const std::int64_t remaining = std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0);
  const std::int64_t count = (ACount < 0 || ACount > remaining) ? remaining : ACount;
  if (count <= 0) return 0;
  const std::size_t offset = static_cast<std::size_t>(std::max(AOffset, 0));
  const std::size_t needed = offset + static_cast<std::size_t>(count);
  // Grows but does not shrink the array. After a short read it keeps the full size, so callers
  // must rely on the returned count.
  if (VBytes.size() < needed) VBytes.resize(needed);
  std::int64_t done = 0;
  // A stream may deliver less than asked for, so reading goes on until the count is met or a read
  // returns nothing.
  while (done < count) {
    const std::int64_t got = AStream.Read(VBytes.data() + offset + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

std::int64_t TIdStreamHelperVCL::Write(TStream& AStream, const TIdOctets& ABytes, int ACount, int AOffset) {
  // Unlike in ReadBytes, a negative AOffset is not raised to 0 here; it selects nothing and 0 is
  // returned.
  const int n = AvailableCount(ABytes, ACount, AOffset);
  if (n <= 0) return 0;
  return AStream.Write(ABytes.data() + AOffset, n);
}

void WriteTextToStream(TStream& AStream, StringView AText, int ALength, int AIndex, TEncoding* AEncoding) {
  const TIdOctets bytes = TextToBytes(AText, ALength, AIndex, AEncoding);
  // An empty selection does not touch the stream.
  if (!bytes.empty()) AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

String ReadTextFromStream(TStream& AStream, std::int64_t ASize, TEncoding* AEncoding) {
  TIdOctets bytes;
  const std::int64_t got = TIdStreamHelperVCL::ReadBytes(AStream, bytes, ASize, 0);
  if (got <= 0) return {};
  // Decodes got bytes and not bytes.size(), which is larger after a short read.
  return EncodingOrDefault(AEncoding)->Decode(bytes.data(), static_cast<std::size_t>(got));
}

}  // namespace vextor
