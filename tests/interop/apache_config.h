// The first lines of every Apache httpd configuration the interoperability
// tests write: everything the server keeps (pid, logs, mutexes) inside the
// test's temporary directory, one loopback port, and the modules asked for;
// and the pieces of a folder behind Digest.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "tests/e2e/run_program.h"
#include "tests/interop/server_process.h"

namespace vextor::test {

inline constexpr char kApache[] = "/usr/sbin/apache2";

inline std::string ApacheBaseConfig(const TTempDir& ADir, std::uint16_t APort,
                                    std::initializer_list<const char*> AModules) {
  const std::string root = ADir.Path();
  std::string config = "ServerRoot \"" + root + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(APort) +
                       "\nPidFile " + root + "/httpd.pid\nErrorLog " + root + "/error.log\nLogLevel warn\n" +
                       "DefaultRuntimeDir " + root + "\nMutex file:" + root + " default\n";
  // As root, Apache needs a user to hand its children to.
  if (::geteuid() == 0) config += "User www-data\nGroup www-data\n";
  for (const char* module : AModules) {
    config += std::string("LoadModule ") + module + "_module /usr/lib/apache2/modules/mod_" + module + ".so\n";
  }
  return config;
}

// A line of a Digest password file: user:realm:MD5(user:realm:password), as
// htdigest writes it.
inline std::string ApacheDigestUser(const std::string& AUser, const std::string& ARealm, const std::string& APassword) {
  const std::string a1 = AUser + ":" + ARealm + ":" + APassword;
  const TProgramRun md5 = RunProgram("/usr/bin/md5sum", {}, a1);
  if (md5.FExitCode != 0 || md5.FStdout.size() < 32) throw std::runtime_error("md5sum failed");
  return AUser + ":" + ARealm + ":" + md5.FStdout.substr(0, 32) + "\n";
}

// The folder APath behind Digest (qop=auth) in ARealm for the users of the
// password file AUserFile, with AMore lines of configuration.
inline std::string ApacheDigestLocation(const std::string& APath, const std::string& ARealm,
                                        const std::string& AUserFile, const std::string& AMore = "") {
  return "<Location " + APath + ">\n  AuthType Digest\n  AuthName \"" + ARealm +
         "\"\n  AuthDigestProvider file\n  AuthUserFile " + AUserFile + "\n  AuthDigestQop auth\n" + AMore +
         "  Require valid-user\n</Location>\n";
}

}  // namespace vextor::test
