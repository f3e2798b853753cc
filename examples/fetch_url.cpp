// fetch_url: fetches one URL with the vextor HTTP client and prints the
// status line, the response headers as received and the length of the body.
//
//   fetch_url [--compressed] http://www.example.com/
//
// Redirects are followed. With --compressed the client asks for a gzip or
// deflate body and decompresses it; the length shown is then the
// decompressed one. Exit status: 0 when a final response arrived with
// a status below 400, 1 when the fetch failed (the error goes to standard
// error; what had been received is still printed), 2 for a usage error.
#include <iostream>
#include <string_view>

#include "vextor/http/client.h"
#include "vextor/http/compressor_zlib.h"
#include "vextor/platform/streams.h"
#include "vextor/platform/utf16_string.h"

int main(int argc, char** argv) {
  const bool compressed = argc == 3 && std::string_view(argv[1]) == "--compressed";
  if (argc != 2 && !compressed) {
    std::cerr << "usage: fetch_url [--compressed] URL\n";
    return 2;
  }
  const char* url = argv[argc - 1];

  // The client does not own its decompressor; this one outlives it.
  vextor::TIdCompressorZLib decompressor;
  vextor::TIdHTTP http;
  http.SetHandleRedirects(true);
  if (compressed) http.SetCompressor(&decompressor);
  vextor::TMemoryStream body;
  bool failed = false;
  try {
    http.Get(vextor::Utf8ToString(url), body);
  } catch (const vextor::Exception& e) {
    // Error statuses (4xx, 5xx) arrive here too; their status line and
    // headers are still in the client.
    std::cerr << vextor::StringToUtf8(e.ClassName()) << ": " << e.what() << '\n';
    failed = true;
  }
  if (http.ResponseCode() < 0) return 1;  // no status line was received

  std::cout << vextor::StringToUtf8(http.ResponseText()) << '\n';
  const vextor::TIdHeaderList& headers = http.Response().RawHeaders();
  for (int i = 0; i < headers.Count(); ++i) std::cout << vextor::StringToUtf8(headers.Strings(i)) << '\n';
  std::cout << '\n' << "Body: " << body.Size() << " bytes\n";
  return failed ? 1 : 0;
}
