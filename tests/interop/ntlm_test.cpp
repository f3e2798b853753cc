// The client's NTLM scheme against ntlm_server.py, which recomputes the
// NTLMv2 answer (NTv2 and LMv2) with Debian's python3-ntlm-auth from the
// account it was started with.

#include <gtest/gtest.h>

#include <string>

#include "errors/exceptions.h"
#include "http/auth_ntlm.h"
#include "http/client.h"
#include "platform/utf16_string.h"
#include "tests/interop/ntlm_server.h"
#include "tests/support/server_suite.h"

namespace vextor {
namespace {

// The account the server knows; the client types the domain in another case.
constexpr const char* kUser = test::kNTLMUser;
constexpr const char* kDomain = test::kNTLMDomain;
constexpr const char* kPassword = test::kNTLMPassword;

using test::TNTLMServer;
using NTLMTest = test::TServerSuite<TNTLMServer>;

// 401, type 1, type 2 with target information, type 3 on the same
// connection: the server accepts both the NTv2 and the LMv2 response.
TEST_F(NTLMTest, RightPasswordIsAcceptedByAnIndependentCheck) {
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(u"VEXTOR-DOM\\Alice");
  http.Request().SetPassword(Utf8ToString(kPassword));
  EXPECT_EQ(StringToUtf8(http.Get(Server().Url())), "ntlm-ok: Alice, LM: LMv2") << Server().Log();
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.AuthRetries(), 2);

  // The connection is authenticated: the next operation goes through.
  EXPECT_EQ(StringToUtf8(http.Get(Server().Url())), "ntlm-ok: Alice, on this connection");
  EXPECT_EQ(http.AuthRetries(), 0);

  // A new connection runs the exchange again (the finished scheme object
  // went with the old connection).
  http.Disconnect();
  EXPECT_EQ(http.Request().Authentication(), nullptr);
  EXPECT_EQ(StringToUtf8(http.Get(Server().Url())), "ntlm-ok: Alice, LM: LMv2");
  EXPECT_EQ(http.AuthRetries(), 2);
}

// A wrong password: the type 3 is refused, the scheme gives up after its
// third step, and the next 401 raises the protocol error.
TEST_F(NTLMTest, WrongPasswordEndsWithTheProtocolError) {
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(Utf8ToString(std::string(kDomain) + "\\" + kUser));
  http.Request().SetPassword(u"correct horse 1");
  try {
    http.Get(Server().Url());
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& error) {
    EXPECT_EQ(error.ErrorCode(), 401);
    EXPECT_EQ(StringToUtf8(error.Message()), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StringToUtf8(error.ErrorMessage()), "<html><body>NTLM required</body></html>");
  }
  EXPECT_EQ(http.AuthRetries(), http.MaxAuthRetries());
  EXPECT_NE(Server().Log().find("NTv2 response does not match"), std::string::npos) << Server().Log();
}

}  // namespace
}  // namespace vextor
