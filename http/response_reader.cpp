#include "http/response_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "http/body_text.h"
#include "http/compressor.h"
#include "http/protocol.h"
#include "http/redirect.h"
#include "http/response_decoder.h"
#include "net/io_handler.h"
#include "net/tcp_client.h"
#include "platform/scope_exit.h"
#include "platform/streams.h"
#include "text/buffer.h"
#include "text/header_list.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Chunk data and counted bodies are made room for in pieces no larger
// than this, so that every count is a positive signed value.
constexpr std::uint64_t kMaxReadPiece = std::uint64_t{1} << 62;
// A body read to the close into a memory stream grows by half its
// capacity, at least by this much.
constexpr std::int64_t kUntilCloseGrowth = std::int64_t{64} * 1024;
// Below this much room a stream is not received into in place while the
// decoder waits for framing; the bytes come through the input buffer.
constexpr std::int64_t kMinInPlaceRoom = 4 * 1024;
// The receive array of a body that is discarded or goes to a stream that
// is not a memory stream.
constexpr int kScratchSize = 64 * 1024;

constexpr StringView kContentEncoding = u"Content-Encoding";

// Closes a connection whose next byte can no longer be told apart: the
// failure on its way matters more than one of closing.
void DropConnection(TIdHTTPClientLink& AHTTP) {
  try {
    AHTTP.Connection().Disconnect();
  } catch (...) {}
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
    for (; i + 1 < count && !AHeaders[i + 1].empty() && IsBlankOrTab(AHeaders[i + 1][0]); ++i) {
      value += u' ';
      value += AHeaders[i + 1];
    }
    for (StringView rest = value;;) {
      const std::size_t comma = rest.find(u',');
      elements.emplace_back(TrimBlanksAndTabs(rest.substr(0, comma)));
      if (comma == StringView::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return elements;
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

String ReadLineChecked(TIdIOHandler& AIOHandler, TEncoding* AByteEncoding) {
  String line = AIOHandler.ReadLn(AByteEncoding);
  if (AIOHandler.ReadLnTimedout()) EIdReadTimeout::Toss(RSReadTimeout);
  return line;
}

bool HasPendingData(TIdIOHandler& AIOHandler, int ATimeout) {
  if (AIOHandler.InputBufferIsEmpty()) AIOHandler.CheckForDataOnSource(ATimeout);
  return !AIOHandler.InputBufferIsEmpty();
}

namespace {

// The decoder's limits for reading from AIOHandler: its line limit, and
// AMaxHeaderLines for a header block and AMaxTrailerLines for a trailer.
TIdResponseLimits LimitsFor(TIdIOHandler& AIOHandler, int AMaxHeaderLines, int AMaxTrailerLines) {
  TIdResponseLimits limits;
  limits.MaxLineLength = AIOHandler.MaxLineLength();
  limits.MaxHeaderLines = AMaxHeaderLines;
  limits.MaxTrailerLines = AMaxTrailerLines;
  return limits;
}

// The one place a decoder error ends up: the connection is out of step,
// so it is closed, and the error raised.
[[noreturn]] void Fail(TIdHTTPClientLink& AHTTP, const TIdDecodeEvent& AEvent) {
  DropConnection(AHTTP);
  RaiseDecodeError(AEvent);
}

// Feeds the decoder what the input buffer holds, receiving more into it
// when that is used up, until an event other than ekNeedMore. Body data
// events never come here (the head is read this way). The close goes to
// the decoder's Close.
TIdDecodeEvent NextFromInput(TIdIOHandler& AIOHandler, TIdResponseDecoder& ADecoder) {
  for (;;) {
    // Also with nothing buffered: an event may be due without a byte.
    TIdBuffer& input = *AIOHandler.InputBuffer();
    const TIdDecodeEvent event = ADecoder.Next(input.Head(), static_cast<std::size_t>(input.Size()));
    if (event.Consumed > 0) input.Remove(static_cast<int>(event.Consumed));
    if (event.Kind != TIdDecodeEventKind::ekNeedMore) return event;
    try {
      AIOHandler.ReceiveMore();
    } catch (const EIdConnClosedGracefully&) {
      return ADecoder.Close();
    }
  }
}

// A line of the decoder as text in AByteEncoding.
String LineText(std::string_view ALine, TEncoding* AByteEncoding) {
  return AByteEncoding->Decode(reinterpret_cast<const std::uint8_t*>(ALine.data()), ALine.size());
}

// How status and trailer lines are decoded: the IO handler's default
// encoding, else ASCII.
TEncoding* LineEncoding(TIdIOHandler& AIOHandler) {
  return AIOHandler.DefStringEncoding() != nullptr ? AIOHandler.DefStringEncoding() : GetASCIIEncoding();
}

// The callbacks of ReadResponseHead.
struct THeadCallbacks {
  const std::function<void()>* OnHeaderBlock = nullptr;
  const std::function<void()>* OnStatusLine = nullptr;
};

void StartHeaderBlock(TIdHTTPResponse& AResponse, std::unique_ptr<TIdHeaderList>& VOctets) {
  AResponse.RawHeaders().Clear();
  AResponse.MetaHTTPEquiv().Clear();
  VOctets.reset();
}

// The header block is read: its fields parsed, a Location read from its
// bytes, and the length the decoder found.
void EndHeaderBlock(TIdHTTPResponse& AResponse, const std::unique_ptr<TIdHeaderList>& AOctets) {
  AResponse.ReadHeaders();
  if (AOctets != nullptr) AResponse.SetLocation(EscapeLocationOctets(AOctets->Values(u"Location")));
  AResponse.SetContentLength(AResponse.Decoder().ContentLength());
}

// Pumps the response's decoder through heads: after the first header block
// when AOneBlock, else up to the end of the final head. An implied answer
// (a proxy's empty line) gives its status line and "Connection: close".
void PumpHead(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, const THeadCallbacks& ACallbacks, bool AOneBlock) {
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  TIdResponseDecoder& decoder = AResponse.Decoder();
  // The lines are read one byte a character, so that the bytes of a
  // Location survive; RawHeaders shows them as ASCII text.
  std::unique_ptr<TIdHeaderList> octets;
  for (;;) {
    TIdDecodeEvent event = NextFromInput(io, decoder);
    switch (event.Kind) {
      case TIdDecodeEventKind::ekStatusLine:
        AResponse.SetResponseText(LineText(event.Line, LineEncoding(io)));
        StartHeaderBlock(AResponse, octets);
        if (event.Code >= 0 && ACallbacks.OnStatusLine != nullptr && *ACallbacks.OnStatusLine) {
          (*ACallbacks.OnStatusLine)();
        }
        break;
      case TIdDecodeEventKind::ekHeaderLine:
        AddHeaderLine(AResponse.RawHeaders(), LineText(event.Line, Get8BitEncoding()), octets);
        break;
      case TIdDecodeEventKind::ekHeadEnd:
        if (event.Implied) {
          StartHeaderBlock(AResponse, octets);
          AResponse.SetResponseText(u"HTTP/1.0 200 OK");
          AResponse.SetConnection(u"close");
          return;
        }
        EndHeaderBlock(AResponse, octets);
        if (ACallbacks.OnHeaderBlock != nullptr && *ACallbacks.OnHeaderBlock) (*ACallbacks.OnHeaderBlock)();
        if (AOneBlock || decoder.HeadDone()) return;
        break;
      case TIdDecodeEventKind::ekError:
        switch (event.Error) {
          case TIdDecodeError::deNotHTTP:
            // The line as the response shows it; nothing of a head follows.
            StartHeaderBlock(AResponse, octets);
            event.Message = AResponse.ResponseText().substr(0, kHTTPMaxShownLineLength);
            break;
          case TIdDecodeError::deSwitchingProtocols: event.Message = AResponse.ResponseText(); break;
          case TIdDecodeError::deInvalidContentLength:
          case TIdDecodeError::deConflictingContentLength:
            // The block was read whole; only its length is wrong.
            AResponse.ReadHeaders();
            break;
          default: break;
        }
        Fail(AHTTP, event);
      default: break;
    }
  }
}

}  // namespace

bool ReadConnectAnswer(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount) {
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  TIdResponseLimits limits = LimitsFor(io, AMaxHeaderCount, AHTTP.MaxHeaderLines());
  limits.EmptyLineAnswers = true;
  AResponse.Decoder().Reset(limits);
  PumpHead(AHTTP, AResponse, THeadCallbacks(), false);
  return AResponse.ResponseCode() / 100 == 2;
}

void RetrieveHeaders(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount) {
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  AResponse.Decoder().BeginHeaders(LimitsFor(io, AMaxHeaderCount, AHTTP.MaxHeaderLines()), AResponse.ResponseCode());
  std::unique_ptr<TIdHeaderList> none;
  StartHeaderBlock(AResponse, none);
  PumpHead(AHTTP, AResponse, THeadCallbacks(), true);
}

void ReadResponseHead(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount,
                      const std::function<void()>& AOnHeaderBlock, const std::function<void()>& AOnStatusLine) {
  TIdIOHandler& io = IOHandlerOf(AHTTP);
  AResponse.Decoder().Reset(LimitsFor(io, AMaxHeaderCount, AHTTP.MaxHeaderLines()));
  PumpHead(AHTTP, AResponse, THeadCallbacks{&AOnHeaderBlock, &AOnStatusLine}, false);
}

namespace {

// Where the body's bytes go: a memory stream (received into in place), any
// other stream, or nowhere.
class TBodySink {
 public:
  TBodySink(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, TStream* ATarget, TIdBodyFraming AFraming)
      : FFraming(AFraming),
        FHTTP(AHTTP),
        FResponse(AResponse),
        FDecoder(AResponse.Decoder()),
        FIO(IOHandlerOf(AHTTP)),
        FTarget(ATarget),
        FMemory(dynamic_cast<TMemoryStream*>(ATarget)) {}

  // Reads the body to its end.
  void Run() {
    // Written at the end from here on, as a stream read into is left.
    if (FMemory != nullptr && FMemory->Size() > FMemory->Position()) FMemory->SetSize(FMemory->Position());
    while (!FDecoder.MessageDone()) {
      if (!FIO.InputBufferIsEmpty()) {
        FeedInput();
        continue;
      }
      std::uint8_t* region = nullptr;
      int room = 0;
      PrepareRegion(region, room);
      int received = 0;
      try {
        // Straight where the bytes belong; 0 when they must come through
        // the input buffer.
        received = region != nullptr ? FIO.ReceiveAhead(region, room) : 0;
        if (received == 0) FIO.ReceiveMore();
      } catch (const EIdConnClosedGracefully&) {
        Act(FDecoder.Close());
        continue;
      }
      if (received > 0) FeedRegion(region, received);
    }
  }

 private:
  // Room to receive into: the memory stream's own room (made for what
  // the decoder expects), else the scratch array. None when the stream
  // has little room and the decoder expects framing, not data.
  void PrepareRegion(std::uint8_t*& VRegion, int& VRoom) {
    if (FMemory == nullptr) {
      if (FScratch.empty()) FScratch.resize(kScratchSize);
      VRegion = FScratch.data();
      VRoom = kScratchSize;
      return;
    }
    // The stream grows only once its room is used up, so that a stream
    // that can grow no further is filled to its last byte first.
    const std::uint64_t expected = FDecoder.BodyBytesExpected();
    if (FFraming == TIdBodyFraming::bfCounted && FMemory->Room() < 1) {
      // Room for the rest, within the presize bound.
      FMemory->SetCapacity(PresizedCapacity(FMemory->Position(), static_cast<std::int64_t>(expected)));
    } else if (expected > 0 && FMemory->Room() < 1) {
      MakeRoom(*FMemory, static_cast<std::int64_t>(std::min(expected, kMaxReadPiece)));
    } else if (FFraming == TIdBodyFraming::bfUntilClose && FMemory->Room() < 1) {
      const std::int64_t ahead = std::clamp(FMemory->Capacity() / 2, kUntilCloseGrowth, kMaxStreamPresize);
      FMemory->SetCapacity(PresizedCapacity(FMemory->Position(), ahead));
    }
    const std::int64_t room = FMemory->Room();
    if (room < 1 || (expected == 0 && FFraming != TIdBodyFraming::bfUntilClose && room < kMinInPlaceRoom)) return;
    VRegion = FMemory->Memory() + FMemory->Position();
    VRoom = static_cast<int>(std::min<std::int64_t>(room, IdMaxInt));
  }

  // Feeds what the input buffer holds.
  void FeedInput() {
    TIdBuffer& input = *FIO.InputBuffer();
    const std::uint8_t* data = input.Head();
    const auto size = static_cast<std::size_t>(input.Size());
    std::size_t next = 0;
    // Until every byte is taken (ekNeedMore) or the message ends.
    while (!FDecoder.MessageDone()) {
      const TIdDecodeEvent event = FDecoder.Next(data + next, size - next);
      if (event.Kind == TIdDecodeEventKind::ekBodyData) Write(data + next + event.DataOffset, event.DataLength);
      next += event.Consumed;
      if (event.Kind == TIdDecodeEventKind::ekNeedMore) break;
      Act(event);
    }
    input.Remove(static_cast<int>(next));
  }

  // Feeds the AReceived bytes received at ARegion. Into a memory stream
  // the data moves down over the framing before it, so that each byte is
  // copied once; what follows the message goes back to the input buffer.
  void FeedRegion(std::uint8_t* ARegion, int AReceived) {
    const auto size = static_cast<std::size_t>(AReceived);
    const bool inPlace = FMemory != nullptr && ARegion == FMemory->Memory() + FMemory->Position();
    std::size_t kept = 0;
    std::size_t next = 0;
    const auto settle = [&] {
      if (inPlace) FMemory->CommitWrite(static_cast<std::int64_t>(kept));
      FIO.TakeAhead(static_cast<int>(next));
      FIO.PutBack(ARegion + next, static_cast<int>(size - next));
    };
    while (!FDecoder.MessageDone()) {
      const TIdDecodeEvent event = FDecoder.Next(ARegion + next, size - next);
      if (event.Kind == TIdDecodeEventKind::ekBodyData) {
        const std::uint8_t* data = ARegion + next + event.DataOffset;
        if (inPlace) {
          if (ARegion + kept != data) std::memmove(ARegion + kept, data, event.DataLength);
          kept += event.DataLength;
        } else {
          Write(data, event.DataLength);
        }
      }
      next += event.Consumed;
      if (event.Kind == TIdDecodeEventKind::ekNeedMore) break;
      // The bytes of a failing body that arrived are the caller's all the
      // same.
      if (event.Kind == TIdDecodeEventKind::ekError) settle();
      Act(event);
    }
    settle();
  }

  void Write(const std::uint8_t* AData, std::size_t ALength) {
    if (FTarget == nullptr || ALength == 0) return;
    if (FMemory != nullptr) MakeRoom(*FMemory, static_cast<std::int64_t>(ALength));
    FTarget->WriteBuffer(AData, static_cast<std::int64_t>(ALength));
  }

  // What an event other than body data asks for.
  void Act(const TIdDecodeEvent& AEvent) {
    switch (AEvent.Kind) {
      case TIdDecodeEventKind::ekTrailerLine:
        // Trailer fields (RFC 9112 section 7.1.2) join the header lines.
        FResponse.RawHeaders().Add(LineText(AEvent.Line, LineEncoding(FIO)));
        break;
      case TIdDecodeEventKind::ekError: Fail(FHTTP, AEvent);
      default: break;
    }
  }

  TIdBodyFraming FFraming;
  TIdHTTPClientLink& FHTTP;
  TIdHTTPResponse& FResponse;
  TIdResponseDecoder& FDecoder;
  TIdIOHandler& FIO;
  TStream* FTarget;
  TMemoryStream* FMemory;
  std::vector<std::uint8_t> FScratch;
};

// The head of AResponse given to its decoder again from its status line
// and RawHeaders, for a response whose head was not read through it.
void RestoreHead(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse) {
  TIdResponseDecoder& decoder = AResponse.Decoder();
  // The lines are there already: no limit of the wire applies to them.
  TIdResponseLimits limits = LimitsFor(IOHandlerOf(AHTTP), 0, AHTTP.MaxHeaderLines());
  limits.MaxLineLength = 0;
  decoder.BeginHeaders(limits, AResponse.ResponseCode());
  // Each line one byte a character (a character above U+00FF as "?").
  TIdOctets head;
  const TIdHeaderList& headers = AResponse.RawHeaders();
  for (int i = 0; i < headers.Count(); ++i) {
    const TIdOctets line = Get8BitEncoding()->Encode(headers[i].data(), headers[i].size());
    head.insert(head.end(), line.begin(), line.end());
    head.insert(head.end(), {'\r', '\n'});
  }
  head.insert(head.end(), {'\r', '\n'});
  // A decoder that takes nothing more has read the head (or failed).
  for (std::size_t next = 0, taken = 1; next < head.size() && taken > 0; next += taken) {
    taken = decoder.Next(head.data() + next, head.size() - next).Consumed;
  }
}

// The body by its framing into ATarget (null: discarded). Whatever stops
// it half-way leaves the connection out of step, so it is closed.
void ReadFramedBody(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, TIdBodyFraming AFraming, TStream* ATarget) {
  TIdResponseDecoder& decoder = AResponse.Decoder();
  if (AFraming == TIdBodyFraming::bfUntilClose && !AHTTP.Connection().Connected()) AFraming = TIdBodyFraming::bfNone;
  decoder.BeginBody(AFraming);
  if (AFraming == TIdBodyFraming::bfNone) {
    decoder.Next(nullptr, 0);
    return;
  }
  TIdTCPConnection& connection = AHTTP.Connection();
  if (AFraming == TIdBodyFraming::bfChunked) connection.ReportStatus(TIdStatus::hsStatusText, {RSHTTPChunkStarted});
  connection.BeginWork(TWorkMode::wmRead, AFraming == TIdBodyFraming::bfCounted ? AResponse.ContentLength() : 0);
  const ScopeExit endWork([&connection] { connection.EndWork(TWorkMode::wmRead); });
  try {
    TBodySink(AHTTP, AResponse, ATarget, AFraming).Run();
  } catch (...) {
    DropConnection(AHTTP);
    throw;
  }
}

}  // namespace

void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ReadBody(AHTTP, ARequest, AResponse, AResponse.ContentStream());
}

void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse, TStream* ATarget) {
  TIdResponseDecoder& decoder = AResponse.Decoder();
  if (!decoder.HeadDone()) RestoreHead(AHTTP, AResponse);
  const TIdBodyFramingDecision framing =
      decoder.Framing(IsHead(ARequest), AHTTP.HTTPOptions().Contains(TIdHTTPOption::hoWaitForUnexpectedData));
  // A body that may come is read only when its first bytes come in time.
  if (framing.Framing == TIdBodyFraming::bfNone ||
      (framing.WaitMSec > 0 && !HasPendingData(IOHandlerOf(AHTTP), framing.WaitMSec))) {
    ReadFramedBody(AHTTP, AResponse, TIdBodyFraming::bfNone, nullptr);
    return;
  }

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
  // What the decoder found at the end of the message: both framings (RFC
  // 9112 section 6.3, item 3: it may be an attempt at response splitting;
  // it was read by its transfer coding), a body up to the close, or an
  // error leave nothing on the connection for another response.
  if (AResponse.Decoder().EndsConnection()) return false;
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
