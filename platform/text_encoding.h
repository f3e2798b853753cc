// The text encoding base type and the platform's encodings: UTF-8, UTF-7
// (RFC 2152) and numbered code pages through iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/utf16_string.h"

namespace vextor {

// Converts between text and bytes. Encoding and decoding never throw: what
// an encoding cannot represent follows its own rule ("?" or U+FFFD).
// Instances hold no mutable state and may be shared between threads.
class TEncoding {
 public:
  virtual ~TEncoding() = default;

  // Bytes needed for ACharCount characters at AChars.
  virtual int GetByteCountOf(const char16_t* AChars, int ACharCount) const = 0;
  // Encodes ACharCount characters into at most AByteCount bytes at ABytes;
  // returns the bytes written.
  virtual int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const = 0;
  // Characters produced by decoding AByteCount bytes at ABytes.
  virtual int GetCharCountOf(const std::uint8_t* ABytes, int AByteCount) const = 0;
  // Decodes AByteCount bytes into at most ACharCount characters at AChars;
  // returns the characters written.
  virtual int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const = 0;
  virtual int CodePage() const = 0;
  virtual String EncodingName() const = 0;
  // A new instance of the same encoding, owned by the caller.
  virtual std::unique_ptr<TEncoding> Clone() const = 0;
  virtual int GetMaxByteCount(int ACharCount) const = 0;
  virtual int GetMaxCharCount(int AByteCount) const = 0;
  // The byte-order mark of this encoding; empty when it has none.
  virtual TIdOctets GetPreamble() const { return {}; }

  // Whole-run conversions. The defaults size the result with the count
  // operations; encodings with a faster single pass override them.
  virtual String Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const;
  virtual TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const;
  // Where decoding the AByteCount bytes at ABytes may stop and resume with
  // the bytes after them: the length of the longest first part whose text,
  // followed by the text of everything after it, is the text of decoding
  // the whole run at once. 0 when no such place is known (a run is then
  // decoded in one piece). The default knows every place for single-byte
  // encodings and none for others.
  virtual std::size_t DecodeCutPoint(const std::uint8_t* ABytes, std::size_t AByteCount) const;

  // Conveniences over the operations above.
  int GetByteCount(StringView AText) const { return GetByteCountOf(AText.data(), static_cast<int>(AText.size())); }
  TIdOctets GetBytes(StringView AText) const { return Encode(AText.data(), AText.size()); }
  int GetCharCount(const TIdOctets& ABytes) const {
    return GetCharCountOf(ABytes.data(), static_cast<int>(ABytes.size()));
  }
  // Decodes ACount bytes of ABytes from the 0-based AIndex; the caller keeps
  // the range inside the array.
  String GetString(const TIdOctets& ABytes, std::size_t AIndex, std::size_t ACount) const {
    return Decode(ABytes.data() + AIndex, ACount);
  }
  String GetString(const TIdOctets& ABytes) const { return Decode(ABytes.data(), ABytes.size()); }

  bool IsSingleByte() const { return FIsSingleByte; }
  int MaxBytesPerChar() const { return FMaxBytesPerChar; }

 protected:
  TEncoding(bool AIsSingleByte, int AMaxBytesPerChar)
      : FIsSingleByte(AIsSingleByte), FMaxBytesPerChar(AMaxBytesPerChar) {}

 private:
  bool FIsSingleByte;
  int FMaxBytesPerChar;
};

// Standard UTF-8 (code page 65001), lenient both ways: an unpaired surrogate
// encodes as U+FFFD and malformed bytes decode to U+FFFD.
std::unique_ptr<TEncoding> CreateUTF8Encoding();

// The platform's shared encodings, owned by the platform and alive until the
// process ends; never free them.
TEncoding* PlatformUTF7Encoding();
// The system code page: on this platform text is UTF-8, so this is a UTF-8
// encoding.
TEncoding* PlatformSystemCodePageEncoding();

// A new encoding for a Windows code page number, owned by the caller: 65001
// UTF-8, 65000 UTF-7, 1200/1201 UTF-16 LE/BE, anything else through iconv.
// Returns nullptr when the platform has no converter for that code page, so
// that the caller can fall back.
std::unique_ptr<TEncoding> CreateCodePageEncoding(int ACodePage);

}  // namespace vextor
