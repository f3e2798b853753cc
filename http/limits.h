// The named limits of the HTTP client: how much of a response it reads
// before it gives up, how long it waits for a body that may not come, and
// the client's defaults for the limits a program may set.
#pragma once

namespace vextor {

// The most bytes of one line of a response before its LF, as the IO
// handler's own default line limit.
inline constexpr int kHTTPMaxLineLengthDefault = 16384;
// The client's default for the most header lines in one block.
inline constexpr int kHTTPMaxHeaderLinesDefault = 255;
// The client's default for the most redirects in one operation.
inline constexpr int kHTTPRedirectMaximumDefault = 15;
// The client's default for the most answers to challenges in one operation.
inline constexpr int kHTTPMaxAuthRetriesDefault = 3;
// Milliseconds to wait for unexpected data after a response that has no
// body (only with hoWaitForUnexpectedData).
inline constexpr int kHTTPUnexpectedDataWait = 100;
// Milliseconds to wait for the first bytes of the body of a redirect that
// announces neither a length nor a transfer coding.
inline constexpr int kHTTPRedirectBodyWait = 5000;
// The most interim (1xx) responses skipped before one final response; one
// more raises EIdHTTPTooManyInterimResponses.
inline constexpr int kHTTPMaxInterimResponses = 100;
// The most empty lines skipped before a status line (some servers send
// CR LF after an interim response's empty line); one more is read as the
// status line, which it is not.
inline constexpr int kHTTPMaxEmptyLinesBeforeStatus = 4;
// The most characters of a line that is not a status line that the protocol
// error shows.
inline constexpr int kHTTPMaxShownLineLength = 256;

}  // namespace vextor
