/*
 * Answers loopback HTTP requests through a responder and keeps a copy of each. Serve runs on a
 * thread per connection: it reads a head and the body announced by Content-Length, records both,
 * then sends what the responder returns. Threads share FRequests under FLock, while the connection
 * number and the close flag are atomics.
 */
#include "tests/support/recording_server.h"

#include <strings.h>

#include <utility>

#include "tests/support/text.h"

namespace vextor::test {

std::string HeaderOf(const std::string& ARequest, const std::string& AName) {
  // Starting at the first CR LF skips the request line.
  std::size_t pos = ARequest.find("\r\n");
  while (pos != std::string::npos && pos + 2 < ARequest.size()) {
    const std::size_t end = ARequest.find("\r\n", pos + 2);
    const std::string line = ARequest.substr(pos + 2, end - pos - 2);
    const std::size_t colon = line.find(':');
    // The colon's position must equal the name's length, or a search for "Accept" would also match
    // "Accept-Encoding: gzip".
    if (colon != std::string::npos && strncasecmp(line.c_str(), AName.c_str(), AName.size()) == 0 &&
        colon == AName.size()) {
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
    pos = end;
  }
  return {};
}

TRecordingServer::TRecordingServer(TResponder AResponder)
    : FResponder(std::move(AResponder)), FServer([this](TServerConn& AConn) { Serve(AConn); }) {}

TRecordingServer::TRecordingServer(std::vector<std::string> AReplies)
    : TRecordingServer([replies = std::move(AReplies)](int AIndex, const TRecorded&) {
        return AIndex < static_cast<int>(replies.size()) ? replies[static_cast<std::size_t>(AIndex)] : std::string();
      }) {}

String TRecordingServer::Url(const std::string& APath) const { return Text(LoopbackUrl(Port(), APath)); }

std::vector<TRecorded> TRecordingServer::Requests() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

TRecorded TRecordingServer::Request(std::size_t AIndex) const {
  const auto requests = Requests();
  return AIndex < requests.size() ? requests[AIndex] : TRecorded{};
}

void TRecordingServer::Serve(TServerConn& AConn) {
  const int connection = ++FConnections;
  for (;;) {
    TRecorded request;
    request.Connection = connection;
    request.Head = AConn.ReadRequest();
    if (request.Head.empty()) {
      FPeerClosed = true;
      return;
    }
    const std::string length = HeaderOf(request.Head, "Content-Length");
    if (!length.empty()) request.Body = AConn.ReadExactly(std::stoul(length));
    int index = 0;
    {
      // Index and record are taken under one lock, so two connections never get the same index.
      const std::lock_guard<std::mutex> lock(FLock);
      index = static_cast<int>(FRequests.size());
      FRequests.push_back(request);
    }
    FPeerClosed = false;
    // Called without FLock, so a responder may itself call Requests; two connections can be in it
    // at once.
    const std::string answer = FResponder(index, request);
    if (answer.empty() || !AConn.Send(answer)) return;
    if (answer.find("Connection: close\r\n") != std::string::npos) {
      // Closing only the write side ends the answer for the client while its own close can still
      // be observed.
      AConn.ShutdownWrite();
      FPeerClosed = AConn.WaitForPeerClose(10000);
      return;
    }
  }
}

}  // namespace vextor::test
