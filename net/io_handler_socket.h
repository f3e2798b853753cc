// The IO handler over one TCP socket: TIdIOHandlerSocket ties the buffered
// handler to a socket handle and its local binding; TIdIOHandlerStack adds
// name resolution, the connect (optionally bounded by a time-out on a
// connect thread) and the socket forms of the transport operations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "net/connect_times.h"
#include "net/io_handler.h"
#include "net/socket_handle.h"
#include "net/stack.h"
#include "platform/utf16_string.h"
#include "text/ip.h"

namespace vextor {

// A run-time description of an IO handler class, the unit of the IO handler
// class registry (see net/tcp_client.h): its name, its parent class and, for
// a class that can be instantiated, a factory. Descriptions are static
// objects that live as long as the process.
class TIdIOHandlerClass {
 public:
  // Creates an instance, owned by the returned pointer. With AOwner it is
  // also listed as AOwner's component (its Owner()); freeing it takes it off
  // that list, and releasing the pointer leaves AOwner to free it.
  using TFactory = std::unique_ptr<TIdIOHandler> (*)(TComponent* AOwner);

  constexpr TIdIOHandlerClass(const char16_t* AClassName, const TIdIOHandlerClass* AParent, TFactory AFactory)
      : FClassName(AClassName), FParent(AParent), FFactory(AFactory) {}
  TIdIOHandlerClass(const TIdIOHandlerClass&) = delete;
  TIdIOHandlerClass& operator=(const TIdIOHandlerClass&) = delete;

  const char16_t* ClassName() const { return FClassName; }
  const TIdIOHandlerClass* Parent() const { return FParent; }
  // False for an abstract class.
  bool CanCreate() const { return FFactory != nullptr; }
  // True when this class is AClass or descends from it.
  bool InheritsFrom(const TIdIOHandlerClass* AClass) const;
  // A new instance; ownership as for TFactory. Raises EIdException for an
  // abstract class.
  std::unique_ptr<TIdIOHandler> Create(TComponent* AOwner) const;

 private:
  const char16_t* FClassName;
  const TIdIOHandlerClass* FParent;
  TFactory FFactory;
};

// The description of the abstract TIdIOHandler, the root of every IO
// handler class.
const TIdIOHandlerClass& IOHandlerBaseClass();

// The IO handler bound to one socket handle. Abstract: the transport reads
// and writes come from TIdIOHandlerStack.
class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  explicit TIdIOHandlerSocket(TComponent* AOwner = nullptr);
  // Frees the socket handle, which closes its socket.
  ~TIdIOHandlerSocket() override;

  static const TIdIOHandlerClass& ClassType();

  // The socket handle; created by the first Open and owned by this handler,
  // null before. Valid until the handler is destroyed.
  TIdSocketHandle* Binding() const { return FBinding.get(); }

  // Local address to bind to; empty means any.
  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& AValue) { FBoundIP = AValue; }
  // Local port to bind to; 0 means any (or the BoundPortMin..BoundPortMax range).
  TIdPort BoundPort() const { return FBoundPort; }
  void SetBoundPort(TIdPort AValue) { FBoundPort = AValue; }
  TIdPort BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(TIdPort AValue) { FBoundPortMax = AValue; }
  TIdPort BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(TIdPort AValue) { FBoundPortMin = AValue; }
  // The port that Destination leaves out and fills in when none is given.
  TIdPort DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(TIdPort AValue) { FDefaultPort = AValue; }
  // Address family to connect with.
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  // When set, a host name (not an address literal) is reached over every
  // address of both families as RFC 8305 describes (see
  // TIdIOHandlerStack::ConnectTransport); IPVersion then applies to
  // literals only. Off by default: the name is resolved for IPVersion.
  bool ConnectEveryAddress() const { return FConnectEveryAddress; }
  void SetConnectEveryAddress(bool AValue) { FConnectEveryAddress = AValue; }
  TIdReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(TIdReuseSocket AValue) { FReuseSocket = AValue; }
  // Nagle's algorithm: read from the socket handle when one exists, written
  // through to it.
  bool UseNagle() const;
  void SetUseNagle(bool AValue);
  // When the steps of the last connect happened; reset by Open.
  const TIdConnectTimes& ConnectTimes() const { return FConnectTimes; }

  // Fired around socket creation and binding by ConnectTransport.
  const TNotifyEvent& OnBeforeBind() const { return FOnBeforeBind; }
  void SetOnBeforeBind(TNotifyEvent AValue) { FOnBeforeBind = std::move(AValue); }
  const TNotifyEvent& OnAfterBind() const { return FOnAfterBind; }
  void SetOnAfterBind(TNotifyEvent AValue) { FOnAfterBind = std::move(AValue); }
  const TNotifyEvent& OnSocketAllocated() const { return FOnSocketAllocated; }
  void SetOnSocketAllocated(TNotifyEvent AValue) { FOnSocketAllocated = std::move(AValue); }

  // "host:port" from Host and Port; the port is left out when it is 0 or
  // DefaultPort. An IPv6 literal host is written in brackets.
  String Destination() const override;
  // "host:port": the part before the last ":" becomes Host, the trimmed
  // part after it Port (DefaultPort when it is not a number). "[v6]:port"
  // and "[v6]" set the literal without its brackets. Text without ":"
  // changes nothing.
  void SetDestination(const String& AValue) override;

  // Opens the handler, resets (or creates) the socket handle, and connects
  // when Host is set and Port > 0. Raises what the connect raises.
  void Open() override;
  // Closes the socket (if any), then the handler.
  void Close() override;
  // Marks the handler and shuts its socket down (see TIdIOHandler).
  void Interrupt() override;
  // The socket is allocated and the handler is open, or unread bytes remain.
  bool Connected() override;
  // Returns 0 for a missing file instead of raising. With AEnableTransferFile
  // and neither write buffering nor an intercept active, the file goes to the
  // socket by the kernel's sendfile; otherwise as the base class writes it.
  std::int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false) override;

 protected:
  // Allocates a stream socket of IPVersion and binds it by the bound
  // settings, firing the three events. TIdIOHandlerStack extends it with the
  // connect. Raises the socket handle's errors.
  virtual void ConnectTransport();
  // Takes ASocket, connected elsewhere, as the handle's socket in place of
  // the allocate-and-bind step: UseNagle applied, OnSocketAllocated and
  // OnAfterBind fired. The handler owns the socket from here on.
  void TakeConnectedSocket(TIdStackSocketHandle ASocket, TIdIPVersion AIPVersion);
  virtual void DoBeforeBind();
  virtual void DoAfterBind();
  virtual void DoSocketAllocated();
  // For the connect steps to stamp their times in.
  TIdConnectTimes& StampedConnectTimes() { return FConnectTimes; }

  bool HasTransport() override;
  // 10053, 10054 and 10058 come back as numbers; any other error raises.
  int FilterIOError(int AResult) override;
  [[noreturn]] void RaiseIOError(int ACode) override;

 private:
  std::unique_ptr<TIdSocketHandle> FBinding;
  String FBoundIP;
  TIdPort FBoundPort = 0;
  TIdPort FBoundPortMax = 0;
  TIdPort FBoundPortMin = 0;
  TIdPort FDefaultPort = 0;
  TNotifyEvent FOnBeforeBind;
  TNotifyEvent FOnAfterBind;
  TNotifyEvent FOnSocketAllocated;
  bool FUseNagle = true;
  TIdReuseSocket FReuseSocket = TIdReuseSocket::rsOSDependent;
  TIdIPVersion FIPVersion = TIdIPVersion::Id_IPv4;
  TIdConnectTimes FConnectTimes;
  bool FConnectEveryAddress = false;
};

// The socket IO handler of a TCP client: resolves the host, connects, and
// reads and writes through the socket handle. A receive or send failure
// raises the socket error at once.
class TIdIOHandlerStack : public TIdIOHandlerSocket {
 public:
  explicit TIdIOHandlerStack(TComponent* AOwner = nullptr);

  static const TIdIOHandlerClass& ClassType();

  // Polls the socket once (pulling pending data into the input buffer and
  // noticing the peer's close), then answers as TIdIOHandlerSocket. A
  // connection reset, abort or shut-down found by the poll counts as a close
  // and is not raised.
  bool Connected() override;
  bool Readable(int AMSec = IdTimeoutDefault) override;

 protected:
  // The socket part, then resolution (hsResolving for a name), the peer,
  // hsConnecting with the address, and the connect: directly, or with
  // ConnectWithTimeout when ConnectTimeout is not 0. With
  // ConnectEveryAddress, a host name and no local binding asked for, the
  // connect races every address instead (ConnectToEveryAddress). An
  // operation deadline (SetOperationDeadline) bounds the connect as well;
  // when it ends it, EIdRequestTimeout.
  void ConnectTransport() override;
  // RFC 8305: resolves AHost for both families (TIdStack::ResolveAddresses)
  // and races connects to the addresses (RaceConnect in net/address_race.h),
  // bounded by ConnectTimeLimit as it stands after the lookup; the winner
  // becomes the handle's socket. The bind events fire around it. Raises the
  // last failure's EIdSocketError, EIdConnectTimeout when the time runs out,
  // or EIdRequestTimeout when the operation's deadline ends it.
  void ConnectToEveryAddress();
  // The time a connect may take: ConnectTimeout (0: no limit) cut to the
  // operation deadline; negative for no limit. Raises EIdRequestTimeout when
  // the deadline has passed already.
  int ConnectTimeLimit() const;
  // Connects on a TIdConnectThread and waits up to ATimeout milliseconds
  // (-1: without limit). Raises EIdConnectTimeout ("Connect timed out.")
  // after closing the handler when the time runs out; EIdSocketError with
  // the thread's error number and message, or EIdConnectException with its
  // message, when the connect failed.
  void ConnectWithTimeout(int ATimeout);

  int ReceiveChunk(TIdOctets& VBuffer) override;
  int ReceiveInto(std::uint8_t* VBuffer, int ALength) override;
  // With an operation deadline, a send waits for room only until it
  // (SendWithinDeadline).
  int SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) override;
  // Sends some of the ALength bytes at ABuffer without waiting past the
  // operation's deadline: waits for room in the socket, then takes what fits.
  // Raises EIdRequestTimeout when the deadline passes first, and the
  // socket's error when the send fails.
  int SendWithinDeadline(const std::uint8_t* ABuffer, int ALength);
};

// Runs one blocking connect of a socket handle on its own thread, so that
// the caller can give up after a time-out by closing the socket. Starts
// running at construction; the destructor waits for the thread.
class TIdConnectThread {
 public:
  // ABinding must outlive this object.
  explicit TIdConnectThread(TIdSocketHandle* ABinding);
  ~TIdConnectThread();
  TIdConnectThread(const TIdConnectThread&) = delete;
  TIdConnectThread& operator=(const TIdConnectThread&) = delete;

  // Asks the thread to stop; the connect itself ends only when the socket
  // is closed.
  void Terminate() { FTerminateRequested.store(true); }
  // True once the work has ended (the thread is about to exit).
  bool Terminated() const { return FTerminated.load(); }
  // Waits up to AMSec milliseconds (negative: without limit) for the work to
  // end; true when it has.
  bool WaitForEnd(int AMSec);
  // Waits until the thread has exited.
  void WaitFor();

  // The result, to be read only after the work has ended: the socket error
  // number of a failed connect (0 for other failures and for success) and
  // the failure's message (empty on success).
  int LastSocketError() const { return FLastSocketError; }
  const String& ExceptionMessage() const { return FExceptionMessage; }
  bool Failed() const { return FFailed; }

 private:
  void Execute();

  TIdSocketHandle* FBinding;
  int FLastSocketError = 0;
  String FExceptionMessage;
  bool FFailed = false;
  std::atomic<bool> FTerminateRequested{false};
  std::atomic<bool> FTerminated{false};
  std::mutex FLock;
  std::condition_variable FEnded;
  std::thread FThread;
};

}  // namespace vextor
