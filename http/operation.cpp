/*
 * Brackets one client operation: Start lends the caller's streams to the request and response and
 * copies the request's body fields, FollowRedirect rewinds the output between hops, and Finish
 * takes the streams back and restores the fields.
 */
#include "http/operation.h"

namespace vextor {

TIdHTTPOperation TIdHTTPOperation::Start(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse, TStream* ASource,
                                         TStream* AContent) {
  TIdHTTPOperation operation;
  operation.Content = AContent;
  // Not necessarily 0: bytes the caller already had before this position survive a redirect.
  operation.ContentStart = AContent != nullptr ? AContent->Position() : 0;
  operation.CallerBodyFields = {ARequest.ContentType(), ARequest.CharSet(), ARequest.ContentEncoding(),
                                ARequest.ContentLanguage()};
  ARequest.SetSource(ASource);
  AResponse.SetContentStream(AContent);
  return operation;
}

void TIdHTTPOperation::FollowRedirect() {
  if (Content != nullptr) {
    // Cuts off what an earlier answer wrote, so a shorter final body leaves no stale tail.
    Content->SetSize(ContentStart);
    Content->SetPosition(ContentStart);
  }
  AuthRetries = 0;
  AuthProxyRetries = 0;
}

void TIdHTTPOperation::Finish(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ARequest.SetSource(nullptr);
  AResponse.SetContentStream(nullptr);
  Content = nullptr;
  // The content type first: setting it may set the character set too.
  ARequest.SetContentType(CallerBodyFields.ContentType);
  ARequest.SetCharSet(CallerBodyFields.CharSet);
  ARequest.SetContentEncoding(CallerBodyFields.ContentEncoding);
  ARequest.SetContentLanguage(CallerBodyFields.ContentLanguage);
}

}  // namespace vextor
