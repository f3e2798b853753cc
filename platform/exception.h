// The root exception of the platform layer, the one-line declaration macro,
// and the few platform exception classes that reach library callers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/utf16_string.h"

namespace vextor {

// Root of every exception the program raises. Holds the message as text;
// what() gives it as UTF-8. ClassName() is the name the console prints.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(String AMsg) : FMessage(std::move(AMsg)), FWhat(StringToUtf8(FMessage)) {}
  ~Exception() override = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  Exception(Exception&&) noexcept = default;
  Exception& operator=(Exception&&) noexcept = default;

  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String AMsg) {
    FMessage = std::move(AMsg);
    FWhat = StringToUtf8(FMessage);
  }
  const char* what() const noexcept override { return FWhat.c_str(); }
  virtual String ClassName() const { return u"Exception"; }

 private:
  String FMessage;
  std::string FWhat;
};

}  // namespace vextor

// Inside the body of CLASS: a static Toss(AMsg) that raises a new CLASS with
// that message. Every class that declares its own body needs it, or Toss
// would raise the nearest ancestor that has one.
#define VEXTOR_EXCEPTION_TOSS(CLASS) \
  [[noreturn]] static void Toss(const ::vextor::String& AMsg) { throw CLASS(AMsg); }

// Declares CLASS deriving from PARENT, inheriting PARENT's constructors, with
// ClassName() giving "CLASS" and a static Toss(AMsg) that raises a new CLASS
// with that message.
#define VEXTOR_DECLARE_EXCEPTION(CLASS, PARENT)                        \
  class CLASS : public PARENT {                                        \
   public:                                                             \
    using PARENT::PARENT;                                              \
    CLASS() = default;                                                 \
    ::vextor::String ClassName() const override { return u"" #CLASS; } \
    VEXTOR_EXCEPTION_TOSS(CLASS)                                       \
  }

namespace vextor {

// The platform's number-conversion error.
VEXTOR_DECLARE_EXCEPTION(EConvertError, Exception);
// The platform's operating-system error; carries the error number.
class EOSError : public Exception {
 public:
  EOSError(std::uint32_t AErrorCode, String AMsg) : Exception(std::move(AMsg)), FErrorCode(AErrorCode) {}
  String ClassName() const override { return u"EOSError"; }
  std::uint32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  std::uint32_t FErrorCode = 0;
};
// The platform's silent abort; its message is "Operation aborted".
VEXTOR_DECLARE_EXCEPTION(EAbort, Exception);
// The XML parser rejected a document. The message is the parser's reason,
// CR LF, "Line: " and the line number, CR LF, and the first 40 characters of
// the failing line.
VEXTOR_DECLARE_EXCEPTION(EDOMParseError, Exception);

// Raises EOSError for the given errno value with the C library's text.
[[noreturn]] void RaiseOSError(int AErrno);

}  // namespace vextor
