#pragma once
// TALSamplesQueue: the samples that one input delivered and the output has not used yet, as a list of
// audio buffers (oldest first) read across buffer boundaries. A producer that finds more than
// MaxSamples waiting blocks in Push until the consumer pops (or at least once a second looks again).
//
// Its one lock, FSection, is the innermost of a multi-input component's locks (see ALMultiInput.h).

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/ALSimpleAudioBuffer.h"

// The queue's interface; every operation but reading how many samples wait (and the most) takes the
// queue's own critical section.
class IALSamplesQueue {
 public:
  virtual ~IALSamplesQueue() = default;
  virtual uint32_t GetCollectedSamples() const = 0;
  virtual uint32_t GetMaxSamples() const = 0;
  virtual void SetMaxSamples(uint32_t AValue) = 0;
  // Appends AValue; blocks while more than MaxSamples are waiting (see TALSamplesQueue).
  virtual void Push(IALAudioBufferPtr AValue, const std::function<void()>& ATryProcess) = 0;
  // Fills ATarget (its whole size) from the oldest samples; false, taking nothing, when fewer wait.
  virtual bool Pop(const IALAudioBufferPtr& ATarget) = 0;
  virtual void Clear() = 0;
};
using IALSamplesQueuePtr = std::shared_ptr<IALSamplesQueue>;

class TALSamplesQueue final : public IALSamplesQueue {
 public:
  // Any thread.
  uint32_t GetCollectedSamples() const override;
  uint32_t GetMaxSamples() const override;
  void SetMaxSamples(uint32_t AValue) override;
  // Any thread, without the section. The collected and the most samples, for the readiness check that
  // wants both for every input on every pass.
  struct TFill {
    uint32_t Collected;
    uint32_t Max;
  };
  TFill GetFill() const;
  // Any thread, without the section. How many producers wait in Push for room now: a diagnostic for
  // sound that runs short (a player held up by a full queue is one that a stalled consumer holds).
  uint32_t GetWaitingPushes() const { return FWaitingPushes.load(std::memory_order_relaxed); }

  // Producer thread. While strictly more than MaxSamples wait: calls ATryProcess (when given), then
  // waits for the next Pop, at most 1000 ms, and looks again. So a push is admitted at up to
  // MaxSamples waiting samples and the queue may exceed MaxSamples by one buffer.
  void Push(IALAudioBufferPtr AValue, const std::function<void()>& ATryProcess) override;
  // Consumer thread. Copies across buffer boundaries (speaker-matched, width-converted) under the
  // section; wakes a blocked producer.
  bool Pop(const IALAudioBufferPtr& ATarget) override;
  // Consumer thread. Pop of every waiting sample, up to ATarget's size, into ATarget from its first
  // frame on; answers how many were taken (the rest of ATarget is left as it is).
  uint32_t PopAll(const IALAudioBufferPtr& ATarget);
  // Consumer thread. A Pop of ASize samples whose samples are used where they lie instead of copied
  // into a target first: AConsume(first sample of a run, frame of the target where the run belongs,
  // frames) for each run, under the section, in order. Only queued buffers laid out as ALayout
  // (frame step, channels, sample width, channel mask) are handed over so; when one of those the pop
  // would take from is laid out otherwise, nothing is taken (kOtherLayout). kTooFew, nothing taken,
  // when fewer than ASize samples wait.
  enum class TRunsResult : uint8_t { kTaken, kTooFew, kOtherLayout };
  template <typename F>
  TRunsResult PopRuns(const IALAudioBuffer& ALayout, uint32_t ASize, F&& AConsume);
  // Any thread. Releases every buffer. Does not wake a blocked producer: it sees the room at its next
  // wake-up.
  void Clear() override;
  // Any thread. From now on Push never waits, and a producer that waits goes on at once: the input
  // is being taken away, and whoever takes it waits for the deliveries into it to end.
  void Close();
  // Any thread. While held, Push never waits either (a producer that waits goes on at once): the
  // consumer makes no blocks meanwhile (a block hold), and whoever holds it may wait for a lock that
  // the producer keeps while it waits.
  void SetHeld(bool AHeld);

  static constexpr uint32_t kDefaultMaxSamples = 10000;
  static constexpr int kPushWaitMs = 1000;

  // Whether AOne's frames can be copied into ATwo's byte for byte.
  static bool SameLayout(const IALAudioBuffer& AOne, const IALAudioBuffer& ATwo) {
    return AOne.GetDataStep() == ATwo.GetDataStep() && AOne.GetChannels() == ATwo.GetChannels() &&
           AOne.GetSampleBitWidth() == ATwo.GetSampleBitWidth() &&
           AOne.GetChannelMask() == ATwo.GetChannelMask();
  }

 private:
  // Under the section, with ASize samples waiting: takes them from the oldest on, handing each run to
  // AConsume(buffer, offset in it, target frame, frames), then wakes a blocked producer once the
  // section is left (the caller's lock_guard ends first: see Pop).
  template <typename F>
  void TakeRuns(uint32_t ASize, F&& AConsume);

  mutable std::mutex FSection;
  std::deque<IALAudioBufferPtr> FList;  // guarded by FSection
  // Written under FSection; atomics, so that the readiness check of every input on every pass reads
  // them without a trip through the section.
  std::atomic<uint32_t> FCollectedSamples{0};
  // Under FSection, the only place it is written: a plain load and store serve, without the locked
  // instruction of an atomic addition (one per buffer pushed and one per block taken).
  void AddCollected(uint32_t ADelta) {
    FCollectedSamples.store(FCollectedSamples.load(std::memory_order_relaxed) + ADelta,
                            std::memory_order_relaxed);
  }
  std::atomic<uint32_t> FMaxSamples{kDefaultMaxSamples};
  // Producers in Push's wait for room; an atomic, so that diagnostics read it without the section.
  std::atomic<uint32_t> FWaitingPushes{0};
  uint32_t FExtractOffset = 0;      // guarded by FSection; samples taken from FList.front()
  bool FPullEvent = false;          // guarded by FSection; manual-reset, set by every Pop
  bool FClosed = false;             // guarded by FSection
  bool FHeld = false;               // guarded by FSection
  std::condition_variable FPulled;  // signalled with FPullEvent
};

template <typename F>
void TALSamplesQueue::TakeRuns(uint32_t ASize, F&& AConsume) {
  uint32_t toTake = ASize, position = 0;
  while (toTake > 0) {
    const IALAudioBufferPtr& head = FList.front();
    const uint32_t available = head->GetSize() - FExtractOffset;
    if (available <= toTake) {
      AConsume(*head, FExtractOffset, position, available);
      FList.pop_front();
      toTake -= available;
      position += available;
      FExtractOffset = 0;
    } else {
      AConsume(*head, FExtractOffset, position, toTake);
      FExtractOffset += toTake;
      toTake = 0;
    }
  }
  AddCollected(0u - ASize);
  FPullEvent = true;
}

template <typename F>
TALSamplesQueue::TRunsResult TALSamplesQueue::PopRuns(const IALAudioBuffer& ALayout, uint32_t ASize,
                                                      F&& AConsume) {
  {
    std::lock_guard section(FSection);
    if (ASize > FCollectedSamples) return TRunsResult::kTooFew;
    // Every buffer the samples would come from is looked at before anything is taken.
    uint32_t left = ASize, offset = FExtractOffset;
    for (auto buffer = FList.begin(); left > 0; ++buffer) {
      if (!SameLayout(**buffer, ALayout)) return TRunsResult::kOtherLayout;
      left -= std::min(left, (*buffer)->GetSize() - offset);
      offset = 0;
    }
    TakeRuns(
        ASize, [&](const IALAudioBuffer& ABuffer, uint32_t AOffset, uint32_t APosition, uint32_t ACount) {
          AConsume(ABuffer.GetReadPointer() + uint64_t(AOffset) * ABuffer.GetDataStep(), APosition, ACount);
        });
  }
  FPulled.notify_all();
  return TRunsResult::kTaken;
}
