// Console text input and output. Bytes cross the console edge as UTF-8:
// arguments and input lines are decoded leniently (a malformed byte becomes
// U+FFFD, never an error); output text is encoded once into a buffer that is
// written out by Flush.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/utf16_string.h"

namespace vextor {

// The process's command-line arguments without the program's own name, in
// order, each decoded from UTF-8.
std::vector<String> ConsoleArguments(int AArgc, const char* const* AArgv);

// A text console over a byte input and a byte output, both owned by the
// caller and used until the console is destroyed. Not thread-safe.
class TConsole {
 public:
  TConsole(std::istream& AInput, std::ostream& AOutput) : FInput(AInput), FOutput(AOutput) {}
  // Flushes what is still buffered.
  ~TConsole();
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  // Reads one whole line into VLine, without its line end (LF, or CR LF).
  // A last line without a line end is still a line. Returns false, with
  // VLine empty, at the end of the input.
  bool ReadLn(String& VLine);

  // Buffers AText. Large output is written out early; the rest waits for
  // Flush.
  void Write(StringView AText);
  // Buffers AText and CR LF.
  void WriteLn(StringView AText = {});
  // Writes everything buffered and flushes the output. A failing output
  // loses the text silently: there is nowhere left to report it.
  void Flush();

 private:
  std::istream& FInput;
  std::ostream& FOutput;
  std::string FBuffer;
};

}  // namespace vextor
