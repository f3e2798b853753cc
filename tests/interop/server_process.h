// Real servers (nginx, Apache httpd, Squid, Python) started by a test as
// throw-away child processes on loopback ports, with configurations the test
// writes into a private temporary directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vextor::test {

// A loopback TCP port that was free a moment ago (bound, then released),
// below the kernel's ephemeral ports where there is room for it.
std::uint16_t FreeLoopbackPort();

// A private temporary directory, removed with everything in it on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // The absolute name of ARelative inside the directory.
  std::string PathOf(std::string_view ARelative) const;
  // Writes AContent to ARelative (parent folders are made) and returns the
  // absolute name. Throws std::runtime_error when the file cannot be written.
  std::string Write(std::string_view ARelative, std::string_view AContent) const;
  // Makes the folder ARelative (and its parents) and returns its absolute name.
  std::string MakeDir(std::string_view ARelative) const;

 private:
  std::string FPath;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& APath);

// True when AProgram names an executable file (an absolute path).
bool ProgramExists(const std::string& AProgram);

// A server run as a child process in its own process group. The constructor
// returns once every port in APorts accepts connections on 127.0.0.1; it
// throws std::runtime_error (with the tail of ALogPath, when given) when the
// program cannot be started, exits early or is not ready within
// AReadyTimeoutMs. The destructor stops the whole group: SIGTERM, then
// SIGKILL after a grace period.
class TServerProcess {
 public:
  TServerProcess(std::vector<std::string> ACommand, std::vector<std::uint16_t> APorts, std::string ALogPath = {},
                 int AReadyTimeoutMs = 20000);
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  pid_t Pid() const { return FPid; }

 private:
  void Stop();

  pid_t FPid = -1;
  std::string FLogPath;
};

}  // namespace vextor::test
