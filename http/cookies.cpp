/*
 * Parses cookie text, decides which cookies fit a request, and keeps them in a store that threads
 * can share. FItems owns the cookies, FCookieList holds plain pointers in the order of storing,
 * and three maps find them by identity, domain and name. A server cookie goes from Add through
 * ParseServerCookie to AddCookie, which replaces, evicts and appends under the write lock. The
 * maps are repaired lazily: a change of identity marks them stale, and RefreshIndex rebuilds them
 * before the next lookup.
 */
#include "http/cookies.h"

#include <libpsl.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "http/redirect.h"
#include "text/dates.h"
#include "text/header_values.h"
#include "text/utils.h"

namespace vextor {

namespace {

bool IsHttpScheme(StringView AProtocol) { return TextEquals(AProtocol, u"http") || TextEquals(AProtocol, u"https"); }

// AText without the blanks and tabs at either end (RFC 6265 section 5.2:
// WSP); other controls stay, to be seen by HasCookieControl.
String TrimBlanks(StringView AText) { return String(TrimBlanksAndTabs(AText)); }

// RFC 6265bis section 5.7: a name or value with a control character other
// than the tab makes the whole cookie ignored.
bool HasCookieControl(StringView AText) {
  return std::any_of(AText.begin(), AText.end(), [](char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; });
}

bool IsHttpsScheme(StringView AProtocol) { return TextEquals(AProtocol, u"https"); }

// The name prefixes of RFC 6265bis section 4.1.3, matched ignoring case.
constexpr StringView kSecurePrefix = u"__Secure-";
constexpr StringView kHostPrefix = u"__Host-";

// Now plus ASeconds; for ASeconds <= 0 the earliest date, so that the
// cookie is expired at once whatever the clock's resolution (RFC 6265
// section 5.2.2). Capped at the latest cookie date.
TDateTime ExpiryAfter(TDateTime ANow, std::int64_t ASeconds) {
  if (ASeconds <= 0) return EncodeDate(1, 1, 1);
  // Dates count in days, so 43200 seconds add 0.5. Dividing in double means that even the largest
  // 64-bit count only gives a far date for the cap below, not an overflow.
  const TDateTime result = ANow + static_cast<double>(ASeconds) / kSecsPerDay;
  return std::min(result, MaxCookieExpiry());
}

// The system's public suffix list, loaded once; nullptr when neither the
// system's file nor the library's built-in list is available.
const psl_ctx_t* PublicSuffixList() {
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* result = psl_latest(nullptr);
    if (result == nullptr) result = psl_builtin();
    return result;
  }();
  return list;
}

}  // namespace

TDateTime MaxCookieExpiry() { return EncodeDateTime(9999, 12, 31, 23, 59, 59, 999); }

bool CookieDomainMatch(StringView AHost, StringView ADomain) {
  if (AHost.empty() || ADomain.empty()) return false;
  if (TextEquals(AHost, ADomain)) return true;
  if (AHost.size() <= ADomain.size()) return false;
  const std::size_t start = AHost.size() - ADomain.size();
  return AHost[start - 1] == u'.' && TextEquals(AHost.substr(start), ADomain) && LooksLikeHostName(AHost);
}

// The character after the shared prefix decides: /docs covers /docs/a, where index 5 is a slash,
// but not /docsearch. A cookie path ending in a slash already contains that border.
bool CookiePathMatch(StringView ARequestPath, StringView ACookiePath) {
  if (ARequestPath == ACookiePath) return true;
  if (!ARequestPath.starts_with(ACookiePath)) return false;
  if (!ACookiePath.empty() && ACookiePath.back() == u'/') return true;
  return ARequestPath.size() > ACookiePath.size() && ARequestPath[ACookiePath.size()] == u'/';
}

// Cuts the path before its last slash: /a/b/c gives /a/b, while /a and anything without a leading
// slash give the root.
String CookieDefaultPath(StringView ARequestPath) {
  if (ARequestPath.empty() || ARequestPath[0] != u'/') return u"/";
  const std::size_t last = ARequestPath.rfind(u'/');
  if (last == 0) return u"/";
  return String(ARequestPath.substr(0, last));
}

String CookieRequestPath(const TIdURI& AURI) {
  // An empty path is "/" (RFC 9112 section 3.2.1).
  if (AURI.Path().empty() && AURI.Document().empty()) return u"/";
  return EncodeRequestTarget(AURI.Path() + AURI.Document());
}

bool IsPublicSuffix(StringView ADomain) {
  const psl_ctx_t* list = PublicSuffixList();
  // Without a list, a name with no dot is taken as a public suffix: com is one, co.uk is not.
  if (list == nullptr) return ADomain.find(u'.') == StringView::npos;
  const std::string domain = StringToUtf8(ADomain);
  return psl_is_public_suffix(list, domain.c_str()) != 0;
}

// ---------------------------------------------------------------------------
// TIdCookie

TIdCookie::TIdCookie(TIdCookies* ACollection) : FCollection(ACollection) {}

// FCollection and FListed are left alone: they tell which store holds this object, not what the
// cookie says. The times are copied, so a copy keeps its rank in sending and eviction.
void TIdCookie::Assign(const TIdCookie& ASource) {
  FDomain = ASource.FDomain;
  FExpires = ASource.FExpires;
  FHttpOnly = ASource.FHttpOnly;
  FName = ASource.FName;
  FPath = ASource.FPath;
  FSecure = ASource.FSecure;
  FValue = ASource.FValue;
  FCreatedAt = ASource.FCreatedAt;
  FHostOnly = ASource.FHostOnly;
  SetLastAccessed(ASource.LastAccessed());
  FPersistent = ASource.FPersistent;
  IdentityChanged();
}

void TIdCookie::SetCookieName(const String& AValue) {
  FName = AValue;
  IdentityChanged();
}

void TIdCookie::SetDomain(const String& AValue) {
  FDomain = AValue;
  IdentityChanged();
}

void TIdCookie::SetPath(const String& AValue) {
  FPath = AValue;
  IdentityChanged();
}

// The setters take no lock, so this only raises a flag; RefreshIndex rebuilds the maps later. A
// cookie that is not stored yet has no map entry that could go stale.
void TIdCookie::IdentityChanged() {
  if (FListed && FCollection != nullptr) FCollection->FIndexStale = true;
}

TDateTime TIdCookie::CurrentTime() const { return FCollection != nullptr ? FCollection->Now() : vextor::Now(); }

bool TIdCookie::IsExpired() const { return FExpires != 0 && CurrentTime() > FExpires; }

std::int64_t TIdCookie::MaxAge() const {
  if (FExpires == 0) return -1;
  // Through whole milliseconds, so that 600 s stored as a day fraction do
  // not read back as 599.
  const auto ms = static_cast<std::int64_t>(std::llround((FExpires - CurrentTime()) * kMSecsPerDay));
  return ms / 1000;
}

String TIdCookie::ClientCookie() const { return FName + u"=" + FValue; }

String TIdCookie::ServerCookie() const {
  String result = ClientCookie();
  if (!FPath.empty()) result += u"; Path=" + FPath;
  if (!FDomain.empty()) result += u"; Domain=" + FDomain;
  if (FSecure) result += u"; Secure";
  if (FHttpOnly) result += u"; HttpOnly";
  if (FExpires != 0) {
    result += u"; Max-Age=" + IntToStr(MaxAge());
    // "Sun, 06 Nov 1994 08:49:37 GMT" becomes "Sun, 06-Nov-1994 08:49:37 GMT".
    String date = LocalTimeToHttpDate(FExpires);
    // The blanks around the month sit at 7 and 11; the length check keeps both writes inside a
    // shorter or empty date.
    if (date.size() > 11) {
      date[7] = u'-';
      date[11] = u'-';
    }
    result += u"; Expires=" + date;
  }
  return result;
}

// ASecureOnly set to true lets Secure cookies pass; the others pass with either value. A host-only
// cookie needs exactly the host in FDomain.
bool TIdCookie::IsAllowed(const TIdURI& AURI, bool ASecureOnly) const {
  if (FHostOnly ? !TextEquals(AURI.Host(), FDomain) : !CookieDomainMatch(AURI.Host(), FDomain)) return false;
  if (FSecure && !ASecureOnly) return false;
  if (FHttpOnly && !IsHttpScheme(AURI.Protocol())) return false;
  // Last: the request path is encoded for the comparison.
  return CookiePathMatch(CookieRequestPath(AURI), FPath);
}

// Takes the first item that has a name, so "=x; a=1" gives a with the value 1. The fields are set
// without IdentityChanged, so parse before the cookie is stored.
bool TIdCookie::ParseClientCookie(const String& ACookieText) {
  const String text = Trim(ACookieText);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One item: a name up to "=" or ";", then a value to the next ";"
    // outside double quotes.
    std::size_t end = pos;
    while (end < text.size() && text[end] != u'=' && text[end] != u';') ++end;
    const String name = Trim(StringView(text).substr(pos, end - pos));
    String value;
    if (end < text.size() && text[end] == u'=') {
      std::size_t valueStart = end + 1;
      while (valueStart < text.size() && text[valueStart] <= u' ') ++valueStart;
      if (valueStart < text.size() && text[valueStart] == u'"') {
        const std::size_t close = text.find(u'"', valueStart + 1);
        // Quotes are stripped and a semicolon between them belongs to the value: a="x;y" gives
        // x;y. Without a closing quote the value runs to the end of the text.
        value = text.substr(valueStart + 1, close == String::npos ? String::npos : close - valueStart - 1);
        end = close == String::npos ? text.size() : close + 1;
        while (end < text.size() && text[end] != u';') ++end;
      } else {
        end = text.find(u';', valueStart);
        if (end == String::npos) end = text.size();
        value = Trim(StringView(text).substr(valueStart, end - valueStart));
      }
    }
    if (!name.empty()) {
      FName = name;
      FValue = value;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

// Gathers everything in locals and assigns the fields after the last check, so a refused text
// leaves the cookie as it was. The fields are written without IdentityChanged, so parsing must
// come before storing, as in AddServerCookie.
bool TIdCookie::ParseServerCookie(const String& ACookieText, const TIdURI& AURI) {
  // RFC 6265 section 5.2: the value is what lies between the first "=" and
  // the first ";", trimmed, quotes and all.
  const StringView text = ACookieText;
  const std::size_t semicolon = text.find(u';');
  const StringView nameValue = text.substr(0, semicolon);
  const std::size_t equals = nameValue.find(u'=');
  if (equals == StringView::npos) return false;
  const String name = TrimBlanks(nameValue.substr(0, equals));
  if (name.empty()) return false;
  const String value = TrimBlanks(nameValue.substr(equals + 1));
  if (HasCookieControl(name) || HasCookieControl(value)) return false;

  const TDateTime now = CurrentTime();
  bool haveMaxAge = false;
  bool haveExpires = false;
  TDateTime maxAgeExpiry = 0;
  TDateTime expiresExpiry = 0;
  bool haveDomain = false;
  String domain;
  bool havePath = false;
  String path;
  bool secure = false;
  bool httpOnly = false;
  const String requestPath = CookieRequestPath(AURI);

  std::size_t pos = semicolon;  // at the ";" that starts the next attribute
  while (pos < text.size()) {
    std::size_t end = text.find(u';', pos + 1);
    if (end == StringView::npos) end = text.size();
    const StringView attribute = text.substr(pos + 1, end - pos - 1);
    // Moved on before the attribute is examined, since the continue under Domain would otherwise
    // meet the same semicolon for ever.
    pos = end;

    const std::size_t attrEquals = attribute.find(u'=');
    const String attrName = TrimBlanks(attribute.substr(0, attrEquals));
    const String attrValue = attrEquals == StringView::npos ? String() : TrimBlanks(attribute.substr(attrEquals + 1));
    std::int64_t seconds = 0;
    if (TextEquals(attrName, u"Expires")) {
      // A plain number in Expires is read as seconds from now: Expires=600 lasts ten minutes.
      // Other text must be a date; one that cannot be read leaves an earlier Expires in force.
      if (TryStrToInt64(Trim(attrValue), seconds)) {
        expiresExpiry = ExpiryAfter(now, seconds);
        haveExpires = true;
      } else {
        const TDateTime date = CookieDateToLocal(attrValue);
        if (date != 0) {
          expiresExpiry = date;
          haveExpires = true;
        }
      }
    } else if (TextEquals(attrName, u"Max-Age")) {
      if (TryStrToInt64(Trim(attrValue), seconds)) {
        maxAgeExpiry = ExpiryAfter(now, seconds);
        haveMaxAge = true;
      }
    } else if (TextEquals(attrName, u"Domain")) {
      // An empty value is no Domain attribute (section 5.2.3), so an
      // earlier one still counts.
      if (attrValue.empty()) continue;
      // One leading dot is dropped. A lone dot leaves an empty domain, which counts as host-only
      // below.
      domain = LowerCaseAscii(attrValue[0] == u'.' ? attrValue.substr(1) : attrValue);
      haveDomain = true;
    } else if (TextEquals(attrName, u"Path")) {
      path = attrValue.empty() || attrValue[0] != u'/' ? CookieDefaultPath(requestPath) : attrValue;
      havePath = true;
    } else if (TextEquals(attrName, u"Secure")) {
      secure = true;
    } else if (TextEquals(attrName, u"HttpOnly")) {
      httpOnly = true;
    }
  }

  if (httpOnly && !IsHttpScheme(AURI.Protocol())) return false;
  // RFC 6265bis section 5.7: only a secure location sets a Secure cookie.
  const bool secureLocation = IsHttpsScheme(AURI.Protocol());
  if (secure && !secureLocation) return false;
  bool hostOnly = !haveDomain || domain.empty();
  if (!hostOnly) {
    if (!CookieDomainMatch(AURI.Host(), domain)) return false;
    // A public suffix as "Domain" would reach every site under it
    // (RFC 6265 section 5.3, step 5).
    if (IsPublicSuffix(domain)) {
      // A host that is itself a public suffix may name itself, but its cookie then stays host-only
      // and does not reach the names below it.
      if (!TextEquals(domain, AURI.Host())) return false;
      hostOnly = true;
    }
  }
  if (TextHasPrefix(name, kSecurePrefix) && !secure) return false;
  // This prefix also demands a host-only cookie and a Path attribute that yields the root, so
  // "__Host-id=1; Secure" alone is refused.
  if (TextHasPrefix(name, kHostPrefix) && (!secure || !hostOnly || !havePath || path != u"/")) return false;

  FName = name;
  FValue = value;
  // Max-Age wins over Expires wherever each stands in the text.
  if (haveMaxAge) {
    FExpires = maxAgeExpiry;
    FPersistent = true;
  } else if (haveExpires) {
    FExpires = expiresExpiry;
    FPersistent = true;
  } else {
    // A session cookie gets a far date too; FPersistent is what tells it from one that was given a
    // lifetime.
    FExpires = MaxCookieExpiry();
    FPersistent = false;
  }
  FCreatedAt = now;
  SetLastAccessed(now);
  FHostOnly = hostOnly;
  FDomain = hostOnly ? AURI.Host() : domain;
  FPath = havePath ? path : CookieDefaultPath(requestPath);
  FSecure = secure;
  FHttpOnly = httpOnly;
  return true;
}

bool CookieTooLarge(const TIdCookie& ACookie) {
  return ACookie.CookieName().size() + ACookie.Value().size() > kMaxCookieBytes;
}

// ---------------------------------------------------------------------------
// TIdCookieList

TIdCookie* TIdCookieList::Cookies(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EStringListError(u"List index out of bounds (" + IntToStr(AIndex) + u")");
  return FItems[static_cast<std::size_t>(AIndex)];
}

int TIdCookieList::IndexOfCookie(const TIdCookie* ACookie) const {
  const auto it = std::find(FItems.begin(), FItems.end(), ACookie);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// ---------------------------------------------------------------------------
// TIdCookies

namespace {

// The index key of a cookie: what AddCookie compares (RFC 6265 section
// 5.3, step 11), the name and path as they are and the domain folded as
// TextEquals folds. Each part is preceded by its length, so no two triples
// share a key.
String IdentityKey(const TIdCookie& ACookie) {
  // Without the lengths, name a with domain BC and name aB with domain C would both begin aBC.
  // Each length takes two units, low half first.
  String key;
  for (const String& part : {ACookie.CookieName(), UpperCaseAscii(ACookie.Domain()), ACookie.Path()}) {
    key += static_cast<char16_t>(part.size() & 0xFFFF);
    key += static_cast<char16_t>(part.size() >> 16);
    key += part;
  }
  return key;
}

// The key of a cookie's domain in the domain lists.
String DomainKey(const TIdCookie& ACookie) { return UpperCaseAscii(ACookie.Domain()); }

// The cookie of ACookies (not empty) with the earliest LastAccessed; the
// first of them among equals.
TIdCookie* LeastRecentlyUsed(const std::vector<TIdCookie*>& ACookies) {
  return *std::min_element(ACookies.begin(), ACookies.end(), [](const TIdCookie* a, const TIdCookie* b) {
    return a->LastAccessed() < b->LastAccessed();
  });
}

}  // namespace

TIdCookies::TIdCookies() = default;

TIdCookies::~TIdCookies() { Clear(); }

TDateTime TIdCookies::Now() const { return vextor::Now(); }

std::unique_ptr<TIdCookie> TIdCookies::Add() { return std::make_unique<TIdCookie>(this); }

// The order of steps matters. The refusals come before anything is removed; the old cookie goes
// before the expiry test, so a server can delete a cookie by sending it again with Max-Age=0; room
// is made last, when the replaced cookie no longer counts. Returns null when nothing was stored.
TIdCookie* TIdCookies::AddCookie(std::unique_ptr<TIdCookie> ACookie, const TIdURI* AURI, bool AReplaceOld) {
  if (!ACookie || CookieTooLarge(*ACookie)) return nullptr;
  TWriteLockGuard lock(FRWLock);
  // A null AURI, as for a copied cookie, skips this check and the HttpOnly one below.
  if (AURI != nullptr && !IsHttpsScheme(AURI->Protocol()) && !ACookie->Secure() && ShadowsSecureCookie(*ACookie)) {
    return nullptr;
  }
  if (AReplaceOld) {
    if (TIdCookie* old = FindSame(*ACookie)) {
      if (AURI != nullptr && !IsHttpScheme(AURI->Protocol()) && old->HttpOnly()) return nullptr;
      // The creation time carries over, so an updated cookie keeps its place among paths of equal
      // length when cookies are sent.
      ACookie->SetCreatedAt(old->CreatedAt());
      Remove(old);
    }
  }
  if (ACookie->IsExpired()) return nullptr;
  MakeRoomFor(*ACookie);
  TIdCookie* stored = ACookie.get();
  Append(std::move(ACookie));
  return stored;
}

// Expired cookies go first, then the least recently used, until one more fits. The maps must be
// fresh: Remove updates FDomains only while they are, and the first loop waits for that list to
// shrink.
void TIdCookies::MakeRoomFor(const TIdCookie& ACookie) {
  RefreshIndex();
  const TDateTime now = Now();
  const String key = DomainKey(ACookie);
  const auto domainFull = [this, &key] {
    const auto found = FDomains.find(key);
    return found != FDomains.end() && found->second.size() >= kMaxCookiesPerDomain;
  };
  if (domainFull()) {
    RemoveExpiredOf(FDomains[key], now);
    while (domainFull()) Remove(LeastRecentlyUsed(FDomains[key]));
  }
  const auto storeFull = [this] { return FCookieList.FItems.size() >= kMaxCookies; };
  if (storeFull()) {
    RemoveExpiredOf(FCookieList.FItems, now);
    while (storeFull()) Remove(LeastRecentlyUsed(FCookieList.FItems));
  }
}

void TIdCookies::RemoveExpiredOf(const std::vector<TIdCookie*>& ACookies, TDateTime ANow) {
  // Collected first and removed after, because ACookies may be the very list that Remove erases
  // from.
  std::vector<TIdCookie*> expired;
  for (TIdCookie* cookie : ACookies) {
    if (cookie->Expires() != 0 && ANow > cookie->Expires()) expired.push_back(cookie);
  }
  for (TIdCookie* cookie : expired) Remove(cookie);
}

void TIdCookies::Append(std::unique_ptr<TIdCookie> ACookie) {
  TIdCookie* cookie = ACookie.get();
  FItems.push_back(std::move(ACookie));
  FCookieList.FItems.push_back(cookie);
  cookie->FListed = true;
  // Stale maps are left alone: the rebuild picks this cookie up from the list.
  if (!FIndexStale) {
    FIndex[IdentityKey(*cookie)].push_back(cookie);
    FDomains[DomainKey(*cookie)].push_back(cookie);
    FNames[cookie->CookieName()].push_back(cookie);
  }
}

void TIdCookies::RefreshIndex() {
  // The flag is cleared before the rebuild, so a change of identity during it raises the flag
  // again and the next call rebuilds once more.
  if (!FIndexStale.exchange(false)) return;
  FIndex.clear();
  FDomains.clear();
  FNames.clear();
  for (TIdCookie* cookie : FCookieList) {
    FIndex[IdentityKey(*cookie)].push_back(cookie);
    FDomains[DomainKey(*cookie)].push_back(cookie);
    FNames[cookie->CookieName()].push_back(cookie);
  }
}

// Looks for a stored Secure cookie of the same name that ACookie would overlay. Domains match in
// either direction, paths in one: against a Secure cookie at /login, a new one at /login/en
// counts, one at / does not.
bool TIdCookies::ShadowsSecureCookie(const TIdCookie& ACookie) {
  RefreshIndex();
  const auto found = FNames.find(ACookie.CookieName());
  if (found == FNames.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&ACookie](const TIdCookie* stored) {
    return stored->Secure() &&
           (CookieDomainMatch(stored->Domain(), ACookie.Domain()) ||
            CookieDomainMatch(ACookie.Domain(), stored->Domain())) &&
           CookiePathMatch(ACookie.Path(), stored->Path());
  });
}

// Names and paths compare exactly, domains without regard to case. Copied or client cookies can
// leave several with one identity; the one stored first is returned.
TIdCookie* TIdCookies::FindSame(const TIdCookie& ACookie) {
  RefreshIndex();
  const auto found = FIndex.find(IdentityKey(ACookie));
  return found == FIndex.end() || found->second.empty() ? nullptr : found->second.front();
}

TIdCookie* TIdCookies::AddServerCookie(const String& ACookie, const TIdURI& AURI) {
  std::unique_ptr<TIdCookie> cookie = Add();
  if (!cookie->ParseServerCookie(ACookie, AURI)) return nullptr;
  return AddCookie(std::move(cookie), &AURI, true);
}

void TIdCookies::AddServerCookies(const TStrings& ACookies, const TIdURI& AURI) {
  for (int i = 0; i < ACookies.Count(); ++i) AddServerCookie(ACookies[i], AURI);
}

// Goes straight to Append, without the replacement, expiry and limit steps of AddCookie, so adding
// a=1 twice keeps two cookies.
TIdCookie* TIdCookies::AddClientCookie(const String& ACookie) {
  std::unique_ptr<TIdCookie> cookie = Add();
  if (!cookie->ParseClientCookie(ACookie)) return nullptr;
  TWriteLockGuard lock(FRWLock);
  TIdCookie* stored = cookie.get();
  Append(std::move(cookie));
  return stored;
}

void TIdCookies::AddClientCookies(const String& ACookies) {
  const String text = Trim(ACookies);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(u';', pos);
    if (end == String::npos) end = text.size();
    const String piece = Trim(StringView(text).substr(pos, end - pos));
    if (!piece.empty()) AddClientCookie(piece);
    pos = end + 1;
  }
}

void TIdCookies::AddClientCookies(const TStrings& ACookies) {
  for (int i = 0; i < ACookies.Count(); ++i) AddClientCookies(ACookies[i]);
}

void TIdCookies::AddCookies(const TIdCookies& ASource) { CopyFrom(ASource, false); }

void TIdCookies::Assign(const TIdCookies& ASource) {
  if (&ASource != this) CopyFrom(ASource, true);
}

void TIdCookies::CopyFrom(const TIdCookies& ASource, bool AClearFirst) {
  // The source's read lock first, then this list's write lock, so that the
  // copy is of one state of the source.
  TReadLockGuard sourceLock(ASource.FRWLock);
  // The copies are built before the write lock is taken, so this list is blocked only while they
  // are moved in.
  std::vector<std::unique_ptr<TIdCookie>> copies;
  copies.reserve(ASource.FCookieList.FItems.size());
  for (const TIdCookie* cookie : ASource.FCookieList) {
    std::unique_ptr<TIdCookie> copy = Add();
    copy->Assign(*cookie);
    copies.push_back(std::move(copy));
  }
  TWriteLockGuard lock(FRWLock);
  // Clear takes the same write lock again, so this relies on the lock letting its holder re-enter.
  if (AClearFirst) Clear();
  for (std::unique_ptr<TIdCookie>& copy : copies) Append(std::move(copy));
}

void TIdCookies::Clear() {
  TWriteLockGuard lock(FRWLock);
  // The list's plain pointers go before FItems frees the cookies. With the maps emptied as well,
  // the index is in step again and the flag can be lowered.
  FCookieList.FItems.clear();
  FItems.clear();
  FIndex.clear();
  FDomains.clear();
  FNames.clear();
  FIndexStale = false;
}

void TIdCookies::RemoveExpired() {
  TWriteLockGuard lock(FRWLock);
  // One reading of the clock decides for list and collection alike.
  const TDateTime now = Now();
  auto expired = [now](const TIdCookie* c) { return c->Expires() != 0 && now > c->Expires(); };
  auto& list = FCookieList.FItems;
  const std::size_t before = list.size();
  // The list must shrink first: its test reads the cookies, and the erase from FItems below frees
  // them.
  list.erase(std::remove_if(list.begin(), list.end(), expired), list.end());
  // The maps will hold pointers to freed cookies. The flag makes RefreshIndex clear them, without
  // following them, before the next lookup.
  if (list.size() != before) FIndexStale = true;
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                              [&expired](const std::unique_ptr<TIdCookie>& c) { return expired(c.get()); }),
               FItems.end());
}

// Takes the cookie out of the maps, then the list, and last out of FItems, which destroys it. The
// map keys are computed from the cookie, so they must come first; afterwards ACookie is dangling.
void TIdCookies::Remove(TIdCookie* ACookie) {
  if (!FIndexStale) {
    for (auto [index, key] : {std::pair{&FIndex, IdentityKey(*ACookie)}, std::pair{&FDomains, DomainKey(*ACookie)},
                              std::pair{&FNames, ACookie->CookieName()}}) {
      const auto found = index->find(key);
      if (found != index->end()) {
        std::erase(found->second, ACookie);
        if (found->second.empty()) index->erase(found);
      }
    }
  }
  auto& list = FCookieList.FItems;
  list.erase(std::remove(list.begin(), list.end(), ACookie), list.end());
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                              [ACookie](const std::unique_ptr<TIdCookie>& c) { return c.get() == ACookie; }),
               FItems.end());
}

int TIdCookies::Count() const {
  TReadLockGuard lock(FRWLock);
  return FCookieList.Count();
}

// The pointer outlives the lock and is valid only until the cookie is removed; with other threads
// writing, use LockCookieList instead.
TIdCookie* TIdCookies::Cookies(int AIndex) const {
  TReadLockGuard lock(FRWLock);
  return FCookieList.Cookies(AIndex);
}

// Ignores case in the name, unlike FindSame. To walk all matches, pass the last result plus one; a
// negative start counts as 0.
int TIdCookies::GetCookieIndex(StringView AName, int AFirstIndex) const {
  TReadLockGuard lock(FRWLock);
  for (int i = std::max(AFirstIndex, 0); i < FCookieList.Count(); ++i) {
    if (TextEquals(FCookieList.FItems[static_cast<std::size_t>(i)]->CookieName(), AName)) return i;
  }
  return -1;
}

int TIdCookies::GetCookieIndex(StringView AName, StringView ADomain, int AFirstIndex) const {
  TReadLockGuard lock(FRWLock);
  for (int i = std::max(AFirstIndex, 0); i < FCookieList.Count(); ++i) {
    const TIdCookie* cookie = FCookieList.FItems[static_cast<std::size_t>(i)];
    if (TextEquals(cookie->CookieName(), AName) && TextEquals(cookie->Domain(), ADomain)) return i;
  }
  return -1;
}

TIdCookie* TIdCookies::GetCookieByNameAndDomain(StringView AName, StringView ADomain) const {
  TReadLockGuard lock(FRWLock);
  // The outer lock spans both steps, so the index still names the same cookie when it is used.
  const int index = GetCookieIndex(AName, ADomain);
  return index < 0 ? nullptr : FCookieList.FItems[static_cast<std::size_t>(index)];
}

// Returns with the lock held. Each call needs one UnlockCookieList with the same access type,
// since that argument alone chooses which side is released.
TIdCookieList& TIdCookies::LockCookieList(TIdCookieAccess AAccessType) {
  if (AAccessType == TIdCookieAccess::caRead) {
    FRWLock.BeginRead();
  } else {
    FRWLock.BeginWrite();
  }
  return FCookieList;
}

void TIdCookies::UnlockCookieList(TIdCookieAccess AAccessType) {
  if (AAccessType == TIdCookieAccess::caRead) {
    FRWLock.EndRead();
  } else {
    FRWLock.EndWrite();
  }
}

}  // namespace vextor
