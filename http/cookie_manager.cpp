/*
 * Stands between a client and its cookie collection: response values are parsed, screened and
 * stored, and request headers are built from what is stored. Each candidate cookie passes through
 * DoOnNewCookie, except those that AddCookies copies in bulk. Locking is left to the collection,
 * apart from GenerateClientCookies, which holds the read lock itself while it sorts and joins.
 */
#include "http/cookie_manager.h"

#include <algorithm>
#include <vector>

namespace vextor {

TIdCookieManager::TIdCookieManager(TComponent* AOwner, TIdOnCookieManagerEvent AOnCreate)
    : TComponent(AOwner), FCookieCollection(std::make_unique<TIdCookies>()) {
  if (AOnCreate) AOnCreate(this, FCookieCollection.get());
}

TIdCookieManager::~TIdCookieManager() {
  FCookieCollection->RemoveExpired();
  if (FOnDestroy) FOnDestroy(this, FCookieCollection.get());
}

bool TIdCookieManager::DoOnNewCookie(TIdCookie* ACookie) {
  bool accept = true;
  if (FOnNewCookie) FOnNewCookie(this, ACookie, accept);
  return accept;
}

void TIdCookieManager::AddServerCookies(const TStrings& ACookies, const TIdURI& AURL) {
  for (int i = 0; i < ACookies.Count(); ++i) AddServerCookie(ACookies[i], AURL);
}

void TIdCookieManager::AddServerCookie(const String& ACookie, const TIdURI& AURL) {
  std::unique_ptr<TIdCookie> cookie = FCookieCollection->Add();
  if (!cookie->ParseServerCookie(ACookie, AURL) || CookieTooLarge(*cookie)) return;
  if (!DoOnNewCookie(cookie.get())) return;
  // AddCookie measures the size again, which also covers a cookie that OnNewCookie enlarged.
  FCookieCollection->AddCookie(std::move(cookie), &AURL, true);
}

void TIdCookieManager::GenerateClientCookies(const TIdURI& AURL, bool ASecureOnly, TIdHeaderList& AHeaders) {
  // Runs before the read lock below, since it takes the write lock for itself.
  FCookieCollection->RemoveExpired();
  String header;
  {
    // Held for as long as the plain pointers in fitting are used, because a writer could free
    // those cookies.
    const TIdCookieListLock lock(*FCookieCollection, TIdCookieAccess::caRead);
    const TIdCookieList& list = lock.List();
    if (list.Count() == 0) return;
    std::vector<TIdCookie*> fitting;
    for (TIdCookie* cookie : list) {
      if (cookie->IsAllowed(AURL, ASecureOnly)) fitting.push_back(cookie);
    }
    if (fitting.empty()) return;
    // RFC 6265 section 5.4, step 2: longer paths first, then earlier
    // creation.
    std::stable_sort(fitting.begin(), fitting.end(), [](const TIdCookie* a, const TIdCookie* b) {
      if (a->Path().size() != b->Path().size()) return a->Path().size() > b->Path().size();
      return a->CreatedAt() < b->CreatedAt();
    });
    const TDateTime now = FCookieCollection->Now();
    for (TIdCookie* cookie : fitting) {
      cookie->SetLastAccessed(now);
      if (!header.empty()) header += u"; ";
      header += cookie->ClientCookie();
    }
  }
  AHeaders.AddValue(u"Cookie", header);
}

void TIdCookieManager::AddCookies(const TIdCookieManager& ASource) {
  FCookieCollection->AddCookies(*ASource.FCookieCollection);
}

void TIdCookieManager::CopyCookie(const TIdCookie& ACookie) {
  if (ACookie.Domain().empty()) return;
  std::unique_ptr<TIdCookie> cookie = FCookieCollection->Add();
  cookie->Assign(ACookie);
  if (!DoOnNewCookie(cookie.get())) return;
  // With no URL given, AddCookie leaves out the checks that depend on the scheme.
  FCookieCollection->AddCookie(std::move(cookie), nullptr, true);
}

}  // namespace vextor
