// A scripted loopback HTTP server that records every request it reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/utf16_string.h"
#include "tests/support/test_server.h"

namespace vextor::test {

// The value of header AName in a request head ("" when absent); names are
// compared ignoring case.
std::string HeaderOf(const std::string& ARequest, const std::string& AName);

// One request as the server read it: the head, the body (by its
// Content-Length) and the number of the connection it came on.
struct TRecorded {
  std::string Head;
  std::string Body;
  int Connection = 0;
};

// Every request on every connection is recorded and answered by AResponder
// (its index counts all requests); an empty answer closes the connection, as
// does an answer that carries "Connection: close".
class TRecordingServer {
 public:
  using TResponder = std::function<std::string(int AIndex, const TRecorded& ARequest)>;

  explicit TRecordingServer(TResponder AResponder);
  // Answers the requests in turn with AReplies; later requests get the
  // connection closed.
  explicit TRecordingServer(std::vector<std::string> AReplies);

  std::uint16_t Port() const { return FServer.Port(); }
  // "http://127.0.0.1:<port>" followed by APath.
  String Url(const std::string& APath = "/") const;
  int Connections() const { return FServer.AcceptedCount(); }
  // A copy of what was recorded so far; safe while the server runs.
  std::vector<TRecorded> Requests() const;
  // Request AIndex, or an empty one when there are fewer.
  TRecorded Request(std::size_t AIndex) const;
  // True once the client has closed the connection it used last.
  bool LastConnectionClosedByClient() const { return FPeerClosed.load(); }

 private:
  void Serve(TServerConn& AConn);

  TResponder FResponder;
  mutable std::mutex FLock;  // guards FRequests
  std::vector<TRecorded> FRequests;
  std::atomic<int> FConnections{0};
  std::atomic<bool> FPeerClosed{false};
  TScriptServer FServer;  // last: its threads stop before the members above go
};

}  // namespace vextor::test
