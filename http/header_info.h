// The typed HTTP header model: entity, request, response and meta-tag header
// objects over a raw header list, the byte ranges of a "Range" header, and
// the proxy settings.
//
// WriteHeaders turns the properties into lines of RawHeaders in a fixed
// order; ReadHeaders fills the properties from RawHeaders. Neither raises for
// bad header text (bad numbers become -1, bad dates 0); date conversions may
// raise EIdFailedToRetreiveTimeZoneInfo where noted.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/component_base.h"
#include "platform/datetime.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"
#include "text/header_list.h"

namespace vextor {

class TIdAuthentication;
struct TIdAuthorizationParty;

// Where the value of one line of a header block comes from.
enum class TIdHeaderSource {
  hsText,         // a text the caller sets; written when not empty
  hsParam,        // a text the caller sets, written as parameter Param of the line Name
  hsMade,         // made by the header object (a number, a date); written when not empty
  hsCustomLines,  // the custom lines, appended here
  hsScheme        // the answer of the request's scheme object
};

// One line of the header block a header object writes, in the order of its
// table. The texts the caller sets (hsText, hsParam, hsCustomLines) are
// also what the request checks for line breaks before anything is sent.
template <class T>
struct TIdHeaderField {
  StringView Name;
  TIdHeaderSource Source;
  // hsText, hsParam and hsMade: the value.
  String (*Value)(const T& AHeaders) = nullptr;
  StringView Param = {};
};

// Headers common to requests and responses.
class TIdEntityHeaderInfo {
 public:
  // AOwner is not owned: the component that made this object (the HTTP
  // client for its request and response), or null. Ends with Clear.
  explicit TIdEntityHeaderInfo(TComponent* AOwner = nullptr);
  virtual ~TIdEntityHeaderInfo();
  TIdEntityHeaderInfo(const TIdEntityHeaderInfo&) = delete;
  TIdEntityHeaderInfo& operator=(const TIdEntityHeaderInfo&) = delete;

  // Copies the raw lines and the entity fields except Connection, Pragma,
  // TransferEncoding, CustomHeaders and HasContentLength.
  virtual void Assign(const TIdEntityHeaderInfo& ASource);
  // Resets the entity fields; Pragma, TransferEncoding and CustomHeaders
  // keep their values.
  virtual void Clear();
  // Fills the properties from RawHeaders. "Date" falls back to the clock's
  // time; "Expires" as seconds counts from it. Raises what LocalUtcOffset
  // raises while reading "Date" or "Last-Modified".
  virtual void ReadHeaders();
  // Rebuilds RawHeaders from the properties, then appends CustomHeaders.
  // Raises what LocalUtcOffset raises when a date is written.
  virtual void WriteHeaders();

  TComponent* OwnerComponent() const { return FOwner; }

  const String& CacheControl() const { return FCacheControl; }
  void SetCacheControl(const String& AValue) { FCacheControl = AValue; }
  // Owned; alive as long as this object. Quoting QuoteHTTP, fold length 1024.
  TIdHeaderList& RawHeaders() { return FRawHeaders; }
  const TIdHeaderList& RawHeaders() const { return FRawHeaders; }
  const String& CharSet() const { return FCharSet; }
  void SetCharSet(const String& AValue) { FCharSet = AValue; }
  const String& Connection() const { return FConnection; }
  void SetConnection(const String& AValue) { FConnection = AValue; }
  const String& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(const String& AValue) { FContentDisposition = AValue; }
  const String& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(const String& AValue) { FContentEncoding = AValue; }
  const String& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(const String& AValue) { FContentLanguage = AValue; }
  // -1 when absent.
  std::int64_t ContentLength() const { return FContentLength; }
  // Also sets HasContentLength to AValue >= 0.
  void SetContentLength(std::int64_t AValue);
  bool HasContentLength() const { return FHasContentLength; }
  std::int64_t ContentRangeEnd() const { return FContentRangeEnd; }
  void SetContentRangeEnd(std::int64_t AValue) { FContentRangeEnd = AValue; }
  std::int64_t ContentRangeStart() const { return FContentRangeStart; }
  void SetContentRangeStart(std::int64_t AValue) { FContentRangeStart = AValue; }
  std::int64_t ContentRangeInstanceLength() const { return FContentRangeInstanceLength; }
  void SetContentRangeInstanceLength(std::int64_t AValue) { FContentRangeInstanceLength = AValue; }
  const String& ContentRangeUnits() const { return FContentRangeUnits; }
  void SetContentRangeUnits(const String& AValue) { FContentRangeUnits = AValue; }
  bool HasContentRange() const { return FContentRangeEnd >= 0; }
  bool HasContentRangeInstance() const { return FContentRangeInstanceLength >= 0; }
  // The media type without its "charset" parameter.
  const String& ContentType() const { return FContentType; }
  // Stores AValue without its charset parameter and sets CharSet from it:
  // the parameter's value; else "us-ascii" for XML text types and
  // "ISO-8859-1" for other text types; else CharSet stays. An empty AValue
  // empties both.
  void SetContentType(const String& AValue);
  const String& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(const String& AValue) { FContentVersion = AValue; }
  // Extra lines to send; owned. Quoting QuoteHTTP, fold length 78.
  TIdHeaderList& CustomHeaders() { return FCustomHeaders; }
  const TIdHeaderList& CustomHeaders() const { return FCustomHeaders; }
  // Replaces the custom lines with a copy of AValue's lines.
  void SetCustomHeaders(const TStrings& AValue);
  // Local time; 0 means none.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  const String& ETag() const { return FETag; }
  void SetETag(const String& AValue) { FETag = AValue; }
  TDateTime LastModified() const { return FLastModified; }
  void SetLastModified(TDateTime AValue) { FLastModified = AValue; }
  const String& Pragma() const { return FPragma; }
  void SetPragma(const String& AValue) { FPragma = AValue; }
  const String& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const String& AValue) { FTransferEncoding = AValue; }

 protected:
  // Writes AValue under AName through the list's value setter when not
  // empty.
  void WriteHeader(StringView AName, const String& AValue);
  // Writes the lines of AFields in order (AHeaders is this object).
  template <class T>
  void WriteFields(const T& AHeaders, std::span<const TIdHeaderField<T>> AFields);
  // The name of the first field of AFields whose caller-set text holds CR
  // or LF (a custom line: the line's name); empty when none does.
  template <class T>
  String FieldWithLineBreak(const T& AHeaders, std::span<const TIdHeaderField<T>> AFields) const;
  // The value of an hsScheme field; none for an entity.
  virtual String SchemeAnswer() { return {}; }

  // The entity's lines, in the order they are written.
  static const TIdHeaderField<TIdEntityHeaderInfo> kFields[];

 private:
  TComponent* FOwner;
  String FCacheControl;
  TIdHeaderList FRawHeaders;
  String FCharSet;
  String FConnection;
  String FContentDisposition;
  String FContentEncoding;
  String FContentLanguage;
  std::int64_t FContentLength = -1;
  std::int64_t FContentRangeEnd = -1;
  std::int64_t FContentRangeStart = -1;
  std::int64_t FContentRangeInstanceLength = -1;
  String FContentRangeUnits;
  String FContentType;
  String FContentVersion;
  TIdHeaderList FCustomHeaders;
  TDateTime FDate = 0;
  TDateTime FExpires = 0;
  String FETag;
  TDateTime FLastModified = 0;
  String FPragma;
  bool FHasContentLength = false;
  String FTransferEncoding;
};

// One byte range of a "Range" header; -1 marks an absent number.
class TIdEntityRange {
 public:
  std::int64_t StartPos() const { return FStartPos; }
  void SetStartPos(std::int64_t AValue) { FStartPos = AValue; }
  std::int64_t EndPos() const { return FEndPos; }
  void SetEndPos(std::int64_t AValue) { FEndPos = AValue; }
  std::int64_t SuffixLength() const { return FSuffixLength; }
  void SetSuffixLength(std::int64_t AValue) { FSuffixLength = AValue; }
  // "start-end", "start-", "-suffix", or empty when nothing is set.
  String Text() const;
  // Parses one piece as the ranges' text setter does.
  void SetText(StringView AValue);

 private:
  std::int64_t FStartPos = -1;
  std::int64_t FEndPos = -1;
  std::int64_t FSuffixLength = -1;
};

// The ranges of a "Range" header, with their units ("bytes" by default).
class TIdEntityRanges {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  // AIndex from 0 to Count() - 1; valid until the list changes.
  TIdEntityRange& Items(int AIndex) { return FItems.at(static_cast<std::size_t>(AIndex)); }
  const TIdEntityRange& Items(int AIndex) const { return FItems.at(static_cast<std::size_t>(AIndex)); }
  // Appends an empty range; the reference is valid until the list changes.
  TIdEntityRange& Add();
  void Clear() { FItems.clear(); }
  const String& Units() const { return FUnits; }
  // An empty or blank value stores "bytes".
  void SetUnits(const String& AValue);
  // Units "=" the non-empty range texts joined by ","; empty when no range
  // has text.
  String Text() const;
  // Replaces every range: "units=" (optional), then pieces split at ",".
  void SetText(StringView AValue);
  void Assign(const TIdEntityRanges& ASource);

 private:
  std::vector<TIdEntityRange> FItems;
  String FUnits = u"bytes";
};

// Request headers.
class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
 public:
  explicit TIdRequestHeaderInfo(TComponent* AOwner = nullptr);
  ~TIdRequestHeaderInfo() override;

  // From another request: only Accept, AcceptCharSet, AcceptEncoding,
  // AcceptLanguage, From, Username, Password, Referer, UserAgent,
  // BasicAuthentication, the ranges and MethodOverride. From any other
  // entity: the entity fields.
  void Assign(const TIdEntityHeaderInfo& ASource) override;
  void Clear() override;
  void ReadHeaders() override;
  // The entity's lines, then Proxy-Connection, Host, Accept, Accept-Charset,
  // Accept-Encoding, Accept-Language, From, Referer, User-Agent, Range,
  // If-Modified-Since, Authorization and X-HTTP-Method-Override; a custom
  // line of the same name is replaced in place. With BasicAuthentication
  // and no Authentication, creates a Basic scheme object from Username and
  // Password.
  void WriteHeaders() override;
  // The name of the first header, in the order WriteHeaders writes them,
  // whose text as the caller set it (a property, Range or a custom line)
  // holds CR or LF; empty when none does. The header names come from the
  // same table WriteHeaders walks.
  String HeaderWithLineBreak() const;

  const String& Accept() const { return FAccept; }
  void SetAccept(const String& AValue) { FAccept = AValue; }
  const String& AcceptCharSet() const { return FAcceptCharSet; }
  void SetAcceptCharSet(const String& AValue) { FAcceptCharSet = AValue; }
  const String& AcceptEncoding() const { return FAcceptEncoding; }
  void SetAcceptEncoding(const String& AValue) { FAcceptEncoding = AValue; }
  const String& AcceptLanguage() const { return FAcceptLanguage; }
  void SetAcceptLanguage(const String& AValue) { FAcceptLanguage = AValue; }
  // Kept for the request composer; no header is written for it.
  const String& Expect() const { return FExpect; }
  void SetExpect(const String& AValue) { FExpect = AValue; }
  const String& From() const { return FFrom; }
  void SetFrom(const String& AValue) { FFrom = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  const String& Referer() const { return FReferer; }
  void SetReferer(const String& AValue) { FReferer = AValue; }
  const String& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const String& AValue) { FUserAgent = AValue; }
  const String& Username() const { return FUserName; }
  void SetUsername(const String& AValue) { FUserName = AValue; }
  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  const String& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const String& AValue) { FProxyConnection = AValue; }
  // Owned.
  TIdEntityRanges& Ranges() { return FRanges; }
  const TIdEntityRanges& Ranges() const { return FRanges; }
  void SetRanges(const TIdEntityRanges& AValue) { FRanges.Assign(AValue); }
  // Ranges as text: "bytes=0-99,500-,-20".
  String Range() const { return FRanges.Text(); }
  void SetRange(StringView AValue) { FRanges.SetText(AValue); }
  bool BasicAuthentication() const { return FBasicByDefault; }
  void SetBasicAuthentication(bool AValue) { FBasicByDefault = AValue; }
  // Owned by this request; null when none.
  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue);
  // Hands the scheme object to the caller; the request has none after.
  std::unique_ptr<TIdAuthentication> TakeAuthentication();
  // The scheme object, Username, Password and BasicAuthentication of this
  // request, for the client's decision on a challenge; valid as long as the
  // request.
  TIdAuthorizationParty AuthorizationParty();
  const String& MethodOverride() const { return FMethodOverride; }
  void SetMethodOverride(const String& AValue) { FMethodOverride = AValue; }

 protected:
  String SchemeAnswer() override;

 private:
  // The request's lines after the entity's, in the order they are written.
  static const TIdHeaderField<TIdRequestHeaderInfo> kFields[];

  String FAccept;
  String FAcceptCharSet;
  String FAcceptEncoding;
  String FAcceptLanguage;
  String FExpect;
  String FFrom;
  String FPassword;
  String FReferer;
  String FUserAgent;
  String FUserName;
  String FHost;
  String FProxyConnection;
  TIdEntityRanges FRanges;
  bool FBasicByDefault = false;
  std::unique_ptr<TIdAuthentication> FAuthentication;
  String FMethodOverride;
};

// Response headers.
class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
 public:
  explicit TIdResponseHeaderInfo(TComponent* AOwner = nullptr);
  ~TIdResponseHeaderInfo() override;

  // The entity defaults, then ContentType "text/html" and CharSet
  // "ISO-8859-1" (set directly), and the response fields emptied.
  void Clear() override;
  // The entity's fields, then Location, Server, ProxyConnection, every
  // "WWW-Authenticate" and "Proxy-Authenticate" value in order, and
  // AcceptRanges.
  void ReadHeaders() override;
  // The entity's lines, then Content-Range, Accept-Ranges and
  // Last-Modified.
  void WriteHeaders() override;

  const String& AcceptRanges() const { return FAcceptRanges; }
  void SetAcceptRanges(const String& AValue) { FAcceptRanges = AValue; }
  const String& Location() const { return FLocation; }
  void SetLocation(const String& AValue) { FLocation = AValue; }
  const String& Server() const { return FServer; }
  void SetServer(const String& AValue) { FServer = AValue; }
  const String& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const String& AValue) { FProxyConnection = AValue; }
  // Owned; one line per challenge header, in the order received.
  TIdHeaderList& ProxyAuthenticate() { return FProxyAuthenticate; }
  const TIdHeaderList& ProxyAuthenticate() const { return FProxyAuthenticate; }
  TIdHeaderList& WWWAuthenticate() { return FWWWAuthenticate; }
  const TIdHeaderList& WWWAuthenticate() const { return FWWWAuthenticate; }

 private:
  String FAcceptRanges;
  String FLocation;
  String FServer;
  String FProxyConnection;
  TIdHeaderList FProxyAuthenticate;
  TIdHeaderList FWWWAuthenticate;
};

// The http-equiv headers of an HTML page's meta tags.
class TIdMetaHTTPEquiv : public TIdEntityHeaderInfo {
 public:
  using TIdEntityHeaderInfo::TIdEntityHeaderInfo;

  // Appends the lines that the page's meta tags give to RawHeaders (see
  // ScanMetaTags in http/body_text.h) and, when the list is then not empty,
  // reads them as headers. Leaves AStream at its end.
  void ProcessMetaHTTPEquiv(TStream& AStream);
};

// Proxy settings.
class TIdProxyConnectionInfo {
 public:
  TIdProxyConnectionInfo();
  ~TIdProxyConnectionInfo();
  TIdProxyConnectionInfo(const TIdProxyConnectionInfo&) = delete;
  TIdProxyConnectionInfo& operator=(const TIdProxyConnectionInfo&) = delete;

  // Copies password, port, server, user name and BasicAuthentication.
  void Assign(const TIdProxyConnectionInfo& ASource);
  // Server, user name and password empty, port 0.
  void Clear();
  // Writes "Proxy-Authorization" into AHeaders when credentials apply: the
  // scheme object's value, or with BasicAuthentication a new Basic scheme
  // object made from ProxyUsername and ProxyPassword.
  void SetHeaders(TIdHeaderList& AHeaders);

  // Owned; null when none.
  TIdAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TIdAuthentication> AValue);
  // Hands the scheme object to the caller; the settings have none after.
  std::unique_ptr<TIdAuthentication> TakeAuthentication();
  // The scheme object, ProxyUsername and ProxyPassword, for the client's
  // decision on a challenge; valid as long as these settings.
  TIdAuthorizationParty AuthorizationParty();
  bool BasicAuthentication() const { return FBasicByDefault; }
  void SetBasicAuthentication(bool AValue) { FBasicByDefault = AValue; }
  const String& ProxyPassword() const { return FPassword; }
  void SetProxyPassword(const String& AValue) { FPassword = AValue; }
  std::int32_t ProxyPort() const { return FPort; }
  // A different port frees the authentication object.
  void SetProxyPort(std::int32_t AValue);
  const String& ProxyServer() const { return FServer; }
  // A server that differs ignoring case frees the authentication object.
  void SetProxyServer(const String& AValue);
  const String& ProxyUsername() const { return FUsername; }
  void SetProxyUsername(const String& AValue) { FUsername = AValue; }

 private:
  std::unique_ptr<TIdAuthentication> FAuthentication;
  String FPassword;
  std::int32_t FPort = 0;
  String FServer;
  String FUsername;
  bool FBasicByDefault = false;
};

}  // namespace vextor
