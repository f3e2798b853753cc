#include "http/compressor_zlib.h"

#define ZLIB_CONST
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "platform/utf16_string.h"

namespace vextor {

namespace {

// The compressed input is read in pieces of kInputPiece bytes; zlib writes at
// most kOutputPiece bytes between two writes to the output stream. Both
// buffers live for one call, so memory stays bounded whatever the body.
constexpr std::size_t kInputPiece = 64 * 1024;
constexpr std::size_t kOutputPiece = 128 * 1024;

// inflateInit2's window bits: the largest window (32 KiB), as a zlib stream
// (RFC 1950), a gzip member (RFC 1952: plus kGZipWindowBitsOffset) or raw
// deflate data (RFC 1951: negative).
constexpr int kWindowBits = MAX_WBITS;
constexpr int kGZipWindowBitsOffset = 16;

// RFC 1950 section 2.2: CMF holds the method (8, deflate) in its low nibble
// and the window size as CINFO in its high one; FLG bit 5 (FDICT) asks for a
// preset dictionary; CMF * 256 + FLG is a multiple of 31.
constexpr unsigned kZLibMethodDeflate = 8;
constexpr unsigned kZLibMaxCInfo = 7;
constexpr unsigned kZLibFlagDictionary = 0x20;
constexpr unsigned kZLibHeaderCheck = 31;
// RFC 1952 section 2.3.1: ID1 and ID2 open every gzip member.
constexpr unsigned char kGZipId1 = 0x1F;
constexpr unsigned char kGZipId2 = 0x8B;

enum class TBodyFormat { bfGZip, bfDeflate };

// Whether ACmf and AFlg are the first two bytes of a zlib stream. Raw deflate
// data never starts this way from a conforming compressor: a first byte
// with 8 in its low nibble would be a stored block whose padding bits are
// not zero.
bool IsZLibHeader(unsigned ACmf, unsigned AFlg) {
  return (ACmf & 0x0F) == kZLibMethodDeflate && ((ACmf << 8) | AFlg) % kZLibHeaderCheck == 0;
}

// A zlib header that an HTTP body cannot use: a preset dictionary (never
// supplied over HTTP) or a window above 32 KiB.
bool IsUnusableZLibHeader(unsigned ACmf, unsigned AFlg) {
  return (ACmf >> 4) > kZLibMaxCInfo || (AFlg & kZLibFlagDictionary) != 0;
}

// One decompression: reads AIn in pieces, feeds zlib and writes its output
// to AOut, counting against ALimit (0: none). Owns zlib's state and frees it
// on every way out.
class TInflater {
 public:
  TInflater(TStream& AIn, TStream& AOut, std::int64_t ALimit)
      : FIn(AIn),
        FOut(AOut),
        FLimit(ALimit),
        FInput(std::make_unique_for_overwrite<unsigned char[]>(kInputPiece)),
        FOutput(std::make_unique_for_overwrite<unsigned char[]>(kOutputPiece)) {}
  ~TInflater() {
    if (FInitialised) inflateEnd(&FStream);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  void Run(TBodyFormat AFormat);

 private:
  // Reads until at least AMinimum bytes wait for zlib or the input ends;
  // what waits is moved to the front of the buffer first.
  void Fill(std::size_t AMinimum);
  void Start(int AWindowBits);
  // Whether the bytes after a gzip member start another member.
  bool NextMemberFollows();
  // Writes AProduced bytes of output, or as many as the limit allows and
  // then raises.
  void Emit(std::size_t AProduced);
  [[noreturn]] void Fail(int AResult) const;

  TStream& FIn;
  TStream& FOut;
  const std::int64_t FLimit;
  std::unique_ptr<unsigned char[]> FInput;
  std::unique_ptr<unsigned char[]> FOutput;
  z_stream FStream{};
  gz_header FHeader{};
  bool FInitialised = false;
  bool FInputEnded = false;
  bool FGZip = false;
  bool FRaw = false;
  std::int64_t FWritten = 0;
};

void TInflater::Fill(std::size_t AMinimum) {
  if (FStream.avail_in >= AMinimum) return;
  if (FStream.avail_in > 0 && FStream.next_in != FInput.get()) {
    std::memmove(FInput.get(), FStream.next_in, FStream.avail_in);
  }
  FStream.next_in = FInput.get();
  while (!FInputEnded && FStream.avail_in < AMinimum) {
    const std::int64_t got =
        FIn.Read(FInput.get() + FStream.avail_in, static_cast<std::int64_t>(kInputPiece - FStream.avail_in));
    if (got <= 0) {
      FInputEnded = true;
    } else {
      FStream.avail_in += static_cast<uInt>(got);
    }
  }
}

void TInflater::Start(int AWindowBits) {
  const int result = inflateInit2(&FStream, AWindowBits);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) Fail(result);
  FInitialised = true;
}

bool TInflater::NextMemberFollows() {
  Fill(2);
  return FStream.avail_in >= 2 && FStream.next_in[0] == kGZipId1 && FStream.next_in[1] == kGZipId2;
}

void TInflater::Emit(std::size_t AProduced) {
  if (AProduced == 0) return;
  const auto produced = static_cast<std::int64_t>(AProduced);
  if (FLimit > 0 && produced > FLimit - FWritten) {
    FOut.WriteBuffer(FOutput.get(), FLimit - FWritten);
    FWritten = FLimit;
    EIdDecompressedSizeExceeded::Toss(FormatEnglish(RSZLibSizeExceeded, {FLimit}));
  }
  FOut.WriteBuffer(FOutput.get(), produced);
  FWritten += produced;
}

void TInflater::Fail(int AResult) const {
  // The start of the body is wrong when a gzip member header is refused
  // (zlib marks a complete header done), or when raw data fails before a
  // single byte came out of it.
  const bool atHeader = AResult == Z_NEED_DICT || (FGZip && FHeader.done != 1) || (FRaw && FWritten == 0);
  if (atHeader) EIdException::Toss(RSZLibInvalidHeader);
  const char* reason = FStream.msg != nullptr ? FStream.msg : zError(AResult);
  EIdDecompressionError::Toss(FormatEnglish(RSZLibCorruptData, {Utf8ToString(reason)}));
}

void TInflater::Run(TBodyFormat AFormat) {
  Fill(2);
  if (FStream.avail_in == 0) return;  // an empty body stays empty

  int windowBits = kWindowBits;
  if (AFormat == TBodyFormat::bfGZip) {
    FGZip = true;
    windowBits += kGZipWindowBitsOffset;
  } else if (FStream.avail_in >= 2 && IsZLibHeader(FStream.next_in[0], FStream.next_in[1])) {
    if (IsUnusableZLibHeader(FStream.next_in[0], FStream.next_in[1])) EIdException::Toss(RSZLibInvalidHeader);
  } else {
    FRaw = true;
    windowBits = -kWindowBits;
  }
  Start(windowBits);
  if (FGZip) inflateGetHeader(&FStream, &FHeader);

  // zlib may hold back output when the output buffer fills, with no input
  // left; it is asked again before more input is read.
  bool outputFull = false;
  for (;;) {
    if (FStream.avail_in == 0 && !outputFull) {
      Fill(1);
      if (FStream.avail_in == 0) EIdDecompressionError::Toss(RSZLibTruncated);
    }
    FStream.next_out = FOutput.get();
    FStream.avail_out = static_cast<uInt>(kOutputPiece);
    const int result = inflate(&FStream, Z_NO_FLUSH);
    outputFull = FStream.avail_out == 0;
    Emit(kOutputPiece - FStream.avail_out);
    switch (result) {
      case Z_OK:
      case Z_BUF_ERROR:  // no progress possible: more input is read above
        break;
      case Z_STREAM_END:
        if (!FGZip || !NextMemberFollows()) return;
        inflateReset(&FStream);
        FHeader = gz_header{};
        inflateGetHeader(&FStream, &FHeader);
        break;
      case Z_MEM_ERROR: throw std::bad_alloc();
      default: Fail(result);
    }
  }
}

}  // namespace

TIdCompressorZLib::TIdCompressorZLib(TComponent* AOwner) : TIdZLibCompressorBase(AOwner) {}

bool TIdCompressorZLib::IsReady() const {
  // zlib's advice: a library whose major version differs from the headers'
  // is not to be used.
  return zlibVersion()[0] == ZLIB_VERSION[0];
}

void TIdCompressorZLib::DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) {
  TInflater(AInStream, AOutStream, FMaxDecompressedSize).Run(TBodyFormat::bfDeflate);
}

void TIdCompressorZLib::DecompressGZipStream(TStream& AInStream, TStream& AOutStream) {
  TInflater(AInStream, AOutStream, FMaxDecompressedSize).Run(TBodyFormat::bfGZip);
}

void TIdCompressorZLib::SetMaxDecompressedSize(std::int64_t AValue) { FMaxDecompressedSize = AValue < 0 ? 0 : AValue; }

}  // namespace vextor
