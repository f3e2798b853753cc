/*
 * Renders one finished fetch in two forms, as labelled text lines and as a JSON object, with
 * shared helpers for masking and timing so that both show the same facts. In both, the headers and
 * timings come from the last request of the exchange, while the request, status and location
 * entries cover each request in turn. The text form passes what was recorded through ShowableText
 * after masking; the JSON form keeps control characters and leaves their escaping to the final
 * dump. Nothing is kept between calls.
 */
#include "app/exchange_report.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/u_main.h"
#include "text/utils.h"

namespace vextor {
namespace {

// Keys stay in the order written.
using TJson = nlohmann::ordered_json;

constexpr char16_t kHidden[] = u"<hidden>";

// The milliseconds from AFrom to ATo; none when either did not happen.
std::optional<std::int64_t> Span(std::int64_t AFrom, std::int64_t ATo) {
  // Zero is a valid time, so the test is for negative values: 100 and 350 give 250, while -1 and
  // 350 give none.
  if (AFrom < 0 || ATo < 0) return std::nullopt;
  return ATo - AFrom;
}

// The timings the console shows, for the last request.
struct TTimings {
  // TimingsOf fills these by position, so their order must match its list.
  std::optional<std::int64_t> Resolve, Connect, TLS, FirstByte, Total;
};

// FirstByte and Total both count from Start, so Total includes the wait for the first byte and the
// five values do not add up.
TTimings TimingsOf(const TIdHTTPRequestTimes& ATimes) {
  const TIdConnectTimes& connect = ATimes.Connect;
  return {Span(connect.ResolveStart, connect.ResolveEnd), Span(connect.ConnectStart, connect.ConnectEnd),
          Span(connect.HandshakeStart, connect.HandshakeEnd), Span(ATimes.Start, ATimes.FirstByte),
          Span(ATimes.Start, ATimes.End)};
}

// An IPv6 address has colons of its own, so brackets set the port apart: "::1" and 443 give
// "[::1]:443".
String HostAndPort(const String& AHost, int APort) {
  const bool v6 = AHost.find(u':') != String::npos;
  return (v6 ? u"[" + AHost + u"]" : AHost) + u":" + IntToStr(APort);
}

String Joined(const std::vector<String>& AItems, StringView ASeparator) {
  String result;
  for (const String& item : AItems) {
    // Tests the text so far, not the position, so empty items at the front leave no separator
    // behind.
    if (!result.empty()) result += ASeparator;
    result += item;
  }
  return result;
}

std::string Utf8(const String& AText) { return StringToUtf8(AText); }

TJson Strings(const std::vector<String>& AItems) {
  TJson result = TJson::array();
  for (const String& item : AItems) result.push_back(Utf8(item));
  return result;
}

TJson TextOrNull(const String& AText) { return AText.empty() ? TJson() : TJson(Utf8(AText)); }

// Tests presence, not value: a span of 0 ms is written as 0, a missing one as null.
TJson SpanJson(const std::optional<std::int64_t>& ASpan) { return ASpan ? TJson(*ASpan) : TJson(); }

std::vector<String> MaskedHeaders(const TIdHTTPExchange& AExchange) {
  std::vector<String> result;
  // Calling back() on an empty vector is undefined, so an exchange without requests ends here.
  if (AExchange.Requests.empty()) return result;
  for (const String& line : AExchange.Requests.back().Headers) result.push_back(MaskedHeaderLine(line));
  return result;
}

TJson ExchangeJson(const TIdHTTPExchange& AExchange, const String& AFinalURL) {
  TJson requests = TJson::array();
  for (const TIdHTTPExchangeRequest& request : AExchange.Requests) {
    requests.push_back({{"request", Utf8(request.RequestLine)},
                        {"status", TextOrNull(request.StatusLine)},
                        {"location", TextOrNull(request.Location)}});
  }
  // "proxy" and "tls" start as null so that the keys are present in every report; a later
  // assignment replaces the value and keeps the key's place.
  TJson result = {{"requests", requests},
                  {"headers", Strings(MaskedHeaders(AExchange))},
                  {"url", Utf8(MaskUrlPassword(AFinalURL))},
                  {"address", TextOrNull(AExchange.PeerIP)},
                  {"port", AExchange.PeerIP.empty() ? TJson() : TJson(AExchange.PeerPort)},
                  {"proxy", nullptr},
                  {"tls", nullptr}};
  if (!AExchange.ProxyHost.empty()) {
    result["proxy"] = {{"host", Utf8(AExchange.ProxyHost)}, {"port", AExchange.ProxyPort}};
  }
  const TIdTLSDetails& tls = AExchange.TLS;
  if (!tls.Empty()) {
    result["tls"] = {{"protocol", Utf8(tls.Protocol)}, {"cipher", Utf8(tls.Cipher)},
                     {"subject", Utf8(tls.Subject)},   {"altNames", Strings(tls.AltNames)},
                     {"issuer", Utf8(tls.Issuer)},     {"notAfter", Utf8(tls.NotAfter)}};
  }
  // Without requests all five spans are empty, so "time" still has its keys, each null.
  const TTimings timings = AExchange.Requests.empty() ? TTimings() : TimingsOf(AExchange.Requests.back().Times);
  result["time"] = {{"resolve", SpanJson(timings.Resolve)},
                    {"connect", SpanJson(timings.Connect)},
                    {"tls", SpanJson(timings.TLS)},
                    {"firstByte", SpanJson(timings.FirstByte)},
                    {"total", SpanJson(timings.Total)}};
  return result;
}

}  // namespace

String MaskedHeaderLine(StringView ALine) {
  const std::size_t colon = ALine.find(u':');
  if (colon == StringView::npos) return String(ALine);
  const String name = Trim(ALine.substr(0, colon));
  const bool credentials = TextEquals(name, u"Authorization") || TextEquals(name, u"Proxy-Authorization");
  if (!credentials && !TextEquals(name, u"Cookie")) return String(ALine);
  // The value starts after the colon and the spaces behind it.
  std::size_t value = colon + 1;
  while (value < ALine.size() && ALine[value] == u' ') ++value;
  // Counts the leading code units that stay readable. "Authorization: Basic abc" has its value at
  // 15 and the next space at 20, so 21 units stay and the result is "Authorization: Basic
  // <hidden>". For "Cookie: a=1" it remains 8, which hides the whole value.
  std::size_t keep = value;
  if (credentials) {
    // The scheme stays; a value of one word is all secret.
    const std::size_t space = ALine.find(u' ', value);
    if (space != StringView::npos) keep = space + 1;
  }
  return String(ALine.substr(0, keep)) + kHidden;
}

std::vector<String> ExchangeBlock(const TIdHTTPExchange& AExchange, const String& AFinalURL) {
  std::vector<String> lines{u"__ Exchange _____"};
  for (const TIdHTTPExchangeRequest& request : AExchange.Requests) {
    lines.push_back(u" > " + ShowableText(request.RequestLine));
    if (!request.StatusLine.empty()) lines.push_back(u" < " + ShowableText(request.StatusLine));
    if (!request.Location.empty()) lines.push_back(u" < Location: " + ShowableText(request.Location));
  }
  for (const String& line : MaskedHeaders(AExchange)) lines.push_back(u" > " + ShowableText(line));
  lines.push_back(u" .URL:\t" + ShowableText(MaskUrlPassword(AFinalURL)));
  String address = AExchange.PeerIP.empty() ? String(u"(none)") : HostAndPort(AExchange.PeerIP, AExchange.PeerPort);
  if (!AExchange.ProxyHost.empty()) address += u" via " + HostAndPort(AExchange.ProxyHost, AExchange.ProxyPort);
  lines.push_back(u" .Address:\t" + ShowableText(address));
  const TIdTLSDetails& tls = AExchange.TLS;
  if (!tls.Empty()) {
    lines.push_back(u" .TLS:\t" + ShowableText(tls.Protocol + u" " + tls.Cipher));
    // The text form drops the whole certificate line when the subject is empty; the JSON form
    // still writes these fields, empty or not.
    if (!tls.Subject.empty()) {
      lines.push_back(u" .Certificate:\t" +
                      ShowableText(u"subject " + tls.Subject + u"; names " + Joined(tls.AltNames, u", ") +
                                   u"; issuer " + tls.Issuer + u"; expires " + tls.NotAfter));
    }
  }
  // Stays when no request was recorded; otherwise each missing span reads "none" by itself.
  String time = u"(none)";
  if (!AExchange.Requests.empty()) {
    const TTimings timings = TimingsOf(AExchange.Requests.back().Times);
    const auto item = [](StringView ALabel, const std::optional<std::int64_t>& ASpan) {
      return String(ALabel) + u" " + (ASpan ? IntToStr(*ASpan) + u" ms" : String(u"none"));
    };
    time = item(u"resolve", timings.Resolve) + u", " + item(u"connect", timings.Connect) + u", " +
           item(u"TLS", timings.TLS) + u", " + item(u"first byte", timings.FirstByte) + u", " +
           item(u"total", timings.Total);
  }
  lines.push_back(u" .Time:\t" + time);
  lines.emplace_back();
  return lines;
}

// Writes the URL as given, so the caller must mask its password first.
std::string ReportJson(const TReportFacts& AFacts) {
  TJson report = {{"url", Utf8(AFacts.URL)},     {"code", AFacts.Code},
                  {"text", Utf8(AFacts.Text)},   {"size", AFacts.Size},
                  {"validXml", AFacts.ValidXml}, {"headers", Strings(AFacts.Headers)},
                  {"head", Utf8(AFacts.Head)},   {"error", nullptr}};
  if (AFacts.Failed) report["error"] = {{"class", Utf8(AFacts.ErrorClass)}, {"message", Utf8(AFacts.ErrorMessage)}};
  // Unlike "error", this key is absent, not null, when there is no exchange. The pointer is only
  // borrowed for the call.
  if (AFacts.Exchange != nullptr) report["exchange"] = ExchangeJson(*AFacts.Exchange, AFacts.FinalURL);
  // An indent of -1 keeps the output on one line, and true escapes non-ASCII characters. The
  // replace handler substitutes invalid UTF-8, where the default one would throw and lose the
  // report.
  return report.dump(-1, ' ', true, TJson::error_handler_t::replace);
}

}  // namespace vextor
