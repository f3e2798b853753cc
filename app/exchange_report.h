// What the console shows of one fetch beyond the page report: the exchange
// block of " -i" and the one JSON line of " -j".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "http/exchange_record.h"
#include "platform/utf16_string.h"

namespace vextor {

// A request header line as the console shows it: the value of
// "Authorization" and "Proxy-Authorization" after its first word (the
// scheme) and the whole value of "Cookie" replaced by "<hidden>".
String MaskedHeaderLine(StringView ALine);

// The lines of the " -i" block, from "__ Exchange _____" to the empty line
// after it, without line ends; control characters shown as "?" and a
// password in a URL as "***". AFinalURL is where the fetch ended.
std::vector<String> ExchangeBlock(const TIdHTTPExchange& AExchange, const String& AFinalURL);

// The content of one report, for the JSON line.
struct TReportFacts {
  String URL;  // as fetched, its password masked
  int Code = -1;
  String Text;
  std::size_t Size = 0;  // UTF-16 code units, as "Buffer Size"
  bool ValidXml = false;
  std::vector<String> Headers;
  String Head;
  bool Failed = false;  // the fetch raised ErrorClass with ErrorMessage
  String ErrorClass;
  String ErrorMessage;
  // Set for " -i": the exchange and the URL the fetch ended at.
  const TIdHTTPExchange* Exchange = nullptr;
  String FinalURL;
};

// The report as one JSON object (RFC 8259) on one line, without a line end;
// everything outside printable ASCII escaped, so that it is safe for a
// terminal.
std::string ReportJson(const TReportFacts& AFacts);

}  // namespace vextor
