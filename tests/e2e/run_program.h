// Runs a program as a child process with arguments and standard input, and
// collects its standard output, standard error and exit code.
#pragma once

#include <string>
#include <vector>

namespace vextor::test {

struct TProgramRun {
  std::string FStdout;
  std::string FStderr;
  // The exit code, or -1 when the program did not exit normally (a signal).
  int FExitCode = -1;
  // The program's peak resident size in KiB (its ru_maxrss).
  long FMaxResidentKiB = -1;
};

// Starts APath with AArguments (without the program name), writes AInput to
// its standard input and closes it, and waits until the program ends. The
// program inherits this process's environment but its proxy variables
// (http_proxy, https_proxy, all_proxy, no_proxy and their upper-case forms),
// with the "NAME=value" entries of AEnvironment replacing or adding their
// names.
// Throws std::runtime_error when the program cannot be started.
TProgramRun RunProgram(const std::string& APath, const std::vector<std::string>& AArguments, const std::string& AInput,
                       const std::vector<std::string>& AEnvironment = {});

}  // namespace vextor::test
