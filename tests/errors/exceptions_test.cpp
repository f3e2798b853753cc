/*
 * Checks the exception tree and the error texts built for it: the names and messages the classes
 * report, the families a handler can catch them by, the values they carry, and the texts looked up
 * for socket and SSPI status codes. Two tests are driven by tables of Row: the loop runs a row's
 * function, catches the result as the common base Exception, and compares what the base interface
 * returns. The family tests need no throw, because a dynamic_cast answers the same question as a
 * catch clause. The text tests call the lookup functions directly and cover codes with no text as
 * well as known ones. No state is shared between the tests.
 */
#include "errors/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>

#include "errors/messages.h"

namespace vextor {
namespace {

// Each row raises one class the way the library does and states what the
// console would print.
struct Row {
  // Holds the throw as a function, so that building the table raises nothing and the exception
  // appears only inside the loop's try block.
  std::function<void()> raise;
  const char16_t* className;
  String message;
};

// Tells whether a handler for Parent would catch e. The cast is done on a pointer because a failed
// pointer cast gives null, while a failed reference cast would throw std::bad_cast. The reference
// parameter binds to the temporaries the tests pass without slicing them.
template <typename Parent>
bool IsA(const Exception& e) {
  return dynamic_cast<const Parent*>(&e) != nullptr;
}

TEST(ExceptionTreeTest, NamesAndMessagesPrintExactly) {
  const Row rows[] = {
      {[] { EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully); }, u"EIdConnClosedGracefully",
       u"Connection Closed Gracefully."},
      {[] {
         // The arguments fill the text in the order given: 25 and then 20 become "(25/20)".
         // Swapping them still compiles and only changes the message.
         throw EIdNotEnoughDataInBuffer(FormatEnglish(RSNotEnoughDataInBuffer, {25, 20}));
       },
       u"EIdNotEnoughDataInBuffer", u"Not enough data in buffer. (25/20)"},
      {[] {
         throw EIdCanNotBindPortInRange(FormatEnglish(RSCannotBindRange, {1000, 1010}));
       },
       u"EIdCanNotBindPortInRange", u"Can not bind in port range (1000 - 1010)"},
      {[] { throw EIdFileNotFound(FormatEnglish(RSFileNotFound, {u"a.txt"})); }, u"EIdFileNotFound",
       u"File \"a.txt\" not found"},
      {[] { throw EIdInvalidIPv6Address(FormatEnglish(RSInvalidIPv6Address, {u"1:::2"})); }, u"EIdInvalidIPv6Address",
       u"1:::2 is not a valid IPv6 address"},
      {[] { throw EIdHostRequired(); }, u"EIdHostRequired", u""},
      {[] { throw EIdPortRequired(); }, u"EIdPortRequired", u""},
      {[] { EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid); }, u"EIdIOHandlerPropInvalid",
       u"IOHandler value is not valid"},
      {[] { EIdUnknownProtocol::Toss(RSUnknownProtocol); }, u"EIdUnknownProtocol", u"Unknown Protocol"},
      {[] { EIdFailedToRetreiveTimeZoneInfo::Toss(RSFailedTimeZoneInfo); }, u"EIdFailedToRetreiveTimeZoneInfo",
       u"Failed attempting to retrieve time zone information."},
      {[] { EIdOSSLGetMethodError::Toss(RSOSSLGetMethodError); }, u"EIdOSSLGetMethodError",
       u"Error geting SSL method."},
      {[] { EIdSocksUDPNotSupportedBySOCKSVersion::Toss(RSSocksUDPNotSupported); },
       u"EIdSocksUDPNotSupportedBySOCKSVersion", u"UDP is not support in this SOCKS version."},
      {[] {
         throw EIdEndOfStream(FormatEnglish(RSEndOfStream, {u"TIdStreamReader", 12}));
       },
       u"EIdEndOfStream", u"End of stream: Class TIdStreamReader at 12"},
      {[] { ESSPIInterfaceInitFailed::Toss(RSHTTPSSPIInterfaceInitFailed); }, u"ESSPIInterfaceInitFailed",
       u"SSPI interface has failed to initialise properly"},
      // A negative 32-bit status shows as 8 hexadecimal digits, not 16.
      {[] {
         // The same 32 bits read as unsigned are 4294967296 - 2146893044 = 2148074252, which is
         // 0x8009030C. The status is passed twice below because the text shows it once in decimal
         // and once in hexadecimal.
         const std::int32_t status = -2146893044;  // 0x8009030C
         throw ESSPIException(FormatEnglish(
             RSHTTPSSPIErrorMessage, {u"InitializeSecurityContextW", status, status, u"The logon attempt failed"}));
       },
       u"ESSPIException",
       u"SSPI InitializeSecurityContextW returns error #-2146893044(0x8009030C): The logon attempt failed"},
      {[] { EIdInvalidAlgorithm::Toss(RSHTTPHashAlgorithmNotSupported); }, u"EIdInvalidAlgorithm",
       u"Unsupported hash algorithm. This implementation supports only MD5 encoding."},
      {[] { throw EIdHTTPProtocolException(404, u"HTTP/1.1 404 Not Found", u""); }, u"EIdHTTPProtocolException",
       u"HTTP/1.1 404 Not Found"},
      {[] { throw EConvertError(FormatEnglish(RSInvalidInteger, {u"4 2"})); }, u"EConvertError",
       u"''4 2'' is not a valid integer value"},
  };
  for (const auto& row : rows) {
    try {
      row.raise();
      // Records a failure without leaving the test, so the rows after it still run. An exception
      // that is not an Exception would pass the handler below and end the whole test.
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), row.className);
      EXPECT_EQ(e.Message(), row.message);
      // Wrapping what() in std::string compares the characters, not two pointers, and shows that
      // the narrow text is the UTF-8 form of the message.
      EXPECT_EQ(std::string(e.what()), StringToUtf8(row.message));
    }
  }
}

// Each line states that a class stands below a family, so moving a class in the tree breaks
// handlers written for that family and shows up here. The objects are default-constructed because
// only their type matters.
TEST(ExceptionTreeTest, FamiliesCatchTheirMembers) {
  EXPECT_TRUE(IsA<EIdSilentException>(EIdConnClosedGracefully()));
  EXPECT_TRUE(IsA<EIdSocketError>(EIdNotASocket()));
  EXPECT_TRUE(IsA<EIdSocketHandleError>(EIdInvalidPortRange()));
  EXPECT_TRUE(IsA<EIdStackError>(EIdStackSetSizeExceeded()));
  EXPECT_TRUE(IsA<EIdTCPConnectionError>(EIdNoDataToRead()));
  EXPECT_TRUE(IsA<EIdIOHandler>(EIdIOHandlerStreamDataTooLarge()));
  EXPECT_TRUE(IsA<EIdReplyRFCError>(EIdHTTPProtocolException()));
  EXPECT_TRUE(IsA<EIdReplyError>(EIdHTTPProtocolException()));
  EXPECT_TRUE(IsA<EIdOpenSSLAPISSLError>(EIdOSSLConnectError()));
  EXPECT_TRUE(IsA<EIdOpenSSLAPICryptoError>(EIdDigestInitEx()));
  EXPECT_TRUE(IsA<EIdDigestError>(EIdDigestFinalEx()));
  EXPECT_TRUE(IsA<EIdOpenSSLError>(EIdOSSLCouldNotLoadSSLLibrary()));
  EXPECT_TRUE(IsA<EIdSocksError>(EIdSocksServerTTLExpiredError()));
  EXPECT_TRUE(IsA<EIdThreadException>(EIdThreadTerminateAndWaitFor()));
  // Every response whose framing cannot be read is one family, apart from
  // the responses beyond the reader's limits.
  EXPECT_TRUE(IsA<EIdHTTPMalformedResponse>(EIdHTTPConflictingContentLength()));
  EXPECT_TRUE(IsA<EIdHTTPMalformedResponse>(EIdHTTPInvalidContentLength()));
  EXPECT_TRUE(IsA<EIdHTTPMalformedResponse>(EIdHTTPUnsupportedTransferCoding()));
  EXPECT_TRUE(IsA<EIdHTTPMalformedResponse>(EIdHTTPInvalidChunk()));
  EXPECT_TRUE(IsA<EIdHTTPMalformedResponse>(EIdHTTPBodyIncomplete()));
  EXPECT_FALSE(IsA<EIdHTTPResponseLimitExceeded>(EIdHTTPBodyIncomplete()));
  EXPECT_FALSE(IsA<EIdHTTPMalformedResponse>(EIdHTTPChunkSizeTooLarge()));
  // The security interface's classes stand outside the library's root.
  EXPECT_FALSE(IsA<EIdException>(ESSPIException()));
  // Since ESSPIException is no EIdException, code that wants both kinds needs a handler for each,
  // or one for Exception.
  EXPECT_TRUE(IsA<ESSPIException>(ESSPIInterfaceInitFailed()));
  EXPECT_TRUE(IsA<EIdException>(EIdFIPSAlgorithmNotAllowed()));
  EXPECT_FALSE(IsA<EIdSilentException>(EIdReadTimeout()));
}

// Toss is called on the class, without an object, so a class lacking its own would still compile:
// the name would be found in an ancestor, and the ancestor's type would be thrown.
TEST(ExceptionTreeTest, TossRaisesTheClassItIsCalledOn) {
  // Classes with a body of their own (carried values) as well as one-line
  // ones: none may fall back to an ancestor's Toss.
  const Row rows[] = {
      {[] { EIdNotASocket::Toss(u"m"); }, u"EIdNotASocket", u"m"},
      {[] { EIdSocketError::Toss(u"m"); }, u"EIdSocketError", u"m"},
      {[] { EIdWinsockStubError::Toss(u"m"); }, u"EIdWinsockStubError", u"m"},
      {[] { EIdReplyRFCError::Toss(u"m"); }, u"EIdReplyRFCError", u"m"},
      {[] { EIdHTTPProtocolException::Toss(u"m"); }, u"EIdHTTPProtocolException", u"m"},
      {[] { EIdOpenSSLAPISSLError::Toss(u"m"); }, u"EIdOpenSSLAPISSLError", u"m"},
      {[] { EIdOpenSSLAPICryptoError::Toss(u"m"); }, u"EIdOpenSSLAPICryptoError", u"m"},
      {[] { ESSPIException::Toss(u"m"); }, u"ESSPIException", u"m"},
  };
  for (const auto& row : rows) {
    try {
      row.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      // This is the check that notices an inherited Toss; the message would be "m" either way.
      EXPECT_EQ(e.ClassName(), row.className);
      EXPECT_EQ(e.Message(), row.message);
    }
  }
}

// Values given to a constructor must come back from their own accessor, since callers decide by
// the number and not by the text.
TEST(ExceptionTreeTest, CarriedValuesSurvive) {
  const EIdSocketError se(10061, WSTranslateSocketErrorMsg(10061));
  EXPECT_EQ(se.LastError(), 10061);

  // The status line becomes Message and the body becomes ErrorMessage; both are strings, so
  // exchanging them would compile.
  const EIdHTTPProtocolException pe(500, u"HTTP/1.0 500 Oops!", u"<h1>body</h1>");
  EXPECT_EQ(pe.ErrorCode(), 500);
  EXPECT_EQ(pe.Message(), u"HTTP/1.0 500 Oops!");
  EXPECT_EQ(pe.ErrorMessage(), u"<h1>body</h1>");

  const EIdReplyRFCError re(421, u"busy");
  EXPECT_EQ(re.ErrorCode(), 421);

  // The error code comes first and the call's return value second, two numbers that are easily
  // exchanged: 5 is read back as ErrorCode and -1 as RetCode.
  const EIdOpenSSLAPISSLError ssl(5, -1, u"x");
  EXPECT_EQ(ssl.ErrorCode(), 5);
  EXPECT_EQ(ssl.RetCode(), -1);
  const EIdOpenSSLAPICryptoError crypto(0x1408F10Bu, u"y");
  EXPECT_EQ(crypto.ErrorCode(), 0x1408F10Bu);
}

TEST(ExceptionTreeTest, WinsockStubErrorBuildsItsTitle) {
  // With error 0 there is no system text to add, so the message is the title alone, without a
  // trailing colon.
  const auto zero = EIdWinsockStubError::Build(0, RSWinsockCallError, {u"connect"});
  EXPECT_EQ(zero.Message(), u"Error on call to Winsock2 library function connect");
  EXPECT_EQ(zero.Title(), zero.Message());
  EXPECT_TRUE(zero.Win32ErrorMessage().empty());

  const auto withText = EIdWinsockStubError::Build(2, RSWinsockLoadError, {u"WS2_32.DLL"});
  EXPECT_EQ(withText.Title(), u"Error on loading Winsock2 library (WS2_32.DLL)");
  // Only the presence of the system's text is checked, not its wording. The message is then pieced
  // together from the parts, so the test holds whatever that text says.
  EXPECT_FALSE(withText.Win32ErrorMessage().empty());
  EXPECT_EQ(withText.Message(), withText.Title() + u": " + withText.Win32ErrorMessage());
  EXPECT_EQ(withText.Win32Error(), 2u);
}

TEST(SocketErrorMessageTest, TableTextsAndMissingRows) {
  struct Case {
    int err;
    String message;
  };
  // A number without a text still gives the heading and the line break, with nothing after it:
  // 11004 becomes "Socket Error # 11004" and CR LF. Zero and negative numbers take the same path.
  const Case cases[] = {
      {11001, u"Socket Error # 11001\r\nHost not found."},
      {10061, u"Socket Error # 10061\r\nConnection refused."},
      {10054, u"Socket Error # 10054\r\nConnection reset by peer."},
      {10060, u"Socket Error # 10060\r\nConnection timed out."},
      {10066, u"Socket Error # 10066\r\nDirectory not empty"},
      {10004, u"Socket Error # 10004\r\nInterrupted system call."},
      {11004, u"Socket Error # 11004\r\n"},
      {11002, u"Socket Error # 11002\r\n"},
      {10091, u"Socket Error # 10091\r\n"},
      {10003, u"Socket Error # 10003\r\n"},
      {0, u"Socket Error # 0\r\n"},
      {-1, u"Socket Error # -1\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(WSTranslateSocketErrorMsg(c.err), c.message) << c.err;

  // Every text ends with a full stop except the one for 10066.
  for (int err = 10000; err <= 11010; ++err) {
    const String text = SocketErrorText(err);
    // The empty test has to come before back(), which is undefined on an empty string; most
    // numbers in this range are only probes for a row.
    if (text.empty() || err == 10066) continue;
    EXPECT_EQ(text.back(), u'.') << err;
  }
}

TEST(SSPIErrors, CreateErrorFillsNameStatusAndText) {
  struct Case {
    // Signed, because a failure status has its top bit set and prints as a negative number.
    // 0x00090312 is positive and prints as 590610, with its hexadecimal form not padded: 0x90312.
    // A code without a row reads "Unknown error", and status 0 gives just the function's name.
    std::int32_t Status;
    const char16_t* Message;
  } const cases[] = {
      {static_cast<std::int32_t>(0x8009030C),
       u"SSPI AcquireCredentialsHandleW returns error #-2146893044(0x8009030C): The logon attempt failed"},
      {static_cast<std::int32_t>(0x8009030D),
       u"SSPI AcquireCredentialsHandleW returns error #-2146893043(0x8009030D): The credentials supplied to the "
       u"package were not recognized"},
      {static_cast<std::int32_t>(0x80090311),
       u"SSPI AcquireCredentialsHandleW returns error #-2146893039(0x80090311): No authority could be contacted for "
       u"authentication."},
      {static_cast<std::int32_t>(0x80090348),
       u"SSPI AcquireCredentialsHandleW returns error #-2146892984(0x80090348): SEC_E_NO_KERB_KEY"},
      {0x00090312,
       u"SSPI AcquireCredentialsHandleW returns error #590610(0x90312): The function completed successfully, but "
       u"must be called again to complete the context"},
      {static_cast<std::int32_t>(0x80091234),
       u"SSPI AcquireCredentialsHandleW returns error #-2146889164(0x80091234): Unknown error"},
      {0, u"AcquireCredentialsHandleW"},
  };
  for (const Case& c : cases) {
    const ESSPIException e = ESSPIException::CreateError(c.Status, u"AcquireCredentialsHandleW");
    EXPECT_EQ(StringToUtf8(e.Message()), StringToUtf8(c.Message));
    EXPECT_EQ(e.ClassName(), u"ESSPIException");
  }
  // Zero has a text of its own in the lookup, although CreateError leaves it out of the message.
  EXPECT_EQ(SSPIStatusText(0), u"Successfull API call");

  // One text per status code, 83 of them.
  std::set<std::uint32_t> codes;
  // The set drops repeated codes, so its size and the table's size must agree: a code entered
  // twice would leave 82 in the set beside 83 rows. Adding a status means changing both numbers.
  for (const TSSPIStatusText& row : kSSPIStatusTexts) codes.insert(row.Status);
  EXPECT_EQ(codes.size(), 83u);
  EXPECT_EQ(std::size(kSSPIStatusTexts), 83u);
}

}  // namespace
}  // namespace vextor
