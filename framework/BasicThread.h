#pragma once
// A named thread with a run loop of its own (the audio output's wave thread derives from it), and the
// counting semaphore such loops wait on.
//
// TBasicThread: the derived class calls Start at the end of its constructor (the loop may use
// everything the derived class built) and Terminate in its destructor, before its members go.
// Terminate sets the terminated flag, wakes the loop (WakeUp: derived classes that wait on something,
// such as a semaphore, release it there) and waits for the loop's end. Never call Terminate on the
// thread itself.
//
// TSemaphore: a count with a maximum; Release beyond the maximum fails (returns false) and leaves the
// count as it is.
//
// Threads: every method on any thread, except as said. The terminated flag is atomic; the semaphore's
// count is guarded by its mutex.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "framework/FutexCondition.h"
#include "framework/NamedThread.h"

class IThread {
 public:
  virtual ~IThread() = default;
  virtual void Terminate() = 0;
  virtual bool Terminated() const = 0;
  virtual void WaitFor() = 0;
  virtual TThreadPriority GetPriority() const = 0;
  virtual void SetPriority(TThreadPriority priority) = 0;
};

class TBasicThread : public IThread {
 public:
  TBasicThread(std::string name, TThreadPriority priority);
  // Ends the thread if the derived class did not (it should have: see above).
  ~TBasicThread() override;
  TBasicThread(const TBasicThread&) = delete;
  TBasicThread& operator=(const TBasicThread&) = delete;

  void Terminate() override;
  bool Terminated() const override { return FTerminated.load(std::memory_order_acquire); }
  // Waits for the loop's end (nothing when it never started or already ended).
  void WaitFor() override;
  TThreadPriority GetPriority() const override { return FPriority; }
  void SetPriority(TThreadPriority priority) override;

 protected:
  void Start();
  virtual void Run() = 0;
  // Wakes a loop that waits, so that it sees the terminated flag. Nothing here.
  virtual void WakeUp() {}

 private:
  const std::string FName;
  std::atomic<TThreadPriority> FPriority;
  std::atomic<bool> FTerminated = false;
  std::atomic<pid_t> FThreadId{0};
  std::mutex FJoinSection;
  std::thread FThread;  // guarded by FJoinSection
};

class TSemaphore {
 public:
  TSemaphore(uint32_t initial, uint32_t maximum) : FCount(initial), FMaximum(maximum) {}
  // Adds count; false, and nothing added, when that would pass the maximum.
  bool Release(uint32_t count = 1);
  void Wait();

 private:
  std::mutex FMutex;
  TFutexCondition FChanged;  // the count went up
  uint32_t FCount;           // guarded by FMutex
  const uint32_t FMaximum;
};
