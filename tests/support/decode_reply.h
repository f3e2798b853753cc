// A whole reply run through the response decoder alone, with no connection
// and no client: fed in pieces cut where the caller says, the head's
// framing decided as the reader decides it, and the close given at the end
// of the input. What it yields is kept as one comparable value, so that a
// reply cut anywhere can be checked to decode as it does whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "http/response_decoder.h"
#include "platform/exception.h"

namespace vextor::test {

struct TDecodeSetup {
  // The request was HEAD.
  bool Head = false;
  // hoWaitForUnexpectedData: a body that may come is read when bytes follow
  // the head in the reply.
  bool Wait = false;
  int HeaderLimit = 255;
  // A proxy's answer to CONNECT.
  bool EmptyLineAnswers = false;
};

struct TDecoded {
  int Code = -1;
  // Every event but body data and ekNeedMore, in order: "status <line>",
  // "field <line>", "head <code>" (+ " interim" / " implied"), "trailer
  // <line>", "end".
  std::vector<std::string> Events;
  std::string Body;
  // "ClassName: message" of the error, or empty.
  std::string Error;
  // The message ended before the input did, and how many bytes after it
  // were left untouched.
  bool Ended = false;
  std::size_t Unread = 0;
  // The head's framing waited for a body that may come (whether it came
  // depends on the bytes after the head).
  bool Waited = false;

  bool operator==(const TDecoded&) const = default;
};

inline std::ostream& operator<<(std::ostream& AOut, const TDecoded& ADecoded) {
  AOut << "{code " << ADecoded.Code << ", events [";
  for (const std::string& event : ADecoded.Events) AOut << event << "|";
  return AOut << "], body \"" << ADecoded.Body << "\", error \"" << ADecoded.Error << "\", ended " << ADecoded.Ended
              << ", unread " << ADecoded.Unread << ", waited " << ADecoded.Waited << "}";
}

// Decodes AReply fed in pieces that end at ACuts (ascending offsets; the
// last piece runs to the end of the reply).
inline TDecoded DecodeReply(std::string_view AReply, const std::vector<std::size_t>& ACuts,
                            const TDecodeSetup& ASetup = {}) {
  TIdResponseLimits limits;
  limits.MaxHeaderLines = ASetup.HeaderLimit;
  limits.MaxTrailerLines = ASetup.HeaderLimit;
  limits.EmptyLineAnswers = ASetup.EmptyLineAnswers;
  TIdResponseDecoder decoder(limits);
  TDecoded result;
  std::string pending;  // fed, not yet taken
  std::size_t taken = 0;
  bool stop = false;
  const auto act = [&](const TIdDecodeEvent& AEvent, const char* AData) {
    switch (AEvent.Kind) {
      case TIdDecodeEventKind::ekNeedMore: break;
      case TIdDecodeEventKind::ekStatusLine:
        result.Events.push_back("status " + std::string(AEvent.Line));
        result.Code = AEvent.Code;
        break;
      case TIdDecodeEventKind::ekHeaderLine: result.Events.push_back("field " + std::string(AEvent.Line)); break;
      case TIdDecodeEventKind::ekHeadEnd: {
        result.Code = AEvent.Code;
        result.Events.push_back("head " + std::to_string(AEvent.Code) + (AEvent.Interim ? " interim" : "") +
                                (AEvent.Implied ? " implied" : ""));
        if (!decoder.HeadDone()) break;
        if (ASetup.EmptyLineAnswers) {
          // A proxy's answer ends with its head: a tunnel, or an error whose
          // body the caller reads.
          stop = true;
          break;
        }
        TIdBodyFramingDecision framing = decoder.Framing(ASetup.Head, ASetup.Wait);
        result.Waited = framing.WaitMSec > 0;
        // Bytes "arrive in time" when the reply has any after the head.
        if (framing.WaitMSec > 0 && taken + AEvent.Consumed >= AReply.size()) framing.Framing = TIdBodyFraming::bfNone;
        decoder.BeginBody(framing.Framing);
        break;
      }
      case TIdDecodeEventKind::ekBodyData: result.Body.append(AData + AEvent.DataOffset, AEvent.DataLength); break;
      case TIdDecodeEventKind::ekTrailerLine: result.Events.push_back("trailer " + std::string(AEvent.Line)); break;
      case TIdDecodeEventKind::ekMessageEnd:
        result.Events.push_back("end");
        stop = true;
        break;
      case TIdDecodeEventKind::ekError: try { RaiseDecodeError(AEvent);
        } catch (const Exception& e) {
          result.Error = StringToUtf8(e.ClassName() + u": " + e.Message());
        }
        stop = true;
        break;
    }
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= ACuts.size() && !stop; ++i) {
    const std::size_t end = i < ACuts.size() ? std::min(ACuts[i], AReply.size()) : AReply.size();
    if (end < start) continue;
    pending.append(AReply.substr(start, end - start));
    start = end;
    while (!stop) {
      const TIdDecodeEvent event = decoder.Next(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
      act(event, pending.data());
      taken += event.Consumed;
      pending.erase(0, event.Consumed);
      if (event.Kind == TIdDecodeEventKind::ekNeedMore) break;
    }
  }
  if (!stop) {
    // The input ended: the peer closed.
    act(decoder.Close(), nullptr);
  } else if (decoder.MessageDone() || decoder.HeadDone()) {
    result.Ended = true;
    result.Unread = AReply.size() - taken;
  }
  return result;
}

// AReply fed whole, or APiece bytes at a time.
inline TDecoded DecodeReply(std::string_view AReply, std::size_t APiece, const TDecodeSetup& ASetup = {}) {
  std::vector<std::size_t> cuts;
  if (APiece > 0) {
    for (std::size_t cut = APiece; cut < AReply.size(); cut += APiece) cuts.push_back(cut);
  }
  return DecodeReply(AReply, cuts, ASetup);
}

}  // namespace vextor::test
