/*
 * Carries a connection handler's bytes over a real socket, and keeps small class records from
 * which handlers are created by type. Open prepares the binding and, once host and port are known,
 * runs ConnectTransport, which either connects one bound socket or adopts the winner of a race
 * across the addresses of a name. After that, reads, writes and waits go through the binding, and
 * failed calls are sorted into lost connections and other socket errors. An operation deadline,
 * when set, shortens connects, sends and waits alike. A connect with a time limit on a single
 * address runs in a helper thread while the caller waits for it.
 */
#include "net/io_handler_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "net/address_race.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/scope_exit.h"
#include "platform/sockets.h"
#include "platform/streams.h"
#include "text/utils.h"

namespace vextor {

namespace {

// The most one sendfile call is asked to send.
constexpr std::int64_t kSendFileChunk = std::int64_t{1} << 30;
// The longest single wait of a connect with a time-out, in milliseconds.
constexpr int kConnectWaitStep = 125;

}  // namespace

// ------------------------------------------------------------ class records

bool TIdIOHandlerClass::InheritsFrom(const TIdIOHandlerClass* AClass) const {
  // The walk starts at this record itself, so a class inherits from itself; a null AClass matches
  // nothing and gives false.
  for (const TIdIOHandlerClass* c = this; c != nullptr; c = c->FParent) {
    // Comparing addresses is enough because each description below is a function-local static that
    // exists once.
    if (c == AClass) return true;
  }
  return false;
}

// A record without a factory describes a class that cannot be created by itself, such as the two
// base records below; asking for one raises EIdException with the class name.
std::unique_ptr<TIdIOHandler> TIdIOHandlerClass::Create(TComponent* AOwner) const {
  if (FFactory == nullptr) throw EIdException(FormatEnglish(RSIOHandlerTypeNotInstalled, {FClassName}));
  return FFactory(AOwner);
}

const TIdIOHandlerClass& IOHandlerBaseClass() {
  static const TIdIOHandlerClass description(u"TIdIOHandler", nullptr, nullptr);
  return description;
}

const TIdIOHandlerClass& TIdIOHandlerSocket::ClassType() {
  static const TIdIOHandlerClass description(u"TIdIOHandlerSocket", &IOHandlerBaseClass(), nullptr);
  return description;
}

const TIdIOHandlerClass& TIdIOHandlerStack::ClassType() {
  // Asking for the parent here builds its record first, so the chain is complete whatever order
  // the records are first used in.
  static const TIdIOHandlerClass description(
      u"TIdIOHandlerStack", &TIdIOHandlerSocket::ClassType(),
      [](TComponent* AOwner) -> std::unique_ptr<TIdIOHandler> { return std::make_unique<TIdIOHandlerStack>(AOwner); });
  return description;
}

// ----------------------------------------------------------- socket handler

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  // The socket goes first: the base destructor only closes the handler.
  FBinding.reset();
}

bool TIdIOHandlerSocket::UseNagle() const { return FBinding != nullptr ? FBinding->UseNagle() : FUseNagle; }

// The value is kept even when a binding exists, because ConnectTransport and TakeConnectedSocket
// apply FUseNagle to each new socket.
void TIdIOHandlerSocket::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FBinding != nullptr) FBinding->SetUseNagle(AValue);
}

namespace {

bool IsIPv6Literal(StringView AHost) { return AHost.find(u':') != StringView::npos; }

}  // namespace

// Host "::1" with port 8080 and default port 80 gives "[::1]:8080"; with port 80 it gives "[::1]",
// since the default port is left out.
String TIdIOHandlerSocket::Destination() const {
  String result;
  if (IsIPv6Literal(Host())) {
    result.reserve(Host().size() + 2);
    result.push_back(u'[');
    result += Host();
    result.push_back(u']');
  } else {
    result = Host();
  }
  if (Port() > 0 && Port() != FDefaultPort) result += u":" + IntToStr(Port());
  return result;
}

void TIdIOHandlerSocket::SetDestination(const String& AValue) {
  // RFC 3986 section 3.2.2: an IPv6 literal is written in brackets, so its
  // own colons do not separate the port.
  if (!AValue.empty() && AValue.front() == u'[') {
    const std::size_t closeBracket = AValue.find(u']');
    if (closeBracket != String::npos) {
      String rest = AValue.substr(closeBracket + 1);
      if (!rest.empty() && rest.front() != u':') {
        // Something other than ":port" follows the literal: fall back to
        // the plain rule below.
      } else {
        // For "[::1]:80" the closing bracket is at index 4, so the three characters from index 1,
        // "::1", become the host and "80" the port. Without a port after the bracket, the port
        // keeps its value.
        SetHost(AValue.substr(1, closeBracket - 1));
        if (!rest.empty()) SetPort(TrimStrToIntDef(StringView(rest).substr(1, 255), FDefaultPort));
        return;
      }
    }
  }
  // The last colon separates the port; text after it that is not a number selects FDefaultPort.
  const std::size_t colon = AValue.rfind(u':');
  if (colon == String::npos) return;
  SetHost(AValue.substr(0, colon));
  SetPort(TrimStrToIntDef(StringView(AValue).substr(colon + 1, 255), FDefaultPort));
}

void TIdIOHandlerSocket::Open() {
  const auto use = LockUse();
  TIdIOHandler::Open();
  FConnectTimes = TIdConnectTimes();
  // An existing binding is reset and reused; Close only closes its socket and leaves the object in
  // place.
  if (FBinding != nullptr) {
    FBinding->Reset(true);
  } else {
    FBinding = std::make_unique<TIdSocketHandle>();
  }
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  // Without a host or a positive port, Open stops with a prepared binding and connects nothing.
  if (!Host().empty() && Port() > 0) ConnectTransport();
}

// Creates and binds the socket but does not connect it; the stack handler's override does that
// afterwards. FBinding must exist, which Open ensures.
void TIdIOHandlerSocket::ConnectTransport() {
  DoBeforeBind();
  FBinding->SetIPVersion(FIPVersion);
  FBinding->AllocateSocket(Id_SOCK_STREAM, 0);
  DoSocketAllocated();
  if (!FBoundIP.empty()) FBinding->SetIP(FBoundIP);
  FBinding->SetPort(FBoundPort);
  // Open has set this range already, but the OnBeforeBind and OnSocketAllocated handlers have run
  // since and may have changed it.
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  // Address reuse has an effect on the bind only when it is set before it.
  if (FReuseSocket == TIdReuseSocket::rsTrue) FBinding->SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, 1);
  FBinding->Bind();
  FBinding->SetUseNagle(FUseNagle);
  DoAfterBind();
}

// For a socket that is already connected: there is no bind step, yet the allocation and after-bind
// events still fire, so their handlers see this socket too, only later than on the single-address
// path.
void TIdIOHandlerSocket::TakeConnectedSocket(TIdStackSocketHandle ASocket, TIdIPVersion AIPVersion) {
  FBinding->AdoptConnected(ASocket, AIPVersion);
  DoSocketAllocated();
  FBinding->SetUseNagle(FUseNagle);
  DoAfterBind();
}

void TIdIOHandlerSocket::DoBeforeBind() {
  if (FOnBeforeBind) FOnBeforeBind(this);
}

void TIdIOHandlerSocket::DoAfterBind() {
  if (FOnAfterBind) FOnAfterBind(this);
}

void TIdIOHandlerSocket::DoSocketAllocated() {
  if (FOnSocketAllocated) FOnSocketAllocated(this);
}

void TIdIOHandlerSocket::Close() {
  const auto use = LockUse();
  // The socket is closed before the base Close calls the intercept's Disconnect, so nothing can be
  // sent from there any more.
  if (FBinding != nullptr) FBinding->CloseSocket();
  TIdIOHandler::Close();
}

// Takes no use lock, since the thread being interrupted holds it during its operation and this
// call would wait for the very wait it is meant to end. The flag is set before the shutdown, so
// the woken thread already finds the close marked.
void TIdIOHandlerSocket::Interrupt() {
  TIdIOHandler::Interrupt();
  if (FBinding != nullptr) FBinding->Shutdown();
}

bool TIdIOHandlerSocket::Connected() {
  const auto use = LockUse();
  // Unread input counts as connected even after the socket is gone, so a caller can still read
  // what arrived before the close.
  return (HasTransport() && TIdIOHandler::Connected()) || !InputBufferIsEmpty();
}

bool TIdIOHandlerSocket::HasTransport() { return FBinding != nullptr && FBinding->HandleAllocated(); }

// Results other than Id_SOCKET_ERROR pass through unchanged. For a failure, the last error is
// fetched before anything else can overwrite it, and a code is returned only for a connection
// loss; others raise.
int TIdIOHandlerSocket::FilterIOError(int AResult) {
  if (AResult != Id_SOCKET_ERROR) return AResult;
  const int code = GStack()->WSGetLastError();
  if (!IsConnectionLoss(code)) GStack()->RaiseSocketError(code);
  return code;
}

void TIdIOHandlerSocket::RaiseIOError(int ACode) {
  GStack()->RaiseSocketError(ACode);
  // Not reached: the stack always raises. Kept for the compiler, which
  // cannot see that through the virtual call.
  throw EIdSocketError(ACode, WSTranslateSocketErrorMsg(ACode));
}

std::int64_t TIdIOHandlerSocket::WriteFile(const String& AFile, bool AEnableTransferFile) {
  const auto use = LockUse();
  if (!FileExists(AFile)) return 0;
  // Sending straight from the file would overtake bytes waiting in the write buffer and bypass the
  // intercept, so either of them selects the base version.
  if (!AEnableTransferFile || WriteBufferingActive() || Intercept() != nullptr) {
    return TIdIOHandler::WriteFile(AFile, AEnableTransferFile);
  }
  const int file = ::open(StringToUtf8(AFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) throw EIdFileNotFound(FormatEnglish(RSFileNotFound, {AFile}));
  const ScopeExit closeFile([file] { ::close(file); });
  struct stat info {};
  if (::fstat(file, &info) != 0) RaiseOSError(errno);
  // The size is fixed here, so data appended to the file during the transfer is not sent.
  const std::int64_t size = info.st_size;

  // The buffer is ignored, so a closed connection raises here even while unread input remains.
  CheckForDisconnect(true, true);
  BeginWork(TWorkMode::wmWrite, size);
  const ScopeExit endWork([this] { EndWork(TWorkMode::wmWrite); });
  off_t offset = 0;
  while (offset < size) {
    // A file of 2.5 GiB is requested as 1 GiB, 1 GiB and 0.5 GiB; a call may send less, and the
    // loop continues from the advanced offset.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, kSendFileChunk));
    const ssize_t sent = SockSendFile(FBinding->Handle(), file, &offset, chunk);
    // An error that is no connection loss is raised inside CloseOnTransportError; for a loss the
    // handler is closed first and the code is raised here.
    if (sent < 0) RaiseIOError(CloseOnTransportError(Id_SOCKET_ERROR));
    if (sent == 0) break;  // the file shrank while being sent
    DoWork(TWorkMode::wmWrite, sent);
  }
  // The count actually sent, which is below size when the file shrank.
  return offset;
}

// ------------------------------------------------------------ stack handler

TIdIOHandlerStack::TIdIOHandlerStack(TComponent* AOwner) : TIdIOHandlerSocket(AOwner) {}

int TIdIOHandlerStack::ReceiveChunk(TIdOctets& VBuffer) { return Binding()->Receive(VBuffer); }

int TIdIOHandlerStack::ReceiveInto(std::uint8_t* VBuffer, int ALength) { return Binding()->Receive(VBuffer, ALength); }

int TIdIOHandlerStack::SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) {
  if (HasOperationDeadline()) return SendWithinDeadline(ABuffer.data() + AOffset, ALength);
  return Binding()->Send(ABuffer, AOffset, ALength);
}

// Sends once, when the socket has room, and returns the count accepted, which may be less than
// ALength; the caller sends the rest.
int TIdIOHandlerStack::SendWithinDeadline(const std::uint8_t* ABuffer, int ALength) {
  if (ALength <= 0) return 0;
  for (;;) {
    CheckOperationDeadline();
    pollfd room{Binding()->Handle(), POLLOUT, 0};
    // A poll that runs out goes back to the check above, which raises once the deadline has
    // passed.
    if (SockPoll(&room, 1, WaitWithinDeadline(IdTimeoutInfinite)) == 0) continue;
    // MSG_DONTWAIT keeps a blocking socket from holding the call past the deadline when the room
    // is less than ALength or gone again; a would-block result returns to the poll.
    const ssize_t sent = SockSend(Binding()->Handle(), ABuffer, static_cast<std::size_t>(ALength), MSG_DONTWAIT);
    if (sent >= 0 || SocketLastError() != Id_WSAEWOULDBLOCK) {
      return GStack()->CheckForSocketError(static_cast<int>(sent));
    }
  }
}

bool TIdIOHandlerStack::Readable(int AMSec) {
  if (Binding() == nullptr) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  // Every wait on the socket (TLS's included) ends by the operation's
  // deadline; a poll is left alone.
  if (AMSec == 0 || !HasOperationDeadline()) return Binding()->Readable(AMSec);
  CheckOperationDeadline();
  // With AMSec 5000 and 2000 ms left, the wait is 2000 ms. The check after it tells the two limits
  // apart: a passed deadline raises, while an ordinary time-out returns false.
  if (Binding()->Readable(WaitWithinDeadline(AMSec))) return true;
  CheckOperationDeadline();
  return false;
}

bool TIdIOHandlerStack::Connected() {
  const auto use = LockUse();
  // Pending input is taken in first so that a close by the peer is noticed before the state is
  // judged.
  TakeInPendingInput();
  return TIdIOHandlerSocket::Connected();
}

// A ConnectTimeout of 0 means no limit. With 10000 and 3000 ms left before the deadline, the
// result is 3000; a deadline already passed raises.
int TIdIOHandlerStack::ConnectTimeLimit() const {
  int limit = ConnectTimeout() == 0 ? IdTimeoutInfinite : ConnectTimeout();
  if (HasOperationDeadline()) {
    CheckOperationDeadline();
    limit = WaitWithinDeadline(limit);
  }
  return limit;
}

void TIdIOHandlerStack::ConnectTransport() {
  // Every address of a name, unless the caller chose a local binding (and
  // with it a family) or a family by an address literal.
  const bool everyAddress = ConnectEveryAddress() && BoundIP().empty() && BoundPort() == 0 && BoundPortMin() == 0 &&
                            BoundPortMax() == 0 && ReuseSocket() != TIdReuseSocket::rsTrue && !GStack()->IsIP(Host()) &&
                            CanonicalIPv6Text(Host()).empty();
  if (everyAddress) {
    // Checked before the lookup, so a bad port costs no name resolution.
    if (Port() < 1 || Port() > 65535) GStack()->RaiseSocketError(Id_WSAEINVAL);
    ConnectToEveryAddress();
    return;
  }
  TIdIOHandlerSocket::ConnectTransport();
  if (Port() < 1 || Port() > 65535) GStack()->RaiseSocketError(Id_WSAEINVAL);
  // A literal address of the version is used as it is; a name is resolved.
  const bool literal =
      IPVersion() == TIdIPVersion::Id_IPv6 ? !CanonicalIPv6Text(Host()).empty() : GStack()->IsIP(Host());
  String ip = Host();
  if (!literal) {
    if (OnStatus()) ReportStatus(TIdStatus::hsResolving, {Host()});
    StampedConnectTimes().ResolveStart = ClockTicks();
    ip = GStack()->ResolveHost(Host(), IPVersion());
    StampedConnectTimes().ResolveEnd = ClockTicks();
  }
  Binding()->SetPeer(ip, static_cast<TIdPort>(Port()), IPVersion());
  ReportStatus(TIdStatus::hsConnecting, {Binding()->PeerIP()});
  StampedConnectTimes().ConnectStart = ClockTicks();
  if (HasOperationDeadline()) {
    try {
      ConnectWithTimeout(ConnectTimeLimit());
    } catch (const EIdConnectTimeout&) {
      // If the operation's deadline ended the wait, this raises EIdRequestTimeout instead;
      // otherwise the connect time-out is passed on.
      CheckOperationDeadline();
      throw;
    }
  } else if (ConnectTimeout() != 0) {
    ConnectWithTimeout(ConnectTimeout());
  } else {
    // With neither a deadline nor a connect time-out, the connect blocks the calling thread and
    // needs no helper.
    Binding()->Connect();
  }
  StampedConnectTimes().ConnectEnd = ClockTicks();
}

void TIdIOHandlerStack::ConnectToEveryAddress() {
  DoBeforeBind();
  if (OnStatus()) ReportStatus(TIdStatus::hsResolving, {Host()});
  StampedConnectTimes().ResolveStart = ClockTicks();
  const std::vector<TIdResolvedAddress> addresses = InterleaveFamilies(GStack()->ResolveAddresses(Host()));
  StampedConnectTimes().ResolveEnd = ClockTicks();
  // The connect has what the lookup left of the operation's time.
  const int limit = ConnectTimeLimit();
  // The status names only the first address, although another one may win the race.
  ReportStatus(TIdStatus::hsConnecting, {addresses.front().IP});
  StampedConnectTimes().ConnectStart = ClockTicks();
  TIdRaceWinner winner;
  try {
    winner = RaceConnect(addresses, static_cast<TIdPort>(Port()), limit);
  } catch (const EIdConnectTimeout&) {
    CheckOperationDeadline();
    throw;
  }
  TakeConnectedSocket(winner.Socket, winner.Address.IPVersion);
  StampedConnectTimes().ConnectEnd = ClockTicks();
}

void TIdIOHandlerStack::ConnectWithTimeout(int ATimeout) {
  if (ATimeout == -1) ATimeout = IdTimeoutInfinite;
  // The thread starts connecting as soon as it is constructed.
  TIdConnectThread thread(Binding());
  if (ATimeout < 0) {
    thread.WaitForEnd(-1);
  } else {
    // Waits of at most one step; the wait ends early when the work does.
    const TIdDeadline deadline(ATimeout);
    // A time-out of 300 ms is waited as 125, 125 and 50; a time-out of 0 skips the loop.
    for (int left = deadline.Remaining(); left > 0 && !thread.Terminated(); left = deadline.Remaining()) {
      thread.WaitForEnd(std::min(left, kConnectWaitStep));
    }
  }
  if (!thread.Terminated()) {
    thread.Terminate();
    // Closing the socket makes the blocked connect fail, so the thread ends.
    Close();
    thread.WaitFor();
    throw EIdConnectTimeout(RSConnectTimeout);
  }
  // The join comes before the failure fields are read, so everything the thread wrote is visible
  // here.
  thread.WaitFor();
  if (thread.Failed()) {
    // A socket failure keeps its error code; a failure without one becomes EIdConnectException
    // with the message alone.
    if (thread.LastSocketError() != 0) throw EIdSocketError(thread.LastSocketError(), thread.ExceptionMessage());
    throw EIdConnectException(thread.ExceptionMessage());
  }
}

// ----------------------------------------------------------- connect thread

TIdConnectThread::TIdConnectThread(TIdSocketHandle* ABinding) : FBinding(ABinding), FThread([this] { Execute(); }) {}

// A std::thread destroyed while still joinable ends the program, so the join must happen on every
// way out, exceptions included.
TIdConnectThread::~TIdConnectThread() { WaitFor(); }

// Runs in the helper thread. An exception leaving a thread function would end the program, so each
// one is caught and recorded for ConnectWithTimeout to raise in the caller's thread.
void TIdConnectThread::Execute() {
  try {
    FBinding->Connect();
  } catch (const EIdSocketError& E) {
    // A socket closed by the waiting thread reports a bad handle or a
    // non-socket; that ends the work silently.
    if (E.LastError() != Id_WSAEBADF && E.LastError() != Id_WSAENOTSOCK) {
      FFailed = true;
      FLastSocketError = E.LastError();
      FExceptionMessage = E.Message();
    }
  } catch (const Exception& E) {
    FFailed = true;
    FExceptionMessage = E.Message();
  } catch (const std::exception& E) {
    FFailed = true;
    FExceptionMessage = Utf8ToString(E.what());
  } catch (...) {
    FFailed = true;
  }
  {
    // Setting the flag under the lock keeps a waiter from missing the notification between testing
    // the flag and going to sleep.
    std::lock_guard<std::mutex> guard(FLock);
    FTerminated.store(true);
  }
  FEnded.notify_all();
}

// True once the work has ended, false when AMSec ran out first; a negative AMSec waits without
// limit. Testing the flag again on each wake-up guards against spurious ones.
bool TIdConnectThread::WaitForEnd(int AMSec) {
  std::unique_lock<std::mutex> guard(FLock);
  if (AMSec < 0) {
    FEnded.wait(guard, [this] { return FTerminated.load(); });
    return true;
  }
  return FEnded.wait_for(guard, std::chrono::milliseconds(AMSec), [this] { return FTerminated.load(); });
}

void TIdConnectThread::WaitFor() {
  // After the first join the thread is no longer joinable, so the destructor's later call does
  // nothing.
  if (FThread.joinable()) FThread.join();
}

}  // namespace vextor
