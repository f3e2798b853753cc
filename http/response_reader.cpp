#include "http/response_reader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "http/body_text.h"
#include "http/compressor.h"
#include "http/protocol.h"
#include "http/redirect.h"
#include "net/io_handler.h"
#include "net/tcp_client.h"
#include "platform/scope_exit.h"
#include "platform/streams.h"
#include "platform/string_list.h"
#include "text/buffer.h"
#include "text/header_list.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Chunk data is read in pieces no larger than this, so that every count
// handed to the IO handler is a positive signed value.
constexpr std::uint64_t kMaxReadPiece = std::uint64_t{1} << 62;

constexpr StringView kContentLength = u"Content-Length";
constexpr StringView kTransferEncoding = u"Transfer-Encoding";
constexpr StringView kContentEncoding = u"Content-Encoding";

// Closes a connection whose next byte can no longer be told apart: the
// failure on its way matters more than one of closing.
void DropConnection(TIdHTTPClientLink& AHTTP) {
  try {
    AHTTP.Connection().Disconnect();
  } catch (...) {}
}

[[noreturn]] void RaiseTooManyHeaderLines(TIdHTTPClientLink& AHTTP, int ACount, int ALimit) {
  DropConnection(AHTTP);
  EIdHTTPTooManyHeaderLines::Toss(FormatEnglish(RSHTTPTooManyHeaderLines, {ACount, ALimit}));
}

// A status line or header field line. RFC 9110 section 5.5 lets a recipient
// replace NUL by a blank, and RFC 9112 section 2.2 a bare CR: the header
// list then never holds one, and no CR reaches a later request (a cookie).
String ReadFieldLine(TIdIOHandler& AIOHandler, TEncoding* AByteEncoding = nullptr) {
  String line = ReadLineChecked(AIOHandler, AByteEncoding);
  std::replace_if(
      line.begin(), line.end(), [](char16_t c) { return c == u'\0' || c == u'\r'; }, u' ');
  return line;
}

bool IsBlank(char16_t AChar) { return AChar == u' ' || AChar == u'\t'; }

// AText without the blanks and tabs around it (RFC 9110 section 5.6.3, OWS).
StringView TrimBlanks(StringView AText) {
  std::size_t b = 0;
  std::size_t e = AText.size();
  while (b < e && IsBlank(AText[b])) ++b;
  while (e > b && IsBlank(AText[e - 1])) --e;
  return AText.substr(b, e - b);
}

// The elements of every field named AName, in order, exactly as received
// but for the blanks around each: the value after the colon, its
// continuation lines joined by a blank, split at each ",". Unlike the header
// list's values, control characters (a stray CR) stay in place.
std::vector<String> FieldElements(const TIdHeaderList& AHeaders, StringView AName) {
  std::vector<String> elements;
  const int count = AHeaders.Count();
  for (int i = 0; i < count; ++i) {
    const StringView line = AHeaders[i];
    if (line.size() <= AName.size() || line[AName.size()] != u':' || !TextEquals(line.substr(0, AName.size()), AName)) {
      continue;
    }
    String value(line.substr(AName.size() + 1));
    for (; i + 1 < count && !AHeaders[i + 1].empty() && IsBlank(AHeaders[i + 1][0]); ++i) {
      value += u' ';
      value += AHeaders[i + 1];
    }
    for (StringView rest = value;;) {
      const std::size_t comma = rest.find(u',');
      elements.emplace_back(TrimBlanks(rest.substr(0, comma)));
      if (comma == StringView::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return elements;
}

// The body length that the Content-Length fields give (RFC 9110 section
// 8.6), -1 when there are none. A list of equal values ("6, 6", as a proxy
// may join repeated fields) is that value.
std::int64_t ContentLengthOf(const TIdHeaderList& AHeaders) {
  std::int64_t length = -1;
  for (const String& element : FieldElements(AHeaders, kContentLength)) {
    std::int64_t value = 0;
    if (element.empty()) EIdHTTPInvalidContentLength::Toss(RSHTTPInvalidContentLength);
    for (const char16_t c : element) {
      if (!IsDigitChar(c) || value > (std::numeric_limits<std::int64_t>::max() - (c - u'0')) / 10) {
        EIdHTTPInvalidContentLength::Toss(RSHTTPInvalidContentLength);
      }
      value = value * 10 + (c - u'0');
    }
    // RFC 9112 section 6.3, item 5: different lengths leave the end of the
    // body unknown, and with it where the next response starts.
    if (length >= 0 && value != length) EIdHTTPConflictingContentLength::Toss(RSHTTPConflictingContentLength);
    length = value;
  }
  return length;
}

// RFC 9112 section 6.3, item 4: a body is chunked only when "chunked" is its
// final transfer coding, and the client undoes no other coding, so the
// codings must be "chunked" alone; anything else leaves the body unreadable.
void CheckTransferCoding(TIdHTTPClientLink& AHTTP, const TIdHTTPResponse& AResponse) {
  std::vector<String> codings = FieldElements(AResponse.RawHeaders(), kTransferEncoding);
  std::erase_if(codings, [](const String& ACoding) { return ACoding.empty(); });
  if (codings.size() == 1 && TextEquals(codings[0], u"chunked")) return;
  TStringList values;
  AResponse.RawHeaders().Extract(kTransferEncoding, &values);
  String shown;
  for (int i = 0; i < values.Count(); ++i) shown += (i > 0 ? u", " : u"") + values[i];
  DropConnection(AHTTP);
  EIdHTTPUnsupportedTransferCoding::Toss(FormatEnglish(RSHTTPUnsupportedTransferCoding, {shown}));
}

// Room in AStream for APiece more bytes at its position. A piece smaller
// than the stream is one of many (chunks): the capacity doubles, so that
// many small chunks cost amortised linear time; a larger piece (a whole
// counted body) gets room for its count. The room never runs more than
// kMaxStreamPresize ahead of the data: beyond that the IO handler makes
// room as the bytes arrive.
void MakeRoom(TMemoryStream& AStream, std::int64_t APiece) {
  const std::int64_t position = AStream.Position();
  const std::int64_t needed = PresizedCapacity(position, APiece);
  const std::int64_t capacity = AStream.Capacity();
  if (capacity >= needed) return;
  const std::int64_t doubled = std::min(capacity * 2, PresizedCapacity(position, kMaxStreamPresize));
  AStream.SetCapacity(APiece < capacity ? std::max(needed, doubled) : needed);
}

// Reads ACount bytes into ATarget at its position, or drops them when
// ATarget is null; a memory stream gets room by MakeRoom.
void ReadCounted(TIdIOHandler& AIOHandler, TStream* ATarget, std::uint64_t ACount) {
  while (ACount > 0) {
    const auto piece = static_cast<std::int64_t>(std::min(ACount, kMaxReadPiece));
    if (ATarget == nullptr) {
      AIOHandler.Discard(piece);
    } else {
      if (auto* memory = dynamic_cast<TMemoryStream*>(ATarget)) MakeRoom(*memory, piece);
      AIOHandler.ReadStream(*ATarget, piece, false);
    }
    ACount -= static_cast<std::uint64_t>(piece);
  }
}

// A body of ALength bytes (> 0). The close before its end is no end: what
// arrived is written, and the shortfall raised, so that a truncated body is
// never taken for a whole one.
void ReadCountedBody(TIdIOHandler& AIOHandler, TStream* ATarget, std::int64_t ALength) {
  TNullStream discarded;
  TStream& target = ATarget != nullptr ? *ATarget : discarded;
  const std::int64_t start = target.Position();
  try {
    ReadCounted(AIOHandler, &target, static_cast<std::uint64_t>(ALength));
  } catch (const EIdConnClosedGracefully&) {
    EIdHTTPBodyIncomplete::Toss(FormatEnglish(RSHTTPBodyIncomplete, {target.Position() - start, ALength}));
  }
}

// The line end after a chunk's data (RFC 9112 section 7.1): CR LF, or a
// bare LF (section 2.2). Anything else means the size did not match the data.
void ReadChunkDataEnd(TIdIOHandler& AIOHandler) {
  std::uint8_t byte = AIOHandler.ReadByte();
  if (byte == '\r') byte = AIOHandler.ReadByte();
  if (byte != '\n') EIdHTTPInvalidChunk::Toss(RSHTTPInvalidChunk);
}

// The next chunk's size in the framing at AData (ALength bytes) that ends
// a chunk's data: CR LF, hex digits, CR LF, in the plain form only (no
// extension, blank or bare LF, at most 15 digits). AFraming gets the
// framing's length. -1 for anything else, which the line reader then reads
// as usual.
std::int64_t PlainChunkSize(const std::uint8_t* AData, std::size_t ALength, std::size_t& AFraming) {
  if (ALength < 5 || AData[0] != '\r' || AData[1] != '\n') return -1;
  std::int64_t size = 0;
  std::size_t i = 2;
  for (; i < ALength && i < 17; ++i) {
    const int digit = HexDigitValue(static_cast<char16_t>(AData[i]));
    if (digit < 0) break;
    size = (size << 4) | digit;
  }
  if (i == 2 || i + 1 >= ALength || AData[i] != '\r' || AData[i + 1] != '\n') return -1;
  AFraming = i + 2;
  return size;
}

// ASize bytes of chunk data, and the chunks after it, into AStream: the
// bytes are received straight behind the stream's data and the framing
// between chunks is taken out in place, so that each byte is copied once.
// Returns at the end of a chunk's data, with what follows (the data end,
// and all that could not be read in place: the last chunk, a size line cut
// by the end of a receive, anything not plain) handed back to the IO
// handler for the line reader, which checks it as usual.
void ReadChunksInPlace(TIdIOHandler& AIOHandler, TMemoryStream& AStream, std::uint64_t ASize) {
  // Written at the end from here on, as ReadStream leaves a stream.
  if (AStream.Size() > AStream.Position()) AStream.SetSize(AStream.Position());
  for (;;) {
    const auto buffered = static_cast<std::uint64_t>(AIOHandler.InputBuffer()->Size());
    if (buffered > 0) {
      const std::uint64_t take = std::min(buffered, ASize);
      ReadCounted(AIOHandler, &AStream, take);
      ASize -= take;
      if (ASize == 0) return;
    }
    MakeRoom(AStream, static_cast<std::int64_t>(std::min(ASize, kMaxReadPiece)));
    std::uint8_t* const start = AStream.Memory() + AStream.Position();
    const int received =
        AIOHandler.ReceiveAhead(start, static_cast<int>(std::min<std::int64_t>(AStream.Room(), IdMaxInt)));
    if (received == 0) {
      ReadCounted(AIOHandler, &AStream, ASize);
      return;
    }
    // Data, then framing and data in turn; the data moves down over the
    // framing before it.
    std::size_t kept = 0;
    std::size_t next = 0;
    const auto end = static_cast<std::size_t>(received);
    for (;;) {
      const std::size_t data = static_cast<std::size_t>(std::min<std::uint64_t>(ASize, end - next));
      if (kept != next) std::memmove(start + kept, start + next, data);
      kept += data;
      next += data;
      ASize -= data;
      if (ASize > 0) break;
      std::size_t framing = 0;
      const std::int64_t size = PlainChunkSize(start + next, end - next, framing);
      if (size <= 0) {
        AStream.CommitWrite(static_cast<std::int64_t>(kept));
        AIOHandler.TakeAhead(static_cast<int>(next));
        AIOHandler.PutBack(start + next, static_cast<int>(end - next));
        return;
      }
      next += framing;
      ASize = static_cast<std::uint64_t>(size);
    }
    AStream.CommitWrite(static_cast<std::int64_t>(kept));
    AIOHandler.TakeAhead(received);
  }
}

void ReadChunkedBody(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, TStream* ATarget) {
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  TIdTCPConnection& connection = AHTTP.Connection();
  connection.ReportStatus(TIdStatus::hsStatusText, {RSHTTPChunkStarted});
  connection.BeginWork(TWorkMode::wmRead, 0);
  const ScopeExit endWork([&connection] { connection.EndWork(TWorkMode::wmRead); });
  auto* const memory = dynamic_cast<TMemoryStream*>(ATarget);
  for (std::uint64_t size = ReadChunkSize(io); size != 0; size = ReadChunkSize(io)) {
    if (memory != nullptr) {
      ReadChunksInPlace(io, *memory, size);
    } else {
      ReadCounted(io, ATarget, size);
    }
    ReadChunkDataEnd(io);
  }
  // Trailer fields (RFC 9112 section 7.1.2) join the header lines.
  const int limit = AHTTP.MaxHeaderLines();
  int count = 0;
  for (String line = ReadFieldLine(io); !line.empty(); line = ReadFieldLine(io)) {
    if (limit > 0 && count >= limit) RaiseTooManyHeaderLines(AHTTP, count + 1, limit);
    AResponse.RawHeaders().Add(line);
    ++count;
  }
}

// The body by its framing, into ATarget (null: discarded). Whatever stops
// it half-way leaves the connection out of step, so it is closed.
void ReadFramedBody(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, TIdBodyFraming AFraming, TStream* ATarget) {
  try {
    TIdIOHandler& io = IOHandlerOf(AHTTP);
    switch (AFraming) {
      case TIdBodyFraming::bfNone: break;
      case TIdBodyFraming::bfChunked:
        CheckTransferCoding(AHTTP, AResponse);
        ReadChunkedBody(AHTTP, AResponse, ATarget);
        break;
      case TIdBodyFraming::bfCounted: ReadCountedBody(io, ATarget, AResponse.ContentLength()); break;
      case TIdBodyFraming::bfUntilClose:
        if (!AHTTP.Connection().Connected()) return;
        if (ATarget != nullptr) {
          io.ReadStream(*ATarget, -1, true);
        } else {
          io.DiscardAll();
        }
        break;
    }
  } catch (...) {
    DropConnection(AHTTP);
    throw;
  }
}

enum class TContentCoding { ccDeflate, ccGZip };

// The content codings of AResponse in the order they were applied (RFC 9110
// section 8.4: every Content-Encoding field, each a list), "identity"
// left out, "x-gzip" read as "gzip". Empty when any coding is one the
// compressor does not undo: the body is then handed over as it came.
std::vector<TContentCoding> ContentCodings(const TIdHTTPResponse& AResponse) {
  std::vector<TContentCoding> codings;
  for (const String& element : FieldElements(AResponse.RawHeaders(), kContentEncoding)) {
    if (element.empty() || TextEquals(element, u"identity")) continue;
    if (TextEquals(element, u"deflate")) {
      codings.push_back(TContentCoding::ccDeflate);
    } else if (TextEquals(element, u"gzip") || TextEquals(element, u"x-gzip")) {
      codings.push_back(TContentCoding::ccGZip);
    } else {
      return {};
    }
  }
  return codings;
}

// Undoes ACodings on ACompressed, the last applied first, into ATarget at
// its position.
void Decode(TIdZLibCompressorBase& ACompressor, const std::vector<TContentCoding>& ACodings,
            std::unique_ptr<TMemoryStream> ACompressed, TStream& ATarget) {
  for (std::size_t i = ACodings.size(); i-- > 0;) {
    ACompressed->SetPosition(0);
    std::unique_ptr<TMemoryStream> layer;
    if (i > 0) layer = std::make_unique<TMemoryStream>();
    TStream& out = i > 0 ? *layer : ATarget;
    if (ACodings[i] == TContentCoding::ccDeflate) {
      ACompressor.DecompressDeflateStream(*ACompressed, out);
    } else {
      ACompressor.DecompressGZipStream(*ACompressed, out);
    }
    ACompressed = std::move(layer);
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

int StatusCodeOf(StringView ALine) {
  const std::size_t size = ALine.size();
  // "HTTP/" DIGIT "." DIGIT (RFC 9112 section 2.3), major version 1.
  if (size < 8 || !TextEquals(ALine.substr(0, 5), u"HTTP/")) return -1;
  if (ALine[5] != u'1' || ALine[6] != u'.' || !IsDigitChar(ALine[7])) return -1;
  std::size_t i = 8;
  // RFC 9112 section 4 lets a recipient split at any run of blanks.
  const std::size_t versionEnd = i;
  while (i < size && IsBlank(ALine[i])) ++i;
  if (i == versionEnd || size - i < 3) return -1;
  int code = 0;
  for (const std::size_t end = i + 3; i < end; ++i) {
    if (!IsDigitChar(ALine[i])) return -1;
    code = code * 10 + (ALine[i] - u'0');
  }
  return i == size || IsBlank(ALine[i]) ? code : -1;
}

String ReadLineChecked(TIdIOHandler& AIOHandler, TEncoding* AByteEncoding) {
  String line = AIOHandler.ReadLn(AByteEncoding);
  if (AIOHandler.ReadLnTimedout()) EIdReadTimeout::Toss(RSReadTimeout);
  return line;
}

namespace {

// Takes ALine as the response's status line; see ReadStatusLine.
void TakeStatusLine(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, const String& ALine) {
  AResponse.SetResponseText(ALine);
  if (StatusCodeOf(ALine) >= 0) return;
  // Not HTTP: no header block need follow, and nothing tells where the
  // answer ends.
  AResponse.RawHeaders().Clear();
  AResponse.MetaHTTPEquiv().Clear();
  DropConnection(AHTTP);
  throw EIdHTTPProtocolException(-1, ALine.substr(0, kHTTPMaxShownLineLength), String());
}

// The rest of ReadResponseHead after the status line of the first
// response.
void ReadHeadAfterStatusLine(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount,
                             const std::function<void()>& AOnHeaderBlock, const std::function<void()>& AOnStatusLine) {
  for (int interim = 0;; ++interim) {
    if (interim > 0) {
      ReadStatusLine(AHTTP, AResponse);
      if (AOnStatusLine) AOnStatusLine();
    }
    RetrieveHeaders(AHTTP, AResponse, AMaxHeaderCount);
    if (AOnHeaderBlock) AOnHeaderBlock();
    const int code = AResponse.ResponseCode();
    if (code == 101) {
      // The server switched to a protocol nobody asked for (RFC 9110
      // section 15.2.2): nothing after this line is HTTP.
      DropConnection(AHTTP);
      throw EIdHTTPProtocolException(code, AResponse.ResponseText(), String());
    }
    if (code / 100 != 1) return;
    if (interim >= kHTTPMaxInterimResponses) {
      DropConnection(AHTTP);
      EIdHTTPTooManyInterimResponses::Toss(FormatEnglish(RSHTTPTooManyInterimResponses, {kHTTPMaxInterimResponses}));
    }
  }
}

}  // namespace

void ReadStatusLine(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse) {
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  String line = ReadFieldLine(io);
  for (int skipped = 0; line.empty() && skipped < kHTTPMaxEmptyLinesBeforeStatus; ++skipped) {
    line = ReadFieldLine(io);
  }
  TakeStatusLine(AHTTP, AResponse, line);
}

bool ReadConnectAnswer(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount) {
  const String line = ReadFieldLine(IOHandlerOf(AHTTP));
  if (line.empty()) {
    AResponse.RawHeaders().Clear();
    AResponse.MetaHTTPEquiv().Clear();
    AResponse.SetResponseText(u"HTTP/1.0 200 OK");
    AResponse.SetConnection(u"close");
    return true;
  }
  TakeStatusLine(AHTTP, AResponse, line);
  ReadHeadAfterStatusLine(AHTTP, AResponse, AMaxHeaderCount, nullptr, nullptr);
  return AResponse.ResponseCode() / 100 == 2;
}

void RetrieveHeaders(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount) {
  AResponse.RawHeaders().Clear();
  AResponse.MetaHTTPEquiv().Clear();
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  // The lines are read one byte a character, so that the bytes of a
  // Location survive; RawHeaders shows them as ASCII text.
  std::unique_ptr<TIdHeaderList> octets;
  int count = 0;
  try {
    for (String line = ReadFieldLine(io, Get8BitEncoding()); !line.empty();
         line = ReadFieldLine(io, Get8BitEncoding())) {
      if (AMaxHeaderCount > 0 && count >= AMaxHeaderCount) {
        RaiseTooManyHeaderLines(AHTTP, count + 1, AMaxHeaderCount);
      }
      AddHeaderLine(AResponse.RawHeaders(), line, octets);
      ++count;
    }
  } catch (const EIdConnClosedGracefully&) {
    // A header block without its empty line is incomplete (RFC 9112 section
    // 8): its last line may have been cut anywhere.
    DropConnection(AHTTP);
    throw;
  }
  AResponse.ReadHeaders();
  if (octets != nullptr) AResponse.SetLocation(EscapeLocationOctets(octets->Values(u"Location")));
  if (HasTransferCoding(AResponse)) {
    AResponse.SetContentLength(-1);
    return;
  }
  try {
    AResponse.SetContentLength(ContentLengthOf(AResponse.RawHeaders()));
  } catch (const EIdHTTPMalformedResponse&) {
    DropConnection(AHTTP);
    throw;
  }
}

void ReadResponseHead(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount,
                      const std::function<void()>& AOnHeaderBlock, const std::function<void()>& AOnStatusLine) {
  ReadStatusLine(AHTTP, AResponse);
  if (AOnStatusLine) AOnStatusLine();
  ReadHeadAfterStatusLine(AHTTP, AResponse, AMaxHeaderCount, AOnHeaderBlock, AOnStatusLine);
}

bool HasPendingData(TIdIOHandler& AIOHandler, int ATimeout) {
  if (AIOHandler.InputBufferIsEmpty()) AIOHandler.CheckForDataOnSource(ATimeout);
  return !AIOHandler.InputBufferIsEmpty();
}

TIdBodyFramingDecision BodyFramingOf(bool AHead, int ACode, bool ATransferCoding, std::int64_t AContentLength,
                                     bool AWaitForUnexpectedData) {
  TIdBodyFramingDecision decision;
  if (ATransferCoding) {
    decision.Framing = TIdBodyFraming::bfChunked;
  } else if (AContentLength > 0) {
    decision.Framing = TIdBodyFraming::bfCounted;
  } else if (AContentLength < 0) {
    decision.Framing = TIdBodyFraming::bfUntilClose;
  } else {
    return decision;
  }
  if (AHead || ACode / 100 == 1 || ACode == 204 || ACode == 304) {
    if (!AWaitForUnexpectedData) return TIdBodyFramingDecision();
    decision.WaitMSec = kHTTPUnexpectedDataWait;
  } else if (ACode / 100 == 3 && decision.Framing == TIdBodyFraming::bfUntilClose) {
    // A redirect that announces its body has it read by its framing,
    // however late it comes: left on the connection, it would be read as
    // the answer to the next request.
    decision.WaitMSec = kHTTPRedirectBodyWait;
  }
  return decision;
}

namespace {

TIdBodyFramingDecision FramingOf(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest,
                                 const TIdHTTPResponse& AResponse) {
  return BodyFramingOf(IsHead(ARequest), AResponse.ResponseCode(), HasTransferCoding(AResponse),
                       AResponse.HasContentLength() ? AResponse.ContentLength() : -1,
                       AHTTP.HTTPOptions().Contains(TIdHTTPOption::hoWaitForUnexpectedData));
}

bool BodyArrives(TIdHTTPClientLink& AHTTP, const TIdBodyFramingDecision& ADecision) {
  if (ADecision.Framing == TIdBodyFraming::bfNone) return false;
  return ADecision.WaitMSec <= 0 || HasPendingData(IOHandlerOf(AHTTP), ADecision.WaitMSec);
}

}  // namespace

bool BodyExpected(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, const TIdHTTPResponse& AResponse) {
  return BodyArrives(AHTTP, FramingOf(AHTTP, ARequest, AResponse));
}

std::uint64_t ReadChunkSize(TIdIOHandler& AIOHandler) {
  const String line = ReadLineChecked(AIOHandler);
  // Chunk extensions, after ";", are ignored.
  const StringView digits = TrimBlanks(StringView(line).substr(0, line.find(u';')));
  if (digits.empty()) EIdHTTPInvalidChunk::Toss(RSHTTPInvalidChunk);
  std::uint64_t size = 0;
  for (const char16_t c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) EIdHTTPInvalidChunk::Toss(RSHTTPInvalidChunk);
    if (size > (std::numeric_limits<std::uint64_t>::max() >> 4))
      EIdHTTPChunkSizeTooLarge::Toss(RSHTTPChunkSizeTooLarge);
    size = (size << 4) | static_cast<std::uint64_t>(digit);
  }
  return size;
}

void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ReadBody(AHTTP, ARequest, AResponse, AResponse.ContentStream());
}

void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse, TStream* ATarget) {
  const TIdBodyFramingDecision framing = FramingOf(AHTTP, ARequest, AResponse);
  if (!BodyArrives(AHTTP, framing)) return;

  const bool scanHtml = ATarget != nullptr && IsHtmlContent(AResponse) &&
                        !AHTTP.HTTPOptions().Contains(TIdHTTPOption::hoNoParseMetaHTTPEquiv);
  std::unique_ptr<TMemoryStream> htmlStream;
  if (scanHtml && dynamic_cast<TMemoryStream*>(ATarget) == nullptr) htmlStream = std::make_unique<TMemoryStream>();

  TStream* const content = htmlStream != nullptr ? htmlStream.get() : ATarget;
  TIdZLibCompressorBase* const compressor = AHTTP.Compressor();
  std::vector<TContentCoding> codings;
  if (content != nullptr && compressor != nullptr && compressor->IsReady()) codings = ContentCodings(AResponse);

  try {
    if (!codings.empty()) {
      auto compressed = std::make_unique<TMemoryStream>();
      ReadFramedBody(AHTTP, AResponse, framing.Framing, compressed.get());
      Decode(*compressor, codings, std::move(compressed), *content);
    } else {
      ReadFramedBody(AHTTP, AResponse, framing.Framing, content);
    }
  } catch (...) {
    // What arrived (or decompressed cleanly) before the failure is the
    // caller's all the same.
    if (htmlStream != nullptr) {
      try {
        ATarget->CopyFrom(*htmlStream, 0);
      } catch (...) {}
    }
    throw;
  }

  if (scanHtml) AResponse.MetaHTTPEquiv().ProcessMetaHTTPEquiv(*content);
  if (htmlStream != nullptr) ATarget->CopyFrom(*htmlStream, 0);
}

bool ResponseKeepAlive(TIdHTTPClientLink& AHTTP, const TIdHTTPResponse& AResponse) {
  TIdTCPConnection& connection = AHTTP.Connection();
  if (connection.Connected()) {
    if (TIdIOHandler* io = connection.IOHandler()) io->CheckForDisconnect(false);
  }
  if (!connection.Connected()) return false;
  // RFC 9112 section 6.3, item 3: both framings in one response may be an
  // attempt at response splitting; it was read by its transfer coding, and
  // the connection serves nothing after it.
  if (HasTransferCoding(AResponse) && AResponse.RawHeaders().IndexOfName(kContentLength) >= 0) return false;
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
