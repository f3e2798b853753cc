// The real vextor binary: arguments, standard input and the exact bytes of
// standard output, for the paths that need no server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/run_program.h"
#include "tests/support/report.h"
#include "tests/support/text.h"

namespace vextor::test {
namespace {

TEST(ConsoleEndToEnd, LoopWithoutServer) {
  struct TCase {
    const char* FWhat;
    std::vector<std::string> FArguments;
    std::string FInput;
    std::string FOutput;
  };
  const TCase cases[] = {
      {"no arguments, end of input", {}, "", "URL> "},
      {"exit first, then q with spaces", {"exit"}, "  q  \n", "URL> "},
      {"-? first: help for every command", {"-?"}, "a.example\nexit\n", kHelp + "URL> " + kHelp + "URL> "},
      {"/? among other arguments, one not UTF-8", {"?", "\xFF\xFE", "/?"}, "x\n", kHelp + "URL> "},
      {"? typed with spaces; rejected lines",
       {},
       "\t? \nlocalhost\nEXIT\n\r\nquit\n",
       "URL> " + kHelp + "URL> URL> URL> URL> "},
  };
  for (const TCase& c : cases) {
    const TProgramRun run = RunProgram(VEXTOR_BINARY, c.FArguments, c.FInput);
    EXPECT_EQ(run.FStdout, c.FOutput) << c.FWhat;
    EXPECT_EQ(run.FStderr, "") << c.FWhat;
    EXPECT_EQ(run.FExitCode, 0) << c.FWhat;
  }
}

}  // namespace
}  // namespace vextor::test
