/*
 * Queues one input's audio buffers oldest first. FCollectedSamples counts the unread frames and
 * FExtractOffset marks how far into the front buffer reading has got. Push may block on FPulled
 * while the queue is over its limit. Pop and PopAll take frames through TakeRuns and notify
 * FPulled after leaving FSection. Close and SetHeld set FPullEvent and notify, so a blocked
 * producer rechecks and goes on.
 */
#include "audio/ALSamplesQueue.h"

#include <chrono>
#include <cstring>

uint32_t TALSamplesQueue::GetCollectedSamples() const {
  return FCollectedSamples.load(std::memory_order_relaxed);
}

uint32_t TALSamplesQueue::GetMaxSamples() const {
  return FMaxSamples.load(std::memory_order_relaxed);
}

TALSamplesQueue::TFill TALSamplesQueue::GetFill() const {
  return TFill{GetCollectedSamples(), GetMaxSamples()};
}

void TALSamplesQueue::SetMaxSamples(uint32_t AValue) {
  std::lock_guard section(FSection);
  FMaxSamples.store(AValue, std::memory_order_relaxed);
}

void TALSamplesQueue::Push(IALAudioBufferPtr AValue, const std::function<void()>& ATryProcess) {
  std::unique_lock section(FSection);
  // A closed or held queue never counts as full. With MaxSamples 10000, a push at exactly 10000
  // collected goes straight through.
  const auto full = [this] { return FCollectedSamples > FMaxSamples && !FClosed && !FHeld; };
  if (full()) {
    // Counted down however the wait ends, an exception of ATryProcess included.
    struct TWaiting {
      std::atomic<uint32_t>& Count;
      ~TWaiting() { Count.fetch_sub(1, std::memory_order_relaxed); }
    } waiting{FWaitingPushes};
    FWaitingPushes.fetch_add(1, std::memory_order_relaxed);
    do {
      // Reset before the section is left, so a pop that runs meanwhile sets it again and the wait
      // below returns at once instead of missing that pop.
      FPullEvent = false;
      section.unlock();
      // The consumer may be driven by producers only (no clock): give it the chance to make room.
      if (ATryProcess) ATryProcess();
      section.lock();
      FPulled.wait_for(section, std::chrono::milliseconds(kPushWaitMs), [this] { return FPullEvent; });
    } while (full());
  }
  AddCollected(AValue->GetSize());
  FList.push_back(std::move(AValue));
}

namespace {

// Copies ACount frames from ASource (from frame AOffset) into ATarget (from frame ATargetOffset):
// whole frames at once when both have the same layout, else speaker-matched with width conversion.
void CopyFrames(const IALAudioBuffer& ASource, uint32_t AOffset, const IALAudioBufferPtr& ATarget,
                uint32_t ATargetOffset, uint32_t ACount) {
  // The byte copy needs the same layout and both ranges inside their buffers; otherwise CopyTo
  // maps speakers and clips the count itself.
  if (TALSamplesQueue::SameLayout(ASource, *ATarget) && ATargetOffset + ACount <= ATarget->GetSize() &&
      AOffset + ACount <= ASource.GetSize()) {
    const uint32_t step = ASource.GetDataStep();
    std::memcpy(ATarget->GetModifyPointer() + uint64_t(ATargetOffset) * step,
                ASource.GetReadPointer() + uint64_t(AOffset) * step, uint64_t(ACount) * step);
    return;
  }
  ASource.CopyTo(AOffset, ATarget, ATargetOffset, ACount);
}

}  // namespace

bool TALSamplesQueue::Pop(const IALAudioBufferPtr& ATarget) {
  {
    std::lock_guard section(FSection);
    const uint32_t size = ATarget->GetSize();
    // Example: front buffer of 100 frames read to 30, then one of 200, and a target of 150. 70
    // frames go to target frame 0 and the front is dropped, then 80 go to frame 70, leaving
    // FExtractOffset at 80.
    if (size > FCollectedSamples) return false;
    TakeRuns(size, [&](const IALAudioBuffer& ABuffer, uint32_t AOffset, uint32_t APosition, uint32_t ACount) {
      CopyFrames(ABuffer, AOffset, ATarget, APosition, ACount);
    });
  }
  // Notified after the lock_guard ends, so a woken producer does not block at once on the section.
  FPulled.notify_all();
  return true;
}

uint32_t TALSamplesQueue::PopAll(const IALAudioBufferPtr& ATarget) {
  uint32_t size = 0;
  {
    std::lock_guard section(FSection);
    size = std::min(ATarget->GetSize(), FCollectedSamples.load(std::memory_order_relaxed));
    if (size == 0) return 0;
    TakeRuns(size, [&](const IALAudioBuffer& ABuffer, uint32_t AOffset, uint32_t APosition, uint32_t ACount) {
      CopyFrames(ABuffer, AOffset, ATarget, APosition, ACount);
    });
  }
  FPulled.notify_all();
  return size;
}

void TALSamplesQueue::Clear() {
  // Keeps the buffers alive until the function returns, so their release runs after the section is
  // left.
  std::deque<IALAudioBufferPtr> released;
  {
    std::lock_guard section(FSection);
    FExtractOffset = 0;
    FCollectedSamples.store(0, std::memory_order_relaxed);
    released.swap(FList);
  }
  // The buffers are freed outside the section.
}

void TALSamplesQueue::Close() {
  {
    std::lock_guard section(FSection);
    FClosed = true;
    // Lets a producer in wait_for return; its full() check then fails because FClosed is set.
    FPullEvent = true;
  }
  FPulled.notify_all();
}

void TALSamplesQueue::SetHeld(bool AHeld) {
  {
    std::lock_guard section(FSection);
    FHeld = AHeld;
    FPullEvent = true;
  }
  FPulled.notify_all();
}
