#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/ALWaveThread.h"

namespace {

// Collects what the wave thread hands to its owner; the first message can be held until released.
struct TRecorder {
  struct TMessage {
    UINT Msg;
    HWAVEOUT Handle;
    PWAVEHDR Header;
  };

  TALWaveProcessMessage Handler() {
    return [this](UINT msg, HWAVEOUT hwo, PWAVEHDR header) {
      if (HoldFirst) {
        HoldFirst = false;
        Entered.count_down();
        Release.wait();
      }
      std::lock_guard guard(Mutex);
      Messages.push_back({msg, hwo, header});
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      ThreadName = name;
      Changed.notify_all();
    };
  }
  void WaitForCount(size_t n) {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [&] { return Messages.size() >= n; });
  }
  size_t Count() {
    std::lock_guard guard(Mutex);
    return Messages.size();
  }

  bool HoldFirst = false;  // read and written by the wave thread only once it runs
  std::latch Entered{1};
  std::latch Release{1};
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<TMessage> Messages;
  std::string ThreadName;
};

// A wave thread whose handler holds record 1 while record 2 is queued and cleared and record 3 queued
// behind it; the handler is still held.
IALWaveThreadPtr QueueThreeAndClearTheSecond(TRecorder& ARecorder) {
  ARecorder.HoldFirst = true;
  IALWaveThreadPtr thread = TALWaveThread::Create("Out", ARecorder.Handler());
  thread->PushRecord(MM_WOM_DONE, 1, nullptr);
  ARecorder.Entered.wait();
  thread->PushRecord(MM_WOM_DONE, 2, nullptr);
  {
    auto section = thread->Lock();
    thread->ClearRecords();
  }
  thread->PushRecord(MM_WOM_DONE, 3, nullptr);
  return thread;
}

}  // namespace

TEST(ALWaveThread, CallbackQueuesMessagesThatAreHandledInOrderOnANamedThread) {
  TRecorder recorder;
  IALWaveThreadPtr thread = TALWaveThread::Create("wave Out1", recorder.Handler());
  WAVEHDR headers[3] = {};
  WaveOutCallback(7, MM_WOM_OPEN, thread->Instance(), 0, 0);
  for (WAVEHDR& h : headers)
    WaveOutCallback(7, MM_WOM_DONE, thread->Instance(), reinterpret_cast<DWORD_PTR>(&h), 0);
  WaveOutCallback(7, MM_WOM_CLOSE, thread->Instance(), 0, 0);
  recorder.WaitForCount(5);
  thread->Terminate();

  ASSERT_EQ(recorder.Messages.size(), 5u);
  EXPECT_EQ(recorder.Messages[0].Msg, MM_WOM_OPEN);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.Messages[1 + i].Msg, MM_WOM_DONE);
    EXPECT_EQ(recorder.Messages[1 + i].Header, &headers[i]);
    EXPECT_EQ(recorder.Messages[1 + i].Handle, 7);
  }
  EXPECT_EQ(recorder.Messages[4].Msg, MM_WOM_CLOSE);
  EXPECT_EQ(recorder.ThreadName, "wave Out1");
  EXPECT_EQ(thread->GetPriority(), TThreadPriority::tpHighest);
}

TEST(ALWaveThread, ProbeInstanceZeroQueuesNothing) {
  TRecorder recorder;
  IALWaveThreadPtr thread = TALWaveThread::Create("Probe", recorder.Handler());
  WaveOutCallback(1, MM_WOM_OPEN, 0, 0, 0);
  thread->PushRecord(MM_WOM_CLOSE, 1, nullptr);
  recorder.WaitForCount(1);
  thread->Terminate();
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Messages[0].Msg, MM_WOM_CLOSE);
}

TEST(ALWaveThread, RecordsQueuedAtTerminationOrPushedAfterItAreNeverHandled) {
  TRecorder recorder;
  recorder.HoldFirst = true;
  IALWaveThreadPtr thread = TALWaveThread::Create("Out", recorder.Handler());
  thread->PushRecord(MM_WOM_DONE, 1, nullptr);
  recorder.Entered.wait();
  thread->PushRecord(MM_WOM_DONE, 2, nullptr);
  thread->PushRecord(MM_WOM_DONE, 3, nullptr);
  std::thread terminator([&] { thread->Terminate(); });
  // Terminate waits for the held handler; once the flag is up, what is queued is freed unhandled.
  while (!thread->Terminated()) std::this_thread::yield();
  thread->PushRecord(MM_WOM_DONE, 4, nullptr);
  recorder.Release.count_down();
  terminator.join();
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Messages[0].Handle, 1);
}

TEST(ALWaveThread, ClearRecordsDropsWhatWaits) {
  TRecorder recorder;
  IALWaveThreadPtr thread = QueueThreeAndClearTheSecond(recorder);
  recorder.Release.count_down();
  recorder.WaitForCount(2);
  thread->Terminate();
  ASSERT_EQ(recorder.Count(), 2u);
  EXPECT_EQ(recorder.Messages[0].Handle, 1);
  EXPECT_EQ(recorder.Messages[1].Handle, 3);  // the wake of the cleared record found the next one
}

// WaitHandled returns once the handler has returned for every record queued before it, or the record
// was dropped: a waiter that comes while the first handler is held sees every one of them handled.
TEST(ALWaveThread, WaitHandledReturnsOnceEveryRecordQueuedBeforeItWasHandledOrDropped) {
  TRecorder recorder;
  IALWaveThreadPtr thread = QueueThreeAndClearTheSecond(recorder);
  size_t seen = 0;
  std::thread waiter([&] {
    thread->WaitHandled();
    seen = recorder.Count();
  });
  recorder.Release.count_down();
  waiter.join();
  EXPECT_EQ(seen, 2u);
  thread->Terminate();
  thread->WaitHandled();  // ended: nothing left to wait for
}

TEST(ALWaveThread, BeyondTwoThousandOutstandingRecordsWaitForLaterWakes) {
  TRecorder recorder;
  recorder.HoldFirst = true;
  IALWaveThreadPtr thread = TALWaveThread::Create("Out", recorder.Handler());
  thread->PushRecord(MM_WOM_DONE, 0, nullptr);
  recorder.Entered.wait();
  // 2001 records behind the held one: the semaphore takes 2000 releases, the last one fails.
  for (HWAVEOUT i = 1; i <= 2001; ++i) thread->PushRecord(MM_WOM_DONE, i, nullptr);
  recorder.Release.count_down();
  recorder.WaitForCount(2001);
  // One more release: its wake takes the oldest waiting record (2001), the new one (2002) still waits.
  thread->PushRecord(MM_WOM_DONE, 2002, nullptr);
  recorder.WaitForCount(2002);
  thread->Terminate();  // its wake takes no record

  ASSERT_EQ(recorder.Count(), 2002u);
  for (size_t i = 0; i < recorder.Messages.size(); ++i) EXPECT_EQ(recorder.Messages[i].Handle, HWAVEOUT(i));
}
