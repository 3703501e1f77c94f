#pragma once
// The settings object base: a group of properties that belongs to an owner and works under the
// owner's lock. It has no lock of its own; it holds a copy of the owner's lock (same holder, same
// waiters) whose change procedure is the one given at creation, so each real change of a property
// notifies the owner. Setters follow the framework's protocol (ChangeNotifySet): clamp, write section,
// compare, store, recompute, notify.
//
// Construction order (what derived classes and owners rely on): the lock copy is made, the owner is
// recorded, onCreated is called with the new object (owners store it at once, before any property is
// set), the class defaults are applied (default member initialisers of the object's base-most class
// that holds the field), and the change procedure is kept with the lock copy. onCreated sees the object
// while it is being built: keep it as a TLockPersistent (its full class exists once the constructor
// returns; until then only the constructing base classes may be used, through dynamic_cast).
//
// Threads: any thread; properties are guarded by the owner's lock (see each class).

#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

#include "framework/ChangeNotifyLock.h"
#include "framework/Exceptions.h"

class TLockPersistent {
 public:
  using TOnCreated = std::function<void(TLockPersistent&)>;
  using TOnChange = std::function<void()>;

  // ownerProperty: the owning object (identity only). lock: the owner's lock; with none, the object
  // gets a fresh lock of its own. onChange: run after each real change, inside the write section.
  TLockPersistent(const TOnCreated& onCreated, void* ownerProperty, const IChangeNotifyLockPtr& lock,
                  TOnChange onChange);
  virtual ~TLockPersistent() = default;
  TLockPersistent(const TLockPersistent&) = delete;
  TLockPersistent& operator=(const TLockPersistent&) = delete;

  void* GetOwner() const { return FOwner; }
  // This object's copy of the owner's lock.
  IChangeNotifyLock& GetLock() const { return *FLock; }

  // Under this object's write section, copies every property of this object's class that source also
  // has, in declaration order, through the source's reader and this object's writer (each write
  // notifies on its own). Properties that source lacks keep their values. Raises EConvertError when
  // source is no kind of this object's settings. Any thread.
  void Assign(const TLockPersistent& source);

 protected:
  // Copies the properties that this class declares; returns false when source is not a settings
  // object this class can take values from. Derived classes call their base first.
  virtual bool AssignProperties(const TLockPersistent& source);

  // The change-notifying setter on this object's lock.
  template <typename T, typename U, typename F>
  bool SetValue(T& field, const U& value, F&& afterStore) {
    return ChangeNotifySet(*FLock, field, value, std::forward<F>(afterStore));
  }
  template <typename T, typename U>
  bool SetValue(T& field, const U& value) {
    return ChangeNotifySet(*FLock, field, value);
  }
  template <typename Differs, typename Store>
  bool ApplyValue(Differs&& differs, Store&& store) {
    return ChangeNotifyApply(*FLock, std::forward<Differs>(differs), std::forward<Store>(store));
  }

 private:
  const IChangeNotifyLockPtr FLock;
  void* const FOwner;
};

// The class name of an object without its namespace decoration, for messages and thread names.
std::string ClassNameOf(const std::type_info& type);
template <typename T>
std::string ClassNameOf(const T& object) {
  return ClassNameOf(typeid(object));
}
