#pragma once
// A gate for a test server's route: the route holds its answer back until the test opens the gate,
// or for at most a bound, so a test whose expectation fails ends instead of hanging.
//
// Any thread; FLock guards FOpen and is the only lock taken.

#include <chrono>
#include <condition_variable>
#include <mutex>

class TGate {
 public:
  // True when the gate opened, false after the bound.
  bool Wait() {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(20), [this] { return FOpen; });
  }
  // Waits for the gate or for at most timeout; a pace, not a hand-over.
  void WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, timeout, [this] { return FOpen; });
  }
  void Open() {
    {
      const std::lock_guard lock(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

// Lets the held answers go when the test ends, however it ends.
class TOpenAtEnd {
 public:
  explicit TOpenAtEnd(TGate& gate) : FGate(gate) {}
  ~TOpenAtEnd() { FGate.Open(); }

 private:
  TGate& FGate;
};
