#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "audio/ALSamplesQueue.h"

namespace {

IALAudioBufferPtr Ramp(uint32_t AFirst, uint32_t ASize, uint32_t AChannels = 2) {
  const IALAudioBufferPtr buffer = TALAudioBuffer::CreateSize(44100, 16, AChannels, ASize);
  for (uint32_t k = 0; k < ASize; ++k)
    for (uint32_t c = 0; c < AChannels; ++c) buffer->SetSample(k, c, int32_t(AFirst + k) * (c == 0 ? 1 : -1));
  return buffer;
}

}  // namespace

TEST(ALSamplesQueue, PopReadsAcrossBuffersAndKeepsTheRest) {
  TALSamplesQueue queue;
  queue.Push(Ramp(0, 700), nullptr);
  queue.Push(Ramp(700, 700), nullptr);
  const IALAudioBufferPtr target = TALAudioBuffer::CreateSize(44100, 16, 2, 1024);
  ASSERT_TRUE(queue.Pop(target));
  EXPECT_EQ(queue.GetCollectedSamples(), 376u);
  for (uint32_t k = 0; k < 1024; ++k) {
    ASSERT_EQ(target->GetSample(k, 0), int32_t(k));
    ASSERT_EQ(target->GetSample(k, 1), -int32_t(k));
  }
  // The next pop goes on at sample 1024, inside the second buffer.
  const IALAudioBufferPtr rest = TALAudioBuffer::CreateSize(44100, 16, 2, 376);
  ASSERT_TRUE(queue.Pop(rest));
  EXPECT_EQ(rest->GetSample(0, 0), 1024);
  EXPECT_EQ(rest->GetSample(375, 0), 1399);
  EXPECT_EQ(queue.GetCollectedSamples(), 0u);
}

TEST(ALSamplesQueue, PopOfMoreThanCollectedTakesNothing) {
  TALSamplesQueue queue;
  queue.Push(Ramp(0, 700), nullptr);
  const IALAudioBufferPtr target = TALAudioBuffer::CreateSize(44100, 16, 2, 1024);
  EXPECT_FALSE(queue.Pop(target));
  EXPECT_EQ(queue.GetCollectedSamples(), 700u);
  EXPECT_TRUE(target->AllSamplesEqual(0));
  queue.Clear();
  EXPECT_EQ(queue.GetCollectedSamples(), 0u);
}

// PopRuns hands over, where they lie, the samples that Pop copies: in order, across buffers, each run
// with the target frame it belongs to. It takes nothing when too few wait or when a buffer it would
// take from is laid out otherwise (a mono buffer for a stereo block).
TEST(ALSamplesQueue, PopRunsHandsOverWhatPopCopiesOrTakesNothing) {
  TALSamplesQueue queue;
  queue.Push(Ramp(0, 700), nullptr);
  queue.Push(Ramp(700, 700), nullptr);
  queue.Push(TALAudioBuffer::CreateSize(44100, 16, 1, 1024), nullptr);
  const IALAudioBufferPtr layout = TALAudioBuffer::CreateSize(44100, 16, 2, 1024);
  std::vector<int16_t> taken(2 * 1024, 0x5A5A);
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  const auto take = [&](const uint8_t* ARun, uint32_t AFrame, uint32_t AFrames) {
    runs.emplace_back(AFrame, AFrames);
    std::memcpy(taken.data() + 2 * AFrame, ARun, size_t(AFrames) * 4);
  };
  EXPECT_EQ(queue.PopRuns(*layout, 4096, take), TALSamplesQueue::TRunsResult::kTooFew);
  ASSERT_EQ(queue.PopRuns(*layout, 1024, take), TALSamplesQueue::TRunsResult::kTaken);
  EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 700}, {700, 324}}));
  for (uint32_t k = 0; k < 1024; ++k) {
    ASSERT_EQ(taken[2 * k], int16_t(k));
    ASSERT_EQ(taken[2 * k + 1], int16_t(-int32_t(k)));
  }
  EXPECT_EQ(queue.GetCollectedSamples(), 376u + 1024u);
  // The next block would take the rest of the second buffer and the start of the mono one.
  runs.clear();
  EXPECT_EQ(queue.PopRuns(*layout, 1024, take), TALSamplesQueue::TRunsResult::kOtherLayout);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(queue.GetCollectedSamples(), 376u + 1024u);
  // Pop copies it, speaker by speaker: the rest of the ramp, then the mono buffer's silence.
  const IALAudioBufferPtr target = TALAudioBuffer::CreateSize(44100, 16, 2, 1024);
  ASSERT_TRUE(queue.Pop(target));
  EXPECT_EQ(target->GetSample(0, 0), 1024);
  EXPECT_EQ(target->GetSample(375, 1), -1399);
  EXPECT_EQ(target->GetSample(376, 0), 0);
}

TEST(ALSamplesQueue, PushAtTheBoundGoesThroughAndAboveItWaitsForPop) {
  TALSamplesQueue queue;
  queue.Push(Ramp(0, 10000), nullptr);
  // Exactly MaxSamples waiting: admitted at once, and the queue now holds more than the bound.
  int tries = 0;
  queue.Push(Ramp(0, 1), [&] { ++tries; });
  EXPECT_EQ(tries, 0);
  EXPECT_EQ(queue.GetCollectedSamples(), 10001u);
  EXPECT_EQ(queue.GetWaitingPushes(), 0u);

  std::atomic<bool> pushed{false};
  std::latch waiting(1);
  std::thread producer([&] {
    bool first = true;
    queue.Push(Ramp(0, 1024), [&] {
      // Called before each wait: the producer has not got through.
      EXPECT_FALSE(pushed.load());
      if (first) waiting.count_down();
      first = false;
    });
    pushed = true;
  });
  waiting.wait();
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(queue.GetWaitingPushes(), 1u);
  ASSERT_TRUE(queue.Pop(TALAudioBuffer::CreateSize(44100, 16, 2, 1024)));
  producer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(queue.GetWaitingPushes(), 0u);
  EXPECT_EQ(queue.GetCollectedSamples(), 10001u - 1024u + 1024u);
}
