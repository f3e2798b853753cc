// One GET with the gzip/deflate decompressor attached, the body counted and
// dropped (as `curl --compressed -o /dev/null` drops it). Used by
// bench/gzip_vs_curl.sh, which times it beside curl.
//
//   fetch_compressed URL EXPECTED_BYTES
//
// Exit status 0 when the response was compressed ("gzip" or "deflate") and
// decompressed to EXPECTED_BYTES bytes; 1 otherwise, with the reason on
// standard error.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "http/client.h"
#include "http/compressor_zlib.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"

using namespace vextor;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fetch_compressed URL EXPECTED_BYTES\n";
    return 2;
  }
  const std::int64_t expected = std::strtoll(argv[2], nullptr, 10);
  TIdCompressorZLib decompressor;
  TIdHTTP http;
  http.SetCompressor(&decompressor);
  TNullStream body;
  try {
    http.Get(Utf8ToString(argv[1]), body);
  } catch (const Exception& e) {
    std::cerr << StringToUtf8(e.ClassName()) << ": " << e.what() << '\n';
    return 1;
  }
  const std::string encoding = StringToUtf8(http.Response().ContentEncoding());
  if (encoding != "gzip" && encoding != "deflate") {
    std::cerr << "fetch_compressed: the body was not compressed (Content-Encoding \"" << encoding << "\")\n";
    return 1;
  }
  if (body.Size() != expected) {
    std::cerr << "fetch_compressed: " << body.Size() << " bytes instead of " << expected << '\n';
    return 1;
  }
  return 0;
}
