#pragma once
// Components with several audio inputs and one audio output.
//
// TALOWQueuedAudioSinkPin: one input of a multi-input component. It keeps the input's stream format
// and state flags, its queue, how many of its samples make one output block (NeededSamples) and a
// prefill of silence; StretchLoadBuffer turns its samples into one output block (copy at equal rates,
// nearest-sample stretch otherwise).
//
// TALBasicMultiInput: derives one output format (the running format) from its inputs when the first
// input starts, tells each input how many samples make one output block and runs the processing loop
// (ProcessInputs) that asks the descendant (CalculateSendOutput) for output blocks as long as every
// input that matters holds enough samples. TALMultiInput adds the output pin and the AudioFormat
// settings that can force the output format.
//
// Locks, in the order they are taken (the paired component lock enforces the first two):
//   -1. FHoldSection (a block hold's start and end), then FBlockSection (one output block made and
//      sent; a hold takes it only to wait for that block's end). A hold is taken with no lock of the
//      component held; the processing takes FBlockSection with none held either.
//   0. FPinRemoval (shared by the master pump, exclusive while an input pin is freed).
//   1. FInputLock: the input pins and their list (FAllInputPins), the input flags' writers.
//   2. FOutputLock: the output pin, the running format, AudioFormat, Threading, the processing loop.
//   (3. a descendant's own locks, e.g. the mixer's channels lock)
//   4. each queue's FSection, innermost; never held while calling out, except that Pop copies samples
//      under it and PopRuns hands them to its caller's kernel under it.
// FAllInputPins changes only while both the input and the output lock are held, so it may be read
// under either of them (the processing loop reads it under the output lock alone).
// A supplied buffer is pushed without any lock of this component, so a producer blocked in Push holds
// none.
//
// Threads: operations from sources arrive on the sending thread (a player's clock thread for buffers,
// the user-interface thread for start, pause, resume, flush and stop); the processing runs on whatever
// thread asks for it (a pushing producer through TryProcess, the filter thread, the processing thread
// at the end of a block hold that kept a block back, the thread of a master pump, or a descendant's clock).
// The input flags are atomics because the processing reads them without the input lock.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "audio/ALAudioFormat.h"
#include "audio/ALSamplesQueue.h"
#include "audio/ALSimpleAudioBuffer.h"
#include "audio/ALStreamTypes.h"
#include "framework/ChangeNotifyLock.h"
#include "framework/DisabledPersistent.h"
#include "framework/LockComponent.h"
#include "framework/OWOperations.h"
#include "framework/ProcessingThreads.h"

// APosition × ATo / AFrom rounded to the nearest integer, ties to even: the place at rate ATo that
// belongs to APosition at rate AFrom (0 when AFrom is 0).
uint64_t ScaleToRate(uint64_t APosition, uint32_t AFrom, uint32_t ATo);

class TALBasicMultiInput;

// One queued input. Created by TALMultiInput::QueuedPinCreateFunction under the component's input
// lock, which it shares. The state flags are atomics: they are written under the input lock and read
// by the processing without it.
class TALOWQueuedAudioSinkPin final : public TALOWAudioSinkPin {
 public:
  TALOWQueuedAudioSinkPin(TALBasicMultiInput& AOwner, IChangeNotifyLockPtr ALock, TOWPinHandler AHandler);

  // Any thread; the queue's own section.
  uint32_t GetCollectedSamples() const { return FBufferQueue->GetCollectedSamples(); }
  uint32_t GetMaxSamples() const { return FBufferQueue->GetMaxSamples(); }
  void SetMaxSamples(uint32_t AValue) { FBufferQueue->SetMaxSamples(AValue); }
  IALSamplesQueue& GetQueue() const { return *FBufferQueue; }
  const std::shared_ptr<TALSamplesQueue>& GetQueuePtr() const { return FBufferQueue; }

  // Any thread. Writing takes the input lock; on a change, while the owner's output runs, the needed
  // samples (and with them the prefill) are computed again.
  bool GetEnabled() const { return FEnabled.load(std::memory_order_relaxed); }
  void SetEnabled(bool AValue);
  uint32_t GetPrefillInterval() const { return FPrefillInterval.load(std::memory_order_relaxed); }
  void SetPrefillInterval(uint32_t AValue) { FPrefillInterval.store(AValue, std::memory_order_relaxed); }
  bool GetAllowUnderfeed() const { return FAllowUnderfeed.load(std::memory_order_relaxed); }
  void SetAllowUnderfeed(bool AValue);

  bool GetRunning() const { return FRunning.load(std::memory_order_relaxed); }
  bool GetStreaming() const { return FStreaming.load(std::memory_order_relaxed); }
  bool GetIgnored() const { return FIgnored.load(std::memory_order_relaxed); }
  void SetIgnored(bool AValue);
  bool GetDataAdded() const { return FDataAdded.load(std::memory_order_relaxed); }
  bool GetDelayed() const { return FDelayed.load(std::memory_order_relaxed); }
  void SetDelayed(bool AValue);
  uint32_t GetNeededSamples() const { return FNeededSamples.load(std::memory_order_relaxed); }
  int32_t GetPrefillCount() const { return FPrefillCount.load(std::memory_order_relaxed); }
  // A copy of the input's stream format.
  TALWaveFormatExtensible GetWaveFormat() const;

  // Under the input lock (SinkDispatch). A start with format: the format is kept, the input runs and
  // streams; what an ended stream left in the queue is dropped.
  void StartRate(const TALWaveFormatExtensible& AWaveFormat);
  // Under the input lock. Ignored, not streaming, queue emptied; FRunning stays. AKeepQueued (the end
  // of the source's stream, not a stop of it): what the queue holds is the stream's last sound and
  // stays to be mixed, its last part of a block filled up with silence (StretchLoadBuffer).
  void Stop(bool AKeepQueued = false);
  // Under the input lock. The source resumes: not ignored, and a running input streams again (its
  // data may have ended before: a player paused at the end of its run and moved back into it).
  void Resume();
  // Stop, and the input no longer runs.
  void StopFull();
  // Any thread. Empties the queue; the stretch counts its blocks afresh from the next block (what
  // comes next is from another place of the stream).
  void Flush();
  // Any thread. The queue never blocks a producer again (see TALSamplesQueue::Close).
  void CloseQueue() { FBufferQueue->Close(); }
  // Producer thread, no component lock held. Queues Buffer (may block, see TALSamplesQueue::Push),
  // then runs ATryProcess once.
  void AddBuffer(IALAudioBufferPtr Buffer, const std::function<void()>& ATryProcess);

  // Under the input lock. Samples of this input per output block of ABufferSize samples at
  // ACalculatedRate (NeededSamples: those of the next block), and the prefill of silence
  // (FPrefillInterval ms) that starts afresh. Block n of the stream takes R(n + 1) - R(n) samples,
  // R(n) being n blocks at the output rate as a place at the input rate (ScaleToRate): the remainder
  // is carried from block to block, so that over any run of blocks the samples taken match the rates
  // to within one (one count for every block would drift: 1115 for 1114.56 at 48 kHz into 44.1 kHz is
  // 400 ppm). The blocks are counted from the stream's start, from a flush, or from a change of the
  // rates or the block size.
  void CalculateSampleCount(uint32_t ABufferSize, float ACalculatedRate);
  // Processing (output lock). Whether this input can give a block now; leaves the delayed state once
  // it holds a full block or no longer streams. AQueueFull: whether the queue holds MaxSamples or more,
  // from the same look at the queue.
  bool IsReady(bool& AQueueFull);
  // Under the input lock (CalculateRate). Running, not connected or disabled; otherwise asks the
  // source whether it plays (stream query) and answers whether it said no at once.
  bool IsStartReady();
  // Thread of a master pump, no component lock held. Sends the pump upstream as often as this input's
  // rate needs per output block (a fractional count is carried over).
  void MasterPump(const IOWNotifyOperation& AOperation, double AOutputRate);
  // Processing (output lock). Fills ATargetBuffer (running format, one block) from this input; false
  // when it took no samples (the caller uses silence). Output frame k since the blocks were first
  // counted reads the input sample nearest to its moment, R(k) (k at the output rate as a place at
  // the input rate), within its block's samples: at most the block's last one, which an input slower
  // than the output may ask for at a block's end.
  bool StretchLoadBuffer(const IALAudioBufferPtr& ATargetBuffer);
  // Processing (output lock). StretchLoadBuffer for a caller that uses the block's samples where they
  // lie in the queue instead of in a target of ATarget's size and layout: hands them to AConsume as
  // TALSamplesQueue::PopRuns does and answers what StretchLoadBuffer would. Answers nullopt, taking
  // nothing, where that cannot be done (no samples needed, a prefill, a stretch, a queued buffer of
  // another layout): StretchLoadBuffer does it then.
  template <typename F>
  std::optional<bool> StretchLoadRuns(const IALAudioBuffer& ATarget, F&& AConsume) {
    const uint32_t needed = GetNeededSamples();
    if (needed == 0 || GetPrefillCount() > 0 || ATarget.GetSize() != needed) return std::nullopt;
    // An ended stream's last samples, fewer than a block, are StretchLoadBuffer's.
    if (const uint32_t collected = GetCollectedSamples();
        !GetStreaming() && collected > 0 && collected < needed)
      return std::nullopt;
    const bool counts = FStretchCounts.load(std::memory_order_relaxed);
    const TStretch stretch = counts ? GetStretch() : TStretch{};
    switch (FBufferQueue->PopRuns(ATarget, needed, std::forward<F>(AConsume))) {
      case TALSamplesQueue::TRunsResult::kTaken:
        if (counts) BlockTaken(stretch);
        return true;
      case TALSamplesQueue::TRunsResult::kTooFew:
        return false;
      case TALSamplesQueue::TRunsResult::kOtherLayout:
        break;
    }
    return std::nullopt;
  }

  TALBasicMultiInput& GetOwner() const { return FOwner; }

 protected:
  // A link made or gone changes what the processing skips.
  void Linked(TOWPin& AOther) override;
  void Unlinked(TOWPin& AOther) override;

 private:
  // What the needed samples of each block follow: the rates and the block size and how many blocks
  // have taken their samples since the count began.
  struct TStretch {
    uint32_t Input = 0, Output = 0, Block = 0;
    uint64_t Blocks = 0;
    // The input samples of block Blocks; 0 without rates.
    uint32_t Needed() const;
    bool Counts() const { return Input != Output; }
  };
  TStretch GetStretch() const;
  // After a block took its samples (AStretch: the count it was taken at): the next block's count,
  // unless the count began afresh meanwhile.
  void BlockTaken(const TStretch& AStretch);
  // The count begins afresh (stream start, flush, stop).
  void RestartStretch();
  // Processing, with fewer samples waiting than a block needs: when the stream has ended they are its
  // last, and fill ATarget from its first frame on, the rest silence; false when none wait or the
  // stream goes on.
  bool LoadLastSamples(const IALAudioBufferPtr& ATarget);

  TALBasicMultiInput& FOwner;
  mutable std::mutex FStretchSection;  // a leaf; guards FStretch
  TStretch FStretch;
  // FStretch.Needed() and FStretch.Counts(), read without the section by the processing.
  std::atomic<uint32_t> FNeededSamples{0};
  std::atomic<bool> FStretchCounts{false};
  const std::shared_ptr<TALSamplesQueue> FBufferQueue = std::make_shared<TALSamplesQueue>();
  std::atomic<bool> FEnabled{true};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FStreaming{false};
  mutable std::mutex FFormatSection;                 // guards FWaveFormat (read by the processing)
  alignas(8) TALWaveFormatExtensible FWaveFormat{};  // guarded by FFormatSection
  // FWaveFormat's sample rate, for the master pump on every tick without the section and a copy.
  std::atomic<uint32_t> FInputRate{0};
  std::atomic<bool> FIgnored{false};
  std::atomic<bool> FDataAdded{false};
  std::atomic<bool> FDelayed{false};
  std::atomic<int32_t> FPrefillCount{0};
  std::atomic<uint32_t> FPrefillInterval{0};
  std::atomic<double> FMasterPumpCounter{0.0};  // master-pump thread and StartRate
  std::atomic<bool> FAllowUnderfeed{false};
};

// The base of every component with several queued audio inputs and one audio output. Idle until the
// first start (or resume) that finds every input start ready; then running with a fixed running
// format until StopProcessing.
//
// The lock component's own lock becomes the input lock; a second lock is the output lock; the
// component lock (GetLock) is the paired lock of the two, input first.
// Fields and their guards (lock order at the top of this file):
//   FAllInputPins: changed under the input and the output lock, read under either.
//   FRunning, FPumpStarted, FInCalculateRate, FCalculatedRate, FRateCalculated, FMasterPump: written
//     under the input lock (CalculateRate, SinkDispatch) or the stop section; atomics, because the
//     processing and the master pump read them under the output lock or none.
//   FRunningAudioFormat: settings under the output lock. FThreading (and TALMultiInput's AudioFormat):
//     settings under the component lock, so that their change procedures may take the input lock.
//   FFilterThread: under the input lock (CalculateRate) or the stop section (StopProcessing).
class TALBasicMultiInput : public TLockComponent {
 public:
  explicit TALBasicMultiInput(TLockComponent* AOwner);
  ~TALBasicMultiInput() override;

  const IChangeNotifyLockPtr& GetInputLock() const { return FInputLock; }
  const IChangeNotifyLockPtr& GetOutputLock() const { return FOutputLock; }

  // Any thread (read without a lock; stable while running).
  bool GetRunning() const { return FRunning.load(std::memory_order_acquire); }
  double GetCalculatedRate() const { return FCalculatedRate.load(std::memory_order_relaxed); }
  // The running format (output lock). Its BufferSize is not used.
  TALAudioFormat& GetRunningAudioFormat() const { return *FRunningAudioFormat; }
  TSLThreading& GetThreading() const { return *FThreading; }
  // Copies the given settings into the own object. Any thread.
  void SetThreading(const TSLThreading& AValue) { FThreading->Assign(AValue); }
  // The pump this component answers to, or nullptr.
  const void* GetMasterPump() const { return FMasterPump.load(std::memory_order_relaxed); }
  // A snapshot of the input pins in creation order (input lock).
  std::vector<TALOWQueuedAudioSinkPin*> GetAllInputPins() const;

  // Samples per output block.
  virtual uint32_t GetBlockSize() const { return 1024; }

  // A block hold: while one exists the processing makes no output block, and the block in progress
  // when it began has been made and sent: what the holder changes at the inputs (a song's tracks
  // moved and their queues emptied, or started together) takes effect between the same two output
  // blocks. Meanwhile no producer waits on a full queue (it may keep a lock that the holder asks for),
  // and an input whose stream starts is not delayed: it takes part from the first block after the
  // hold. Holds nest; when the last one ends and the hold kept a block back, the processing thread
  // is asked for a run (the holder's thread makes no block). A component paced by a pump downstream
  // is not pumped during a hold; the end of the hold sends that pump a start-pump instead, so that it
  // pumps again and the block is made on its thread.
  // Any thread that holds no lock of this component; waits for at most one output block.
  class [[nodiscard]] TBlockHold {
   public:
    explicit TBlockHold(TALBasicMultiInput& AOwner);
    TBlockHold(TBlockHold&& AOther) noexcept : FOwner(std::exchange(AOther.FOwner, nullptr)) {}
    TBlockHold(const TBlockHold&) = delete;
    TBlockHold& operator=(const TBlockHold&) = delete;
    TBlockHold& operator=(TBlockHold&&) = delete;
    ~TBlockHold();

   private:
    TALBasicMultiInput* FOwner;
  };
  TBlockHold HoldBlocks() { return TBlockHold(*this); }
  // Any thread, without a lock: whether a block hold exists.
  bool GetBlocksHeld() const { return FHolds.load(std::memory_order_acquire) > 0; }

  // The processing loop: produces output blocks while every input that matters holds enough samples,
  // at most 301 per run. Any thread; never blocks on another run: while one is in progress, a call
  // asks it to go round once more and returns. A run drops the calling thread's holds on the input
  // lock and takes the output lock.
  void ProcessInputs();

 protected:
  friend class TALOWQueuedAudioSinkPin;

  // Operations arriving at the output pin (output lock) and at an input pin (input lock; a supplied
  // buffer takes no lock).
  virtual bool SourceDispatch(const IOWNotifyOperation& AOperation);
  virtual bool SinkDispatch(TALOWQueuedAudioSinkPin& APin, const IOWNotifyOperation& AOperation);
  // Works out the running format and starts the output stream; while running only recomputes each
  // input's needed samples. When the stream start fails downstream (the exception goes on to the
  // caller), the format stays worked out and the next start uses it. Input lock.
  virtual void CalculateRate();
  virtual bool CheckWaitForData() { return false; }
  // Whether a stop at an input stops it fully (StopFull) rather than leaving it running (Stop).
  virtual bool StopsInputFully() const { return true; }
  // After every supplied buffer and before a producer waits: runs the processing now (or asks the
  // filter thread to).
  virtual void TryProcess();
  virtual bool ForwardPumpRequest() const { return false; }
  // Back to idle: filter thread released, running state cleared. Stop section of the component lock.
  virtual void StopProcessing();
  // The running format before it is derived from the inputs (output lock).
  virtual void ResetRunningFormat();
  // Produces one output block; answers whether the loop should go on. Called without the output lock.
  virtual bool CalculateSendOutput() { return false; }
  // A pump request that arrived at an input (input lock).
  virtual void HandlePumpRequest(const IOWNotifyOperation& AOperation);
  // Sends AOperation down the output; the answer of the delivery.
  virtual bool SendOutputOperation(const IOWNotifyOperation& AOperation) = 0;
  virtual void AfterStreamStart() {}

  // Input lock. Sets the running format from the inputs (or the forced format); false when some
  // input is not start ready yet.
  bool CalculateInputFormat();
  // Input lock. Needed samples of every running, connected input; the others become delayed.
  void CalculateNeededSamples();
  // Input lock. StopProcessing when no input runs any more.
  void StopIfAllInputsStopped();
  // Master-pump thread (output lock held by SourceDispatch, dropped here): pumps every input, then,
  // when a master pump paces this component, runs the processing on this thread.
  void MasterPump(const IOWNotifyOperation& AOperation);
  // Held exclusively by whoever takes an input pin out of the list and frees it, before the component
  // lock; the master pump holds it shared while it uses the pins without the component lock.
  std::shared_mutex& PinRemovalSection() { return FPinRemoval; }
  // Ends the processing thread (a run in progress finishes first). Destruction only.
  void ReleaseProcessingThread() { FMasterPumpThread.reset(); }

  // The input list; changed only while the input and the output lock are both held. Whoever changes
  // it calls InputsChanged afterwards.
  std::vector<TALOWQueuedAudioSinkPin*>& InputPinList() { return FAllInputPins; }
  // Any thread, after a change of the input list or of an input's state that the processing reads
  // (everything but the samples that a producer adds): the processing then looks at every input again.
  void InputsChanged() { FInputsEpoch.fetch_add(1, std::memory_order_acq_rel); }

  // An empty pump request (no pump, ptNone, priority 0, rate 0) down the output.
  void SendEmptyPumpRequest();
  // Whether a filter thread runs the processing (FFilterThread exists); without a lock.
  bool HasFilterThread() const { return FHasFilterThread.load(std::memory_order_acquire); }

  std::atomic<bool> FRunning{false};
  std::atomic<bool> FPumpStarted{false};
  std::atomic<bool> FInCalculateRate{false};
  std::atomic<double> FCalculatedRate{0.0};
  std::atomic<const void*> FMasterPump{nullptr};
  std::atomic<bool> FRateCalculated{false};

 private:
  // One pass of the processing loop (ProcessInputs serialises them).
  void RunProcessing();
  // Every input's queue held or not (TALSamplesQueue::SetHeld). Under FHoldSection.
  void SetQueuesHeld(bool AHeld);
  // One look at the inputs, from the input at AFirst on, with the counts of the inputs before it; the
  // last three arguments are updated. Answers whether the pass may produce a block.
  bool InputsReady(size_t AFirst, uint64_t AEpoch, int& AActive, int& ANotReady, bool& AFullSeen);
  // Output lock. Whether every running input's stream has ended and one of them still holds its last
  // sound.
  bool LastSoundWaits() const;

  // Where the last pass that produced nothing stopped: at input FIndex, which could not give a block,
  // with FActive active inputs before it, none of them delayed, no input changed since (FEpoch). Only
  // samples were added since then, which keeps the inputs before FIndex ready, so the next pass takes
  // up the look at FIndex: each added block costs one look at one input, not one at every input.
  // Short: the input stopped the pass for want of samples (see FChecks).
  struct TResumePoint {
    bool Valid = false;
    size_t Index = 0;
    int Active = 0;
    uint64_t Epoch = 0;
    bool Short = false;
  };
  // How the readiness check sees input i while no input changes (FChecksEpoch): passed by (not
  // connected, or ignored); decided by its samples alone (running, streaming, not delayed, no prefill
  // left, no underfeed allowed: ready with Needed samples waiting in Queue, kept alive here should the
  // input be taken away); or only by the look under the output lock. With it a run finds the input that
  // would stop it again without any lock: the processing runs after every supplied buffer, and most of
  // them complete no block.
  struct TInputCheck {
    enum class TKind : uint8_t { kPassed, kBySamples, kLocked } Kind = TKind::kLocked;
    std::shared_ptr<const TALSamplesQueue> Queue;
    uint32_t Needed = 0;
  };
  // Under the output lock: FChecks for the inputs as they are at AEpoch.
  void MakeChecks(uint64_t AEpoch);
  // Without a lock, in a run: whether the inputs from the resume point on still hold one that lacks
  // samples, which would end the run at once (the resume point then moves to it).
  bool StopsForWantOfSamples(uint64_t AEpoch);

  // kRunInProgress: a run is in progress; the bits above count the requests for a run (kRunRequest
  // each, wrapping), so that a run can tell whether one came while it ran.
  static constexpr uint32_t kRunInProgress = 1, kRunRequest = 2;
  std::atomic<uint32_t> FProcessState{0};
  std::atomic<uint64_t> FInputsEpoch{0};  // counts the changes InputsChanged reports
  // Used by the processing runs only, which ProcessInputs serialises; made under the output lock.
  TResumePoint FResume;
  std::vector<TInputCheck> FChecks;
  uint64_t FChecksEpoch = UINT64_MAX;
  const IChangeNotifyLockPtr FInputLock;
  const IChangeNotifyLockPtr FOutputLock;
  std::vector<TALOWQueuedAudioSinkPin*> FAllInputPins;
  std::unique_ptr<TSLThreading> FThreading;
  std::unique_ptr<TALAudioFormat> FRunningAudioFormat;
  std::unique_ptr<TSLFilterThread> FFilterThread;
  std::atomic<bool> FHasFilterThread{false};  // FFilterThread exists
  std::unique_ptr<TProcessingThread> FMasterPumpThread;
  std::shared_mutex FPinRemoval;  // see PinRemovalSection; taken before the component lock
  // Block holds (see TBlockHold): their count, changed under FHoldSection and read by the processing
  // under FBlockSection, which it holds while it makes and sends one block.
  std::mutex FHoldSection;
  std::atomic<int> FHolds{0};
  std::mutex FBlockSection;
  bool FHeldBack = false;  // FBlockSection: a run found a hold and made no block
};

// A multi-input component with its output pin and the AudioFormat settings that, when enabled, force
// the running format (and whose BufferSize is the size of every output block).
// FOutputPin shares the output lock; FAudioFormat the component lock.
class TALMultiInput : public TALBasicMultiInput {
 public:
  explicit TALMultiInput(TLockComponent* AOwner);
  ~TALMultiInput() override;

  TALOWAudioSourcePin& GetOutputPin() const { return *FOutputPin; }
  TALOptionalAudioFormat& GetAudioFormat() const { return *FAudioFormat; }
  // Copies the given settings into the own object. Any thread.
  void SetAudioFormat(const TALOptionalAudioFormat& AValue) { FAudioFormat->Assign(AValue); }

  uint32_t GetBlockSize() const override { return FAudioFormat->GetBufferSize(); }

 protected:
  using TOnPinCreated = std::function<void(std::unique_ptr<TALOWQueuedAudioSinkPin> APin)>;

  virtual bool IsStartDataReady() { return true; }
  // Creates an input pin under the input lock, hands its ownership to AOnCreated, appends it to the
  // input list and registers it as a source of the output. The caller holds the input and the output
  // lock (the input list changes only under both). Returns the pin.
  virtual TALOWQueuedAudioSinkPin* QueuedPinCreateFunction(const TOnPinCreated& AOnCreated);
  // Takes APin out of the input list; the caller holds the input and the output lock.
  virtual void RemoveInputPin(TALOWQueuedAudioSinkPin* APin);
  // After a change of AudioFormat: recomputes while running (not from inside CalculateRate).
  virtual void AudioFormatChanged();

  void StopProcessing() override;
  void ResetRunningFormat() override;
  bool SendOutputOperation(const IOWNotifyOperation& AOperation) override;
  // Stop section of the component lock: every input pin unlinked, the processing stopped; then the
  // output pin unlinked (after a pump in progress) and the lock component's own steps.
  void BeforeDestruction() override;

 private:
  std::unique_ptr<TALOWAudioSourcePin> FOutputPin;
  std::unique_ptr<TALOptionalAudioFormat> FAudioFormat;
};
