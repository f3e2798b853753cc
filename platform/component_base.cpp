/*
 * Keeps two relations between components in raw pointer lists: ownership, and links that announce
 * destruction. A child's FOwner and its entry in the owner's FComponents change together, and a
 * link is stored in FFreeNotifies on both sides, so either end can undo it. Destruction deals with
 * linked partners first, then owned children, and leaves the owner's list last.
 */
#include "platform/component_base.h"

#include <algorithm>

namespace vextor {

namespace {

// Removing the first match is enough because neither list is ever given a duplicate; an absent
// item changes nothing.
void EraseOne(std::vector<TComponent*>& AList, TComponent* AItem) {
  const auto it = std::find(AList.begin(), AList.end(), AItem);
  if (it != AList.end()) AList.erase(it);
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  // The owner's Notification runs here while only the base part of this object exists, so it may
  // store the pointer but not rely on the derived type.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Tell every linked component. Each is unlinked before it is told, so a
  // component that frees itself or others from its Notification finds
  // consistent lists; the loop re-reads the list every round.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    EraseOne(other->FFreeNotifies, this);
    other->Notification(this, TOperation::opRemove);
  }
  // Free what this component owns, newest first.
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    FComponents.pop_back();
    // Clearing the owner makes the child's destructor skip RemoveComponent, so this half-destroyed
    // object is not called back.
    child->FOwner = nullptr;
    delete child;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount()) return nullptr;
  return FComponents[static_cast<std::size_t>(AIndex)];
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this || AComponent->FOwner == this) return;
  // Leaving the old owner first keeps the child in one list and sends that owner opRemove before
  // the new one gets opInsert.
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  EraseOne(FComponents, AComponent);
  // Both sides are detached before the notice, so an override finds the component already gone
  // from the list.
  AComponent->FOwner = nullptr;
  Notification(AComponent, TOperation::opRemove);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
  }
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end()) {
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  Unlink(AComponent);
}

void TComponent::Unlink(TComponent* AComponent) {
  EraseOne(FFreeNotifies, AComponent);
  EraseOne(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* /*AComponent*/, TOperation /*AOperation*/) {}

}  // namespace vextor
