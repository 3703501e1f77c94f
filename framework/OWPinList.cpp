/*
 * Keeps an ordered list of pin pointers under a lock given by the owner, or a fresh one when none
 * is given. Each public method takes the read or write section itself. DisconnectAll enumerates a
 * copy from GetPins. When the list owns its pins, Remove and the destructor free them.
 */
#include "framework/OWPinList.h"

#include <algorithm>
#include <string>

#include "framework/Exceptions.h"

// A null lock is replaced by a new one, so FLock is never null in the methods below.
TOWPinList::TOWPinList(IChangeNotifyLockPtr lock, bool ownsPins)
    : FLock(lock ? std::move(lock) : TChangeNotifyLock::Create()), FOwnsPins(ownsPins) {}

TOWPinList::~TOWPinList() {
  if (FOwnsPins)
    for (TOWPin* pin : FPins) delete pin;
}

void TOWPinList::CheckIndex(int index) const {
  if (index < 0 || index >= static_cast<int>(FPins.size()))
    throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
}

void TOWPinList::Add(TOWPin* pin) {
  auto section = FLock->WriteLock();
  FPins.push_back(pin);
}

void TOWPinList::Remove(TOWPin* pin) {
  {
    auto section = FLock->WriteLock();
    const auto it = std::find(FPins.begin(), FPins.end(), pin);
    if (it == FPins.end()) return;
    FPins.erase(it);
  }
  // Freed only when the pin was found, and after the section ends, so the pin's destructor runs
  // without the list's lock.
  if (FOwnsPins) delete pin;
}

int TOWPinList::IndexOf(const TOWPin* pin) const {
  auto section = FLock->ReadLock();
  const auto it = std::find(FPins.begin(), FPins.end(), pin);
  return it == FPins.end() ? -1 : static_cast<int>(it - FPins.begin());
}

TOWPin* TOWPinList::Items(int index) const {
  auto section = FLock->ReadLock();
  // Checked inside the same read section as the access: index 3 of a three-pin list raises
  // ERangeError.
  CheckIndex(index);
  return FPins[static_cast<size_t>(index)];
}

int TOWPinList::Count() const {
  auto section = FLock->ReadLock();
  return static_cast<int>(FPins.size());
}

void TOWPinList::Swap(int a, int b) {
  auto section = FLock->WriteLock();
  CheckIndex(a);
  CheckIndex(b);
  std::swap(FPins[static_cast<size_t>(a)], FPins[static_cast<size_t>(b)]);
}

std::vector<TOWPin*> TOWPinList::GetPins() const {
  auto section = FLock->ReadLock();
  return FPins;
}

void TOWPinList::DisconnectAll() {
  // Unlinking sends stops, whose handlers take locks of their own: done on a copy, outside the section.
  for (TOWPin* pin : GetPins()) pin->Disconnect();
}
