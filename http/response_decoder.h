// The response decoder: HTTP/1.x response framing (RFC 9112) as a state
// machine over bytes, with no connection behind it. It is fed what has
// arrived, takes what it can and says what it found, one event a call:
//
//   status line -> header lines -> end of the head
//     (an interim 1xx head goes back to a status line)
//   -> the caller's framing decision (BeginBody)
//   -> body data (counted; chunked: size line, data, data end, trailer
//      lines; or up to the close) -> end of the message
//
// Any step may end in an error instead, after which the decoder stays
// failed: nothing after it can be told apart from the start of another
// response, so the connection it came from must be closed. The reader in
// http/response_reader.h pumps a connection's bytes through it; tests and
// fuzz targets feed it bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/limits.h"
#include "platform/utf16_string.h"

namespace vextor {

// The status code of ALine when it is an HTTP/1.x status line (RFC 9112
// sections 2.3 and 4): "HTTP/" (in any case), "1", "." and one digit,
// blanks, a three-digit code, then the end or a blank. -1 for any other
// line, another major version included.
int StatusCodeOf(StringView ALine);

// How a response's body is framed (RFC 9112 section 6.3).
enum class TIdBodyFraming {
  bfNone,        // no body
  bfCounted,     // Content-Length bytes (more than 0)
  bfChunked,     // by its transfer coding ("chunked" alone is read)
  bfUntilClose,  // everything up to the close
};

// The framing decision: a body framed as Framing, read only when bytes
// arrive within WaitMSec milliseconds when WaitMSec > 0.
struct TIdBodyFramingDecision {
  TIdBodyFraming Framing = TIdBodyFraming::bfNone;
  int WaitMSec = 0;
  bool operator==(const TIdBodyFramingDecision&) const = default;
};

// The one rule for whether and how a body follows, from the request
// (AHead: HEAD or a HEAD override), the status code, whether the response
// has a Transfer-Encoding field, its Content-Length (-1 when it has none)
// and hoWaitForUnexpectedData:
// - a length of 0 without a transfer coding: none;
// - HEAD, 1xx, 204 and 304: none, or with AWaitForUnexpectedData the
//   headers' framing after kHTTPUnexpectedDataWait;
// - any other 3xx with neither a length nor a transfer coding: up to the
//   close after kHTTPRedirectBodyWait;
// - else by the headers: chunked, counted, or up to the close.
TIdBodyFramingDecision BodyFramingOf(bool AHead, int ACode, bool ATransferCoding, std::int64_t AContentLength,
                                     bool AWaitForUnexpectedData);

// What the decoder reads before it gives up, as one value.
struct TIdResponseLimits {
  // Bytes of one line before its LF (a CR included); 0: no limit.
  int MaxLineLength = kHTTPMaxLineLengthDefault;
  // Field lines in one header block, and trailer lines after a chunked
  // body; 0: no limit.
  int MaxHeaderLines = kHTTPMaxHeaderLinesDefault;
  int MaxTrailerLines = kHTTPMaxHeaderLinesDefault;
  int MaxInterimResponses = kHTTPMaxInterimResponses;
  int MaxEmptyLinesBeforeStatus = kHTTPMaxEmptyLinesBeforeStatus;
  // Characters of a line that is not a status line shown in its error.
  int MaxShownLineLength = kHTTPMaxShownLineLength;
  // A proxy's answer to CONNECT: an empty first line is a whole answer,
  // taken as "200" without a header block.
  bool EmptyLineAnswers = false;
};

enum class TIdDecodeEventKind {
  ekNeedMore,     // every byte given was taken: feed more, or Close at the end
  ekStatusLine,   // Line, Code (-1: not HTTP, an error follows)
  ekHeaderLine,   // Line: a field line of the head
  ekHeadEnd,      // the empty line after a head; Code, Interim, Implied
  ekBodyData,     // DataOffset, DataLength: body bytes within the input
  ekTrailerLine,  // Line: a trailer field line of a chunked body
  ekMessageEnd,   // the message is whole
  ekError         // Error, Message: the decoder stays failed
};

// Each error stands for one exception class (RaiseDecodeError).
enum class TIdDecodeError {
  deNone,
  deNotHTTP,                    // EIdHTTPProtocolException, code -1
  deSwitchingProtocols,         // EIdHTTPProtocolException, code 101
  deTooManyInterimResponses,    // EIdHTTPTooManyInterimResponses
  deTooManyHeaderLines,         // EIdHTTPTooManyHeaderLines
  deLineTooLong,                // EIdReadLnMaxLineLengthExceeded
  deInvalidContentLength,       // EIdHTTPInvalidContentLength
  deConflictingContentLength,   // EIdHTTPConflictingContentLength
  deUnsupportedTransferCoding,  // EIdHTTPUnsupportedTransferCoding
  deInvalidChunk,               // EIdHTTPInvalidChunk
  deChunkSizeTooLarge,          // EIdHTTPChunkSizeTooLarge
  deBodyIncomplete,             // EIdHTTPBodyIncomplete
  deClosed                      // EIdConnClosedGracefully
};

struct TIdDecodeEvent {
  TIdDecodeEventKind Kind = TIdDecodeEventKind::ekNeedMore;
  // Bytes of this call's input the decoder took (all of them for
  // ekNeedMore); the caller feeds the rest again.
  std::size_t Consumed = 0;
  // A status, field or trailer line without its line end, every NUL and
  // bare CR a blank (RFC 9110 section 5.5, RFC 9112 section 2.2). Valid
  // until the next call.
  std::string_view Line;
  // Body bytes: at this offset of this call's input.
  std::size_t DataOffset = 0;
  std::size_t DataLength = 0;
  int Code = -1;
  // ekHeadEnd: the head of an interim response; another status line follows.
  bool Interim = false;
  // ekHeadEnd: an empty line taken as a whole answer (EmptyLineAnswers).
  bool Implied = false;
  TIdDecodeError Error = TIdDecodeError::deNone;
  String Message;
};

// Raises the exception the error event AEvent stands for, with its message.
[[noreturn]] void RaiseDecodeError(const TIdDecodeEvent& AEvent);

class TIdResponseDecoder {
 public:
  explicit TIdResponseDecoder(const TIdResponseLimits& ALimits = TIdResponseLimits());

  // Starts again at a status line.
  void Reset(const TIdResponseLimits& ALimits);
  // Starts again at the header block of a response whose status line
  // (with code ACode) was read elsewhere.
  void BeginHeaders(const TIdResponseLimits& ALimits, int ACode);
  // After the final head: the body as the caller frames it (a body that
  // may come and did not is bfNone). bfCounted takes ContentLength bytes;
  // bfChunked fails with deUnsupportedTransferCoding unless the transfer
  // codings are "chunked" alone (RFC 9112 section 6.3, item 4).
  void BeginBody(TIdBodyFraming AFraming);

  // Takes bytes from the ALength at AData up to the next event.
  TIdDecodeEvent Next(const std::uint8_t* AData, std::size_t ALength);
  // The input ended (the peer closed): the end of a body read up to the
  // close, else an error (deBodyIncomplete inside a counted body,
  // deClosed elsewhere).
  TIdDecodeEvent Close();

  // The head read: its status code, whether it has a Transfer-Encoding
  // field, and its Content-Length (-1 when it has none or has a transfer
  // coding).
  int Code() const { return FCode; }
  bool HasTransferCoding() const { return FTransferCoding; }
  std::int64_t ContentLength() const { return FContentLength; }
  // BodyFramingOf for this head.
  TIdBodyFramingDecision Framing(bool AHead, bool AWaitForUnexpectedData) const;

  // The final head is read and BeginBody is due.
  bool HeadDone() const { return FState == TState::sHeadDone; }
  bool MessageDone() const { return FState == TState::sDone; }
  bool Failed() const { return FState == TState::sFailed; }
  // Bytes taken since the last Reset.
  std::uint64_t BytesTaken() const { return FBytesTaken; }
  // Body bytes the current counted body or chunk still expects (0 when
  // none or not known), for sizing where they are received.
  std::uint64_t BodyBytesExpected() const;
  // The body ended by the close (bfUntilClose) or both framings were
  // present: nothing after this message can be read on the connection.
  bool EndsConnection() const;

 private:
  enum class TState {
    sStatus,
    sHeaders,
    sHeadDone,
    sCounted,
    sChunkSize,
    sChunkData,
    sChunkDataCR,
    sChunkDataLF,
    sTrailers,
    sUntilClose,
    sEnding,
    sDone,
    sFailing,
    sFailed
  };
  // Which field a continuation line belongs to.
  enum class TField { fdOther, fdContentLength, fdTransferEncoding };

  // Appends input up to the next LF to FLine; true with a whole line in
  // FLine (without its LF and one CR before it). A line over the limit
  // fails the decoder (VEvent gets the error).
  bool TakeLine(const std::uint8_t* AData, std::size_t ALength, std::size_t& VPos, TIdDecodeEvent& VEvent);
  TIdDecodeEvent Fail(TIdDecodeError AError, String AMessage, std::size_t AConsumed);
  // Fails with the error at the next call, after the event of this one.
  void FailNext(TIdDecodeError AError, String AMessage);
  bool StatusLine(TIdDecodeEvent& VEvent);
  bool HeaderLine(TIdDecodeEvent& VEvent);
  bool HeadEnd(TIdDecodeEvent& VEvent);
  bool ChunkSizeLine(TIdDecodeEvent& VEvent);
  bool TrailerLine(TIdDecodeEvent& VEvent);
  // A field line of a head or trailer (AKind), at most ALimit of them
  // (0: any number); false when it is one too many (VEvent gets the error).
  bool FieldLine(int ALimit, TIdDecodeEventKind AKind, TIdDecodeEvent& VEvent);
  void NoteField(std::string_view ALine);
  // Checks the Content-Length fields of a head without a transfer coding.
  bool CheckContentLength(TIdDecodeEvent& VEvent);

  TIdResponseLimits FLimits;
  TState FState = TState::sStatus;
  std::string FLine;
  // FLine holds a whole line, delivered: the next line starts afresh.
  bool FLineComplete = false;
  std::uint64_t FBytesTaken = 0;
  int FEmptyLines = 0;
  int FStatusLines = 0;
  int FInterim = 0;
  int FFieldLines = 0;
  int FCode = -1;
  String FStatusText;
  bool FTransferCoding = false;
  std::int64_t FContentLength = -1;
  TField FLastField = TField::fdOther;
  std::vector<std::string> FContentLengthValues;
  std::vector<std::string> FTransferEncodingValues;
  TIdBodyFraming FFraming = TIdBodyFraming::bfNone;
  std::uint64_t FLeft = 0;
  std::int64_t FBodyTaken = 0;
  TIdDecodeError FError = TIdDecodeError::deNone;
  String FMessage;
};

}  // namespace vextor
