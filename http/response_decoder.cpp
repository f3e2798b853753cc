/*
 * Decodes an HTTP/1 response from byte pieces of any size, without reading from a connection
 * itself. Next runs a state machine over the bytes and returns one event with the number of bytes
 * it consumed; the caller passes the rest in again. What spans two pieces is held in FState, the
 * partial line FLine and the remaining count FLeft. After a final response's head, Next takes
 * nothing until BeginBody is called with a framing, for which Framing gives the proposal. Close
 * reports the end of the connection, and RaiseDecodeError turns an error event into an exception.
 */
#include "http/response_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

namespace {

constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";

bool IsBlankByte(char AByte) { return AByte == ' ' || AByte == '\t'; }

// Changes ASCII letters only, whatever the locale, which is what field names and coding names
// need.
char LowerByte(char AByte) { return AByte >= 'A' && AByte <= 'Z' ? static_cast<char>(AByte - 'A' + 'a') : AByte; }

bool BytesEqualIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (LowerByte(A[i]) != LowerByte(B[i])) return false;
  }
  return true;
}

// AText without the blanks and tabs around it (RFC 9110 section 5.6.3, OWS).
std::string_view TrimBlankBytes(std::string_view AText) {
  while (!AText.empty() && IsBlankByte(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && IsBlankByte(AText.back())) AText.remove_suffix(1);
  return AText;
}

// RFC 9110 section 5.5 lets a recipient replace NUL by a blank, and RFC
// 9112 section 2.2 a bare CR: no line the decoder gives holds either, and
// none reaches a later request (a cookie).
void BlankControls(std::string& VLine) {
  // Replaces in place. TakeLine has already removed the CR that belongs to the line end, so a CR
  // found here is a stray one.
  std::replace_if(
      VLine.begin(), VLine.end(), [](char c) { return c == '\0' || c == '\r'; }, ' ');
}

// The bytes of a line as ASCII text (a byte above 0x7F shows as "?").
String AsciiText(std::string_view ABytes) {
  return GetASCIIEncoding()->Decode(reinterpret_cast<const std::uint8_t*>(ABytes.data()), ABytes.size());
}

// The elements of the values AValues (RFC 9110 section 5.6.1): split at
// each ",", the blanks around each dropped, empty ones kept.
std::vector<std::string_view> Elements(const std::vector<std::string>& AValues) {
  // The views point into the strings of AValues, which must stay unchanged while the result is in
  // use.
  std::vector<std::string_view> elements;
  for (const std::string& value : AValues) {
    // Runs at least once for each value, so an empty value gives one empty element and "a,,b"
    // gives three. CheckContentLength relies on this to reject an empty length.
    for (std::string_view rest = value;;) {
      const std::size_t comma = rest.find(',');
      elements.push_back(TrimBlankBytes(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return elements;
}

}  // namespace

// Returns -1 for a line that is no HTTP/1 status line. In "HTTP/1.1 200 OK" the blank at index 8
// is skipped, the digits at 9 to 11 give 200, and the blank at 12 ends the code.
int StatusCodeOf(StringView ALine) {
  const std::size_t size = ALine.size();
  // "HTTP/" DIGIT "." DIGIT (RFC 9112 section 2.3), major version 1.
  if (size < 8 || !TextEquals(ALine.substr(0, 5), u"HTTP/")) return -1;
  if (ALine[5] != u'1' || ALine[6] != u'.' || !IsDigitChar(ALine[7])) return -1;
  std::size_t i = 8;
  // RFC 9112 section 4 lets a recipient split at any run of blanks.
  const std::size_t versionEnd = i;
  while (i < size && IsBlankOrTab(ALine[i])) ++i;
  // At least one blank must follow the version, and three characters must be left for the code, so
  // the loop below stays inside the line.
  if (i == versionEnd || size - i < 3) return -1;
  int code = 0;
  for (const std::size_t end = i + 3; i < end; ++i) {
    if (!IsDigitChar(ALine[i])) return -1;
    code = code * 10 + (ALine[i] - u'0');
  }
  // The code must end here: "HTTP/1.1 2000" is refused because a fourth digit follows.
  return i == size || IsBlankOrTab(ALine[i]) ? code : -1;
}

// A transfer coding outranks the length. A negative length means that none was given, so the body
// runs to the close; a length of 0 leaves the default decision.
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
  // These responses have no body, whatever their fields announce. When the caller wants to look
  // for one all the same, the announced framing is kept but gets a limited wait.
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

void RaiseDecodeError(const TIdDecodeEvent& AEvent) {
  // The cases that call Toss have no break because Toss raises and does not return. Only deClosed
  // and deNone reach the statement after the switch.
  const String& message = AEvent.Message;
  switch (AEvent.Error) {
    case TIdDecodeError::deNotHTTP: throw EIdHTTPProtocolException(-1, message, String());
    case TIdDecodeError::deSwitchingProtocols: throw EIdHTTPProtocolException(101, message, String());
    case TIdDecodeError::deTooManyInterimResponses: EIdHTTPTooManyInterimResponses::Toss(message);
    case TIdDecodeError::deTooManyHeaderLines: EIdHTTPTooManyHeaderLines::Toss(message);
    case TIdDecodeError::deLineTooLong: EIdReadLnMaxLineLengthExceeded::Toss(message);
    case TIdDecodeError::deInvalidContentLength: EIdHTTPInvalidContentLength::Toss(message);
    case TIdDecodeError::deConflictingContentLength: EIdHTTPConflictingContentLength::Toss(message);
    case TIdDecodeError::deUnsupportedTransferCoding: EIdHTTPUnsupportedTransferCoding::Toss(message);
    case TIdDecodeError::deInvalidChunk: EIdHTTPInvalidChunk::Toss(message);
    case TIdDecodeError::deChunkSizeTooLarge: EIdHTTPChunkSizeTooLarge::Toss(message);
    case TIdDecodeError::deBodyIncomplete: EIdHTTPBodyIncomplete::Toss(message);
    case TIdDecodeError::deClosed:
    case TIdDecodeError::deNone: break;
  }
  EIdConnClosedGracefully::Toss(message.empty() ? String(RSConnectionClosedGracefully) : message);
}

TIdResponseDecoder::TIdResponseDecoder(const TIdResponseLimits& ALimits) { Reset(ALimits); }

// Puts back every field that one response can change, so that nothing of an earlier response, such
// as its length or its error, reaches the next. A FCode or FContentLength of -1 means not known
// yet.
void TIdResponseDecoder::Reset(const TIdResponseLimits& ALimits) {
  FLimits = ALimits;
  FState = TState::sStatus;
  FLine.clear();
  FLineComplete = false;
  FBytesTaken = 0;
  FEmptyLines = 0;
  FStatusLines = 0;
  FInterim = 0;
  FFieldLines = 0;
  FCode = -1;
  FStatusText.clear();
  FTransferCoding = false;
  FContentLength = -1;
  FLastField = TField::fdOther;
  FContentLengthValues.clear();
  FTransferEncodingValues.clear();
  FFraming = TIdBodyFraming::bfNone;
  FLeft = 0;
  FBodyTaken = 0;
  FError = TIdDecodeError::deNone;
  FMessage.clear();
}

// For a caller that already has the status line. It counts as read, so an empty line after an
// interim response is not taken for the proxy's empty answer in StatusLine.
void TIdResponseDecoder::BeginHeaders(const TIdResponseLimits& ALimits, int ACode) {
  Reset(ALimits);
  FStatusLines = 1;
  FCode = ACode;
  FState = TState::sHeaders;
}

TIdBodyFramingDecision TIdResponseDecoder::Framing(bool AHead, bool AWaitForUnexpectedData) const {
  return BodyFramingOf(AHead, FCode, FTransferCoding, FContentLength, AWaitForUnexpectedData);
}

std::uint64_t TIdResponseDecoder::BodyBytesExpected() const {
  // For a chunked body this is the rest of the current chunk, not of the whole body. 0 also stands
  // for an amount that is not known, as in a body that runs to the close.
  return FState == TState::sCounted || FState == TState::sChunkData ? FLeft : 0;
}

// The Content-Length values are collected even beside a Transfer-Encoding, where
// CheckContentLength does not parse them, so that this method can see that both were sent.
bool TIdResponseDecoder::EndsConnection() const {
  // RFC 9112 section 6.3, item 3: both framings in one response may be an
  // attempt at response splitting; the connection serves nothing after it.
  return FFraming == TIdBodyFraming::bfUntilClose || (FTransferCoding && !FContentLengthValues.empty()) ||
         FState == TState::sFailing || FState == TState::sFailed;
}

void TIdResponseDecoder::BeginBody(TIdBodyFraming AFraming) {
  FFraming = AFraming;
  FLine.clear();
  FBodyTaken = 0;
  // FieldLine counts trailers with the same counter as headers, so it starts again from 0 here.
  FFieldLines = 0;
  switch (AFraming) {
    // sEnding takes no bytes: the following Next returns ekMessageEnd at once, even for an empty
    // buffer.
    case TIdBodyFraming::bfNone: FState = TState::sEnding; return;
    case TIdBodyFraming::bfCounted:
      FLeft = FContentLength > 0 ? static_cast<std::uint64_t>(FContentLength) : 0;
      FState = FLeft > 0 ? TState::sCounted : TState::sEnding;
      return;
    case TIdBodyFraming::bfUntilClose: FState = TState::sUntilClose; return;
    case TIdBodyFraming::bfChunked: break;
  }
  // The client undoes no transfer coding but chunked, so the codings must
  // be "chunked" alone; anything else leaves the body unreadable.
  std::vector<std::string_view> codings = Elements(FTransferEncodingValues);
  // Empty list elements mean nothing, so ", chunked" still counts as "chunked" alone, while "gzip,
  // chunked" leaves two codings and fails.
  std::erase_if(codings, [](std::string_view ACoding) { return ACoding.empty(); });
  if (codings.size() == 1 && BytesEqualIgnoringCase(codings[0], "chunked")) {
    FState = TState::sChunkSize;
    return;
  }
  std::string shown;
  for (std::size_t i = 0; i < FTransferEncodingValues.size(); ++i) {
    if (i > 0) shown += ", ";
    shown += TrimBlankBytes(FTransferEncodingValues[i]);
  }
  // BeginBody has no event to return, so the error is stored and comes out of the following Next.
  FailNext(TIdDecodeError::deUnsupportedTransferCoding,
           FormatEnglish(RSHTTPUnsupportedTransferCoding, {AsciiText(shown)}));
}

// Fails at once and keeps error and message, so that later calls of Next or Close report the same
// failure again. AMessage is a copy, which lets callers pass FMessage itself.
TIdDecodeEvent TIdResponseDecoder::Fail(TIdDecodeError AError, String AMessage, std::size_t AConsumed) {
  FState = TState::sFailed;
  FError = AError;
  FMessage = std::move(AMessage);
  TIdDecodeEvent event;
  event.Kind = TIdDecodeEventKind::ekError;
  event.Consumed = AConsumed;
  event.Code = FCode;
  event.Error = FError;
  event.Message = FMessage;
  return event;
}

// Fails one call later, so that the event being built now, such as a status line or the end of a
// head, still reaches the caller first.
void TIdResponseDecoder::FailNext(TIdDecodeError AError, String AMessage) {
  FState = TState::sFailing;
  FError = AError;
  FMessage = std::move(AMessage);
}

// Collects bytes in FLine up to the LF and returns true once the line is whole, without its line
// end. False means that the input ran out or that VEvent holds an error, so the caller must check
// which.
bool TIdResponseDecoder::TakeLine(const std::uint8_t* AData, std::size_t ALength, std::size_t& VPos,
                                  TIdDecodeEvent& VEvent) {
  // The previous line is cleared only now, because the handlers still read it after TakeLine has
  // returned.
  if (FLineComplete) {
    FLine.clear();
    FLineComplete = false;
  }
  if (VPos == ALength) return false;
  const auto* start = AData + VPos;
  const auto* lf = static_cast<const std::uint8_t*>(std::memchr(start, '\n', ALength - VPos));
  const std::size_t end = lf != nullptr ? static_cast<std::size_t>(lf - AData) : ALength;
  FLine.append(reinterpret_cast<const char*>(start), end - VPos);
  VPos = end;
  const int limit = FLimits.MaxLineLength;
  // Tested before the LF is looked at, so that a line without an end cannot grow past the limit. A
  // CR before the LF still counts here, and a limit of 0 or less means none.
  if (limit > 0 && FLine.size() > static_cast<std::size_t>(limit)) {
    VEvent = Fail(TIdDecodeError::deLineTooLong, RSReadLnMaxLineLengthExceeded, VPos);
    return false;
  }
  // The partial line is already stored and its bytes count as consumed; the caller must not pass
  // them in again.
  if (lf == nullptr) return false;
  ++VPos;
  // The CR is looked for in FLine, not in AData, so a CR that ended one piece and an LF that
  // starts the next still form one line end.
  if (!FLine.empty() && FLine.back() == '\r') FLine.pop_back();
  FLineComplete = true;
  return true;
}

// Loops until there is something to report: a skipped empty line, a good chunk size or the line
// end after a chunk gives no event by itself.
TIdDecodeEvent TIdResponseDecoder::Next(const std::uint8_t* AData, std::size_t ALength) {
  TIdDecodeEvent event;
  std::size_t pos = 0;
  const auto finish = [&](TIdDecodeEvent& AEvent) -> TIdDecodeEvent& {
    // An error event already carries its own count, so only the others get the position reached.
    if (AEvent.Kind != TIdDecodeEventKind::ekError) AEvent.Consumed = pos;
    FBytesTaken += AEvent.Consumed;
    return AEvent;
  };
  for (;;) {
    switch (FState) {
      case TState::sFailing:
      // Returns the stored error on each call and takes no bytes.
      case TState::sFailed: return Fail(FError, FMessage, 0);
      case TState::sHeadDone:
        // BeginBody is due: nothing is taken before it.
        event.Kind = TIdDecodeEventKind::ekNeedMore;
        event.Consumed = 0;
        return event;
      case TState::sEnding: FState = TState::sDone; [[fallthrough]];
      case TState::sDone: event.Kind = TIdDecodeEventKind::ekMessageEnd; return finish(event);
      case TState::sStatus:
      case TState::sHeaders:
      case TState::sChunkSize:
      case TState::sTrailers: {
        if (!TakeLine(AData, ALength, pos, event)) {
          // TakeLine returned false: either it filled in an error, or it used up the whole buffer
          // and needs more.
          if (event.Kind == TIdDecodeEventKind::ekError) return finish(event);
          event.Kind = TIdDecodeEventKind::ekNeedMore;
          return finish(event);
        }
        // A handler returns true when the event is ready for the caller, and false when the next
        // line must be read first.
        bool done = false;
        switch (FState) {
          case TState::sStatus: done = StatusLine(event); break;
          case TState::sHeaders: done = HeaderLine(event); break;
          case TState::sChunkSize: done = ChunkSizeLine(event); break;
          default: done = TrailerLine(event); break;
        }
        if (event.Kind == TIdDecodeEventKind::ekError) {
          // The handlers fail with a count of 0 because they do not know the position; the line
          // they refused is counted here.
          event.Consumed = pos;
          return finish(event);
        }
        if (done) return finish(event);
        break;
      }
      case TState::sCounted:
      case TState::sChunkData:
      case TState::sUntilClose: {
        const std::size_t available = ALength - pos;
        if (available == 0) {
          event.Kind = TIdDecodeEventKind::ekNeedMore;
          return finish(event);
        }
        std::size_t take = available;
        if (FState != TState::sUntilClose) {
          // Compared in 64 bits and narrowed afterwards, since FLeft may be larger than size_t can
          // hold while the smaller of the two cannot be.
          take = static_cast<std::size_t>(std::min<std::uint64_t>(available, FLeft));
          FLeft -= take;
          // The state moves on together with the last byte, so the next call goes straight to the
          // message end or to the line end after the chunk.
          if (FLeft == 0) FState = FState == TState::sCounted ? TState::sEnding : TState::sChunkDataCR;
        }
        FBodyTaken += static_cast<std::int64_t>(take);
        event.Kind = TIdDecodeEventKind::ekBodyData;
        // Data is given as a place in AData, not as a copy. For "5\r\nhello" in one piece the size
        // line takes 3 bytes, so the offset is 3, the length 5 and Consumed 8.
        event.DataOffset = pos;
        event.DataLength = take;
        pos += take;
        return finish(event);
      }
      case TState::sChunkDataCR:
      case TState::sChunkDataLF: {
        // The line end after a chunk's data (RFC 9112 section 7.1): CR LF,
        // or a bare LF (section 2.2). Anything else means the size did not
        // match the data.
        if (pos == ALength) {
          event.Kind = TIdDecodeEventKind::ekNeedMore;
          return finish(event);
        }
        const std::uint8_t byte = AData[pos++];
        // A CR is accepted once only; in sChunkDataLF nothing but the LF will do.
        if (byte == '\r' && FState == TState::sChunkDataCR) {
          FState = TState::sChunkDataLF;
        } else if (byte == '\n') {
          FState = TState::sChunkSize;
        } else {
          event = Fail(TIdDecodeError::deInvalidChunk, RSHTTPInvalidChunk, pos);
          return finish(event);
        }
        break;
      }
    }
  }
}

TIdDecodeEvent TIdResponseDecoder::Close() {
  TIdDecodeEvent event;
  switch (FState) {
    // Only for a body that runs to the close is the close its regular end; in sEnding the message
    // was already whole.
    case TState::sUntilClose:
    case TState::sEnding: FState = TState::sDone; [[fallthrough]];
    case TState::sDone: event.Kind = TIdDecodeEventKind::ekMessageEnd; return event;
    case TState::sHeadDone: return event;
    // With a length of 100 and 40 bytes taken, FLeft is 60 and the message names 40 and 100.
    case TState::sCounted:
      // The close before the end is no end: the shortfall is raised, so
      // that a truncated body is never taken for a whole one.
      return Fail(TIdDecodeError::deBodyIncomplete,
                  FormatEnglish(RSHTTPBodyIncomplete, {FBodyTaken, FBodyTaken + static_cast<std::int64_t>(FLeft)}), 0);
    case TState::sFailing:
    case TState::sFailed: return Fail(FError, FMessage, 0);
    // The connection closed within the head or within a chunked body, whose total length is not
    // known.
    default: return Fail(TIdDecodeError::deClosed, RSConnectionClosedGracefully, 0);
  }
}

bool TIdResponseDecoder::StatusLine(TIdDecodeEvent& VEvent) {
  BlankControls(FLine);
  if (FLine.empty()) {
    // Only the very first line can be such an answer; once a status line or a skipped empty line
    // has been counted, an empty line is handled below.
    if (FLimits.EmptyLineAnswers && FStatusLines == 0 && FEmptyLines == 0) {
      // A proxy that opens the tunnel with an empty line.
      FCode = 200;
      FState = TState::sHeadDone;
      VEvent.Kind = TIdDecodeEventKind::ekHeadEnd;
      VEvent.Code = FCode;
      VEvent.Implied = true;
      return true;
    }
    // Some servers send CR LF after an interim response's empty line.
    if (FEmptyLines < FLimits.MaxEmptyLinesBeforeStatus) {
      ++FEmptyLines;
      FLine.clear();
      return false;
    }
  }
  // An empty line beyond the permitted number also gets here, has no status code and fails as not
  // being HTTP.
  ++FStatusLines;
  FStatusText = AsciiText(FLine);
  FCode = StatusCodeOf(FStatusText);
  VEvent.Kind = TIdDecodeEventKind::ekStatusLine;
  VEvent.Line = FLine;
  VEvent.Code = FCode;
  if (FCode < 0) {
    // Not HTTP: no header block need follow, and nothing tells where the
    // answer ends.
    FailNext(TIdDecodeError::deNotHTTP, FStatusText.substr(0, static_cast<std::size_t>(FLimits.MaxShownLineLength)));
    return true;
  }
  FState = TState::sHeaders;
  FFieldLines = 0;
  // Forgets the fields of an interim response before this one, so that its Content-Length cannot
  // frame the final response.
  FTransferCoding = false;
  FContentLength = -1;
  FLastField = TField::fdOther;
  FContentLengthValues.clear();
  FTransferEncodingValues.clear();
  return true;
}

void TIdResponseDecoder::NoteField(std::string_view ALine) {
  // ALine must not be empty; HeaderLine sends the empty line to HeadEnd instead.
  if (IsBlankByte(ALine.front())) {
    // A continuation line (obs-fold) belongs to the field before it.
    std::vector<std::string>* values = FLastField == TField::fdContentLength      ? &FContentLengthValues
                                       : FLastField == TField::fdTransferEncoding ? &FTransferEncodingValues
                                                                                  : nullptr;
    // The continuation is joined to the value with a blank: "Content-Length: 1" followed by " 2"
    // does not become 12 but is refused later, as a blank is no digit.
    if (values != nullptr && !values->empty()) {
      values->back() += ' ';
      values->back() += ALine;
    }
    return;
  }
  // Reset before the name is known, so that the continuation of some other field is not added to
  // an earlier length or coding.
  FLastField = TField::fdOther;
  const std::size_t colon = ALine.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = ALine.substr(0, colon);
  if (BytesEqualIgnoringCase(name, kContentLength)) {
    FLastField = TField::fdContentLength;
    FContentLengthValues.emplace_back(ALine.substr(colon + 1));
  } else if (BytesEqualIgnoringCase(name, kTransferEncoding)) {
    FLastField = TField::fdTransferEncoding;
    FTransferCoding = true;
    FTransferEncodingValues.emplace_back(ALine.substr(colon + 1));
  }
}

bool TIdResponseDecoder::HeaderLine(TIdDecodeEvent& VEvent) {
  if (FLine.empty()) return HeadEnd(VEvent);
  if (!FieldLine(FLimits.MaxHeaderLines, TIdDecodeEventKind::ekHeaderLine, VEvent)) return true;
  // Runs after FieldLine because that has blanked NUL and CR in FLine, so the values kept here
  // hold neither.
  NoteField(FLine);
  return true;
}

bool TIdResponseDecoder::FieldLine(int ALimit, TIdDecodeEventKind AKind, TIdDecodeEvent& VEvent) {
  // Tested before counting: with a limit of 100 the hundredth line passes, and the next one fails
  // with 101 and 100 in the message. A limit of 0 or less means none.
  if (ALimit > 0 && FFieldLines >= ALimit) {
    VEvent = Fail(TIdDecodeError::deTooManyHeaderLines,
                  FormatEnglish(RSHTTPTooManyHeaderLines, {FFieldLines + 1, ALimit}), 0);
    return false;
  }
  BlankControls(FLine);
  ++FFieldLines;
  VEvent.Kind = AKind;
  VEvent.Line = FLine;
  return true;
}

bool TIdResponseDecoder::CheckContentLength(TIdDecodeEvent& VEvent) {
  FContentLength = -1;
  // A transfer coding decides the framing by itself, so the length stays -1 and its text is not
  // checked.
  if (FTransferCoding) return true;
  std::int64_t length = -1;
  // Repeated lengths are accepted when they agree: "5, 5" or two fields with 5 give 5, while "5,
  // 6" is a conflict and "5," is invalid because of its empty element.
  for (const std::string_view element : Elements(FContentLengthValues)) {
    std::int64_t value = 0;
    bool valid = !element.empty();
    for (const char c : element) {
      // Tests for overflow before multiplying. After 922337203685477580 a digit 7 gives exactly
      // the largest value and passes; for an 8 the bound is one lower and the length is refused.
      if (c < '0' || c > '9' || value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
        valid = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (!valid) {
      VEvent = Fail(TIdDecodeError::deInvalidContentLength, RSHTTPInvalidContentLength, 0);
      return false;
    }
    // RFC 9112 section 6.3, item 5: different lengths leave the end of the
    // body unknown, and with it where the next response starts.
    if (length >= 0 && value != length) {
      VEvent = Fail(TIdDecodeError::deConflictingContentLength, RSHTTPConflictingContentLength, 0);
      return false;
    }
    length = value;
  }
  FContentLength = length;
  return true;
}

bool TIdResponseDecoder::HeadEnd(TIdDecodeEvent& VEvent) {
  // True although the check failed, because the error event is ready to be given.
  if (!CheckContentLength(VEvent)) return true;
  VEvent.Kind = TIdDecodeEventKind::ekHeadEnd;
  VEvent.Code = FCode;
  // Must come before the test for 1xx, which 101 would also meet.
  if (FCode == 101) {
    // The server switched to a protocol nobody asked for (RFC 9110 section
    // 15.2.2): nothing after this head is HTTP.
    FailNext(TIdDecodeError::deSwitchingProtocols, FStatusText);
  } else if (FCode / 100 == 1) {
    VEvent.Interim = true;
    // With a limit of 5, five interim responses pass; the head of the sixth is still reported, and
    // the call after it fails.
    if (FInterim >= FLimits.MaxInterimResponses) {
      FailNext(TIdDecodeError::deTooManyInterimResponses,
               FormatEnglish(RSHTTPTooManyInterimResponses, {FLimits.MaxInterimResponses}));
    } else {
      ++FInterim;
      // Each response gets the full allowance of empty lines before its status line.
      FEmptyLines = 0;
      FState = TState::sStatus;
    }
  } else {
    FState = TState::sHeadDone;
  }
  return true;
}

bool TIdResponseDecoder::ChunkSizeLine(TIdDecodeEvent& VEvent) {
  // The size of the next chunk (RFC 9112 section 7.1): the hexadecimal
  // number before any ";" (extensions are ignored), blanks and tabs around
  // it ignored.
  const std::string_view line = FLine;
  // Without a ";" the search gives npos and the whole line is taken.
  const std::string_view digits = TrimBlankBytes(line.substr(0, line.find(';')));
  std::uint64_t size = 0;
  bool valid = !digits.empty();
  for (const char c : digits) {
    const int digit = HexDigitValue(static_cast<char16_t>(static_cast<unsigned char>(c)));
    if (digit < 0) {
      valid = false;
      break;
    }
    // The shift below would push set bits out at the top. Sixteen "F" digits still fit, a
    // seventeenth does not, and leading zeros cost nothing.
    if (size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
      VEvent = Fail(TIdDecodeError::deChunkSizeTooLarge, RSHTTPChunkSizeTooLarge, 0);
      return true;
    }
    // Each digit moves the number up by four bits: "1A" gives 1, then 26.
    size = (size << 4) | static_cast<std::uint64_t>(digit);
  }
  FLine.clear();
  if (!valid) {
    VEvent = Fail(TIdDecodeError::deInvalidChunk, RSHTTPInvalidChunk, 0);
    return true;
  }
  FLeft = size;
  // A size of 0 is the last chunk, after which come trailers instead of data.
  FState = size == 0 ? TState::sTrailers : TState::sChunkData;
  return false;
}

bool TIdResponseDecoder::TrailerLine(TIdDecodeEvent& VEvent) {
  // Trailer fields (RFC 9112 section 7.1.2) end at an empty line.
  if (FLine.empty()) {
    // The empty line ends the message and its event is given right here, so the state goes to
    // sDone without passing through sEnding.
    FState = TState::sDone;
    VEvent.Kind = TIdDecodeEventKind::ekMessageEnd;
    return true;
  }
  // The result is not needed: FieldLine has put either the trailer or the error into VEvent, and
  // both go to the caller. Trailers do not pass through NoteField, so a length among them has no
  // effect on the framing.
  FieldLine(FLimits.MaxTrailerLines, TIdDecodeEventKind::ekTrailerLine, VEvent);
  return true;
}

}  // namespace vextor
