/*
 * Plays the peer of an IO handler from memory: input comes from one byte array or from a script
 * per connection, and what the client sends is kept. Readable and ReceiveChunk both call Release
 * first, which appends the next scripted answer once the client has sent something and read all
 * before it; SendChunk sets the flag that allows this. Open moves on to the next script and clears
 * the state of the connection before. Waits and delayed receives advance the one installed manual
 * clock.
 */
#include "tests/support/memory_transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "net/stack.h"

namespace vextor::test {

namespace {

std::atomic<TManualClock*> GInstalledClock{nullptr};

}  // namespace

void AdvanceManualClock(std::uint32_t AMSec) {
  if (TManualClock* clock = GInstalledClock.load()) clock->Advance(AMSec);
}

// ------------------------------------------------------------- manual clock

TManualClock::TManualClock(std::uint32_t AStart) : FClock(AStart, ClockWallMSecs()) { GInstalledClock.store(this); }

TManualClock::~TManualClock() { GInstalledClock.store(nullptr); }

void TManualClock::Advance(std::uint32_t AMSec) { FClock.Advance(AMSec); }

std::uint32_t TManualClock::Now() const { return static_cast<std::uint32_t>(FClock.Ticks()); }

// ------------------------------------------------------------ failing Nth

void TFailNth::Next() {
  // The test is for equality, so one operation fails and later ones pass. An FNth of 0 never
  // matches, since the count is already 1 at the first test.
  if (++FCount == FNth) GStack()->RaiseSocketError(FError);
}

// --------------------------------------------------------- memory transport

TIdIOHandlerMemory::TIdIOHandlerMemory(TIdOctets AInput, int AChunk) : FInput(std::move(AInput)), FChunk(AChunk) {}

void TIdIOHandlerMemory::SetInput(TIdOctets AInput, int AChunk) {
  FInput = std::move(AInput);
  FPosition = 0;
  FChunk = AChunk;
  FReceives.Reset();
  FSends.Reset();
}

void TIdIOHandlerMemory::FailReceive(int ANth, int AError) { FReceives.Set(ANth, AError); }

void TIdIOHandlerMemory::FailSend(int ANth, int AError) { FSends.Set(ANth, AError); }

void TIdIOHandlerMemory::AddConnection(TConnectionScript AScript) { FScripts.push_back(std::move(AScript)); }

void TIdIOHandlerMemory::Release() {
  // Open has already raised FNextScript, so the open connection's script is at FNextScript - 1.
  // With two answers, the first send releases one, a send after reading it releases the other, and
  // a third sets FEnded.
  if (!Scripted() || FEnded || FPosition < FInput.size() || !FHeard) return;
  FHeard = false;
  const std::vector<std::string>& answers = FScripts[FNextScript - 1].Answers;
  if (FAnswered < answers.size()) {
    const std::string& answer = answers[FAnswered++];
    FInput.insert(FInput.end(), answer.begin(), answer.end());
  } else {
    FEnded = true;
  }
}

void TIdIOHandlerMemory::Open() {
  if (Scripted()) {
    if (FNextScript >= FScripts.size()) GStack()->RaiseSocketError(Id_WSAECONNREFUSED);
    ++FNextScript;
    FInput.clear();
    FPosition = 0;
    FAnswered = 0;
    FHeard = false;
    FEnded = false;
    FSentPerConnection.emplace_back();
  }
  TIdIOHandler::Open();
  FConnected = true;
}

void TIdIOHandlerMemory::Close() {
  FConnected = false;
  TIdIOHandler::Close();
}

bool TIdIOHandlerMemory::Connected() {
  TakeInPendingInput();
  return (FConnected && TIdIOHandler::Connected()) || !InputBufferIsEmpty();
}

bool TIdIOHandlerMemory::Readable(int AMSec) {
  if (!FConnected) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  FWaits.push_back(AMSec);
  Release();
  // Plain input at its end counts as readable, so that the next receive can return 0 for the
  // close. A script waiting for the client is silent whatever FSilentAtEnd says.
  if (FPosition < FInput.size() || (!FSilentAtEnd && !Waiting())) return true;
  if (AMSec < 0) throw std::logic_error("a silent scripted peer makes a wait without limit endless");
  AdvanceManualClock(static_cast<std::uint32_t>(AMSec));
  return false;
}

int TIdIOHandlerMemory::ReceiveChunk(TIdOctets& VBuffer) {
  AdvanceManualClock(FReceiveDelay);
  FReceives.Next();
  Release();
  if (FEnded && FPosition >= FInput.size() && FScripts[FNextScript - 1].End == TPeerEnd::peReset) {
    RaiseIOError(Id_WSAECONNRESET);
  }
  // With 10 bytes left, a chunk of 4 and a larger buffer, the receives return 4, 4, 2 and then 0.
  const std::size_t n =
      std::min({VBuffer.size(), FInput.size() - FPosition, static_cast<std::size_t>(std::max(FChunk, 1))});
  if (n > 0) std::memcpy(VBuffer.data(), FInput.data() + FPosition, n);
  FPosition += n;
  return static_cast<int>(n);
}

int TIdIOHandlerMemory::SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) {
  // Counted before anything is recorded, so a send made to fail adds nothing to FSent and releases
  // no answer.
  FSends.Next();
  FSent.insert(FSent.end(), ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ALength);
  if (Scripted()) {
    FSentPerConnection.back().append(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ALength);
    FHeard = true;
  }
  return ALength;
}

int TIdIOHandlerMemory::FilterIOError(int /*AResult*/) {
  // Failures are raised where they happen; no call reports one by value.
  throw std::logic_error("the in-memory transport reports no failure by value");
}

void TIdIOHandlerMemory::RaiseIOError(int ACode) {
  GStack()->RaiseSocketError(ACode);
  throw EIdSocketError(ACode, WSTranslateSocketErrorMsg(ACode));
}

}  // namespace vextor::test
