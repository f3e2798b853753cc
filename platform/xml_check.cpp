#include "platform/xml_check.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/scope_exit.h"

namespace vextor {
namespace {

constexpr char16_t kLine[] = u"Line";
constexpr char16_t kDoctypeNotAllowed[] = u"A document type declaration is not allowed.";
constexpr char16_t kNotWellFormed[] = u"The document is not well-formed.";
constexpr char16_t kParserUnavailable[] = u"The XML parser could not be created.";
constexpr char16_t kTooMuchMemory[] = u"Checking the document needs more parser memory than its size allows.";
// Followed by kMaxXmlDepth and kTooDeepEnd.
constexpr char16_t kTooDeep[] = u"Elements nested deeper than ";
constexpr char16_t kTooDeepEnd[] = u" levels are not checked.";

// An encoding declaration is looked for only this far into the text.
constexpr std::size_t kEncodingDeclWindow = 50;
// The failing line is quoted up to this many characters.
constexpr std::size_t kQuotedLineLength = 40;
// The parser may hold this much memory for any text, and one more byte for
// every code unit of the text. With the text itself (two bytes a code unit,
// and a code unit never takes less than a byte of the page) the check then
// stays within three times the page and a few MiB, however the page is made.
constexpr std::int64_t kParserMemoryBase = std::int64_t{20} << 20;

constexpr bool IsXmlSpace(char16_t AChar) {
  return AChar == u' ' || AChar == u'\t' || AChar == u'\r' || AChar == u'\n';
}
constexpr bool IsHighSurrogate(char16_t AChar) { return AChar >= 0xD800 && AChar <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t AChar) { return AChar >= 0xDC00 && AChar <= 0xDFFF; }

// The text as the parser sees it: FHead then FTail. Removing a declaration
// touches only the start, so the bulk of the text is never copied.
struct TXmlSource {
  StringView FHead;
  StringView FTail;
};

// Whether AValue names an encoding whose declaration stays in the text.
bool IsKeptEncoding(StringView AValue) {
  const String upper = UpperCaseAscii(AValue);
  return upper == u"UTF-16" || upper == u"UCS-2" || upper == u"UNICODE";
}

// Drops one leading U+FEFF, and the encoding declaration (from "encoding"
// through its closing quote) of an XML declaration at the start when the
// keyword starts within the first 50 characters and the encoding is not
// one of the kept ones. The parts of the result view AText.
TXmlSource PrepareSource(StringView AText) {
  if (!AText.empty() && AText.front() == u'\uFEFF') AText.remove_prefix(1);
  const TXmlSource whole{AText, {}};
  constexpr StringView kDeclOpen = u"<?xml";
  if (AText.size() <= kDeclOpen.size() || AText.substr(0, kDeclOpen.size()) != kDeclOpen ||
      !IsXmlSpace(AText[kDeclOpen.size()])) {
    return whole;
  }
  const std::size_t declEnd = AText.find(u"?>");
  const std::size_t keyword = AText.find(u"encoding", kDeclOpen.size());
  if (keyword == StringView::npos || keyword >= kEncodingDeclWindow || keyword > declEnd) return whole;
  std::size_t i = keyword + 8;
  while (i < AText.size() && IsXmlSpace(AText[i])) ++i;
  if (i >= AText.size() || AText[i] != u'=') return whole;
  ++i;
  while (i < AText.size() && IsXmlSpace(AText[i])) ++i;
  if (i >= AText.size() || (AText[i] != u'"' && AText[i] != u'\'')) return whole;
  const std::size_t close = AText.find(AText[i], i + 1);
  if (close == StringView::npos || close > declEnd) return whole;
  if (IsKeptEncoding(AText.substr(i + 1, close - i - 1))) return whole;
  return TXmlSource{AText.substr(0, keyword), AText.substr(close + 1)};
}

// Streams a TXmlSource to the parser as UTF-8, one read at a time, so no
// UTF-8 copy of the whole text is made. An unpaired surrogate becomes U+FFFD.
class TUtf8Reader {
 public:
  explicit TUtf8Reader(const TXmlSource& ASource) : FPieces{ASource.FHead, ASource.FTail} {}

  int Read(char* VBuffer, int ALength) noexcept {
    int count = 0;
    while (count < ALength) {
      if (FPendingPos < FPendingLength) {
        VBuffer[count++] = FPending[FPendingPos++];
        continue;
      }
      if (FPiece >= 2) break;
      const StringView piece = FPieces[FPiece];
      if (FIndex >= piece.size()) {
        ++FPiece;
        FIndex = 0;
        continue;
      }
      if (piece[FIndex] < 0x80) {
        std::size_t i = FIndex;
        while (count < ALength && i < piece.size() && piece[i] < 0x80) VBuffer[count++] = static_cast<char>(piece[i++]);
        FIndex = i;
        continue;
      }
      Encode(NextCodePoint());
    }
    return count;
  }

 private:
  char32_t NextCodePoint() noexcept {
    const char16_t unit = FPieces[FPiece][FIndex++];
    if (IsLowSurrogate(unit)) return 0xFFFD;
    if (!IsHighSurrogate(unit)) return unit;
    // The pair may straddle the two pieces.
    int piece = FPiece;
    std::size_t index = FIndex;
    if (index >= FPieces[piece].size() && piece == 0) {
      piece = 1;
      index = 0;
    }
    if (index >= FPieces[piece].size() || !IsLowSurrogate(FPieces[piece][index])) return 0xFFFD;
    const char16_t low = FPieces[piece][index];
    FPiece = piece;
    FIndex = index + 1;
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }

  void Encode(char32_t ACode) noexcept {
    FPendingPos = 0;
    if (ACode < 0x800) {
      FPending[0] = static_cast<char>(0xC0 | (ACode >> 6));
      FPending[1] = static_cast<char>(0x80 | (ACode & 0x3F));
      FPendingLength = 2;
    } else if (ACode < 0x10000) {
      FPending[0] = static_cast<char>(0xE0 | (ACode >> 12));
      FPending[1] = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
      FPending[2] = static_cast<char>(0x80 | (ACode & 0x3F));
      FPendingLength = 3;
    } else {
      FPending[0] = static_cast<char>(0xF0 | (ACode >> 18));
      FPending[1] = static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
      FPending[2] = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
      FPending[3] = static_cast<char>(0x80 | (ACode & 0x3F));
      FPendingLength = 4;
    }
  }

  StringView FPieces[2];
  int FPiece = 0;
  std::size_t FIndex = 0;
  char FPending[4] = {};
  int FPendingLength = 0;
  int FPendingPos = 0;
};

// The memory the parser holds during one check on this thread, counted by
// the allocation functions that the parser is given (ParserMalloc and its
// kin), which refuse what would take it beyond FLimit. Outside a check
// nothing is counted or refused.
struct TParserMemory {
  std::int64_t FUsed = 0;
  std::int64_t FLimit = 0;
  bool FExceeded = false;
};
thread_local TParserMemory* tParserMemory = nullptr;

std::int64_t UsableSize(void* APointer) {
  return APointer != nullptr ? static_cast<std::int64_t>(malloc_usable_size(APointer)) : 0;
}

// Whether AGrowth more bytes stay within the limit; a refusal is recorded.
bool MayGrow(std::int64_t AGrowth) {
  TParserMemory* memory = tParserMemory;
  if (memory == nullptr || memory->FUsed + AGrowth <= memory->FLimit) return true;
  memory->FExceeded = true;
  return false;
}

void Count(std::int64_t AChange) {
  if (tParserMemory != nullptr) tParserMemory->FUsed += AChange;
}

void* ParserMalloc(std::size_t ASize) {
  if (!MayGrow(static_cast<std::int64_t>(ASize))) return nullptr;
  void* result = std::malloc(ASize);
  Count(UsableSize(result));
  return result;
}

void ParserFree(void* APointer) {
  Count(-UsableSize(APointer));
  std::free(APointer);
}

void* ParserRealloc(void* APointer, std::size_t ASize) {
  const std::int64_t before = UsableSize(APointer);
  if (!MayGrow(static_cast<std::int64_t>(ASize) - before)) return nullptr;
  void* result = std::realloc(APointer, ASize);
  if (result != nullptr) Count(UsableSize(result) - before);
  return result;
}

char* ParserStrdup(const char* AText) {
  const std::size_t size = std::strlen(AText) + 1;
  auto* result = static_cast<char*>(ParserMalloc(size));
  if (result != nullptr) std::memcpy(result, AText, size);
  return result;
}

// What the parse found; the SAX callbacks receive it as their user data.
struct TParseState {
  xmlParserCtxtPtr FContext = nullptr;
  TUtf8Reader* FReader = nullptr;
  TParserMemory FMemory;
  int FDepth = 0;
  bool FFailed = false;
  String FReason;
  int FLine = 0;

  void Fail(String AReason, int ALine) {
    if (FFailed) return;
    FFailed = true;
    FReason = std::move(AReason);
    FLine = ALine;
  }
};

// The line the parser has reached.
int CurrentLine(const TParseState& AState) {
  return AState.FContext->input != nullptr ? AState.FContext->input->line : 0;
}

// The parser has read "<!DOCTYPE name ExternalID" and is about to read the
// internal subset: stop here, before any declaration inside it is parsed.
void OnInternalSubset(void* AState, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* state = static_cast<TParseState*>(AState);
  state->Fail(kDoctypeNotAllowed, CurrentLine(*state));
  xmlStopParser(state->FContext);
}

// Messages that the parser writes outside the parse's own error callback
// (a refused buffer, for one) would go to standard error; they are dropped,
// the check reports through its exception.
void IgnoreGenericError(void*, const char*, ...) {}

int ReadCallback(void* AState, char* VBuffer, int ALength) {
  return static_cast<TParseState*>(AState)->FReader->Read(VBuffer, ALength);
}

// Counts open elements and stops the parse at the first one beyond
// kMaxXmlDepth, so that the parser's element stacks stay small however deep
// a document nests.
void OnStartElement(void* AState, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                    const xmlChar**) {
  auto* state = static_cast<TParseState*>(AState);
  if (++state->FDepth <= kMaxXmlDepth) return;
  state->Fail(kTooDeep + IntToStr(kMaxXmlDepth) + kTooDeepEnd, CurrentLine(*state));
  xmlStopParser(state->FContext);
}

void OnEndElement(void* AState, const xmlChar*, const xmlChar*, const xmlChar*) {
  --static_cast<TParseState*>(AState)->FDepth;
}

// Keeps the first error; warnings do not fail the check.
void OnError(void* AState, xmlErrorPtr AError) {
  if (AError == nullptr || AError->level < XML_ERR_ERROR) return;
  std::string reason = AError->message != nullptr ? AError->message : "";
  while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= ' ') reason.pop_back();
  static_cast<TParseState*>(AState)->Fail(Utf8ToString(reason), AError->line);
}

struct TParserContextFree {
  void operator()(xmlParserCtxtPtr AContext) const { xmlFreeParserCtxt(AContext); }
};
struct TDocumentFree {
  void operator()(xmlDocPtr ADocument) const { xmlFreeDoc(ADocument); }
};
using TParserContextHolder = std::unique_ptr<xmlParserCtxt, TParserContextFree>;
using TDocumentHolder = std::unique_ptr<xmlDoc, TDocumentFree>;

// The first 40 characters of line ALine (1-based, lines end at LF as the
// parser counts them) of ASource, without the line end and without half of
// a surrogate pair.
String QuoteLine(const TXmlSource& ASource, int ALine) {
  String result;
  if (ALine < 1) return result;
  int line = 1;
  bool done = false;
  for (const StringView piece : {ASource.FHead, ASource.FTail}) {
    for (std::size_t i = 0; i < piece.size() && !done; ++i) {
      const char16_t unit = piece[i];
      if (line < ALine) {
        if (unit == u'\n') ++line;
      } else if (unit == u'\n' || result.size() > kQuotedLineLength) {
        done = true;
      } else {
        result.push_back(unit);
      }
    }
  }
  if (!result.empty() && result.back() == u'\r') result.pop_back();
  if (result.size() > kQuotedLineLength) result.resize(kQuotedLineLength);
  if (!result.empty() && IsHighSurrogate(result.back())) result.pop_back();
  return result;
}

void InitParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlMemSetup(ParserFree, ParserMalloc, ParserRealloc, ParserStrdup);
    xmlInitParser();
  });
}

}  // namespace

void LoadXmlDocument(StringView AText) {
  if (AText.empty()) return;
  InitParserOnce();
  const TXmlSource source = PrepareSource(AText);
  TUtf8Reader reader(source);
  TParseState state;
  state.FReader = &reader;
  state.FMemory.FLimit = kParserMemoryBase + static_cast<std::int64_t>(AText.size());
  tParserMemory = &state.FMemory;
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  const ScopeExit stopCounting([] { tParserMemory = nullptr; });

  // No tree is built: a handler with only these callbacks makes the parser
  // check well-formedness (tags, attributes, namespaces, references) and
  // report through OnError. With no entity declaration callback, no entity
  // can ever be stored, let alone expanded.
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.internalSubset = OnInternalSubset;
  sax.serror = OnError;
  sax.startElementNs = OnStartElement;
  sax.endElementNs = OnEndElement;

  TParserContextHolder context(
      xmlCreateIOParserCtxt(&sax, &state, ReadCallback, nullptr, &state, XML_CHAR_ENCODING_UTF8));
  if (context == nullptr) throw EDOMParseError(kParserUnavailable);
  state.FContext = context.get();
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC);
  xmlParseDocument(context.get());
  const TDocumentHolder document(context->myDoc);
  context->myDoc = nullptr;

  if (!context->wellFormed || !context->nsWellFormed) state.Fail(kNotWellFormed, 0);
  // A refused allocation ends the parse with the parser's own error at the
  // place it was refused; the reason is that the limit was reached.
  if (state.FMemory.FExceeded) {
    state.Fail(kTooMuchMemory, CurrentLine(state));
    state.FReason = kTooMuchMemory;
  }
  if (!state.FFailed) return;
  throw EDOMParseError(state.FReason + u"\r\n" + kLine + u": " + IntToStr(state.FLine) + u"\r\n" +
                       QuoteLine(source, state.FLine));
}

}  // namespace vextor
