/*
 * Exercises the HTTP authentication schemes (Basic, Digest and NTLM), the registry that finds them
 * by name, and the functions that choose one for a server's or proxy's challenge. The usual path
 * is to give a scheme its credentials and challenge lines, call Next to learn whether it can go
 * on, and then call Authentication for the header value; the current step moves along with these
 * calls, so their order matters. Random and time-dependent inputs are replaced by constants, which
 * lets answers be compared with published values. The later tests drive the same schemes through
 * AuthorizeServer and AuthorizeProxy, and then through the clean-up after a disconnection. The
 * registry is shared by the whole process, so a test that adds a name removes it again.
 */
#include "http/authentication.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "http/auth_basic.h"
#include "http/auth_digest.h"
#include "http/auth_ntlm.h"
#include "platform/clock.h"
#include "platform/streams.h"
#include "text/base64.h"

namespace vextor {
namespace {

// Turns library strings into UTF-8, so that they compare with narrow literals and print readably
// when a check fails.
std::string U8(StringView AText) { return StringToUtf8(AText); }

// Builds a list of challenge lines owned by the returned pointer. Used as *Lines(...) in a call,
// the list is destroyed at the end of that statement, while Next and FindChallengeLine come later,
// so the tests rely on the scheme keeping what it needs.
std::unique_ptr<TStringList> Lines(std::initializer_list<const char16_t*> ALines) {
  auto result = std::make_unique<TStringList>();
  for (const char16_t* line : ALines) result->Add(line);
  return result;
}

TEST(AuthRegistry, NamesIgnoreCaseAndReplaceInPlace) {
  EXPECT_EQ(FindAuthScheme(u"basic"), AuthenticationClassOf<TIdBasicAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"DIGEST"), AuthenticationClassOf<TIdDigestAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"Ntlm"), AuthenticationClassOf<TIdNTLMAuthentication>());
  // An unregistered name gives null and does not throw, which lets a caller pass over schemes it
  // does not know.
  EXPECT_EQ(FindAuthScheme(u"Negotiate"), nullptr);

  RegisterAuthScheme(u"X-Test", AuthenticationClassOf<TIdBasicAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"x-test"), AuthenticationClassOf<TIdBasicAuthentication>());
  RegisterAuthScheme(u"x-TEST", AuthenticationClassOf<TIdDigestAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"X-Test"), AuthenticationClassOf<TIdDigestAuthentication>());
  // One removal is enough to make the name unknown, in whatever case it is written. Had the second
  // registration added an entry instead of replacing the first, one could still be found
  // afterwards.
  UnregisterAuthScheme(u"X-TEST");
  EXPECT_EQ(FindAuthScheme(u"X-Test"), nullptr);
}

TEST(AuthBase, CredentialsAndChallengeLines) {
  TIdBasicAuthentication auth;
  auth.SetUsername(u" spaced user ");
  auth.SetPassword(u"pa:ss word ");
  EXPECT_EQ(U8(auth.Username()), " spaced user ");
  EXPECT_EQ(U8(auth.Password()), "pa:ss word ");
  // An empty password removes the entry altogether: -1 means that the name is not in the list,
  // which differs from a name with an empty value.
  auth.SetPassword(u"");
  EXPECT_EQ(auth.Params().IndexOfName(u"Password"), -1);

  auth.SetAuthParams(*Lines({u"Negotiate", u"basic realm=\"a\"", u"Basic realm=\"b\""}));
  // The first line whose scheme matches wins, so realm "a" is found and not "b". The line comes
  // back as the server wrote it, with its lower-case name.
  EXPECT_EQ(U8(auth.FindChallengeLine(u"Basic")), "basic realm=\"a\"");
  EXPECT_EQ(U8(auth.FindChallengeLine(u"Digest")), "");
}

TEST(AuthBasic, AnswerAndSteps) {
  TIdBasicAuthentication auth;
  // User name and password are kept in the same Params list as the challenge's parameters, so a
  // server sending Username= could otherwise supply the user. The parameter must not count as a
  // credential.
  auth.SetAuthParams(*Lines({u"Basic realm=\"WallyWorld\", charset=\"UTF-8\", Username=evil"}));
  EXPECT_EQ(auth.Next(), TIdAuthWhatsNext::wnAskTheProgram);  // the server names no user for us
  EXPECT_EQ(U8(auth.Realm()), "WallyWorld");
  // Values read from Params keep their quotes, while Realm() returns the text without them.
  EXPECT_EQ(U8(auth.Params().Values(u"charset")), "\"UTF-8\"");

  EXPECT_EQ(U8(auth.Authentication()), "") << "no credentials, nothing to send";
  auth.SetUsername(u"Aladdin");
  auth.SetPassword(u"open sesame");
  EXPECT_EQ(auth.Next(), TIdAuthWhatsNext::wnDoRequest);
  EXPECT_EQ(U8(auth.Authentication()), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(auth.CurrentStep(), 0);
  // Basic has a single answer. Being asked again at step 1 means that it was refused, and sending
  // the same credentials once more would not help.
  auth.SetCurrentStep(1);
  EXPECT_EQ(auth.Next(), TIdAuthWhatsNext::wnFail);

  // UTF-8, so that no two passwords share an answer: U+00E9 and U+0141
  // are two bytes each.
  auth.SetUsername(u"\u00e9");
  auth.SetPassword(u"\u0141");
  // The bytes encoded are c3 a9 for the user, 3a for the colon and c5 81 for the password. The
  // first three give "w6k6" and the last two give "xYE=".
  EXPECT_EQ(U8(auth.Authentication()), "Basic w6k6xYE=");
}

// RFC 2617 section 3.5, with the parameters of its challenge.
class DigestTest : public ::testing::Test {
 protected:
  // Runs one full round on the fixture's FAuth: set the challenge, let Next accept it (step 1),
  // and take the answer, which puts the step back to 0. The Basic line comes first so that the
  // scheme has to look for its own. FAuth outlives the call, so a second call in the same test
  // continues with its nonce count.
  String Answer(const char16_t* AChallenge, const char16_t* ACnonce = u"0a4f113b") {
    FAuth.SetAuthParams(*Lines({u"Basic realm=\"x\"", AChallenge}));
    // The lambda captures the pointer and not the text, so ACnonce has to outlive every later use
    // of the source; the string literals passed here do.
    FAuth.SetCnonceSource([ACnonce] { return String(ACnonce); });
    EXPECT_EQ(FAuth.Next(), TIdAuthWhatsNext::wnDoRequest);
    EXPECT_EQ(FAuth.CurrentStep(), 1);
    const String result = FAuth.Authentication();
    EXPECT_EQ(FAuth.CurrentStep(), 0);
    return result;
  }

  void SetUp() override {
    // These credentials and the request are part of every hash below. Changing a letter or a case
    // changes all the expected responses.
    FAuth.SetUsername(u"Mufasa");
    FAuth.SetPassword(u"Circle Of Life");
    FAuth.SetRequest(u"GET", u"/dir/index.html");
  }

  TIdDigestAuthentication FAuth;
};

constexpr const char16_t* kRfcChallenge =
    u"Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
    u"opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST_F(DigestTest, PublishedExample) {
  // Before any challenge there is nothing to compute, and the answer is the bare scheme name.
  EXPECT_EQ(U8(FAuth.Authentication()), "Digest");
  // The challenge names no algorithm, yet the answer states MD5, the default. The whole string is
  // compared, so the order of the parameters and which of them are quoted (nc is not) are checked
  // too.
  EXPECT_EQ(U8(Answer(kRfcChallenge)),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", algorithm=\"MD5\", uri=\"/dir/index.html\", "
            "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST_F(DigestTest, QopChoiceAlgorithmsAndOpaque) {
  struct Case {
    const char16_t* Challenge;
    const char* Tail;  // from qop (or response) to the end
    // Rows that leave this out send no body. The first two rows have the same challenge and differ
    // only here, and that alone moves the choice from auth to auth-int.
    bool Body = false;
  } const cases[] = {
      // auth-int needs a body to hash: without one, auth.
      {u"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
       "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\""},
      // With a body ("a=1") auth-int covers it.
      {u"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
       "qop=\"auth-int\", nc=00000001, cnonce=\"0a4f113b\", response=\"63eb6b4b47a8bd6702177c8283eb150d\"", true},
      // auth-int alone: an absent body hashes as empty.
      {u"Digest realm=\"testrealm@host.com\", qop=\"auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
       "qop=\"auth-int\", nc=00000001, cnonce=\"0a4f113b\", response=\"5e6610ecf9ba3017a4870ad48e3ad30b\""},
      {u"Digest realm=\"testrealm@host.com\", qop=auth, algorithm=SHA-256-sess, "
       u"nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
       "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
       "response=\"b8822e12417cb7750f4e2b8515f0dcf25b7dd26993e80bee1426201446a7f59b\""},
      // No qop: no nc and cnonce, and no opaque unless sent.
      {u"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
       "response=\"670fd8c2df070c60b045671b8b24ff02\""},
      {u"Digest realm=\"testrealm@host.com\", qop=auth, algorithm=MD5-sess, "
       u"nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
       "qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", response=\"8e3825c57e897f5a0dec6c2d4e5059d0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Challenge));
    // A new object for each row keeps nc at 00000001. With one shared object, the repeated nonce
    // would make the second row count 2 and change its response.
    TIdDigestAuthentication fresh;
    fresh.SetUsername(u"Mufasa");
    fresh.SetPassword(u"Circle Of Life");
    fresh.SetRequest(u"GET", u"/dir/index.html");
    fresh.SetAuthParams(*Lines({c.Challenge}));
    fresh.SetCnonceSource([] { return String(u"0a4f113b"); });
    ASSERT_EQ(fresh.Next(), TIdAuthWhatsNext::wnDoRequest);
    TMemoryStream body;
    body.WriteBuffer("a=1", 3);
    fresh.SetRequestBody(c.Body ? &body : nullptr);
    EXPECT_EQ(body.Position(), 3) << "the position is put back";
    const std::string answer = U8(fresh.Authentication());
    const std::string uri = "uri=\"/dir/index.html\", ";
    const std::size_t at = answer.find(uri);
    // Must stop the test here: npos plus the length of uri would wrap around to a small offset,
    // and the comparison below would look at the wrong part.
    ASSERT_NE(at, std::string::npos) << answer;
    // Comparing to the very end also proves what is absent: a row without opaque in its challenge
    // fails if one is added after the response.
    EXPECT_EQ(answer.substr(at + uri.size()), c.Tail);
  }
}

TEST_F(DigestTest, NonceCountRestartsForANewNonce) {
  // The first answer is thrown away; it only uses up count 1 for this nonce.
  Answer(kRfcChallenge);
  const std::string second = U8(Answer(kRfcChallenge, u"c2"));
  // The same nonce is answered a second time, so nc rises to 00000002. It is part of the hash, as
  // is the new cnonce, hence a different response.
  EXPECT_NE(second.find("nc=00000002, cnonce=\"c2\", response=\"81ce22308bf074dbc80f3cfe23f82f1d\""), std::string::npos)
      << second;
  const std::string fresh =
      U8(Answer(u"Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"new\", stale=TRUE, domain=\"/a /b\", "
                u"algorithm=\"md5\""));
  // The algorithm is repeated in the server's own spelling, lower case here, although matching it
  // ignores case.
  EXPECT_NE(fresh.find("nonce=\"new\", algorithm=\"md5\""), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("nc=00000001"), std::string::npos);
  // The earlier challenge on this object did send an opaque value. It belongs to that challenge
  // and must not be carried into the answer for the new one.
  EXPECT_EQ(fresh.find("opaque"), std::string::npos);
  // stale=TRUE is recognised in upper case, and the domain value splits at its blank into "/a" and
  // "/b".
  EXPECT_TRUE(FAuth.Stale());
  EXPECT_EQ(FAuth.DomainList().Count(), 2);
}

TEST_F(DigestTest, ParameterSyntax) {
  // Escaped quotes stay as written; text after a closing quote up to the
  // next comma is dropped; unquoted values are trimmed.
  Answer(u"Digest realm=\"a \\\"b\\\", c\" junk, nonce = n1 , qop=\"auth-int, auth\", opaque=\"o\"");
  // A quote after a backslash does not end the value, and neither does a comma inside the quotes.
  // The value therefore runs to the quote after c, and " junk" is what gets dropped.
  EXPECT_EQ(U8(FAuth.Realm()), "a \\\"b\\\", c");
  EXPECT_EQ(U8(FAuth.Nonce()), "n1");
  EXPECT_EQ(U8(FAuth.Opaque()), "o");
  // The comma within the quoted qop value separates options and does not start a new parameter.
  EXPECT_EQ(FAuth.QopOptions().Count(), 2);
}

// RFC 7616 section 3.9.1: the same challenge with MD5 and with SHA-256.
// The server lists its preference; an algorithm this client does not know
// is passed over, and only Digest challenges that all name one fail.
TEST(Digest, RFC7616AlgorithmsInTheServersOrder) {
  const String sha256 =
      u"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
      u"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  const String md5 =
      u"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
      u"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  // A well-formed challenge whose only problem is its algorithm, so that passing it over cannot be
  // due to anything else.
  const String unknown = u"Digest realm=\"x\", nonce=\"n\", algorithm=SHA3-256";
  const std::string md5Response = "8ca523f5e9506fed4657c9700eebdbec";
  const std::string sha256Response = "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1";
  struct Case {
    std::vector<String> Challenges;
    // The expected response also shows which challenge was answered, because the two hashes differ
    // in length: 32 digits for MD5 and 64 for SHA-256. The first two rows hold the same challenges
    // in opposite order, so position decides and not strength.
    std::string Response;  // empty: EIdInvalidAlgorithm
  } const cases[] = {
      {{sha256, md5}, sha256Response},
      {{md5, sha256}, md5Response},
      {{u"Basic realm=\"x\"", unknown, sha256}, sha256Response},
      {{unknown, md5}, md5Response},
      {{unknown, u"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-512"}, ""},
  };
  for (const Case& c : cases) {
    TIdDigestAuthentication auth;
    auth.SetUsername(u"Mufasa");
    // RFC 7616 writes this password with a small "of", unlike the "Circle Of Life" that DigestTest
    // uses. The two are not interchangeable, since the hash depends on case.
    auth.SetPassword(u"Circle of Life");
    auth.SetRequest(u"GET", u"/dir/index.html");
    auth.SetCnonceSource([] { return String(u"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"); });
    TStringList lines;
    for (const String& line : c.Challenges) lines.Add(line);
    auth.SetAuthParams(lines);
    if (c.Response.empty()) {
      // Next is where an unusable algorithm is noticed, so no answer exists to compare and the
      // loop goes on with the next row.
      EXPECT_THROW(auth.Next(), EIdInvalidAlgorithm);
      continue;
    }
    ASSERT_EQ(auth.Next(), TIdAuthWhatsNext::wnDoRequest);
    const std::string answer = U8(auth.Authentication());
    // The challenge offers auth and auth-int, but no body has been set, so auth is expected in
    // each row.
    EXPECT_NE(answer.find("qop=\"auth\", nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
                          "response=\"" +
                          c.Response + "\""),
              std::string::npos)
        << answer;
  }
}

// The user name: hashed with userhash=true (the parameters of RFC 7616
// section 3.9.2, SHA-512-256), as username* when it is not printable ASCII,
// and quoted with quoted pairs otherwise. The password is hashed in UTF-8.
TEST(Digest, UserNameForms) {
  struct Case {
    const char16_t* User;
    const char16_t* Password;
    const char16_t* Challenge;
    const char16_t* Uri;
    // The first row asks for userhash and shows a digest in place of the name. In the second,
    // u-umlaut is the two UTF-8 bytes C3 BC and is sent as %C3%BC in username*. In the third, each
    // quote and each backslash of the name gets a backslash in front.
    const char* Start;  // the answer up to the realm
    const char* Tail;   // from the response to the end
  } const cases[] = {
      {u"J\u00e4s\u00f8n Doe", u"Secret, or not?",
       u"Digest realm=\"api@example.org\", qop=\"auth\", algorithm=SHA-512-256, "
       u"nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
       u"opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", charset=UTF-8, userhash=true",
       u"/doe.json", "Digest username=\"793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b\", ",
       "response=\"3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5\", "
       "opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", userhash=true"},
      {u"j\u00fcrgen", u"pw", u"Digest realm=\"r\", nonce=\"n\"", u"/dir/index.html",
       "Digest username*=UTF-8''j%C3%BCrgen, ", "response=\"2bd8a378d5d57bc00c79a64603d3b8ca\""},
      {u"say \"hi\" \\o/", u"pw", u"Digest realm=\"r\", nonce=\"n\"", u"/",
       "Digest username=\"say \\\"hi\\\" \\\\o/\", ", nullptr},
  };
  for (const Case& c : cases) {
    TIdDigestAuthentication auth;
    auth.SetUsername(c.User);
    auth.SetPassword(c.Password);
    auth.SetRequest(u"GET", c.Uri);
    auth.SetCnonceSource([] { return String(u"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v"); });
    auth.SetAuthParams(*Lines({c.Challenge}));
    ASSERT_EQ(auth.Next(), TIdAuthWhatsNext::wnDoRequest);
    const std::string answer = U8(auth.Authentication());
    // rfind with position 0 can match only at the start, so this is a prefix test; a match further
    // on gives npos and fails.
    EXPECT_EQ(answer.rfind(c.Start, 0), 0U) << answer;
    // The third row has no tail, since it is only about how the name is quoted.
    if (c.Tail != nullptr) {
      const std::size_t at = answer.find("response=");
      ASSERT_NE(at, std::string::npos) << answer;
      // The tail runs to the end of the answer: opaque and userhash follow the response in the
      // first row, and nothing follows it in the second.
      EXPECT_EQ(answer.substr(at), c.Tail);
    }
  }
}

TEST_F(DigestTest, UnsupportedAlgorithmAndRandomCnonce) {
  FAuth.SetAuthParams(*Lines({u"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512"}));
  // A try block is used in place of EXPECT_THROW because the message is checked as well as the
  // type.
  try {
    FAuth.Next();
    FAIL() << "no exception";
  } catch (const EIdInvalidAlgorithm& e) {
    EXPECT_EQ(U8(e.Message()), "Unsupported hash algorithm. This implementation supports only MD5 encoding.");
  }

  // No cnonce source is set here, so the scheme makes its own values, unlike the other Digest
  // tests.
  TIdDigestAuthentication random;
  random.SetUsername(u"u");
  random.SetAuthParams(*Lines({u"Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}));
  std::string cnonces[2];
  for (std::string& cnonce : cnonces) {
    // Each answer needs its own Next, because Authentication ends the round by putting the step
    // back to 0.
    random.Next();
    const std::string answer = U8(random.Authentication());
    const std::size_t at = answer.find("cnonce=\"");
    ASSERT_NE(at, std::string::npos);
    // The 8 skipped characters are the text cnonce=" itself, and the value runs up to the next
    // quote. 32 hexadecimal digits stand for 16 bytes.
    cnonce = answer.substr(at + 8, answer.find('"', at + 8) - at - 8);
    EXPECT_EQ(cnonce.size(), 32u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Two rounds with the same challenge must not repeat the value; a constant source would pass the
  // length and digit checks above.
  EXPECT_NE(cnonces[0], cnonces[1]);
}

// MS-NLMP section 4.2.4: user "User", domain "Domain", password "Password".
const TIdNTLMChallengeBytes kServerChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
// Eight equal bytes are easy to spot in the results: they are the run of aa at the end of the LMv2
// answer.
const TIdNTLMChallengeBytes kClientChallenge = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

// Writes two lower-case digits for each byte, the high half first, so 0x4e becomes "4e". The
// digits then appear in byte order, and little-endian fields look reversed: 1 as four bytes reads
// "01000000".
std::string Hex(const std::uint8_t* AData, std::size_t ACount) {
  static const char kDigits[] = "0123456789abcdef";
  std::string result;
  for (std::size_t i = 0; i < ACount; ++i) {
    result += kDigits[AData[i] >> 4];
    result += kDigits[AData[i] & 15];
  }
  return result;
}

std::string Hex(const TIdOctets& AData) { return Hex(AData.data(), AData.size()); }

// Widens each character to two bytes, low byte first, with a high byte of zero. That is UTF-16LE
// for ASCII text only, which is all the tests pass: "WS1" gives 57 00 53 00 31 00.
TIdOctets Utf16(const char* AText) {
  TIdOctets result;
  for (const char* p = AText; *p != 0; ++p) {
    result.push_back(static_cast<std::uint8_t>(*p));
    result.push_back(0);
  }
  return result;
}

// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
TIdOctets TargetInfo() {
  // Each entry is a 16-bit id, a 16-bit length and the data, all little-endian. The length counts
  // bytes: 6 characters of 2 bytes make 0x0c. The whole block is 4 + 12 + 4 + 12 + 4 = 36 bytes, a
  // size RecordedType2 writes out by hand.
  TIdOctets info = {0x02, 0x00, 0x0c, 0x00};
  const TIdOctets domain = Utf16("Domain");
  info.insert(info.end(), domain.begin(), domain.end());
  info.insert(info.end(), {0x01, 0x00, 0x0c, 0x00});
  const TIdOctets server = Utf16("Server");
  info.insert(info.end(), server.begin(), server.end());
  info.insert(info.end(), {0x00, 0x00, 0x00, 0x00});
  return info;
}

// A type 2 message as servers send it: target name "Server", flags with
// target information, the challenge, and the target information.
TIdOctets RecordedType2() {
  // The second row describes the target name: length 12, the same again as the space reserved, and
  // offset 0x38 = 56, followed by the flags. The challenge then fills bytes 24 to 31.
  TIdOctets message = {'N',  'T',  'L',  'M',  'S',  'S',  'P',  0,    0x02, 0x00, 0x00, 0x00,
                       0x0c, 0x00, 0x0c, 0x00, 0x38, 0x00, 0x00, 0x00, 0x33, 0x82, 0x8a, 0xe2};
  message.insert(message.end(), kServerChallenge.begin(), kServerChallenge.end());
  message.insert(message.end(), 8, 0);
  // The target information is 0x24 = 36 bytes long and starts at 0x44 = 68, right after the name:
  // 56 + 12. These numbers are not computed, so a change to either text means changing them here.
  message.insert(message.end(), {0x24, 0x00, 0x24, 0x00, 0x44, 0x00, 0x00, 0x00});
  message.insert(message.end(), {0x06, 0x00, 0x70, 0x17, 0x00, 0x00, 0x00, 0x0f});
  const TIdOctets server = Utf16("Server");
  message.insert(message.end(), server.begin(), server.end());
  const TIdOctets info = TargetInfo();
  // The order has to match the offsets in the header: the name occupies bytes 56 to 67 and the
  // information bytes 68 to 103, 104 bytes in all.
  message.insert(message.end(), info.begin(), info.end());
  return message;
}

TEST(NTLM, PublishedVersion2Values) {
  const TIdNTLMHash key = NTLMResponseKeyV2(u"Password", u"User", u"Domain");
  EXPECT_EQ(Hex(key.data(), key.size()), "0c868a403bfd7a93a3001ef22ef02e3f");
  const TIdOctets nt = NTLMv2Response(key, kServerChallenge, kClientChallenge, 0, TargetInfo());
  // The response is a 16-byte proof, 28 bytes that hold the time and the client's challenge among
  // others, the server's target information and 4 closing bytes: 16 + 28 + 36 + 4 = 84. It must
  // stop on a mismatch, because 16 bytes are read from it next.
  ASSERT_EQ(nt.size(), 16u + 28u + TargetInfo().size() + 4u);
  EXPECT_EQ(Hex(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c");
  // The LMv2 answer is a 16-byte hash followed by the client's own 8-byte challenge, which the
  // server needs in order to repeat the calculation.
  EXPECT_EQ(Hex(LMv2Response(key, kServerChallenge, kClientChallenge)),
            "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
}

// The names go in upper case with one byte per character: "Domain" is 6 bytes at offset 0x20 = 32,
// just after the header, and "ws1" is 3 bytes at 0x26 = 38.
TEST(NTLM, Type1Message) {
  EXPECT_EQ(Hex(NTLMType1Message(u"Domain", u"ws1")),
            "4e544c4d53535000"
            "01000000"
            "07b20000"
            "0600060020000000"
            "0300030026000000"
            "444f4d41494e"
            "575331");
}

class NTLMExchange : public ::testing::Test {
 protected:
  // The time in the answers is 1601-01-01 00:00 UTC, FILETIME's zero.
  TIdManualClock FClock{0, -11644473600000};
  void SetUp() override {
    // The workstation name and the client's challenge normally vary; making them constant,
    // together with the clock, is what makes the type 3 message repeatable down to the byte.
    FAuth.SetInputs({[] { return String(u"ws1"); }, [] { return kClientChallenge; }});
    FAuth.SetUsername(u"Domain\\User");
    FAuth.SetPassword(u"Password");
  }

  // Runs step 1 and returns the type 1 answer.
  std::string Negotiate() {
    // The tests call this before Answer: the type 1 message has to be produced before a type 2
    // message can be taken as its reply.
    EXPECT_EQ(FAuth.Next(), TIdAuthWhatsNext::wnDoRequest);
    return U8(FAuth.Authentication());
  }

  // Takes AChallengeLine as the server's 401 and returns the step 2 answer.
  String Answer(const String& AChallengeLine) {
    TStringList challenges;
    challenges.Add(u"Basic realm=\"x\"");
    // The NTLM line comes second, so the scheme must look for it and not simply read the first
    // line.
    challenges.Add(AChallengeLine);
    FAuth.SetAuthParams(challenges);
    EXPECT_EQ(FAuth.Next(), TIdAuthWhatsNext::wnDoRequest);
    EXPECT_EQ(FAuth.CurrentStep(), 2);
    return FAuth.Authentication();
  }

  TIdNTLMAuthentication FAuth;
};

TEST_F(NTLMExchange, Type3AnswersARecordedType2) {
  EXPECT_EQ(U8(FAuth.Domain()), "Domain");
  EXPECT_EQ(U8(FAuth.User()), "User");
  // NTLM authenticates the connection and not the single request, so the exchange is lost if the
  // connection closes between its messages.
  EXPECT_TRUE(FAuth.KeepAlive());
  EXPECT_EQ(Negotiate(), "NTLM " + U8(EncodeBase64(NTLMType1Message(u"Domain", u"ws1"))));
  const String answer = Answer(u"NTLM " + EncodeBase64(RecordedType2()));
  ASSERT_EQ(U8(answer.substr(0, 5)), "NTLM ");
  TIdOctets type3;
  // Nothing below can be read if decoding fails, so the test stops here.
  ASSERT_TRUE(DecodeBase64(answer.substr(5), type3));

  // Reads two bytes, low one first. The shift binds tighter than the or, so the bytes 40 00 give
  // 0x40 | 0x00 << 8 = 64. The index is not checked, so it must lie inside the message.
  auto le16 = [&type3](std::size_t AAt) { return static_cast<std::size_t>(type3[AAt] | type3[AAt + 1] << 8); };
  auto le32 = [&](std::size_t AAt) { return le16(AAt) | le16(AAt + 2) << 16; };
  // A field's bytes, checking that both lengths agree and it lies inside.
  auto field = [&](std::size_t AAt) {
    EXPECT_EQ(le16(AAt), le16(AAt + 2));
    // A field's descriptor is 8 bytes long: the length, the length again, and a 32-bit offset
    // counted from the start of the message.
    const std::size_t offset = le32(AAt + 4);
    EXPECT_LE(offset + le16(AAt), type3.size());
    return TIdOctets(type3.begin() + offset, type3.begin() + offset + le16(AAt));
  };
  EXPECT_EQ(Hex(TIdOctets(type3.begin(), type3.begin() + 12)), "4e544c4d5353500003000000");
  // The flags are compared as one whole word. They are not an echo of the server's, which read
  // 0xe28a8233 in RecordedType2.
  EXPECT_EQ(le32(60), 0x00018205u);
  EXPECT_EQ(le32(12 + 4), 64u);  // the payload follows the 64-byte header
  EXPECT_EQ(Hex(field(12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  const TIdOctets nt = field(20);
  // The proof equals the one in PublishedVersion2Values because every input is the same: key, both
  // challenges, a time of zero and the target information.
  EXPECT_EQ(Hex(nt.data(), 16), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(Hex(field(28)), Hex(Utf16("Domain")));
  EXPECT_EQ(Hex(field(36)), Hex(Utf16("User")));
  // The workstation was given as "ws1" and is sent in upper case, while the domain and user above
  // keep their spelling.
  EXPECT_EQ(Hex(field(44)), Hex(Utf16("WS1")));
  // The last descriptor is an empty field: length 0, with an offset that points to the very end of
  // the message.
  EXPECT_EQ(le16(52), 0u);
  EXPECT_EQ(le32(52 + 4), type3.size());
  // Fields in the order LM, NT, domain, user, workstation.
  EXPECT_LT(le32(20 + 4), le32(28 + 4));
  EXPECT_LT(le32(36 + 4), le32(44 + 4));

  // The exchange is complete: later requests on the authenticated
  // connection carry no header, and another challenge gives up.
  EXPECT_EQ(FAuth.CurrentStep(), FAuth.Steps());
  // An empty answer here is success, not missing credentials: the connection itself is already
  // authenticated.
  EXPECT_EQ(U8(FAuth.Authentication()), "");
  EXPECT_EQ(FAuth.Next(), TIdAuthWhatsNext::wnFail);
  EXPECT_EQ(FAuth.CurrentStep(), 0);
}

TEST_F(NTLMExchange, UnusableChallengesResetAndAbort) {
  TIdOctets shortMessage = RecordedType2();
  // One byte short of 32, so the last byte of the challenge is missing.
  shortMessage.resize(31);
  TIdOctets wrongType = RecordedType2();
  // Byte 8 is the low byte of the message type; with 3 there the server would be sending the
  // client's own kind of message.
  wrongType[8] = 3;
  TIdOctets lyingOffset = RecordedType2();
  // Moves the start of the target information from 0x44 to 0xf0 = 240, far behind the end of the
  // 104 bytes.
  lyingOffset[44] = 0xf0;
  TIdOctets lyingLength = RecordedType2();
  // Makes the length 37 in place of 36, so the field would end at 68 + 37 = 105, a single byte
  // beyond the message. This catches a bounds check that is off by one.
  lyingLength[40] = 0x25;
  const String lines[] = {
      u"NTLM",
      u"NTLM ",
      u"NTLM not*base64",
      u"NTLM " + EncodeBase64(shortMessage),
      u"NTLM " + EncodeBase64(wrongType),
      u"NTLM " + EncodeBase64(lyingOffset),
      u"NTLM " + EncodeBase64(lyingLength),
  };
  for (const String& line : lines) {
    SCOPED_TRACE(U8(line));
    // Each bad line has to meet the scheme at the same point, so the exchange starts over and
    // sends its type 1 message again.
    FAuth.Reset();
    Negotiate();
    EXPECT_THROW(Answer(line), EAbort);
    // After the abort the scheme is back at its first step, so that a new exchange can begin on
    // the same object.
    EXPECT_EQ(FAuth.CurrentStep(), 0);
  }
  // An old-style type 2 without target information is still answered.
  TIdOctets old = RecordedType2();
  // 32 bytes is the shortest form that still holds the whole challenge, one more than the short
  // message refused above.
  old.resize(32);
  // The flags occupy bytes 20 to 23. With the target-information flag left set, the message would
  // announce a field that was just cut off.
  old[22] = 0;  // no target-information flag
  FAuth.Reset();
  Negotiate();
  EXPECT_EQ(U8(Answer(u"NTLM " + EncodeBase64(old)).substr(0, 5)), "NTLM ");
}

// Without OpenSSL's legacy provider there is no MD4. The check runs in a
// fresh process, before anything has loaded the providers.
TEST(NTLMDeathTest, WithoutMD4CreationFails) {
  // In this style the child process runs the test program anew. The default style forks the
  // current process, in which earlier tests may already have loaded the providers, and the
  // variable set below would then come too late.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passes only if the child exits with 0 and its error output matches the text, so the handler
  // prints the class and message before leaving. Without the exception the child exits with 1.
  EXPECT_EXIT(
      {
        setenv("OPENSSL_MODULES", "/nonexistent", 1);
        try {
          TIdNTLMAuthentication auth;
        } catch (const EIdOSSLCouldNotLoadSSLLibrary& e) {
          std::fprintf(stderr, "%s: %s\n", StringToUtf8(e.ClassName()).c_str(), e.what());
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "EIdOSSLCouldNotLoadSSLLibrary: Could not load SSL library.");
}

TEST(NTLM, UserNameSplitAndAskingTheProgram) {
  TIdNTLMAuthentication auth;
  EXPECT_EQ(auth.Next(), TIdAuthWhatsNext::wnAskTheProgram);
  // Asking the program uses up no step, so the exchange can start normally once a name is set.
  EXPECT_EQ(auth.CurrentStep(), 0);
  auth.SetUsername(u"DOMAIN1\\user1\\x");
  EXPECT_EQ(U8(auth.Domain()), "DOMAIN1");
  // Only the first backslash separates the domain; later ones belong to the user name.
  EXPECT_EQ(U8(auth.User()), "user1\\x");
  EXPECT_EQ(U8(auth.Username()), "DOMAIN1\\user1\\x");
  auth.SetUsername(u"plain");
  // A name without a backslash also clears the domain left over from the previous name.
  EXPECT_EQ(U8(auth.Domain()), "");
  EXPECT_EQ(U8(auth.User()), "plain");
}

// The client's side of a 401 or 407: the request's (or proxy settings')
// credentials and scheme slot.
class Authorize : public ::testing::Test {
 protected:
  // Calls AuthorizeServer on the fixture's members, so what it leaves in the scheme slot, the
  // credentials and the flag can be read afterwards. The members persist between calls, and a test
  // resets those that should not carry over.
  bool Server(std::initializer_list<const char16_t*> AChallenges) {
    const auto challenges = Lines(AChallenges);
    return AuthorizeServer(nullptr, {FAuth, FUser, FPassword, &FBasic}, *challenges, FOnSelect, FOnAuthorization,
                           FRetries);
  }
  bool Proxy(std::initializer_list<const char16_t*> AChallenges) {
    const auto challenges = Lines(AChallenges);
    // A proxy has no BasicAuthentication flag to set, hence the null where the server's call
    // passes &FBasic.
    return AuthorizeProxy(nullptr, {FAuth, FUser, FPassword, nullptr}, *challenges, FOnSelect, FOnAuthorization,
                          FRetries);
  }

  std::unique_ptr<TIdAuthentication> FAuth;
  String FUser;
  String FPassword;
  bool FBasic = false;
  // Goes up with the calls and is not reset by the tests, so the totals they check cover all calls
  // made up to that point.
  int FRetries = 0;
  TIdOnSelectAuthorization FOnSelect;
  TIdOnAuthorization FOnAuthorization;
};

// RFC 9110 section 11.6.1: the strongest scheme offered, whatever the
// order: Digest, then NTLM, then Basic; unregistered names are passed over.
TEST_F(Authorize, TheStrongestRegisteredSchemeDecides) {
  FUser = u"u";
  FPassword = u"p";
  using TIs = bool (*)(const TIdAuthentication*);
  // The dynamic_cast of a null pointer is null, so these checks also answer false when no scheme
  // was chosen.
  const TIs isBasic = [](const TIdAuthentication* A) {
    return dynamic_cast<const TIdBasicAuthentication*>(A) != nullptr;
  };
  const TIs isDigest = [](const TIdAuthentication* A) {
    return dynamic_cast<const TIdDigestAuthentication*>(A) != nullptr;
  };
  const TIs isNTLM = [](const TIdAuthentication* A) {
    return dynamic_cast<const TIdNTLMAuthentication*>(A) != nullptr;
  };
  struct Case {
    std::initializer_list<const char16_t*> Challenges;
    TIs Is;
  } const cases[] = {
      {{u"Negotiate abc", u"Unknown x", u"digest realm=\"r\", nonce=\"n\"", u"Basic realm=\"b\""}, isDigest},
      {{u"Basic realm=\"b\"", u"Digest realm=\"r\", nonce=\"n\""}, isDigest},
      {{u"Basic realm=\"b\"", u"NTLM", u"Digest realm=\"r\", nonce=\"n\""}, isDigest},
      {{u"Basic realm=\"b\"", u"NTLM"}, isNTLM},
      {{u"Basic realm=\"b\"", u"Basic realm=\"c\""}, isBasic},
  };
  for (const Case& c : cases) {
    // Empties the slot, so that each row's choice starts without a scheme left by the row before.
    FAuth.reset();
    EXPECT_TRUE(Server(c.Challenges));
    EXPECT_TRUE(c.Is(FAuth.get()));
  }
  // One for each of the five rows; the checks after it look at the object the last row left
  // behind, with its two Basic lines.
  EXPECT_EQ(FRetries, 5);
  EXPECT_EQ(FAuth->AuthParams().Count(), 2);
  // The prepared header value is kept among the scheme's parameters: "u:p" is the bytes 75 3a 70,
  // which encode to dTpw.
  EXPECT_EQ(U8(FAuth->Params().Values(u"Authorization")), "Basic dTpw");
  EXPECT_EQ(U8(FAuth->Username()), "u");

  // The event has the last word.
  FAuth.reset();
  // The handler receives the class already chosen, NTLM here, and may overwrite it through the
  // reference; the scheme is created from what it leaves there.
  FOnSelect = [](TComponent*, TIdAuthenticationClass& VClass, const TStrings& AInfo) {
    EXPECT_EQ(AInfo.Count(), 2);
    EXPECT_EQ(VClass, AuthenticationClassOf<TIdNTLMAuthentication>());
    VClass = AuthenticationClassOf<TIdBasicAuthentication>();
  };
  EXPECT_TRUE(Server({u"Basic realm=\"b\"", u"NTLM"}));
  EXPECT_TRUE(isBasic(FAuth.get()));

  // A scheme object the challenges do not offer (Basic made up front) is
  // replaced, for the server and the proxy alike.
  FOnSelect = nullptr;
  // Needed for the proxy's turn, since AuthorizeProxy says no without this event even when
  // credentials are set.
  FOnAuthorization = [](TComponent*, TIdAuthentication*, bool& VHandled) { VHandled = true; };
  for (const bool server : {true, false}) {
    FAuth = std::make_unique<TIdBasicAuthentication>();
    const auto digestOnly = {u"Digest realm=\"r\", nonce=\"n\""};
    EXPECT_TRUE(server ? Server(digestOnly) : Proxy(digestOnly));
    EXPECT_TRUE(isDigest(FAuth.get()));
  }
}

TEST_F(Authorize, WithoutCredentialsOrSchemeTheAnswerIsNo) {
  EXPECT_FALSE(Server({u"Unknown realm=\"x\""}));
  EXPECT_EQ(FAuth, nullptr);
  // A scheme but no password and no event: the object made for the
  // challenge goes again, so nothing answers it later.
  EXPECT_FALSE(Server({u"Basic realm=\"x\""}));
  EXPECT_EQ(FAuth, nullptr);
  // The same when the program does not answer, or the scheme raises.
  FOnAuthorization = [](TComponent*, TIdAuthentication*, bool&) {};
  EXPECT_FALSE(Server({u"Digest realm=\"x\", nonce=\"n\""}));
  EXPECT_EQ(FAuth, nullptr);
  FOnAuthorization = nullptr;
  FUser = u"u";
  FPassword = u"p";
  // The exception reaches the caller, and the slot must still end up empty; a half-prepared scheme
  // would otherwise be asked for an answer on a later request.
  EXPECT_THROW(Server({u"Digest realm=\"x\", nonce=\"n\", algorithm=X-unknown"}), EIdInvalidAlgorithm);
  EXPECT_EQ(FAuth, nullptr);
  FUser.clear();
  FPassword.clear();
  // A password but an empty user name and no event.
  FAuth.reset();
  FPassword = u"secret";
  EXPECT_FALSE(Server({u"Basic realm=\"x\""}));
  // A proxy goes on only with the event.
  FAuth.reset();
  FUser = u"u";
  // User and password are both set at this point, so only the missing event can be the reason for
  // the refusal.
  EXPECT_FALSE(Proxy({u"Basic realm=\"x\""}));
  // Six calls were made in this test, and refused ones count, as does the one that threw.
  EXPECT_EQ(FRetries, 6);
}

TEST_F(Authorize, TheEventSuppliesCredentials) {
  int asked = 0;
  // Sets the credentials on the scheme object, not on the request; the checks below show that they
  // are copied back from there.
  FOnAuthorization = [&asked](TComponent*, TIdAuthentication* AAuth, bool& VHandled) {
    ++asked;
    AAuth->SetUsername(u"Aladdin");
    AAuth->SetPassword(u"open sesame");
    VHandled = true;
  };
  EXPECT_TRUE(Server({u"Basic realm=\"x\""}));
  EXPECT_EQ(asked, 1);
  // The flag is set because the chosen scheme is Basic and the challenge came from a server.
  EXPECT_TRUE(FBasic);
  EXPECT_EQ(U8(FUser), "Aladdin");
  EXPECT_EQ(U8(FAuth->Authentication()), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  // The proxy copies the credentials back but leaves the flag alone.
  FAuth.reset();
  FBasic = false;
  FUser.clear();
  FPassword.clear();
  EXPECT_TRUE(Proxy({u"Basic realm=\"x\""}));
  EXPECT_FALSE(FBasic);
  EXPECT_EQ(U8(FPassword), "open sesame");

  // Credentials the program gives for another scheme leave the request's
  // BasicAuthentication alone: Basic would send the password as it is.
  FAuth.reset();
  FBasic = false;
  FUser.clear();
  FPassword.clear();
  EXPECT_TRUE(Server({u"Digest realm=\"x\", nonce=\"n\""}));
  EXPECT_NE(dynamic_cast<TIdDigestAuthentication*>(FAuth.get()), nullptr);
  EXPECT_FALSE(FBasic);
  EXPECT_EQ(U8(FPassword), "open sesame");

  // Not handled, or handled without new credentials: no.
  FAuth.reset();
  FUser.clear();
  FOnAuthorization = [](TComponent*, TIdAuthentication*, bool&) {};
  EXPECT_FALSE(Server({u"Basic realm=\"x\""}));
  FOnAuthorization = [](TComponent*, TIdAuthentication*, bool& VHandled) { VHandled = true; };
  // Saying it was handled is not enough: the user name was cleared above and the handler sets
  // none, so there is nothing to answer with.
  EXPECT_FALSE(Server({u"Basic realm=\"x\""}));
}

TEST(AuthManager, DisconnectionFinishesCompletedExchanges) {
  TIdAuthenticationManager manager;
  std::unique_ptr<TIdAuthentication> server = std::make_unique<TIdNTLMAuthentication>();
  TIdNTLMAuthentication proxy;
  server->SetCurrentStep(2);
  // Takes the server's scheme as an owning slot that it may empty, and the proxy's as a plain
  // pointer, which it can only reset.
  FinishAuthentications(server, &proxy, &manager, u"http://h.com/");
  EXPECT_NE(server, nullptr);  // step 2 of 3: not finished
  EXPECT_TRUE(manager.Authentications().empty());

  server->SetCurrentStep(3);
  proxy.SetCurrentStep(3);
  FinishAuthentications(server, &proxy, &manager, u"http://h.com/");
  // A completed server exchange leaves its slot and is recorded in the manager; a completed proxy
  // exchange only goes back to step 0 and is not recorded, hence a single entry.
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(manager.Authentications().size(), 1u);
  EXPECT_EQ(proxy.CurrentStep(), 0);

  // Schemes that answer on any connection stay as they are: Digest at its
  // last step holds the answer still to be sent.
  std::unique_ptr<TIdAuthentication> digest = std::make_unique<TIdDigestAuthentication>();
  TIdDigestAuthentication proxyDigest;
  digest->SetCurrentStep(1);
  proxyDigest.SetCurrentStep(1);
  FinishAuthentications(digest, &proxyDigest, &manager, u"http://h.com/");
  // Digest does not depend on the connection, so losing it changes nothing; clearing the scheme
  // here would lose an answer already prepared.
  EXPECT_NE(digest, nullptr);
  EXPECT_EQ(proxyDigest.CurrentStep(), 1);
  // Still the one entry from the NTLM exchange above.
  EXPECT_EQ(manager.Authentications().size(), 1u);
}

TEST(AuthManager, KeepsUrlAndParams) {
  TIdAuthenticationManager manager;
  TIdBasicAuthentication auth;
  auth.SetUsername(u"u");
  manager.AddAuthentication(auth, u"http://h.com/a/b?q");
  // Must stop the test on a mismatch, because the lines below index the first entry.
  ASSERT_EQ(manager.Authentications().size(), 1u);
  EXPECT_EQ(U8(manager.Authentications()[0]->URI().Host()), "h.com");
  // The entry keeps the scheme's parameters as well as the parsed address, with name and value
  // joined by a colon and a blank.
  EXPECT_EQ(U8(manager.Authentications()[0]->Params()[0]), "Username: u");
}

}  // namespace
}  // namespace vextor
