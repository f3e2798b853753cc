// Cookies after RFC 6265: one cookie with Set-Cookie parsing, the list of
// accepted cookies and the owning collection with its reader-writer lock.
//
// A location is matched by its request path: TIdURI::Path() and Document(),
// as the request line carries them (percent-encoded, see
// EncodeRequestTarget), without the query. Names and paths are compared
// exactly, domains ignoring case. Besides RFC 6265, today's browser rules
// (RFC 6265bis) hold: a name or value with a control character is ignored, a
// Secure cookie only comes from an "https" location, a plain location can
// neither replace nor shadow a Secure cookie, and the "__Secure-" and
// "__Host-" name prefixes are enforced. An integer "Expires" counts seconds
// from now. A "Domain" that names a public suffix makes the cookie host-only
// when it equals the host and rejects it otherwise.
//
// Date-times are local TDateTime values. "Now" is the process clock's (see
// platform/clock.h), so tests need not sleep.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/datetime.h"
#include "platform/rwlock.h"
#include "platform/string_list.h"
#include "platform/utf16_string.h"
#include "text/uri.h"

namespace vextor {

class TIdCookies;

// 31 December 9999 23:59:59.999, the expiry of a cookie without Max-Age or
// Expires.
TDateTime MaxCookieExpiry();

// RFC 6265 section 5.1.3, with the host taken as it is and compared ignoring
// case: false if either is empty; true if equal; else true exactly when the
// host ends with "." + ADomain and is a host name, not an address literal.
bool CookieDomainMatch(StringView AHost, StringView ADomain);
// RFC 6265 section 5.1.4: whether the request path ARequestPath path-matches
// ACookiePath, compared exactly.
bool CookiePathMatch(StringView ARequestPath, StringView ACookiePath);
// The default cookie path (RFC 6265 section 5.1.4) of a request path: up to,
// not including, its last "/" when it starts with "/" and has a "/" after
// the first character; otherwise "/".
String CookieDefaultPath(StringView ARequestPath);
// The request path of AURI that cookies are matched against: its path and
// document as the request line carries them (EncodeRequestTarget), without
// the query.
String CookieRequestPath(const TIdURI& AURI);
// True when ADomain (lower-case) is a public suffix such as "com" or
// "co.uk", by the system's public suffix list.
bool IsPublicSuffix(StringView ADomain);

// One cookie. A cookie made by a collection (TIdCookies::Add) reads "now"
// from that collection's clock; a free-standing one from the system clock.
// Not locked: a stored cookie is read under the collection's lock.
class TIdCookie {
 public:
  explicit TIdCookie(TIdCookies* ACollection = nullptr);
  virtual ~TIdCookie() = default;
  TIdCookie(const TIdCookie&) = delete;
  TIdCookie& operator=(const TIdCookie&) = delete;

  // Copies every field but the collection.
  void Assign(const TIdCookie& ASource);

  // Whether the cookie is sent to AURI: host-only cookies need the host
  // equal to the domain, others a domain match; the cookie path must match
  // the request path (CookieRequestPath); Secure needs ASecureOnly; HttpOnly
  // needs an "http" or "https" location.
  virtual bool IsAllowed(const TIdURI& AURI, bool ASecureOnly) const;
  // Fills name and value from the first item with a name of a "Cookie" text
  // ("a=b; c=d"); false when there is none. A quoted value loses its quotes
  // and may hold ";".
  virtual bool ParseClientCookie(const String& ACookieText);
  // Fills the cookie from a "Set-Cookie" value received from AURI (RFC 6265
  // section 5.2 and 5.3, with the browser rules above): the value and the
  // attribute values are kept as written, only trimmed (quotes stay);
  // false rejects it. Never raises.
  virtual bool ParseServerCookie(const String& ACookieText, const TIdURI& AURI);

  const String& CookieName() const { return FName; }
  // The three setters of what identifies a stored cookie tell its
  // collection to look it up afresh.
  void SetCookieName(const String& AValue);
  const String& Value() const { return FValue; }
  void SetValue(const String& AValue) { FValue = AValue; }
  const String& Domain() const { return FDomain; }
  void SetDomain(const String& AValue);
  const String& Path() const { return FPath; }
  void SetPath(const String& AValue);
  // 0 means no expiry.
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool AValue) { FSecure = AValue; }
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool AValue) { FHttpOnly = AValue; }
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool AValue) { FHostOnly = AValue; }
  TDateTime CreatedAt() const { return FCreatedAt; }
  void SetCreatedAt(TDateTime AValue) { FCreatedAt = AValue; }
  // Written by concurrent header generation under the read lock, hence
  // atomic.
  TDateTime LastAccessed() const { return FLastAccessed.load(std::memory_order_relaxed); }
  void SetLastAccessed(TDateTime AValue) { FLastAccessed.store(AValue, std::memory_order_relaxed); }
  bool Persistent() const { return FPersistent; }
  void SetPersistent(bool AValue) { FPersistent = AValue; }

  // True when there is an expiry and now is later than it.
  bool IsExpired() const;
  // Whole seconds from now until the expiry, truncated; -1 without expiry.
  std::int64_t MaxAge() const;
  // "name=value".
  String ClientCookie() const;
  // "name=value" followed by "; Path=", "; Domain=", "; Secure",
  // "; HttpOnly", "; Max-Age=" and "; Expires=" (a cookie date in GMT) as
  // they apply.
  String ServerCookie() const;

  TIdCookies* Collection() const { return FCollection; }

 protected:
  // The clock's now.
  TDateTime CurrentTime() const;

 private:
  friend class TIdCookies;
  // A stored cookie whose name, domain or path changed.
  void IdentityChanged();

  TIdCookies* FCollection;
  bool FListed = false;  // in its collection's list (and index)
  String FDomain;
  TDateTime FExpires = 0;
  bool FHttpOnly = false;
  String FName;
  String FPath;
  bool FSecure = false;
  String FValue;
  TDateTime FCreatedAt = 0;
  bool FHostOnly = false;
  std::atomic<TDateTime> FLastAccessed{0};
  bool FPersistent = false;
};

// Bounds of a store (RFC 6265 section 6.1). A cookie whose name and value
// together are longer than kMaxCookieBytes is ignored (a header line goes
// out one byte per character). A domain keeps at most kMaxCookiesPerDomain
// cookies and a store kMaxCookies: a new cookie beyond either bound first
// evicts the expired cookies of that domain (or of the store), then the
// least recently used ones (earliest LastAccessed; among equals the first
// in list order) until it fits.
inline constexpr std::size_t kMaxCookieBytes = 4096;
inline constexpr std::size_t kMaxCookiesPerDomain = 180;
inline constexpr std::size_t kMaxCookies = 3000;

// Whether ACookie's name and value together exceed kMaxCookieBytes.
bool CookieTooLarge(const TIdCookie& ACookie);

// The accepted cookies in insertion order; does not own them.
class TIdCookieList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // The cookie at AIndex (0-based); raises EStringListError outside the list.
  TIdCookie* Cookies(int AIndex) const;
  // The index of ACookie, or -1.
  int IndexOfCookie(const TIdCookie* ACookie) const;

  std::vector<TIdCookie*>::const_iterator begin() const { return FItems.begin(); }
  std::vector<TIdCookie*>::const_iterator end() const { return FItems.end(); }

 private:
  friend class TIdCookies;
  std::vector<TIdCookie*> FItems;
};

// The kind of lock LockCookieList takes.
enum class TIdCookieAccess { caRead, caReadWrite };

// The owned collection of cookies. Every cookie object belongs to one
// collection; the list holds those accepted. All members may be called from
// several threads: readers share a lock, writers take it alone, and the
// writing thread may take it again. Cookie pointers handed out stay valid
// until the cookie is replaced, expires out or is cleared; hold
// LockCookieList to keep them while other threads write.
class TIdCookies {
 public:
  TIdCookies();
  ~TIdCookies();
  TIdCookies(const TIdCookies&) = delete;
  TIdCookies& operator=(const TIdCookies&) = delete;

  // The current local date-time of this collection and its cookies.
  TDateTime Now() const;

  // A new cookie of this collection, not yet in the list; the caller passes
  // it to AddCookie or lets it go.
  std::unique_ptr<TIdCookie> Add();

  // Puts ACookie (made by Add) in the list under the write lock. A cookie
  // too large (CookieTooLarge) is ignored and changes nothing. When AURI is
  // given and is not "https", a cookie that is not Secure is refused if a
  // Secure one of the same name is stored whose domain domain-matches its
  // domain (or the other way round) and whose path its path path-matches
  // (RFC 6265bis section 5.7). With AReplaceOld, the first stored cookie of
  // the same name and path (compared exactly) and domain (ignoring case) is
  // replaced, and the new one takes over its CreatedAt; when AURI is given
  // and is neither "http" nor "https", a stored HttpOnly cookie is kept and
  // the new one refused. An expired cookie is not stored
  // (after removing the old one): that is how a server deletes a cookie.
  // Otherwise the store's bounds make room for it (see kMaxCookies).
  // Returns the stored cookie, or nullptr when refused (ACookie is freed).
  TIdCookie* AddCookie(std::unique_ptr<TIdCookie> ACookie, const TIdURI* AURI, bool AReplaceOld = true);
  // Parses one "Set-Cookie" value from AURI and stores it; the stored
  // cookie or nullptr.
  TIdCookie* AddServerCookie(const String& ACookie, const TIdURI& AURI);
  // AddServerCookie for each value, in order.
  void AddServerCookies(const TStrings& ACookies, const TIdURI& AURI);
  // Stores a cookie from one "name=value" item without any checks (no
  // domain, path, expiry or bounds); nullptr when the item has no name.
  TIdCookie* AddClientCookie(const String& ACookie);
  // Splits the trimmed text at every ";" and adds each non-empty piece.
  void AddClientCookies(const String& ACookies);
  // AddClientCookies for every line.
  void AddClientCookies(const TStrings& ACookies);
  // Appends a copy of every cookie of ASource without checks or bounds, under
  // ASource's read lock and then this list's write lock.
  void AddCookies(const TIdCookies& ASource);
  // Clears this collection, then AddCookies(ASource).
  void Assign(const TIdCookies& ASource);
  // Empties list and collection under the write lock.
  void Clear();
  // Removes and frees every expired cookie under the write lock.
  void RemoveExpired();

  // The number of accepted cookies and the one at AIndex (raises
  // EStringListError outside the list).
  int Count() const;
  TIdCookie* Cookies(int AIndex) const;
  // The first index from AFirstIndex whose name (and, in the second form,
  // domain) equals the given one ignoring case; -1 if none.
  int GetCookieIndex(StringView AName, int AFirstIndex = 0) const;
  int GetCookieIndex(StringView AName, StringView ADomain, int AFirstIndex = 0) const;
  TIdCookie* GetCookieByNameAndDomain(StringView AName, StringView ADomain) const;

  // Takes the read or write lock and returns the list; pair every call with
  // UnlockCookieList of the same kind on the same thread.
  TIdCookieList& LockCookieList(TIdCookieAccess AAccessType);
  void UnlockCookieList(TIdCookieAccess AAccessType);

 private:
  friend class TIdCookie;  // marks the index stale
  // Frees ACookie and takes it out of the list; the caller holds the write
  // lock.
  void Remove(TIdCookie* ACookie);
  // Copies ASource's cookies in, after emptying this list when AClearFirst.
  void CopyFrom(const TIdCookies& ASource, bool AClearFirst);
  // Appends ACookie to the list and the index; the caller holds the write
  // lock.
  void Append(std::unique_ptr<TIdCookie> ACookie);
  // The first stored cookie of ACookie's name and path and of its domain
  // ignoring case, or nullptr; the caller holds the write lock.
  TIdCookie* FindSame(const TIdCookie& ACookie);
  // Whether a stored Secure cookie keeps ACookie out (see AddCookie); the
  // caller holds the write lock.
  bool ShadowsSecureCookie(const TIdCookie& ACookie);
  // Rebuilds the index and the domain lists from the list when stale; the
  // caller holds the write lock.
  void RefreshIndex();
  // Evicts cookies until ACookie fits the bounds; the caller holds the
  // write lock.
  void MakeRoomFor(const TIdCookie& ACookie);
  // Removes and frees every cookie of ACookies that has expired at ANow;
  // the caller holds the write lock.
  void RemoveExpiredOf(const std::vector<TIdCookie*>& ACookies, TDateTime ANow);

  TIdCookieList FCookieList;
  std::vector<std::unique_ptr<TIdCookie>> FItems;  // owns what FCookieList names
  // The listed cookies by name, domain in upper case and path, each vector
  // in list order, so that replacing a cookie does not walk the whole list
  // (a response may set a hundred thousand). Rebuilt from the list when a
  // listed cookie's identity changed through a setter.
  std::unordered_map<String, std::vector<TIdCookie*>> FIndex;
  // The listed cookies by domain in upper case, each vector in list order,
  // kept and rebuilt with the index.
  std::unordered_map<String, std::vector<TIdCookie*>> FDomains;
  // The listed cookies by name, each vector in list order, kept and rebuilt
  // with the index.
  std::unordered_map<String, std::vector<TIdCookie*>> FNames;
  std::atomic<bool> FIndexStale{false};
  mutable TMultiReadExclusiveWriteSynchronizer FRWLock;
};

// Holds LockCookieList of one kind for its lifetime.
class TIdCookieListLock {
 public:
  TIdCookieListLock(TIdCookies& ACookies, TIdCookieAccess AAccessType)
      : FCookies(ACookies), FAccessType(AAccessType), FList(ACookies.LockCookieList(AAccessType)) {}
  ~TIdCookieListLock() { FCookies.UnlockCookieList(FAccessType); }
  TIdCookieListLock(const TIdCookieListLock&) = delete;
  TIdCookieListLock& operator=(const TIdCookieListLock&) = delete;

  TIdCookieList& List() const { return FList; }

 private:
  TIdCookies& FCookies;
  TIdCookieAccess FAccessType;
  TIdCookieList& FList;
};

}  // namespace vextor
