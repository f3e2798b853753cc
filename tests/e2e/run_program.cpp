#include "tests/e2e/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace vextor::test {
namespace {

// The variables that name proxies for the program (http/proxy_env.h).
bool IsProxyVariable(std::string_view AName) {
  for (const char* proxy :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    if (AName == proxy) return true;
  }
  return false;
}

// Output is collected in reads of up to this many bytes.
constexpr std::size_t kReadBlock = 65536;

// Both ends of one pipe, closed when the holder goes.
struct TPipe {
  int FRead = -1;
  int FWrite = -1;
  TPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    FRead = fds[0];
    FWrite = fds[1];
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  void CloseRead() {
    if (FRead >= 0) close(FRead);
    FRead = -1;
  }
  void CloseWrite() {
    if (FWrite >= 0) close(FWrite);
    FWrite = -1;
  }
};

}  // namespace

TProgramRun RunProgram(const std::string& APath, const std::vector<std::string>& AArguments, const std::string& AInput,
                       const std::vector<std::string>& AEnvironment) {
  // A program that stops reading early must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  TPipe input, output, errors;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.FRead, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.FWrite, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.FWrite, STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(APath.c_str()));
  for (const std::string& argument : AArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    // Proxy variables are never inherited: the program's traffic stays on
    // loopback unless a test names a proxy itself.
    const std::string_view name = inherited.substr(0, inherited.find('='));
    if (IsProxyVariable(name)) continue;
    bool replaced = false;
    for (const std::string& given : AEnvironment) {
      const std::size_t nameEnd = given.find('=') + 1;
      if (inherited.substr(0, nameEnd) == std::string_view(given).substr(0, nameEnd)) replaced = true;
    }
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& given : AEnvironment) envp.push_back(const_cast<char*>(given.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, APath.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + APath + ": " + std::strerror(spawned));
  input.CloseRead();
  output.CloseWrite();
  errors.CloseWrite();

  // The input is written by its own thread, so that a program that writes a
  // lot before it reads never blocks against the test.
  std::thread writer([&input, &AInput] {
    std::size_t done = 0;
    while (done < AInput.size()) {
      const ssize_t n = write(input.FWrite, AInput.data() + done, AInput.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    input.CloseWrite();
  });

  TProgramRun run;
  pollfd fds[2] = {{output.FRead, POLLIN, 0}, {errors.FRead, POLLIN, 0}};
  std::string* sinks[2] = {&run.FStdout, &run.FStderr};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[kReadBlock];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  writer.join();
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
  run.FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.FMaxResidentKiB = usage.ru_maxrss;
  return run;
}

}  // namespace vextor::test
