/*
 * Turns status codes into texts for the status event and counts nested work for the progress
 * events. BeginWork, DoWork and EndWork share one record per work mode, whose level tells the
 * outermost pair from the inner ones. With a work target set, all three pass the call on and leave
 * the local records alone.
 */
#include "net/id_component.h"

#include "errors/messages.h"
#include "net/stack.h"

namespace vextor {

const char16_t* StatusText(TIdStatus AStatus) {
  switch (AStatus) {
    case TIdStatus::hsResolving: return RSStatusResolving;
    case TIdStatus::hsConnecting: return RSStatusConnecting;
    case TIdStatus::hsConnected: return RSStatusConnected;
    case TIdStatus::hsDisconnecting: return RSStatusDisconnecting;
    case TIdStatus::hsDisconnected: return RSStatusDisconnected;
    case TIdStatus::hsStatusText:
    case TIdStatus::ftpTransfer:
    case TIdStatus::ftpReady:
    case TIdStatus::ftpAborted: return RSStatusText;
  }
  return RSStatusText;
}

TIdComponent::TIdComponent(TComponent* AOwner) : TIdBaseComponent(AOwner) { TIdStack::IncUsage(); }

TIdComponent::~TIdComponent() {
  // No RemoveFreeNotification here: the link may also carry another
  // component's reference to this one, and the base destructor notifies and
  // unlinks every linked component anyway.
  FWorkTarget = nullptr;
  TIdStack::DecUsage();
}

// Free notification is what brings a dying target to Notification, which clears the pointer; it is
// moved from the old target to the new one.
void TIdComponent::SetWorkTarget(TIdComponent* AValue) {
  if (FWorkTarget == AValue) return;
  if (FWorkTarget != nullptr) FWorkTarget->RemoveFreeNotification(this);
  FWorkTarget = AValue;
  if (FWorkTarget != nullptr) FWorkTarget->FreeNotification(this);
}

void TIdComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdBaseComponent::Notification(AComponent, AOperation);
  if (AOperation == TOperation::opRemove && AComponent == FWorkTarget) FWorkTarget = nullptr;
}

// Begin(100), Begin(20), End, End raises one begin event with 100 and one end event: the inner
// size is ignored.
void TIdComponent::BeginWork(TWorkMode AWorkMode, std::int64_t ASize) {
  if (FWorkTarget != nullptr) {
    FWorkTarget->BeginWork(AWorkMode, ASize);
    return;
  }
  TWorkInfo& info = FWorkInfos[ModeIndex(AWorkMode)];
  ++info.Level;
  if (info.Level == 1) {
    info.Max = ASize;
    info.Count = 0;
    if (FOnWorkBegin) FOnWorkBegin(this, AWorkMode, ASize);
  }
}

void TIdComponent::DoWork(TWorkMode AWorkMode, std::int64_t ACount) {
  if (FWorkTarget != nullptr) {
    FWorkTarget->DoWork(AWorkMode, ACount);
    return;
  }
  TWorkInfo& info = FWorkInfos[ModeIndex(AWorkMode)];
  if (info.Level >= 1) {
    // The event gets the running total: steps of 10 and 5 report 10, then 15.
    info.Count += ACount;
    if (FOnWork) FOnWork(this, AWorkMode, info.Count);
  }
}

void TIdComponent::EndWork(TWorkMode AWorkMode) {
  if (FWorkTarget != nullptr) {
    FWorkTarget->EndWork(AWorkMode);
    return;
  }
  TWorkInfo& info = FWorkInfos[ModeIndex(AWorkMode)];
  // An unmatched EndWork leaves the level at 0.
  if (info.Level <= 0) return;
  --info.Level;
  // Count and Max keep their values until the next outermost BeginWork resets them.
  if (info.Level == 0 && FOnWorkEnd) FOnWorkEnd(this, AWorkMode);
}

void TIdComponent::ReportStatus(TIdStatus AStatus) { ReportStatus(AStatus, {String()}); }

void TIdComponent::ReportStatus(TIdStatus AStatus, std::initializer_list<TFormatArg> AArgs) {
  // Without a listener the text is not even formatted.
  if (!FOnStatus) return;
  const String text = FormatEnglish(StatusText(AStatus), AArgs);
  FOnStatus(this, AStatus, text);
}

}  // namespace vextor
