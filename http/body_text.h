// Turning a response body into text: the content-type tests, the choice of
// character set (from the headers, or for XML application types from the
// document's byte-order mark or XML declaration), and the scanner that
// reads http-equiv headers from an HTML page's meta tags. Nothing here
// raises for bad content; only the streams' own errors pass through.
#pragma once

#include "platform/streams.h"
#include "platform/utf16_string.h"
#include "text/header_list.h"

namespace vextor {

class TIdEntityHeaderInfo;
class TIdHTTPResponse;

// ContentType's main item is "text/html" or "text/html-sandboxed".
bool IsHtmlContent(const TIdEntityHeaderInfo& AHeaders);
// ContentType's main item is "application/xml",
// "application/xml-external-parsed-entity" or "application/xml-dtd", or it
// is not a "text" type and its subtype ends with "+xml" (RFC 7303).
bool IsXmlApplicationContent(const TIdEntityHeaderInfo& AHeaders);

// The character set that decodes the response's body in ABody (may be
// null): sniffed from ABody for XML application types, else CharSet, else
// the meta headers' CharSet. May move ABody past a byte-order mark.
String BodyCharset(TIdHTTPResponse& AResponse, TStream* ABody);
// BodyCharset of the body in the response's ContentStream.
String BodyCharset(TIdHTTPResponse& AResponse);

// The response's body in ABody as text: rewinds ABody, takes BodyCharset
// and decodes every byte after any mark it skipped. Empty when ABody is
// null.
String BodyText(TIdHTTPResponse& AResponse, TStream* ABody);
// BodyText of the body in the response's ContentStream.
String BodyText(TIdHTTPResponse& AResponse);
// BodyText for a body whose bytes are needed no more: in a memory stream
// the same text, decoded by TakeTextInCharset, so the bytes go as their
// text comes, and the stream is empty afterwards; any other stream is read
// as BodyText reads it.
String TakeBodyText(TIdHTTPResponse& AResponse, TStream& ABody);

// The character set named by AStream's byte-order mark or XML declaration
// (UTF-16 in either order, the four UCS-4 orders, UTF-8 and EBCDIC
// declarations); empty when there is none. Leaves AStream where it was,
// moved on by the length of a byte-order mark when it starts with one (also
// for the two UCS-4 orders that name no character set).
String SniffXmlCharset(TStream& AStream);

// Appends to AHeaders one line per http-equiv or charset meta tag of the
// HTML page in AStream (read whole from its start, one character per byte),
// as "name: content". Reads only inside html and head; stops at body;
// skips comments and the insides of title and script. Leaves AStream at its
// end. One pass, linear in the page.
void ScanMetaTags(TStream& AStream, TIdHeaderList& AHeaders);

}  // namespace vextor
