#include "platform/component_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace vextor {
namespace {

// Identity of a component that may already be freed.
std::uintptr_t IdOf(const void* AComponent) { return reinterpret_cast<std::uintptr_t>(AComponent); }

// Records what it is told and can run an action when notified.
class Probe : public TComponent {
 public:
  explicit Probe(TComponent* AOwner = nullptr, std::vector<std::uintptr_t>* AFreed = nullptr)
      : TComponent(AOwner), FFreed(AFreed) {}
  ~Probe() override {
    if (FFreed != nullptr) FFreed->push_back(IdOf(this));
  }
  struct Event {
    TComponent* Component;
    TOperation Operation;
  };
  std::vector<Event> Events;
  TComponent* Partner = nullptr;  // a non-owning reference
  std::function<void(TComponent*)> OnRemove;

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    Events.push_back({AComponent, AOperation});
    if (AOperation == TOperation::opRemove && AComponent == Partner) Partner = nullptr;
    if (AOperation == TOperation::opRemove && OnRemove) OnRemove(AComponent);
  }

 private:
  std::vector<std::uintptr_t>* FFreed;
};

TEST(Component, OwnerFreesOwnedComponentsNewestFirst) {
  std::vector<std::uintptr_t> freed;
  auto* owner = new Probe(nullptr, &freed);
  auto* a = new Probe(owner, &freed);
  auto* b = new Probe(owner, &freed);
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(owner->Components(2), nullptr);
  EXPECT_EQ(a->Owner(), owner);
  ASSERT_EQ(owner->Events.size(), 2u);
  EXPECT_EQ(owner->Events[0].Operation, TOperation::opInsert);
  const std::vector<std::uintptr_t> expected{IdOf(owner), IdOf(b), IdOf(a)};
  delete owner;
  EXPECT_EQ(freed, expected);
}

TEST(Component, FreedComponentLeavesItsOwner) {
  Probe owner;
  auto* a = new Probe(&owner);
  auto* b = new Probe(&owner);
  const std::uintptr_t gone = IdOf(a);
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
  EXPECT_EQ(IdOf(owner.Events.back().Component), gone);
  EXPECT_EQ(owner.Events.back().Operation, TOperation::opRemove);
  // Moving to another owner.
  Probe other;
  other.InsertComponent(b);
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(b->Owner(), &other);
  other.RemoveComponent(b);
  EXPECT_EQ(b->Owner(), nullptr);
  delete b;
}

TEST(Component, FreeNotificationClearsReferencesEitherWay) {
  Probe holder;
  {
    Probe target;
    holder.Partner = &target;
    target.FreeNotification(&holder);
    target.FreeNotification(&holder);  // once is enough
  }
  EXPECT_EQ(holder.Partner, nullptr);
  EXPECT_EQ(holder.Events.size(), 1u);

  // The link is mutual: freeing the other side first leaves nothing behind.
  auto* early = new Probe();
  Probe late;
  late.FreeNotification(early);
  delete early;
  EXPECT_EQ(late.Events.size(), 1u);

  // A removed link is not notified.
  Probe quiet;
  {
    Probe target;
    target.FreeNotification(&quiet);
    target.RemoveFreeNotification(&quiet);
  }
  EXPECT_TRUE(quiet.Events.empty());
}

TEST(Component, NotifiedComponentsMayFreeComponentsDuringTeardown) {
  std::vector<std::uintptr_t> freed;
  auto* owner = new Probe(nullptr, &freed);
  auto* child = new Probe(owner, &freed);
  auto* other = new Probe(nullptr, &freed);
  const std::uintptr_t ownerId = IdOf(owner), otherId = IdOf(other), childId = IdOf(child);
  Probe watcher;
  // When owner goes, watcher frees other, which is also linked to owner but
  // not yet notified; the owned child is freed afterwards and still tells
  // watcher.
  owner->FreeNotification(other);
  owner->FreeNotification(&watcher);
  child->FreeNotification(&watcher);
  watcher.OnRemove = [&](TComponent* AGone) {
    if (AGone == owner && other != nullptr) {
      delete other;
      other = nullptr;
    }
  };
  delete owner;
  EXPECT_EQ(freed, (std::vector<std::uintptr_t>{ownerId, otherId, childId}));
  ASSERT_EQ(watcher.Events.size(), 2u);
  EXPECT_EQ(IdOf(watcher.Events[0].Component), ownerId);
  EXPECT_EQ(IdOf(watcher.Events[1].Component), childId);
}

TEST(Component, NameIsPlainData) {
  Probe p;
  EXPECT_EQ(p.Name(), u"");
  p.SetName(u"Client1");
  EXPECT_EQ(p.Name(), u"Client1");
  EXPECT_FALSE(p.Destroying());
}

}  // namespace
}  // namespace vextor
