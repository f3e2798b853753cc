/*
 * Reads and writes lines, numbers, streams and raw bytes over a transport reached through
 * HasTransport, Readable, ReceiveChunk and SendChunk. Most reads take from the input buffer, which
 * ReadFromSource refills; large stream reads without an intercept bypass it. Writes go to the
 * write buffer while one is open and otherwise to WriteDirect, which loops over SendChunk. A close
 * by the peer is first noted in FClosedGracefully, and CheckForDisconnect later closes the handler
 * and raises. Methods take the recursive use lock, so they can call each other while holding it.
 */
#include "net/io_handler.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "net/stack.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/memory.h"
#include "platform/scope_exit.h"
#include "platform/string_list.h"
#include "text/buffer.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Bounds position plus count in ReadStream, so that their sum cannot overflow.
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// The most a counted ReadStream reserves in the stream ahead of the data.
// The count comes from the peer; beyond this the stream grows as bytes
// actually arrive, so a false count cannot make us allocate it up front.

// The least room a memory stream read to the close grows by.
constexpr std::int64_t kMinStreamGrowth = std::int64_t{64} * 1024;

// How long AllData waits for more after each arrival, in milliseconds.
constexpr int kAllDataWait = 250;

// Big-endian bytes of an unsigned value of N bytes (network order), or its
// host-order bytes when AConvert is false.
template <typename T>
TIdOctets ValueBytes(T AValue, bool AConvert) {
  if (!AConvert) return ValueToBytes(AValue);
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(AValue);
  TIdOctets result(sizeof(T));
  // Fills from the last byte back: the 16-bit value 0x1234 becomes 0x12, 0x34. The work is done
  // unsigned so that the shift brings in zeros for negative values too.
  for (std::size_t i = sizeof(T); i-- > 0;) {
    result[i] = static_cast<std::uint8_t>(v & 0xFFu);
    v = static_cast<U>(v >> 8);
  }
  return result;
}

// The inverse of ValueBytes: 0x12, 0x34 gives 0x1234. ABytes must hold at least sizeof(T) bytes,
// since no length is checked here.
template <typename T>
T BytesValue(const TIdOctets& ABytes, bool AConvert) {
  if (!AConvert) return BytesToValue<T>(ABytes, 0);
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | ABytes[i]);
  return static_cast<T>(v);
}

}  // namespace

// ------------------------------------------------------ TIdConnectionIntercept

TIdConnectionIntercept::~TIdConnectionIntercept() { SetIntercept(nullptr); }

// The connection is stored before the event, so the handler can already use it; then the next
// intercept in the chain is told.
void TIdConnectionIntercept::Connect(TComponent* AConnection) {
  FConnection = AConnection;
  if (FOnConnect) FOnConnect(this);
  if (FIntercept != nullptr) FIntercept->Connect(AConnection);
}

// Runs in the opposite order of Connect, the far end of the chain first. FConnection is cleared
// last, so the handler still sees the connection.
void TIdConnectionIntercept::Disconnect() {
  if (FIntercept != nullptr) FIntercept->Disconnect();
  if (FOnDisconnect) FOnDisconnect(this);
  FConnection = nullptr;
}

// With A linked to B, data going out passes A and then B. Receive runs B and then A, so each
// undoes its change in the reverse order. The buffer is passed by reference and a handler may
// change its length.
void TIdConnectionIntercept::Send(TIdOctets& ABuffer) {
  if (FOnSend) FOnSend(this, ABuffer);
  if (FIntercept != nullptr) FIntercept->Send(ABuffer);
}

void TIdConnectionIntercept::Receive(TIdOctets& ABuffer) {
  if (FIntercept != nullptr) FIntercept->Receive(ABuffer);
  if (FOnReceive) FOnReceive(this, ABuffer);
}

void TIdConnectionIntercept::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  // Walks the new chain before anything is changed: if this object is on it, linking would make
  // Send and the others recurse without end. Passing the object itself is caught on the first
  // step, and the old link survives the exception.
  for (TIdConnectionIntercept* next = AValue; next != nullptr; next = next->FIntercept) {
    if (next == this)
      throw EIdInterceptCircularLink(FormatEnglish(RSInterceptCircularLink, {u"TIdConnectionIntercept"}));
  }
  if (FIntercept != nullptr) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (FIntercept != nullptr) FIntercept->FreeNotification(this);
}

void TIdConnectionIntercept::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdBaseComponent::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove && AComponent == FIntercept) FIntercept = nullptr;
}

// ---------------------------------------------------------------- TIdIOHandler

TIdIOHandler::TIdIOHandler(TComponent* AOwner) : TIdComponent(AOwner) {
  // The buffer reports the bytes removed from it, so read progress counts what was consumed, not
  // what was received.
  FInputBuffer =
      std::make_unique<TIdBuffer>([this](TIdBuffer& /*ASender*/, int ABytes) { DoWork(TWorkMode::wmRead, ABytes); });
  FDefStringEncoding = GetASCIIEncoding();
}

TIdIOHandler::~TIdIOHandler() {
  try {
    // Named with its class because overrides of derived classes are no longer reachable while the
    // base is being destroyed.
    TIdIOHandler::Close();
  } catch (...) {
    // An intercept's Disconnect failing must not escape a destructor.
  }
  SetIntercept(nullptr);
}

// The caller's encoding comes first, then the handler's default, then ASCII, so the result does
// not depend on a default being set.
TEncoding* TIdIOHandler::ResolveByteEncoding(TEncoding* AByteEncoding) const {
  if (AByteEncoding != nullptr) return AByteEncoding;
  if (FDefStringEncoding != nullptr) return FDefStringEncoding;
  return GetASCIIEncoding();
}

void TIdIOHandler::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  if (FIntercept != nullptr) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (FIntercept != nullptr) FIntercept->FreeNotification(this);
}

void TIdIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdComponent::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove && AComponent == FIntercept) FIntercept = nullptr;
}

// ------------------------------------------------------------ connection state

void TIdIOHandler::Open() {
  const auto use = LockUse();
  FOpened = false;
  FClosedGracefully = false;
  WriteBufferClear();
  FInputBuffer->Clear();
  FOpened = true;
}

void TIdIOHandler::Close() {
  const auto use = LockUse();
  // A guard, so that the handler ends up closed even if the intercept's Disconnect raises. The
  // input buffer is left alone: bytes that arrived before the close can still be read.
  const ScopeExit finish([this] {
    FOpened = false;
    WriteBufferClear();
  });
  if (FIntercept != nullptr) FIntercept->Disconnect();
}

// True as long as unread bytes remain, even after the peer has closed, so a caller looping on it
// does not lose the tail of the data.
bool TIdIOHandler::Connected() {
  const auto use = LockUse();
  CheckForDisconnect(false, false);
  return (FOpened && !FClosedGracefully) || !InputBufferIsEmpty();
}

// Does not block: when another thread holds the lock, the result owns nothing, and the caller must
// test it. The thread already holding it succeeds, as the mutex is recursive.
std::unique_lock<std::recursive_mutex> TIdIOHandler::TryLockUse() {
  return std::unique_lock<std::recursive_mutex>(FUseLock, std::try_to_lock);
}

// Carries out a close noted earlier and, on request, raises it. With 10 bytes still buffered after
// a close, (true, false) returns so that they can be read, while (true, true) raises: callers use
// the latter when the buffered bytes are not enough for them.
void TIdIOHandler::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  const auto use = LockUse();
  bool disconnected;
  if (FClosedGracefully) {
    // The transport test keeps a handler whose transport is already gone from being closed and
    // reported again.
    if (HasTransport()) {
      Close();
      ReportStatus(TIdStatus::hsDisconnected);
    }
    disconnected = true;
  } else {
    disconnected = !HasTransport();
  }
  if (disconnected && (AIgnoreBuffer || InputBufferIsEmpty()) && ARaiseExceptionIfDisconnected) {
    throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  }
}

// Polls without waiting. A lost connection is only noted here and not raised, so bytes buffered
// earlier stay readable; other socket errors go on to the caller.
void TIdIOHandler::TakeInPendingInput() {
  try {
    FillInputBuffer(false, 0, false);
  } catch (const EIdSocketError& E) {
    if (!IsConnectionLoss(E.LastError())) throw;
    // The next disconnect check closes the handler and reports it.
    FClosedGracefully = true;
  }
}

bool TIdIOHandler::CheckForDataOnSource(int ATimeout) {
  const auto use = LockUse();
  const int before = FInputBuffer->Size();
  if (!Connected()) return false;
  // Connected may itself have taken in bytes; then there is no need to wait for more.
  if (FInputBuffer->Size() > before) return true;
  return FillInputBuffer(false, ATimeout, false) > 0;
}

// The default for a handler without a transport of its own: a read that gets as far as waiting
// ends as a time-out.
bool TIdIOHandler::Readable(int /*AMSec*/) { return false; }

void TIdIOHandler::SetOperationDeadline(std::int64_t AEnd, int ALimit) {
  FDeadlineEnd = AEnd;
  // The limit only serves the text of the time-out error and is kept at 1 or more.
  FDeadlineLimit = std::max(ALimit, 1);
}

// With 1200 ms left, a time-out of 5000 or an infinite one becomes 1200, and one of 300 stays.
// Past the deadline the wait is 0.
int TIdIOHandler::WaitWithinDeadline(int ATimeout) const {
  if (!HasOperationDeadline()) return ATimeout;
  const std::int64_t left = std::max<std::int64_t>(FDeadlineEnd - ClockTicks(), 0);
  if (ATimeout >= 0 && ATimeout <= left) return ATimeout;
  return static_cast<int>(std::min<std::int64_t>(left, IdMaxInt));
}

void TIdIOHandler::CheckOperationDeadline() const {
  if (HasOperationDeadline() && ClockTicks() >= FDeadlineEnd) {
    throw EIdRequestTimeout(FormatEnglish(RSRequestTimeout, {FDeadlineLimit}));
  }
}

int TIdIOHandler::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout, bool ARaiseOnTimeout) {
  return ReadFromSource(ARaiseExceptionIfDisconnected, ATimeout, ARaiseOnTimeout, nullptr, 0);
}

// Receives through FRecvChunk and copies, at most FRecvBufferSize bytes a call. A result of 0 or
// less is passed on for ReadFromSource to judge, with VBuffer untouched.
int TIdIOHandler::ReceiveInto(std::uint8_t* VBuffer, int ALength) {
  FRecvChunk.resize(static_cast<std::size_t>(std::max(std::min(ALength, FRecvBufferSize), 1)));
  const int received = ReceiveChunk(FRecvChunk);
  if (received > 0) std::memcpy(VBuffer, FRecvChunk.data(), static_cast<std::size_t>(received));
  return received;
}

// The one place that receives from the transport. Returns the bytes added (above 0), 0 when the
// connection is closed or absent, and -1 on a time-out that is not to raise. With VDirect the
// bytes go there instead of the input buffer and no intercept sees them, so callers with an
// intercept must not pass it.
int TIdIOHandler::ReadFromSource(bool ARaiseExceptionIfDisconnected, int ATimeout, bool ARaiseOnTimeout,
                                 std::uint8_t* VDirect, int ADirectLength) {
  const auto use = LockUse();
  if (ATimeout == IdTimeoutDefault) {
    ATimeout = FReadTimeOut;
    // A configured FReadTimeOut of 0 means no limit; a poll is asked for by passing 0 as ATimeout.
    if (ATimeout == IdTimeoutDefault || ATimeout == 0) ATimeout = IdTimeoutInfinite;
  }
  if (ATimeout < 0) ATimeout = IdTimeoutInfinite;

  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!HasTransport()) {
    if (ARaiseExceptionIfDisconnected) throw EIdException(RSNotConnected);
    return 0;
  }
  // A poll (ATimeout 0) waits for nothing, so the operation's deadline
  // leaves it alone.
  const bool waits = ATimeout != 0;
  for (;;) {
    if (waits) CheckOperationDeadline();
    if (!Readable(waits ? WaitWithinDeadline(ATimeout) : 0)) {
      // Checked again after the wait: if the deadline cut it short, the request time-out must be
      // raised and not the read time-out below.
      if (waits) CheckOperationDeadline();
      if (ARaiseOnTimeout) throw EIdReadTimeout(RSReadTimeout);
      return -1;
    }
    int received = 0;  // what the transport delivered
    int added = 0;     // what reached the input buffer (or VDirect)
    if (FOpened) {
      if (HasTransport()) {
        if (VDirect != nullptr) {
          received = ReceiveInto(VDirect, ADirectLength);
          added = std::max(received, 0);
        } else {
          const auto size = static_cast<std::size_t>(std::max(FRecvBufferSize, 1));
          // ReceiveInto resizes this same array, so its size is restored here; when it already
          // fits, it is reused without being refilled.
          if (FRecvChunk.size() != size) FRecvChunk.assign(size, 0);
          received = ReceiveChunk(FRecvChunk);
          if (received > 0) {
            if (FIntercept != nullptr) {
              // The intercept gets a copy because it may change the length, while FRecvChunk has
              // to keep its size for the next receive.
              TIdOctets chunk(FRecvChunk.begin(), FRecvChunk.begin() + received);
              FIntercept->Receive(chunk);
              added = static_cast<int>(chunk.size());
              FInputBuffer->Write(chunk);
            } else {
              FInputBuffer->Write(FRecvChunk.data(), received);
              added = received;
            }
          }
        }
      } else if (ARaiseExceptionIfDisconnected) {
        throw EIdClosedSocket(RSStatusDisconnected);
      }
    } else if (ARaiseExceptionIfDisconnected) {
      throw EIdNotConnected(RSNotConnected);
    }
    // Keeps the time of the first arrival since WatchArrival; later receives leave it.
    if (received > 0 && FFirstArrival < 0) FFirstArrival = ClockTicks();
    if (received < 0) {
      const int code = CloseOnTransportError(received);
      // With bytes still buffered the error is not raised: the caller gets 0 and can use them
      // first. Setting received to 0 afterwards makes the loop end.
      if (ARaiseExceptionIfDisconnected && InputBufferIsEmpty()) RaiseIOError(code);
      received = 0;
    } else if (received == 0) {
      FClosedGracefully = true;
    }
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
    // An intercept that held back a whole chunk is not a close: wait again.
    if (added != 0) return added;
    if (!HasTransport() || received == 0) return 0;
  }
}

// Bytes already buffered count as arriving now; otherwise -1 arms the mark that ReadFromSource
// sets.
void TIdIOHandler::WatchArrival() { FFirstArrival = InputBufferIsEmpty() ? -1 : ClockTicks(); }

// The error code is worked out before Close, and returned so that the caller decides whether to
// raise it.
int TIdIOHandler::CloseOnTransportError(int AResult) {
  const int code = FilterIOError(AResult);
  FClosedGracefully = true;
  Close();
  return code;
}

int TIdIOHandler::ReceiveDirect(std::uint8_t* VBuffer, int ALength) {
  const int n = ReceiveOnce(VBuffer, ALength);
  // These bytes skip the input buffer, whose removals count read work.
  DoWork(TWorkMode::wmRead, n);
  return n;
}

// Returns at least one byte or raises: a time-out raises inside ReadFromSource, and a close, which
// gives 0 there, raises in the check below.
int TIdIOHandler::ReceiveOnce(std::uint8_t* VBuffer, int ALength) {
  for (;;) {
    const int n = ReadFromSource(false, IdTimeoutDefault, true, VBuffer, ALength);
    if (n > 0) return n;
    CheckForDisconnect(true, true);
  }
}

// The capacity to ask for: the position plus the count, with at most kMaxStreamPresize ahead of
// the position. When the block such a request would be rounded up to exceeds that bound, the bound
// itself is used, rounded down to a multiple of kHugePageBytes. The result may therefore fall
// short of the full count, and the stream has to grow later.
std::int64_t PresizedCapacity(std::int64_t APosition, std::int64_t ACount) {
  const std::int64_t bound = APosition + kMaxStreamPresize;
  const std::int64_t wanted = APosition + std::min(ACount, kMaxStreamPresize);
  if (wanted < static_cast<std::int64_t>(kMappedBlockMin) ||
      static_cast<std::int64_t>(MappedBlockSize(static_cast<std::size_t>(wanted))) <= bound) {
    return wanted;
  }
  return bound & ~static_cast<std::int64_t>(kHugePageBytes - 1);
}

// --------------------------------------------------------------------- reading

String TIdIOHandler::ReadLn(TEncoding* AByteEncoding) { return ReadLn(u"\n", IdTimeoutDefault, -1, AByteEncoding); }

String TIdIOHandler::ReadLn(const String& ATerminator, TEncoding* AByteEncoding) {
  return ReadLn(ATerminator, IdTimeoutDefault, -1, AByteEncoding);
}

// Returns the text before the terminator and removes both from the input buffer. A negative
// AMaxLineLength takes the handler's limit, and 0 means none. With the default time-out, running
// out of time raises; with an explicit one the result is empty, FReadLnTimedOut is set and a
// partial line stays buffered for the next call.
String TIdIOHandler::ReadLn(const String& ATerminator, int ATimeout, int AMaxLineLength, TEncoding* AByteEncoding) {
  const auto use = LockUse();
  TEncoding* encoding = ResolveByteEncoding(AByteEncoding);
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  const String terminator = ATerminator.empty() ? String(u"\n") : ATerminator;
  TIdOctets pattern = TextToBytes(terminator, encoding);
  // An encoding that yields no bytes for the terminator would leave nothing to search for; LF
  // stands in.
  if (pattern.empty()) pattern.push_back(0x0A);
  const int patternLength = static_cast<int>(pattern.size());

  FReadLnSplit = false;
  FReadLnTimedOut = false;
  const std::uint32_t start = TickNow();
  int found = -1;
  int searchStart = 0;
  do {
    const int n = FInputBuffer->Size();
    if (n > 0) {
      found = n > searchStart ? FInputBuffer->IndexOf(pattern, searchStart) : -1;
      // Bytes before this point cannot begin a terminator any more.
      searchStart = std::max(n - (patternLength - 1), 0);
    }
    if (AMaxLineLength > 0) {
      // Over-long: a terminator beyond the limit, or so many bytes without
      // one that any terminator still to come would lie beyond it.
      const bool overLong = found > AMaxLineLength || (found < 0 && n - (patternLength - 1) > AMaxLineLength);
      if (overLong) {
        if (FMaxLineAction == TIdMaxLineAction::maException) {
          throw EIdReadLnMaxLineLengthExceeded(RSReadLnMaxLineLengthExceeded);
        }
        FReadLnSplit = true;
        // Hands out the first AMaxLineLength bytes; the rest stays buffered and is read as the
        // next line.
        return FInputBuffer->ExtractToString(AMaxLineLength, encoding);
      }
    }
    if (found < 0) {
      // A closed connection raises even with a partial line buffered.
      CheckForDisconnect(true, true);
      int wait = ATimeout;
      if (ATimeout >= 0) {
        const std::uint32_t elapsed = TicksBetween(start, TickNow());
        // The time-out covers the whole line, not each receive: after 700 of 1000 ms the next wait
        // is 300.
        wait = elapsed >= static_cast<std::uint32_t>(ATimeout) ? 0 : ATimeout - static_cast<int>(elapsed);
      }
      FReadLnTimedOut = FillInputBuffer(true, wait, ATimeout == IdTimeoutDefault) == -1;
      // A peer that keeps sending small pieces never lets a single wait expire, so the total is
      // checked here as well.
      if (!FReadLnTimedOut && ATimeout >= 0 && TicksBetween(start, TickNow()) >= static_cast<std::uint32_t>(ATimeout)) {
        FReadLnTimedOut = true;
      }
      if (FReadLnTimedOut) return String();
    }
  } while (found < 0);

  TIdOctets line;
  // "abc" CR LF is found at 4: 5 bytes leave the buffer, the line is cut to 4, and the CR is
  // dropped. With any terminator but LF, a CR before it is kept.
  FInputBuffer->ExtractToBytes(line, found + patternLength, true);
  line.resize(static_cast<std::size_t>(found));
  if (terminator == u"\n" && !line.empty() && line.back() == 0x0D) line.pop_back();
  return encoding->GetString(line);
}

String TIdIOHandler::ReadLnSplit(bool& AWasSplit, const String& ATerminator, int ATimeout, int AMaxLineLength,
                                 TEncoding* AByteEncoding) {
  const auto use = LockUse();
  String result;
  {
    // The split action holds for this one call; the guard puts the old one back even when ReadLn
    // raises.
    const ScopeExit restore(
        [this, old = std::exchange(FMaxLineAction, TIdMaxLineAction::maSplit)] { FMaxLineAction = old; });
    result = ReadLn(ATerminator, ATimeout, AMaxLineLength, AByteEncoding);
  }
  AWasSplit = FReadLnSplit;
  return result;
}

// Skips up to AFailCount lines that are blank after trimming. An AFailCount of 0 raises without
// reading.
String TIdIOHandler::ReadLnWait(int AFailCount, TEncoding* AByteEncoding) {
  const auto use = LockUse();
  for (int attempts = 0; attempts < AFailCount; ++attempts) {
    String line = Trim(ReadLn(AByteEncoding));
    if (!line.empty()) return line;
    if (FReadLnTimedOut) throw EIdReadTimeout(RSReadTimeout);
  }
  throw EIdReadLnWaitMaxAttemptsExceeded(RSReadLnWaitMaxAttemptsExceeded);
}

String TIdIOHandler::ReadLnRFC(bool& VMsgEnd, const String& ALineTerminator, const String& ADelim,
                               TEncoding* AByteEncoding) {
  const auto use = LockUse();
  String line = ReadLn(ALineTerminator, AByteEncoding);
  // Compared before a doubled dot is undone, so a data line sent as ".." comes back as "." and is
  // not taken for the end mark.
  if (line == ADelim) {
    VMsgEnd = true;
    return line;
  }
  VMsgEnd = false;
  if (line.size() >= 2 && line[0] == u'.' && line[1] == u'.') line.erase(0, 1);
  return line;
}

// A positive count reads exactly that many bytes, a negative one whatever is there, waiting only
// if nothing is buffered. A count of 0 leaves VBuffer as it is, even without AAppend.
void TIdIOHandler::ReadBytes(TIdOctets& VBuffer, int AByteCount, bool AAppend) {
  const auto use = LockUse();
  if (AByteCount > 0) {
    while (FInputBuffer->Size() < AByteCount) {
      // Leaves the loop before the check below, which would raise on a close even though all the
      // bytes wanted have arrived.
      if (FillInputBuffer(false, IdTimeoutDefault, true) > 0 && FInputBuffer->Size() >= AByteCount) break;
      CheckForDisconnect(true, true);
    }
    FInputBuffer->ExtractToBytes(VBuffer, AByteCount, AAppend);
  } else if (AByteCount < 0) {
    // With bytes already buffered only poll, so that buffered data is never
    // held back waiting for more.
    FillInputBuffer(false, InputBufferIsEmpty() ? IdTimeoutDefault : 0, false);
    CheckForDisconnect(true, true);
    FInputBuffer->ExtractToBytes(VBuffer, -1, AAppend);
  }
}

// Copies AByteCount bytes, or everything up to the close, to the stream at its position. A count
// of -1 without AReadUntilDisconnect means the size comes first on the wire; other negative counts
// read to the close. When both a count and AReadUntilDisconnect are given, the count serves only
// to size the stream ahead.
void TIdIOHandler::ReadStream(TStream& AStream, std::int64_t AByteCount, bool AReadUntilDisconnect) {
  const auto use = LockUse();
  if (AByteCount == -1 && !AReadUntilDisconnect) {
    // The prefix takes 8 bytes with FLargeStream and 4 without, matching what Write puts before a
    // stream.
    AByteCount = FLargeStream ? ReadInt64() : static_cast<std::int64_t>(ReadLongInt());
  }
  auto* const memory = dynamic_cast<TMemoryStream*>(&AStream);
  if (AByteCount >= 0) {
    const std::int64_t position = AStream.Position();
    if (AByteCount > kMaxInt64 - position) throw EIdIOHandlerStreamDataTooLarge(RSDataTooLarge);
    const std::int64_t wanted = PresizedCapacity(position, AByteCount);
    if (memory != nullptr) {
      // Room without zero-filling it: the bytes are about to be written.
      if (memory->Capacity() < wanted) memory->SetCapacity(wanted);
    } else if (AStream.Size() < wanted) {
      AStream.SetSize(wanted);
      // Resizing may move the position, and the data has to go where the caller left it.
      AStream.SetPosition(position);
    }
  } else {
    AReadUntilDisconnect = true;
  }

  // Reading to the close has no known size, so 0 is announced.
  BeginWork(TWorkMode::wmRead, AReadUntilDisconnect ? 0 : AByteCount);
  const ScopeExit finish([this, &AStream] {
    EndWork(TWorkMode::wmRead);
    try {
      const std::int64_t pos = AStream.Position();
      // Cuts off room that was made ahead but not filled, after a failure as well. Content the
      // stream had beyond the final position goes too.
      if (AStream.Size() > pos) AStream.SetSize(pos);
    } catch (...) {
      // Cutting back a stream that refuses is not worth losing the
      // exception already on its way.
    }
  });

  std::int64_t left = AByteCount;
  // What arrived before the call.
  if (!InputBufferIsEmpty()) {
    const int take = AReadUntilDisconnect ? FInputBuffer->Size()
                                          : static_cast<int>(std::min<std::int64_t>(left, FInputBuffer->Size()));
    FInputBuffer->ExtractToStream(AStream, take);
    if (!AReadUntilDisconnect) left -= take;
  }
  // Served from the buffer alone (a chunk of one byte, say): no receive
  // array is made for it.
  if (!AReadUntilDisconnect && left < 1) return;
  // An intercept has to see the bytes, which the direct path would bypass.
  if (memory != nullptr && FIntercept == nullptr) {
    ReceiveIntoMemory(*memory, left, AReadUntilDisconnect);
    return;
  }

  // What arrives goes to the stream as it is buffered; a whole receive
  // wanted with nothing buffered skips the input buffer.
  const int chunkSize = std::max(FRecvBufferSize, 1);
  TIdOctets chunk;
  for (;;) {
    const int size = AReadUntilDisconnect ? chunkSize : static_cast<int>(std::min<std::int64_t>(left, chunkSize));
    if (size < 1) break;
    if (!InputBufferIsEmpty()) {
      const int take = std::min(size, FInputBuffer->Size());
      FInputBuffer->ExtractToStream(AStream, take);
      if (!AReadUntilDisconnect) left -= take;
      continue;
    }
    try {
      // A receive straight into the chunk could not give back surplus bytes, so it is used when a
      // whole chunk is wanted. A shorter rest goes through the input buffer, where bytes beyond it
      // stay for the next read.
      if (size == chunkSize && FIntercept == nullptr) {
        chunk.resize(static_cast<std::size_t>(chunkSize));
        const int n = ReceiveDirect(chunk.data(), chunkSize);
        AStream.WriteBuffer(chunk.data(), n);
        if (!AReadUntilDisconnect) left -= n;
      } else if (FillInputBuffer(false, IdTimeoutDefault, true) <= 0) {
        CheckForDisconnect(true, true);
      }
    } catch (const EIdConnClosedGracefully&) {
      // The close is the normal end of a read to the close, but an error when counted bytes are
      // still due.
      if (!AReadUntilDisconnect) throw;
      break;
    }
  }
}

// Receives straight into the stream's memory. The input buffer must be empty at the start and no
// intercept set: a direct receive would otherwise put new bytes ahead of buffered ones. ReadStream
// sees to both.
void TIdIOHandler::ReceiveIntoMemory(TMemoryStream& AStream, std::int64_t ALeft, bool AReadUntilDisconnect) {
  while (AReadUntilDisconnect || ALeft > 0) {
    if (!AReadUntilDisconnect && ALeft < FRecvBufferSize) {
      // A short rest comes through the input buffer, so that its receive
      // also brings what follows (the next chunk's size line, say).
      if (InputBufferIsEmpty() && FillInputBuffer(false, IdTimeoutDefault, true) <= 0) CheckForDisconnect(true, true);
      const int take = static_cast<int>(std::min<std::int64_t>(ALeft, FInputBuffer->Size()));
      if (AStream.Room() < take) AStream.SetCapacity(PresizedCapacity(AStream.Position(), ALeft));
      if (take > 0) FInputBuffer->ExtractToStream(AStream, take);
      ALeft -= take;
      continue;
    }
    if (AStream.Room() < 1) {
      // A count may come from the peer: room is made as the bytes arrive,
      // never more than kMaxStreamPresize ahead of them nor past the count.
      // Reading to the close grows by half, within the same bound.
      const std::int64_t ahead =
          AReadUntilDisconnect ? std::clamp(AStream.Capacity() / 2, kMinStreamGrowth, kMaxStreamPresize) : ALeft;
      AStream.SetCapacity(PresizedCapacity(AStream.Position(), ahead));
    }
    // The length of a receive is an int, so larger room is filled over several rounds.
    std::int64_t want = std::min<std::int64_t>(AStream.Room(), IdMaxInt);
    if (!AReadUntilDisconnect) want = std::min(want, ALeft);
    int received = 0;
    try {
      received = ReceiveDirect(AStream.Memory() + AStream.Position(), static_cast<int>(want));
    } catch (const EIdConnClosedGracefully&) {
      if (!AReadUntilDisconnect) throw;
      return;
    }
    // The bytes are already in place; this makes them part of the stream, which is why it follows
    // a successful receive.
    AStream.CommitWrite(received);
    if (!AReadUntilDisconnect) ALeft -= received;
  }
}

// Receives into the caller's memory without counting read work. Returns 0 when bytes are buffered,
// which must be read first, or when an intercept needs to see the data. The caller reports what it
// used with TakeAhead and returns the rest with PutBack.
int TIdIOHandler::ReceiveAhead(std::uint8_t* VBuffer, int ALength) {
  const auto use = LockUse();
  if (!InputBufferIsEmpty() || FIntercept != nullptr || ALength < 1) return 0;
  return ReceiveOnce(VBuffer, ALength);
}

// Waits until the input buffer has grown and returns by how much. The bytes stay there, and a
// time-out or close raises.
int TIdIOHandler::ReceiveMore() {
  const auto use = LockUse();
  for (;;) {
    const int added = FillInputBuffer(false, IdTimeoutDefault, true);
    if (added > 0) return added;
    CheckForDisconnect(true, true);
  }
}

// Counts bytes that came through ReceiveAhead and so were not counted by a removal from the input
// buffer.
void TIdIOHandler::TakeAhead(int ACount) {
  if (ACount > 0) DoWork(TWorkMode::wmRead, ACount);
}

void TIdIOHandler::PutBack(const std::uint8_t* ABytes, int ACount) {
  const auto use = LockUse();
  // Writing appends, so bytes put back behind newer ones would be read out of order.
  if (!InputBufferIsEmpty()) throw EIdException(RSPutBackNotEmpty);
  if (ACount > 0) FInputBuffer->Write(ABytes, ACount);
}

// ABytes counts bytes, not characters: with a multi-byte encoding the text can be shorter.
String TIdIOHandler::ReadString(int ABytes, TEncoding* AByteEncoding) {
  if (ABytes < 1) return String();
  TIdOctets bytes;
  ReadBytes(bytes, ABytes, false);
  return ResolveByteEncoding(AByteEncoding)->GetString(bytes);
}

std::uint8_t TIdIOHandler::ReadByte() {
  TIdOctets bytes;
  ReadBytes(bytes, 1, false);
  return bytes[0];
}

// Adds one byte at a time until the bytes form a character. In UTF-8, 0xC3 alone decodes to
// U+FFFD, which encodes to other bytes, so it reads on; with 0xA9 added, the text encodes back to
// the same two bytes and the loop ends.
char16_t TIdIOHandler::ReadChar(TEncoding* AByteEncoding) {
  const auto use = LockUse();
  TEncoding* encoding = ResolveByteEncoding(AByteEncoding);
  // Bounds the bytes taken for input that never decodes cleanly; then the first character of the
  // last decoding is returned.
  const int most = std::max(encoding->GetMaxByteCount(2), 1);
  TIdOctets bytes;
  String text;
  for (int i = 0; i < most; ++i) {
    ReadBytes(bytes, 1, true);
    text = encoding->GetString(bytes);
    if (text.empty()) continue;
    // A single-byte encoding decodes every byte; otherwise a lenient decoder
    // turns an incomplete sequence into U+FFFD, so the bytes count as one
    // character only once they are exactly its encoding.
    if (encoding->IsSingleByte() || encoding->GetBytes(text) == bytes) break;
  }
  return text.empty() ? char16_t{0} : text[0];
}

// With AConvert the bytes are in network order: 0x01, 0x02 reads as 258. The other integer reads
// work the same way.
std::uint16_t TIdIOHandler::ReadWord(bool AConvert) {
  TIdOctets bytes;
  ReadBytes(bytes, 2, false);
  return BytesValue<std::uint16_t>(bytes, AConvert);
}

std::int16_t TIdIOHandler::ReadSmallInt(bool AConvert) {
  TIdOctets bytes;
  ReadBytes(bytes, 2, false);
  return BytesValue<std::int16_t>(bytes, AConvert);
}

std::uint32_t TIdIOHandler::ReadLongWord(bool AConvert) {
  TIdOctets bytes;
  ReadBytes(bytes, 4, false);
  return BytesValue<std::uint32_t>(bytes, AConvert);
}

std::int32_t TIdIOHandler::ReadLongInt(bool AConvert) {
  TIdOctets bytes;
  ReadBytes(bytes, 4, false);
  return BytesValue<std::int32_t>(bytes, AConvert);
}

std::int64_t TIdIOHandler::ReadInt64(bool AConvert) {
  TIdOctets bytes;
  ReadBytes(bytes, 8, false);
  return BytesValue<std::int64_t>(bytes, AConvert);
}

void TIdIOHandler::ReadStrings(TStrings& ADest, int AReadLinesCount, TEncoding* AByteEncoding) {
  const auto use = LockUse();
  // A negative count means the sender put the number of lines first, as Write does for a string
  // list with AWriteLinesCount.
  if (AReadLinesCount < 0) AReadLinesCount = ReadLongInt();
  for (int i = 0; i < AReadLinesCount; ++i) ADest.Add(ReadLn(AByteEncoding));
}

void TIdIOHandler::Capture(TStream& ADest, const String& ADelim, bool AUsesDotTransparency, TEncoding* AByteEncoding) {
  int count = 0;
  CaptureLines(&ADest, nullptr, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStream& ADest, int& VLineCount, const String& ADelim, bool AUsesDotTransparency,
                           TEncoding* AByteEncoding) {
  CaptureLines(&ADest, nullptr, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStrings& ADest, const String& ADelim, bool AUsesDotTransparency, TEncoding* AByteEncoding) {
  int count = 0;
  CaptureLines(nullptr, &ADest, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStrings& ADest, int& VLineCount, const String& ADelim, bool AUsesDotTransparency,
                           TEncoding* AByteEncoding) {
  CaptureLines(nullptr, &ADest, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

// Reads lines up to one equal to ADelim, which is consumed but not stored. VLineCount starts from
// 0 and is raised line by line, so after an exception it tells how many were stored.
void TIdIOHandler::CaptureLines(TStream* ADestStream, TStrings* ADestList, int& VLineCount, const String& ADelim,
                                bool AUsesDotTransparency, TEncoding* AByteEncoding) {
  const auto use = LockUse();
  VLineCount = 0;
  if (ADestStream == nullptr && ADestList == nullptr) throw EIdObjectTypeNotSupported(RSObjectTypeNotSupported);
  TEncoding* encoding = ResolveByteEncoding(AByteEncoding);
  BeginWork(TWorkMode::wmRead);
  const ScopeExit finish([this] { EndWork(TWorkMode::wmRead); });
  for (;;) {
    String line = ReadLn(encoding);
    if (line == ADelim) break;
    if (FMaxCapturedLines > 0 && VLineCount > FMaxCapturedLines) {
      throw EIdMaxCaptureLineExceeded(RSMaximumNumberOfCaptureLineExceeded);
    }
    // Comes after the ADelim test: a line sent as ".." is stored as "." and does not end the
    // capture.
    if (AUsesDotTransparency && line.size() >= 2 && line[0] == u'.' && line[1] == u'.') line.erase(0, 1);
    ++VLineCount;
    if (ADestList != nullptr) {
      ADestList->Add(line);
    } else {
      // ReadLn dropped the line end, so each line goes to the stream with CR LF, whichever end it
      // arrived with.
      const TIdOctets bytes = encoding->GetBytes(line + u"\r\n");
      ADestStream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
  }
}

// Drops exactly AByteCount bytes and leaves what follows in the input buffer: for 10 bytes with 25
// buffered, 15 remain. A close before the count is reached raises.
void TIdIOHandler::Discard(std::int64_t AByteCount) {
  const auto use = LockUse();
  if (AByteCount <= 0) return;
  BeginWork(TWorkMode::wmRead, AByteCount);
  const ScopeExit finish([this] { EndWork(TWorkMode::wmRead); });
  std::int64_t left = AByteCount;
  for (;;) {
    if (!InputBufferIsEmpty()) {
      const int n = static_cast<int>(std::min<std::int64_t>({left, IdMaxInt, FInputBuffer->Size()}));
      FInputBuffer->Remove(n);
      left -= n;
    }
    if (left <= 0) break;
    if (FillInputBuffer(false, IdTimeoutDefault, true) <= 0) CheckForDisconnect(true, true);
  }
}

// Drops input until the connection closes, which is the normal end and is not raised. A time-out
// or another error is passed on once the buffer is empty.
void TIdIOHandler::DiscardAll() {
  const auto use = LockUse();
  BeginWork(TWorkMode::wmRead);
  const ScopeExit finish([this] { EndWork(TWorkMode::wmRead); });
  try {
    if (!InputBufferIsEmpty()) FInputBuffer->Remove(FInputBuffer->Size());
    for (;;) {
      if (FillInputBuffer(false, IdTimeoutDefault, true) > 0) {
        FInputBuffer->Remove(FInputBuffer->Size());
      } else {
        CheckForDisconnect(true, true);
      }
    }
  } catch (const EIdConnClosedGracefully&) {
    FInputBuffer->Clear();
  } catch (...) {
    FInputBuffer->Clear();
    throw;
  }
}

bool TIdIOHandler::InputBufferIsEmpty() const { return FInputBuffer->Size() == 0; }

String TIdIOHandler::InputBufferAsString(TEncoding* AByteEncoding) {
  const auto use = LockUse();
  return FInputBuffer->ExtractToString(-1, ResolveByteEncoding(AByteEncoding));
}

void TIdIOHandler::InputBufferToStream(TStream& AStream, int AByteCount) {
  const auto use = LockUse();
  FInputBuffer->ExtractToStream(AStream, AByteCount);
}

String TIdIOHandler::AllData(TEncoding* AByteEncoding) {
  const auto use = LockUse();
  try {
    if (Connected()) {
      // A time-out gives -1 and the loop polls again; it ends at 0, the close, or at an exception.
      while (FillInputBuffer(false, kAllDataWait, false) != 0) {}
    }
  } catch (...) {
    // Whatever went wrong, what arrived is the answer.
  }
  return InputBufferAsString(AByteEncoding);
}

// Waiting for "OK" with "abcOKx" buffered returns "abc", or "abcOK" when AInclusive is set. The
// text before the match is removed in any case; ARemoveFromBuffer decides whether "OK" goes too or
// stays in front of "x".
String TIdIOHandler::WaitFor(const String& AString, bool ARemoveFromBuffer, bool AInclusive, TEncoding* AByteEncoding,
                             int ATimeout) {
  const auto use = LockUse();
  TEncoding* encoding = ResolveByteEncoding(AByteEncoding);
  const TIdOctets pattern = TextToBytes(AString, encoding);
  if (pattern.empty()) return String();
  const int patternLength = static_cast<int>(pattern.size());
  int found = -1;
  int searchStart = 0;
  for (;;) {
    const int n = FInputBuffer->Size();
    if (n > searchStart) {
      found = FInputBuffer->IndexOf(pattern, searchStart);
      if (found >= 0) break;
      searchStart = std::max(n - (patternLength - 1), 0);
    }
    // Raises at a close even with bytes buffered, as they have just been searched without a match.
    CheckForDisconnect(true, true);
    FillInputBuffer(true, ATimeout, true);
  }
  String result = FInputBuffer->ExtractToString(found, encoding);
  if (ARemoveFromBuffer) {
    if (AInclusive) {
      result += FInputBuffer->ExtractToString(patternLength, encoding);
    } else {
      FInputBuffer->Remove(patternLength);
    }
  } else if (AInclusive) {
    result += AString;
  }
  return result;
}

// Reads typed input up to a CR or LF, applying backspace and tabs and echoing when asked.
// Characters beyond the length limit are dropped without echo, but reading goes on to the end of
// the line.
String TIdIOHandler::InputLn(const String& AMask, bool AEcho, int ATabWidth, int AMaxLineLength,
                             TEncoding* AByteEncoding) {
  const auto use = LockUse();
  TEncoding* encoding = ResolveByteEncoding(AByteEncoding);
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  String result;
  for (;;) {
    const char16_t c = ReadChar(encoding);
    if (c == u'\r' || c == u'\n') {
      // A CR LF pair ends one line, not two.
      if (c == u'\r' && !InputBufferIsEmpty() && FInputBuffer->PeekByte(0) == 0x0A) FInputBuffer->Remove(1);
      break;
    }
    if (c == u'\b' || c == 0x7F) {
      if (!result.empty()) {
        result.pop_back();
        // Steps back, overwrites the character with a blank and steps back again.
        if (AEcho) Write(String(u"\b \b"), encoding);
      }
      continue;
    }
    // Fills up to the next tab stop: with a width of 8 and 5 characters so far, a tab becomes 3
    // blanks.
    String add =
        c == u'\t' && ATabWidth > 0
            ? String(static_cast<std::size_t>(ATabWidth) - result.size() % static_cast<std::size_t>(ATabWidth), u' ')
            : String(1, c);
    if (AMaxLineLength > 0) {
      const std::size_t room =
          result.size() < static_cast<std::size_t>(AMaxLineLength) ? AMaxLineLength - result.size() : 0;
      if (add.size() > room) add.resize(room);
    }
    if (add.empty()) continue;
    result += add;
    if (AEcho) {
      if (AMask.empty()) {
        Write(add, encoding);
      } else {
        String masked;
        // One mask per character added, so a tab expanded to 3 blanks echoes 3 masks.
        for (std::size_t i = 0; i < add.size(); ++i) masked += AMask;
        Write(masked, encoding);
      }
    }
  }
  if (AEcho) WriteLn(encoding);
  return result;
}

// --------------------------------------------------------------------- writing

std::size_t WriteCount(std::size_t ASize, int ALength, int AOffset) {
  // Of 10 bytes from offset 4, a length of -1 or 20 gives 6 and a length of 3 gives 3. An offset
  // that is negative or at the end gives 0.
  if (AOffset < 0 || static_cast<std::size_t>(AOffset) >= ASize) return 0;
  const std::size_t available = ASize - static_cast<std::size_t>(AOffset);
  return ALength >= 0 && static_cast<std::size_t>(ALength) < available ? static_cast<std::size_t>(ALength) : available;
}

// Sends everything from AOffset to the end in pieces of at most FSendBufferSize bytes, for amounts
// whose size does not fit the int lengths used elsewhere. ADirect keeps a call from WriteDirect
// from landing in the write buffer.
void TIdIOHandler::WriteInPieces(const TIdOctets& ABuffer, std::size_t AOffset, bool ADirect) {
  const auto use = LockUse();
  const auto most = static_cast<std::size_t>(std::max(FSendBufferSize, 1));
  TIdOctets piece;
  for (std::size_t offset = AOffset; offset < ABuffer.size();) {
    const std::size_t n = std::min(ABuffer.size() - offset, most);
    piece.assign(ABuffer.begin() + static_cast<std::ptrdiff_t>(offset),
                 ABuffer.begin() + static_cast<std::ptrdiff_t>(offset + n));
    if (ADirect) {
      WriteDirect(piece);
    } else {
      Write(piece);
    }
    offset += n;
  }
}

void TIdIOHandler::Write(const TIdOctets& ABuffer, int ALength, int AOffset) {
  const auto use = LockUse();
  const std::size_t count = WriteCount(ABuffer.size(), ALength, AOffset);
  if (count == 0) return;
  if (count > static_cast<std::size_t>(IdMaxInt)) {
    WriteInPieces(ABuffer, static_cast<std::size_t>(AOffset), false);
    return;
  }
  const int n = static_cast<int>(count);
  if (FWriteBuffer != nullptr) {
    WriteBuffered(ABuffer, n, AOffset);
  } else {
    WriteDirect(ABuffer, n, AOffset);
  }
}

void TIdIOHandler::WriteBuffered(const TIdOctets& ABuffer, int ALength, int AOffset) {
  const auto use = LockUse();
  FWriteBuffer->Write(ABuffer, ALength, AOffset);
  if (FWriteBufferThreshold > 0) {
    // With a threshold of 100 and 250 bytes buffered, two blocks of 100 are sent and 50 stay. The
    // pointer is tested each time because a work event raised by the flush could close the buffer.
    while (FWriteBuffer != nullptr && FWriteBuffer->Size() >= FWriteBufferThreshold) {
      WriteBufferFlush(FWriteBufferThreshold);
    }
  }
}

void TIdIOHandler::WriteDirect(const TIdOctets& ABuffer, int ALength, int AOffset) {
  const auto use = LockUse();
  CheckForDisconnect(true, true);
  const std::size_t count = WriteCount(ABuffer.size(), ALength, AOffset);
  if (count > static_cast<std::size_t>(IdMaxInt)) {
    WriteInPieces(ABuffer, static_cast<std::size_t>(AOffset), true);
    return;
  }
  int left = static_cast<int>(count);
  const TIdOctets* source = &ABuffer;
  int offset = AOffset;
  TIdOctets copy;
  if (FIntercept != nullptr) {
    // The intercept works on a copy, as the caller's bytes are const. What it leaves, possibly of
    // another length, is what gets sent.
    if (left > 0) copy.assign(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + left);
    FIntercept->Send(copy);
    source = &copy;
    offset = 0;
    left = static_cast<int>(copy.size());
  }
  while (left > 0) {
    // A transport may take fewer bytes than offered; the loop sends the rest from the new offset.
    const int sent = SendChunk(*source, offset, left);
    if (sent < 0) RaiseIOError(CloseOnTransportError(sent));
    if (sent == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    // A transport that takes nothing is closed, even while unread input
    // keeps the check above from raising: never loop on it.
    if (sent == 0) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    // Counts bytes as sent, after any change by the intercept.
    DoWork(TWorkMode::wmWrite, sent);
    offset += sent;
    left -= sent;
  }
}

void TIdIOHandler::Write(const String& AOut, TEncoding* AByteEncoding) {
  if (AOut.empty()) return;
  Write(TextToBytes(AOut, ResolveByteEncoding(AByteEncoding)));
}

void TIdIOHandler::Write(std::uint8_t AValue) { Write(TIdOctets{AValue}); }

void TIdIOHandler::Write(char16_t AValue, TEncoding* AByteEncoding) {
  Write(TextToBytes(AValue, ResolveByteEncoding(AByteEncoding)));
}

// Each type keeps its own width on the wire: with AConvert a 16-bit 258 goes out as 0x01, 0x02 and
// a 32-bit one as 0x00, 0x00, 0x01, 0x02.
void TIdIOHandler::Write(std::uint16_t AValue, bool AConvert) { Write(ValueBytes(AValue, AConvert)); }
void TIdIOHandler::Write(std::int16_t AValue, bool AConvert) { Write(ValueBytes(AValue, AConvert)); }
void TIdIOHandler::Write(std::uint32_t AValue, bool AConvert) { Write(ValueBytes(AValue, AConvert)); }
void TIdIOHandler::Write(std::int32_t AValue, bool AConvert) { Write(ValueBytes(AValue, AConvert)); }
void TIdIOHandler::Write(std::int64_t AValue, bool AConvert) { Write(ValueBytes(AValue, AConvert)); }

void TIdIOHandler::Write(const TStrings& AValue, bool AWriteLinesCount, TEncoding* AByteEncoding) {
  const auto use = LockUse();
  // Opens a write buffer to gather the lines, unless the caller already has one. That one is
  // neither flushed nor cancelled here, since it may hold the caller's own data.
  const bool opened = FWriteBuffer == nullptr;
  if (opened) WriteBufferOpen();
  try {
    if (AWriteLinesCount) Write(static_cast<std::int32_t>(AValue.Count()));
    for (int i = 0; i < AValue.Count(); ++i) WriteLn(AValue[i], AByteEncoding);
  } catch (...) {
    if (opened) WriteBufferCancel();
    throw;
  }
  if (opened) WriteBufferClose();
}

// A negative ASize sends from the position to the end, 0 the whole stream from its start, and a
// positive one that many bytes from the position.
void TIdIOHandler::Write(TStream& AStream, std::int64_t ASize, bool AWriteByteCount) {
  const auto use = LockUse();
  if (ASize < 0) {
    ASize = AStream.Size() - AStream.Position();
  } else if (ASize == 0) {
    ASize = AStream.Size();
    AStream.SetPosition(0);
  }
  if (AWriteByteCount) {
    if (FLargeStream) {
      Write(ASize);
    } else {
      // The 4-byte prefix is signed, so a larger size needs FLargeStream and its 8 bytes.
      if (ASize > IdMaxInt) throw EIdIOHandlerRequiresLargeStream(RSRequiresLargeStream);
      Write(static_cast<std::int32_t>(ASize));
    }
  }
  BeginWork(TWorkMode::wmWrite, ASize);
  const ScopeExit finish([this] { EndWork(TWorkMode::wmWrite); });
  TIdOctets chunk;
  while (ASize > 0) {
    const int size = static_cast<int>(std::min<std::int64_t>(ASize, std::max(FSendBufferSize, 1)));
    chunk.resize(static_cast<std::size_t>(size));
    const std::int64_t got = AStream.Read(chunk.data(), size);
    // The stream ended before the announced size; a short read alone is fine, as the loop asks
    // again for the rest.
    if (got <= 0) throw EIdNoDataToRead(RSNoDataToRead);
    Write(chunk, static_cast<int>(got), 0);
    ASize -= got;
  }
}

void TIdIOHandler::WriteLn(TEncoding* AEncoding) { Write(String(u"\r\n"), AEncoding); }

void TIdIOHandler::WriteLn(const String& AOut, TEncoding* AByteEncoding) { Write(AOut + u"\r\n", AByteEncoding); }

// Doubles a leading dot so that a line "." is not taken for the end mark; ReadLnRFC undoes it.
void TIdIOHandler::WriteLnRFC(const String& AOut, TEncoding* AByteEncoding) {
  if (!AOut.empty() && AOut[0] == u'.') {
    WriteLn(u"." + AOut, AByteEncoding);
  } else {
    WriteLn(AOut, AByteEncoding);
  }
}

void TIdIOHandler::WriteRFCStrings(const TStrings& AStrings, bool AWriteTerminator, TEncoding* AByteEncoding) {
  const auto use = LockUse();
  for (int i = 0; i < AStrings.Count(); ++i) WriteLnRFC(AStrings[i], AByteEncoding);
  // Goes through WriteLn, because WriteLnRFC would double the dot and the reader would miss the
  // end.
  if (AWriteTerminator) WriteLn(u".", AByteEncoding);
}

std::int64_t TIdIOHandler::WriteFile(const String& AFile, bool /*AEnableTransferFile*/) {
  const auto use = LockUse();
  if (!FileExists(AFile)) throw EIdFileNotFound(FormatEnglish(RSFileNotFound, {AFile}));
  TFileStream stream(AFile, fmOpenRead);
  const std::int64_t size = stream.Size();
  // A size of 0 stands for the whole stream, and no byte count is sent ahead of it.
  Write(stream, 0, false);
  return size;
}

// Opening again while a buffer is open discards its unsent bytes and replaces the threshold.
void TIdIOHandler::WriteBufferOpen(int AThreshold) {
  const auto use = LockUse();
  if (FWriteBuffer != nullptr) {
    FWriteBuffer->Clear();
  } else {
    FWriteBuffer = std::make_unique<TIdBuffer>();
  }
  FWriteBufferThreshold = AThreshold;
}

// A negative count sends everything buffered. The bytes leave the buffer before they are sent, so
// a failed send does not leave them there for another flush.
void TIdIOHandler::WriteBufferFlush(int AByteCount) {
  const auto use = LockUse();
  if (FWriteBuffer == nullptr || FWriteBuffer->Size() == 0) return;
  const int count = AByteCount < 0 ? FWriteBuffer->Size() : std::min(AByteCount, FWriteBuffer->Size());
  if (count < 1) return;
  TIdOctets bytes;
  FWriteBuffer->ExtractToBytes(bytes, count, true);
  // Write would put the bytes back into the buffer just emptied.
  WriteDirect(bytes);
}

void TIdIOHandler::WriteBufferClose() {
  const auto use = LockUse();
  // The buffer is released even when the flush raises, so later writes go straight out.
  const ScopeExit finish([this] { FWriteBuffer.reset(); });
  WriteBufferFlush();
}

void TIdIOHandler::WriteBufferClear() {
  const auto use = LockUse();
  if (FWriteBuffer != nullptr) FWriteBuffer->Clear();
}

void TIdIOHandler::WriteBufferCancel() {
  const auto use = LockUse();
  // Emptied first, so that the flush in WriteBufferClose finds nothing to send.
  WriteBufferClear();
  WriteBufferClose();
}

}  // namespace vextor
