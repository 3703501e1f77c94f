#include "audio/ALMultiInput.h"

#include <cmath>
#include <limits>
#include <typeinfo>

#include "framework/Exceptions.h"

namespace {

// Round to the nearest integer, ties to even (the default floating-point rounding mode).
double RoundEven(double AValue) {
  return std::nearbyint(AValue);
}

// A rounded count as an unsigned 32-bit number; values outside its range (or not a number) give 0
// rather than an undefined conversion.
uint32_t ToCount(double AValue) {
  const double rounded = RoundEven(AValue);
  if (!(rounded >= 0.0) || rounded > double(std::numeric_limits<uint32_t>::max())) return 0;
  return uint32_t(rounded);
}

int32_t ToSignedCount(double AValue) {
  const double rounded = RoundEven(AValue);
  if (!(rounded >= double(std::numeric_limits<int32_t>::min())) ||
      rounded > double(std::numeric_limits<int32_t>::max()))
    return 0;
  return int32_t(rounded);
}

// The view of a supplied buffer that an input's queue keeps; the queue only reads it. A view of its
// own keeps the samples from changing should whoever else holds the sender's view write to it (the
// write then copies). When the sender handed its view over to this input alone (the players and the
// mixer hand theirs over), nobody else can reach that view: the queue keeps it, one view made and
// freed less per block. A view that others may hold is never kept itself: an audio output that
// received it too would make it private, rewriting it on one thread while the mixing reads it on another.
IALAudioBufferPtr QueuedView(const TOWSuppliedBufferOperation& AOperation, const TOWPin& APin) {
  if (AOperation.SoleReceiver == &APin && typeid(*AOperation.Value) == typeid(TALAudioBuffer))
    return std::static_pointer_cast<TALAudioBuffer>(AOperation.Value);
  return TALAudioBuffer::CreateUniversal(AOperation.Value);
}

}  // namespace

uint64_t ScaleToRate(uint64_t APosition, uint32_t AFrom, uint32_t ATo) {
  if (AFrom == 0) return 0;
  const unsigned __int128 product = static_cast<unsigned __int128>(APosition) * ATo;
  const auto quotient = static_cast<uint64_t>(product / AFrom);
  const auto twice = static_cast<uint64_t>(product % AFrom) * 2;
  return quotient + (twice > AFrom || (twice == AFrom && (quotient & 1) != 0) ? 1 : 0);
}

// ---- TALOWQueuedAudioSinkPin

TALOWQueuedAudioSinkPin::TALOWQueuedAudioSinkPin(TALBasicMultiInput& AOwner, IChangeNotifyLockPtr ALock,
                                                 TOWPinHandler AHandler)
    : TALOWAudioSinkPin(std::move(ALock), std::move(AHandler)), FOwner(AOwner) {}

TALWaveFormatExtensible TALOWQueuedAudioSinkPin::GetWaveFormat() const {
  std::lock_guard section(FFormatSection);
  return FWaveFormat;
}

void TALOWQueuedAudioSinkPin::SetEnabled(bool AValue) {
  auto section = GetLock().WriteLock();
  if (FEnabled.load(std::memory_order_relaxed) == AValue) return;
  FEnabled.store(AValue, std::memory_order_relaxed);
  FOwner.InputsChanged();
  if (FOwner.GetRunning()) CalculateSampleCount(FOwner.GetBlockSize(), float(FOwner.GetCalculatedRate()));
  GetLock().NotifyChange();
}

void TALOWQueuedAudioSinkPin::SetIgnored(bool AValue) {
  FIgnored.store(AValue, std::memory_order_relaxed);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::SetDelayed(bool AValue) {
  FDelayed.store(AValue, std::memory_order_relaxed);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::SetAllowUnderfeed(bool AValue) {
  FAllowUnderfeed.store(AValue, std::memory_order_relaxed);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::Flush() {
  FBufferQueue->Clear();
  RestartStretch();
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::Linked(TOWPin& AOther) {
  TALOWAudioSinkPin::Linked(AOther);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::Unlinked(TOWPin& AOther) {
  TALOWAudioSinkPin::Unlinked(AOther);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::StartRate(const TALWaveFormatExtensible& AWaveFormat) {
  FMasterPumpCounter.store(0.0, std::memory_order_relaxed);
  {
    std::lock_guard section(FFormatSection);
    FWaveFormat = AWaveFormat;
  }
  FInputRate.store(AWaveFormat.Format.nSamplesPerSec, std::memory_order_relaxed);
  // The last sound of a stream that ended and was not mixed yet belongs before this start, not after.
  if (!GetStreaming()) FBufferQueue->Clear();
  RestartStretch();
  FRunning.store(true, std::memory_order_release);
  FStreaming.store(true, std::memory_order_relaxed);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::Stop(bool AKeepQueued) {
  FDelayed.store(false, std::memory_order_relaxed);
  FIgnored.store(true, std::memory_order_relaxed);
  FStreaming.store(false, std::memory_order_relaxed);
  FDataAdded.store(false, std::memory_order_relaxed);
  // A source runs ahead of the mixing by what its queue holds (up to MaxSamples): at the end of its
  // stream that is its last sound, which the mixing still takes block by block (an ignored input
  // holds no block back, but a running one is mixed while others drive the blocks).
  if (!AKeepQueued) {
    FBufferQueue->Clear();
    RestartStretch();
  }
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::Resume() {
  FIgnored.store(false, std::memory_order_relaxed);
  if (GetRunning()) FStreaming.store(true, std::memory_order_relaxed);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::StopFull() {
  Stop();
  FRunning.store(false, std::memory_order_relaxed);
  FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::AddBuffer(IALAudioBufferPtr Buffer, const std::function<void()>& ATryProcess) {
  FBufferQueue->Push(std::move(Buffer), ATryProcess);
  FDataAdded.store(true, std::memory_order_relaxed);
  if (ATryProcess) ATryProcess();
}

void TALOWQueuedAudioSinkPin::CalculateSampleCount(uint32_t ABufferSize, float ACalculatedRate) {
  // A rate of 0 (no input running when the format was worked out, or a forced rate of 0) would
  // divide by zero: such an input needs nothing and has no prefill.
  const bool rateUsable = ACalculatedRate > 0.0f && std::isfinite(ACalculatedRate);
  const uint32_t output = rateUsable ? ToCount(double(ACalculatedRate)) : 0;
  const uint32_t input = GetWaveFormat().Format.nSamplesPerSec;
  {
    std::lock_guard section(FStretchSection);
    if (FStretch.Input != input || FStretch.Output != output || FStretch.Block != ABufferSize)
      FStretch = TStretch{input, output, ABufferSize, 0};
    FNeededSamples.store(FStretch.Needed(), std::memory_order_relaxed);
    FStretchCounts.store(FStretch.Counts(), std::memory_order_relaxed);
  }
  FPrefillCount.store(
      rateUsable ? ToSignedCount(double(GetPrefillInterval()) * double(ACalculatedRate) / 1000.0) : 0,
      std::memory_order_relaxed);
  FOwner.InputsChanged();
}

uint32_t TALOWQueuedAudioSinkPin::TStretch::Needed() const {
  if (Output == 0) return 0;
  const uint64_t first = uint64_t(Block) * Blocks;
  return uint32_t(ScaleToRate(first + Block, Output, Input) - ScaleToRate(first, Output, Input));
}

TALOWQueuedAudioSinkPin::TStretch TALOWQueuedAudioSinkPin::GetStretch() const {
  std::lock_guard section(FStretchSection);
  return FStretch;
}

void TALOWQueuedAudioSinkPin::BlockTaken(const TStretch& AStretch) {
  uint32_t needed = 0;
  {
    std::lock_guard section(FStretchSection);
    if (FStretch.Blocks != AStretch.Blocks || FStretch.Input != AStretch.Input ||
        FStretch.Output != AStretch.Output || FStretch.Block != AStretch.Block)
      return;
    ++FStretch.Blocks;
    needed = FStretch.Needed();
  }
  // The readiness checks keep the needed samples of an input while the inputs do not change.
  if (FNeededSamples.exchange(needed, std::memory_order_relaxed) != needed) FOwner.InputsChanged();
}

void TALOWQueuedAudioSinkPin::RestartStretch() {
  uint32_t needed = 0;
  {
    std::lock_guard section(FStretchSection);
    if (FStretch.Blocks == 0) return;
    FStretch.Blocks = 0;
    needed = FStretch.Needed();
  }
  FNeededSamples.store(needed, std::memory_order_relaxed);
}

bool TALOWQueuedAudioSinkPin::IsReady(bool& AQueueFull) {
  const TALSamplesQueue::TFill fill = FBufferQueue->GetFill();
  AQueueFull = fill.Collected >= fill.Max;
  const uint32_t needed = GetNeededSamples();
  if (GetDelayed()) {
    if (GetRunning() && (!GetStreaming() || fill.Collected >= needed)) SetDelayed(false);
    return true;
  }
  if (!GetRunning()) return false;
  if (!GetStreaming()) return true;
  if (fill.Collected >= needed) return true;
  return GetPrefillCount() > 0;
}

bool TALOWQueuedAudioSinkPin::IsStartReady() {
  if (GetRunning() || !IsConnected() || !GetEnabled()) return true;
  SetIgnored(false);
  // A source that does not play answers at once, on this thread, with an ignore-stream operation.
  Notify(TOWQueryStreamOperation::Create());
  return GetIgnored();
}

void TALOWQueuedAudioSinkPin::MasterPump(const IOWNotifyOperation& AOperation, double AOutputRate) {
  if (!GetRunning()) return;
  const double inputRate = double(FInputRate.load(std::memory_order_relaxed));
  double counter = FMasterPumpCounter.load(std::memory_order_relaxed);
  counter += AOutputRate == 0.0 ? 1.0 : inputRate / AOutputRate;
  // A source makes one frame per distinct pump operation: the second and later pumps of one tick (an
  // input faster than the output) are operations of their own.
  bool first = true;
  while (counter >= 1.0) {
    counter -= 1.0;
    FMasterPumpCounter.store(counter, std::memory_order_relaxed);
    if (first)
      Notify(AOperation);
    else if (const auto* pump = AOperation->As<TOWMasterPumpOperation>())
      Notify(TOWMasterPumpOperation::Create(pump->Pump));
    first = false;
  }
  FMasterPumpCounter.store(counter, std::memory_order_relaxed);
}

bool TALOWQueuedAudioSinkPin::StretchLoadBuffer(const IALAudioBufferPtr& ATargetBuffer) {
  const uint32_t needed = GetNeededSamples();
  if (needed == 0) {
    FBufferQueue->Clear();
    return true;
  }
  if (GetPrefillCount() > 0) {
    FPrefillCount.fetch_sub(int32_t(needed), std::memory_order_relaxed);
    return false;
  }
  const uint32_t targetSize = ATargetBuffer->GetSize();
  if (targetSize == needed) {
    // As many input samples as output frames: frame k reads sample k.
    const bool counts = FStretchCounts.load(std::memory_order_relaxed);
    const TStretch stretch = counts ? GetStretch() : TStretch{};
    if (!FBufferQueue->Pop(ATargetBuffer)) return LoadLastSamples(ATargetBuffer);
    if (counts) BlockTaken(stretch);
    return true;
  }
  if (FBufferQueue->GetCollectedSamples() < needed &&
      (GetStreaming() || FBufferQueue->GetCollectedSamples() == 0))
    return false;
  const TStretch stretch = GetStretch();
  if (stretch.Output == 0) return false;

  const TALWaveFormatExtensible format = GetWaveFormat();
  const IALAudioBufferPtr temporary =
      TALAudioBuffer::CreateSizeEx(format.Format.nSamplesPerSec, ATargetBuffer->GetBitsPerSample(),
                                   format.Format.nChannels, needed, format.dwChannelMask);
  // The temporary starts as silence: an ended stream's last samples, fewer than the block's, are
  // followed by it.
  if (!FBufferQueue->Pop(temporary) && !LoadLastSamples(temporary)) return false;  // emptied by a stop
  if (stretch.Counts()) BlockTaken(stretch);

  const uint32_t temporarySize = temporary->GetSize();
  const uint32_t temporaryChannels = temporary->GetChannels();
  const uint32_t targetChannels = ATargetBuffer->GetChannels();
  if (temporarySize == 0 || temporaryChannels == 0) return false;
  // Output frame k = first + s reads input sample R(k) - R(first) of the block's, R(k) = k × input
  // rate / output rate rounded (ties to even); the quotient and remainder of k × input rate by the
  // output rate go up by the input rate per frame.
  const uint64_t input = stretch.Input, output = stretch.Output;
  const unsigned __int128 start = static_cast<unsigned __int128>(stretch.Blocks) * stretch.Block * input;
  auto quotient = static_cast<uint64_t>(start / output);
  auto remainder = static_cast<uint64_t>(start % output);
  const auto rounded = [&] {
    return quotient + (2 * remainder > output || (2 * remainder == output && (quotient & 1) != 0) ? 1 : 0);
  };
  const uint64_t base = rounded();
  for (uint32_t s = 0; s < targetSize; ++s) {
    const uint32_t index = uint32_t(std::min<uint64_t>(rounded() - base, temporarySize - 1));
    for (uint32_t c = 0; c < targetChannels; ++c) {
      const uint32_t sourceChannel = c < temporaryChannels - 1 ? c : temporaryChannels - 1;
      ATargetBuffer->SetSample(s, c, temporary->GetSample(index, sourceChannel));
    }
    remainder += input;
    quotient += remainder / output;
    remainder %= output;
  }
  return true;
}

bool TALOWQueuedAudioSinkPin::LoadLastSamples(const IALAudioBufferPtr& ATarget) {
  if (GetStreaming() || FBufferQueue->GetCollectedSamples() == 0) return false;
  ATarget->ClearSamples();
  return FBufferQueue->PopAll(ATarget) > 0;
}

// ---- TALBasicMultiInput

TALBasicMultiInput::TALBasicMultiInput(TLockComponent* AOwner)
    : TLockComponent(AOwner), FInputLock(GetLockPtr()), FOutputLock(TChangeNotifyLock::Create()) {
  // Lock order: input lock, then output lock; the component lock takes both in that order.
  SetLock(TPairedLock::Create(FInputLock, FOutputLock, [this] { PropertyChanged(); }));
  FRunningAudioFormat = std::make_unique<TALAudioFormat>(nullptr, this, FOutputLock, nullptr);
  // Threading writes take the component lock, like every property write of the component.
  FThreading = std::make_unique<TSLThreading>(nullptr, this, GetLockPtr(), [this] {
    auto section = GetLock().WriteLock();
    if (FFilterThread) FFilterThread->SetPriority(FThreading->GetPriority());
  });
  FMasterPumpThread = std::make_unique<TProcessingThread>(ThreadName("proc", "mixer"));
}

TALBasicMultiInput::~TALBasicMultiInput() = default;

std::vector<TALOWQueuedAudioSinkPin*> TALBasicMultiInput::GetAllInputPins() const {
  auto section = FInputLock->ReadLock();
  return FAllInputPins;
}

void TALBasicMultiInput::SendEmptyPumpRequest() {
  SendOutputOperation(TOWPumpRequestOperation::Create());
}

bool TALBasicMultiInput::SourceDispatch(const IOWNotifyOperation& AOperation) {
  auto section = FOutputLock->WriteLock();
  if (AOperation->IsType<TOWMasterPumpOperation>()) {
    MasterPump(AOperation);
    return false;
  }
  bool result = false, anyConnected = false;
  for (TALOWQueuedAudioSinkPin* pin : FAllInputPins) {
    if (!pin->IsConnected()) continue;
    anyConnected = true;
    result = pin->Notify(AOperation);
  }
  if (!anyConnected && AOperation->IsType<TOWStartOperation>()) SendEmptyPumpRequest();
  return result;
}

bool TALBasicMultiInput::SinkDispatch(TALOWQueuedAudioSinkPin& APin, const IOWNotifyOperation& AOperation) {
  // Buffers first: they are nearly every operation that arrives. A buffer goes into the pin's queue,
  // which has its own section, and touches nothing that the input lock guards, so it takes no lock of
  // this component: a producer blocked in Push must hold none, and taking the input lock only to drop
  // all holds on it again would cost four trips through its mutex per block.
  if (const auto* supplied = AOperation->As<TOWSuppliedBufferOperation>()) {
    APin.AddBuffer(QueuedView(*supplied, APin), [this] { TryProcess(); });
    return false;
  }
  auto section = FInputLock->WriteLock();
  if (const auto* start = AOperation->As<TOWStartWaveOperation>()) {
    APin.SetIgnored(start->Paused);
    APin.StartRate(start->WaveFormat);
    CalculateRate();
    // Under a block hold the inputs start together (a song's tracks): none of them is late, and each
    // takes part from the first block after the hold rather than from the first one it can fill.
    if (GetBlocksHeld()) APin.SetDelayed(false);
    return false;
  }
  if (AOperation->IsType<TOWActivateStreamOperation>()) {
    APin.SetIgnored(false);
    return false;
  }
  if (AOperation->IsType<TOWStartPumpOperation>()) {
    if (GetRunning()) return SendOutputOperation(AOperation);
    FPumpStarted.store(true, std::memory_order_relaxed);
    return false;
  }
  if (AOperation->IsType<TOWStopOperation>()) {
    APin.SetIgnored(true);
    CheckWaitForData();
    if (StopsInputFully())
      APin.StopFull();
    else
      APin.Stop(AOperation->IsType<TOWEndStopOperation>());
    StopIfAllInputsStopped();
    return false;
  }
  if (AOperation->IsType<TOWFileEndNoStopOperation>()) {
    APin.SetIgnored(true);
    CheckWaitForData();
    // The source's data has ended (a player at the end of its run says so on its clock thread, before
    // its stop comes through the user-interface thread): what the queue holds is its last sound, and
    // the processing no longer waits for more, which would make it wait on the user-interface thread.
    APin.Stop(true);
    StopIfAllInputsStopped();
    return false;
  }
  if (AOperation->IsType<TOWIgnoreStreamOperation>()) {
    APin.SetIgnored(true);
    return SendOutputOperation(AOperation);
  }
  if (AOperation->IsType<TOWSLResumeOperation>()) {
    APin.Resume();
    if (!GetRunning()) CalculateRate();
    return false;
  }
  if (AOperation->IsType<TOWSLPauseOperation>()) {
    APin.SetIgnored(true);
    return false;
  }
  if (AOperation->IsType<TOWPumpRequestOperation>()) {
    HandlePumpRequest(AOperation);
    return ForwardPumpRequest() ? SendOutputOperation(AOperation) : false;
  }
  return SendOutputOperation(AOperation);
}

void TALBasicMultiInput::StopIfAllInputsStopped() {
  for (TALOWQueuedAudioSinkPin* pin : FAllInputPins)
    if (pin->GetRunning()) return;
  StopProcessing();
}

void TALBasicMultiInput::CalculateRate() {
  auto section = FInputLock->WriteLock();
  if (GetRunning()) {
    CalculateNeededSamples();
    return;
  }
  FInCalculateRate.store(true, std::memory_order_relaxed);
  struct TLeave {
    std::atomic<bool>& Flag;
    ~TLeave() { Flag.store(false, std::memory_order_relaxed); }
  } leave{FInCalculateRate};
  // A format worked out by a start whose stream start failed downstream (a device that did not open)
  // is kept: the inputs that started then still count as running, and summing them again would give
  // a format that no first start gives (two stereo tracks, four channels).
  const bool derived = FRateCalculated.load(std::memory_order_relaxed);
  if (derived) CalculateNeededSamples();
  if (derived || CalculateInputFormat()) {
    {
      auto output = FOutputLock->WriteLock();
      FRunningAudioFormat->SetSampleRate(uint32_t(std::nearbyint(GetCalculatedRate())));
    }
    const TALWaveFormatExtensible format = *FRunningAudioFormat->GetWaveFormat();
    SendOutputOperation(TOWStartWaveOperation::Create(&format, false));
    FRunning.store(true, std::memory_order_release);
    if (FPumpStarted.load(std::memory_order_relaxed)) SendEmptyPumpRequest();
    AfterStreamStart();
    FPumpStarted.store(false, std::memory_order_relaxed);
    if (!GetMasterPump() && FThreading->GetEnabled() && !FFilterThread) {
      FFilterThread = std::make_unique<TSLFilterThread>(
          ThreadName("filter", "mixer"), FThreading->GetPriority(), [this] { ProcessInputs(); });
      FHasFilterThread.store(true, std::memory_order_release);
    }
  }
}

bool TALBasicMultiInput::CalculateInputFormat() {
  FRateCalculated.store(false, std::memory_order_relaxed);
  {
    auto output = FOutputLock->WriteLock();
    ResetRunningFormat();
  }
  if (!FRateCalculated.load(std::memory_order_relaxed)) {
    FCalculatedRate.store(0.0, std::memory_order_relaxed);
    for (TALOWQueuedAudioSinkPin* pin : FAllInputPins)
      if (!pin->IsStartReady()) return false;
    auto output = FOutputLock->WriteLock();
    uint32_t channels = 0;
    for (TALOWQueuedAudioSinkPin* pin : FAllInputPins) {
      if (!pin->IsConnected() || !pin->GetRunning()) continue;
      const TALWaveFormatExtensible format = pin->GetWaveFormat();
      channels += format.Format.nChannels;
      if (channels > FRunningAudioFormat->GetChannels()) FRunningAudioFormat->SetCountChannels(channels);
      if (format.Format.wBitsPerSample > FRunningAudioFormat->GetBits())
        FRunningAudioFormat->SetBits(format.Format.wBitsPerSample);
      if (double(format.Format.nSamplesPerSec) > GetCalculatedRate())
        FCalculatedRate.store(double(format.Format.nSamplesPerSec), std::memory_order_relaxed);
    }
    FRateCalculated.store(true, std::memory_order_relaxed);
  }
  CalculateNeededSamples();
  return true;
}

void TALBasicMultiInput::CalculateNeededSamples() {
  if (!FRateCalculated.load(std::memory_order_relaxed)) return;
  const uint32_t blockSize = GetBlockSize();
  const auto rate = float(GetCalculatedRate());
  for (TALOWQueuedAudioSinkPin* pin : FAllInputPins) {
    if (pin->IsConnected() && pin->GetRunning())
      pin->CalculateSampleCount(blockSize, rate);
    else
      pin->SetDelayed(true);
  }
}

void TALBasicMultiInput::ResetRunningFormat() {
  FRunningAudioFormat->SetCountChannels(0);
  FRunningAudioFormat->SetBits(0);
  FRunningAudioFormat->SetChannelMask(TALSpeakers());
}

void TALBasicMultiInput::TryProcess() {
  if (FFilterThread)
    FFilterThread->Process();
  else
    ProcessInputs();
}

void TALBasicMultiInput::StopProcessing() {
  auto section = GetLock().StopLock();
  FHasFilterThread.store(false, std::memory_order_release);
  FFilterThread.reset();
  FRunning.store(false, std::memory_order_release);
  FRateCalculated.store(false, std::memory_order_relaxed);
  FMasterPump.store(nullptr, std::memory_order_relaxed);
  InputsChanged();
}

void TALBasicMultiInput::HandlePumpRequest(const IOWNotifyOperation& AOperation) {
  auto* request = AOperation->As<TOWPumpRequestOperation>();
  const void* pump = request->Pump;
  // The request travels on as it is, so that a pump further down can write itself into it.
  SendOutputOperation(AOperation);
  if (request->Pump != pump) FMasterPump.store(request->Pump, std::memory_order_relaxed);
}

void TALBasicMultiInput::MasterPump(const IOWNotifyOperation& AOperation) {
  // While a hold exists no block is made: the inputs are left alone, or they would run ahead of each
  // other (a move empties the queues of the inputs it moves). The hold's end asks for pumps again.
  if (GetBlocksHeld()) return;
  auto unlocked = GetLock().UnlockAll();
  {
    // The pins are used without the component lock: a pin that is being taken away waits for this.
    std::shared_lock pins(FPinRemoval);
    const double rate = GetCalculatedRate();
    for (TALOWQueuedAudioSinkPin* pin : GetAllInputPins()) pin->MasterPump(AOperation, rate);
  }
  // The block goes down on the pump's own thread, before the pump returns: the pace-setter sees at
  // once what its pump gave, and no other thread is woken per block.
  if (GetMasterPump()) ProcessInputs();
}

TALBasicMultiInput::TBlockHold::TBlockHold(TALBasicMultiInput& AOwner) : FOwner(&AOwner) {
  {
    std::lock_guard hold(AOwner.FHoldSection);
    if (AOwner.FHolds.fetch_add(1, std::memory_order_acq_rel) == 0) AOwner.SetQueuesHeld(true);
  }
  // The block in progress, if any, is made and sent before the holder goes on; the next one sees the
  // hold and is not made.
  std::lock_guard block(AOwner.FBlockSection);
}

TALBasicMultiInput::TBlockHold::~TBlockHold() {
  if (FOwner == nullptr) return;
  {
    std::lock_guard hold(FOwner->FHoldSection);
    if (FOwner->FHolds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    FOwner->SetQueuesHeld(false);
  }
  bool heldBack = false;
  {
    // A run that found the hold noted it under this section, before or after the count went down.
    std::lock_guard block(FOwner->FBlockSection);
    heldBack = std::exchange(FOwner->FHeldBack, false);
  }
  // What the hold kept back is made now rather than at the next tick (or buffer): holds that come
  // often would otherwise keep the processing from every tick. It is made on the processing thread,
  // not on this one: the holder is the user-interface thread, which does no mixing (and may hold a
  // player's lock, which a block's work must not run under).
  if (const void* pump = FOwner->GetMasterPump(); pump != nullptr && FOwner->GetRunning()) {
    // A pump downstream paces this component and left it alone meanwhile: it is told that the inputs
    // may give sound again (the holder started, moved or resumed them), and its pumps make the block.
    FOwner->SendOutputOperation(TOWStartPumpOperation::Create(pump));
  } else if (heldBack) {
    TALBasicMultiInput* owner = FOwner;
    owner->FMasterPumpThread->Queue([owner] { owner->ProcessInputs(); });
  }
}

void TALBasicMultiInput::SetQueuesHeld(bool AHeld) {
  for (TALOWQueuedAudioSinkPin* pin : GetAllInputPins()) pin->GetQueuePtr()->SetHeld(AHeld);
}

void TALBasicMultiInput::ProcessInputs() {
  // One run at a time: two runs could both find a block due (each drops the output lock around the
  // mixing), and the second would then mix a block from too few samples. A request that comes while
  // a run is in progress (on another thread, or further up this one) makes that run go round again.
  // One word counts the requests and holds the run's flag, so that a request costs one atomic
  // instruction and a run one more: a run is asked for after every supplied buffer.
  uint32_t state = FProcessState.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t asked = (state + kRunRequest) | kRunInProgress;
    if (FProcessState.compare_exchange_weak(state, asked, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
      if (state & kRunInProgress) return;  // the run in progress sees the new request and goes round again
      state = asked;
      break;
    }
  }
  for (;;) {
    RunProcessing();
    // No request came since the run began: it is over. Otherwise state now holds the newer requests.
    if (FProcessState.compare_exchange_strong(state, state & ~kRunInProgress, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
      return;
  }
}

void TALBasicMultiInput::RunProcessing() {
  if (StopsForWantOfSamples(FInputsEpoch.load(std::memory_order_acquire))) return;
  auto unlocked = FInputLock->UnlockAll();
  auto section = FOutputLock->WriteLock();
  for (int pass = 0; pass < 301; ++pass) {
    const uint64_t epoch = FInputsEpoch.load(std::memory_order_acquire);
    int notReady = 0, active = 0;
    bool fullSeen = false;
    const bool resume = FResume.Valid && FResume.Epoch == epoch && FResume.Index < FAllInputPins.size();
    if (resume) active = FResume.Active;
    FResume.Valid = false;
    if (!InputsReady(resume ? FResume.Index : 0, epoch, active, notReady, fullSeen)) return;
    if (resume && notReady > 0) {
      // Whether a queue before the resume point has filled up since is not known: look at them all.
      active = notReady = 0;
      fullSeen = false;
      if (!InputsReady(0, epoch, active, notReady, fullSeen)) return;
    }
    // With every input ended, the last sound that one of them left is still made into a block: nothing
    // else would drive it, and the song's end would never be heard.
    if ((!fullSeen && notReady > 0) || (notReady == active && (active > 0 || !LastSoundWaits()))) return;
    auto outputDropped = FOutputLock->UnlockAll();
    // One block is made and sent under FBlockSection, and none while a block hold exists; the end of
    // the hold runs the processing again.
    std::lock_guard block(FBlockSection);
    if (GetBlocksHeld()) {
      FHeldBack = true;
      return;
    }
    if (!CalculateSendOutput()) return;
  }
}

bool TALBasicMultiInput::LastSoundWaits() const {
  bool waits = false;
  for (const TALOWQueuedAudioSinkPin* pin : FAllInputPins) {
    if (!pin->IsConnected() || !pin->GetRunning()) continue;
    // A paused input streams on: its sound and the ended one's are mixed together once it resumes.
    if (pin->GetStreaming()) return false;
    waits = waits || pin->GetCollectedSamples() > 0;
  }
  return waits;
}

bool TALBasicMultiInput::InputsReady(size_t AFirst, uint64_t AEpoch, int& AActive, int& ANotReady,
                                     bool& AFullSeen) {
  bool delayedSeen = false;
  // The pass stops at input AIndex (for want of samples when AShort); the next one may take up the
  // look there.
  const auto stopAt = [&](size_t AIndex, int AActiveBefore, bool AShort) {
    if (delayedSeen) return false;
    FResume = TResumePoint{true, AIndex, AActiveBefore, AEpoch, AShort};
    if (AShort && FChecksEpoch != AEpoch) MakeChecks(AEpoch);
    return false;
  };
  for (size_t i = AFirst; i < FAllInputPins.size(); ++i) {
    TALOWQueuedAudioSinkPin* pin = FAllInputPins[i];
    if (!pin->IsConnected() || pin->GetIgnored()) continue;
    if (pin->GetRunning()) {
      const bool delayed = pin->GetDelayed();
      if (!delayed) ++AActive;
      // A delayed input is ready, but may leave the delayed state (and take part) once it holds a block.
      delayedSeen = delayedSeen || delayed;
      bool queueFull = false;
      if (pin->IsReady(queueFull)) {
        if (queueFull) AFullSeen = true;
        continue;
      }
      ++ANotReady;
      // Not ready, so not delayed: it was counted as active.
      if (!pin->GetAllowUnderfeed()) return stopAt(i, AActive - 1, true);
    } else {
      if (pin->GetDelayed()) continue;
      if (!pin->GetEnabled()) return stopAt(i, AActive, false);
    }
  }
  return true;
}

void TALBasicMultiInput::MakeChecks(uint64_t AEpoch) {
  FChecks.clear();
  FChecks.reserve(FAllInputPins.size());
  for (const TALOWQueuedAudioSinkPin* pin : FAllInputPins) {
    TInputCheck check;
    if (!pin->IsConnected() || pin->GetIgnored()) {
      check.Kind = TInputCheck::TKind::kPassed;
    } else if (pin->GetRunning() && pin->GetStreaming() && !pin->GetDelayed() &&
               pin->GetPrefillCount() <= 0 && !pin->GetAllowUnderfeed()) {
      // The prefill only goes down until the input changes, so the samples alone decide until then.
      check = TInputCheck{TInputCheck::TKind::kBySamples, pin->GetQueuePtr(), pin->GetNeededSamples()};
    }
    FChecks.push_back(std::move(check));
  }
  FChecksEpoch = AEpoch;
}

bool TALBasicMultiInput::StopsForWantOfSamples(uint64_t AEpoch) {
  if (!FResume.Valid || !FResume.Short || FResume.Epoch != AEpoch || FChecksEpoch != AEpoch) return false;
  int active = FResume.Active;
  for (size_t i = FResume.Index; i < FChecks.size(); ++i) {
    const TInputCheck& check = FChecks[i];
    if (check.Kind == TInputCheck::TKind::kPassed) continue;
    if (check.Kind == TInputCheck::TKind::kLocked) return false;
    if (check.Queue->GetCollectedSamples() < check.Needed) {
      FResume.Index = i;
      FResume.Active = active;
      return true;
    }
    ++active;  // ready, running and not delayed
  }
  return false;
}

// ---- TALMultiInput

TALMultiInput::TALMultiInput(TLockComponent* AOwner) : TALBasicMultiInput(AOwner) {
  FOutputPin = std::make_unique<TALOWAudioSourcePin>(
      GetOutputLock(),
      [this](TOWPin&, const IOWNotifyOperation& operation) { return SourceDispatch(operation); });
  // Writes take the whole component lock (input, then output): a change recomputes the needed samples
  // under the input lock, which must not be asked for while only the output lock is held.
  FAudioFormat =
      std::make_unique<TALOptionalAudioFormat>(nullptr, this, GetLockPtr(), [this] { AudioFormatChanged(); });
}

TALMultiInput::~TALMultiInput() = default;

void TALMultiInput::BeforeDestruction() {
  {
    auto section = GetLock().StopLock();
    for (TALOWQueuedAudioSinkPin* pin : GetAllInputPins()) pin->Disconnect();
    StopProcessing();
  }
  // A pace-setter downstream pumps through the output pin on its own thread: unlinking waits for a
  // pump in progress, and none comes after it (the stop has gone down already).
  FOutputPin->Disconnect();
  // A master-pump run may still use this component: it ends before the component goes.
  ReleaseProcessingThread();
  TALBasicMultiInput::BeforeDestruction();
}

TALOWQueuedAudioSinkPin* TALMultiInput::QueuedPinCreateFunction(const TOnPinCreated& AOnCreated) {
  auto pin = std::make_unique<TALOWQueuedAudioSinkPin>(
      *this, GetInputLock(), [this](TOWPin& target, const IOWNotifyOperation& operation) {
        return SinkDispatch(static_cast<TALOWQueuedAudioSinkPin&>(target), operation);
      });
  TALOWQueuedAudioSinkPin* created = pin.get();
  AOnCreated(std::move(pin));
  InputPinList().push_back(created);
  InputsChanged();
  // The output depends on every input. The dependency list has a guard of its own, so the component
  // locks stay held: dropping them here would show the new pin to the processing before its owner
  // has finished adding it.
  FOutputPin->AddFunctionSource(created);
  return created;
}

void TALMultiInput::RemoveInputPin(TALOWQueuedAudioSinkPin* APin) {
  std::erase(InputPinList(), APin);
  InputsChanged();
  FOutputPin->RemoveFunctionSource(APin);
}

void TALMultiInput::AudioFormatChanged() {
  if (!FInCalculateRate.load(std::memory_order_relaxed) && GetRunning()) CalculateRate();
}

void TALMultiInput::StopProcessing() {
  auto section = GetLock().StopLock();
  TALBasicMultiInput::StopProcessing();
  FOutputPin->Stop();
}

void TALMultiInput::ResetRunningFormat() {
  TALBasicMultiInput::ResetRunningFormat();
  if (!FAudioFormat->GetEnabled()) return;
  FCalculatedRate.store(double(FAudioFormat->GetSampleRate()), std::memory_order_relaxed);
  FRateCalculated.store(true, std::memory_order_relaxed);
  TALAudioFormat& running = GetRunningAudioFormat();
  running.SetCountChannels(FAudioFormat->GetChannels());
  running.SetBits(FAudioFormat->GetBits());
  running.SetChannelMask(FAudioFormat->GetChannelMask());
}

bool TALMultiInput::SendOutputOperation(const IOWNotifyOperation& AOperation) {
  return FOutputPin->Notify(AOperation);
}
