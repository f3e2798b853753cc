// The record of one operation's exchange: each request as it went on the
// wire with the answer it got, where the client connected, what TLS
// settled, and when each step happened. The client fills it as the
// operation runs; a caller reads it after the operation returns or raises,
// until the next operation starts a new one.
#pragma once

#include <cstdint>
#include <vector>

#include "net/connect_times.h"
#include "net/tls_details.h"
#include "platform/utf16_string.h"

namespace vextor {

class TIdIOHandler;

// Times of one request on the process clock (platform/clock.h,
// milliseconds); -1 for a step that did not happen.
struct TIdHTTPRequestTimes {
  std::int64_t Start = -1;  // the request began: its connection not yet chosen
  // The steps of the connection opened for this request; all -1 when a kept
  // connection served it.
  TIdConnectTimes Connect;
  std::int64_t Sent = -1;       // the request line, headers and body were written
  std::int64_t FirstByte = -1;  // the first byte of the answer arrived
  std::int64_t End = -1;        // the answer was read, or the request failed
};

// One request of an operation (a redirect hop, an authentication round).
struct TIdHTTPExchangeRequest {
  String RequestLine;           // "GET /index.html HTTP/1.1"
  std::vector<String> Headers;  // the header lines as sent, passwords and cookies included
  String StatusLine;            // of the final answer to it; empty when none was read
  String Location;              // the answer's "Location"; empty when it had none
  TIdHTTPRequestTimes Times;
};

struct TIdHTTPExchange {
  std::vector<TIdHTTPExchangeRequest> Requests;  // in the order sent
  // The peer of the connection the last request went on: the proxy's
  // address when a proxy was used.
  String PeerIP;
  int PeerPort = 0;
  // The proxy as configured (empty host: none).
  String ProxyHost;
  int ProxyPort = 0;
  // What the handshake of the last request's connection settled; empty
  // without TLS.
  TIdTLSDetails TLS;
  std::int64_t Start = -1;  // the operation began
  std::int64_t End = -1;    // it returned or raised

  // Starts the record of a new operation through the proxy AProxyHost
  // (empty: none).
  void Begin(const String& AProxyHost, int AProxyPort);
  // Adds a request; the others below fill in the last one (they do nothing
  // while there is none).
  void BeginRequest();
  // AHead: the request line and header block as composed, CR LF after each.
  void NoteRequestHead(StringView AHead);
  // After connecting (or finding the connection open): the peer and the
  // handler's TLS details, and with ANewConnection its connect times.
  void NoteConnection(const TIdIOHandler* AIOHandler, bool ANewConnection);
  // The request was written: from now on AIOHandler watches for the answer.
  void NoteSent(TIdIOHandler& AIOHandler);
  // The answer's head was read.
  void NoteAnswer(const TIdIOHandler* AIOHandler, const String& AStatusLine, const String& ALocation);
  // The request ended (normally or not), and with it, for now, the operation.
  void EndRequest();
};

}  // namespace vextor
