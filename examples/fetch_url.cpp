// fetch_url: fetches one URL with the vextor HTTP client and prints the
// status line, the response headers as received and the length of the body.
//
//   fetch_url http://www.example.com/
//
// Redirects are followed. Exit status: 0 when a final response arrived with
// a status below 400, 1 when the fetch failed (the error goes to standard
// error; what had been received is still printed), 2 for a usage error.
#include <iostream>

#include "vextor/http/client.h"
#include "vextor/platform/streams.h"
#include "vextor/platform/utf16_string.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fetch_url URL\n";
    return 2;
  }

  vextor::TIdHTTP http;
  http.SetHandleRedirects(true);
  vextor::TMemoryStream body;
  bool failed = false;
  try {
    http.Get(vextor::Utf8ToString(argv[1]), body);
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
