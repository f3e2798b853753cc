// The library's own text encodings (7-bit ASCII and 8-bit pass-through), the
// shared encoding instances, the rule that picks an encoding when none is
// given, and the conversions between text, integers, streams and TIdOctets.
//
// Range rules: every function that takes a length and a start uses
// AvailableCount. A negative length means "to the end", a length beyond the
// end is cut to the end, and a start outside the data selects nothing. None of
// these functions raises on bad ranges or on unencodable or malformed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/streams.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"

namespace vextor {

// The converters of a single-byte encoding: one byte per character, no
// preamble. Encode and Decode convert ACount units between the arrays.
struct TIdASCIICodec {
  // Code units above U+007F encode as "?" (0x3F); bytes above 0x7F decode
  // as "?".
  static constexpr int kCodePage = 20127;
  static constexpr const char16_t* kName = u"US-ASCII";
  static void Encode(const char16_t* AChars, std::size_t ACount, std::uint8_t* VBytes);
  static void Decode(const std::uint8_t* ABytes, std::size_t ACount, char16_t* VChars);
};

struct TId8BitCodec {
  // Byte n decodes as U+00nn (the ISO 8859-1 mapping); code units up to
  // U+00FF encode as that byte, any other as "?" (0x3F).
  static constexpr int kCodePage = 28591;
  static constexpr const char16_t* kName = u"ISO-8859-1";
  static void Encode(const char16_t* AChars, std::size_t ACount, std::uint8_t* VBytes);
  static void Decode(const std::uint8_t* ABytes, std::size_t ACount, char16_t* VChars);
};

// A single-byte encoding over the converters of TCodec. Instantiated in
// id_encodings.cpp for the codecs above.
template <typename TCodec>
class TIdSingleByteEncoding final : public TEncoding {
 public:
  TIdSingleByteEncoding() : TEncoding(true, 1) {}

  int GetByteCountOf(const char16_t* AChars, int ACharCount) const override;
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override;
  int GetCharCountOf(const std::uint8_t* ABytes, int AByteCount) const override;
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override;
  int CodePage() const override { return TCodec::kCodePage; }
  String EncodingName() const override { return TCodec::kName; }
  std::unique_ptr<TEncoding> Clone() const override { return std::make_unique<TIdSingleByteEncoding>(); }
  int GetMaxByteCount(int ACharCount) const override { return ACharCount; }
  int GetMaxCharCount(int AByteCount) const override { return AByteCount; }
  String Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const override;
  TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const override;
};

extern template class TIdSingleByteEncoding<TIdASCIICodec>;
extern template class TIdSingleByteEncoding<TId8BitCodec>;

// 7-bit ASCII and 8-bit pass-through.
using TIdASCIIEncoding = TIdSingleByteEncoding<TIdASCIICodec>;
using TId8BitEncoding = TIdSingleByteEncoding<TId8BitCodec>;

// The process-wide shared instances, created on first use (race-free) and
// alive until the process ends. Callers never free them.
TEncoding* GetASCIIEncoding();
TEncoding* Get8BitEncoding();
TEncoding* GetUTF8Encoding();

// New instances owned by the caller.
std::unique_ptr<TEncoding> NewASCIIEncoding();
std::unique_ptr<TEncoding> NewId8BitEncoding();
std::unique_ptr<TEncoding> NewUTF8Encoding();

// The fallback used when an encoding reference is unassigned.
// ekLibraryDefault means ekASCII.
enum class TIdEncodingKind { ekLibraryDefault, ekSystemCodePage, ekASCII, ekUTF7, ekUTF8, ek8Bit };

// Fills VEncoding by AKind when it is nullptr; an assigned VEncoding is left
// alone. What it fills in is shared and must not be freed.
void ResolveEncoding(TEncoding*& VEncoding, TIdEncodingKind AKind);

// AEncoding when assigned, else the shared encoding for AKind.
TEncoding* EncodingOrDefault(TEncoding* AEncoding, TIdEncodingKind AKind = TIdEncodingKind::ekLibraryDefault);

// Number of elements usable from a start: for an array from the 0-based
// AIndex, for text from the 1-based AIndex. ALength when 0 <= ALength <
// available, otherwise the available count; 0 when AIndex lies outside the
// data.
int AvailableCount(const TIdOctets& ABytes, int ALength, int AIndex);
int AvailableCount(StringView AText, int ALength, int AIndex);

// Encodes the available characters of AText from the 1-based AIndex
// (ALength < 0: to the end). Empty when none are selected. A nullptr
// AEncoding means the library default (ASCII).
TIdOctets TextToBytes(StringView AText, int ALength = -1, int AIndex = 1, TEncoding* AEncoding = nullptr);
TIdOctets TextToBytes(StringView AText, TEncoding* AEncoding);
TIdOctets TextToBytes(char16_t AChar, TEncoding* AEncoding = nullptr);

// Decodes the available bytes of ABytes from the 0-based AStartIndex
// (ALength < 0: to the end). A nullptr AEncoding means the library default.
String BytesToText(const TIdOctets& ABytes, int AStartIndex = 0, int ALength = -1, TEncoding* AEncoding = nullptr);
String BytesToText(const TIdOctets& ABytes, TEncoding* AEncoding);
// The same through the shared 8-bit encoding: byte n becomes U+00nn.
String BytesToTextRaw(const TIdOctets& ABytes, int AStartIndex = 0, int ALength = -1);

// The bytes of an integer of 1, 2, 4 or 8 bytes in host byte order. Callers
// that need network order convert first.
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8)) TIdOctets ValueToBytes(T AValue) {
  TIdOctets result(sizeof(T));
  std::memcpy(result.data(), &AValue, sizeof(T));
  return result;
}

// Reads a 2-, 4- or 8-byte integer at the 0-based AIndex in host byte order.
// Bytes missing at the end of ABytes (or a start outside it) read as 0.
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8)) T
    BytesToValue(const TIdOctets& ABytes, int AIndex = 0) {
  T result{};
  const int n = AvailableCount(ABytes, static_cast<int>(sizeof(T)), AIndex);
  if (n > 0) std::memcpy(&result, ABytes.data() + AIndex, static_cast<std::size_t>(n));
  return result;
}
inline std::uint16_t BytesToWord(const TIdOctets& ABytes, int AIndex = 0) {
  return BytesToValue<std::uint16_t>(ABytes, AIndex);
}
inline std::uint32_t BytesToLongWord(const TIdOctets& ABytes, int AIndex = 0) {
  return BytesToValue<std::uint32_t>(ABytes, AIndex);
}
inline std::int64_t BytesToInt64(const TIdOctets& ABytes, int AIndex = 0) {
  return BytesToValue<std::int64_t>(ABytes, AIndex);
}

// Copies ALength bytes from ASource at ASourceIndex to VDest at ADestIndex,
// cut to what the source holds and to the room in VDest (VDest does not
// grow). ASource and VDest may be the same array and the ranges may overlap.
void CopyByteRange(const TIdOctets& ASource, int ASourceIndex, TIdOctets& VDest, int ADestIndex, int ALength);

// Appends the available bytes of AToAdd from the 0-based AIndex (ALength < 0:
// to the end). AToAdd may be VBytes itself.
void AddBytes(TIdOctets& VBytes, const TIdOctets& AToAdd, int AIndex = 0, int ALength = -1);
void AddByte(TIdOctets& VBytes, std::uint8_t AByte);
// Appends the encoding of the first ALength characters of AText (ALength < 0
// or beyond the end: all of it).
void AddText(TIdOctets& VBytes, StringView AText, int ALength = -1, TEncoding* AEncoding = nullptr);
// Removes up to ACount bytes at the 0-based AIndex, moving the rest down.
void DeleteBytes(TIdOctets& VBytes, int ACount, int AIndex = 0);

// Byte transfers between TIdOctets and a stream.
struct TIdStreamHelperVCL {
  // Reads ACount bytes (< 0: all that remain after the stream position; 0:
  // nothing) into VBytes at AOffset (negative: 0), growing VBytes when it is
  // shorter than AOffset plus the count. The count is cut to what remains in
  // the stream. Returns the count the stream delivered. Raises what the
  // stream raises.
  static std::int64_t ReadBytes(TStream& AStream, TIdOctets& VBytes, std::int64_t ACount = -1, int AOffset = 0);
  // Writes the available bytes of ABytes from AOffset, limited by ACount (< 0:
  // to the end); returns the count the stream took.
  static std::int64_t Write(TStream& AStream, const TIdOctets& ABytes, int ACount = -1, int AOffset = 0);
};

// Encodes the range as TextToBytes does and writes the bytes; raises
// EWriteError when the stream takes fewer.
void WriteTextToStream(TStream& AStream, StringView AText, int ALength = -1, int AIndex = 1,
                       TEncoding* AEncoding = nullptr);
// Reads ASize bytes (< 0: the rest of the stream) and decodes the bytes
// actually read.
String ReadTextFromStream(TStream& AStream, std::int64_t ASize = -1, TEncoding* AEncoding = nullptr);

}  // namespace vextor
