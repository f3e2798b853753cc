// The cookie store a client uses: it takes the "Set-Cookie" values of
// responses and writes the "Cookie" header of requests.
#pragma once

#include <functional>
#include <memory>

#include "http/cookies.h"
#include "platform/component_base.h"
#include "platform/string_list.h"
#include "text/header_list.h"
#include "text/uri.h"

namespace vextor {

class TIdCookieManager;

// OnCreate and OnDestroy: the manager and its collection.
using TIdOnCookieManagerEvent = std::function<void(TIdCookieManager* ASender, TIdCookies* ACookieCollection)>;
// OnNewCookie: the manager, the parsed cookie, and whether to store it
// (starts true).
using TIdOnNewCookieEvent = std::function<void(TIdCookieManager* ASender, TIdCookie* ACookie, bool& VAccept)>;

// A component owning one cookie collection. Clients that use a manager they
// do not own link to it with FreeNotification. Every operation may be
// called from several threads at once (the collection locks itself); the
// events run on the calling thread, outside the collection's lock.
class TIdCookieManager : public TComponent {
 public:
  // Creates the collection and fires AOnCreate (when given) with it.
  explicit TIdCookieManager(TComponent* AOwner = nullptr, TIdOnCookieManagerEvent AOnCreate = nullptr);
  // Removes expired cookies, fires OnDestroy, frees every cookie.
  ~TIdCookieManager() override;

  // Parses, asks OnNewCookie and stores each value in order (replacing a
  // cookie of the same name, domain and path, within the bounds of the
  // store: see kMaxCookies). Rejected values, and cookies too large to keep,
  // are dropped silently, before OnNewCookie; never raises for bad cookie
  // text.
  void AddServerCookies(const TStrings& ACookies, const TIdURI& AURL);
  void AddServerCookie(const String& ACookie, const TIdURI& AURL);
  // Removes expired cookies, then appends one "Cookie" header to AHeaders
  // with every cookie IsAllowed for AURL: longer paths first, equal lengths
  // by creation time, joined by "; ". Appends nothing when none fits.
  void GenerateClientCookies(const TIdURI& AURL, bool ASecureOnly, TIdHeaderList& AHeaders);
  // Copies every cookie of ASource (no checks, no events).
  void AddCookies(const TIdCookieManager& ASource);
  // Stores a copy of ACookie, when its domain is not empty and OnNewCookie
  // accepts it, replacing one of the same name, domain and path.
  void CopyCookie(const TIdCookie& ACookie);

  TIdCookies& CookieCollection() { return *FCookieCollection; }
  const TIdCookies& CookieCollection() const { return *FCookieCollection; }

  const TIdOnCookieManagerEvent& OnDestroy() const { return FOnDestroy; }
  void SetOnDestroy(TIdOnCookieManagerEvent AValue) { FOnDestroy = std::move(AValue); }
  const TIdOnNewCookieEvent& OnNewCookie() const { return FOnNewCookie; }
  void SetOnNewCookie(TIdOnNewCookieEvent AValue) { FOnNewCookie = std::move(AValue); }

 private:
  // Asks OnNewCookie; true when there is none.
  bool DoOnNewCookie(TIdCookie* ACookie);

  std::unique_ptr<TIdCookies> FCookieCollection;
  TIdOnCookieManagerEvent FOnDestroy;
  TIdOnNewCookieEvent FOnNewCookie;
};

}  // namespace vextor
