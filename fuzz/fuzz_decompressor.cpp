// The gzip and deflate decompressor on arbitrary bytes. Input: one byte whose
// lowest bit picks gzip (1) or deflate (0), two bytes of a size limit
// (little-endian; 0: none), then the body.
//
// Checked: only the decompressor's own errors come out; with a limit the
// output is the unlimited output's start, never longer than the limit, and
// the error is the size error exactly when the unlimited output is longer;
// input handed over one byte per read gives the same output and error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "errors/exceptions.h"
#include "fuzz/check.h"
#include "http/compressor_zlib.h"
#include "platform/streams.h"

using namespace vextor;

namespace {

// Gives at most one byte per read.
class TTrickleStream : public TStream {
 public:
  TTrickleStream(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    if (ACount <= 0 || FPos >= FSize) return 0;
    std::memcpy(ABuffer, FData + FPos++, 1);
    return 1;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return static_cast<std::int64_t>(FPos); }
  void SetSize(std::int64_t) override {}

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

struct TResult {
  std::string Output;
  std::string Error;  // class name and message; empty without an error
};

TResult Decompress(bool AGZip, std::int64_t ALimit, TStream& AIn) {
  TIdCompressorZLib zlib;
  zlib.SetMaxDecompressedSize(ALimit);
  TMemoryStream out;
  TResult result;
  try {
    if (AGZip) {
      zlib.DecompressGZipStream(AIn, out);
    } else {
      zlib.DecompressDeflateStream(AIn, out);
    }
  } catch (const EIdDecompressionError& error) {
    result.Error = StringToUtf8(error.ClassName() + u": " + error.Message());
  } catch (const EIdException& error) {
    FUZZ_CHECK(error.ClassName() == u"EIdException");  // "Error - invalid header", nothing else
    result.Error = StringToUtf8(error.ClassName() + u": " + error.Message());
  }
  result.Output.assign(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size()));
  return result;
}

bool IsSizeError(const std::string& AError) { return AError.starts_with("EIdDecompressedSizeExceeded: "); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 3) return 0;
  const bool gzip = (AData[0] & 1) != 0;
  const std::int64_t limit = AData[1] | (AData[2] << 8);
  const std::uint8_t* body = AData + 3;
  const std::size_t bodySize = ASize - 3;

  TMemoryStream whole;
  whole.WriteBuffer(body, static_cast<std::int64_t>(bodySize));
  whole.SetPosition(0);
  const TResult unlimited = Decompress(gzip, 0, whole);
  FUZZ_CHECK(!IsSizeError(unlimited.Error));

  TTrickleStream trickle(body, bodySize);
  const TResult trickled = Decompress(gzip, 0, trickle);
  FUZZ_CHECK(trickled.Output == unlimited.Output);
  FUZZ_CHECK(trickled.Error == unlimited.Error);

  if (limit > 0) {
    whole.SetPosition(0);
    const TResult limited = Decompress(gzip, limit, whole);
    FUZZ_CHECK(unlimited.Output.starts_with(limited.Output));
    if (static_cast<std::int64_t>(unlimited.Output.size()) > limit) {
      FUZZ_CHECK(static_cast<std::int64_t>(limited.Output.size()) == limit);
      FUZZ_CHECK(IsSizeError(limited.Error));
    } else {
      FUZZ_CHECK(limited.Output == unlimited.Output);
      FUZZ_CHECK(limited.Error == unlimited.Error);
    }
  }
  return 0;
}
