// The base of every network component: work-progress events (with nesting
// and forwarding to a work target), status events with their texts, and one
// use of the shared socket stack for the component's lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "platform/component_base.h"
#include "platform/format.h"
#include "platform/utf16_string.h"

namespace vextor {

class TIdComponent;

// The library's base component: a platform component with owner and free
// notification, and nothing else.
class TIdBaseComponent : public TComponent {
 public:
  explicit TIdBaseComponent(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
};

enum class TWorkMode { wmRead, wmWrite };

// Status codes with their texts (see StatusText).
enum class TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

// The unfilled status text of AStatus ("Resolving hostname %s." and so on).
const char16_t* StatusText(TIdStatus AStatus);

using TIdStatusEvent = std::function<void(TIdComponent* ASender, TIdStatus AStatus, const String& AStatusText)>;
// AWorkCount is the running total since the matching begin.
using TWorkEvent = std::function<void(TIdComponent* ASender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;
// AWorkCountMax is the announced size, or 0 when none was announced.
using TWorkBeginEvent = std::function<void(TIdComponent* ASender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using TWorkEndEvent = std::function<void(TIdComponent* ASender, TWorkMode AWorkMode)>;

// Creating a TIdComponent takes one use of the shared socket stack (creating
// the stack on the first use); destroying it gives the use back. Each class
// sets its defaults in its constructor, after its base class has set its own.
class TIdComponent : public TIdBaseComponent {
 public:
  // Raises what the stack raises when it cannot be created.
  explicit TIdComponent(TComponent* AOwner = nullptr);
  ~TIdComponent() override;
  TIdComponent(const TIdComponent&) = delete;
  TIdComponent& operator=(const TIdComponent&) = delete;

  // Work progress. With a work target set, each call is forwarded to it.
  // Nested BeginWork/EndWork pairs of one mode give one OnWorkBegin and one
  // OnWorkEnd; DoWork outside any pair reports nothing.
  virtual void BeginWork(TWorkMode AWorkMode, std::int64_t ASize = 0);
  virtual void DoWork(TWorkMode AWorkMode, std::int64_t ACount);
  virtual void EndWork(TWorkMode AWorkMode);

  // Calls OnStatus (when assigned) with the status text of AStatus filled
  // with AArgs; without arguments a "%s" is filled with empty text.
  void ReportStatus(TIdStatus AStatus);
  void ReportStatus(TIdStatus AStatus, std::initializer_list<TFormatArg> AArgs);

  const TIdStatusEvent& OnStatus() const { return FOnStatus; }
  void SetOnStatus(TIdStatusEvent AValue) { FOnStatus = std::move(AValue); }
  const TWorkEvent& OnWork() const { return FOnWork; }
  void SetOnWork(TWorkEvent AValue) { FOnWork = std::move(AValue); }
  const TWorkBeginEvent& OnWorkBegin() const { return FOnWorkBegin; }
  void SetOnWorkBegin(TWorkBeginEvent AValue) { FOnWorkBegin = std::move(AValue); }
  const TWorkEndEvent& OnWorkEnd() const { return FOnWorkEnd; }
  void SetOnWorkEnd(TWorkEndEvent AValue) { FOnWorkEnd = std::move(AValue); }

  // Not owned; the reference is dropped when the target is destroyed.
  TIdComponent* WorkTarget() const { return FWorkTarget; }
  void SetWorkTarget(TIdComponent* AValue);

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  struct TWorkInfo {
    std::int64_t Count = 0;
    std::int64_t Max = 0;
    std::int32_t Level = 0;
  };
  static int ModeIndex(TWorkMode AWorkMode) { return AWorkMode == TWorkMode::wmRead ? 0 : 1; }

  TIdStatusEvent FOnStatus;
  TWorkEvent FOnWork;
  TWorkBeginEvent FOnWorkBegin;
  TWorkEndEvent FOnWorkEnd;
  TWorkInfo FWorkInfos[2];
  TIdComponent* FWorkTarget = nullptr;
};

}  // namespace vextor
