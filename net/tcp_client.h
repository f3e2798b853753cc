// The TCP connection and client components, and the process-wide registry
// of IO handler classes from which a client makes its IO handler.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/id_component.h"
#include "net/io_handler.h"
#include "net/io_handler_socket.h"
#include "net/stack.h"
#include "platform/utf16_string.h"
#include "text/ip.h"

namespace vextor {

// ---- IO handler class registry ----
// A default class and a list of registered classes, shared by the process.
// When the library starts, TIdIOHandlerStack is the default (and registered)
// class. Thread-safe. Class descriptions must live as long as the process.

// Stores AClass as the default class and registers it.
void SetDefaultIOHandlerClass(const TIdIOHandlerClass& AClass);
const TIdIOHandlerClass& DefaultIOHandlerClass();
// Appends AClass to the list unless it is already there.
void RegisterIOHandler(const TIdIOHandlerClass& AClass);
// The registered classes, in registration order.
std::vector<const TIdIOHandlerClass*> RegisteredIOHandlers();
// A new instance of the default class, owned by the returned pointer (with
// AOwner also listed as its component: see TIdIOHandlerClass::TFactory).
std::unique_ptr<TIdIOHandler> MakeDefaultIOHandler(TComponent* AOwner = nullptr);
// A new instance of the last registered class that descends from ABaseType
// (ownership as for MakeDefaultIOHandler). Raises EIdException "No IOHandler
// of type %s is installed." with ABaseType's name when none does.
std::unique_ptr<TIdIOHandler> MakeIOHandler(const TIdIOHandlerClass& ABaseType, TComponent* AOwner = nullptr);

// The base of every connection-oriented component: holds the IO handler and
// disconnects.
//
// The IO handler is either managed (owned by the connection, which frees it
// when it is replaced, dropped or the connection is destroyed) or assigned
// by the user (never freed here; when it is destroyed first, the connection
// forgets it). The connection is the handler's work target, so OnWork,
// OnWorkBegin and OnWorkEnd of the connection report the handler's
// transfers.
class TIdTCPConnection : public TIdComponent {
 public:
  explicit TIdTCPConnection(TComponent* AOwner = nullptr);
  // Closes the IO handler and drops it (freeing it when managed). Never
  // raises.
  ~TIdTCPConnection() override;

  // Owned by the connection when ManagedIOHandler; null when none is assigned.
  TIdIOHandler* IOHandler() const { return FIOHandler; }
  // Adopts AValue (null drops the current one, freeing it when managed).
  // Raises EIdException "The IOHandler already has a different Intercept
  // assigned" when AValue and the connection have different intercepts.
  virtual void SetIOHandler(TIdIOHandler* AValue);
  // The IO handler again when it is a socket handler, else null.
  TIdIOHandlerSocket* Socket() const { return FSocket; }
  // Whether the connection owns (and frees) its IO handler. Setting it true
  // hands the current IO handler to the connection, which must then be its
  // only owner; setting it false hands a managed one back to the caller.
  bool ManagedIOHandler() const { return FOwnedIOHandler != nullptr; }
  void SetManagedIOHandler(bool AValue);
  // Creates and adopts a managed IO handler of the last registered class that
  // descends from ABaseType (the default class when null). Raises
  // EIdException "Cannot change a connected IOHandler." while connected, or
  // the registry's error.
  void CreateIOHandler(const TIdIOHandlerClass* ABaseType = nullptr);

  // Not owned; handed to the IO handler; forgotten when destroyed.
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TIdConnectionIntercept* AValue);

  const TNotifyEvent& OnDisconnected() const { return FOnDisconnected; }
  void SetOnDisconnected(TNotifyEvent AValue) { FOnDisconnected = std::move(AValue); }

  // The IO handler's Connected (which may poll the socket); false without one.
  // While another thread is inside an operation of the IO handler: whether
  // it is open and not closed by the peer, without touching its buffers.
  virtual bool Connected();
  // Lets the peer know (DisconnectNotifyPeer) when ANotifyPeer and
  // connected; then, even if that raised, closes an open IO handler between
  // hsDisconnecting and hsDisconnected, firing OnDisconnected, and drops any
  // unread input. Reports nothing for a closed or never-connected connection.
  // All of it holds the IO handler's use lock. Called while another thread
  // is inside a read or write of the IO handler, it only interrupts that
  // operation (TIdIOHandler::Interrupt): the other thread then finds the
  // connection closed, closes the handler and reports hsDisconnected.
  virtual void Disconnect(bool ANotifyPeer = true);
  // Acts on a close that an earlier read has seen (the IO handler's
  // disconnect check without the buffer exemption). Without an IO handler
  // raises EIdException "Not Connected" when ARaiseExceptionIfDisconnected.
  virtual void CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected = true);

 protected:
  // Adopts AValue as a managed IO handler (as SetIOHandler does, raising
  // what it raises; AValue is freed then).
  void AdoptIOHandler(std::unique_ptr<TIdIOHandler> AValue);
  // Says goodbye to the peer before a disconnect; nothing here.
  virtual void DisconnectNotifyPeer() {}
  // Fires OnDisconnected.
  virtual void NotifyDisconnected();
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  class TIOHandlerWatch;
  // The IO handler's use lock as one Disconnect under way holds it.
  struct TUseFrame {
    TIdIOHandler* Handler;
    std::unique_lock<std::recursive_mutex> Lock;
  };
  // Clears the references to an IO handler that is being destroyed.
  void IOHandlerDestroyed(TComponent* AComponent);
  // Ends every Disconnect's hold on AHandler's use lock: unlocks it, or,
  // when AFreed, only forgets it.
  void LetGoOfHandler(TIdIOHandler* AHandler, bool AFreed);

  TIdConnectionIntercept* FIntercept = nullptr;
  TIdIOHandler* FIOHandler = nullptr;
  // FIOHandler when the connection owns it, else null.
  std::unique_ptr<TIdIOHandler> FOwnedIOHandler;
  // Linked to the IO handler for its free notification (see the .cpp).
  std::unique_ptr<TComponent> FIOHandlerWatch;
  TNotifyEvent FOnDisconnected;
  TIdIOHandlerSocket* FSocket = nullptr;
  // One frame per Disconnect under way, the innermost last: an event may
  // disconnect again.
  std::vector<TUseFrame> FUseFrames;
};

// A TCP client: the connection settings and Connect. Every setting is
// stored and, when an IO handler is assigned, written through to it at once
// (the binding settings only to a socket handler).
class TIdTCPClientCustom : public TIdTCPConnection {
 public:
  explicit TIdTCPClientCustom(TComponent* AOwner = nullptr);

  // Connects to Host:Port, creating a managed TIdIOHandlerStack (the default
  // class) when no IO handler is assigned. Status reports: hsResolving (for
  // a host name), hsConnecting, hsConnected. Raises EIdAlreadyConnected when
  // connected, EIdHostRequired / EIdPortRequired (empty messages) without
  // Host or Port, and the resolution, bind and connect errors (EIdSocketError,
  // EIdConnectTimeout...). After a failure the IO handler is closed and, when
  // managed, freed; the settings are unchanged.
  virtual void Connect();
  void Connect(const String& AHost);
  void Connect(const String& AHost, TIdPort APort);
  // Connects, reads everything until the peer closes, and disconnects (also
  // on failure).
  String ConnectAndGetAll();

  void SetIOHandler(TIdIOHandler* AValue) override;

  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& AValue);
  TIdPort BoundPort() const { return FBoundPort; }
  void SetBoundPort(TIdPort AValue);
  TIdPort BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(TIdPort AValue);
  TIdPort BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(TIdPort AValue);
  // Milliseconds; 0 connects on the calling thread without a time-out, -1 on
  // the connect thread without a limit.
  std::int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(std::int32_t AValue);
  // Handed to the IO handler as its Destination by Connect when not empty.
  const String& Destination() const { return FDestination; }
  void SetDestination(const String& AValue) { FDestination = AValue; }
  const String& Host() const { return FHost; }
  virtual void SetHost(const String& AValue);
  TIdIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TIdIPVersion AValue);
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  TIdPort Port() const { return FPort; }
  virtual void SetPort(TIdPort AValue);
  // The IO handler's value when there is one. -1 and 0 wait without limit.
  std::int32_t ReadTimeout() const;
  void SetReadTimeout(std::int32_t AValue);
  // The socket handler's value when there is one.
  TIdReuseSocket ReuseSocket() const;
  void SetReuseSocket(TIdReuseSocket AValue);
  bool UseNagle() const;
  void SetUseNagle(bool AValue);
  const String& Username() const { return FUsername; }
  void SetUsername(const String& AValue) { FUsername = AValue; }
  // One limit for everything the client does until it is cleared (see
  // TIdIOHandler::SetOperationDeadline); written through to the IO handler
  // and to one that Connect creates.
  void SetOperationDeadline(std::int64_t AEnd, int ALimit);
  void ClearOperationDeadline();
  // When set, Connect reaches a host name over every address of both
  // families (TIdIOHandlerSocket::ConnectEveryAddress); IPVersion then
  // matters only for an address literal. Off by default.
  bool ConnectEveryAddress() const { return FConnectEveryAddress; }
  void SetConnectEveryAddress(bool AValue);

  const TNotifyEvent& OnBeforeBind() const { return FOnBeforeBind; }
  void SetOnBeforeBind(TNotifyEvent AValue);
  const TNotifyEvent& OnAfterBind() const { return FOnAfterBind; }
  void SetOnAfterBind(TNotifyEvent AValue);
  const TNotifyEvent& OnSocketAllocated() const { return FOnSocketAllocated; }
  void SetOnSocketAllocated(TNotifyEvent AValue);
  // Fired at the end of a successful Connect.
  const TNotifyEvent& OnConnected() const { return FOnConnected; }
  void SetOnConnected(TNotifyEvent AValue) { FOnConnected = std::move(AValue); }

 protected:
  // Fires OnConnected.
  virtual void NotifyConnected();
  // A new instance of the default IO handler class, listed as this client's
  // component; Connect adopts it as the managed IO handler.
  virtual std::unique_ptr<TIdIOHandler> CreateImplicitHandler();

 private:
  // Copies every setting to the IO handler (Connect's step before Open).
  void CopySettingsToIOHandler();

  String FBoundIP;
  TIdPort FBoundPort = 0;
  TIdPort FBoundPortMax = 0;
  TIdPort FBoundPortMin = 0;
  std::int32_t FConnectTimeout = 0;
  String FDestination;
  String FHost;
  TIdIPVersion FIPVersion = TIdIPVersion::Id_IPv4;
  TNotifyEvent FOnConnected;
  String FPassword;
  String FUsername;
  TIdPort FPort = 0;
  std::int32_t FReadTimeout = IdTimeoutDefault;
  TIdReuseSocket FReuseSocket = TIdReuseSocket::rsOSDependent;
  bool FUseNagle = true;
  TNotifyEvent FOnBeforeBind;
  TNotifyEvent FOnAfterBind;
  TNotifyEvent FOnSocketAllocated;
  std::int64_t FDeadlineEnd = 0;
  int FDeadlineLimit = 0;  // 0: no operation deadline
  bool FConnectEveryAddress = false;
};

// The TCP client for users; all of its behaviour is TIdTCPClientCustom's.
class TIdTCPClient : public TIdTCPClientCustom {
 public:
  explicit TIdTCPClient(TComponent* AOwner = nullptr) : TIdTCPClientCustom(AOwner) {}
};

}  // namespace vextor
