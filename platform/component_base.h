// The owned-component base: an owner frees what it owns, and components can
// ask to be told when another component goes away.
#pragma once

#include <functional>
#include <vector>

#include "platform/utf16_string.h"

namespace vextor {

enum class TOperation { opInsert, opRemove };

class TComponent;

// A plain notification event: ASender is the component that fires it.
using TNotifyEvent = std::function<void(TComponent* ASender)>;

// A component with an optional owner. The owner frees its owned components
// when it is destroyed; a component freed earlier leaves its owner's list.
// FreeNotification links two components both ways: when either is
// destroyed, the other receives Notification(destroyed, opRemove), so that
// references between them can be cleared. Not copyable.
class TComponent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const String& Name() const { return FName; }
  void SetName(const String& AName) { FName = AName; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // The owned component at AIndex (0-based); nullptr outside the range.
  TComponent* Components(int AIndex) const;
  // Takes ownership of AComponent, taking it from its previous owner; the
  // new owner receives Notification(AComponent, opInsert).
  void InsertComponent(TComponent* AComponent);
  // Gives up ownership of AComponent without freeing it; the owner receives
  // Notification(AComponent, opRemove).
  void RemoveComponent(TComponent* AComponent);

  // Asks for AComponent and this component to notify each other when
  // either is destroyed. Adding the same link twice has no further effect.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // True once destruction of this component has begun.
  bool Destroying() const { return FDestroying; }

 protected:
  // Told about owned components inserted or removed, and about destroyed
  // components linked by FreeNotification. Derived classes clear their
  // references here. Called from a base destructor only for the
  // component being destroyed's partners, never on the destroyed one.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

 private:
  void Unlink(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  String FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
};

}  // namespace vextor
