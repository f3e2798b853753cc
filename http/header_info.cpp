#include "http/header_info.h"

#include "http/auth_basic.h"
#include "http/authentication.h"
#include "text/dates.h"
#include "text/header_values.h"
#include "text/utils.h"

namespace vextor {

namespace {

constexpr int kRawHeadersFoldLength = 1024;

// A number of a header value, -1 for bad text.
std::int64_t HeaderNumber(StringView AText) { return TrimStrToInt64Def(AText, -1); }

// True for the XML text subtypes that default to "us-ascii" (RFC 7303).
bool IsXmlTextSubtype(StringView ASubType) {
  return TextEquals(ASubType, u"xml") || TextEquals(ASubType, u"xml-external-parsed-entity") ||
         TextHasSuffix(ASubType, u"+xml");
}

}  // namespace

// ---------------------------------------------------------------- entity

TIdEntityHeaderInfo::TIdEntityHeaderInfo(TComponent* AOwner)
    : FOwner(AOwner),
      FRawHeaders(TIdHeaderQuotingType::QuoteHTTP),
      FCustomHeaders(TIdHeaderQuotingType::QuoteHTTP),
      FClock(&Now) {
  FRawHeaders.SetFoldLength(kRawHeadersFoldLength);
  TIdEntityHeaderInfo::Clear();
}

TIdEntityHeaderInfo::~TIdEntityHeaderInfo() = default;

void TIdEntityHeaderInfo::Assign(const TIdEntityHeaderInfo& ASource) {
  if (&ASource == this) return;
  FRawHeaders.Assign(ASource.FRawHeaders);
  FCacheControl = ASource.FCacheControl;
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
  FHasContentLength = AValue >= 0;
}

void TIdEntityHeaderInfo::SetContentType(const String& AValue) {
  if (AValue.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  String charset;
  FContentType = RemoveHeaderParam(AValue, u"charset", charset, TIdHeaderQuotingType::QuoteHTTP);
  if (charset.empty() && HeaderHasMediaType(FContentType, u"text")) {
    charset = IsXmlTextSubtype(MediaSubTypeOf(FContentType)) ? u"us-ascii" : u"ISO-8859-1";
  }
  if (!charset.empty()) FCharSet = charset;
}

void TIdEntityHeaderInfo::SetCustomHeaders(const TStrings& AValue) {
  if (&AValue == &FCustomHeaders) return;
  FCustomHeaders.Clear();
  for (int i = 0; i < AValue.Count(); ++i) FCustomHeaders.Add(AValue[i]);
}

void TIdEntityHeaderInfo::WriteHeader(StringView AName, const String& AValue) {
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
  SetContentType(raw.Values(u"Content-Type"));
  SetContentLength(HeaderNumber(raw.Values(u"Content-Length")));

  // Content-Range: units, a space, start "-" end (or "*"), "/" and the
  // instance length (or "*") (RFC 7233 section 4.2).
  FContentRangeStart = -1;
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

  const TDateTime now = FClock();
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
  if (TryStrToInt64(expires, seconds)) {
    FExpires = seconds < 0 ? 0 : now + static_cast<double>(seconds) / kSecsPerDay;
  } else {
    try {
      FExpires = InternetDateToLocal(expires);
    } catch (const Exception&) {
      FExpires = now - 1.0 / kSecsPerDay;
    }
  }

  FETag = raw.Values(u"ETag");
  FPragma = raw.Values(u"Pragma");
  FTransferEncoding = raw.Values(u"Transfer-Encoding");
}

void TIdEntityHeaderInfo::WriteHeaders() {
  FRawHeaders.Clear();
  WriteHeader(u"Connection", FConnection);
  WriteHeader(u"Content-Version", FContentVersion);
  WriteHeader(u"Content-Disposition", FContentDisposition);
  WriteHeader(u"Content-Encoding", FContentEncoding);
  WriteHeader(u"Content-Language", FContentLanguage);
  if (!FContentType.empty()) {
    FRawHeaders.SetValue(u"Content-Type", FContentType);
    FRawHeaders.SetParams(u"Content-Type", u"charset", FCharSet);
  }
  if (FContentLength >= 0) FRawHeaders.SetValue(u"Content-Length", IntToStr(FContentLength));
  // Spelt so on purpose: see doc/internals.md, "Fixed names".
  WriteHeader(u"Cache-control", FCacheControl);
  if (FDate > 0) FRawHeaders.SetValue(u"Date", LocalTimeToHttpDate(FDate));
  WriteHeader(u"ETag", FETag);
  if (FExpires > 0) FRawHeaders.SetValue(u"Expires", LocalTimeToHttpDate(FExpires));
  WriteHeader(u"Pragma", FPragma);
  WriteHeader(u"Transfer-Encoding", FTransferEncoding);
  if (FCustomHeaders.Count() > 0) FRawHeaders.SetText(FRawHeaders.Text() + FCustomHeaders.Text());
}

// ---------------------------------------------------------------- ranges

String TIdEntityRange::Text() const {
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
  FStartPos = -1;
  FEndPos = -1;
  FSuffixLength = -1;
  if (text.empty()) return;
  if (text[0] == u'-') {
    text.erase(0, 1);
    FSuffixLength = HeaderNumber(TakeToken(text, u" "));
    return;
  }
  FStartPos = HeaderNumber(TakeToken(text, u"-"));
  FEndPos = HeaderNumber(TakeToken(text, u" "));
}

TIdEntityRange& TIdEntityRanges::Add() { return FItems.emplace_back(); }

void TIdEntityRanges::SetUnits(const String& AValue) {
  const String units = Trim(AValue);
  FUnits = units.empty() ? String(u"bytes") : AValue;
}

String TIdEntityRanges::Text() const {
  String joined;
  for (const TIdEntityRange& range : FItems) {
    const String text = range.Text();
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
  if (text.find(u'=') != String::npos) {
    SetUnits(TakeToken(text, u"="));
  } else {
    FUnits = u"bytes";
  }
  while (!text.empty()) {
    const String piece = Trim(TakeToken(text, u","));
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

TIdRequestHeaderInfo::~TIdRequestHeaderInfo() = default;

void TIdRequestHeaderInfo::Assign(const TIdEntityHeaderInfo& ASource) {
  const auto* source = dynamic_cast<const TIdRequestHeaderInfo*>(&ASource);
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
  FAuthentication = std::move(AValue);
}

std::unique_ptr<TIdAuthentication> TIdRequestHeaderInfo::TakeAuthentication() { return std::move(FAuthentication); }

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

void TIdRequestHeaderInfo::WriteHeaders() {
  TIdEntityHeaderInfo::WriteHeaders();
  WriteHeader(u"Proxy-Connection", FProxyConnection);
  WriteHeader(u"Host", FHost);
  WriteHeader(u"Accept", FAccept);
  WriteHeader(u"Accept-Charset", FAcceptCharSet);
  WriteHeader(u"Accept-Encoding", FAcceptEncoding);
  WriteHeader(u"Accept-Language", FAcceptLanguage);
  WriteHeader(u"From", FFrom);
  WriteHeader(u"Referer", FReferer);
  WriteHeader(u"User-Agent", FUserAgent);
  WriteHeader(u"Range", FRanges.Text());
  if (LastModified() > 0) RawHeaders().SetValue(u"If-Modified-Since", LocalTimeToHttpDate(LastModified()));
  if (FAuthentication == nullptr && FBasicByDefault) {
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->SetUsername(FUserName);
    basic->SetPassword(FPassword);
    FAuthentication = std::move(basic);
  }
  if (FAuthentication != nullptr) WriteHeader(u"Authorization", FAuthentication->Authentication());
  WriteHeader(u"X-HTTP-Method-Override", FMethodOverride);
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

void TIdProxyConnectionInfo::SetProxyPort(std::int32_t AValue) {
  if (AValue == FPort) return;
  FAuthentication.reset();
  FPort = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const String& AValue) {
  if (!TextEquals(AValue, FServer)) FAuthentication.reset();
  FServer = AValue;
}

void TIdProxyConnectionInfo::SetHeaders(TIdHeaderList& AHeaders) {
  if (FAuthentication == nullptr && FBasicByDefault) {
    auto basic = std::make_unique<TIdBasicAuthentication>();
    basic->SetUsername(FUsername);
    basic->SetPassword(FPassword);
    FAuthentication = std::move(basic);
  }
  if (FAuthentication == nullptr) return;
  const String value = FAuthentication->Authentication();
  if (!value.empty()) AHeaders.SetValue(u"Proxy-Authorization", value);
}

}  // namespace vextor
