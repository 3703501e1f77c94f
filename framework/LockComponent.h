#pragma once
// The lock component: the base of the engine's components (players, mixer, audio output). It has a
// name, an owner and the components it owns, and one lock (GetLock) that its pins, settings objects and
// collection items share. Its properties are written with the change-notifying setter (SetProperty:
// store under the write section, notify only on a real change); field defaults are the default member
// initialisers.
//
// Life cycle:
// - Create<T>(args...) makes a component in code: the constructor runs, then ComponentInitialized(true).
//   CreateLoaded<T>(load, args...) makes one as a form would: the constructor runs with IsLoading()
//   true, load sets its stored properties, then ComponentInitialized(false). Both hand out a
//   TComponentPtr; CreateOwned<T>(owner, args...) hands the component to owner instead, which frees it
//   with itself.
// - Free (the TComponentPtr's deleter) runs BeforeDestruction while the whole object still exists,
//   then the destructor; the destructor frees the owned components (last made, first freed).
//   BeforeDestruction of this base runs the calls queued in the main-thread dispatch when it runs on
//   the UI thread, then drops every call still queued with this component as its object.
//
// Threads: construction, the life cycle and ownership on the thread that owns the component (the UI
// thread in the program). GetLock, GetName and properties on any thread. FName is guarded by the
// component lock; the owned list by FOwnedSection.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/ChangeNotifyLock.h"

class TLockComponent;

struct TComponentDeleter {
  void operator()(TLockComponent* component) const;
};
template <typename T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

class TLockComponent {
 public:
  explicit TLockComponent(TLockComponent* owner);
  virtual ~TLockComponent();
  TLockComponent(const TLockComponent&) = delete;
  TLockComponent& operator=(const TLockComponent&) = delete;

  template <typename T, typename... Args>
  static TComponentPtr<T> Create(Args&&... args) {
    TComponentPtr<T> component(new T(nullptr, std::forward<Args>(args)...));
    static_cast<TLockComponent&>(*component).ComponentInitialized(true);
    return component;
  }
  template <typename T, typename... Args>
  static TComponentPtr<T> CreateLoaded(const std::function<void(T&)>& load, Args&&... args) {
    FConstructLoaded = true;  // read by this base's constructor
    TComponentPtr<T> component(new T(nullptr, std::forward<Args>(args)...));
    if (load) load(*component);
    component->FLoading = false;
    static_cast<TLockComponent&>(*component).ComponentInitialized(false);
    return component;
  }
  template <typename T, typename... Args>
  static T* CreateOwned(TLockComponent& owner, Args&&... args) {
    T* component = new T(&owner, std::forward<Args>(args)...);
    static_cast<TLockComponent&>(*component).ComponentInitialized(!owner.IsLoading());
    return component;
  }
  // BeforeDestruction, then the destructor. Nothing for nullptr.
  static void Free(TLockComponent* component);

  TLockComponent* GetOwner() const { return FOwner; }
  std::string GetName() const;
  void SetName(const std::string& name);
  // The name of one of this component's threads as the kernel shows it: the role first, then the
  // component's name, or kind when it has none ("clock P0", "clock mixer"). The kernel keeps 15
  // characters, so role and kind are short words.
  std::string ThreadName(const std::string& role, const std::string& kind) const;

  // The component lock (its pins and settings objects share it).
  IChangeNotifyLock& GetLock() const { return *FLock; }
  const IChangeNotifyLockPtr& GetLockPtr() const { return FLock; }

  // This component or an owner is being loaded from a form.
  bool IsLoading() const;

 protected:
  // After creation: createdInCode true for Create, false after CreateLoaded.
  virtual void ComponentInitialized(bool createdInCode);
  // Runs after each real change of a property written through SetProperty (inside the write section).
  virtual void PropertyChanged();
  // Before the destructor, with the whole object alive. Derived classes do their stop steps, then call
  // this base.
  virtual void BeforeDestruction();

  // A component whose lock is made of others (the paired lock) replaces it in its constructor, before
  // it creates pins or settings objects on it; give the new lock [this] { PropertyChanged(); } as its
  // change procedure to keep the notification.
  void SetLock(IChangeNotifyLockPtr lock) { FLock = std::move(lock); }

  // The change-notifying setter on the component lock.
  template <typename T, typename U>
  bool SetProperty(T& field, const U& value) {
    return ChangeNotifySet(*FLock, field, value);
  }
  template <typename T, typename U, typename F>
  bool SetProperty(T& field, const U& value, F&& afterStore) {
    return ChangeNotifySet(*FLock, field, value, std::forward<F>(afterStore));
  }

 private:
  friend struct TComponentDeleter;

  TLockComponent* const FOwner;
  IChangeNotifyLockPtr FLock;
  std::string FName;
  bool FLoading;
  // Set by CreateLoaded for the constructor that it is about to run on this thread.
  inline static thread_local bool FConstructLoaded = false;
  std::mutex FOwnedSection;
  std::vector<TLockComponent*> FOwned;  // guarded by FOwnedSection
};
