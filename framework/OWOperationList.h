#pragma once
// A first-in first-out list of operations with its own mutex (the audio output's queue of pending
// operations). PushBack puts an operation back at the head.
//
// Threads: any; every method takes the list's mutex for its own step only.

#include <deque>
#include <mutex>
#include <utility>

#include "framework/OWOperations.h"

class TSLOperationList {
 public:
  void Push(IOWNotifyOperation operation) {
    std::lock_guard guard(FSection);
    FItems.push_back(std::move(operation));
  }
  void PushBack(IOWNotifyOperation operation) {
    std::lock_guard guard(FSection);
    FItems.push_front(std::move(operation));
  }
  // The head, or nullptr when the list is empty.
  IOWNotifyOperation Pop() {
    std::lock_guard guard(FSection);
    if (FItems.empty()) return nullptr;
    IOWNotifyOperation head = std::move(FItems.front());
    FItems.pop_front();
    return head;
  }
  size_t ItemsCount() const {
    std::lock_guard guard(FSection);
    return FItems.size();
  }
  // Empties the list and answers what was dropped, so the caller releases it outside the mutex.
  std::deque<IOWNotifyOperation> Clear() {
    std::lock_guard guard(FSection);
    return std::exchange(FItems, {});
  }

 private:
  mutable std::mutex FSection;
  std::deque<IOWNotifyOperation> FItems;  // guarded by FSection
};
