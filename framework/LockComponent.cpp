/*
 * Runs the component life cycle. The constructor picks up the loading flag that CreateLoaded set
 * and joins the owner's list. Free calls BeforeDestruction before delete. The destructor frees
 * owned components newest first, then leaves its owner's list.
 */
#include "framework/LockComponent.h"

#include "framework/LockPersistent.h"
#include "framework/MainThreadDispatch.h"

void TComponentDeleter::operator()(TLockComponent* component) const {
  TLockComponent::Free(component);
}

TLockComponent::TLockComponent(TLockComponent* owner)
    : FOwner(owner),
      FLock(TChangeNotifyLock::Create([this] { PropertyChanged(); })),
      FLoading(std::exchange(FConstructLoaded, false)) {
  if (FOwner) {
    std::lock_guard guard(FOwner->FOwnedSection);
    FOwner->FOwned.push_back(this);
  }
}

TLockComponent::~TLockComponent() {
  for (;;) {
    TLockComponent* last;
    {
      std::lock_guard guard(FOwnedSection);
      if (FOwned.empty()) break;
      last = FOwned.back();
    }
    // The mutex is let go first, because the child's destructor takes this FOwnedSection to erase
    // itself.
    Free(last);  // removes itself from FOwned
  }
  if (FOwner) {
    std::lock_guard guard(FOwner->FOwnedSection);
    std::erase(FOwner->FOwned, this);
  }
}

void TLockComponent::Free(TLockComponent* component) {
  if (!component) return;
  component->BeforeDestruction();
  delete component;
}

std::string TLockComponent::GetName() const {
  auto section = FLock->ReadLock();
  return FName;
}

void TLockComponent::SetName(const std::string& name) {
  SetProperty(FName, name);
}

std::string TLockComponent::ThreadName(const std::string& role, const std::string& kind) const {
  const std::string name = GetName();
  return role + " " + (name.empty() ? kind : name);
}

bool TLockComponent::IsLoading() const {
  return FLoading || (FOwner && FOwner->IsLoading());
}

void TLockComponent::ComponentInitialized(bool) {}

void TLockComponent::PropertyChanged() {}

void TLockComponent::BeforeDestruction() {
  if (MainThreadDispatch::IsMainThread()) MainThreadDispatch::ProcessQueue();
  MainThreadDispatch::RemoveQueuedCalls(this);
}
