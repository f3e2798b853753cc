// What an operation of the HTTP client left behind, for test expectations.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "errors/exceptions.h"
#include "http/client.h"
#include "tests/support/text.h"

namespace vextor::test {

// Runs AOperation and returns the EIdHTTPProtocolException it raises; fails
// the test when it raises none.
inline EIdHTTPProtocolException ProtocolError(const std::function<void()>& AOperation) {
  try {
    AOperation();
  } catch (const EIdHTTPProtocolException& error) {
    return error;
  }
  ADD_FAILURE() << "no EIdHTTPProtocolException";
  return EIdHTTPProtocolException();
}

// The value of response header AName of the last operation, as UTF-8.
inline std::string Header(TIdHTTP& AHttp, const char16_t* AName) {
  return Utf8(AHttp.Response().RawHeaders().Values(AName));
}

}  // namespace vextor::test
