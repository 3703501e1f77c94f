#include "audio/ALCommonPlayer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "framework/Exceptions.h"
#include "framework/MainThreadDispatch.h"
#include "platform/FileReadAhead.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

// Without overflowing on the way.
int64_t SamplesToTime(int64_t samples, uint32_t rate) {
  if (rate == 0) return 0;
  return static_cast<int64_t>(static_cast<__int128>(samples) * kTicksPerSecond / rate);
}

int64_t TimeToSamples(int64_t time, uint32_t rate) {
  return static_cast<int64_t>(static_cast<__int128>(time) * rate / kTicksPerSecond);
}

// ---- TALBasicCommonPlayer

TALBasicCommonPlayer::TALBasicCommonPlayer(TLockComponent* owner) : TLockComponent(owner) {
  FOutputPin = std::make_unique<TALOWAudioSourcePin>(
      GetLockPtr(),
      [this](TOWPin&, const IOWNotifyOperation& operation) { return OutputPinOperation(operation); });
  FProgressPin = std::make_unique<TOWInt64TimeRangedStatePin>(
      GetLockPtr(), [this](int64_t value) { SetCurrentSample(value); });
  FClockPin = std::make_unique<TOWClockMultiSinkPin>(
      GetLockPtr(),
      [this](TOWPin&, const IOWNotifyOperation&) {
        ClockTick();
        return true;
      },
      [this](TOWPin&, const IOWNotifyOperation&) {
        ClockPinNotification();
        return true;
      });
  FOutputPin->AddFunctionSource(FClockPin.get());
}

TALBasicCommonPlayer::~TALBasicCommonPlayer() {
  // Free ran BeforeDestruction, which closed the stream; the generator must not outlive the object
  // whose IntPump it calls, whatever path led here.
  DestroyTimer();
}

void TALBasicCommonPlayer::ComponentInitialized(bool createdInCode) {
  if (createdInCode) FEnabled = false;
  if (FEnabled) IntStart(false);
}

void TALBasicCommonPlayer::BeforeDestruction() {
  {
    auto stop = GetLock().StopLock();
    CloseStream(true, true, false);
  }
  // A player that was never opened may still have a generator (a start whose open failed and was
  // handled); it goes now, while the whole object exists.
  DestroyTimer();
  TLockComponent::BeforeDestruction();
}

void TALBasicCommonPlayer::QueueCall(std::function<void()> call, bool urgent) {
  if (urgent)
    MainThreadDispatch::Queue(static_cast<const TLockComponent*>(this), std::move(call));
  else
    MainThreadDispatch::QueueWithoutWakeup(static_cast<const TLockComponent*>(this), std::move(call));
}

bool TALBasicCommonPlayer::IsExternalClock() const {
  switch (FClockSource.load()) {
    case TSLClockSource::csAuto:
      return FClockPin->IsConnected();
    case TSLClockSource::csInternal:
      return false;
    case TSLClockSource::csExternal:
      return true;
  }
  return false;
}

void TALBasicCommonPlayer::IntStart(bool AForceStart) {
  auto section = GetLock().WriteLock();
  if (IsExternalClock()) {
    FIsPump = true;
    StartStream(AForceStart);
    return;
  }
  const IOWNotifyOperation request =
      TOWPumpRequestOperation::CreateEx(PumpIdentity(), TOWPumpType::ptMaster, FPumpPriority, 1.0);
  FOutputPin->Notify(request);
  const void* pump = request->As<TOWPumpRequestOperation>()->Pump;
  if (pump == PumpIdentity()) {
    FIsPump = true;
    StartStream(AForceStart);
    return;
  }
  FIsPump = false;
  FMasterPump = pump;
  FInStartPump = true;
  StartStream(AForceStart);
  FInStartPump = false;
}

void TALBasicCommonPlayer::CreateTimer() {
  FStreamStarted = true;
  if (!FIsPump || IsExternalClock()) return;
  std::lock_guard guard(FClockGenSection);
  if (FClockGen) return;
  // FFrameDelay × 10000 in 100-ns units; an absurd delay is held at the largest interval instead of
  // wrapping round to a value the generator refuses.
  const int64_t interval = std::clamp<int64_t>(int64_t{FFrameDelay} * kUnitsPerMillisecond, 1,
                                               std::numeric_limits<int32_t>::max());
  FClockGen =
      std::make_unique<TSLClockGen>(ThreadName("clock", "player"), static_cast<int32_t>(interval), [this] {
        if (!FPaused) IntPump();
      });
}

void TALBasicCommonPlayer::DestroyTimer() {
  FStreamStarted = false;
  std::unique_ptr<TSLClockGen> clockGen;
  {
    std::lock_guard guard(FClockGenSection);
    clockGen = std::move(FClockGen);
  }
  if (!clockGen) return;
  // The generator's destruction waits for a tick that runs; that tick may wait for the component
  // lock that this thread holds, so this thread lets go of it meanwhile. The tick then finds the
  // stream not started and returns.
  auto unlocked = GetLock().UnlockAll();
  clockGen.reset();
}

bool TALBasicCommonPlayer::HasClockGen() const {
  std::lock_guard guard(FClockGenSection);
  return FClockGen != nullptr;
}

TSLClockGen::TStall TALBasicCommonPlayer::StallClock() {
  TSLClockGen* clock;
  {
    std::lock_guard guard(FClockGenSection);
    clock = FClockGen.get();
  }
  Assert(clock != nullptr, "Only a player with a clock can stall it.");
  return clock->Stall();
}

void TALBasicCommonPlayer::ProcessMasterPump(const void* APump, uint32_t AOperationID) {
  auto section = GetLock().WriteLock();
  if (!section.Locked()) return;
  if (!FIsPump && APump == FMasterPump && (AOperationID != FLastOperationID || FFirstRequest)) IntPump();
  FFirstRequest = false;
  FLastOperationID = AOperationID;
}

void TALBasicCommonPlayer::IntStop(bool SendStop, bool DestroyTimer, bool IsEndStop) {
  FEnabled = false;
  FClockPin->Notify(TOWClockNeededOperation::Create(false));
  auto stop = GetLock().StopLock();
  if (!FOpened) return;
  QueueCall([this, SendStop, DestroyTimer, IsEndStop] {
    CloseStream(SendStop, DestroyTimer, IsEndStop);
    if (IsEndStop) FEnabled = false;
  });
}

void TALBasicCommonPlayer::CloseStream(bool SendStop, bool DestroyTimer, bool IsEndStop) {
  auto stop = GetLock().StopLock();
  if (!FOpened) return;
  FEnabled = false;
  FFirstRequest = true;
  if (DestroyTimer) this->DestroyTimer();
  if (SendStop) {
    if (IsEndStop)
      FOutputPin->EndStop();
    else
      FOutputPin->Stop();
    FRunning = false;
  }
  CloseFile();
  FOpened = false;
  ++FClosedStreams;
  FEndTold = false;
  FEndStopQueued = false;
  if (const TNotifyEvent onStop = FOnStop) onStop(*this);
}

void TALBasicCommonPlayer::SetEnabled(bool value) {
  auto section = GetLock().WriteLock();
  if (value == FEnabled && !(FEnabled && !FOpened)) return;
  FEnabled = value;
  GetLock().NotifyChange();
  if (value) {
    if (!IsLoading()) IntStart(false);
  } else {
    CloseStream(true, true, FRestartOnNewFile);
  }
}

std::string TALBasicCommonPlayer::GetFileName() const {
  auto section = GetLock().ReadLock();
  return FFileName;
}

void TALBasicCommonPlayer::SetFileName(const std::string& value) {
  auto section = GetLock().WriteLock();
  if (value == FFileName) return;
  FFileName = value;
  GetLock().NotifyChange();
  if (!FEnabled) return;
  if (FRestartOnNewFile) {
    SetEnabled(false);
    SetEnabled(true);
  } else if (!IsLoading()) {
    // The old file closes without a stop down the pin and the clock goes on; the new file is
    // announced (its format may differ) and the player stays enabled, so it plays on in the new file.
    const int32_t oldFrameDelay = FFrameDelay;
    IntStop(false, false, false);
    FEnabled = true;
    IntStart(true);
    // The kept clock paces at the old file's frame delay; a file of another rate needs its own.
    if (FFrameDelay != oldFrameDelay && HasClockGen()) {
      DestroyTimer();
      CreateTimer();
    }
  }
}

void TALBasicCommonPlayer::SetPaused(bool value) {
  auto section = GetLock().WriteLock();
  if (value == FPaused) return;
  if (value)
    Pause();
  else
    Resume();
  GetLock().NotifyChange();
}

void TALBasicCommonPlayer::SetBufferSize(int32_t value) {
  SetProperty(FBufferSize, std::max(value, 1));
}

void TALBasicCommonPlayer::SetOnProgress(TLPProgressEvent value) {
  auto section = GetLock().WriteLock();
  FOnProgress = std::move(value);
}

void TALBasicCommonPlayer::SetQuietProgress(int64_t From, int64_t To) {
  auto section = GetLock().WriteLock();
  FQuietProgressFrom = From;
  FQuietProgressTo = To;
}

void TALBasicCommonPlayer::SetOnStop(TNotifyEvent value) {
  auto section = GetLock().WriteLock();
  FOnStop = std::move(value);
}

TALWaveFormatExtensible TALBasicCommonPlayer::GetWaveFormat() const {
  auto section = GetLock().ReadLock();
  return FOpened ? FWaveFormat : TALWaveFormatExtensible{};
}

int32_t TALBasicCommonPlayer::GetFrameDelay() const {
  auto section = GetLock().ReadLock();
  return FFrameDelay;
}

void TALBasicCommonPlayer::Open() {
  if (!FOpened) OpenFile();
}

void TALBasicCommonPlayer::Close() {
  auto section = GetLock().WriteLock();
  if (!FOpened) return;
  FOutputPin->EndStop();
  FRunning = false;
  CloseFile();
  FOpened = false;
  ++FClosedStreams;
  FEndTold = false;
  FEndStopQueued = false;
}

void TALBasicCommonPlayer::Pause() {
  if (FPaused) return;
  FPaused = true;
  if (FEnabled) FOutputPin->Notify(TOWSLPauseOperation::Create());
  DestroyTimer();
  FClockPin->Notify(TOWClockNeededOperation::Create(false));
}

void TALBasicCommonPlayer::Resume() {
  if (!FPaused) return;
  FPaused = false;
  if (FEnabled) {
    FOutputPin->Notify(TOWSLResumeOperation::Create());
    // A consumer told that the run's data ended streams again now: a player still past its end tells
    // it once more with the frame below.
    FEndTold = false;
    // The pause ended the timer and with it FStreamStarted; the frame made at once belongs to the
    // started stream again.
    FStreamStarted = true;
    IntPump();
    // That frame may have ended the run (the stop ran here, on the UI thread) or its OnProgress may
    // have paused the player: a clock made then would tick on an ended or paused player.
    if (FEnabled && FOpened && !FPaused) CreateTimer();
    for (;;) {
      {
        auto section = GetLock().WriteLock();
        if (FPumpCounter <= 0) break;
        --FPumpCounter;
      }
      IntPump();
    }
  }
  FClockPin->Notify(TOWClockNeededOperation::Create(FEnabled));
}

void TALBasicCommonPlayer::Pump() {
  if (IsExternalClock() || FPaused) IntPump();
}

bool TALBasicCommonPlayer::OutputPinOperation(const IOWNotifyOperation& operation) {
  auto section = GetLock().WriteLock();
  // Master pumps first: one arrives per block when a pump downstream paces the player.
  if (const auto* masterPump = operation->As<TOWMasterPumpOperation>()) {
    ProcessMasterPump(masterPump->Pump, operation->GetOperationID());
    return false;
  }
  if (operation->IsType<TOWStartSampleRateOperation>()) {
    StartStream(false);
  } else if (operation->IsType<TOWStopOperation>()) {
    IntStop(true, true, false);
  } else if (operation->IsType<TOWQueryStreamOperation>()) {
    if (!FEnabled || FFileName.empty()) FOutputPin->Notify(TOWIgnoreStreamOperation::Create());
  }
  return FOutputPin->Notify(operation);
}

void TALBasicCommonPlayer::ClockTick() {
  if (FPaused)
    IntPump();
  else if (FIsPump && IsExternalClock())
    IntPump();
}

void TALBasicCommonPlayer::ClockPinNotification() {
  FClockPin->Notify(TOWClockNeededOperation::Create(FEnabled && !FPaused));
}

// ---- TALAudioPlayerSegment

int64_t TALAudioPlayerSegment::GetStartSample() const {
  auto section = GetLock().ReadLock();
  return FStartSample;
}

int64_t TALAudioPlayerSegment::GetStopSample() const {
  auto section = GetLock().ReadLock();
  return FStopSample;
}

void TALAudioPlayerSegment::SetStartSample(int64_t value) {
  value = std::max<int64_t>(value, 0);
  SetValue(FStartSample, value, [this] {
    if (FStopSample < FStartSample) FStopSample = FStartSample;
  });
}

void TALAudioPlayerSegment::SetStopSample(int64_t value) {
  value = std::max<int64_t>(value, 0);
  SetValue(FStopSample, value, [this] {
    if (FStartSample > FStopSample) FStartSample = FStopSample;
  });
}

bool TALAudioPlayerSegment::AssignProperties(const TLockPersistent& source) {
  if (!TDisabledPersistent::AssignProperties(source)) return false;
  if (const auto* s = dynamic_cast<const TALAudioPlayerSegment*>(&source)) {
    SetStartSample(s->GetStartSample());
    SetStopSample(s->GetStopSample());
  }
  return true;
}

// ---- TALCommonPlayer

TALCommonPlayer::TALCommonPlayer(TLockComponent* owner)
    : TALBasicCommonPlayer(owner),
      FPlaySegment(std::make_unique<TALAudioPlayerSegment>(nullptr, this, GetLockPtr(), nullptr)) {}

int64_t TALCommonPlayer::GetSamplesCount() const {
  auto section = GetLock().ReadLock();
  return FLength;
}

int64_t TALCommonPlayer::GetCurrentSample() const {
  auto section = GetLock().ReadLock();
  return FSample;
}

int64_t TALCommonPlayer::GetCurrentTime() const {
  auto section = GetLock().ReadLock();
  return SamplesToTime(FSample, Rate());
}

int64_t TALCommonPlayer::GetDurationTime() const {
  auto section = GetLock().ReadLock();
  return SamplesToTime(FLength, Rate());
}

void TALCommonPlayer::SetCurrentSample(int64_t value) {
  SetProperty(FSample, value, [this] {
    Moved();
    FOutputPin->Notify(TOWFlushStreamOperation::Create());
  });
}

void TALCommonPlayer::SetCurrentTime(int64_t value) {
  auto section = GetLock().WriteLock();
  FSample = TimeToSamples(value, Rate());
  Moved();
}

void TALCommonPlayer::Moved() {
  ++FMoves;
  ResetReadPosition();
  if (FSample > FStopSample) return;
  // Back in its run, the player will reach the run's end again: that end queues a stop of its own, and
  // the one queued for the end it left does nothing. A consumer told that the data ended streams again
  // from here, as after a resume (a paused player tells it when it resumes).
  FEndStopQueued = false;
  if (FEndTold && FEnabled && !FPaused) {
    FOutputPin->Notify(TOWSLResumeOperation::Create());
    FEndTold = false;
  }
}

bool TALCommonPlayer::GetRunEnded() const {
  auto section = GetLock().ReadLock();
  return FEnabled && FOpened && FSample > FStopSample;
}

void TALCommonPlayer::ResetReadPosition() {
  FInternalPosition = 0;
  FInternalSize = 0;
}

void TALCommonPlayer::IntPump() {
  // The progress and stop calls queued below take this player's lock on the UI thread: it is woken
  // once the section has ended, not while it would still find the lock taken.
  MainThreadDispatch::TDeferWakeup wakeAfterSection;
  auto section = GetLock().WriteLock();
  if (!section.Locked()) return;
  if (!FStreamStarted || !FEnabled) return;
  if (FPaused) {
    if (FInStartPump) FPumpCounter = 2;
    return;
  }
  bool emptyRun = false;
  if (FSample <= FStopSample) {
    ReadCaption();
    const uint64_t moves = FMoves;
    IALAudioBufferPtr frame = GenerateSoundFrame();
    if (FMoves != moves) {
      // The frame's progress handler moved the player (it runs at once when this runs on the
      // user-interface thread, as the frame of a resume does): the frame belongs to the old place and
      // is not sent, and the run goes on from the new one.
      FDataEnded = false;
      return;
    }
    const bool made = frame != nullptr;
    if (made) FOutputPin->SubmitBuffer(std::move(frame));
    if (FDataEnded) {
      // The file holds less than it states (a length estimated from a wrong byte rate, a copy cut
      // short): the end of its data is the end of the run, or the player would wait for samples
      // that never come. A run that holds nothing at all has nothing to wrap round to either.
      FDataEnded = false;
      FStopSample = FSample - 1;
      emptyRun = FSample <= FStartSample;
    } else if (!made) {
      return;
    }
  }
  if (FSample > FStopSample) {
    if (FLoop && !emptyRun) {
      FSample = FStartSample;
      ResetReadPosition();
    } else {
      FSample = FStopSample + 1;
      // The consumer learns at once, on this thread, that the run's data has ended: it must not wait
      // for more until the stop below has come through the user-interface thread (a mixer would wait
      // on that thread, and a user-interface thread waiting for the lock of another player, whose
      // frame waits for room in the mixer, would never come). It learns it once, and one stop is
      // queued: the ticks that come until the stop runs (many, while the user-interface thread is
      // busy) have nothing to add.
      if (!FEndTold) {
        FOutputPin->FileEndNoStop();
        FEndTold = true;
      }
      if (FEndStopQueued) return;
      FEndStopQueued = true;
      QueueCall([this, restart = bool(FRestartOnNewFile), closed = FClosedStreams.load()] {
        // A player moved back into its run before this call came has left the run this stop was
        // queued for: playing, it plays on from its new place (a slider's move); paused, it waits
        // there to be resumed (a loop return pauses every track at an end mark that may lie in a
        // track's last frame). Stopping it would silence a file that has sound at its new place, and
        // the end of the run it is in queues a stop of its own. A stream closed meanwhile has had
        // its stop; one started since has a run of its own.
        {
          auto section = GetLock().ReadLock();
          if (FSample <= FStopSample) return;
          if (FClosedStreams != closed) return;
        }
        IntStop(restart, true, true);
      });
    }
  }
}

int32_t TALCommonPlayer::FillReadAhead(int32_t ABufferSize, int64_t AWanted) {
  const uint32_t valid = FWaveFormat.Samples.wValidBitsPerSample;
  const uint32_t channels = FWaveFormat.Format.nChannels;
  const uint32_t mask = FWaveFormat.dwChannelMask;
  // Whole frames of ABufferSize, as many as fill the file read-ahead's window (8 to 64 of 1024 16-bit
  // stereo samples, fewer the more files are open): at least the window, so that the read goes straight
  // into the store rather than through that window and a copy.
  const int64_t frameBytes =
      std::max<int64_t>(int64_t{ABufferSize} * (ContainerBits(valid) / 8) * channels, 1);
  const int64_t window = TFileReadAhead::Window();
  const int64_t frames = int64_t{ABufferSize} * std::max<int64_t>((window + frameBytes - 1) / frameBytes, 1);
  const auto size = static_cast<uint32_t>(frames);
  // The store is filled again once every frame made from it has let go of it (its only owner is then
  // the read-ahead itself); otherwise a new one takes the fill.
  const IALAudioBufferPtr& store = FInternalBuffer;
  if (!store || !store->Unique() || store->GetSize() != size || store->GetSampleRate() != Rate() ||
      store->GetBitsPerSample() != valid || store->GetChannels() != channels ||
      store->GetChannelMask().Mask != TALAudioBuffer::TrimMask(mask, channels))
    FInternalBuffer = TALAudioBuffer::CreateSizeExForOverwrite(Rate(), valid, channels, size, mask);
  const int32_t M = ReadSamples(FInternalBuffer->GetWritePointer(),
                                static_cast<int32_t>(std::clamp<int64_t>(AWanted, 1, frames)));
  FInternalPosition = 0;
  FInternalSize = std::max(M, 0);
  return M;
}

IALAudioBufferPtr TALCommonPlayer::CopyFrame(int32_t ACount, int32_t ABufferSize, int64_t AWanted,
                                             int32_t& N) {
  IALAudioBufferPtr frame = TALAudioBuffer::CreateSizeExForOverwrite(
      Rate(), FWaveFormat.Samples.wValidBitsPerSample, FWaveFormat.Format.nChannels,
      static_cast<uint32_t>(ACount), FWaveFormat.dwChannelMask);
  uint8_t* to = frame->GetWritePointer();
  const int64_t step = frame->GetDataStep();
  N = 0;
  for (;;) {
    // Frame and read-ahead have one format: their frames' bytes are copied as they are.
    const int32_t K = std::min(ACount - N, FInternalSize - FInternalPosition);
    std::memcpy(to + N * step, FInternalBuffer->GetReadPointer() + FInternalPosition * step,
                static_cast<size_t>(K * step));
    N += K;
    FInternalPosition += K;
    if (N == ACount) return frame;
    const int32_t M = FillReadAhead(ABufferSize, AWanted - N);
    if (M <= 0) {
      FDataEnded = M == 0;
      // Cut to what was read; the samples never written are cleared, as a grown frame shows them.
      std::memset(to + N * step, 0, static_cast<size_t>((ACount - N) * step));
      frame->Resize(static_cast<uint32_t>(N), true);
      return frame;
    }
  }
}

IALAudioBufferPtr TALCommonPlayer::GenerateSoundFrame() {
  if (!FOpened) return nullptr;
  const int32_t bufferSize = FBufferSize;
  int64_t runEnd = FLength;
  if (FPlaySegment->GetEnabled()) runEnd = std::min(runEnd, FPlaySegment->GetStopSample() + 1);
  const int64_t end = std::min(FSample + bufferSize, runEnd);
  if (end <= FSample) return nullptr;
  const auto count = static_cast<int32_t>(end - FSample);
  // Reading ahead ends with the run: a short looped range reads only itself.
  const int64_t wanted = runEnd - FSample;
  if (FInternalPosition >= FInternalSize) {
    const int32_t M = FillReadAhead(bufferSize, wanted);
    if (M <= 0) FDataEnded = M == 0;
  }
  int32_t N = 0;
  IALAudioBufferPtr frame;
  if (FInternalSize - FInternalPosition >= count) {
    // The frame is a view of the read-ahead: no sample is copied.
    frame = TALAudioBuffer::CreateRange(FInternalBuffer, static_cast<uint32_t>(FInternalPosition),
                                        static_cast<uint32_t>(count));
    FInternalPosition += count;
    N = count;
  } else if (FInternalPosition < FInternalSize) {
    // A frame across the end of the read-ahead (a read gave less than asked, or BufferSize changed).
    frame = CopyFrame(count, bufferSize, wanted, N);
  }
  FSample += N;
  ReportProgress();
  return frame;
}

void TALCommonPlayer::ReportProgress() {
  const uint32_t rate = Rate();
  const double startDays = rate == 0 ? 0.0 : static_cast<double>(FStartSample) / rate / 86400.0;
  const double stopDays = rate == 0 ? 0.0 : static_cast<double>(FStopSample) / rate / 86400.0;
  FProgressPin->SubmitValueRange(FSample, FStartSample, FStopSample, startDays, stopDays);
  if (!FOnProgress) return;
  const bool urgent = FSample < FQuietProgressFrom || FSample >= FQuietProgressTo;
  QueueCall(
      [this, start = FStartSample, stop = FStopSample, current = FSample] {
        TLPProgressEvent onProgress;
        {
          auto section = GetLock().ReadLock();
          onProgress = FOnProgress;
        }
        if (onProgress) onProgress(*this, start, stop, current);
      },
      urgent);
}
