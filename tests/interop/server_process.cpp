#include "tests/interop/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_server.h"

namespace vextor::test {

namespace {

namespace fs = std::filesystem;

// The lowest port a real server is given.
constexpr int kLowestServerPort = 20000;

sockaddr_in Loopback(std::uint16_t APort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(APort);
  return address;
}

// Whether ACall (connect or bind) succeeds for a fresh socket, without
// address reuse, and 127.0.0.1:APort.
bool SocketCallSucceeds(int (*ACall)(int, const sockaddr*, socklen_t), std::uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(APort);
  const bool succeeded = ACall(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return succeeded;
}

// A server listens on APort.
bool Accepts(std::uint16_t APort) { return SocketCallSucceeds(::connect, APort); }

// Nothing listens on APort, no socket is bound to it and no connection from
// or to it lingers.
bool CanBind(std::uint16_t APort) { return SocketCallSucceeds(::bind, APort); }

std::string LogTail(const std::string& APath) {
  if (APath.empty()) return {};
  const std::string text = ReadFileText(APath);
  const std::size_t keep = 2000;
  return "\n--- " + APath + " ---\n" + (text.size() > keep ? text.substr(text.size() - keep) : text);
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
  // Outside the kernel's range of ephemeral ports, so that no client's own
  // port and no test server bound to port 0 can take it between now and the
  // moment the server binds it.
  int low = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low;
  const int first = low > kLowestServerPort + 1000 ? kLowestServerPort : 0;
  static std::mt19937 generator{std::random_device{}()};
  for (int attempt = 0; first != 0 && attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(first, low - 1)(generator));
    if (CanBind(port)) return port;
  }
  // Nothing free below the range: let the kernel choose.
  return UnusedPort();
}

TTempDir::TTempDir() {
  std::string pattern = (fs::temp_directory_path() / "vextor-interop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
  // Servers that drop privileges (Apache's CGI, Squid) must still read it.
  ::chmod(FPath.c_str(), 0755);
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

std::string TTempDir::PathOf(std::string_view ARelative) const { return FPath + "/" + std::string(ARelative); }

std::string TTempDir::Write(std::string_view ARelative, std::string_view AContent) const {
  const std::string path = PathOf(ARelative);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string TTempDir::MakeDir(std::string_view ARelative) const {
  const std::string path = PathOf(ARelative);
  fs::create_directories(path);
  return path;
}

std::string ReadFileText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ProgramExists(const std::string& AProgram) { return ::access(AProgram.c_str(), X_OK) == 0; }

TServerProcess::TServerProcess(std::vector<std::string> ACommand, std::vector<std::uint16_t> APorts,
                               std::string ALogPath, int AReadyTimeoutMs)
    : FLogPath(std::move(ALogPath)) {
  if (ACommand.empty()) throw std::runtime_error("no command");
  if (!ProgramExists(ACommand.front())) throw std::runtime_error(ACommand.front() + " is not installed");
  std::vector<char*> argv;
  for (std::string& argument : ACommand) argv.push_back(argument.data());
  argv.push_back(nullptr);

  FPid = ::fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    ::setpgid(0, 0);
    if (!FLogPath.empty()) {
      const int log = ::open(FLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::close(log);
      }
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(FPid, FPid);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AReadyTimeoutMs);
  for (;;) {
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      throw std::runtime_error(ACommand.front() + " exited before it was ready" + LogTail(FLogPath));
    }
    bool ready = true;
    for (const std::uint16_t port : APorts) ready = ready && Accepts(port);
    if (ready) return;
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error(ACommand.front() + " was not ready in time" + LogTail(FLogPath));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TServerProcess::~TServerProcess() { Stop(); }

void TServerProcess::Stop() {
  if (FPid <= 0) return;
  ::kill(-FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Workers that outlive the master (Apache, Squid helpers) go with the group.
  ::kill(-FPid, SIGKILL);
  FPid = -1;
}

}  // namespace vextor::test
