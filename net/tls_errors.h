// Raising the OpenSSL exception classes with the text of OpenSSL's error
// queue. Every function here raises; none returns.
//
// The crypto form ends in the given text, CR LF and OpenSSL's error string
// for a queue code (the error string alone when the text is empty). The
// connection form sorts a failed TLS call by its error category: a protocol
// error inside the library (1) raises EIdOSSLUnderlyingCryptoError with the
// oldest queued error; a system-call error (5) raises the queued error, or for
// a result of 0 the class asked for with "EOF was observed that violates the
// protocol", or for -1 the calling thread's last socket error as
// EIdSocketError; any other category raises the class asked for with
// OpenSSL's error string for the category number.
#pragma once

#include <cstdint>

#include "errors/exceptions.h"
#include "platform/utf16_string.h"

struct ssl_st;

namespace vextor {

namespace tls_detail {

using TSSLThrower = void (*)(int AErrorCode, int ARetCode, const String& AMsg);
using TCryptoThrower = void (*)(std::uint32_t AErrorCode, const String& AMsg);

// The oldest queued error (0 when the queue is empty) and the text built
// from it; the rest of the queue is cleared.
[[noreturn]] void RaiseOldestCrypto(const String& AMsg, TCryptoThrower AThrow);
[[noreturn]] void RaiseCryptoCode(std::uint32_t AErrCode, const String& AMsg, TCryptoThrower AThrow);
[[noreturn]] void RaiseSSLCode(int AErrCode, int ARetCode, const String& AMsg, TSSLThrower AThrow);
int SSLErrorCategory(ssl_st* ASSL, int ARetCode);

}  // namespace tls_detail

// OpenSSL's one-line text for an error-queue code ("error:0A000086:SSL
// routines::certificate verify failed").
String OpenSSLErrorString(unsigned long ACode);

// Raises E (a class of the EIdOpenSSLAPICryptoError family) for the oldest
// code of the calling thread's OpenSSL error queue.
template <class E = EIdOpenSSLAPICryptoError>
[[noreturn]] void RaiseCryptoError(const String& AMsg) {
  tls_detail::RaiseOldestCrypto(AMsg, [](std::uint32_t ACode, const String& AText) { throw E(ACode, AText); });
}

// Raises E with the text for AErrCode; ErrorCode() is AErrCode.
template <class E = EIdOpenSSLAPICryptoError>
[[noreturn]] void RaiseCryptoErrorCode(std::uint32_t AErrCode, const String& AMsg) {
  tls_detail::RaiseCryptoCode(AErrCode, AMsg, [](std::uint32_t ACode, const String& AText) { throw E(ACode, AText); });
}

// Raises for the TLS connection call on ASSL that returned ARetCode; E (of
// the EIdOpenSSLAPISSLError family) is the class raised where the category
// rules above say "the class asked for".
template <class E = EIdOpenSSLAPISSLError>
[[noreturn]] void RaiseSSLErrorCode(int AErrCode, int ARetCode, const String& AMsg) {
  tls_detail::RaiseSSLCode(AErrCode, ARetCode, AMsg,
                           [](int ACode, int ARet, const String& AText) { throw E(ACode, ARet, AText); });
}

template <class E = EIdOpenSSLAPISSLError>
[[noreturn]] void RaiseSSLError(ssl_st* ASSL, int ARetCode, const String& AMsg) {
  RaiseSSLErrorCode<E>(tls_detail::SSLErrorCategory(ASSL, ARetCode), ARetCode, AMsg);
}

}  // namespace vextor
