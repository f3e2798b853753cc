/*
 * Converts HTTP header lines into typed fields and back, for requests and responses, and supplies
 * proxy credentials. The raw header list is the meeting point: reading fills fields from it, and
 * writing empties it and rebuilds it from the fields. The request and response code calls the
 * entity code first and then works on the same list. Tables drive what the entity and the request
 * write, and the check for line breaks walks those same tables. The request and the proxy settings
 * can each own a scheme object, made on demand from the user name and password, that gives the
 * authorization value.
 */
#include "http/header_info.h"

#include "http/auth_basic.h"
#include "http/authentication.h"
#include "text/dates.h"
#include "text/header_values.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Applied to the raw list only; the list of custom lines keeps the length it was constructed with.
constexpr int kRawHeadersFoldLength = 1024;

// A number of a header value, -1 for bad text.
std::int64_t HeaderNumber(StringView AText) { return TrimStrToInt64Def(AText, -1); }

// True for the XML text subtypes that default to "us-ascii" (RFC 7303).
bool IsXmlTextSubtype(StringView ASubType) {
  // Looks at the subtype alone. SetContentType calls it only after finding a "text" media type, so
  // "text/xml" gets here and "application/xml" does not.
  return TextEquals(ASubType, u"xml") || TextEquals(ASubType, u"xml-external-parsed-entity") ||
         TextHasSuffix(ASubType, u"+xml");
}

}  // namespace

// ---------------------------------------------------------------- entity

TIdEntityHeaderInfo::TIdEntityHeaderInfo(TComponent* AOwner)
    : FOwner(AOwner), FRawHeaders(TIdHeaderQuotingType::QuoteHTTP), FCustomHeaders(TIdHeaderQuotingType::QuoteHTTP) {
  FRawHeaders.SetFoldLength(kRawHeadersFoldLength);
  // The qualified name makes plain that only the entity part is reset here. Members of a derived
  // class do not exist yet, so the request and response constructors each run their own Clear
  // afterwards.
  TIdEntityHeaderInfo::Clear();
}

TIdEntityHeaderInfo::~TIdEntityHeaderInfo() = default;

void TIdEntityHeaderInfo::Assign(const TIdEntityHeaderInfo& ASource) {
  if (&ASource == this) return;
  FRawHeaders.Assign(ASource.FRawHeaders);
  FCacheControl = ASource.FCacheControl;
  // The character set and the content type are copied as stored. Going through SetContentType
  // instead could replace the copied character set with the default for a text type, because the
  // stored type no longer carries its parameter.
  FCharSet = ASource.FCharSet;
  FContentDisposition = ASource.FContentDisposition;
  FContentEncoding = ASource.FContentEncoding;
  FContentLanguage = ASource.FContentLanguage;
  FContentType = ASource.FContentType;
  FContentVersion = ASource.FContentVersion;
  FContentLength = ASource.FContentLength;
  FContentRangeEnd = ASource.FContentRangeEnd;
  FContentRangeStart = ASource.FContentRangeStart;
  FContentRangeInstanceLength = ASource.FContentRangeInstanceLength;
  FContentRangeUnits = ASource.FContentRangeUnits;
  FDate = ASource.FDate;
  FETag = ASource.FETag;
  FExpires = ASource.FExpires;
  FLastModified = ASource.FLastModified;
}

void TIdEntityHeaderInfo::Clear() {
  FCacheControl.clear();
  FCharSet.clear();
  FConnection.clear();
  FContentVersion.clear();
  FContentDisposition.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  FContentType.clear();
  FContentRangeUnits.clear();
  FETag.clear();
  // HasContentLength is left as it is.
  FContentLength = -1;
  FContentRangeStart = -1;
  FContentRangeEnd = -1;
  FContentRangeInstanceLength = -1;
  FDate = 0;
  FLastModified = 0;
  FExpires = 0;
  FRawHeaders.Clear();
}

void TIdEntityHeaderInfo::SetContentLength(std::int64_t AValue) {
  FContentLength = AValue;
  // A length of 0 counts as present; any negative number counts as absent, and the
  // "Content-Length" entry of the table then yields no line.
  FHasContentLength = AValue >= 0;
}

void TIdEntityHeaderInfo::SetContentType(const String& AValue) {
  if (AValue.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  String charset;
  // Splits the parameter off: "text/html; charset=utf-8" leaves "text/html" in FContentType and
  // "utf-8" in the local charset.
  FContentType = RemoveHeaderParam(AValue, u"charset", charset, TIdHeaderQuotingType::QuoteHTTP);
  // The default applies only to text types that name no charset: "text/plain" gets "ISO-8859-1"
  // and "text/xml" gets "us-ascii".
  if (charset.empty() && HeaderHasMediaType(FContentType, u"text")) {
    charset = IsXmlTextSubtype(MediaSubTypeOf(FContentType)) ? u"us-ascii" : u"ISO-8859-1";
  }
  // A type such as "image/png" without the parameter reaches this point with no charset, so the
  // one set earlier stays in force.
  if (!charset.empty()) FCharSet = charset;
}

void TIdEntityHeaderInfo::SetCustomHeaders(const TStrings& AValue) {
  // Without this test, passing the object's own list would clear the source before its lines could
  // be copied.
  if (&AValue == &FCustomHeaders) return;
  FCustomHeaders.Clear();
  for (int i = 0; i < AValue.Count(); ++i) FCustomHeaders.Add(AValue[i]);
}

void TIdEntityHeaderInfo::WriteHeader(StringView AName, const String& AValue) {
  // Skipping an empty value also means that a line already in the list under this name is left as
  // it is, not removed.
  if (!AValue.empty()) FRawHeaders.SetValue(AName, AValue);
}

void TIdEntityHeaderInfo::ReadHeaders() {
  const TIdHeaderList& raw = FRawHeaders;
  // Spelt so on purpose: see doc/internals.md, "Fixed names".
  FCacheControl = raw.Values(u"Cache-control");
  FConnection = raw.Values(u"Connection");
  FContentVersion = raw.Values(u"Content-Version");
  FContentDisposition = raw.Values(u"Content-Disposition");
  FContentEncoding = raw.Values(u"Content-Encoding");
  FContentLanguage = raw.Values(u"Content-Language");
  // Goes through the setter so that the character set is worked out from the same line.
  SetContentType(raw.Values(u"Content-Type"));
  // Bad text becomes -1, and the setter then marks the length as absent.
  SetContentLength(HeaderNumber(raw.Values(u"Content-Length")));

  // Content-Range: units, a space, start "-" end (or "*"), "/" and the
  // instance length (or "*") (RFC 7233 section 4.2).
  FContentRangeStart = -1;
  // All four range fields are reset first, so that a block without "Content-Range" does not keep
  // the numbers of an earlier read.
  FContentRangeEnd = -1;
  FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  if (raw.IndexOfName(u"Content-Range") >= 0) {
    String text = raw.Values(u"Content-Range");
    FContentRangeUnits = TakeToken(text, u" ");
    String range = TakeToken(text, u"/");
    FContentRangeInstanceLength = HeaderNumber(TakeToken(text, u" "));
    FContentRangeStart = HeaderNumber(TakeToken(range, u"-"));
    FContentRangeEnd = HeaderNumber(range);
  }

  // The "Date" and "Expires" fallbacks read the process clock.
  const TDateTime now = Now();
  // Tests for the line itself, not for a usable value: a "Date" line with bad text keeps whatever
  // the conversion returns and is not replaced by the clock.
  if (raw.IndexOfName(u"Date") >= 0) {
    FDate = InternetDateToLocal(raw.Values(u"Date"));
  } else {
    FDate = now;
  }
  FLastModified = InternetDateToLocal(raw.Values(u"Last-Modified"));

  // Expires: a number counts seconds from now; a negative one means already
  // expired (RFC 7234 section 5.3).
  const String expires = raw.Values(u"Expires");
  std::int64_t seconds = 0;
  // A plain number is tried before a date. "3600" gives now plus 3600 / kSecsPerDay, since
  // TDateTime counts in days; "0" gives now itself; "-1" gives 0, the value that means no date.
  if (TryStrToInt64(expires, seconds)) {
    FExpires = seconds < 0 ? 0 : now + static_cast<double>(seconds) / kSecsPerDay;
  } else {
    try {
      FExpires = InternetDateToLocal(expires);
    } catch (const Exception&) {
      // A conversion that raises is caught here, and the entity counts as expired one second ago.
      // The conversions for "Date" and "Last-Modified" have no such catch, so their exceptions
      // reach the caller.
      FExpires = now - 1.0 / kSecsPerDay;
    }
  }

  FETag = raw.Values(u"ETag");
  FPragma = raw.Values(u"Pragma");
  FTransferEncoding = raw.Values(u"Transfer-Encoding");
}

// Spelt "Cache-control" on purpose: see doc/internals.md, "Fixed names".
const TIdHeaderField<TIdEntityHeaderInfo> TIdEntityHeaderInfo::kFields[] = {
    {u"Connection", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FConnection; }},
    {u"Content-Version", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FContentVersion; }},
    {u"Content-Disposition", TIdHeaderSource::hsText,
     [](const TIdEntityHeaderInfo& A) { return A.FContentDisposition; }},
    {u"Content-Encoding", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FContentEncoding; }},
    {u"Content-Language", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FContentLanguage; }},
    {u"Content-Type", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FContentType; }},
    // Set (or removed) on the Content-Type line when there is one.
    {u"Content-Type", TIdHeaderSource::hsParam, [](const TIdEntityHeaderInfo& A) { return A.FCharSet; }, u"charset"},
    {u"Content-Length", TIdHeaderSource::hsMade,
     [](const TIdEntityHeaderInfo& A) { return A.FContentLength >= 0 ? IntToStr(A.FContentLength) : String(); }},
    {u"Cache-control", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FCacheControl; }},
    {u"Date", TIdHeaderSource::hsMade,
     [](const TIdEntityHeaderInfo& A) { return A.FDate > 0 ? LocalTimeToHttpDate(A.FDate) : String(); }},
    {u"ETag", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FETag; }},
    {u"Expires", TIdHeaderSource::hsMade,
     [](const TIdEntityHeaderInfo& A) { return A.FExpires > 0 ? LocalTimeToHttpDate(A.FExpires) : String(); }},
    {u"Pragma", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FPragma; }},
    {u"Transfer-Encoding", TIdHeaderSource::hsText, [](const TIdEntityHeaderInfo& A) { return A.FTransferEncoding; }},
    {{}, TIdHeaderSource::hsCustomLines},
};

// The order of the table is the order of the lines, and the source kind of an entry selects how it
// is written. The template is defined in this source file, so only code here can instantiate it,
// as is done for the entity and request tables.
template <class T>
void TIdEntityHeaderInfo::WriteFields(const T& AHeaders, std::span<const TIdHeaderField<T>> AFields) {
  for (const TIdHeaderField<T>& field : AFields) {
    switch (field.Source) {
      case TIdHeaderSource::hsText:
      case TIdHeaderSource::hsMade: WriteHeader(field.Name, field.Value(AHeaders)); break;
      // Called for an empty value too, so that SetParams can take the parameter off, where
      // WriteHeader would do nothing. The entry for the line itself has to come earlier in the
      // table.
      case TIdHeaderSource::hsParam: FRawHeaders.SetParams(field.Name, field.Param, field.Value(AHeaders)); break;
      case TIdHeaderSource::hsCustomLines:
        // Joined as text with no lookup by name, so a custom line named like an entity field
        // stands beside that field's line. Fields written after this entry go through SetValue and
        // meet the custom line already in the list.
        if (FCustomHeaders.Count() > 0) FRawHeaders.SetText(FRawHeaders.Text() + FCustomHeaders.Text());
        break;
      case TIdHeaderSource::hsScheme: WriteHeader(field.Name, SchemeAnswer()); break;
    }
  }
}

// Examines the fields, not the raw lines, so it gives an answer before WriteHeaders has run. It
// stops at the first match and returns a header name, never the text that holds the break.
template <class T>
String TIdEntityHeaderInfo::FieldWithLineBreak(const T& AHeaders, std::span<const TIdHeaderField<T>> AFields) const {
  const auto broken = [](StringView AText) { return AText.find_first_of(u"\r\n") != StringView::npos; };
  for (const TIdHeaderField<T>& field : AFields) {
    switch (field.Source) {
      case TIdHeaderSource::hsText:
      case TIdHeaderSource::hsParam:
        if (broken(field.Value(AHeaders))) return String(field.Name);
        break;
      case TIdHeaderSource::hsCustomLines:
        for (int i = 0; i < FCustomHeaders.Count(); ++i) {
          if (broken(FCustomHeaders[i])) return FCustomHeaders.Names(i);
        }
        break;
      // Numbers and dates are formatted by this code and hold no caller text. The scheme's answer
      // is not asked for either: SchemeAnswer may create an object and so cannot be called from a
      // const method.
      case TIdHeaderSource::hsMade:
      case TIdHeaderSource::hsScheme: break;
    }
  }
  return String();
}

void TIdEntityHeaderInfo::WriteHeaders() {
  // Lines put into the raw list by hand are lost here. Anything that must survive a rebuild
  // belongs in a field or in the custom lines.
  FRawHeaders.Clear();
  WriteFields<TIdEntityHeaderInfo>(*this, kFields);
}

// ---------------------------------------------------------------- ranges

String TIdEntityRange::Text() const {
  // A start position takes precedence over a suffix length, and an end position without a start
  // gives no text. Start 500 alone gives "500-"; suffix 20 alone gives "-20".
  if (FStartPos >= 0) {
    String result = IntToStr(FStartPos) + u"-";
    if (FEndPos >= 0) result += IntToStr(FEndPos);
    return result;
  }
  if (FSuffixLength >= 0) return u"-" + IntToStr(FSuffixLength);
  return {};
}

void TIdEntityRange::SetText(StringView AValue) {
  String text = Trim(AValue);
  // Reset before parsing, so an empty text leaves a range with nothing set and no number survives
  // from the previous text.
  FStartPos = -1;
  FEndPos = -1;
  FSuffixLength = -1;
  if (text.empty()) return;
  // A leading "-" means the last bytes of the entity: "-20" sets the suffix length to 20 and
  // leaves start and end at -1.
  if (text[0] == u'-') {
    text.erase(0, 1);
    FSuffixLength = HeaderNumber(TakeToken(text, u" "));
    return;
  }
  FStartPos = HeaderNumber(TakeToken(text, u"-"));
  // For "500-" nothing is left after the "-", which is no number, so the end is -1 and the range
  // is open.
  FEndPos = HeaderNumber(TakeToken(text, u" "));
}

TIdEntityRange& TIdEntityRanges::Add() { return FItems.emplace_back(); }

void TIdEntityRanges::SetUnits(const String& AValue) {
  const String units = Trim(AValue);
  // The trimmed copy only decides whether the value is blank; the value is stored with the
  // caller's own spacing.
  FUnits = units.empty() ? String(u"bytes") : AValue;
}

String TIdEntityRanges::Text() const {
  String joined;
  for (const TIdEntityRange& range : FItems) {
    const String text = range.Text();
    // Ranges without text are passed over before the comma is added, so they leave no empty piece
    // between their neighbours.
    if (text.empty()) continue;
    if (!joined.empty()) joined += u',';
    joined += text;
  }
  if (joined.empty()) return {};
  return FUnits + u"=" + joined;
}

void TIdEntityRanges::SetText(StringView AValue) {
  String text = Trim(AValue);
  FItems.clear();
  // "bytes=0-99,500-,-20" gives the units "bytes" and three ranges. Without "=" the units go back
  // to "bytes", so units from an earlier text do not linger.
  if (text.find(u'=') != String::npos) {
    SetUnits(TakeToken(text, u"="));
  } else {
    FUnits = u"bytes";
  }
  while (!text.empty()) {
    const String piece = Trim(TakeToken(text, u","));
    // Blank pieces, as in "0-99,,500-", add no range. A piece with bad text does add one, so Count
    // may exceed the number of ranges that Text writes.
    if (!piece.empty()) Add().SetText(piece);
  }
}

void TIdEntityRanges::Assign(const TIdEntityRanges& ASource) {
  if (&ASource == this) return;
  FItems = ASource.FItems;
  FUnits = ASource.FUnits;
}

// ---------------------------------------------------------------- request

TIdRequestHeaderInfo::TIdRequestHeaderInfo(TComponent* AOwner) : TIdEntityHeaderInfo(AOwner) {
  TIdRequestHeaderInfo::Clear();
}

// Defined here, where http/authentication.h is included, because destroying the unique_ptr member
// needs the complete TIdAuthentication type and the header only declares it.
TIdRequestHeaderInfo::~TIdRequestHeaderInfo() = default;

void TIdRequestHeaderInfo::Assign(const TIdEntityHeaderInfo& ASource) {
  const auto* source = dynamic_cast<const TIdRequestHeaderInfo*>(&ASource);
  // A failed cast means the source is another kind of entity, such as a response; the request's
  // own fields then keep their values.
  if (source == nullptr) {
    TIdEntityHeaderInfo::Assign(ASource);
    return;
  }
  if (source == this) return;
  FAccept = source->FAccept;
  FAcceptCharSet = source->FAcceptCharSet;
  FAcceptEncoding = source->FAcceptEncoding;
  FAcceptLanguage = source->FAcceptLanguage;
  FFrom = source->FFrom;
  FUserName = source->FUserName;
  FPassword = source->FPassword;
  FReferer = source->FReferer;
  FUserAgent = source->FUserAgent;
  FBasicByDefault = source->FBasicByDefault;
  FRanges.Assign(source->FRanges);
  FMethodOverride = source->FMethodOverride;
}

void TIdRequestHeaderInfo::Clear() {
  FAccept = u"text/html, */*";
  FAcceptCharSet.clear();
  FUserAgent = u"Mozilla/3.0 (compatible; Vextor Library)";
  FBasicByDefault = false;
  FRanges.SetText(u"");
  FMethodOverride.clear();
  TIdEntityHeaderInfo::Clear();
}

void TIdRequestHeaderInfo::SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) {
  // Frees the scheme object held before; a null AValue just drops it.
  FAuthentication = std::move(AValue);
}

std::unique_ptr<TIdAuthentication> TIdRequestHeaderInfo::TakeAuthentication() { return std::move(FAuthentication); }

TIdAuthorizationParty TIdRequestHeaderInfo::AuthorizationParty() {
  // The party works on this request's own scheme pointer, since a unique_ptr cannot be copied, and
  // gets the address of the flag, so a change made through it shows up in this request.
  return TIdAuthorizationParty{FAuthentication, FUserName, FPassword, &FBasicByDefault};
}

void TIdRequestHeaderInfo::ReadHeaders() {
  TIdEntityHeaderInfo::ReadHeaders();
  const TIdHeaderList& raw = RawHeaders();
  FAccept = raw.Values(u"Accept");
  FAcceptCharSet = raw.Values(u"Accept-Charset");
  FAcceptEncoding = raw.Values(u"Accept-Encoding");
  FAcceptLanguage = raw.Values(u"Accept-Language");
  FHost = raw.Values(u"Host");
  FFrom = raw.Values(u"From");
  FReferer = raw.Values(u"Referer");
  FUserAgent = raw.Values(u"User-Agent");
  FRanges.SetText(raw.Values(u"Range"));
  FMethodOverride = raw.Values(u"X-HTTP-Method-Override");
}

const TIdHeaderField<TIdRequestHeaderInfo> TIdRequestHeaderInfo::kFields[] = {
    {u"Proxy-Connection", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FProxyConnection; }},
    {u"Host", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FHost; }},
    {u"Accept", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FAccept; }},
    {u"Accept-Charset", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FAcceptCharSet; }},
    {u"Accept-Encoding", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FAcceptEncoding; }},
    {u"Accept-Language", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FAcceptLanguage; }},
    {u"From", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FFrom; }},
    {u"Referer", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FReferer; }},
    {u"User-Agent", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FUserAgent; }},
    // The ranges' text keeps the units as the caller wrote them.
    {u"Range", TIdHeaderSource::hsText, [](const TIdRequestHeaderInfo& A) { return A.FRanges.Text(); }},
    {u"If-Modified-Since", TIdHeaderSource::hsMade,
     [](const TIdRequestHeaderInfo& A) {
       // The entity's LastModified goes out as a condition in a request; a response writes the
       // same field as "Last-Modified".
       return A.LastModified() > 0 ? LocalTimeToHttpDate(A.LastModified()) : String();
     }},
    {u"Authorization", TIdHeaderSource::hsScheme},
    {u"X-HTTP-Method-Override", TIdHeaderSource::hsText,
     [](const TIdRequestHeaderInfo& A) { return A.FMethodOverride; }},
};

void TIdRequestHeaderInfo::WriteHeaders() {
  // Has to come first, because the entity part empties the raw list before it writes.
  TIdEntityHeaderInfo::WriteHeaders();
  WriteFields<TIdRequestHeaderInfo>(*this, kFields);
}

String TIdRequestHeaderInfo::SchemeAnswer() {
  // Reached from WriteFields for the "Authorization" entry. The Basic object is made once and
  // kept, so later calls use it as it is and do not read the user name and password fields again.
  if (FAuthentication == nullptr && FBasicByDefault) {
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->SetUsername(FUserName);
    basic->SetPassword(FPassword);
    FAuthentication = std::move(basic);
  }
  // With no scheme object the answer is empty, and WriteHeader then leaves the "Authorization"
  // line out.
  return FAuthentication != nullptr ? FAuthentication->Authentication() : String();
}

String TIdRequestHeaderInfo::HeaderWithLineBreak() const {
  // Entity table first, then the request's, to match the order in which WriteHeaders walks them.
  String name = FieldWithLineBreak<TIdEntityHeaderInfo>(*this, TIdEntityHeaderInfo::kFields);
  if (name.empty()) name = FieldWithLineBreak<TIdRequestHeaderInfo>(*this, kFields);
  return name;
}

// ---------------------------------------------------------------- response

TIdResponseHeaderInfo::TIdResponseHeaderInfo(TComponent* AOwner)
    : TIdEntityHeaderInfo(AOwner),
      FProxyAuthenticate(TIdHeaderQuotingType::QuoteHTTP),
      FWWWAuthenticate(TIdHeaderQuotingType::QuoteHTTP) {
  TIdResponseHeaderInfo::Clear();
}

TIdResponseHeaderInfo::~TIdResponseHeaderInfo() = default;

void TIdResponseHeaderInfo::Clear() {
  TIdEntityHeaderInfo::Clear();
  // Set after the entity's Clear, which empties both the content type and the character set.
  SetContentType(u"text/html");
  SetCharSet(u"ISO-8859-1");
  FLocation.clear();
  FServer.clear();
  FAcceptRanges.clear();
  FProxyAuthenticate.Clear();
  FWWWAuthenticate.Clear();
}

void TIdResponseHeaderInfo::ReadHeaders() {
  TIdEntityHeaderInfo::ReadHeaders();
  const TIdHeaderList& raw = RawHeaders();
  FLocation = raw.Values(u"Location");
  FServer = raw.Values(u"Server");
  FProxyConnection = raw.Values(u"Proxy-Connection");
  // Emptied before Extract fills it, so that challenges from an earlier read are gone. Extract is
  // used in place of Values because a response may carry several challenge lines.
  FWWWAuthenticate.Clear();
  raw.Extract(u"WWW-Authenticate", &FWWWAuthenticate);
  FProxyAuthenticate.Clear();
  raw.Extract(u"Proxy-Authenticate", &FProxyAuthenticate);
  FAcceptRanges = raw.Values(u"Accept-Ranges");
}

void TIdResponseHeaderInfo::WriteHeaders() {
  TIdEntityHeaderInfo::WriteHeaders();
  if (HasContentRange() || HasContentRangeInstance()) {
    String value = ContentRangeUnits().empty() ? String(u"bytes") : ContentRangeUnits();
    value += u' ';
    if (HasContentRange()) {
      value += IntToStr(ContentRangeStart()) + u"-" + IntToStr(ContentRangeEnd());
    } else {
      value += u'*';
    }
    value += u'/';
    value += HasContentRangeInstance() ? IntToStr(ContentRangeInstanceLength()) : String(u"*");
    // Comes after the entity's lines, so SetValue meets a custom "Content-Range" line already in
    // the list.
    RawHeaders().SetValue(u"Content-Range", value);
  }
  WriteHeader(u"Accept-Ranges", FAcceptRanges);
  if (LastModified() > 0) RawHeaders().SetValue(u"Last-Modified", LocalTimeToHttpDate(LastModified()));
}

// ---------------------------------------------------------------- proxy

TIdProxyConnectionInfo::TIdProxyConnectionInfo() { Clear(); }

TIdProxyConnectionInfo::~TIdProxyConnectionInfo() = default;

void TIdProxyConnectionInfo::Assign(const TIdProxyConnectionInfo& ASource) {
  if (&ASource == this) return;
  FPassword = ASource.FPassword;
  // Port and server go through their setters, so moving to another proxy drops the scheme object
  // held for the old one. The source's scheme object is not copied; each settings object owns its
  // own.
  SetProxyPort(ASource.FPort);
  SetProxyServer(ASource.FServer);
  FUsername = ASource.FUsername;
  FBasicByDefault = ASource.FBasicByDefault;
}

void TIdProxyConnectionInfo::Clear() {
  FServer.clear();
  FUsername.clear();
  FPassword.clear();
  FPort = 0;
}

void TIdProxyConnectionInfo::SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) {
  FAuthentication = std::move(AValue);
}

std::unique_ptr<TIdAuthentication> TIdProxyConnectionInfo::TakeAuthentication() { return std::move(FAuthentication); }

TIdAuthorizationParty TIdProxyConnectionInfo::AuthorizationParty() {
  // The null stands where the request passes its flag, so the party has no access to
  // BasicAuthentication of the proxy settings.
  return TIdAuthorizationParty{FAuthentication, FUsername, FPassword, nullptr};
}

void TIdProxyConnectionInfo::SetProxyPort(std::int32_t AValue) {
  // Setting the same port again must not free the scheme object.
  if (AValue == FPort) return;
  FAuthentication.reset();
  FPort = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const String& AValue) {
  if (!TextEquals(AValue, FServer)) FAuthentication.reset();
  // Stored even when only the case differs, so the new spelling is kept together with the existing
  // scheme object.
  FServer = AValue;
}

void TIdProxyConnectionInfo::SetHeaders(TIdHeaderList& AHeaders) {
  // Creates the Basic object on first use and keeps it for later calls, as the request does. A
  // scheme object set by the caller takes precedence over the flag.
  if (FAuthentication == nullptr && FBasicByDefault) {
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->SetUsername(FUsername);
    basic->SetPassword(FPassword);
    FAuthentication = std::move(basic);
  }
  if (FAuthentication == nullptr) return;
  const String value = FAuthentication->Authentication();
  // An empty answer leaves AHeaders untouched, including a "Proxy-Authorization" line that it may
  // already hold.
  if (!value.empty()) AHeaders.SetValue(u"Proxy-Authorization", value);
}

}  // namespace vextor
