/*
 * Runs one HTTP response through the response reader and gathers what came of it in a plain value
 * that tests can compare and print. Both exchange functions copy the setup into a client and give
 * it a connection, a loopback socket or an in-memory handler, before they call ReadExchange. That
 * function reads the head, then the body, and puts a failure into the result as text.
 */
#include "tests/http/exchange.h"

#include <ostream>

#include "http/response_reader.h"
#include "platform/exception.h"
#include "tests/support/memory_transport.h"
#include "tests/support/test_server.h"

namespace vextor::test {

std::ostream& operator<<(std::ostream& AOut, const TExchangeResult& AResult) {
  AOut << "{code " << AResult.Code << " \"" << StringToUtf8(AResult.StatusLine) << "\", version "
       << (AResult.Version == TIdHTTPProtocolVersion::pv1_1 ? "1.1" : "1.0") << ", headers [";
  for (const String& line : AResult.Headers) AOut << StringToUtf8(line) << "|";
  return AOut << "], body \"" << AResult.Body << "\", keep-alive " << AResult.KeepAlive << ", error \"" << AResult.Error
              << "\"}";
}

TExchangeResult ReadExchange(THTTPTestClient& AClient, const String& AMethod) {
  TIdHTTPProtocol protocol(AClient, &AClient);
  TIdHTTPRequest& request = protocol.Request();
  TIdHTTPResponse& response = protocol.Response();
  request.SetMethod(AMethod);
  TMemoryStream body;
  // The body collects in this local stream, so its bytes are copied into the result before the
  // function returns.
  response.SetContentStream(&body);
  TExchangeResult result;
  try {
    ReadResponseHead(AClient, response, AClient.HeaderLimit);
    ReadBody(AClient, request, response);
  } catch (const Exception& e) {
    result.Error = StringToUtf8(e.ClassName() + u": " + e.Message());
  }
  // These fields are filled after a failure too, so the result shows how much was parsed before
  // the exception.
  result.Code = response.ResponseCode();
  result.StatusLine = response.ResponseText();
  result.Version = response.ResponseVersion();
  for (int i = 0; i < response.RawHeaders().Count(); ++i) result.Headers.push_back(response.RawHeaders()[i]);
  result.Body.assign(reinterpret_cast<const char*>(body.Memory()), static_cast<std::size_t>(body.Size()));
  result.KeepAlive = response.KeepAlive();
  return result;
}

namespace {

void Apply(THTTPTestClient& AClient, const TExchangeSetup& ASetup) {
  AClient.Version = ASetup.Version;
  AClient.Options = ASetup.Options;
  AClient.HeaderLimit = ASetup.HeaderLimit;
}

}  // namespace

TExchangeResult ExchangeOverLoopback(const std::vector<std::string>& APieces, const TExchangeSetup& ASetup,
                                     bool AStayOpen) {
  TScriptServer server([&](TServerConn& AConn) {
    AConn.ReadRequest();
    for (const std::string& piece : APieces) {
      // A failed send ends the script; the remaining pieces are not tried.
      if (!AConn.Send(piece)) return;
    }
    if (AStayOpen) AConn.WaitForPeerClose();
  });
  THTTPTestClient client;
  Apply(client, ASetup);
  client.Connect(u"127.0.0.1", server.Port());
  // The wire request is the same GET whatever ASetup.Method says. The method steers how the reply
  // is read, as with HEAD, whose reply has no body.
  client.IOHandler()->Write(u"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  TExchangeResult result = ReadExchange(client, ASetup.Method);
  client.Disconnect();
  return result;
}

TExchangeResult ExchangeInMemory(const std::string& AReply, int AChunk, const TExchangeSetup& ASetup) {
  TIdIOHandlerMemory handler(TIdOctets(AReply.begin(), AReply.end()), AChunk);
  THTTPTestClient client;
  Apply(client, ASetup);
  client.SetIOHandler(&handler);
  handler.Open();
  TExchangeResult result = ReadExchange(client, ASetup.Method);
  // The handler is a local object, so the client lets go of it before both are destroyed.
  client.SetIOHandler(nullptr);
  return result;
}

}  // namespace vextor::test
