/*
 * Checks the thread helpers: how priorities map to nice values, naming and priority setting of
 * started threads, where threads run with and without pinning, worker threads that queue closures
 * and report when idle, the filter and processing threads, and a basic thread loop driven by a
 * bounded semaphore. Most tests block on latches, futures or WaitIdle, so their checks run only
 * after the other thread has finished its work.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <string>
#include <vector>

#include "framework/BasicThread.h"
#include "framework/NamedThread.h"
#include "framework/ProcessingThreads.h"

TEST(NamedThread, PrioritiesMapToNiceValues) {
  const std::pair<TThreadPriority, int> table[] = {
      {TThreadPriority::tpIdle, 19},          {TThreadPriority::tpLowest, 10},
      {TThreadPriority::tpLower, 5},          {TThreadPriority::tpNormal, 0},
      {TThreadPriority::tpHigher, -5},        {TThreadPriority::tpHighest, -10},
      {TThreadPriority::tpTimeCritical, -15},
  };
  // Higher priority gives a lower nice value, from 19 for tpIdle down to -15 for tpTimeCritical.
  for (auto [priority, nice] : table) EXPECT_EQ(NiceOfPriority(priority), nice);
}

TEST(NamedThread, ThreadIsNamedAndRunsWhateverPriorityItIsRefused) {
  std::string name;
  int nice = 99;
  bool lowered = false;
  // tpHighest needs a right the test may not have: the thread runs all the same.
  StartNamedThread("Mixer.Filter-with-a-long-name", TThreadPriority::tpHighest, [&] {
    // Linux thread names hold at most 15 characters plus the terminator, so the long name comes
    // back cut to "Mixer.Filter-wi".
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    lowered = SetThreadPriority(gettid(), TThreadPriority::tpLowest);
    // On Linux, getpriority with PRIO_PROCESS and a thread id reads that thread's nice value;
    // tpLowest gives 10.
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  }).join();
  EXPECT_EQ(name, "Mixer.Filter-wi");
  EXPECT_TRUE(lowered);  // lowering never needs a right
  EXPECT_EQ(nice, 10);
}

// By default the scheduler places the threads: a started thread, a plain one and a worker, may run on
// every CPU the starting thread may. Pinning switched on, they share the one engine CPU, so that waking
// one from another never needs an interrupt to another CPU.
TEST(NamedThread, ThreadsRunWhereTheSchedulerPutsThemUnlessPinningIsOn) {
  ASSERT_GE(EngineCpu(), 0);
  auto cpusOfThisThread = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof set, &set);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
  };
  // Saved here and put back after the loop, so later tests see the pinning setting they had
  // before.
  const bool before = PinsThreads();
  for (const bool pin : {false, true}) {
    SCOPED_TRACE(pin ? "pinned" : "unpinned");
    SetPinThreads(pin);
    std::vector<int> plain, worker;
    StartNamedThread("plain", TThreadPriority::tpNormal, [&] { plain = cpusOfThisThread(); }).join();
    {
      TWorkerThread thread("worker", TThreadPriority::tpNormal);
      thread.Queue([&] { worker = cpusOfThisThread(); });
      thread.WaitIdle();
    }
    const std::vector<int> expected = pin ? std::vector<int>{EngineCpu()} : cpusOfThisThread();
    EXPECT_EQ(plain, expected);
    EXPECT_EQ(worker, expected);
  }
  SetPinThreads(before);
}

TEST(WorkerThread, RunsClosuresInOrderDroppingFailuresAndMergesIdleRequests) {
  std::string log;
  std::latch release(1);
  {
    TWorkerThread worker("worker", TThreadPriority::tpNormal);
    // This blocks the worker until release, so the closures after it stay queued and QueueIfIdle
    // refuses; "x" never runs.
    worker.Queue([&] { release.wait(); });
    worker.Queue([&] { log += "a"; });
    // The throw is dropped and the worker goes on to "b".
    worker.Queue([] { throw std::runtime_error("dropped"); });
    worker.Queue([&] { log += "b"; });
    EXPECT_FALSE(worker.QueueIfIdle([&] { log += "x"; }));  // closures still wait
    release.count_down();
    worker.WaitIdle();
    // After WaitIdle nothing is queued, so the closure is taken and "c" runs.
    EXPECT_TRUE(worker.QueueIfIdle([&] { log += "c"; }));
    worker.WaitIdle();
  }
  EXPECT_EQ(log, "abc");
}

TEST(WorkerThread, DestroyedFromItsOwnClosureItDropsWhatWaits) {
  std::latch go(1);
  std::promise<void> done;  // its shared state outlives the closure's last touch
  bool second = false;
  auto* worker = new TWorkerThread("self", TThreadPriority::tpNormal);
  worker->Queue([&] {
    go.wait();
    // The worker is deleted from inside its own first closure; the second closure still waiting is
    // dropped and never sets second.
    delete worker;
    done.set_value();
  });
  worker->Queue([&] { second = true; });
  go.count_down();
  done.get_future().wait();
  EXPECT_FALSE(second);
}

TEST(ProcessingThreads, FilterThreadRunsOncePerRequestAndTakesANewPriority) {
  std::atomic<int> runs = 0;
  // Each Process call runs the callback once; WaitIdle waits until that run is over.
  TSLFilterThread filter("Mixer", TThreadPriority::tpNormal, [&] { ++runs; });
  filter.Process();
  filter.WaitIdle();
  EXPECT_EQ(runs, 1);
  filter.SetPriority(TThreadPriority::tpLower);
  EXPECT_EQ(filter.GetPriority(), TThreadPriority::tpLower);
  TProcessingThread processing("Mixer");
  processing.Queue([&] { ++runs; });
  processing.WaitIdle();
  EXPECT_EQ(runs, 2);
}

namespace {

// A loop that handles one released count per wake, as a device's message thread does.
class TCountingThread : public TBasicThread {
 public:
  TCountingThread() : TBasicThread("counting", TThreadPriority::tpNormal) { Start(); }
  ~TCountingThread() override { Terminate(); }
  std::atomic<int> Handled = 0;
  std::latch FirstHandled{1};
  // Starts at 0 with a maximum of 2000 counts; Release beyond the maximum returns false.
  TSemaphore Semaphore{0, 2000};

 protected:
  // Terminate is expected to wake the loop through this, so Run returns from its wait and sees
  // Terminated.
  void WakeUp() override { Semaphore.Release(); }
  void Run() override {
    for (;;) {
      Semaphore.Wait();
      if (Terminated()) return;
      // Only the first handled count opens the latch, so the test goes on once the loop has done
      // one round.
      if (++Handled == 1) FirstHandled.count_down();
    }
  }
};

}  // namespace

TEST(BasicThread, LoopRunsUntilTerminatedAndSemaphoreRefusesPastItsMaximum) {
  TCountingThread thread;
  thread.Semaphore.Release();
  thread.FirstHandled.wait();
  // The wake-up from Terminate returns before counting, so Handled stays 1.
  thread.Terminate();
  EXPECT_TRUE(thread.Terminated());
  EXPECT_EQ(thread.Handled, 1);

  TSemaphore semaphore(0, 2);
  EXPECT_TRUE(semaphore.Release());
  EXPECT_TRUE(semaphore.Release());
  // Two counts fill a maximum of 2, so a third is refused; one Wait takes a count and makes room
  // again.
  EXPECT_FALSE(semaphore.Release());
  semaphore.Wait();
  EXPECT_TRUE(semaphore.Release());
}
