/*
 * Start and WaitFor both hold FJoinSection, so a join never runs while FThread is being assigned.
 */
#include "framework/BasicThread.h"

TBasicThread::TBasicThread(std::string name, TThreadPriority priority)
    : FName(std::move(name)), FPriority(priority) {}

TBasicThread::~TBasicThread() {
  TBasicThread::Terminate();
}

void TBasicThread::Start() {
  std::lock_guard guard(FJoinSection);
  FThread = StartNamedThread(
      FName, FPriority, [this] { Run(); }, &FThreadId);
}

void TBasicThread::Terminate() {
  // The flag is stored before WakeUp, so a loop that is woken sees it.
  FTerminated.store(true, std::memory_order_release);
  WakeUp();
  WaitFor();
}

void TBasicThread::WaitFor() {
  std::lock_guard guard(FJoinSection);
  if (FThread.joinable()) FThread.join();
}

void TBasicThread::SetPriority(TThreadPriority priority) {
  FPriority = priority;
  // A zero id means the thread has not yet reported itself; then only the stored priority changes.
  if (const pid_t id = FThreadId.load(std::memory_order_acquire)) SetThreadPriority(id, priority);
}

bool TSemaphore::Release(uint32_t count) {
  {
    std::lock_guard guard(FMutex);
    // Testing against FMaximum - FCount avoids overflowing the sum. For example, with a maximum of
    // 4 and a count of 3, a release of 2 fails.
    if (count > FMaximum - FCount) return false;
    FCount += count;
  }
  FChanged.NotifyAll();
  return true;
}

void TSemaphore::Wait() {
  std::unique_lock guard(FMutex);
  FChanged.Wait(guard, [&] { return FCount > 0; });
  --FCount;
}
