// The first lines of every Apache httpd configuration the interoperability
// tests write: everything the server keeps (pid, logs, mutexes) inside the
// test's temporary directory, one loopback port, and the modules asked for.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>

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

}  // namespace vextor::test
