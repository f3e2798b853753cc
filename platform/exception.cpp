#include "platform/exception.h"

#include <cstring>

namespace vextor {

[[noreturn]] void RaiseOSError(int AErrno) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(AErrno, buf, sizeof buf);
  throw EOSError(static_cast<std::uint32_t>(AErrno),
                 u"System Error.  Code: " + IntToStr(AErrno) + u".\r\n" + Utf8ToString(text));
}

}  // namespace vextor
