// Reading an HTTP response from the connection: lines, the header block,
// whether a body follows, the body by its framing (RFC 7230 section 3.3.3:
// chunked, counted, or up to the close) and whether the connection may be
// kept. The request driver calls them in this order for each exchange:
// SetResponseText(ReadLineChecked(...)), RetrieveHeaders, then ReadBody.
#pragma once

#include <cstdint>

#include "platform/utf16_string.h"

namespace vextor {

class TIdHTTPClientLink;
class TIdHTTPRequest;
class TIdHTTPResponse;
class TIdIOHandler;
class TEncoding;

// The named limits of response reading.
// The client's default for the most header lines in one block.
inline constexpr int kHTTPMaxHeaderLinesDefault = 255;
// Milliseconds to wait for unexpected data after a response that has no
// body (only with hoWaitForUnexpectedData).
inline constexpr int kHTTPUnexpectedDataWait = 100;
// Milliseconds to wait for the first bytes of a redirect's body.
inline constexpr int kHTTPRedirectBodyWait = 5000;

// One line, decoded with AByteEncoding (ASCII when null), ending at LF with
// one CR before it dropped.
// Raises EIdReadTimeout "Read timed out." on a time-out, and what the IO
// handler raises (EIdConnClosedGracefully at the close,
// EIdReadLnMaxLineLengthExceeded for a line over its limit).
String ReadLineChecked(TIdIOHandler& AIOHandler, TEncoding* AByteEncoding = nullptr);

// Empties the response's RawHeaders and meta headers, reads header lines up
// to the empty line and runs the response's ReadHeaders. A byte above 0x7F
// shows as "?" in RawHeaders; in Location it is written "%XX". A close before the
// first line raises EIdConnClosedGracefully; a close after it disconnects
// and keeps what was read. More than AMaxHeaderCount lines (when > 0)
// disconnect and raise EIdHTTPTooManyHeaderLines; at most one line past the
// limit is read. Content-Length lines with different values (outside
// chunked framing) disconnect and raise EIdHTTPConflictingContentLength.
void RetrieveHeaders(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount);

// Whether bytes are buffered, or arrive within ATimeout milliseconds.
bool HasPendingData(TIdIOHandler& AIOHandler, int ATimeout);

// Whether ReadBody reads a body: not for a counted length of 0; for HEAD
// (also as a method override), 1xx, 204 and 304 only when
// hoWaitForUnexpectedData is set and data arrives within
// kHTTPUnexpectedDataWait; for other 3xx only when data arrives within
// kHTTPRedirectBodyWait.
bool BodyExpected(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, const TIdHTTPResponse& AResponse);

// The size of the next chunk (RFC 7230 section 4.1): the hexadecimal number
// before any ";", trimmed. A line that is not hexadecimal counts as 0, the
// last chunk. Raises EIdHTTPChunkSizeTooLarge when the digits do not fit in
// 64 bits, and what ReadLineChecked raises.
std::uint64_t ReadChunkSize(TIdIOHandler& AIOHandler);

// Reads the body into the response's ContentStream at its position (or
// discards it when there is none), when BodyExpected says so. A counted body
// cut short by the close keeps what arrived; a chunked one raises
// EIdConnClosedGracefully. Trailer lines are appended to RawHeaders (more
// than the client's MaxHeaderLines raise EIdHTTPTooManyHeaderLines). HTML
// bodies are scanned for meta headers unless hoNoParseMetaHTTPEquiv is set
// (through a temporary memory stream when the content stream is not one); a
// "deflate" or "gzip" body goes through the client's compressor when it is
// ready. The response's ContentStream is the caller's again on return, also
// after an exception.
void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);

// The rule behind TIdHTTPResponse::KeepAlive.
bool ResponseKeepAlive(TIdHTTPClientLink& AHTTP, const TIdHTTPResponse& AResponse);

}  // namespace vextor
