// An IO handler over scripted bytes instead of a socket, for parser tests
// that feed the same input split at every byte boundary and make the Nth
// receive or send fail, and a manual clock for the IO handlers' read
// time-outs. No GoogleTest here: fuzz targets link this too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/io_handler.h"
#include "platform/clock.h"

namespace vextor::test {

// The process clock for its lifetime (restoring the previous one at the
// end); time moves only by Advance, or when a silent TIdIOHandlerMemory lets
// a wait pass; the wall clock starts at the real time. One at a time per
// process.
class TManualClock {
 public:
  explicit TManualClock(std::uint32_t AStart = 0);
  ~TManualClock();
  TManualClock(const TManualClock&) = delete;
  TManualClock& operator=(const TManualClock&) = delete;

  void Advance(std::uint32_t AMSec);
  std::uint32_t Now() const;

 private:
  TIdManualClock FClock;
};

// Moves an installed TManualClock on by AMSec; nothing without one.
void AdvanceManualClock(std::uint32_t AMSec);

// Counts the operations of one kind (receives, say) and makes the Nth fail
// with a socket error, raised as the socket layer raises it.
class TFailNth {
 public:
  // The ANth operation (1-based, counted since the last Reset) fails with
  // socket error AError, e.g. 10054; 0 fails none.
  void Set(int ANth, int AError) {
    FNth = ANth;
    FError = AError;
  }
  void Reset() { FCount = 0; }
  int Count() const { return FCount; }
  // Counts one operation; raises when it is the one to fail.
  void Next();

 private:
  int FCount = 0;
  int FNth = 0;
  int FError = 0;
};

// How the peer of a scripted connection ends when the client sends again
// after the last answer: it closes, or it resets the connection.
enum class TPeerEnd { peClose, peReset };

// One connection's peer: each answer is delivered once the client has sent
// something since the answer before it was read (the first once the
// request went out); until then the peer is silent, as a server is between
// requests. After the last answer, the next thing the client sends meets
// AEnd.
struct TConnectionScript {
  std::vector<std::string> Answers;
  TPeerEnd End = TPeerEnd::peClose;
};

// Delivers its input at most a chunk at a time and records what is sent.
// Open() connects it without any socket. Receive and send failures are
// raised as the socket layer raises them (EIdSocketError with the error's
// number and text), and a connection reset, abort or shut-down found by
// Connected() counts as a close, as for the socket handler.
class TIdIOHandlerMemory : public TIdIOHandler {
 public:
  // Each receive delivers at most AChunk (at least 1) bytes; after the input the peer
  // closes gracefully.
  explicit TIdIOHandlerMemory(TIdOctets AInput = {}, int AChunk = 1 << 30);

  // New input from its start, with the receive and send counts reset.
  void SetInput(TIdOctets AInput, int AChunk);
  // The ANth receive (1-based, counted since the input was set) fails with
  // socket error AError, e.g. 10054.
  void FailReceive(int ANth, int AError);
  // The ANth send fails with socket error AError.
  void FailSend(int ANth, int AError);
  // Everything SendChunk accepted.
  const TIdOctets& Sent() const { return FSent; }

  // From the first call on, every Open() (a connect) takes the next script
  // in place of the input; one more connect than there are scripts is
  // refused (socket error 10061). The receive and send counts of
  // FailReceive and FailSend run across connections.
  void AddConnection(TConnectionScript AScript);
  // What was sent on each connection opened so far, in order.
  const std::vector<std::string>& SentPerConnection() const { return FSentPerConnection; }

  // After the input the peer stays silent instead of closing: a wait of
  // AMSec >= 0 milliseconds finds nothing and moves an installed
  // TManualClock on by AMSec; a wait without limit raises std::logic_error,
  // since it would never end.
  void StaySilentAtEnd(bool AValue = true) { FSilentAtEnd = AValue; }
  // Every receive moves an installed TManualClock on by AMSec first: the
  // peer's bytes arrive that slowly.
  void SetReceiveDelay(std::uint32_t AMSec) { FReceiveDelay = AMSec; }
  // The time-out argument of every wait for data, in order.
  const std::vector<int>& Waits() const { return FWaits; }

  void Open() override;
  void Close() override;
  // Takes in what the peer has sent; true while open and not closed by the
  // peer, or while unread bytes remain.
  bool Connected() override;
  bool Readable(int AMSec = IdTimeoutDefault) override;

 protected:
  int ReceiveChunk(TIdOctets& VBuffer) override;
  int SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) override;
  bool HasTransport() override { return FConnected; }
  int FilterIOError(int AResult) override;
  [[noreturn]] void RaiseIOError(int ACode) override;

 private:
  TIdOctets FInput;
  std::size_t FPosition = 0;
  int FChunk;
  TFailNth FReceives;
  TFailNth FSends;
  TIdOctets FSent;
  bool FConnected = false;
  bool FSilentAtEnd = false;
  std::uint32_t FReceiveDelay = 0;
  std::vector<int> FWaits;
  // Scripted connections: the scripts, the next to open, the answers of the
  // open one given so far, whether the client sent since, and whether the
  // peer has reached its end.
  std::vector<TConnectionScript> FScripts;
  std::size_t FNextScript = 0;
  std::size_t FAnswered = 0;
  bool FHeard = false;
  bool FEnded = false;
  std::vector<std::string> FSentPerConnection;

  // Scripted: hands out the next answer, or reaches the end, once the
  // client has sent and everything before was read.
  void Release();
  bool Scripted() const { return !FScripts.empty(); }
  // Scripted and waiting for the client: nothing to read, no end.
  bool Waiting() const { return Scripted() && FPosition >= FInput.size() && !FEnded; }
};

}  // namespace vextor::test
