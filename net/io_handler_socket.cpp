#include "net/io_handler_socket.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "platform/scope_exit.h"
#include "platform/sockets.h"
#include "platform/streams.h"
#include "text/utils.h"

namespace vextor {

// ------------------------------------------------------------ class records

bool TIdIOHandlerClass::InheritsFrom(const TIdIOHandlerClass* AClass) const {
  for (const TIdIOHandlerClass* c = this; c != nullptr; c = c->FParent) {
    if (c == AClass) return true;
  }
  return false;
}

std::unique_ptr<TIdIOHandler> TIdIOHandlerClass::Create(TComponent* AOwner) const {
  if (FFactory == nullptr) throw EIdException(FormatEnglish(RSIOHandlerTypeNotInstalled, {FClassName}));
  return FFactory(AOwner);
}

const TIdIOHandlerClass& IOHandlerBaseClass() {
  static const TIdIOHandlerClass LClass(u"TIdIOHandler", nullptr, nullptr);
  return LClass;
}

const TIdIOHandlerClass& TIdIOHandlerSocket::ClassType() {
  static const TIdIOHandlerClass LClass(u"TIdIOHandlerSocket", &IOHandlerBaseClass(), nullptr);
  return LClass;
}

const TIdIOHandlerClass& TIdIOHandlerStack::ClassType() {
  static const TIdIOHandlerClass LClass(
      u"TIdIOHandlerStack", &TIdIOHandlerSocket::ClassType(),
      [](TComponent* AOwner) -> std::unique_ptr<TIdIOHandler> { return std::make_unique<TIdIOHandlerStack>(AOwner); });
  return LClass;
}

// ----------------------------------------------------------- socket handler

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  // The socket goes first: the base destructor only closes the handler.
  FBinding.reset();
}

bool TIdIOHandlerSocket::UseNagle() const { return FBinding != nullptr ? FBinding->UseNagle() : FUseNagle; }

void TIdIOHandlerSocket::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FBinding != nullptr) FBinding->SetUseNagle(AValue);
}

namespace {

bool IsIPv6Literal(StringView AHost) { return AHost.find(u':') != StringView::npos; }

}  // namespace

String TIdIOHandlerSocket::Destination() const {
  String LResult;
  if (IsIPv6Literal(Host())) {
    LResult.reserve(Host().size() + 2);
    LResult.push_back(u'[');
    LResult += Host();
    LResult.push_back(u']');
  } else {
    LResult = Host();
  }
  if (Port() > 0 && Port() != FDefaultPort) LResult += u":" + IntToStr(Port());
  return LResult;
}

void TIdIOHandlerSocket::SetDestination(const String& AValue) {
  // RFC 3986 section 3.2.2: an IPv6 literal is written in brackets, so its
  // own colons do not separate the port.
  if (!AValue.empty() && AValue.front() == u'[') {
    const std::size_t LClose = AValue.find(u']');
    if (LClose != String::npos) {
      String LRest = AValue.substr(LClose + 1);
      if (!LRest.empty() && LRest.front() != u':') {
        // Something other than ":port" follows the literal: fall back to
        // the plain rule below.
      } else {
        SetHost(AValue.substr(1, LClose - 1));
        if (!LRest.empty()) SetPort(TrimStrToIntDef(StringView(LRest).substr(1, 255), FDefaultPort));
        return;
      }
    }
  }
  const std::size_t LColon = AValue.rfind(u':');
  if (LColon == String::npos) return;
  SetHost(AValue.substr(0, LColon));
  SetPort(TrimStrToIntDef(StringView(AValue).substr(LColon + 1, 255), FDefaultPort));
}

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (FBinding != nullptr) {
    FBinding->Reset(true);
  } else {
    FBinding = std::make_unique<TIdSocketHandle>();
  }
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  if (!Host().empty() && Port() > 0) ConnectTransport();
}

void TIdIOHandlerSocket::ConnectTransport() {
  DoBeforeBind();
  FBinding->SetIPVersion(FIPVersion);
  FBinding->AllocateSocket(Id_SOCK_STREAM, 0);
  DoSocketAllocated();
  if (!FBoundIP.empty()) FBinding->SetIP(FBoundIP);
  FBinding->SetPort(FBoundPort);
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  if (FReuseSocket == TIdReuseSocket::rsTrue) FBinding->SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, 1);
  FBinding->Bind();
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
  if (FBinding != nullptr) FBinding->CloseSocket();
  TIdIOHandler::Close();
}

bool TIdIOHandlerSocket::Connected() {
  return (FBinding != nullptr && FBinding->HandleAllocated() && TIdIOHandler::Connected()) || !InputBufferIsEmpty();
}

bool TIdIOHandlerSocket::HasTransport() { return FBinding != nullptr && FBinding->HandleAllocated(); }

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
  if (!FileExists(AFile)) return 0;
  if (!AEnableTransferFile || WriteBufferingActive() || Intercept() != nullptr) {
    return TIdIOHandler::WriteFile(AFile, AEnableTransferFile);
  }
  const int LFile = ::open(StringToUtf8(AFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (LFile < 0) throw EIdFileNotFound(FormatEnglish(RSFileNotFound, {AFile}));
  const ScopeExit closeFile([LFile] { ::close(LFile); });
  struct stat LStat {};
  if (::fstat(LFile, &LStat) != 0) RaiseOSError(errno);
  const std::int64_t LSize = LStat.st_size;

  CheckForDisconnect(true, true);
  BeginWork(TWorkMode::wmWrite, LSize);
  const ScopeExit endWork([this] { EndWork(TWorkMode::wmWrite); });
  off_t LOffset = 0;
  while (LOffset < LSize) {
    const std::size_t LChunk = static_cast<std::size_t>(std::min<std::int64_t>(LSize - LOffset, 1 << 30));
    const ssize_t LSent = ::sendfile(FBinding->Handle(), LFile, &LOffset, LChunk);
    if (LSent < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(CloseOnTransportError(SetSocketLastErrorFromErrno()));
    }
    if (LSent == 0) break;  // the file shrank while being sent
    DoWork(TWorkMode::wmWrite, LSent);
  }
  return LOffset;
}

// ------------------------------------------------------------ stack handler

TIdIOHandlerStack::TIdIOHandlerStack(TComponent* AOwner) : TIdIOHandlerSocket(AOwner) {}

int TIdIOHandlerStack::ReceiveChunk(TIdOctets& VBuffer) { return Binding()->Receive(VBuffer); }

int TIdIOHandlerStack::SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) {
  return Binding()->Send(ABuffer, AOffset, ALength);
}

bool TIdIOHandlerStack::Readable(int AMSec) {
  if (Binding() == nullptr) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  return Binding()->Readable(AMSec);
}

bool TIdIOHandlerStack::Connected() {
  TakeInPendingInput();
  return TIdIOHandlerSocket::Connected();
}

void TIdIOHandlerStack::ConnectTransport() {
  TIdIOHandlerSocket::ConnectTransport();
  if (Port() < 1 || Port() > 65535) GStack()->RaiseSocketError(Id_WSAEINVAL);
  // A literal address of the version is used as it is; a name is resolved.
  const bool literal =
      IPVersion() == TIdIPVersion::Id_IPv6 ? !CanonicalIPv6Text(Host()).empty() : GStack()->IsIP(Host());
  String LIP = Host();
  if (!literal) {
    if (OnStatus()) ReportStatus(TIdStatus::hsResolving, {Host()});
    LIP = GStack()->ResolveHost(Host(), IPVersion());
  }
  Binding()->SetPeer(LIP, static_cast<TIdPort>(Port()), IPVersion());
  ReportStatus(TIdStatus::hsConnecting, {Binding()->PeerIP()});
  if (ConnectTimeout() != 0) {
    ConnectWithTimeout(ConnectTimeout());
  } else {
    Binding()->Connect();
  }
}

void TIdIOHandlerStack::ConnectWithTimeout(int ATimeout) {
  constexpr int kStep = 125;
  if (ATimeout == -1) ATimeout = IdTimeoutInfinite;
  TIdConnectThread LThread(Binding());
  if (ATimeout < 0) {
    LThread.WaitForEnd(-1);
  } else {
    // Waits of at most one step; the wait ends early when the work does.
    int LLeft = ATimeout;
    while (LLeft > 0 && !LThread.Terminated()) {
      const int LStep = std::min(LLeft, kStep);
      const auto LStart = std::chrono::steady_clock::now();
      LThread.WaitForEnd(LStep);
      const auto LWaited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart).count();
      LLeft -= std::max<int>(static_cast<int>(LWaited), 1);
    }
  }
  if (!LThread.Terminated()) {
    LThread.Terminate();
    // Closing the socket makes the blocked connect fail, so the thread ends.
    Close();
    LThread.WaitFor();
    throw EIdConnectTimeout(RSConnectTimeout);
  }
  LThread.WaitFor();
  if (LThread.Failed()) {
    if (LThread.LastSocketError() != 0) throw EIdSocketError(LThread.LastSocketError(), LThread.ExceptionMessage());
    throw EIdConnectException(LThread.ExceptionMessage());
  }
}

// ----------------------------------------------------------- connect thread

TIdConnectThread::TIdConnectThread(TIdSocketHandle* ABinding) : FBinding(ABinding), FThread([this] { Execute(); }) {}

TIdConnectThread::~TIdConnectThread() { WaitFor(); }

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
    std::lock_guard<std::mutex> LGuard(FLock);
    FTerminated.store(true);
  }
  FEnded.notify_all();
}

bool TIdConnectThread::WaitForEnd(int AMSec) {
  std::unique_lock<std::mutex> LGuard(FLock);
  if (AMSec < 0) {
    FEnded.wait(LGuard, [this] { return FTerminated.load(); });
    return true;
  }
  return FEnded.wait_for(LGuard, std::chrono::milliseconds(AMSec), [this] { return FTerminated.load(); });
}

void TIdConnectThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

}  // namespace vextor
