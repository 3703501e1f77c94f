/*
 * Tests that TMainThreadPump runs calls queued with MainThreadDispatch::Queue from other threads
 * on the UI thread, in queue order, once the Qt event loop runs. It also checks that after the
 * pump is destroyed, a queued call wakes nothing and stays in the queue.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>
#include <vector>

#include "framework/MainThreadDispatch.h"
#include "player/MainThreadPump.h"

TEST(MainThreadPump, CallsQueuedOnOtherThreadsRunInOrderOnTheUiThreadFromTheEventLoop) {
  TMainThreadPump pump;
  const auto uiThread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  QEventLoop loop;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      MainThreadDispatch::Queue(&pump, [&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
        if (i == 2) loop.quit();
      });
    }
  });
  // Joining first means all three calls are queued before the loop starts, so any that ran early
  // would show up in order.
  worker.join();
  EXPECT_TRUE(order.empty());                               // nothing runs before the event loop does
  QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });  // a failure, not a hang
  ASSERT_EQ(loop.exec(), 0);
  EXPECT_EQ(order, std::vector<int>({0, 1, 2}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(3, uiThread));
}

TEST(MainThreadPump, QueuingAfterThePumpIsGoneWakesNothing) {
  int runs = 0;
  { TMainThreadPump pump; }
  // The call is queued under &runs as its key; with no pump alive, posting and processing events
  // must not run it.
  std::thread([&] { MainThreadDispatch::Queue(&runs, [&] { ++runs; }); }).join();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(MainThreadDispatch::QueuedCount(), 1u);
  // Clears the leftover call, whose lambda refers to this test's local runs, so a later
  // ProcessQueue does not run it.
  MainThreadDispatch::RemoveQueuedCalls(&runs);
}
