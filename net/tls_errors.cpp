/*
 * Builds exception texts from OpenSSL's error codes and raises them through a thrower that the
 * templates in the header supply. RaiseSSLCode sorts a failed connection call by category and
 * hands library errors to RaiseOldestCrypto, which consumes the calling thread's error queue. The
 * code therefore has to run on the thread of the failed call, before other OpenSSL calls change
 * that queue.
 */
#include "net/tls_errors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "errors/messages.h"
#include "net/stack.h"
#include "platform/sockets.h"

namespace vextor {

namespace {

// Room for one error line (OpenSSL cuts a longer one).
constexpr std::size_t kErrorTextSize = 256;

}  // namespace

String OpenSSLErrorString(unsigned long ACode) {
  char text[kErrorTextSize];
  ERR_error_string_n(ACode, text, sizeof text);
  return Utf8ToString(text);
}

namespace tls_detail {

namespace {

String Prefix(const String& AMsg) { return AMsg.empty() ? String() : AMsg + u"\r\n"; }

}  // namespace

void RaiseOldestCrypto(const String& AMsg, TCryptoThrower AThrow) {
  const char* data = nullptr;
  int flags = 0;
  const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  // The text is finished before ERR_clear_error, because data points into storage of the error
  // queue.
  String text = Prefix(AMsg) + OpenSSLErrorString(code);
  // The detail OpenSSL attached to the error, such as the reason a
  // certificate was refused.
  if (code != 0 && data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') {
    text += u" (" + Utf8ToString(data) + u")";
  }
  ERR_clear_error();
  AThrow(static_cast<std::uint32_t>(code), text);
  // The thrower always throws; this keeps the promise of [[noreturn]].
  throw EIdOpenSSLAPICryptoError(static_cast<std::uint32_t>(code), text);
}

void RaiseCryptoCode(std::uint32_t AErrCode, const String& AMsg, TCryptoThrower AThrow) {
  const String text = Prefix(AMsg) + OpenSSLErrorString(AErrCode);
  AThrow(AErrCode, text);
  throw EIdOpenSSLAPICryptoError(AErrCode, text);
}

void RaiseSSLCode(int AErrCode, int ARetCode, const String& AMsg, TSSLThrower AThrow) {
  if (AErrCode == SSL_ERROR_SSL) {
    RaiseOldestCrypto(
        AMsg, [](std::uint32_t ACode, const String& AText) { throw EIdOSSLUnderlyingCryptoError(ACode, AText); });
  }
  if (AErrCode == SSL_ERROR_SYSCALL) {
    // A queued error explains the failure better than the result does, so it is looked for first.
    if (ERR_peek_error() != 0) {
      RaiseOldestCrypto(
          AMsg, [](std::uint32_t ACode, const String& AText) { throw EIdOSSLUnderlyingCryptoError(ACode, AText); });
    }
    if (ARetCode == 0) {
      AThrow(AErrCode, ARetCode, Prefix(AMsg) + RSOSSLEOFViolation);
    } else if (ARetCode == -1 && SocketLastError() != 0) {
      GStack()->RaiseLastSocketError();
    }
  }
  const String text = Prefix(AMsg) + OpenSSLErrorString(static_cast<unsigned long>(AErrCode));
  AThrow(AErrCode, ARetCode, text);
  throw EIdOpenSSLAPISSLError(AErrCode, ARetCode, text);
}

int SSLErrorCategory(ssl_st* ASSL, int ARetCode) {
  // Without a connection there is nothing to ask, so RaiseSSLCode is sent to the error queue.
  return ASSL != nullptr ? SSL_get_error(ASSL, ARetCode) : SSL_ERROR_SSL;
}

}  // namespace tls_detail

}  // namespace vextor
