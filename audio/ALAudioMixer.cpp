#include "audio/ALAudioMixer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio/ALSampleKernels.h"
#include "framework/Exceptions.h"

namespace {

template <typename T>
void MoveElement(std::vector<T>& AList, int AFrom, int ATo) {
  if (AFrom < ATo)
    std::rotate(AList.begin() + AFrom, AList.begin() + AFrom + 1, AList.begin() + ATo + 1);
  else
    std::rotate(AList.begin() + ATo, AList.begin() + AFrom, AList.begin() + AFrom + 1);
}

}  // namespace

// ---- TALAudioMixerChannelItem

TALAudioMixerChannelItem::TALAudioMixerChannelItem(TLockCollectionBase& ACollection)
    : TLockCollectionItem(ACollection) {
  TALAudioMixer& mixer = Mixer();
  mixer.QueuedPinCreateFunction([&](std::unique_ptr<TALOWQueuedAudioSinkPin> APin) {
    FInputPin = APin.get();
    mixer.FInputPins.push_back(std::move(APin));
  });
}

TALAudioMixerChannelItem::~TALAudioMixerChannelItem() {
  TALAudioMixer& mixer = Mixer();
  // A producer must not wait on this queue while the unlink below waits for its delivery to end.
  FInputPin->CloseQueue();
  // Unlinking sends the pin a stop (its queue is emptied) and returns once no delivery is on its way
  // into the pin any more.
  FInputPin->Disconnect();
  FInputPin->Flush();
  // Component lock before the channels lock, as the mixing takes them: a deletion never holds what
  // the mixing waits for while it waits for the mixing.
  std::unique_lock removal(mixer.PinRemovalSection());
  auto component = mixer.GetLock().WriteLock();
  auto section = GetLock().WriteLock();
  FDetached = true;
  if (FWaitForActiveBefore == TSLMixerChannelWaitType::cwStart)
    mixer.FStartWaiters.fetch_sub(1, std::memory_order_acq_rel);
  mixer.RemoveInputPin(FInputPin);
}

TALAudioMixer& TALAudioMixerChannelItem::Mixer() const {
  return *static_cast<TALAudioMixerChannels&>(GetCollection()).GetOwner();
}

double TALAudioMixerChannelItem::GetCoefficient() const {
  auto section = GetLock().ReadLock();
  return FCoefficient;
}

TSLMixerChannelWaitType TALAudioMixerChannelItem::GetWaitForDataBefore() const {
  auto section = GetLock().ReadLock();
  return FWaitForActiveBefore;
}

void TALAudioMixerChannelItem::SetWaitForDataBefore(TSLMixerChannelWaitType AValue) {
  ChangeNotifySet(GetLock(), FWaitForActiveBefore, AValue, [&] {
    if (!FDetached)
      Mixer().FStartWaiters.fetch_add(AValue == TSLMixerChannelWaitType::cwStart ? 1 : -1,
                                      std::memory_order_acq_rel);
  });
}

void TALAudioMixerChannelItem::SetPrefillInterval(uint32_t AValue) {
  ChangeNotifyApply(
      GetLock(), [&] { return FInputPin->GetPrefillInterval() != AValue; },
      [&] { FInputPin->SetPrefillInterval(AValue); });
}

void TALAudioMixerChannelItem::SetIndex(int AValue) {
  TALAudioMixer& mixer = Mixer();
  auto component = mixer.GetLock().WriteLock();
  auto section = GetLock().WriteLock();
  const int from = GetIndex();
  const int to = std::clamp(AValue, 0, GetCollection().Count() - 1);
  if (from < 0 || from == to) return;
  mixer.MovePin(from, to);
  TLockCollectionItem::SetIndex(to);
  GetLock().NotifyChange();
}

void TALAudioMixerChannelItem::Assign(const TLockCollectionItem& ASource) {
  const auto* source = dynamic_cast<const TALAudioMixerChannelItem*>(&ASource);
  if (!source) return;
  SetCoefficient(source->GetCoefficient());
  SetEnabled(source->GetEnabled());
  SetWaitForDataBefore(source->GetWaitForDataBefore());
  SetPrefillInterval(source->GetPrefillInterval());
  SetMaxSamples(source->GetMaxSamples());
  SetAllowUnderfeed(source->GetAllowUnderfeed());
}

// ---- TALAudioMixerChannels

TALAudioMixerChannelItem* TALAudioMixerChannels::Add() {
  auto component = GetOwner()->GetLock().WriteLock();
  TALAudioMixerChannelItem* item = TLockOwnedCollection::Add();
  GetLock().NotifyChange();
  return item;
}

// ---- TALAudioMixer

TALAudioMixer::TALAudioMixer(TLockComponent* AOwner)
    : TALMultiInput(AOwner), FChannels(std::make_unique<TALAudioMixerChannels>(this)) {}

TALAudioMixer::~TALAudioMixer() {
  // Normally gone with StopProcessing in BeforeDestruction; its ticks use this mixer.
  FClockGen.reset();
  FChannels.reset();
}

std::vector<TALOWQueuedAudioSinkPin*> TALAudioMixer::GetInputPins() const {
  auto section = GetInputLock()->ReadLock();
  std::vector<TALOWQueuedAudioSinkPin*> pins;
  pins.reserve(FInputPins.size());
  for (const auto& pin : FInputPins) pins.push_back(pin.get());
  return pins;
}

void TALAudioMixer::SetPumpPriority(uint32_t AValue) {
  ChangeNotifyApply(
      GetLock(), [&] { return GetPumpPriority() != AValue; },
      [&] { FPumpPriority.store(AValue, std::memory_order_relaxed); });
}

bool TALAudioMixer::HasClock() const {
  auto section = GetInputLock()->ReadLock();
  return FClockGen != nullptr;
}

int32_t TALAudioMixer::GetClockInterval() const {
  auto section = GetInputLock()->ReadLock();
  return FClockGen ? FClockGen->GetInterval() : 0;
}

TSLClockGen::TStall TALAudioMixer::StallClock() {
  TSLClockGen* clock;
  {
    auto section = GetInputLock()->ReadLock();
    clock = FClockGen.get();
  }
  Assert(clock != nullptr, "Only a mixer with a clock can stall it.");
  // Outside the lock: the stall waits for a tick in progress, which may take it.
  return clock->Stall();
}

int64_t TALAudioMixer::ClockInterval(uint32_t ABufferSize, double ARate) {
  if (!(ARate > 0.0)) return 0;
  const double interval = std::nearbyint(double(ABufferSize) * 9999999.0 / ARate);
  return interval < double(INT64_MAX) ? int64_t(interval) : 0;
}

void TALAudioMixer::RemoveInputPin(TALOWQueuedAudioSinkPin* APin) {
  TALMultiInput::RemoveInputPin(APin);
  std::erase_if(FInputPins, [&](const auto& pin) { return pin.get() == APin; });
}

void TALAudioMixer::MovePin(int AFrom, int ATo) {
  MoveElement(FInputPins, AFrom, ATo);
  MoveElement(InputPinList(), AFrom, ATo);
  InputsChanged();
}

void TALAudioMixer::CalculateRate() {
  auto section = GetInputLock()->WriteLock();
  FCalculatedRate.store(double(GetRunningAudioFormat().GetSampleRate()), std::memory_order_relaxed);
  {
    // The running format may have changed, also when the stream start failed downstream.
    struct TMarkStale {
      std::atomic<bool>& Stale;
      ~TMarkStale() { Stale.store(true, std::memory_order_release); }
    } markStale{FBlocksStale};
    TALMultiInput::CalculateRate();
  }
  FDontSendOutput.store(false, std::memory_order_relaxed);
  if (GetRunning()) {
    auto output = GetOutputLock()->WriteLock();
    MakeBlocks();
  }
  if (GetRunning()) CreateTimer();
}

void TALAudioMixer::MakeBlocks() {
  FBlocksStale.store(false, std::memory_order_relaxed);
  const TALAudioFormat& running = GetRunningAudioFormat();
  const std::array<uint32_t, 5> format{running.GetSampleRate(), running.GetBits(), running.GetChannels(),
                                       running.GetChannelMask().Mask, GetBlockSize()};
  if (FMix && format == FBlocksMadeWith) return;
  FMix = TALAudioBuffer::CreateSizeEx(format[0], format[1], format[2], format[4], format[3]);
  FScratch = TALAudioBuffer::CreateSizeEx(format[0], format[1], format[2], format[4], format[3]);
  FBlocksMadeWith = format;
}

bool TALAudioMixer::Mix16() const {
  const uint32_t bits = FMix->GetBitsPerSample();
  return bits > 8 && bits <= 16 && FMix->GetSampleBitWidth() == 16;
}

void TALAudioMixer::ScaleAndAdd(const IALAudioBufferPtr& ABlock, double ACoefficient) {
  // 16-bit blocks of one layout: the vector runs, with the results of ScaleSamples, then AddSamples.
  if (ACoefficient != 1.0 && std::fabs(ACoefficient) < kScaleRun16Limit && Mix16() &&
      TALSamplesQueue::SameLayout(*ABlock, *FMix) && ABlock->GetSize() == FMix->GetSize()) {
    auto* scaled = reinterpret_cast<int16_t*>(ABlock->GetModifyPointer());
    const auto count = int32_t(FMix->GetSize() * FMix->GetChannels());
    ScaleRun16(ACoefficient, scaled, scaled, count);
    AddSaturatedRun16(scaled, reinterpret_cast<int16_t*>(FMix->GetModifyPointer()), count);
    return;
  }
  ABlock->ScaleSamples(ACoefficient);
  FMix->AddSamples(ABlock);
}

void TALAudioMixer::CreateTimer() {
  if (!GetIsPump() || FClockGen) return;
  const int64_t interval = ClockInterval(GetBlockSize(), double(GetRunningAudioFormat().GetSampleRate()));
  // No rate, or an interval beyond what a clock takes: the processing stays with the producers.
  if (interval <= 0 || interval > INT32_MAX) return;
  FClockGen = std::make_unique<TSLClockGen>(ThreadName("clock", "mixer"), int32_t(interval),
                                            [this] { ProcessInputs(); });
  FHasClock.store(true, std::memory_order_release);
}

void TALAudioMixer::HandlePumpRequest(const IOWNotifyOperation& AOperation) {
  auto* request = AOperation->As<TOWPumpRequestOperation>();
  const IOWNotifyOperation mine =
      TOWPumpRequestOperation::CreateEx(this, TOWPumpType::ptMaster, GetPumpPriority(), 1.0);
  SendOutputOperation(mine);
  const auto* answer = mine->As<TOWPumpRequestOperation>();
  if (answer->Pump == this) {
    FIsPump.store(true, std::memory_order_relaxed);
    return;
  }
  FIsPump.store(false, std::memory_order_relaxed);
  FMasterPump.store(answer->Pump, std::memory_order_relaxed);
  if (FHasClock.load(std::memory_order_acquire)) {
    // A pump downstream paces the mixer from now on (a device that could not be had before is there
    // now): its own clock would make blocks beside it. A tick in progress runs to its end, as in
    // StopProcessing.
    auto stop = GetLock().StopLock();
    FHasClock.store(false, std::memory_order_release);
    FClockGen.reset();
  }
  if (answer->PumpType > request->PumpType ||
      (answer->PumpType == request->PumpType && answer->PumpPriority > request->PumpPriority)) {
    request->Pump = answer->Pump;
    request->PumpType = answer->PumpType;
    request->PumpPriority = answer->PumpPriority;
  }
}

void TALAudioMixer::TryProcess() {
  // After every supplied buffer: the clock and the filter thread are looked at without the input lock
  // that guards them (a processing run drops it at once anyway), unless a filter thread is to be asked.
  if (FHasClock.load(std::memory_order_acquire)) return;
  if (!HasFilterThread()) {
    ProcessInputs();
    return;
  }
  auto section = GetInputLock()->WriteLock();
  if (!FClockGen) TALMultiInput::TryProcess();
}

bool TALAudioMixer::CheckWaitForData() {
  auto section = FChannels->GetLock().WriteLock();
  bool wait = false;
  for (int i = 0; i < FChannels->Count(); ++i) {
    const TALAudioMixerChannelItem& item = *FChannels->Items(i);
    if (item.FDetached) continue;
    if (item.FWaitForActiveBefore == TSLMixerChannelWaitType::cwStart && !item.GetInputPin().GetStreaming())
      wait = true;
  }
  FDontSendOutput.store(wait, std::memory_order_relaxed);
  return wait;
}

bool TALAudioMixer::IsStartDataReady() {
  // Only a channel that waits for its first buffer holds the output back; with none (the usual case)
  // the answer needs no trip through the locks.
  if (FStartWaiters.load(std::memory_order_acquire) == 0) return true;
  auto unlocked = GetOutputLock()->UnlockAll();
  auto section = FChannels->GetLock().WriteLock();
  for (int i = 0; i < FChannels->Count(); ++i) {
    const TALAudioMixerChannelItem& item = *FChannels->Items(i);
    if (item.FDetached) continue;
    if (item.GetEnabled() && item.FWaitForActiveBefore == TSLMixerChannelWaitType::cwStart &&
        !item.GetInputPin().GetDataAdded())
      return false;
  }
  return true;
}

void TALAudioMixer::Stop() {
  auto section = GetLock().StopLock();
  FDontSendOutput.store(true, std::memory_order_relaxed);
  for (TALOWQueuedAudioSinkPin* pin : GetAllInputPins()) pin->Stop();
  StopProcessing();
}

void TALAudioMixer::StopProcessing() {
  auto section = GetLock().StopLock();
  // Ends the clock's ticks; a tick in progress runs to its end (its lock requests go on while this
  // stop section is held).
  FHasClock.store(false, std::memory_order_release);
  FClockGen.reset();
  TALMultiInput::StopProcessing();
}

bool TALAudioMixer::CalculateSendOutput() {
  std::optional<TLockSection> output(GetOutputLock()->WriteLock());
  if (!FMix || FBlocksStale.load(std::memory_order_acquire)) MakeBlocks();
  const IALAudioBufferPtr& mix = FMix;
  const IALAudioBufferPtr& scratch = FScratch;
  if (!IsStartDataReady()) return false;

  bool silence = true, first = true;
  // Whether the scratch block holds a channel of this block yet: an input that needs no samples leaves
  // its target as it is, which must then be silence, as a new block would be.
  bool scratchUsed = false;
  {
    auto channels = FChannels->GetLock().WriteLock();
    const auto& pins = InputPinList();
    // The 16-bit kernels scale (and add) each channel's samples where they lie in its queue instead of
    // in the mix or scratch block after a copy; the results are the same. Not in a block where an
    // input needs no samples: that input adds the scratch block as the channel before it left it.
    const bool runs =
        Mix16() && std::none_of(pins.begin(), pins.end(), [](const TALOWQueuedAudioSinkPin* pin) {
          return pin->GetNeededSamples() == 0 && pin->GetRunning();
        });
    const uint32_t mixChannels = mix->GetChannels();
    if (FDontSendOutput.load(std::memory_order_relaxed)) {
      mix->ClearSamples();
    } else {
      // Channel i and pin i belong together; walking the channels pairs them even while a deleted
      // channel's item is still listed after its pin has left.
      const int count = FChannels->LockedCount();
      for (int i = 0; i < count; ++i) {
        const TALAudioMixerChannelItem& item = *FChannels->LockedItem(i);
        if (item.FDetached) continue;
        TALOWQueuedAudioSinkPin& pin = item.GetInputPin();
        if (pin.GetDelayed() || !pin.IsConnected() || !pin.GetRunning()) continue;
        const bool enabled = pin.GetEnabled();
        const double coefficient = item.FCoefficient;
        const bool runKernels = runs && enabled && std::fabs(coefficient) < kScaleRun16Limit;
        std::optional<bool> loaded;
        if (first) {
          if (runKernels) {
            auto* target = reinterpret_cast<int16_t*>(mix->GetWritePointer());
            loaded = pin.StretchLoadRuns(*mix, [&](const uint8_t* ARun, uint32_t AFrame, uint32_t AFrames) {
              ScaleRun16(coefficient, reinterpret_cast<const int16_t*>(ARun),
                         target + uint64_t(AFrame) * mixChannels, int32_t(AFrames * mixChannels));
            });
            if (loaded && !*loaded) mix->ClearSamples();
          }
          if (!loaded) {
            if (pin.GetNeededSamples() == 0) mix->ClearSamples();
            loaded = pin.StretchLoadBuffer(mix);
            if (!*loaded) mix->ClearSamples();
            if (enabled)
              mix->ScaleSamples(coefficient);
            else
              mix->ClearSamples();
          }
          if (*loaded) silence = false;
          first = false;
        } else {
          if (runKernels) {
            auto* target = reinterpret_cast<int16_t*>(mix->GetModifyPointer());
            // Too few samples add silence: nothing to do.
            loaded = pin.StretchLoadRuns(*mix, [&](const uint8_t* ARun, uint32_t AFrame, uint32_t AFrames) {
              ScaleAddSaturatedRun16(coefficient, reinterpret_cast<const int16_t*>(ARun),
                                     target + uint64_t(AFrame) * mixChannels, int32_t(AFrames * mixChannels));
            });
          }
          if (!loaded) {
            if (!scratchUsed && pin.GetNeededSamples() == 0) scratch->ClearSamples();
            scratchUsed = true;
            if (!pin.StretchLoadBuffer(scratch)) scratch->ClearSamples();
            if (enabled) ScaleAndAdd(scratch, coefficient);
          }
        }
      }
    }
    if (first) {
      const bool someNotIgnored =
          std::any_of(pins.begin(), pins.end(), [](auto* pin) { return !pin->GetIgnored(); });
      if (!someNotIgnored) {
        mix->ClearSamples();
        silence = true;
        first = false;
      }
    }
  }
  if (first) return false;
  // The block goes downstream as a view of its own, without any lock of this mixer.
  IALAudioBufferPtr block = TALAudioBuffer::CreateCopy(mix);
  output.reset();
  GetOutputPin().SubmitBuffer(std::move(block));
  return !silence;
}
