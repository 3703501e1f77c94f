#pragma once
// A sink component for engine tests: an audio input pin (TALOWAudioSinkPin) on a lock of its own that
// records what arrives from upstream. As a capturing sink it keeps every operation (buffers included)
// in arrival order; as a null sink (KeepBuffers(false)) it only counts buffers and frames, so a
// benchmark can run for minutes. OnOperation, when set, runs for each operation after it was
// recorded, on the delivering thread (a test answers from there, or counts down a latch).
//
// Threads: the pin's handler runs on whatever thread delivers (a player's clock thread); the test
// thread reads the records. All records are guarded by FMutex, which is never held while OnOperation
// runs; WaitForBuffers blocks on FChanged.
//
//   TCapturingSink sink;
//   sink.Pin().Connect(player->GetOutputPin());

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "audio/ALSimpleAudioBuffer.h"
#include "audio/ALStreamTypes.h"

class TCapturingSink {
 public:
  using TOnOperation = std::function<void(const IOWNotifyOperation&)>;

  TCapturingSink()
      : FPin(TChangeNotifyLock::Create(), [this](TOWPin&, const IOWNotifyOperation& operation) {
          Record(operation);
          return true;
        }) {}
  ~TCapturingSink() { FPin.Disconnect(); }
  TCapturingSink(const TCapturingSink&) = delete;
  TCapturingSink& operator=(const TCapturingSink&) = delete;

  TALOWAudioSinkPin& Pin() { return FPin; }

  // Set before linking; the handler is not guarded against a change while a delivery runs.
  void SetOnOperation(TOnOperation onOperation) { FOnOperation = std::move(onOperation); }
  void KeepBuffers(bool keep) {
    std::lock_guard guard(FMutex);
    FKeepBuffers = keep;
  }

  // Every operation so far, in arrival order (a null sink leaves buffers out).
  std::vector<IOWNotifyOperation> Operations() const {
    std::lock_guard guard(FMutex);
    return FOperations;
  }
  // How many operations of kind T (derived kinds included) arrived.
  template <typename T>
  size_t Count() const {
    std::lock_guard guard(FMutex);
    size_t n = 0;
    for (const auto& operation : FOperations) n += operation->IsType<T>() ? 1 : 0;
    return n;
  }
  // The audio buffers that arrived, in order (capturing sink only).
  std::vector<IALAudioBufferPtr> Buffers() const {
    std::lock_guard guard(FMutex);
    std::vector<IALAudioBufferPtr> buffers;
    for (const auto& operation : FOperations)
      if (const auto* supplied = operation->As<TOWSuppliedBufferOperation>())
        buffers.push_back(std::dynamic_pointer_cast<IALAudioBuffer>(supplied->Value));
    return buffers;
  }
  // Frame counts of the buffers that arrived, in order (capturing sink only).
  std::vector<uint32_t> BufferSizes() const {
    std::vector<uint32_t> sizes;
    for (const auto& buffer : Buffers()) sizes.push_back(buffer->GetSize());
    return sizes;
  }
  // Every sample of channel `channel` of the buffers that arrived, one after the other.
  std::vector<int32_t> ChannelSamples(uint32_t channel) const {
    std::vector<int32_t> samples;
    for (const auto& buffer : Buffers())
      for (uint32_t i = 0; i < buffer->GetSize(); ++i) samples.push_back(buffer->GetSample(i, channel));
    return samples;
  }
  size_t BufferCount() const {
    std::lock_guard guard(FMutex);
    return FBufferCount;
  }
  uint64_t FrameCount() const {
    std::lock_guard guard(FMutex);
    return FFrameCount;
  }
  // Waits until at least `count` buffers arrived or the timeout passed; answers whether they did.
  bool WaitForBuffers(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(FMutex);
    return FChanged.wait_for(guard, timeout, [&] { return FBufferCount >= count; });
  }
  void Clear() {
    std::lock_guard guard(FMutex);
    FOperations.clear();
    FBufferCount = 0;
    FFrameCount = 0;
  }

 private:
  void Record(const IOWNotifyOperation& operation) {
    {
      std::lock_guard guard(FMutex);
      const auto* supplied = operation->As<TOWSuppliedBufferOperation>();
      if (supplied) {
        ++FBufferCount;
        FFrameCount += static_cast<uint64_t>(supplied->Samples);
      }
      if (!supplied || FKeepBuffers) FOperations.push_back(operation);
    }
    FChanged.notify_all();
    if (FOnOperation) FOnOperation(operation);
  }

  TALOWAudioSinkPin FPin;
  TOnOperation FOnOperation;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<IOWNotifyOperation> FOperations;  // FMutex
  bool FKeepBuffers = true;                     // FMutex
  size_t FBufferCount = 0;                      // FMutex
  uint64_t FFrameCount = 0;                     // FMutex
};
