// The TLS sessions a client keeps for resumption (RFC 8446 section 2.2,
// RFC 5077, RFC 5246 section 7.4.1.2): the last session of each origin,
// offered again only to that origin.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

struct ssl_session_st;

namespace vextor {

// The most origins one cache remembers; a new one beyond it replaces the
// one used least recently.
inline constexpr std::size_t kMaxTLSSessionOrigins = 64;

// Sessions by origin ("host:port", the host as the certificate must name
// it). Safe from any thread.
class TIdTLSSessionCache {
 public:
  TIdTLSSessionCache() = default;
  ~TIdTLSSessionCache();
  TIdTLSSessionCache(const TIdTLSSessionCache&) = delete;
  TIdTLSSessionCache& operator=(const TIdTLSSessionCache&) = delete;

  // Keeps ASession, whose one reference the cache takes over, as AOrigin's
  // session (freeing the one it replaces). A session that cannot be resumed
  // is freed at once.
  void Store(const std::string& AOrigin, ssl_session_st* ASession);
  // AOrigin's session with a reference for the caller (who frees it with
  // SSL_SESSION_free), or null. A TLS 1.3 session is handed out once (RFC
  // 8446 section C.4: a ticket is not reused); the server's next tickets
  // replace it.
  ssl_session_st* Take(const std::string& AOrigin);
  // Drops AOrigin's session (after a failed handshake).
  void Forget(const std::string& AOrigin);
  std::size_t Count() const;

 private:
  struct TEntry {
    ssl_session_st* Session = nullptr;
    std::size_t LastUse = 0;
  };
  mutable std::mutex FLock;  // guards both fields
  std::map<std::string, TEntry> FSessions;
  std::size_t FUses = 0;
};

}  // namespace vextor
