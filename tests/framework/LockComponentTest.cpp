/*
 * Checks the lock-component framework through a test component that records how it was made, each
 * property change and its own destruction. TTestComponent writes "tag:event" entries to a shared
 * log, counts change notices and records whether it was loading while being built. The tests cover
 * creation in code or by loading, setters that notify only on a real change, the order in which an
 * owner frees its components, queued calls dropped on destruction, collections whose items share
 * their owner's lock, and enabled-settings objects that copy their values from one another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/DisabledPersistent.h"
#include "framework/Exceptions.h"
#include "framework/LockCollection.h"
#include "framework/LockComponent.h"
#include "framework/MainThreadDispatch.h"

namespace {

// Shared by every TTestComponent and never cleared by them, so a test that checks it must clear it
// first.
std::vector<std::string> GLog;

class TTestComponent : public TLockComponent {
 public:
  explicit TTestComponent(TLockComponent* owner, std::string tag = "c")
      : TLockComponent(owner), Tag(std::move(tag)) {
    // Caught in the constructor, so Create gives false and CreateLoaded gives true.
    LoadingInConstructor = IsLoading();
  }
  // Runs after BeforeDestruction has logged, so each tag shows "before" ahead of "destroyed".
  ~TTestComponent() override { GLog.push_back(Tag + ":destroyed"); }

  // SetLevel(7) on a new component leaves Changes at 0, because 7 is already the field's value;
  // only a different value notifies.
  void SetLevel(int value) { SetProperty(FLevel, value); }
  int GetLevel() const { return FLevel; }

  const std::string Tag;
  bool LoadingInConstructor = false;
  std::vector<bool> Initialized;
  int Changes = 0;

 protected:
  // Each call appends its flag, so the vector shows both how often this ran and how: {true} after
  // Create, {false} after CreateLoaded.
  void ComponentInitialized(bool createdInCode) override { Initialized.push_back(createdInCode); }
  void PropertyChanged() override {
    // Every change notice is expected to arrive with the component's lock held by the calling
    // thread.
    EXPECT_TRUE(GetLock().HeldByCurrentThread());
    ++Changes;
  }
  void BeforeDestruction() override {
    GLog.push_back(Tag + ":before");
    // Logs first, then calls the base, so the base's own work still runs.
    TLockComponent::BeforeDestruction();
  }

 private:
  int FLevel = 7;  // a field default
};

}  // namespace

TEST(LockComponent, MadeInCodeOrLoadedItIsInitializedOnceAccordingly) {
  auto inCode = TLockComponent::Create<TTestComponent>();
  EXPECT_EQ(inCode->Initialized, std::vector<bool>{true});
  EXPECT_FALSE(inCode->LoadingInConstructor);
  EXPECT_EQ(inCode->GetLevel(), 7);

  bool loadingWhileLoaded = false;
  // The loader runs while IsLoading is true; its SetLevel(3) sticks, and afterwards
  // ComponentInitialized has run once with false.
  auto loaded = TLockComponent::CreateLoaded<TTestComponent>(
      [&](TTestComponent& c) {
        loadingWhileLoaded = c.IsLoading();
        c.SetLevel(3);
      },
      "loaded");
  EXPECT_TRUE(loaded->LoadingInConstructor);
  EXPECT_TRUE(loadingWhileLoaded);
  EXPECT_FALSE(loaded->IsLoading());
  EXPECT_EQ(loaded->Initialized, std::vector<bool>{false});
  EXPECT_EQ(loaded->GetLevel(), 3);
}

TEST(LockComponent, PropertySetterNotifiesOnlyARealChange) {
  auto c = TLockComponent::Create<TTestComponent>();
  c->SetLevel(7);
  EXPECT_EQ(c->Changes, 0);
  c->SetLevel(8);
  c->SetLevel(8);
  EXPECT_EQ(c->Changes, 1);
  // With no name set, the second argument fills in; SetName("P0") replaces it and counts as one
  // more change, bringing Changes to 2.
  EXPECT_EQ(c->ThreadName("clock", "player"), "clock player");
  c->SetName("P0");
  EXPECT_EQ(c->ThreadName("clock", "player"), "clock P0");
  EXPECT_EQ(c->Changes, 2);
}

TEST(LockComponent, OwnerFreesItsComponentsLastMadeFirstEachAfterItsBeforeDestruction) {
  GLog.clear();
  {
    auto owner = TLockComponent::Create<TTestComponent>("owner");
    auto* a = TLockComponent::CreateOwned<TTestComponent>(*owner, "a");
    TLockComponent::CreateOwned<TTestComponent>(*owner, "b");
    auto* gone = TLockComponent::CreateOwned<TTestComponent>(*owner, "gone");
    EXPECT_EQ(a->GetOwner(), owner.get());
    EXPECT_EQ(a->Initialized, std::vector<bool>{true});
    // Free destroys "gone" at once, so its two entries lead the log. At the end of the scope the
    // owner's own entries come next, then its remaining components in reverse order of creation: b
    // before a.
    TLockComponent::Free(gone);
  }
  EXPECT_EQ(GLog,
            (std::vector<std::string>{"gone:before", "gone:destroyed", "owner:before", "owner:destroyed",
                                      "b:before", "b:destroyed", "a:before", "a:destroyed"}));
}

TEST(LockComponent, DestructionDropsItsQueuedCallsAndRunsTheQueueOnTheUiThread) {
  std::string log;
  auto other = TLockComponent::Create<TTestComponent>();
  auto c = TLockComponent::Create<TTestComponent>();
  MainThreadDispatch::Queue(
      c.get(), [&] { log += "c"; }, true);
  MainThreadDispatch::Queue(
      other.get(), [&] { log += "o"; }, true);
  // This thread is not registered as the UI thread, so only c's queued call is dropped; the other
  // component's call stays queued and runs.
  c.reset();  // not the UI thread: the call of c is dropped
  MainThreadDispatch::ProcessQueue();
  EXPECT_EQ(log, "o");

  MainThreadDispatch::RegisterMainThread();
  auto d = TLockComponent::Create<TTestComponent>();
  MainThreadDispatch::Queue(
      d.get(), [&] { log += "d"; }, true);
  // Here the thread is registered, so the queue runs before d goes and "d" is appended.
  d.reset();  // on the UI thread the queue runs first
  MainThreadDispatch::UnregisterMainThread();
  EXPECT_EQ(log, "od");
}

namespace {

class TTestItem;
using TTestItems = TLockOwnedCollection<TTestItem, TTestComponent>;

class TTestItem : public TLockCollectionItem {
 public:
  explicit TTestItem(TLockCollectionBase& collection)
      : TLockCollectionItem(collection), IndexAtConstruction(GetIndex()) {}
  // Delete takes the item out of the list first, so this records -1.
  ~TTestItem() override { GIndexInDestructor = GetIndex(); }
  inline static int GIndexInDestructor = 0;
  void SetValue(double value) { SetProperty(FValue, value); }
  double GetValue() const { return FValue; }
  // Copies through SetValue, so an assigned item goes through the same change check as any other
  // set.
  void Assign(const TLockCollectionItem& source) override {
    SetValue(static_cast<const TTestItem&>(source).GetValue());
  }
  const int IndexAtConstruction;

 private:
  double FValue = 1.0;
};

}  // namespace

TEST(LockCollection, AddItemsDeleteMoveAndAssign) {
  auto owner = TLockComponent::Create<TTestComponent>();
  int changes = 0;
  // The change lock counts notices: setting b to 0.5 twice gives one change, since the second set
  // is no change.
  TTestItems items(owner.get(), TChangeNotifyLock::Create([&] { ++changes; }));
  EXPECT_EQ(items.GetOwner(), owner.get());
  TTestItem* a = items.Add();
  TTestItem* b = items.Add();
  TTestItem* c = items.Add();
  EXPECT_EQ(c->IndexAtConstruction, -1);  // joins the list once built
  EXPECT_EQ(c->GetIndex(), 2);
  EXPECT_EQ(items.Count(), 3);
  EXPECT_EQ(&a->GetLock(), &items.GetLock());
  b->SetValue(0.5);
  b->SetValue(0.5);
  EXPECT_EQ(changes, 1);

  // The order a, b, c becomes c, a, b; Delete(1) then removes a, which leaves b at index 1.
  c->SetIndex(0);
  EXPECT_EQ(items.Items(0), c);
  EXPECT_EQ(items.Items(1), a);
  items.Delete(1);
  EXPECT_EQ(TTestItem::GIndexInDestructor, -1);  // out of the list before its destructor runs
  EXPECT_EQ(items.Count(), 2);
  EXPECT_EQ(b->GetIndex(), 1);
  // An index outside 0..Count-1 throws ERangeError, both when reading and when deleting.
  EXPECT_THROW(items.Items(2), ERangeError);
  EXPECT_THROW(items.Delete(-1), ERangeError);

  TTestItems copy(owner.get());
  copy.Add();
  // The item already in copy is replaced: afterwards copy holds two items, and the second one
  // takes b's value of 0.5.
  copy.Assign(items);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1)->GetValue(), 0.5);
}

TEST(DisabledPersistent, EnabledSettingsAssignAndNotify) {
  int changes = 0;
  TSLThreading threading(nullptr, nullptr, nullptr, [&] { ++changes; });
  EXPECT_FALSE(threading.GetEnabled());
  EXPECT_EQ(threading.GetPriority(), TThreadPriority::tpNormal);
  TSLThreading source(nullptr, nullptr, nullptr, nullptr);
  source.SetPriority(TThreadPriority::tpHighest);
  // Copying from the same type brings over Priority and gives one change notice.
  threading.Assign(source);
  EXPECT_EQ(threading.GetPriority(), TThreadPriority::tpHighest);
  EXPECT_EQ(changes, 1);
  TDisabledPersistent plain(nullptr, nullptr, nullptr, nullptr);
  plain.SetEnabled(true);
  // A plain TDisabledPersistent brings over only Enabled; that is the second change notice.
  threading.Assign(plain);
  EXPECT_TRUE(threading.GetEnabled());
  EXPECT_EQ(changes, 2);

  TLPMasterPumping pumping(nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(pumping.GetEnabled());
  EXPECT_EQ(pumping.GetPriority(), 0u);
  pumping.Assign(threading);  // only Enabled is common: the threading Priority is another property
  EXPECT_TRUE(pumping.GetEnabled());
  EXPECT_EQ(pumping.GetPriority(), 0u);
}
