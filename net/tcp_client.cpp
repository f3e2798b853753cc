/*
 * Keeps a locked, process-wide list of IO handler classes and builds on it a connection that holds
 * one handler and a client that opens it. Connect checks its settings, makes a handler from the
 * default class if none is assigned, copies the stored settings into it, opens it and then
 * reports. Disconnect works under the handler's use lock and records that hold in a stack of
 * frames, so that an event may replace or destroy the handler halfway through. SetIOHandler is
 * where a handler is swapped: it cuts the links to the old one before freeing it and linking the
 * new one.
 */
#include "net/tcp_client.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "platform/scope_exit.h"
#include "text/buffer.h"

namespace vextor {

// ------------------------------------------------------------------ registry

namespace {

// Lock guards both Default and Classes. Register does not take it: its callers already hold it,
// and a second lock of this non-recursive mutex by the same thread must not happen.
struct TIOHandlerRegistry {
  std::mutex Lock;
  const TIdIOHandlerClass* Default = nullptr;
  std::vector<const TIdIOHandlerClass*> Classes;

  // The library's start-up state: the stack handler is the default class.
  TIOHandlerRegistry() {
    Default = &TIdIOHandlerStack::ClassType();
    Classes.push_back(Default);
  }

  void Register(const TIdIOHandlerClass* AClass) {
    // A class already in the list keeps its place. With the list {Stack, A}, making Stack the
    // default again leaves A last, so MakeIOHandler still tries A first.
    if (std::find(Classes.begin(), Classes.end(), AClass) == Classes.end()) Classes.push_back(AClass);
  }
};

// The registry is built on the first call, which C++ makes thread-safe, so code that runs during
// static initialization can already register a class.
TIOHandlerRegistry& Registry() {
  static TIOHandlerRegistry registry;
  return registry;
}

}  // namespace

void SetDefaultIOHandlerClass(const TIdIOHandlerClass& AClass) {
  TIOHandlerRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Default = &AClass;
  registry.Register(&AClass);
}

const TIdIOHandlerClass& DefaultIOHandlerClass() {
  TIOHandlerRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // The reference outlives the lock, which is sound only because class descriptions must live as
  // long as the process.
  return *registry.Default;
}

void RegisterIOHandler(const TIdIOHandlerClass& AClass) {
  TIOHandlerRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Register(&AClass);
}

std::vector<const TIdIOHandlerClass*> RegisteredIOHandlers() {
  TIOHandlerRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // The copy is made under the lock, so the caller can walk it while other threads register
  // classes.
  return registry.Classes;
}

std::unique_ptr<TIdIOHandler> MakeDefaultIOHandler(TComponent* AOwner) {
  return DefaultIOHandlerClass().Create(AOwner);
}

std::unique_ptr<TIdIOHandler> MakeIOHandler(const TIdIOHandlerClass& ABaseType, TComponent* AOwner) {
  const TIdIOHandlerClass* found = nullptr;
  {
    TIOHandlerRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // The search runs backwards so that a later registration overrides an earlier one. With
    // {Stack, A, B}, where A and B both descend from ABaseType, B is taken; if B's CanCreate is
    // false, A is.
    for (auto it = registry.Classes.rbegin(); it != registry.Classes.rend(); ++it) {
      if ((*it)->CanCreate() && (*it)->InheritsFrom(&ABaseType)) {
        found = *it;
        break;
      }
    }
  }
  if (found == nullptr) {
    throw EIdException(FormatEnglish(RSIOHandlerTypeNotInstalled, {ABaseType.ClassName()}));
  }
  // Create runs after the lock is released, so a factory or constructor that uses the registry
  // itself does not deadlock.
  return found->Create(AOwner);
}

// ---------------------------------------------------------------- connection

// Hears about the destruction of the IO handler on the connection's behalf.
// The connection cannot rely on a free-notification link of its own: that
// link is shared with the handler's work-target link, which the handler
// drops early in its own destruction.
class TIdTCPConnection::TIOHandlerWatch : public TComponent {
 public:
  explicit TIOHandlerWatch(TIdTCPConnection* AConnection) : FConnection(AConnection) {}

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    // A removal without destruction is ignored, because the handler is then still alive and in
    // use.
    if (AOperation == TOperation::opRemove && AComponent->Destroying()) FConnection->IOHandlerDestroyed(AComponent);
  }

 private:
  TIdTCPConnection* FConnection;
};

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner)
    : TIdComponent(AOwner), FIOHandlerWatch(std::make_unique<TIOHandlerWatch>(this)) {}

TIdTCPConnection::~TIdTCPConnection() {
  if (FIOHandler != nullptr) {
    try {
      FIOHandler->Close();
    } catch (...) {
      // An intercept's disconnect hook failed; the handler is closed anyway.
    }
    // Inside this destructor the virtual call reaches this class's version, not the client's
    // override, whose members are already gone.
    SetIOHandler(nullptr);
  }
  SetIntercept(nullptr);
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  if (AValue == FIOHandler) return;
  // The check comes before any change, so a refusal leaves the current handler in place. It passes
  // when either side has no intercept; the connection's, if set, is then handed to the new handler
  // below.
  if (AValue != nullptr && AValue->Intercept() != nullptr && FIntercept != nullptr &&
      AValue->Intercept() != FIntercept) {
    throw EIdException(RSInterceptIsDifferent);
  }
  TIdIOHandler* old = FIOHandler;
  // The members are cleared before the old handler is touched, so anything called from here on
  // finds no handler rather than one about to be freed.
  FIOHandler = nullptr;
  FSocket = nullptr;
  if (old != nullptr) {
    old->SetWorkTarget(nullptr);
    FIOHandlerWatch->RemoveFreeNotification(old);
    // Disconnects under way must unlock now: the reset below may destroy the handler, and its lock
    // with it.
    LetGoOfHandler(old, false);
  }
  // A managed handler goes with being replaced.
  FOwnedIOHandler.reset();
  if (AValue != nullptr) {
    FIOHandlerWatch->FreeNotification(AValue);
    AValue->SetWorkTarget(this);
    if (FIntercept != nullptr) AValue->SetIntercept(FIntercept);
    FSocket = dynamic_cast<TIdIOHandlerSocket*>(AValue);
  }
  FIOHandler = AValue;
}

void TIdTCPConnection::CreateIOHandler(const TIdIOHandlerClass* ABaseType) {
  if (Connected()) throw EIdException(RSCannotChangeConnectedIOHandler);
  AdoptIOHandler(ABaseType != nullptr ? MakeIOHandler(*ABaseType, this) : MakeDefaultIOHandler(this));
}

void TIdTCPConnection::AdoptIOHandler(std::unique_ptr<TIdIOHandler> AValue) {
  // The order matters: SetIOHandler frees the previously managed handler by resetting
  // FOwnedIOHandler, so storing the new one there first would destroy it. If SetIOHandler throws,
  // AValue still owns the new handler and frees it.
  SetIOHandler(AValue.get());
  FOwnedIOHandler = std::move(AValue);
}

void TIdTCPConnection::SetManagedIOHandler(bool AValue) {
  if (AValue == ManagedIOHandler()) return;
  if (AValue) {
    // Without a handler this stores null, so ManagedIOHandler stays false and a handler assigned
    // later is not managed.
    FOwnedIOHandler.reset(FIOHandler);
  } else {
    // The caller takes the handler over.
    static_cast<void>(FOwnedIOHandler.release());
  }
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == FIntercept) return;
  if (FIntercept != nullptr) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (FIntercept != nullptr) FIntercept->FreeNotification(this);
  if (FIOHandler != nullptr) FIOHandler->SetIntercept(AValue);
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdComponent::Notification(AComponent, AOperation);
  // Only a component that is going away is forgotten; one that merely
  // changes its owner stays in use.
  if (AOperation != TOperation::opRemove || AComponent == nullptr || !AComponent->Destroying()) return;
  if (AComponent == FIntercept) FIntercept = nullptr;
}

void TIdTCPConnection::IOHandlerDestroyed(TComponent* AComponent) {
  if (AComponent != FIOHandler) return;
  // AFreed is true because the handler is already in its destruction, so its lock may no longer be
  // touched.
  LetGoOfHandler(FIOHandler, true);
  FIOHandler = nullptr;
  FSocket = nullptr;
  // Something else is freeing the handler: it must not be freed twice.
  static_cast<void>(FOwnedIOHandler.release());
}

bool TIdTCPConnection::Connected() {
  if (FIOHandler == nullptr) return false;
  // The use lock is recursive, so a call from the thread that already holds it, as Disconnect
  // makes, gets through to the full check.
  const auto use = FIOHandler->TryLockUse();
  // Another thread is inside an operation of the handler: answer from its
  // state without touching its buffers.
  if (!use.owns_lock()) return FIOHandler->Opened() && !FIOHandler->ClosedGracefully();
  return FIOHandler->Connected();
}

void TIdTCPConnection::LetGoOfHandler(TIdIOHandler* AHandler, bool AFreed) {
  // The loop does not stop at the first match. When an event in one Disconnect calls Disconnect
  // again, two frames hold the same recursive lock, and both must let go before another thread can
  // have it.
  for (TUseFrame& frame : FUseFrames) {
    if (frame.Handler != AHandler) continue;
    // With the handler cleared, a later call for the same address no longer matches this frame.
    frame.Handler = nullptr;
    if (!frame.Lock.owns_lock()) continue;
    // The lock of a handler that is already gone is forgotten, not unlocked.
    if (AFreed) {
      static_cast<void>(frame.Lock.release());
    } else {
      frame.Lock.unlock();
    }
  }
}

void TIdTCPConnection::Disconnect(bool ANotifyPeer) {
  if (FIOHandler != nullptr) {
    std::unique_lock<std::recursive_mutex> use = FIOHandler->TryLockUse();
    if (!use.owns_lock()) {
      // Another thread is inside a read or write: wake it; that thread then
      // finds the close and closes the handler. No buffer is touched here.
      FIOHandler->Interrupt();
      return;
    }
    // The rest holds the handler's use lock, so that no other thread starts
    // an operation on it meanwhile.
    FUseFrames.push_back(TUseFrame{FIOHandler, std::move(use)});
  } else {
    // An empty frame is pushed even without a handler, so that the pop_back below has exactly one
    // frame to remove.
    FUseFrames.push_back(TUseFrame{nullptr, {}});
  }
  // Popping the frame also unlocks the handler if the frame still holds it. If the handler was
  // replaced or destroyed meanwhile, LetGoOfHandler has emptied the frame and nothing is unlocked.
  const ScopeExit unlock([this] { FUseFrames.pop_back(); });
  std::exception_ptr first;
  try {
    if (ANotifyPeer && Connected()) DisconnectNotifyPeer();
  } catch (...) {
    // The error is kept until the end, so that a failed goodbye does not stop the handler from
    // being closed.
    first = std::current_exception();
  }
  // The handler is tested again here and below, since the goodbye and the events can drop or
  // replace it.
  if (FIOHandler != nullptr && FIOHandler->Opened()) {
    ReportStatus(TIdStatus::hsDisconnecting);
    FIOHandler->Close();
    NotifyDisconnected();
    ReportStatus(TIdStatus::hsDisconnected);
  }
  // Unread input of the ended connection is dropped: left buffered it would
  // keep Connected true, and every later Connect would fail as "Already
  // connected.".
  if (FIOHandler != nullptr && FIOHandler->InputBuffer() != nullptr) FIOHandler->InputBuffer()->Clear();
  if (first) std::rethrow_exception(first);
}

void TIdTCPConnection::NotifyDisconnected() {
  if (FOnDisconnected) FOnDisconnected(this);
}

void TIdTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected) {
  if (FIOHandler != nullptr) {
    FIOHandler->CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  } else if (ARaiseExceptionIfDisconnected) {
    throw EIdException(RSNotConnected);
  }
}

// -------------------------------------------------------------------- client

TIdTCPClientCustom::TIdTCPClientCustom(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

// The host stays set afterwards, even when Connect() then refuses or fails. The overload with a
// port behaves the same way.
void TIdTCPClientCustom::Connect(const String& AHost) {
  SetHost(AHost);
  Connect();
}

void TIdTCPClientCustom::Connect(const String& AHost, TIdPort APort) {
  SetHost(AHost);
  SetPort(APort);
  Connect();
}

void TIdTCPClientCustom::Connect() {
  // These checks stand outside the try block, so a refused call neither closes a handler that is
  // connected nor creates a new one.
  if (Connected()) throw EIdAlreadyConnected(RSAlreadyConnected);
  if (FHost.empty()) throw EIdHostRequired(String());
  if (FPort == 0) throw EIdPortRequired(String());
  if (IOHandler() == nullptr) {
    AdoptIOHandler(CreateImplicitHandler());
    // Only a handler created here is given the client's OnStatus; one assigned by the user keeps
    // its own.
    IOHandler()->SetOnStatus(OnStatus());
  }
  // A throw from the intercept, a status event or OnConnected counts as a failed connect too: the
  // handler is closed again although Open succeeded.
  try {
    TIdIOHandler* handler = IOHandler();
    // CopySettingsToIOHandler does not include the destination, so it is passed here; an empty one
    // leaves the handler's own value alone.
    if (!FDestination.empty()) handler->SetDestination(FDestination);
    CopySettingsToIOHandler();
    handler->Open();
    if (handler->Intercept() != nullptr) handler->Intercept()->Connect(this);
    ReportStatus(TIdStatus::hsConnected, {FHost});
    NotifyConnected();
  } catch (...) {
    // The handler is fetched anew, because an event may have replaced or dropped the one that was
    // opened.
    if (TIdIOHandler* handler = IOHandler()) {
      try {
        handler->Close();
      } catch (...) {
        // The connect's own failure is the one to report.
      }
      // A managed handler is freed, so the next Connect starts with a fresh one. A user's handler
      // stays assigned, closed.
      if (ManagedIOHandler()) SetIOHandler(nullptr);
    }
    throw;
  }
}

String TIdTCPClientCustom::ConnectAndGetAll() {
  String result;
  std::exception_ptr first;
  try {
    Connect();
    result = IOHandler()->AllData();
  } catch (...) {
    first = std::current_exception();
  }
  try {
    Disconnect();
  } catch (...) {
    // A disconnect error is thrown only when nothing failed before it; otherwise the earlier error
    // is the one rethrown below.
    if (!first) throw;
  }
  if (first) std::rethrow_exception(first);
  return result;
}

std::unique_ptr<TIdIOHandler> TIdTCPClientCustom::CreateImplicitHandler() { return MakeDefaultIOHandler(this); }

void TIdTCPClientCustom::NotifyConnected() {
  if (FOnConnected) FOnConnected(this);
}

void TIdTCPClientCustom::SetIOHandler(TIdIOHandler* AValue) {
  TIdTCPConnection::SetIOHandler(AValue);
  // A newly assigned handler takes over the client's stored settings at once, replacing its own.
  // The test is for AValue being null, which only drops the handler.
  if (IOHandler() != nullptr) CopySettingsToIOHandler();
}

// The caller must make sure that a handler is assigned: it is used here without a test.
void TIdTCPClientCustom::CopySettingsToIOHandler() {
  TIdIOHandler* handler = IOHandler();
  handler->SetPort(FPort);
  handler->SetHost(FHost);
  handler->SetConnectTimeout(FConnectTimeout);
  handler->SetReadTimeout(FReadTimeout);
  if (FDeadlineLimit > 0) {
    handler->SetOperationDeadline(FDeadlineEnd, FDeadlineLimit);
  } else {
    // Clearing matters for a handler that comes with a deadline from earlier use; it would
    // otherwise stay in force.
    handler->ClearOperationDeadline();
  }
  if (TIdIOHandlerSocket* socketHandle = Socket()) {
    socketHandle->SetConnectEveryAddress(FConnectEveryAddress);
    socketHandle->SetBoundIP(FBoundIP);
    socketHandle->SetBoundPort(FBoundPort);
    socketHandle->SetBoundPortMin(FBoundPortMin);
    socketHandle->SetBoundPortMax(FBoundPortMax);
    socketHandle->SetIPVersion(FIPVersion);
    socketHandle->SetReuseSocket(FReuseSocket);
    socketHandle->SetUseNagle(FUseNagle);
    socketHandle->SetOnBeforeBind(FOnBeforeBind);
    socketHandle->SetOnAfterBind(FOnAfterBind);
    socketHandle->SetOnSocketAllocated(FOnSocketAllocated);
  }
}

void TIdTCPClientCustom::SetOperationDeadline(std::int64_t AEnd, int ALimit) {
  FDeadlineEnd = AEnd;
  // A stored limit of 0 means no deadline, so the limit is raised to at least 1.
  // SetOperationDeadline(end, 0) stores 1, and Connect then passes the deadline on instead of
  // clearing it.
  FDeadlineLimit = std::max(ALimit, 1);
  if (IOHandler() != nullptr) IOHandler()->SetOperationDeadline(AEnd, FDeadlineLimit);
}

void TIdTCPClientCustom::ClearOperationDeadline() {
  FDeadlineLimit = 0;
  if (IOHandler() != nullptr) IOHandler()->ClearOperationDeadline();
}

void TIdTCPClientCustom::SetConnectEveryAddress(bool AValue) {
  FConnectEveryAddress = AValue;
  // Socket() is null for a handler of another kind as well as for none. The stored value then
  // waits until CopySettingsToIOHandler meets a socket handler; the other socket settings work the
  // same way.
  if (Socket() != nullptr) Socket()->SetConnectEveryAddress(AValue);
}

void TIdTCPClientCustom::SetBoundIP(const String& AValue) {
  FBoundIP = AValue;
  if (Socket() != nullptr) Socket()->SetBoundIP(AValue);
}

void TIdTCPClientCustom::SetBoundPort(TIdPort AValue) {
  FBoundPort = AValue;
  if (Socket() != nullptr) Socket()->SetBoundPort(AValue);
}

void TIdTCPClientCustom::SetBoundPortMax(TIdPort AValue) {
  FBoundPortMax = AValue;
  if (Socket() != nullptr) Socket()->SetBoundPortMax(AValue);
}

void TIdTCPClientCustom::SetBoundPortMin(TIdPort AValue) {
  FBoundPortMin = AValue;
  if (Socket() != nullptr) Socket()->SetBoundPortMin(AValue);
}

void TIdTCPClientCustom::SetConnectTimeout(std::int32_t AValue) {
  FConnectTimeout = AValue;
  if (IOHandler() != nullptr) IOHandler()->SetConnectTimeout(AValue);
}

void TIdTCPClientCustom::SetHost(const String& AValue) {
  FHost = AValue;
  if (IOHandler() != nullptr) IOHandler()->SetHost(AValue);
}

void TIdTCPClientCustom::SetIPVersion(TIdIPVersion AValue) {
  FIPVersion = AValue;
  if (Socket() != nullptr) Socket()->SetIPVersion(AValue);
}

void TIdTCPClientCustom::SetPort(TIdPort AValue) {
  FPort = AValue;
  if (IOHandler() != nullptr) IOHandler()->SetPort(AValue);
}

std::int32_t TIdTCPClientCustom::ReadTimeout() const {
  // This can differ from FReadTimeout when the handler was changed directly. With 5000 set here
  // and 1000 then set on the handler, this gives 1000, until Connect copies 5000 back.
  return IOHandler() != nullptr ? IOHandler()->ReadTimeout() : FReadTimeout;
}

void TIdTCPClientCustom::SetReadTimeout(std::int32_t AValue) {
  FReadTimeout = AValue;
  if (IOHandler() != nullptr) IOHandler()->SetReadTimeout(AValue);
}

TIdReuseSocket TIdTCPClientCustom::ReuseSocket() const {
  return Socket() != nullptr ? Socket()->ReuseSocket() : FReuseSocket;
}

void TIdTCPClientCustom::SetReuseSocket(TIdReuseSocket AValue) {
  FReuseSocket = AValue;
  if (Socket() != nullptr) Socket()->SetReuseSocket(AValue);
}

bool TIdTCPClientCustom::UseNagle() const { return Socket() != nullptr ? Socket()->UseNagle() : FUseNagle; }

void TIdTCPClientCustom::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (Socket() != nullptr) Socket()->SetUseNagle(AValue);
}

void TIdTCPClientCustom::SetOnBeforeBind(TNotifyEvent AValue) {
  FOnBeforeBind = std::move(AValue);
  // The stored copy is passed on, since AValue has been moved from by now. The two setters below
  // do the same.
  if (Socket() != nullptr) Socket()->SetOnBeforeBind(FOnBeforeBind);
}

void TIdTCPClientCustom::SetOnAfterBind(TNotifyEvent AValue) {
  FOnAfterBind = std::move(AValue);
  if (Socket() != nullptr) Socket()->SetOnAfterBind(FOnAfterBind);
}

void TIdTCPClientCustom::SetOnSocketAllocated(TNotifyEvent AValue) {
  FOnSocketAllocated = std::move(AValue);
  if (Socket() != nullptr) Socket()->SetOnSocketAllocated(FOnSocketAllocated);
}

}  // namespace vextor
