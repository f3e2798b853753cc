// The library's exception class tree. Each class prints its own name through
// ClassName(); message texts live in errors/messages.h.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/exception.h"
#include "platform/format.h"

namespace vextor {

VEXTOR_DECLARE_EXCEPTION(EIdException, Exception);

VEXTOR_DECLARE_EXCEPTION(EIdSilentException, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);

VEXTOR_DECLARE_EXCEPTION(EIdSocketHandleError, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdPackageSizeTooBig, EIdSocketHandleError);
VEXTOR_DECLARE_EXCEPTION(EIdNotAllBytesSent, EIdSocketHandleError);
VEXTOR_DECLARE_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError);
VEXTOR_DECLARE_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError);
VEXTOR_DECLARE_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError);
VEXTOR_DECLARE_EXCEPTION(EIdCannotSetIPVersionWhenConnected, EIdSocketHandleError);

// A failed platform socket call; LastError() is the Winsock error number.
class EIdSocketError : public EIdException {
 public:
  EIdSocketError() = default;
  explicit EIdSocketError(const String& AMsg) : EIdException(AMsg) {}
  EIdSocketError(int AErr, const String& AMsg) : EIdException(AMsg), FLastError(AErr) {}
  String ClassName() const override { return u"EIdSocketError"; }
  VEXTOR_EXCEPTION_TOSS(EIdSocketError)
  int LastError() const noexcept { return FLastError; }

 private:
  int FLastError = 0;
};
VEXTOR_DECLARE_EXCEPTION(EIdNotASocket, EIdSocketError);

VEXTOR_DECLARE_EXCEPTION(EIdStackError, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdIPVersionUnsupported, EIdStackError);
VEXTOR_DECLARE_EXCEPTION(EIdStackInitializationFailed, EIdStackError);
VEXTOR_DECLARE_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError);

// The platform socket library cannot be loaded or started, or lacks a
// function. Build() fills the title from a format; a non-zero error number
// appends the operating system's text for it.
class EIdWinsockStubError : public EIdException {
 public:
  EIdWinsockStubError() = default;
  explicit EIdWinsockStubError(const String& AMsg) : EIdException(AMsg) {}
  String ClassName() const override { return u"EIdWinsockStubError"; }
  VEXTOR_EXCEPTION_TOSS(EIdWinsockStubError)
  static EIdWinsockStubError Build(std::uint32_t AWin32Error, StringView ATitle,
                                   std::initializer_list<TFormatArg> AArgs);
  std::uint32_t Win32Error() const noexcept { return FWin32Error; }
  const String& Win32ErrorMessage() const noexcept { return FWin32ErrorMessage; }
  const String& Title() const noexcept { return FTitle; }

 private:
  std::uint32_t FWin32Error = 0;
  String FWin32ErrorMessage;
  String FTitle;
};

VEXTOR_DECLARE_EXCEPTION(EIdIPv6Unavailable, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdInvalidServiceName, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdInvalidIPv6Address, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdEndOfStream, EIdException);
// Spelt so on purpose: see doc/internals.md, "Fixed names".
VEXTOR_DECLARE_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException);

VEXTOR_DECLARE_EXCEPTION(EIdAlreadyConnected, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdClosedSocket, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdReadTimeout, EIdException);
// The limit of a whole operation (a client's RequestTimeout) ran out.
VEXTOR_DECLARE_EXCEPTION(EIdRequestTimeout, EIdReadTimeout);
VEXTOR_DECLARE_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdReadLnWaitMaxAttemptsExceeded, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdPortRequired, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdHostRequired, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdNotConnected, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdConnectException, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdMaxCaptureLineExceeded, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdSSLProtocolReplyError, EIdException);

VEXTOR_DECLARE_EXCEPTION(EIdTCPConnectionError, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdObjectTypeNotSupported, EIdTCPConnectionError);
VEXTOR_DECLARE_EXCEPTION(EIdIOHandlerPropInvalid, EIdTCPConnectionError);
VEXTOR_DECLARE_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError);
VEXTOR_DECLARE_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError);

VEXTOR_DECLARE_EXCEPTION(EIdIOHandler, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdIOHandlerRequiresLargeStream, EIdIOHandler);
VEXTOR_DECLARE_EXCEPTION(EIdIOHandlerStreamDataTooLarge, EIdIOHandler);

VEXTOR_DECLARE_EXCEPTION(EIdNotEnoughDataInBuffer, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdTooMuchDataInBuffer, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdInterceptCircularLink, EIdException);

VEXTOR_DECLARE_EXCEPTION(EIdReplyError, EIdException);

// A numeric reply raised as an error; ErrorCode() is the reply code.
class EIdReplyRFCError : public EIdReplyError {
 public:
  EIdReplyRFCError() = default;
  explicit EIdReplyRFCError(const String& AMsg) : EIdReplyError(AMsg) {}
  EIdReplyRFCError(int AErrorCode, const String& AReplyMessage)
      : EIdReplyError(AReplyMessage), FErrorCode(AErrorCode) {}
  String ClassName() const override { return u"EIdReplyRFCError"; }
  VEXTOR_EXCEPTION_TOSS(EIdReplyRFCError)
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode = 0;
};

// A response status that ends a request as an error. The message is the
// status line as received; ErrorMessage() is the response body as text.
class EIdHTTPProtocolException : public EIdReplyRFCError {
 public:
  EIdHTTPProtocolException() = default;
  explicit EIdHTTPProtocolException(const String& AMsg) : EIdReplyRFCError(AMsg) {}
  EIdHTTPProtocolException(int AErrCode, const String& AReplyMessage, String AErrorMessage)
      : EIdReplyRFCError(AErrCode, AReplyMessage), FErrorMessage(std::move(AErrorMessage)) {}
  String ClassName() const override { return u"EIdHTTPProtocolException"; }
  VEXTOR_EXCEPTION_TOSS(EIdHTTPProtocolException)
  const String& ErrorMessage() const noexcept { return FErrorMessage; }

 private:
  String FErrorMessage;
};

VEXTOR_DECLARE_EXCEPTION(EIdUnknownProtocol, EIdException);
// A response beyond the reader's limits: more header lines than allowed, or
// a chunk size that does not fit in 64 bits.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPResponseLimitExceeded, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdHTTPTooManyHeaderLines, EIdHTTPResponseLimitExceeded);
VEXTOR_DECLARE_EXCEPTION(EIdHTTPChunkSizeTooLarge, EIdHTTPResponseLimitExceeded);
VEXTOR_DECLARE_EXCEPTION(EIdHTTPTooManyInterimResponses, EIdHTTPResponseLimitExceeded);
// A response whose framing cannot be read: where its body ends, or where
// the next response starts, is unknown. The connection is closed.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPMalformedResponse, EIdException);
// Content-Length lines that disagree.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPConflictingContentLength, EIdHTTPMalformedResponse);
// A Content-Length that is not a non-negative decimal number.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPInvalidContentLength, EIdHTTPMalformedResponse);
// A Transfer-Encoding other than "chunked" alone.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPUnsupportedTransferCoding, EIdHTTPMalformedResponse);
// A chunk-size line that is not hexadecimal, or chunk data without its line end.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPInvalidChunk, EIdHTTPMalformedResponse);
// The close before all of a counted body arrived.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPBodyIncomplete, EIdHTTPMalformedResponse);
// A request header value (or method) from the caller that holds CR or LF.
VEXTOR_DECLARE_EXCEPTION(EIdHTTPInvalidHeaderValue, EIdException);
// A compressed body that does not decompress: corrupt data, or data that
// ends before its compressed stream does.
VEXTOR_DECLARE_EXCEPTION(EIdDecompressionError, EIdException);
// A body that decompresses to more bytes than the decompressor's limit.
VEXTOR_DECLARE_EXCEPTION(EIdDecompressedSizeExceeded, EIdDecompressionError);
VEXTOR_DECLARE_EXCEPTION(EIdURIException, EIdException);
// A URL whose host is no reg-name, IPv4 address or bracketed IPv6 address,
// or an international name that has no ASCII form.
VEXTOR_DECLARE_EXCEPTION(EIdURIInvalidHost, EIdURIException);
// A URL whose port is not decimal digits worth at most 65535.
VEXTOR_DECLARE_EXCEPTION(EIdURIInvalidPort, EIdURIException);
VEXTOR_DECLARE_EXCEPTION(EIdInvalidAlgorithm, EIdException);

VEXTOR_DECLARE_EXCEPTION(EIdOpenSSLError, EIdException);

// A failed TLS connection call: ErrorCode() is OpenSSL's error category,
// RetCode() the failing call's return value.
class EIdOpenSSLAPISSLError : public EIdOpenSSLError {
 public:
  EIdOpenSSLAPISSLError() = default;
  explicit EIdOpenSSLAPISSLError(const String& AMsg) : EIdOpenSSLError(AMsg) {}
  EIdOpenSSLAPISSLError(int AErrorCode, int ARetCode, const String& AMsg)
      : EIdOpenSSLError(AMsg), FErrorCode(AErrorCode), FRetCode(ARetCode) {}
  String ClassName() const override { return u"EIdOpenSSLAPISSLError"; }
  VEXTOR_EXCEPTION_TOSS(EIdOpenSSLAPISSLError)
  int ErrorCode() const noexcept { return FErrorCode; }
  int RetCode() const noexcept { return FRetCode; }

 private:
  int FErrorCode = 0;
  int FRetCode = 0;
};
VEXTOR_DECLARE_EXCEPTION(EIdOSSLFDSetError, EIdOpenSSLAPISSLError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLDataBindingError, EIdOpenSSLAPISSLError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLAcceptError, EIdOpenSSLAPISSLError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLConnectError, EIdOpenSSLAPISSLError);

// A failed OpenSSL crypto call; ErrorCode() is OpenSSL's error-queue code.
class EIdOpenSSLAPICryptoError : public EIdOpenSSLError {
 public:
  EIdOpenSSLAPICryptoError() = default;
  explicit EIdOpenSSLAPICryptoError(const String& AMsg) : EIdOpenSSLError(AMsg) {}
  EIdOpenSSLAPICryptoError(std::uint32_t AErrorCode, const String& AMsg)
      : EIdOpenSSLError(AMsg), FErrorCode(AErrorCode) {}
  String ClassName() const override { return u"EIdOpenSSLAPICryptoError"; }
  VEXTOR_EXCEPTION_TOSS(EIdOpenSSLAPICryptoError)
  std::uint32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  std::uint32_t FErrorCode = 0;
};
VEXTOR_DECLARE_EXCEPTION(EIdOSSLUnderlyingCryptoError, EIdOpenSSLAPICryptoError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLCreatingContextError, EIdOpenSSLAPICryptoError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLLoadingRootCertError, EIdOpenSSLAPICryptoError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLLoadingCertError, EIdOpenSSLAPICryptoError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLLoadingKeyError, EIdOpenSSLAPICryptoError);
VEXTOR_DECLARE_EXCEPTION(EIdDigestError, EIdOpenSSLAPICryptoError);
VEXTOR_DECLARE_EXCEPTION(EIdDigestFinalEx, EIdDigestError);
VEXTOR_DECLARE_EXCEPTION(EIdDigestInitEx, EIdDigestError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLCouldNotLoadSSLLibrary, EIdOpenSSLError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLModeNotSet, EIdOpenSSLError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLGetMethodError, EIdOpenSSLError);
VEXTOR_DECLARE_EXCEPTION(EIdOSSLCreatingSessionError, EIdOpenSSLError);

VEXTOR_DECLARE_EXCEPTION(EIdFIPSAlgorithmNotAllowed, EIdException);

// Proxies and tunnels, threads, form data and header encoding.
VEXTOR_DECLARE_EXCEPTION(EIdTransparentProxyCantBind, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdTransparentProxyCircularLink, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdTransparentProxyUDPNotSupported, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdSocksUDPNotSupportedBySOCKSVersion, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdSocksError, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdSocksRequestFailed, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksRequestServerFailed, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksRequestIdentFailed, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksUnknownError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerRespondError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksAuthMethodError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksAuthError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerGeneralError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerPermissionError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerNetUnreachableError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerHostUnreachableError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerConnectionRefusedError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerTTLExpiredError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerCommandError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdSocksServerAddressError, EIdSocksError);
VEXTOR_DECLARE_EXCEPTION(EIdThreadException, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdThreadTerminateAndWaitFor, EIdThreadException);
VEXTOR_DECLARE_EXCEPTION(EIdHeaderEncodeError, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdInvalidObjectType, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdUnsupportedOperation, EIdException);
VEXTOR_DECLARE_EXCEPTION(EIdUnsupportedTransfer, EIdException);

// The platform security interface's failures; outside the EIdException tree.
class ESSPIException : public Exception {
 public:
  ESSPIException() = default;
  explicit ESSPIException(const String& AMsg) : Exception(AMsg) {}
  String ClassName() const override { return u"ESSPIException"; }
  VEXTOR_EXCEPTION_TOSS(ESSPIException)
  // "SSPI %s returns error #%d(0x%x): %s" filled with AFunctionName, the
  // status in decimal and hexadecimal, and its text; a status of 0 gives
  // AFunctionName alone.
  static ESSPIException CreateError(std::int32_t AErrorNo, StringView AFunctionName);
};
// The text of a security interface status; "Unknown error" for a status
// outside the table.
String SSPIStatusText(std::int32_t AStatus);
VEXTOR_DECLARE_EXCEPTION(ESSPIInterfaceInitFailed, ESSPIException);

// The text of a socket error number ("Connection refused." for 10061), empty
// for a number without one.
String SocketErrorText(int AErr);
// "Socket Error # %d\r\n%s" filled with the number and its text.
String WSTranslateSocketErrorMsg(int AErr);

}  // namespace vextor
