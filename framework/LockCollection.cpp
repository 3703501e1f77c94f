/*
 * Keeps the collection's item pointers in a vector guarded by the collection lock. Items enter
 * through AddItem and Insert, move through Move, and leave through Remove, Delete, Clear or their
 * own destructor. Readers take the read section and changes the write section. Delete and Clear
 * take an item out inside a section but free it only after the section ends.
 */
#include "framework/LockCollection.h"

#include <algorithm>

#include "framework/Exceptions.h"

// ---- TLockCollectionItem

TLockCollectionItem::TLockCollectionItem(TLockCollectionBase& collection) : FCollection(collection) {}

// Normally already out of the list (Delete, Clear); an item destroyed otherwise leaves it here.
TLockCollectionItem::~TLockCollectionItem() {
  // After Delete or Clear the pointer is already gone and this erases nothing; otherwise it drops
  // the entry so the list keeps no dangling pointer.
  FCollection.Remove(this);
}

IChangeNotifyLock& TLockCollectionItem::GetLock() const {
  return FCollection.GetLock();
}

int TLockCollectionItem::GetIndex() const {
  return FCollection.IndexOf(this);
}

void TLockCollectionItem::SetIndex(int index) {
  FCollection.Move(this, index);
}

void TLockCollectionItem::Assign(const TLockCollectionItem&) {}

// ---- TLockCollectionBase

TLockCollectionBase::TLockCollectionBase(IChangeNotifyLockPtr lock)
    : FLock(lock ? std::move(lock) : TChangeNotifyLock::Create()) {}

TLockCollectionBase::~TLockCollectionBase() {
  Clear();
}

int TLockCollectionBase::Count() const {
  auto section = FLock->ReadLock();
  return static_cast<int>(FItems.size());
}

TLockCollectionItem* TLockCollectionBase::ItemAt(int index) const {
  auto section = FLock->ReadLock();
  if (index < 0 || index >= static_cast<int>(FItems.size()))
    throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

int TLockCollectionBase::IndexOf(const TLockCollectionItem* item) const {
  auto section = FLock->ReadLock();
  const auto it = std::find(FItems.begin(), FItems.end(), item);
  // -1 for an item not in the list, such as one whose constructor is still running inside AddItem.
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TLockCollectionItem* TLockCollectionBase::AddItem(const std::function<TLockCollectionItem*()>& make) {
  auto section = FLock->WriteLock();
  TLockCollectionItem* item = make();
  // The item is appended only after make has returned, so a walker never sees it half built.
  Insert(item);
  return item;
}

void TLockCollectionBase::Delete(int index) {
  TLockCollectionItem* item;
  {
    auto section = FLock->WriteLock();
    item = ItemAt(index);
    Remove(item);
  }
  // Freed outside the section, so the destructor, including its own Remove, runs without the write
  // section held.
  delete item;
}

void TLockCollectionBase::Clear() {
  // Takes one item from the back per section, so the last added is freed first and each destructor
  // runs with the lock let go.
  for (;;) {
    TLockCollectionItem* last;
    {
      auto section = FLock->WriteLock();
      if (FItems.empty()) return;
      last = FItems.back();
      FItems.pop_back();
    }
    delete last;
  }
}

void TLockCollectionBase::AssignItems(const TLockCollectionBase& source,
                                      const std::function<TLockCollectionItem*()>& make) {
  // Copying from itself would clear the source before reading it.
  if (&source == this) return;
  Clear();
  // Count and ItemAt are read again on each pass, each under its own read section; make appends
  // the new item, which then copies the source item.
  for (int i = 0; i < source.Count(); ++i) make()->Assign(*source.ItemAt(i));
}

void TLockCollectionBase::Insert(TLockCollectionItem* item) {
  auto section = FLock->WriteLock();
  FItems.push_back(item);
}

void TLockCollectionBase::Remove(TLockCollectionItem* item) {
  auto section = FLock->WriteLock();
  std::erase(FItems, item);
}

void TLockCollectionBase::Move(TLockCollectionItem* item, int index) {
  auto section = FLock->WriteLock();
  const auto it = std::find(FItems.begin(), FItems.end(), item);
  // An item not in the list is not added.
  if (it == FItems.end()) return;
  FItems.erase(it);
  // Clamped after the erase: with three items and index 10, two remain, so the item goes to
  // position 2, the end; a negative index puts it first.
  const size_t at = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(FItems.size())));
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), item);
}
