#pragma once
// A list of pins under a lock given by its owner (a component's input pins). It either only refers to
// its pins or owns them (frees a pin when it is removed and every pin with itself).
//
// Threads: any. The list is guarded by the lock given at creation: each method takes its write or read
// section itself; callers that need several steps in one piece hold WriteLock() around them.

#include <vector>

#include "framework/ChangeNotifyLock.h"
#include "framework/OWPins.h"

class TOWPinList {
 public:
  TOWPinList(IChangeNotifyLockPtr lock, bool ownsPins);
  ~TOWPinList();
  TOWPinList(const TOWPinList&) = delete;
  TOWPinList& operator=(const TOWPinList&) = delete;

  // The list's write section, for several steps in one piece.
  TLockSection WriteLock() { return FLock->WriteLock(); }
  IChangeNotifyLock& GetLock() const { return *FLock; }

  // Appends pin (the list takes it over when it owns its pins).
  void Add(TOWPin* pin);
  // Takes pin out of the list (and frees it when the list owns its pins). Nothing when it is not there.
  void Remove(TOWPin* pin);
  int IndexOf(const TOWPin* pin) const;
  // ERangeError when index is outside the list.
  TOWPin* Items(int index) const;
  template <typename T>
  T* ItemsAs(int index) const {
    return static_cast<T*>(Items(index));
  }
  int Count() const;
  // Exchanges the pins at the two indexes; ERangeError when one is outside the list.
  void Swap(int a, int b);
  // A copy of the list, for enumerating without holding the lock.
  std::vector<TOWPin*> GetPins() const;
  // Unlinks every pin of the list from its partners.
  void DisconnectAll();

 private:
  void CheckIndex(int index) const;

  const IChangeNotifyLockPtr FLock;
  const bool FOwnsPins;
  std::vector<TOWPin*> FPins;  // guarded by FLock
};
