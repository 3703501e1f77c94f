#pragma once
// Typed owner collections: an ordered list of items that belongs to an owner and works under a lock of
// its own (a new change-notify lock unless one is given), which its items share. Add makes an item of
// the collection's class at the end; deleting an item (Delete, or destroying it) takes it out; changing
// an item's index moves it. The collection owns its items and frees them with itself.
//
// An item joins the list (at the end) only once its constructor has run, and Delete and Clear take it
// out before its destructor runs, so a thread that walks the list never meets a half-built or
// half-destroyed item. During construction the item knows its collection (derived items build their
// parts there, e.g. a mixer channel its input pin); GetIndex is -1 until Add has appended it.
//
// Threads: any. The list is guarded by the collection lock: changes take its write section, readers its
// read section (an item pointer stays valid until the item is deleted, which only its owner's thread
// does).

#include <functional>
#include <string>
#include <vector>

#include "framework/ChangeNotifyLock.h"

class TLockCollectionBase;

class TLockCollectionItem {
 public:
  explicit TLockCollectionItem(TLockCollectionBase& collection);
  virtual ~TLockCollectionItem();
  TLockCollectionItem(const TLockCollectionItem&) = delete;
  TLockCollectionItem& operator=(const TLockCollectionItem&) = delete;

  TLockCollectionBase& GetCollection() const { return FCollection; }
  // The collection's lock.
  IChangeNotifyLock& GetLock() const;
  int GetIndex() const;
  // Moves the item to index (clamped to the list) under the collection's write section.
  virtual void SetIndex(int index);
  // Copies the properties of source (an item of another collection of the same class). Nothing here.
  virtual void Assign(const TLockCollectionItem& source);

 protected:
  // The change-notifying setter on the collection lock.
  template <typename T, typename U>
  bool SetProperty(T& field, const U& value) {
    return ChangeNotifySet(GetLock(), field, value);
  }

 private:
  TLockCollectionBase& FCollection;
};

class TLockCollectionBase {
 public:
  // lock: the lock of the collection and its items; a new one when none is given.
  explicit TLockCollectionBase(IChangeNotifyLockPtr lock = nullptr);
  virtual ~TLockCollectionBase();
  TLockCollectionBase(const TLockCollectionBase&) = delete;
  TLockCollectionBase& operator=(const TLockCollectionBase&) = delete;

  IChangeNotifyLock& GetLock() const { return *FLock; }
  const IChangeNotifyLockPtr& GetLockPtr() const { return FLock; }
  int Count() const;
  // Frees the item at index; ERangeError when there is none.
  void Delete(int index);
  void Clear();
  int IndexOf(const TLockCollectionItem* item) const;

 protected:
  friend class TLockCollectionItem;
  TLockCollectionItem* ItemAt(int index) const;
  // The list, for a caller inside a section of the collection lock (which guards it).
  const std::vector<TLockCollectionItem*>& LockedItems() const { return FItems; }
  // Makes an item through make (which constructs it) and appends it, under the write section.
  TLockCollectionItem* AddItem(const std::function<TLockCollectionItem*()>& make);
  void AssignItems(const TLockCollectionBase& source, const std::function<TLockCollectionItem*()>& make);

 private:
  void Insert(TLockCollectionItem* item);
  void Remove(TLockCollectionItem* item);
  void Move(TLockCollectionItem* item, int index);

  const IChangeNotifyLockPtr FLock;
  std::vector<TLockCollectionItem*> FItems;  // guarded by FLock; the collection owns them
};

// A collection of TItem owned by a TOwner. TItem's constructor takes the collection (as
// TLockCollectionBase&).
template <typename TItem, typename TOwner>
class TLockOwnedCollection : public TLockCollectionBase {
 public:
  explicit TLockOwnedCollection(TOwner* owner, IChangeNotifyLockPtr lock = nullptr)
      : TLockCollectionBase(std::move(lock)), FOwner(owner) {}
  // The items go while this collection (and its owner) still exist: their destructors may use both.
  // A collection derived from this one clears in its own destructor for the same reason.
  ~TLockOwnedCollection() override { Clear(); }

  TOwner* GetOwner() const { return FOwner; }
  // A new item at the end. Derived collections take their own locks first, then call this.
  virtual TItem* Add() {
    return static_cast<TItem*>(AddItem([this] { return new TItem(*this); }));
  }
  TItem* Items(int index) const { return static_cast<TItem*>(ItemAt(index)); }
  // Count and Items for a caller inside a section of the collection lock, without one of their own:
  // a walk over every item for every block would otherwise take the lock again for each.
  int LockedCount() const { return static_cast<int>(LockedItems().size()); }
  TItem* LockedItem(int index) const {
    return static_cast<TItem*>(LockedItems()[static_cast<size_t>(index)]);
  }
  // Makes this collection hold as many items as source, each assigned from source's item.
  void Assign(const TLockOwnedCollection& source) {
    AssignItems(source, [this]() -> TLockCollectionItem* { return Add(); });
  }

 private:
  TOwner* const FOwner;
};
