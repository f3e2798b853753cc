#include "http/response_reader.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "http/body_text.h"
#include "http/compressor.h"
#include "http/protocol.h"
#include "http/redirect.h"
#include "net/io_handler.h"
#include "net/tcp_client.h"
#include "platform/scope_exit.h"
#include "platform/string_list.h"
#include "text/header_list.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Chunk data is read in pieces no larger than this, so that every count
// handed to the IO handler is a positive signed value.
constexpr std::uint64_t kMaxReadPiece = std::uint64_t{1} << 62;
// The most room reserved in a memory stream ahead of the data that arrived,
// as the IO handler's counted reads do.

TIdIOHandler& IOHandlerOf(TIdHTTPClientLink& AHTTP) {
  TIdIOHandler* handler = AHTTP.Connection().IOHandler();
  if (handler == nullptr) EIdNotConnected::Toss(RSNotConnected);
  return *handler;
}

bool IsChunked(const TIdHTTPResponse& AResponse) {
  return LowerCaseAscii(AResponse.TransferEncoding()).find(u"chunked") != String::npos;
}

bool IsHead(const TIdHTTPRequest& ARequest) {
  return TextEquals(ARequest.Method(), u"HEAD") || TextEquals(ARequest.MethodOverride(), u"HEAD");
}

[[noreturn]] void RaiseTooManyHeaderLines(TIdHTTPClientLink& AHTTP, int ACount, int ALimit) {
  AHTTP.Connection().Disconnect();
  EIdHTTPTooManyHeaderLines::Toss(FormatEnglish(RSHTTPTooManyHeaderLines, {ACount, ALimit}));
}

// RFC 7230 section 3.3.3, item 4: Content-Length lines with different
// values leave the end of the body unknown, and with it where the next
// response starts; the answer is refused and the connection closed.
// Repeats of one value are harmless and accepted.
void CheckContentLengths(TIdHTTPClientLink& AHTTP, const TIdHTTPResponse& AResponse) {
  if (IsChunked(AResponse)) return;
  TStringList values;
  AResponse.RawHeaders().Extract(u"Content-Length", &values);
  for (int i = 1; i < values.Count(); ++i) {
    if (TrimStrToInt64Def(values[i], -1) != AResponse.ContentLength()) {
      AHTTP.Connection().Disconnect();
      EIdHTTPConflictingContentLength::Toss(RSHTTPConflictingContentLength);
    }
  }
}

// Reads ACount bytes into ATarget at its position, or drops them when
// ATarget is null. A memory stream that lacks room for a piece smaller than
// itself grows by doubling, so that many small chunks cost amortised linear
// time; a larger piece (a whole counted body) gets room for its count. The
// room never runs more than kMaxStreamPresize ahead of the data: beyond
// that the IO handler makes room as the bytes arrive.
void ReadCounted(TIdIOHandler& AIOHandler, TStream* ATarget, std::uint64_t ACount) {
  while (ACount > 0) {
    const auto piece = static_cast<std::int64_t>(std::min(ACount, kMaxReadPiece));
    if (ATarget == nullptr) {
      AIOHandler.Discard(piece);
    } else {
      if (auto* memory = dynamic_cast<TMemoryStream*>(ATarget)) {
        const std::int64_t position = memory->Position();
        const std::int64_t needed = PresizedCapacity(position, piece);
        const std::int64_t capacity = memory->Capacity();
        if (capacity < needed) {
          // A piece smaller than the stream is one of many (chunks): the
          // capacity doubles.
          const std::int64_t doubled = std::min(capacity * 2, PresizedCapacity(position, kMaxStreamPresize));
          memory->SetCapacity(piece < capacity ? std::max(needed, doubled) : needed);
        }
      }
      AIOHandler.ReadStream(*ATarget, piece, false);
    }
    ACount -= static_cast<std::uint64_t>(piece);
  }
}

// The body by its framing, into ATarget (null: discarded).
void ReadFramedBody(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, TStream* ATarget) {
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  if (!IsChunked(AResponse)) {
    if (AResponse.ContentLength() > 0) {
      try {
        ReadCounted(io, ATarget, static_cast<std::uint64_t>(AResponse.ContentLength()));
      } catch (const EIdConnClosedGracefully&) {
        // A short body keeps what arrived.
      }
    } else if (!AResponse.HasContentLength()) {
      if (!AHTTP.Connection().Connected()) return;
      if (ATarget != nullptr) {
        io.ReadStream(*ATarget, -1, true);
      } else {
        io.DiscardAll();
      }
    }
    return;
  }

  TIdTCPConnection& connection = AHTTP.Connection();
  connection.ReportStatus(TIdStatus::hsStatusText, {RSHTTPChunkStarted});
  connection.BeginWork(TWorkMode::wmRead, 0);
  const ScopeExit endWork([&connection] { connection.EndWork(TWorkMode::wmRead); });
  for (std::uint64_t size = ReadChunkSize(io); size != 0; size = ReadChunkSize(io)) {
    ReadCounted(io, ATarget, size);
    ReadLineChecked(io);  // the line end after the chunk's data
  }
  // Trailer fields (RFC 7230 section 4.1.2) join the header lines.
  const int limit = AHTTP.MaxHeaderLines();
  int count = 0;
  for (String line = ReadLineChecked(io); !line.empty(); line = ReadLineChecked(io)) {
    if (limit > 0 && count >= limit) RaiseTooManyHeaderLines(AHTTP, count + 1, limit);
    AResponse.RawHeaders().Add(line);
    ++count;
  }
}

// Adds a header line read one byte a character to VRaw as ASCII text, a
// byte above 0x7F as "?". From the first line that holds such a byte on,
// VOctets (made then, with the lines before it) keeps the lines as read.
void AddHeaderLine(TIdHeaderList& VRaw, const String& ALine, std::unique_ptr<TIdHeaderList>& VOctets) {
  const bool highBytes = std::any_of(ALine.begin(), ALine.end(), [](char16_t c) { return c >= 0x80; });
  if (highBytes && VOctets == nullptr) {
    VOctets = std::make_unique<TIdHeaderList>(TIdHeaderQuotingType::QuoteHTTP);
    for (int i = 0; i < VRaw.Count(); ++i) VOctets->Add(VRaw[i]);
  }
  if (VOctets != nullptr) VOctets->Add(ALine);
  if (!highBytes) {
    VRaw.Add(ALine);
    return;
  }
  String ascii = ALine;
  std::replace_if(
      ascii.begin(), ascii.end(), [](char16_t c) { return c >= 0x80; }, u'?');
  VRaw.Add(ascii);
}

}  // namespace

String ReadLineChecked(TIdIOHandler& AIOHandler, TEncoding* AByteEncoding) {
  String line = AIOHandler.ReadLn(AByteEncoding);
  if (AIOHandler.ReadLnTimedout()) EIdReadTimeout::Toss(RSReadTimeout);
  return line;
}

void RetrieveHeaders(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount) {
  AResponse.RawHeaders().Clear();
  AResponse.MetaHTTPEquiv().Clear();
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  // The lines are read one byte a character, so that the bytes of a
  // Location survive; RawHeaders shows them as ASCII text.
  std::unique_ptr<TIdHeaderList> octets;
  String line = ReadLineChecked(io, Get8BitEncoding());
  int count = 0;
  try {
    while (!line.empty()) {
      if (AMaxHeaderCount > 0 && count >= AMaxHeaderCount) {
        RaiseTooManyHeaderLines(AHTTP, count + 1, AMaxHeaderCount);
      }
      AddHeaderLine(AResponse.RawHeaders(), line, octets);
      ++count;
      line = ReadLineChecked(io, Get8BitEncoding());
    }
  } catch (const EIdConnClosedGracefully&) {
    AHTTP.Connection().Disconnect();
  }
  AResponse.ReadHeaders();
  if (octets != nullptr) AResponse.SetLocation(EscapeLocationOctets(octets->Values(u"Location")));
  CheckContentLengths(AHTTP, AResponse);
}

bool HasPendingData(TIdIOHandler& AIOHandler, int ATimeout) {
  if (AIOHandler.InputBufferIsEmpty()) AIOHandler.CheckForDataOnSource(ATimeout);
  return !AIOHandler.InputBufferIsEmpty();
}

bool BodyExpected(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, const TIdHTTPResponse& AResponse) {
  if (!IsChunked(AResponse) && AResponse.HasContentLength() && AResponse.ContentLength() <= 0) return false;
  const int code = AResponse.ResponseCode();
  if (IsHead(ARequest) || code / 100 == 1 || code == 204 || code == 304) {
    return AHTTP.HTTPOptions().Contains(TIdHTTPOption::hoWaitForUnexpectedData) &&
           HasPendingData(IOHandlerOf(AHTTP), kHTTPUnexpectedDataWait);
  }
  if (code / 100 == 3) return HasPendingData(IOHandlerOf(AHTTP), kHTTPRedirectBodyWait);
  return true;
}

std::uint64_t ReadChunkSize(TIdIOHandler& AIOHandler) {
  String line = ReadLineChecked(AIOHandler);
  const std::size_t semicolon = line.find(u';');
  if (semicolon != String::npos) line.erase(semicolon);
  const String digits = Trim(line);
  if (digits.empty()) return 0;
  std::uint64_t size = 0;
  for (char16_t c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return 0;  // not hexadecimal: the last chunk
    if (size > (std::numeric_limits<std::uint64_t>::max() >> 4))
      EIdHTTPChunkSizeTooLarge::Toss(RSHTTPChunkSizeTooLarge);
    size = (size << 4) | static_cast<std::uint64_t>(digit);
  }
  return size;
}

void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  if (!BodyExpected(AHTTP, ARequest, AResponse)) return;

  TStream* const callerStream = AResponse.ContentStream();
  const bool scanHtml = callerStream != nullptr && IsHtmlContent(AResponse) &&
                        !AHTTP.HTTPOptions().Contains(TIdHTTPOption::hoNoParseMetaHTTPEquiv);
  std::unique_ptr<TMemoryStream> htmlStream;
  if (scanHtml && dynamic_cast<TMemoryStream*>(callerStream) == nullptr) {
    htmlStream = std::make_unique<TMemoryStream>();
    AResponse.SetContentStream(htmlStream.get());
  }

  const ScopeExit restore([&AResponse, callerStream] { AResponse.SetContentStream(callerStream); });
  TStream* const content = AResponse.ContentStream();
  TIdZLibCompressorBase* const compressor = AHTTP.Compressor();
  bool deflate = false;
  bool gzip = false;
  if (content != nullptr && compressor != nullptr && compressor->IsReady()) {
    deflate = TextEquals(AResponse.ContentEncoding(), u"deflate");
    gzip = TextEquals(AResponse.ContentEncoding(), u"gzip");
  }

  if (deflate || gzip) {
    TMemoryStream compressed;
    ReadFramedBody(AHTTP, AResponse, &compressed);
    compressed.SetPosition(0);
    if (deflate) {
      compressor->DecompressDeflateStream(compressed, *content);
    } else {
      compressor->DecompressGZipStream(compressed, *content);
    }
  } else {
    ReadFramedBody(AHTTP, AResponse, content);
  }

  if (scanHtml) AResponse.MetaHTTPEquiv().ProcessMetaHTTPEquiv(*content);
  if (htmlStream != nullptr) callerStream->CopyFrom(*htmlStream, 0);
}

bool ResponseKeepAlive(TIdHTTPClientLink& AHTTP, const TIdHTTPResponse& AResponse) {
  TIdTCPConnection& connection = AHTTP.Connection();
  if (connection.Connected()) {
    if (TIdIOHandler* io = connection.IOHandler()) io->CheckForDisconnect(false);
  }
  if (!connection.Connected()) return false;
  const String connectionValue = Trim(AResponse.Connection());
  const String proxyValue = Trim(AResponse.ProxyConnection());
  // An HTTP/1.0 exchange persists only with "keep-alive" (RFC 7230 section
  // 6.3), also when only the server speaks HTTP/1.0: it closes after the
  // response without saying so, and the close may not have arrived yet.
  const String& statusLine = AResponse.ResponseText();
  const bool serverSpeaks10 = statusLine.size() >= 8 && StringView(statusLine).substr(5, 3) == u"1.0";
  if (AHTTP.ProtocolVersion() == TIdHTTPProtocolVersion::pv1_0 || serverSpeaks10) {
    return TextEquals(connectionValue, u"KEEP-ALIVE") || TextEquals(proxyValue, u"KEEP-ALIVE");
  }
  return !TextEquals(connectionValue, u"CLOSE") && !TextEquals(proxyValue, u"CLOSE");
}

}  // namespace vextor
