// ntlm_server.py as a throw-away server on a loopback port: it knows one
// account and recomputes the NTLMv2 answer (NTv2 and LMv2) with Debian's
// python3-ntlm-auth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/utf16_string.h"
#include "tests/interop/server_process.h"
#include "tests/support/text.h"

namespace vextor::test {

// python3-ntlm-auth takes MD4 from hashlib, which OpenSSL 3 keeps in its
// legacy provider; the server runs with a configuration that loads it.
inline constexpr char kLegacyProviders[] =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\nproviders = provider_sect\n"
    "[provider_sect]\ndefault = default_sect\nlegacy = legacy_sect\n"
    "[default_sect]\nactivate = 1\n"
    "[legacy_sect]\nactivate = 1\n";

// The account the server knows.
inline constexpr char kNTLMUser[] = "alice";
inline constexpr char kNTLMDomain[] = "Vextor-Dom";
inline constexpr char kNTLMPassword[] = "Correct Horse 1";

struct TNTLMServer {
  TTempDir Dir;
  std::uint16_t Port = FreeLoopbackPort();
  std::unique_ptr<TServerProcess> Server;

  TNTLMServer() {
    const std::string credentials =
        Dir.Write("credentials", std::string(kNTLMUser) + "\n" + kNTLMDomain + "\n" + kNTLMPassword);
    const std::string openssl = Dir.Write("openssl.cnf", kLegacyProviders);
    Server = std::make_unique<TServerProcess>(
        std::vector<std::string>{"/usr/bin/env", "OPENSSL_CONF=" + openssl, "/usr/bin/python3",
                                 VEXTOR_INTEROP_DIR "/ntlm_server.py", std::to_string(Port), credentials},
        std::vector<std::uint16_t>{Port}, Dir.PathOf("server.log"));
  }

  String Url() const { return Text(LoopbackUrl(Port, "/private")); }
  std::string Log() const { return ReadFileText(Dir.PathOf("server.log")); }
};

}  // namespace vextor::test
