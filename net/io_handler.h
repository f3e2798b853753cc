// The buffered, transport-independent reader and writer of one connection,
// and the connection intercept that can see and change its bytes.
//
// A concrete handler supplies the transport through the protected hooks
// ReceiveChunk, SendChunk, HasTransport, FilterIOError and RaiseIOError, and
// through Readable; everything else is done here over the input buffer and
// the optional write buffer. The handler's state is private: a transport
// changes it only through Open, Close, Interrupt and the protected
// operations MarkClosedGracefully, CloseOnTransportError, TakeInPendingInput
// and LockUse (which an operation of a derived class holds while it runs).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "net/id_component.h"
#include "platform/streams.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"

namespace vextor {

class TIdBuffer;
class TStrings;

// Time-out arguments: -1 stands for the handler's ReadTimeout, -2 for waiting
// without limit; a value >= 0 is a limit in milliseconds.
inline constexpr int IdTimeoutDefault = -1;
inline constexpr int IdTimeoutInfinite = -2;

inline constexpr int IdMaxLineLengthDefault = 16384;
inline constexpr int IdRecvBufferSizeDefault = 32768;
inline constexpr int IdSendBufferSizeDefault = 32768;
inline constexpr int IdMaxInt = std::numeric_limits<std::int32_t>::max();

enum class TIdMaxLineAction { maException, maSplit };

// The bytes a write of ALength bytes from AOffset takes from a buffer of
// ASize bytes: ALength, cut to the end (all to the end when ALength < 0);
// none when AOffset lies outside. Not limited to what an int can count, so a
// write of a longer buffer is never cut short.
std::size_t WriteCount(std::size_t ASize, int ALength, int AOffset);

class TIdConnectionIntercept;

using TIdInterceptNotifyEvent = std::function<void(TIdConnectionIntercept* ASender)>;
// ABuffer may be replaced or changed in place; its new length counts.
using TIdInterceptStreamEvent = std::function<void(TIdConnectionIntercept* ASender, TIdOctets& ABuffer)>;

// A hook on the byte stream of one connection. Intercepts can be chained:
// outgoing bytes pass from the outer intercept inwards, incoming bytes from
// the inner one outwards.
class TIdConnectionIntercept : public TIdBaseComponent {
 public:
  explicit TIdConnectionIntercept(TComponent* AOwner = nullptr) : TIdBaseComponent(AOwner) {}
  ~TIdConnectionIntercept() override;
  TIdConnectionIntercept(const TIdConnectionIntercept&) = delete;
  TIdConnectionIntercept& operator=(const TIdConnectionIntercept&) = delete;

  // Stores the connection, calls OnConnect, then the next intercept's Connect.
  virtual void Connect(TComponent* AConnection);
  // The next intercept's Disconnect, then OnDisconnect; forgets the connection.
  virtual void Disconnect();
  // OnSend, then the next intercept's Send.
  virtual void Send(TIdOctets& ABuffer);
  // The next intercept's Receive, then OnReceive.
  virtual void Receive(TIdOctets& ABuffer);

  TComponent* Connection() const { return FConnection; }
  // The next intercept of the chain (not owned). Raises
  // EIdInterceptCircularLink when the chain would lead back to this one.
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  void SetIntercept(TIdConnectionIntercept* AValue);
  bool IsClient() const { return FIsClient; }
  void SetIsClient(bool AValue) { FIsClient = AValue; }
  // A value for the user; not owned.
  void* Data() const { return FData; }
  void SetData(void* AValue) { FData = AValue; }

  const TIdInterceptNotifyEvent& OnConnect() const { return FOnConnect; }
  void SetOnConnect(TIdInterceptNotifyEvent AValue) { FOnConnect = std::move(AValue); }
  const TIdInterceptNotifyEvent& OnDisconnect() const { return FOnDisconnect; }
  void SetOnDisconnect(TIdInterceptNotifyEvent AValue) { FOnDisconnect = std::move(AValue); }
  const TIdInterceptStreamEvent& OnReceive() const { return FOnReceive; }
  void SetOnReceive(TIdInterceptStreamEvent AValue) { FOnReceive = std::move(AValue); }
  const TIdInterceptStreamEvent& OnSend() const { return FOnSend; }
  void SetOnSend(TIdInterceptStreamEvent AValue) { FOnSend = std::move(AValue); }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  TComponent* FConnection = nullptr;
  TIdConnectionIntercept* FIntercept = nullptr;
  bool FIsClient = true;
  void* FData = nullptr;
  TIdInterceptNotifyEvent FOnConnect;
  TIdInterceptNotifyEvent FOnDisconnect;
  TIdInterceptStreamEvent FOnReceive;
  TIdInterceptStreamEvent FOnSend;
};

// Reads lines, byte counts and streams from one connection and writes text,
// bytes and streams to it. Used by one thread at a time: every operation
// holds the handler's use lock (see TryLockUse) while it runs, and another
// thread may only Interrupt a running operation.
//
// Text operations take an optional encoding: nullptr means DefStringEncoding,
// and an unassigned DefStringEncoding means ASCII.
//
// Every read may raise EIdConnClosedGracefully (the peer closed and nothing
// usable is buffered), EIdReadTimeout, EIdNotConnected, EIdClosedSocket or the
// transport's socket error; a failed read leaves unread bytes in the input
// buffer. Every write may raise EIdConnClosedGracefully or the transport's
// error; a failed send closes the handler first.
// The most room a stream is given ahead of the data that has arrived, when
// the count of what is coming may come from the peer.
inline constexpr std::int64_t kMaxStreamPresize = std::int64_t{64} * 1024 * 1024;

// The capacity for a memory stream at APosition that is to take ACount more
// bytes whose count may come from the peer: room for the count, but never
// more than kMaxStreamPresize ahead of APosition, also once a mapped block
// is rounded to whole huge pages (see TMemoryStream::SetCapacity).
std::int64_t PresizedCapacity(std::int64_t APosition, std::int64_t ACount);

class TIdIOHandler : public TIdComponent {
 public:
  explicit TIdIOHandler(TComponent* AOwner = nullptr);
  // Closes the handler (this class's Close only: a derived class closes its
  // own transport in its destructor) and frees both buffers.
  ~TIdIOHandler() override;

  // ---- Properties ----
  bool LargeStream() const { return FLargeStream; }
  void SetLargeStream(bool AValue) { FLargeStream = AValue; }
  bool ClosedGracefully() const { return FClosedGracefully; }
  std::int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(std::int32_t AValue) { FConnectTimeout = AValue; }
  virtual String Destination() const { return FDestination; }
  virtual void SetDestination(const String& AValue) { FDestination = AValue; }
  const String& Host() const { return FHost; }
  virtual void SetHost(const String& AValue) { FHost = AValue; }
  std::int32_t Port() const { return FPort; }
  virtual void SetPort(std::int32_t AValue) { FPort = AValue; }
  // Received bytes not yet read; owned by the handler, alive as long as it.
  TIdBuffer* InputBuffer() const { return FInputBuffer.get(); }
  // Not owned; the reference is dropped when the intercept is destroyed.
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TIdConnectionIntercept* AValue);
  std::int32_t MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(std::int32_t AValue) { FMaxCapturedLines = AValue; }
  TIdMaxLineAction MaxLineAction() const { return FMaxLineAction; }
  void SetMaxLineAction(TIdMaxLineAction AValue) { FMaxLineAction = AValue; }
  // Longest line ReadLn accepts, in bytes before the terminator; <= 0: no limit.
  std::int32_t MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(std::int32_t AValue) { FMaxLineLength = AValue; }
  bool Opened() const { return FOpened; }
  // -1 and 0 both mean waiting without limit.
  std::int32_t ReadTimeout() const { return FReadTimeOut; }
  void SetReadTimeout(std::int32_t AValue) { FReadTimeOut = AValue; }
  // The last ReadLn ended by its explicit time-out.
  bool ReadLnTimedout() const { return FReadLnTimedOut; }
  // One limit for a whole operation of the connection's owner: until
  // ClearOperationDeadline, every wait for data (and a connect) ends at the
  // process clock's tick AEnd at the latest, and a wait that it ends, or
  // any read begun after it, raises EIdRequestTimeout naming ALimit (the
  // limit in milliseconds). ReadTimeout still bounds each wait.
  void SetOperationDeadline(std::int64_t AEnd, int ALimit);
  void ClearOperationDeadline() { FDeadlineLimit = 0; }
  bool HasOperationDeadline() const { return FDeadlineLimit > 0; }
  // ATimeout (negative: no limit) cut to the time left before the
  // operation's deadline; ATimeout itself without one.
  int WaitWithinDeadline(int ATimeout) const;
  // Raises EIdRequestTimeout when the operation's deadline has passed.
  void CheckOperationDeadline() const;
  std::int32_t RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(std::int32_t AValue) { FRecvBufferSize = AValue; }
  std::int32_t SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(std::int32_t AValue) { FSendBufferSize = AValue; }
  std::int32_t WriteBufferThreshold() const { return FWriteBufferThreshold; }
  void SetWriteBufferThreshold(std::int32_t AValue) { FWriteBufferThreshold = AValue; }
  // Not owned.
  TEncoding* DefStringEncoding() const { return FDefStringEncoding; }
  void SetDefStringEncoding(TEncoding* AValue) { FDefStringEncoding = AValue; }

  // ---- Connection state ----
  // Empties both buffers and marks the handler open. A derived class then
  // connects its transport.
  virtual void Open();
  // Calls the intercept's Disconnect (if any); then, even if that raised,
  // marks the handler closed and empties the write buffer. Unread input stays.
  virtual void Close();
  // Marks the connection as closed by the peer.
  virtual void CloseGracefully() { FClosedGracefully = true; }
  virtual void AfterAccept() {}
  // ---- Use from other threads ----
  // Takes the use lock unless another thread holds it (the thread holding it
  // may take it again); the returned lock owns it then, else it owns
  // nothing. Every operation of the handler holds this lock while it runs.
  std::unique_lock<std::recursive_mutex> TryLockUse();
  // Callable from any thread, also while another thread is inside an
  // operation of this handler: marks the handler closed by the peer and
  // shuts a transport down (without closing it), so that a waiting read or
  // write ends; the thread that uses the handler then finds the close and
  // closes it. Touches no buffer.
  virtual void Interrupt() { FClosedGracefully = true; }

  // Runs the disconnect check without raising; true while open and not
  // closed by the peer, or while unread bytes remain buffered.
  virtual bool Connected();
  // The disconnect check: when the peer has closed and the transport is still
  // open, closes the handler and reports hsDisconnected. Disconnected means
  // closed by the peer or without transport; then, with
  // ARaiseExceptionIfDisconnected and (AIgnoreBuffer or the input buffer
  // empty), raises EIdConnClosedGracefully.
  virtual void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false);
  // True when data is buffered or arrives within ATimeout milliseconds.
  // Never raises for a closed connection.
  virtual bool CheckForDataOnSource(int ATimeout = 0);
  // Waits up to AMSec milliseconds (-2: without limit, 0: poll) until data or
  // end of data can be read. This class has no transport and answers false.
  virtual bool Readable(int AMSec = IdTimeoutDefault);

  // ---- Reading ----
  // Reads one line ending at ATerminator (empty: LF). With an LF terminator
  // one CR before it is dropped. ATimeout: see IdTimeoutDefault; an explicit
  // time-out >= 0 that runs out returns empty text and sets ReadLnTimedout,
  // -1 raises EIdReadTimeout instead. AMaxLineLength < 0 means MaxLineLength.
  // A line over the limit raises EIdReadLnMaxLineLengthExceeded (nothing is
  // removed) or, with maSplit, returns its first AMaxLineLength bytes. The
  // limit is applied as soon as more bytes than it allows are buffered
  // without a terminator, so an endless line never grows the buffer beyond
  // the limit plus one receive.
  String ReadLn(TEncoding* AByteEncoding = nullptr);
  String ReadLn(const String& ATerminator, TEncoding* AByteEncoding = nullptr);
  String ReadLn(const String& ATerminator, int ATimeout, int AMaxLineLength = -1, TEncoding* AByteEncoding = nullptr);
  // ReadLn with maSplit for this one call; AWasSplit tells whether the result
  // is only part of an over-long line.
  String ReadLnSplit(bool& AWasSplit, const String& ATerminator = u"\n", int ATimeout = IdTimeoutDefault,
                     int AMaxLineLength = -1, TEncoding* AByteEncoding = nullptr);
  // The first non-empty trimmed line among up to AFailCount lines. Raises
  // EIdReadLnWaitMaxAttemptsExceeded after AFailCount empty lines.
  String ReadLnWait(int AFailCount = IdMaxInt, TEncoding* AByteEncoding = nullptr);
  // A line of a dot-terminated block: VMsgEnd is set for the ADelim line, and
  // a leading ".." loses its first dot.
  String ReadLnRFC(bool& VMsgEnd, const String& ALineTerminator = u"\n", const String& ADelim = u".",
                   TEncoding* AByteEncoding = nullptr);
  // AByteCount > 0: exactly that many bytes; < 0: whatever arrives in one
  // receive (plus what was buffered); 0: nothing. AAppend false writes from
  // index 0 (VBuffer grows when shorter, never shrinks).
  void ReadBytes(TIdOctets& VBuffer, int AByteCount, bool AAppend = true);
  // Reads AByteCount bytes into AStream at its position. AByteCount -1 with
  // AReadUntilDisconnect false reads a count prefix first (64-bit with
  // LargeStream, else 32-bit, network order); a negative count otherwise
  // reads until the peer closes, which then ends normally. A counted read cut
  // short writes what arrived and raises EIdConnClosedGracefully. The stream
  // is pre-sized for the count (a memory stream gets capacity instead), but
  // never by more than 64 MiB ahead of the data, since the count may come
  // from the peer; at the end its size is cut back to its position. Raises
  // EIdIOHandlerStreamDataTooLarge when the count cannot fit the stream.
  void ReadStream(TStream& AStream, std::int64_t AByteCount = -1, bool AReadUntilDisconnect = false);
  // Reading ahead, for a reader that takes framing out of the bytes in
  // place. ReceiveAhead: when the input buffer is empty and no intercept is
  // attached, waits as ReadBytes does and receives once into the ALength
  // (> 0) bytes at VBuffer, returning the count (> 0); raises
  // EIdConnClosedGracefully at the close. Returns 0 without receiving when
  // the bytes must come through the input buffer instead. The bytes are not
  // yet read: the caller reports those it takes with TakeAhead, and hands
  // the rest back, in their order, with PutBack, after which they are read
  // as if they had never left the input buffer (PutBack needs it empty).
  int ReceiveAhead(std::uint8_t* VBuffer, int ALength);
  // Waits as ReadBytes does and receives once into the input buffer;
  // returns the count added (> 0). Raises EIdConnClosedGracefully at the
  // close and EIdReadTimeout when the read time-out runs out. For a reader
  // that takes its bytes from the input buffer itself.
  int ReceiveMore();
  void TakeAhead(int ACount);
  void PutBack(const std::uint8_t* ABytes, int ACount);
  // Exactly ABytes bytes, decoded (empty text when ABytes < 1).
  String ReadString(int ABytes, TEncoding* AByteEncoding = nullptr);
  // AReadLinesCount lines added to ADest; < 0 reads a 32-bit count first.
  void ReadStrings(TStrings& ADest, int AReadLinesCount = -1, TEncoding* AByteEncoding = nullptr);
  // Fixed-width values; AConvert converts from network to host order.
  std::uint8_t ReadByte();
  char16_t ReadChar(TEncoding* AByteEncoding = nullptr);
  std::uint16_t ReadWord(bool AConvert = true);
  std::int16_t ReadSmallInt(bool AConvert = true);
  std::uint32_t ReadLongWord(bool AConvert = true);
  std::int32_t ReadLongInt(bool AConvert = true);
  std::int64_t ReadInt64(bool AConvert = true);
  // Reads lines up to the line ADelim into a list, or into a stream with CR
  // LF after each line. With dot transparency a leading ".." loses a dot.
  // Raises EIdMaxCaptureLineExceeded beyond MaxCapturedLines (when > 0).
  void Capture(TStream& ADest, const String& ADelim = u".", bool AUsesDotTransparency = true,
               TEncoding* AByteEncoding = nullptr);
  void Capture(TStream& ADest, int& VLineCount, const String& ADelim = u".", bool AUsesDotTransparency = true,
               TEncoding* AByteEncoding = nullptr);
  void Capture(TStrings& ADest, const String& ADelim = u".", bool AUsesDotTransparency = true,
               TEncoding* AByteEncoding = nullptr);
  void Capture(TStrings& ADest, int& VLineCount, const String& ADelim = u".", bool AUsesDotTransparency = true,
               TEncoding* AByteEncoding = nullptr);
  // Reads and drops AByteCount bytes (nothing for a count <= 0).
  void Discard(std::int64_t AByteCount);
  // Reads and drops everything until the peer closes.
  void DiscardAll();

  bool InputBufferIsEmpty() const;
  // The process clock's time (platform/clock.h) when bytes first arrived
  // since WatchArrival; -1 while none has. Bytes already buffered count as
  // arrived at the call.
  void WatchArrival();
  std::int64_t FirstArrival() const { return FFirstArrival; }
  // Removes and decodes everything buffered.
  String InputBufferAsString(TEncoding* AByteEncoding = nullptr);
  // Moves AByteCount buffered bytes (< 0: all) to AStream.
  void InputBufferToStream(TStream& AStream, int AByteCount = -1);
  // Everything the peer sends until it closes (only when connected); swallows
  // any failure and returns what arrived.
  String AllData(TEncoding* AByteEncoding = nullptr);
  // Waits until AString arrives and returns the text before it; see the
  // definition for ARemoveFromBuffer and AInclusive.
  String WaitFor(const String& AString, bool ARemoveFromBuffer = true, bool AInclusive = false,
                 TEncoding* AByteEncoding = nullptr, int ATimeout = IdTimeoutDefault);
  // Interactive line input: characters one at a time, echoed (as AMask when
  // given), with backspace editing and tab expansion, up to CR or LF.
  String InputLn(const String& AMask = String(), bool AEcho = true, int ATabWidth = 8, int AMaxLineLength = -1,
                 TEncoding* AByteEncoding = nullptr);

  // ---- Writing ----
  // Writes the available bytes of ABuffer from AOffset (ALength < 0: to the
  // end); through the write buffer while write buffering is open.
  void Write(const TIdOctets& ABuffer, int ALength = -1, int AOffset = 0);
  void Write(const String& AOut, TEncoding* AByteEncoding = nullptr);
  void Write(const char16_t* AOut, TEncoding* AByteEncoding = nullptr) { Write(String(AOut), AByteEncoding); }
  // Typed values; AConvert converts from host to network order.
  void Write(std::uint8_t AValue);
  void Write(char16_t AValue, TEncoding* AByteEncoding = nullptr);
  void Write(std::uint16_t AValue, bool AConvert = true);
  void Write(std::int16_t AValue, bool AConvert = true);
  void Write(std::uint32_t AValue, bool AConvert = true);
  void Write(std::int32_t AValue, bool AConvert = true);
  void Write(std::int64_t AValue, bool AConvert = true);
  // Each line with WriteLn, after a 32-bit line count when AWriteLinesCount;
  // sent as one block (write buffering is opened around it when not open).
  void Write(const TStrings& AValue, bool AWriteLinesCount = false, TEncoding* AByteEncoding = nullptr);
  // ASize 0: the whole stream from its start; < 0: the rest after its
  // position; else ASize bytes from its position. AWriteByteCount writes the
  // size first (64-bit with LargeStream; else 32-bit, and more than 2^31 - 1
  // bytes raise EIdIOHandlerRequiresLargeStream). A stream that runs dry
  // raises EIdNoDataToRead.
  void Write(TStream& AStream, std::int64_t ASize = 0, bool AWriteByteCount = false);
  // AOut followed by CR LF; WriteLn(AEncoding) writes CR LF alone.
  void WriteLn(TEncoding* AEncoding = nullptr);
  void WriteLn(const String& AOut, TEncoding* AByteEncoding = nullptr);
  void WriteLn(const char16_t* AOut, TEncoding* AByteEncoding = nullptr) { WriteLn(String(AOut), AByteEncoding); }
  // WriteLn with a leading "." doubled.
  void WriteLnRFC(const String& AOut = String(), TEncoding* AByteEncoding = nullptr);
  void WriteRFCStrings(const TStrings& AStrings, bool AWriteTerminator = true, TEncoding* AByteEncoding = nullptr);
  // Writes the whole file; returns its size. Raises EIdFileNotFound when it
  // does not exist.
  virtual std::int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false);
  // Sends the range now, bypassing the write buffer.
  void WriteDirect(const TIdOctets& ABuffer, int ALength = -1, int AOffset = 0);

  // Write buffering: writes collect in a buffer until closed or flushed; with
  // a threshold > 0, every full threshold is sent as it fills.
  void WriteBufferOpen(int AThreshold = -1);
  // Sends everything buffered, then (even if that raised) ends buffering.
  void WriteBufferClose();
  // Ends buffering; nothing buffered is sent.
  void WriteBufferCancel();
  void WriteBufferClear();
  // Sends AByteCount buffered bytes (-1: all).
  void WriteBufferFlush(int AByteCount = -1);
  bool WriteBufferingActive() const { return FWriteBuffer != nullptr; }

 protected:
  // ---- Transport operations supplied by a concrete handler ----
  // Reads at most VBuffer.size() bytes into VBuffer: > 0 bytes read, 0 the
  // peer closed; a failure raises or returns a negative count.
  virtual int ReceiveChunk(TIdOctets& VBuffer) = 0;
  // ReceiveChunk into ALength (> 0) bytes at VBuffer, for reads that land
  // straight in their destination. By default through a receive array and
  // a copy; a transport that can receive into any memory overrides it.
  virtual int ReceiveInto(std::uint8_t* VBuffer, int ALength);
  // Sends up to ALength bytes of ABuffer from AOffset; >= 0 bytes accepted; a
  // failure raises or returns a negative count.
  virtual int SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) = 0;
  // The underlying connection object exists and is open.
  virtual bool HasTransport() = 0;
  // For a failed call's result: the platform error code when it is a
  // connection loss; raises the socket error for any other.
  virtual int FilterIOError(int AResult) = 0;
  // Raises the transport's error for ACode.
  [[noreturn]] virtual void RaiseIOError(int ACode) = 0;

  // Reads and drops lines into a list or a stream (exactly one of the two);
  // raises EIdObjectTypeNotSupported when both are missing.
  virtual void CaptureLines(TStream* ADestStream, TStrings* ADestList, int& VLineCount, const String& ADelim,
                            bool AUsesDotTransparency, TEncoding* AByteEncoding);

  // Waits for data and appends one receive to the input buffer. ATimeout -1
  // means ReadTimeout (whose -1 and 0 mean no limit). Returns the bytes
  // appended, 0 when the transport closed, -1 on a time-out without raising.
  // Raises EIdReadTimeout on a time-out when ARaiseOnTimeout, and the
  // disconnect exceptions when ARaiseExceptionIfDisconnected.
  int FillInputBuffer(bool ARaiseExceptionIfDisconnected = true, int ATimeout = IdTimeoutDefault,
                      bool ARaiseOnTimeout = true);

  void Notification(TComponent* AComponent, TOperation AOperation) override;

  TEncoding* ResolveByteEncoding(TEncoding* AByteEncoding) const;

  // ---- State changes for the transport classes ----
  // Records that the peer has closed the connection (or that it is lost); the
  // next disconnect check closes the handler and reports it.
  void MarkClosedGracefully() { FClosedGracefully = true; }
  // The use lock for one operation of a derived class (see TryLockUse).
  std::unique_lock<std::recursive_mutex> LockUse() { return std::unique_lock<std::recursive_mutex>(FUseLock); }
  // For a failed transport call's result AResult: FilterIOError (which raises
  // the error unless it is a connection loss), then the handler is marked
  // closed by the peer and closed. Returns the error code for RaiseIOError.
  int CloseOnTransportError(int AResult);
  // Takes in what has arrived, without waiting, so that a close by the peer
  // is noticed; a connection loss (IsConnectionLoss) found so counts as a
  // close, other failures are raised. For Connected.
  void TakeInPendingInput();

 private:
  // FillInputBuffer; with VDirect, one receive goes into the ADirectLength
  // bytes at VDirect instead of the input buffer. VDirect is for callers
  // that found the input buffer empty and have no intercept.
  int ReadFromSource(bool ARaiseExceptionIfDisconnected, int ATimeout, bool ARaiseOnTimeout, std::uint8_t* VDirect,
                     int ADirectLength);
  // Waits as ReadBytes does and receives once into the ALength bytes at
  // VBuffer; returns the count (> 0). Raises EIdConnClosedGracefully at the
  // close. ReceiveDirect also counts the bytes as read work; ReceiveOnce
  // leaves that to its caller.
  int ReceiveDirect(std::uint8_t* VBuffer, int ALength);
  int ReceiveOnce(std::uint8_t* VBuffer, int ALength);
  // The rest of a ReadStream into a memory stream, received straight into
  // its memory (input buffer empty, no intercept): ALeft bytes, or all until
  // the close. Counted reads grow the stream by at most kMaxStreamPresize
  // ahead of the data, and never past the count.
  void ReceiveIntoMemory(TMemoryStream& AStream, std::int64_t ALeft, bool AReadUntilDisconnect);
  // Buffered write of the available range; see Write.
  void WriteBuffered(const TIdOctets& ABuffer, int ALength, int AOffset);
  // Writes ABuffer from AOffset to its end, when that is more than one int
  // count: in copied pieces of SendBufferSize bytes (as a stream is
  // written), through Write or, with ADirect, WriteDirect.
  void WriteInPieces(const TIdOctets& ABuffer, std::size_t AOffset, bool ADirect);
  // Reused receive area of RecvBufferSize bytes.
  TIdOctets FRecvChunk;

  bool FLargeStream = false;
  // Written by Interrupt from any thread, hence atomic.
  std::atomic<bool> FClosedGracefully{false};
  std::int32_t FConnectTimeout = 0;
  String FDestination;
  String FHost;
  std::unique_ptr<TIdBuffer> FInputBuffer;
  TIdConnectionIntercept* FIntercept = nullptr;
  std::int32_t FMaxCapturedLines = -1;
  TIdMaxLineAction FMaxLineAction = TIdMaxLineAction::maException;
  std::int32_t FMaxLineLength = IdMaxLineLengthDefault;
  // Read by a connection's Connected from other threads, hence atomic.
  std::atomic<bool> FOpened{false};
  std::int32_t FPort = 0;
  bool FReadLnSplit = false;
  bool FReadLnTimedOut = false;
  std::int32_t FReadTimeOut = IdTimeoutDefault;
  std::int64_t FFirstArrival = -1;
  std::int64_t FDeadlineEnd = 0;  // process clock tick; meaningful while FDeadlineLimit > 0
  int FDeadlineLimit = 0;
  std::int32_t FRecvBufferSize = IdRecvBufferSizeDefault;
  std::int32_t FSendBufferSize = IdSendBufferSizeDefault;
  std::unique_ptr<TIdBuffer> FWriteBuffer;
  std::int32_t FWriteBufferThreshold = 0;
  TEncoding* FDefStringEncoding = nullptr;
  std::recursive_mutex FUseLock;
};

}  // namespace vextor
