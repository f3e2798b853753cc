// Reading an HTTP response from the connection: the IO side of the response
// decoder (http/response_decoder.h). The request driver calls these in this
// order for each exchange: ReadResponseHead (status lines and header
// blocks), then ReadBody. Each takes bytes from the IO handler, feeds them
// to the response's decoder and acts on its events; the bytes the decoder
// did not take stay in the input buffer for the next response.
//
// A response whose framing cannot be read raises a member of
// EIdHTTPMalformedResponse after closing the connection: every error of the
// decoder closes it, in one place, since nothing after it can be taken for
// the start of the next response.
#pragma once

#include <cstdint>
#include <functional>

#include "http/limits.h"
#include "http/response_decoder.h"
#include "platform/utf16_string.h"

namespace vextor {

class TIdHTTPClientLink;
class TIdHTTPRequest;
class TIdHTTPResponse;
class TIdIOHandler;
class TEncoding;
class TStream;

// One line, decoded with AByteEncoding (ASCII when null), ending at LF with
// one CR before it dropped.
// Raises EIdReadTimeout "Read timed out." on a time-out, and what the IO
// handler raises (EIdConnClosedGracefully at the close,
// EIdReadLnMaxLineLengthExceeded for a line over its limit).
String ReadLineChecked(TIdIOHandler& AIOHandler, TEncoding* AByteEncoding = nullptr);

// For a response whose status line was read elsewhere (and set with
// SetResponseText): empties its RawHeaders and meta headers, reads header
// lines up to the empty line (every NUL and bare CR replaced by a blank,
// RFC 9110 section 5.5, RFC 9112 section 2.2) and runs the response's
// ReadHeaders. The lines are read one byte a character: a byte above 0x7F shows as "?" in RawHeaders; in Location it is
// written "%XX". A close before the empty line disconnects and raises
// EIdConnClosedGracefully; the lines read stay in RawHeaders. More than
// AMaxHeaderCount lines (when > 0) disconnect and raise
// EIdHTTPTooManyHeaderLines; at most one line past the limit is read.
// Without Transfer-Encoding, Content-Length is checked (RFC 9110 section
// 8.6): a value (or list element) that is not a decimal number raises
// EIdHTTPInvalidContentLength, different values raise
// EIdHTTPConflictingContentLength (both after disconnecting), and a list of
// equal values is that value. With Transfer-Encoding, ContentLength is -1:
// the transfer coding frames the body.
void RetrieveHeaders(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount);

// Reads status lines and header blocks until a final response. A status
// line is read as ASCII (a byte above 0x7F shows as "?"), every NUL and
// bare CR a blank, after at most kHTTPMaxEmptyLinesBeforeStatus empty
// lines. A line that is not an HTTP status line (StatusCodeOf gives -1)
// empties RawHeaders, disconnects and raises EIdHTTPProtocolException with
// code -1, the line (cut to kHTTPMaxShownLineLength characters) as its
// message and no body text. Every
// interim 1xx response but 101 is skipped with its header block, at most
// kHTTPMaxInterimResponses of them (EIdHTTPTooManyInterimResponses after
// that). AOnStatusLine, when set, runs after every status line is read,
// AOnHeaderBlock after every header block. A 101
// (Switching Protocols, never asked for) disconnects and raises
// EIdHTTPProtocolException with code 101 and the status line. Raises what
// RetrieveHeaders raises, EIdConnClosedGracefully at the close and
// EIdReadTimeout "Read timed out." on a time-out.
void ReadResponseHead(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount,
                      const std::function<void()>& AOnHeaderBlock = nullptr,
                      const std::function<void()>& AOnStatusLine = nullptr);

// Reads a proxy's answer to CONNECT as ReadResponseHead reads a response
// (without the callbacks); true when it opens the tunnel (any 2xx, RFC 9110
// section 9.3.6). An empty first line counts as "HTTP/1.0 200 OK" with
// "Connection: close" and no header block. Raises what ReadResponseHead
// raises.
bool ReadConnectAnswer(TIdHTTPClientLink& AHTTP, TIdHTTPResponse& AResponse, int AMaxHeaderCount);

// Whether bytes are buffered, or arrive within ATimeout milliseconds.
bool HasPendingData(TIdIOHandler& AIOHandler, int ATimeout);

// Reads the body into ATarget at its position (or discards it when ATarget
// is null), framed by BodyFramingOf (a framing with a wait is read only
// when bytes arrive within it):
// - Transfer-Encoding: "chunked" alone (in any case) is read chunk by chunk,
//   trailer lines appended to RawHeaders (more than the client's
//   MaxHeaderLines raise EIdHTTPTooManyHeaderLines); any other value raises
//   EIdHTTPUnsupportedTransferCoding with the field's value, a malformed
//   chunk EIdHTTPInvalidChunk, and the close before the last chunk
//   EIdConnClosedGracefully;
// - Content-Length: exactly that many bytes; the close before all arrived
//   raises EIdHTTPBodyIncomplete with the count received and the length;
// - neither: everything until the close.
// Any failure while reading the body disconnects; the bytes that arrived
// before it stay in ATarget. HTML bodies are scanned for meta headers unless
// hoNoParseMetaHTTPEquiv is set (through a temporary memory stream when
// ATarget is not one); a body whose content codings are all "deflate",
// "gzip" or "x-gzip" (in any number, over one or more Content-Encoding
// fields) goes through the client's compressor when it is ready, the last
// coding undone first; a body with any other coding is handed over as it
// came. The response's ContentStream is not touched.
void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse, TStream* ATarget);
// ReadBody into the response's ContentStream.
void ReadBody(TIdHTTPClientLink& AHTTP, const TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);

// The rule behind TIdHTTPResponse::KeepAlive; false also for a response
// that carries both Transfer-Encoding and Content-Length.
bool ResponseKeepAlive(TIdHTTPClientLink& AHTTP, const TIdHTTPResponse& AResponse);

}  // namespace vextor
