#pragma once
// The processing thread and the filter thread of a component.
//
// TProcessingThread runs the closures handed to it in order on one worker thread ("proc <name>").
// TSLFilterThread runs its component's processing when asked ("filter <name>"); requests that come
// while one still waits merge into it, so each request is followed by at least one run. Its priority
// follows the component's Threading settings.
// Destruction drops what waits and waits for the run in progress (see TWorkerThread).
//
// Threads: every method on any thread.

#include <functional>
#include <string>

#include "framework/NamedThread.h"

class TProcessingThread {
 public:
  explicit TProcessingThread(const std::string& threadName,
                             TThreadPriority priority = TThreadPriority::tpNormal)
      : FThread(threadName, priority) {}

  void Queue(std::function<void()> closure) { FThread.Queue(std::move(closure)); }
  void WaitIdle() { FThread.WaitIdle(); }

 private:
  TWorkerThread FThread;
};

class TSLFilterThread {
 public:
  TSLFilterThread(const std::string& threadName, TThreadPriority priority, std::function<void()> process)
      : FProcess(std::move(process)), FThread(threadName, priority) {}

  // Asks for one run of the processing.
  void Process() { FThread.QueueIfIdle(FProcess); }
  TThreadPriority GetPriority() const { return FThread.GetPriority(); }
  void SetPriority(TThreadPriority priority) { FThread.SetPriority(priority); }
  void WaitIdle() { FThread.WaitIdle(); }

 private:
  const std::function<void()> FProcess;
  TWorkerThread FThread;
};
