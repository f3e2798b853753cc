// TIdCompressorZLib: the decompressor for "gzip" and "deflate" response
// bodies, over the system's zlib. Assign one to a client (SetCompressor) and
// the client announces both encodings and hands such bodies to it.
#pragma once

#include <cstdint>

#include "http/compressor.h"
#include "platform/streams.h"

namespace vextor {

class TIdCompressorZLib : public TIdZLibCompressorBase {
 public:
  explicit TIdCompressorZLib(TComponent* AOwner = nullptr);

  // zlib is linked in, so always true.
  bool IsReady() const override;

  // Both read from AInStream's position to its end and write the
  // decompressed bytes to AOutStream at its position, piece by piece. An
  // empty input writes nothing. Bytes after the end of the compressed data
  // (gzip: that do not start another member) are ignored.
  //
  // Errors, raised after everything that decompressed cleanly up to the
  // fault has been written:
  //   - EIdException "Error - invalid header": the input does not start as
  //     its encoding says (a gzip member header that zlib refuses; for
  //     deflate, a zlib header that asks for a preset dictionary or a window
  //     above 32 KiB, or raw data that fails before any byte decompresses);
  //   - EIdDecompressionError: corrupt data, a failed check value, or input
  //     that ends inside the compressed data;
  //   - EIdDecompressedSizeExceeded: the output would pass
  //     MaxDecompressedSize; exactly that many bytes were written and nothing
  //     more is read.
  // Failures of the streams themselves pass through.

  // RFC 1950 (a zlib stream) or RFC 1951 (raw deflate data), told apart by
  // the first two bytes: servers send either under the name "deflate".
  void DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) override;
  // RFC 1952, with any number of members one after the other (RFC 1952
  // section 2.2); their contents are written one after the other.
  void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) override;

  // The most bytes one call may write; 0 (the default) means no limit. A
  // negative value is taken as 0.
  std::int64_t MaxDecompressedSize() const { return FMaxDecompressedSize; }
  void SetMaxDecompressedSize(std::int64_t AValue);

 private:
  std::int64_t FMaxDecompressedSize = 0;
};

}  // namespace vextor
