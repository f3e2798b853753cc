/*
 * Fills the record of one HTTP operation while it runs. Begin resets the record, BeginRequest
 * appends an entry, and the Note methods then write to the last entry or, for peer and TLS
 * details, to fields shared by the whole exchange, where a later request overwrites an earlier
 * one. EndRequest closes the entry or drops it.
 */
#include "http/exchange_record.h"

#include "net/io_handler.h"
#include "net/io_handler_socket.h"
#include "net/tls_io_handler.h"
#include "platform/clock.h"

namespace vextor {

void TIdHTTPExchange::Begin(const String& AProxyHost, int AProxyPort) {
  *this = TIdHTTPExchange();
  ProxyHost = AProxyHost;
  // A port passed without a proxy host is recorded as 0.
  ProxyPort = AProxyHost.empty() ? 0 : AProxyPort;
  Start = ClockTicks();
}

void TIdHTTPExchange::BeginRequest() {
  Requests.emplace_back();
  Requests.back().Times.Start = ClockTicks();
}

void TIdHTTPExchange::NoteRequestHead(StringView AHead) {
  if (Requests.empty()) return;
  TIdHTTPExchangeRequest& request = Requests.back();
  request.Headers.clear();
  // The request line, the header lines, then the empty line that ends them.
  bool first = true;
  for (std::size_t start = 0; start < AHead.size();) {
    std::size_t end = AHead.find(u"\r\n", start);
    if (end == StringView::npos) end = AHead.size();
    const StringView line = AHead.substr(start, end - start);
    // Skips the CR LF; when none was found, end is the size, so start passes it and the loop
    // stops.
    start = end + 2;
    if (first) {
      request.RequestLine = String(line);
      first = false;
    } else if (!line.empty()) {
      request.Headers.emplace_back(line);
    }
  }
}

void TIdHTTPExchange::NoteConnection(const TIdIOHandler* AIOHandler, bool ANewConnection) {
  if (Requests.empty()) return;
  const auto* socket = dynamic_cast<const TIdIOHandlerSocket*>(AIOHandler);
  if (socket != nullptr && socket->Binding() != nullptr) {
    PeerIP = socket->Binding()->PeerIP();
    PeerPort = socket->Binding()->PeerPort();
    if (ANewConnection) Requests.back().Times.Connect = socket->ConnectTimes();
  }
  const auto* tls = dynamic_cast<const TIdSSLIOHandlerSocketBase*>(AIOHandler);
  // Assigned in either case, so that a plain connection after a TLS one does not keep the earlier
  // details.
  TLS = tls != nullptr && !tls->PassThrough() ? tls->TLSDetails() : TIdTLSDetails();
}

void TIdHTTPExchange::NoteSent(TIdIOHandler& AIOHandler) {
  if (Requests.empty()) return;
  Requests.back().Times.Sent = ClockTicks();
  AIOHandler.WatchArrival();
}

void TIdHTTPExchange::NoteAnswer(const TIdIOHandler* AIOHandler, const String& AStatusLine, const String& ALocation) {
  if (Requests.empty()) return;
  TIdHTTPExchangeRequest& request = Requests.back();
  request.StatusLine = AStatusLine;
  request.Location = ALocation;
  if (AIOHandler != nullptr) request.Times.FirstByte = AIOHandler->FirstArrival();
}

void TIdHTTPExchange::EndRequest() {
  // Each request moves this forward, so the last one gives the operation's end.
  End = ClockTicks();
  if (Requests.empty()) return;
  // A request that failed before it was composed was never made: it leaves
  // no entry.
  if (Requests.back().RequestLine.empty()) {
    Requests.pop_back();
  } else if (Requests.back().Times.End < 0) {
    // An end time already set is kept, so a repeated call does not shift it.
    Requests.back().Times.End = End;
  }
}

}  // namespace vextor
