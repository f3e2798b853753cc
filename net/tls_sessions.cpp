/*
 * Keeps at most one TLS session per origin in a map guarded by one mutex, each entry owning one
 * OpenSSL reference. Store puts a session in, Take hands it out and Forget drops it. Store and
 * Take stamp entries from a shared use counter, which decides what is evicted when the map is
 * full.
 */
#include "net/tls_sessions.h"

#include <openssl/ssl.h>

#include <algorithm>

namespace vextor {

TIdTLSSessionCache::~TIdTLSSessionCache() {
  for (auto& entry : FSessions) SSL_SESSION_free(entry.second.Session);
}

void TIdTLSSessionCache::Store(const std::string& AOrigin, ssl_session_st* ASession) {
  if (ASession == nullptr) return;
  if (AOrigin.empty() || SSL_SESSION_is_resumable(ASession) != 1) {
    SSL_SESSION_free(ASession);
    return;
  }
  const std::lock_guard<std::mutex> guard(FLock);
  auto found = FSessions.find(AOrigin);
  // Only a new origin can evict: with 64 stored, a 65th pushes out the lowest LastUse, while a
  // known origin replaces its own entry.
  if (found == FSessions.end() && FSessions.size() >= kMaxTLSSessionOrigins) {
    const auto oldest = std::min_element(FSessions.begin(), FSessions.end(), [](const auto& A, const auto& B) {
      return A.second.LastUse < B.second.LastUse;
    });
    SSL_SESSION_free(oldest->second.Session);
    FSessions.erase(oldest);
  }
  TEntry& entry = FSessions[AOrigin];
  if (entry.Session != nullptr) SSL_SESSION_free(entry.Session);
  entry.Session = ASession;
  entry.LastUse = ++FUses;
}

ssl_session_st* TIdTLSSessionCache::Take(const std::string& AOrigin) {
  const std::lock_guard<std::mutex> guard(FLock);
  const auto found = FSessions.find(AOrigin);
  if (found == FSessions.end()) return nullptr;
  ssl_session_st* session = found->second.Session;
  if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
    // The map's reference passes to the caller, so the session is not freed here.
    FSessions.erase(found);
    return session;
  }
  found->second.LastUse = ++FUses;
  // The entry stays in the map, so the caller needs a reference of its own.
  SSL_SESSION_up_ref(session);
  return session;
}

void TIdTLSSessionCache::Forget(const std::string& AOrigin) {
  const std::lock_guard<std::mutex> guard(FLock);
  const auto found = FSessions.find(AOrigin);
  if (found == FSessions.end()) return;
  SSL_SESSION_free(found->second.Session);
  FSessions.erase(found);
}

std::size_t TIdTLSSessionCache::Count() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FSessions.size();
}

}  // namespace vextor
