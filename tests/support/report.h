// The console's report of one fetch, as the unit and end-to-end tests
// expect it byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vextor::test {

// The report of one command as the program prints it: the " .Get: " line,
// the verbose error lines, the response block, the raw headers (one space
// in front of each, then a line of one space) and the head block.
struct TReport {
  explicit TReport(std::string AURL, std::string AErrors = {}, int ACode = -1, std::string AStatus = {},
                   std::size_t ASize = 0, bool AXml = true, std::vector<std::string> AHeaders = {},
                   std::string AHead = {})
      : FURL(std::move(AURL)),
        FErrors(std::move(AErrors)),
        FCode(ACode),
        FStatus(std::move(AStatus)),
        FSize(ASize),
        FXml(AXml),
        FHeaders(std::move(AHeaders)),
        FHead(std::move(AHead)) {}

  std::string FURL;
  std::string FErrors;  // complete lines, each error followed by an empty line
  int FCode = -1;
  std::string FStatus;
  std::size_t FSize = 0;
  bool FXml = true;
  std::vector<std::string> FHeaders;
  std::string FHead;      // the head's lines joined by CR LF and a space; empty: none
  std::string FExchange;  // the " -i" block, complete lines; empty without " -i"

  // The " -i" block made of ALines (from " > GET ..." to " .Time:..."):
  // its title, the lines, and the empty line after it.
  TReport& WithExchange(const std::vector<std::string>& ALines) {
    FExchange = "__ Exchange _____\r\n";
    for (const std::string& line : ALines) FExchange += line + "\r\n";
    FExchange += "\r\n";
    return *this;
  }

  std::string Text() const {
    std::string text = " .Get: " + FURL + "\r\n\r\n" + FErrors + FExchange + "__ Response _____\r\n .ResponseCode:\t" +
                       std::to_string(FCode) + "\r\n .ResponseText:\t" + FStatus + "\r\n Buffer Size:\t" +
                       std::to_string(FSize) + " bytes\r\n Valid XML?:\t" + (FXml ? "TRUE" : "FALSE") +
                       "\r\n\r\n__ RawHeaders _____\r\n";
    for (const std::string& header : FHeaders) text += " " + header + "\r\n";
    return text + " \r\n__ <head> Contents _____\r\n " + (FHead.empty() ? "(none)" : FHead) + "\r\n\r\n";
  }
};

// The verbose line for a page without a head, with its empty line.
inline const std::string kNoHead = "<head/> tags not found.\r\n\r\n";

// The help text, as the program shows it for "?" and "-?".
inline const std::string kHelp =
    "\r\n"
    "Help for Vextor.exe\r\n"
    "\r\n"
    "Version: \t0.9.0\r\n"
    "Author: \thttps://vextor.example/\r\n"
    "This simple app makes a quick connection via http and\r\n"
    "displays the server-generated headers, and then any document\r\n"
    "meta headers between the <head></head> tags.\r\n"
    "\r\n"
    "Command line example:\r\n"
    " vextor www.example.com -v\r\n"
    "\r\n"
    "Valid Commands:\r\n"
    " ?\tShows this help document.\r\n"
    " exit\tExits the program loop. quit, q or x also work.\r\n"
    "\r\n"
    "Valid Switches:\r\n"
    " -?\tShow this help document.\r\n"
    " -r\tRedirect. Get final document instead of 301.\r\n"
    " -v\tVerbose. Display library error messages.\r\n"
    " -s\tShort. Truncate long displays.\r\n"
    " -t\tTLS. Allow https pages and redirects to them.\r\n"
    " -i\tInspect. Show the requests, redirects, address, TLS and timings.\r\n"
    " -j\tJSON. Write the report as one line of JSON.\r\n"
    "\r\n";

// The prompt the program shows before reading a command.
inline const std::string kPrompt = "URL> ";

}  // namespace vextor::test
