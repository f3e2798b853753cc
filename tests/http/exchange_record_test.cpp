/*
 * Checks the record that the HTTP client keeps of its latest operation: the lines sent and
 * received, the times of the steps, the peer and the TLS details. The tests script a server, run
 * Get on a client and compare Exchange() with the script, with what the server saw or with the
 * expected order of times. A time of -1 marks a step that did not take place. Since the next
 * operation replaces the record, its contents are checked between calls.
 */
#include "http/exchange_record.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "http/client.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"
#include "tests/support/tls_client.h"
#include "tests/support/tls_server.h"

namespace vextor {
namespace {

using test::TRecorded;
using test::TRecordingServer;
using test::Utf8;

// Content-Length comes from the body, so the client can find the end of a reply without a close
// and the connection can serve the next one. AHeaders is empty or made of whole lines with their
// CRLF, because the length line follows it directly. A body of "page" gives "Content-Length: 4".
std::string Reply(const std::string& AStatus, const std::string& AHeaders, const std::string& ABody) {
  return "HTTP/1.1 " + AStatus + "\r\n" + AHeaders + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" +
         ABody;
}

// The request line and header lines as the record holds them, joined back
// into the head the server read.
std::string HeadOf(const TIdHTTPExchangeRequest& ARequest) {
  std::string head = Utf8(ARequest.RequestLine) + "\r\n";
  for (const String& line : ARequest.Headers) head += Utf8(line) + "\r\n";
  return head + "\r\n";
}

// The steps of one request happen in order.
void ExpectInOrder(const TIdHTTPRequestTimes& ATimes) {
  // Neighbouring times may be equal when two steps fall in the same clock tick. With Start at zero
  // or more, the chain also rules out -1 for the later steps.
  EXPECT_GE(ATimes.Start, 0);
  EXPECT_LE(ATimes.Start, ATimes.Sent);
  EXPECT_LE(ATimes.Sent, ATimes.FirstByte);
  EXPECT_LE(ATimes.FirstByte, ATimes.End);
}

TEST(HTTPExchangeRecord, RedirectChainOnAKeptConnection) {
  TRecordingServer server({Reply("302 Found", "Location: /b?x=1\r\n", "moved"),
                           Reply("301 Moved Permanently", "Location: /c\r\n", ""), Reply("200 OK", "", "page")});
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(Utf8(http.Get(server.Url("/a"))), "page");

  const TIdHTTPExchange& record = http.Exchange();
  const std::vector<TRecorded> seen = server.Requests();
  ASSERT_EQ(record.Requests.size(), 3U);
  ASSERT_EQ(seen.size(), 3U);
  // A row holds the request line, status line and Location of one request. The target in a row is
  // the Location of the row before, query included.
  const std::vector<std::vector<std::string>> expected = {
      {"GET /a HTTP/1.1", "HTTP/1.1 302 Found", "/b?x=1"},
      {"GET /b?x=1 HTTP/1.1", "HTTP/1.1 301 Moved Permanently", "/c"},
      {"GET /c HTTP/1.1", "HTTP/1.1 200 OK", ""}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TIdHTTPExchangeRequest& request = record.Requests[i];
    EXPECT_EQ(Utf8(request.RequestLine), expected[i][0]);
    EXPECT_EQ(Utf8(request.StatusLine), expected[i][1]);
    EXPECT_EQ(Utf8(request.Location), expected[i][2]);
    // The record holds what went on the wire.
    EXPECT_EQ(HeadOf(request), seen[i].Head);
    ExpectInOrder(request.Times);
  }
  EXPECT_EQ(server.Connections(), 1);
  // Only the first request opened the connection; a literal address is not resolved.
  const TIdConnectTimes& first = record.Requests[0].Times.Connect;
  EXPECT_EQ(first.ResolveStart, -1);
  EXPECT_GE(first.ConnectStart, record.Requests[0].Times.Start);
  EXPECT_LE(first.ConnectStart, first.ConnectEnd);
  // Plain http has no TLS handshake, so its time stays unset although the connect took place.
  EXPECT_EQ(first.HandshakeStart, -1);
  EXPECT_EQ(record.Requests[1].Times.Connect.ConnectStart, -1);
  EXPECT_EQ(record.Requests[2].Times.Connect.ConnectStart, -1);
  EXPECT_EQ(Utf8(record.PeerIP), "127.0.0.1");
  EXPECT_EQ(record.PeerPort, server.Port());
  EXPECT_TRUE(record.ProxyHost.empty());
  EXPECT_TRUE(record.TLS.Empty());
  EXPECT_LE(record.Start, record.Requests[0].Times.Start);
  // The operation ends exactly when its last request does, while its start may come before that of
  // the first request.
  EXPECT_EQ(record.End, record.Requests[2].Times.End);
}

TEST(HTTPExchangeRecord, KeptAfterAFailureAndReplacedByTheNextOperation) {
  TRecordingServer server({Reply("404 Not Found", "", "gone"), Reply("200 OK", "", "ok")});
  TIdHTTP http;
  // The 404 leaves Get as an exception, yet the record with its status line can still be read
  // afterwards.
  EXPECT_THROW(http.Get(server.Url("/missing")), EIdHTTPProtocolException);
  ASSERT_EQ(http.Exchange().Requests.size(), 1U);
  EXPECT_EQ(Utf8(http.Exchange().Requests[0].StatusLine), "HTTP/1.1 404 Not Found");
  ExpectInOrder(http.Exchange().Requests[0].Times);

  // The second operation goes on the kept connection and starts a new record.
  EXPECT_EQ(Utf8(http.Get(server.Url("/here"))), "ok");
  ASSERT_EQ(http.Exchange().Requests.size(), 1U);
  EXPECT_EQ(Utf8(http.Exchange().Requests[0].RequestLine), "GET /here HTTP/1.1");
  EXPECT_EQ(http.Exchange().Requests[0].Times.Connect.ConnectStart, -1);
  EXPECT_EQ(http.Exchange().PeerPort, server.Port());

  // Refused: the request was composed, the connect began and failed.
  const test::TRefusedPort refused;
  EXPECT_THROW(http.Get(test::Text(test::LoopbackUrl("http", refused.Port(), "/"))), EIdSocketError);
  ASSERT_EQ(http.Exchange().Requests.size(), 1U);
  // This reference points into the current record, so it must not be used after the next Get,
  // which replaces the record.
  const TIdHTTPExchangeRequest& failed = http.Exchange().Requests[0];
  EXPECT_EQ(Utf8(failed.RequestLine), "GET / HTTP/1.1");
  EXPECT_TRUE(failed.StatusLine.empty());
  EXPECT_EQ(failed.Times.Sent, -1);
  EXPECT_GE(failed.Times.End, failed.Times.Start);

  // Refused before anything was composed: no request, the operation timed.
  EXPECT_THROW(http.Get(u"https://127.0.0.1/"), EIdIOHandlerPropInvalid);
  EXPECT_TRUE(http.Exchange().Requests.empty());
  EXPECT_GE(http.Exchange().End, http.Exchange().Start);
}

TEST(HTTPExchangeRecord, TLSDetailsOfTheHandshake) {
  // The names given here come back in the same order as the certificate's alternative names below.
  const test::TTestPki pki({"localhost", "127.0.0.1"});
  test::TTlsServer server(pki, [](test::TTlsConn& AConn) {
    AConn.ReadUntil("\r\n\r\n");
    AConn.Send(Reply("200 OK", "", "secret"));
    AConn.WaitForPeerClose();
  });
  test::TTlsClientOf<TIdHTTP> client(pki);
  EXPECT_EQ(Utf8(client.Client.Get(test::Text(test::LoopbackUrl("https", server.Port(), "/")))), "secret");

  const TIdTLSDetails& tls = client.Client.Exchange().TLS;
  EXPECT_EQ(Utf8(tls.Protocol), "TLSv1.3");
  EXPECT_FALSE(tls.Cipher.empty());
  EXPECT_EQ(Utf8(tls.Subject), "CN=localhost");
  EXPECT_EQ(Utf8(tls.Issuer), "CN=Vextor Test CA");
  ASSERT_EQ(tls.AltNames.size(), 2U);
  EXPECT_EQ(Utf8(tls.AltNames[0]), "DNS:localhost");
  EXPECT_EQ(Utf8(tls.AltNames[1]), "IP Address:127.0.0.1");
  // The form is checked, not the value: date, T, time to the second and a closing Z for UTC.
  EXPECT_TRUE(std::regex_match(Utf8(tls.NotAfter), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // The handler keeps them; the record's are a copy.
  EXPECT_EQ(client.Handler.TLSDetails().Subject, tls.Subject);
  const TIdConnectTimes& times = client.Client.Exchange().Requests.at(0).Times.Connect;
  // The handshake runs over the finished TCP connection, so it cannot start before the connect
  // ends.
  EXPECT_LE(times.ConnectEnd, times.HandshakeStart);
  EXPECT_LE(times.HandshakeStart, times.HandshakeEnd);
}

}  // namespace
}  // namespace vextor
