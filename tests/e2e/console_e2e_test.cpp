// The real vextor binary: arguments, standard input and the exact bytes of
// standard output, for the paths that need no server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/run_program.h"

namespace vextor::test {
namespace {

const std::string kHelp =
    "\r\nHelp for Vextor.exe\r\n\r\nVersion: \t0.9.0\r\nAuthor: \thttps://vextor.example/\r\n"
    "This simple app makes a quick connection via http and\r\n"
    "displays the server-generated headers, and then any document\r\n"
    "meta headers between the <head></head> tags.\r\n\r\nCommand line example:\r\n"
    " vextor www.example.com -v\r\n\r\nValid Commands:\r\n ?\tShows this help document.\r\n"
    " exit\tExits the program loop. quit, q or x also work.\r\n\r\nValid Switches:\r\n"
    " -?\tShow this help document.\r\n -r\tRedirect. Get final document instead of 301.\r\n"
    " -v\tVerbose. Display library error messages.\r\n -s\tShort. Truncate long displays.\r\n"
    " -t\tTLS. Allow https pages and redirects to them.\r\n\r\n";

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
