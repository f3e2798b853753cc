/*
 * Carries text between UTF-16 strings and UTF-8 byte streams. Output collects in FBuffer until
 * Write finds 64 KiB or more, or until Flush, which the destructor also runs. ReadLn does not
 * flush, so a prompt needs a Flush before the read.
 */
#include "platform/console.h"

#include <istream>
#include <ostream>

namespace vextor {
namespace {

// Buffered output beyond this is written out without waiting for Flush.
constexpr std::size_t kWriteOutAt = std::size_t{64} << 10;

}  // namespace

std::vector<String> ConsoleArguments(int AArgc, const char* const* AArgv) {
  std::vector<String> result;
  // A null entry becomes an empty string, so later arguments keep their positions.
  for (int i = 1; i < AArgc; ++i) result.push_back(Utf8ToString(AArgv[i] != nullptr ? AArgv[i] : ""));
  return result;
}

TConsole::~TConsole() { Flush(); }

bool TConsole::ReadLn(String& VLine) {
  VLine.clear();
  std::string bytes;
  if (!std::getline(FInput, bytes)) return false;
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  VLine = Utf8ToString(bytes);
  return true;
}

void TConsole::Write(StringView AText) {
  std::string bytes = StringToUtf8(AText);
  if (FBuffer.empty()) {
    FBuffer = std::move(bytes);
  } else {
    FBuffer += bytes;
  }
  if (FBuffer.size() >= kWriteOutAt) {
    FOutput.write(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
    FBuffer.clear();
  }
}

void TConsole::WriteLn(StringView AText) {
  Write(AText);
  // The line end is added after Write's size check, so it stays buffered even when the text was
  // just written out.
  FBuffer += "\r\n";
}

void TConsole::Flush() {
  FOutput.write(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
  FBuffer.clear();
  FOutput.flush();
}

}  // namespace vextor
