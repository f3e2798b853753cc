// What belongs to one operation of the client (one Get, Post, Put...) and
// to no other: the caller's streams, the counters of its redirects and of
// its answers to challenges, whether a redirect dropped its credentials, and
// the request's body fields as the caller set them.
#pragma once

#include <cstdint>

#include "http/protocol.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"

namespace vextor {

// The request fields that describe a body.
struct TIdBodyFields {
  String ContentType;
  String CharSet;
  String ContentEncoding;
  String ContentLanguage;
};

// One operation, made when it starts and kept by the client until the next
// one starts: its counters stay readable afterwards, its streams do not.
struct TIdHTTPOperation {
  // The caller's stream the final answer's body goes to (null: dropped).
  // Not owned: cleared by Finish. The caller's body to send is the
  // request's Source, which a redirect may drop.
  TStream* Content = nullptr;
  // Content's position when the operation started: a redirect's target
  // writes its body from there again.
  std::int64_t ContentStart = 0;
  int RedirectCount = 0;
  // Answers to challenges since the start or the last redirect followed.
  int AuthRetries = 0;
  int AuthProxyRetries = 0;
  // A redirect left the origin the request's credentials were meant for.
  bool CredentialsDropped = false;
  // The request's body fields when the operation started: a redirect that
  // drops the body drops them for this operation only.
  TIdBodyFields CallerBodyFields;

  // A new operation on ARequest and AResponse with the caller's ASource (the
  // body, may be null) and AContent, which they then hold until Finish.
  static TIdHTTPOperation Start(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse, TStream* ASource,
                                TStream* AContent);
  // A redirect is followed: Content is cut back to ContentStart, and the
  // next challenges are answered afresh.
  void FollowRedirect();
  // The operation is over: ARequest, AResponse and this operation forget
  // the caller's streams (they may die now), and ARequest's body fields are
  // the caller's again.
  void Finish(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
};

}  // namespace vextor
