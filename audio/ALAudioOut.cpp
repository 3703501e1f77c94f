#include "audio/ALAudioOut.h"

#include <algorithm>
#include <utility>

#include "framework/DefaultErrorReport.h"
#include "framework/Exceptions.h"
#include "framework/MainThreadDispatch.h"

namespace {

constexpr DWORD kOpenFlags = CALLBACK_FUNCTION | WAVE_ALLOWSYNC;
constexpr DWORD kMappedOpenFlags = CALLBACK_FUNCTION | WAVE_ALLOWSYNC | WAVE_MAPPED;

DWORD OpenFlagsFor(int32_t ADeviceID) {
  return ADeviceID == -1 ? kOpenFlags : kMappedOpenFlags;
}

// A record of the wave thread's own, beside the device's messages: run a feed (TALAudioOut::Feed).
constexpr UINT kFeedMessage = 0x7F00;
// A feed gives up after this many master pumps in a row that brought no block: every player is paused
// or has ended. A track at another rate than the mix may need two pumps for its first block.
constexpr int kEmptyPumpsToIdle = 3;
// A bound on the pumps of one feed, should blocks of no frames keep coming.
constexpr int kMaxPumpsPerFeed = 256;
// Set on the wave thread while it feeds: a block written meanwhile needs no feed of its own.
thread_local bool tFeeding = false;

// The format of the probe open that tests whether the device can take the pacing: 16-bit mono at
// 11025 Hz, front left.
TALWaveFormatExtensible ProbeFormat() {
  return MakeExtensiblePcm(11025, 16, 16, 1, 1);
}

bool IsDefaultName(const std::string& AName) {
  std::string upper = AName;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == "DEFAULT";
}

std::mutex& DialogSection() {
  static std::mutex section;
  return section;
}
TALDeviceSelectDialog& RegisteredDialog() {
  static TALDeviceSelectDialog dialog;  // guarded by DialogSection()
  return dialog;
}

}  // namespace

// ---- device items

std::string TALAudioOutDeviceItem::GetDeviceName() const {
  auto section = GetLock().ReadLock();
  return FDeviceName;
}

void TALAudioOutDeviceItem::SetDeviceName(const std::string& value) {
  SetProperty(FDeviceName, value);
}

void TALAudioOutDeviceItem::Assign(const TLockCollectionItem& source) {
  if (const auto* s = dynamic_cast<const TALAudioOutDeviceItem*>(&source)) SetDeviceName(s->GetDeviceName());
}

TALAudioOutDeviceItem* TALAudioOutDeviceItems::Add() {
  // The device query comes first: it may report a warning, which runs the owner's handler.
  const std::string name = DefaultDeviceName();
  TALAudioOutDeviceItem* item = TLockOwnedCollection::Add();
  item->SetDeviceName(name);
  return item;
}

std::string TALAudioOutDeviceItems::DefaultDeviceName() const {
  std::string result = "Default";
  int minimum = 22000;
  for (const std::string& name : GetOwner()->GetDeviceList()) {
    if (name.empty()) continue;
    const int count = CountDeviceName(name);
    if (count < minimum) {
      minimum = count;
      result = name;
    }
  }
  return result;
}

int TALAudioOutDeviceItems::CountDeviceName(const std::string& AName) const {
  auto section = GetLock().ReadLock();
  int count = 0;
  for (int i = 0; i < Count(); ++i) count += Items(i)->GetDeviceName() == AName;
  return count;
}

// ---- TALAudioOutDevice

TALAudioOutDevice::TALAudioOutDevice(TALAudioOut& AOwner, const IChangeNotifyLockPtr& lock)
    : TLockPersistent(nullptr, &AOwner, lock, nullptr),
      FOwner(AOwner),
      FAlternativeDevices(std::make_unique<TALAudioOutDeviceItems>(this)) {}

std::string TALAudioOutDevice::GetDeviceName() const {
  std::lock_guard guard(FNameSection);
  return FDeviceName;
}

void TALAudioOutDevice::SetDeviceName(const std::string& value) {
  ApplyValue([&] { return GetDeviceName() != value; },
             [&] {
               std::lock_guard guard(FNameSection);
               FDeviceName = value;
             });
}

bool TALAudioOutDevice::AssignProperties(const TLockPersistent& source) {
  const auto* s = dynamic_cast<const TALAudioOutDevice*>(&source);
  if (!s) return TLockPersistent::AssignProperties(source);
  SetAlternativeDevices(s->GetAlternativeDevices());
  SetDeviceName(s->GetDeviceName());
  return true;
}

int32_t TALAudioOutDevice::GetDeviceID() const {
  const std::string name = GetDeviceName();
  if (IsDefaultName(name)) return -1;
  if (const int32_t n = FindDeviceByName(name); n != -1) return n;
  std::vector<std::string> alternatives;
  {
    auto section = FAlternativeDevices->GetLock().ReadLock();
    for (int i = 0; i < FAlternativeDevices->Count(); ++i)
      alternatives.push_back(FAlternativeDevices->Items(i)->GetDeviceName());
  }
  for (const std::string& alternative : alternatives) {
    if (IsDefaultName(alternative)) return -1;
    if (const int32_t n = FindDeviceByName(alternative); n != -1) return n;
  }
  return -1;
}

int32_t TALAudioOutDevice::FindDeviceByName(const std::string& AName) const {
  // With no device the query of device 0 is made all the same; it fails and is reported.
  const UINT count = std::max<UINT>(waveOutGetNumDevs(), 1);
  for (UINT i = 0; i < count; ++i) {
    WAVEOUTCAPSW caps{};
    if (const MMRESULT r = waveOutGetDevCapsW(i, &caps, sizeof caps); r != MMSYSERR_NOERROR) {
      FOwner.RaiseWarning("Can't get device capabilities.", r);
      return 0;
    }
    if (WaveOutProductName(caps) == AName) return static_cast<int32_t>(i);
  }
  return -1;
}

std::vector<std::string> TALAudioOutDevice::GetDeviceList() const {
  std::vector<std::string> list;
  GetDeviceList(list);
  return list;
}

void TALAudioOutDevice::GetDeviceList(std::vector<std::string>& AList) const {
  AList.clear();
  const UINT count = std::max<UINT>(waveOutGetNumDevs(), 1);
  for (UINT i = 0; i < count; ++i) {
    WAVEOUTCAPSW caps{};
    if (const MMRESULT r = waveOutGetDevCapsW(i, &caps, sizeof caps); r != MMSYSERR_NOERROR) {
      FOwner.RaiseWarning("Can't get device capabilities.", r);
      return;
    }
    AList.push_back(WaveOutProductName(caps));
  }
}

bool TALAudioOutDevice::ShowDeviceSelctDialog() {
  TALDeviceSelectDialog dialog;
  {
    std::lock_guard guard(DialogSection());
    dialog = RegisteredDialog();
  }
  if (!dialog) return false;
  std::string selected = GetDeviceName();
  if (!dialog("Devices", GetDeviceList(), selected)) return false;
  SetDeviceName(selected);
  return true;
}

void TALAudioOutDevice::SetDeviceSelectDialog(TALDeviceSelectDialog ADialog) {
  std::lock_guard guard(DialogSection());
  RegisteredDialog() = std::move(ADialog);
}

// ---- TALAudioOut

TALAudioOut::TALAudioOut(TLockComponent* owner)
    : TALBasicAudioOut(owner),
      FParams(std::make_shared<TALAudioParams>()),
      FDevice(std::make_unique<TALAudioOutDevice>(*this, GetLockPtr())) {}

TALAudioOut::~TALAudioOut() = default;

void TALAudioOut::SetOnError(TSLErrorEvent value) {
  auto section = GetLock().WriteLock();
  std::lock_guard guard(FEventSection);
  FOnError = std::move(value);
}

void TALAudioOut::SetOnWarning(TSLWarningEvent value) {
  auto section = GetLock().WriteLock();
  std::lock_guard guard(FEventSection);
  FOnWarning = std::move(value);
}

void TALAudioOut::SetOnQueueEmpty(TNotifyEvent value) {
  std::lock_guard guard(FOnQueueEmptySection);
  FOnQueueEmpty = std::move(value);
}

void TALAudioOut::SetOnPlayed(TNotifyEvent value) {
  std::lock_guard guard(FOnQueueEmptySection);
  FOnPlayed = std::move(value);
}

bool TALAudioOut::GetIsOpen() const {
  auto params = FParams->Lock();
  return FParams->GetIsOpen();
}

bool TALAudioOut::GetIsPump() const {
  auto params = FParams->Lock();
  return FParams->GetIsPump();
}

size_t TALAudioOut::BuffersAtDevice() const {
  auto params = FParams->Lock();
  return FParams->GetList().size();
}

void TALAudioOut::RaiseError(const std::string& AText, uint32_t ACode) {
  TSLErrorEvent handler;
  {
    std::lock_guard guard(FEventSection);
    handler = FOnError;
  }
  try {
    ReportSLError(*this, handler, AText, ACode);
  } catch (const ESLException& e) {
    // On a worker thread (the wave thread's drain, a clock thread's delivery) the exception only ends
    // the step: the worker drops it and nobody would tell the user. The application's default report
    // shows it, once; on the user-interface thread the caller's handler does.
    if (!MainThreadDispatch::IsMainThread()) ReportDefaultError(PumpIdentity(), e.what());
    throw;
  }
}

void TALAudioOut::RaiseWarning(const std::string& AText, uint32_t ACode) {
  TSLWarningEvent handler;
  {
    std::lock_guard guard(FEventSection);
    handler = FOnWarning;
  }
  if (handler) handler(*this, AText, static_cast<int32_t>(ACode));
}

void TALAudioOut::ForgetDropped(const std::deque<IOWNotifyOperation>& ADropped) {
  for (const IOWNotifyOperation& operation : ADropped)
    if (operation->IsType<TOWStartWaveOperation>() || operation->IsType<TOWStopOperation>()) --FStopping;
}

bool TALAudioOut::InputOperation(const IOWNotifyOperation& operation) {
  if (auto* request = operation->As<TOWPumpRequestOperation>()) {
    // Answered at once, whatever waits in the queue: the sender reads the answer when its
    // notification returns.
    if (GetEnabled() && FMasterPumping->GetEnabled()) ClaimHardwarePump(*request);
    return false;
  }
  if (operation->IsType<TOWSLResumeOperation>()) {
    RestartDevice();
  } else if (operation->IsType<TOWFlushStreamOperation>()) {
    Flush();
  } else if (GetEnabled()) {
    if (operation->IsType<TOWStopOperation>()) {
      ++FStopping;
      // A stream shorter than the prefill still plays.
      if (!FStartResumed && FPaused) {
        RestartDevice();
        FStartResumed = true;
      }
    } else if (operation->IsType<TOWStartWaveOperation>()) {
      ++FStopping;
    }
    FBufferQueue.Push(operation);
    if (FQueueEmptied.exchange(false)) {
      DrainQueue(false);
    } else if (FBufferQueue.ItemsCount() > 10) {
      DrainQueue(false);
    }
  } else if (const auto* start = operation->As<TOWStartWaveOperation>()) {
    FQueueEmptied = false;
    SetWaveFormat(&start->WaveFormat);
  } else if (operation->IsType<TOWStopOperation>()) {
    ClearWaveFormat();
  }

  if (!FResumed || !FStartResumed) DrainQueue(false);
  // A paced chain sends one block per pump: it goes to the device at once, so that the feed sees it.
  const bool pumping = Pumping();
  bool batching;
  {
    auto params = FParams->Lock();
    batching = !pumping && FStopping <= 0 && FParams->GetList().size() > 1;
  }
  if (!batching) DrainQueue(false);
  return false;
}

void TALAudioOut::DrainQueue(bool AFromWaveThread) {
  auto section = GetLock().WriteLock();
  // A close is in progress and waits for this thread: leave what is queued to the closing side.
  if (AFromWaveThread && !section.Locked()) return;
  while (IOWNotifyOperation operation = FBufferQueue.Pop())
    if (!IntDispatch(operation, AFromWaveThread)) break;
}

bool TALAudioOut::IntDispatch(const IOWNotifyOperation& operation, bool AFromWaveThread) {
  auto section = GetLock().WriteLock();
  if (const auto* start = operation->As<TOWStartWaveOperation>()) {
    --FStopping;
    FStartResumed = false;
    FStartInterval = 0;
    FPaused = true;
    const bool isOpen = GetIsOpen();
    if (isOpen && !FStopped) return false;  // used up; the open device keeps playing
    if (isOpen && AFromWaveThread) {
      // The wave thread never closes the device (a close waits for it): the UI thread goes on. The
      // operation is pending again, so it counts again.
      ++FStopping;
      FBufferQueue.PushBack(operation);
      MainThreadDispatch::Queue(static_cast<const TLockComponent*>(this), [this] { DrainQueue(false); });
      return false;
    }
    FResumed = false;
    OpenDevice(start->WaveFormat);
    FStopped = false;
    if (Pumping()) RequestFeed();
    return true;
  }
  if (operation->IsType<TOWStartPumpOperation>()) {
    if (Pumping()) RequestFeed();
  } else if (operation->IsType<TOWStopOperation>()) {
    --FStopping;
    FStopped = true;
  } else if (operation->IsType<TOWSLPauseOperation>()) {
    PauseDevice();
  } else if (const auto* supplied = operation->As<TOWSuppliedBufferOperation>()) {
    {
      // Waits for a WOMDone in progress.
      auto params = FParams->Lock();
    }
    // The operation's own view is kept when it was handed over to this output alone: a second view
    // would make the store shared and force a copy. A view that others may hold gets a view of its own
    // first, since making it private rewrites it (another receiver may be reading it on its thread).
    IALAudioBufferPtr buffer;
    if (supplied->SoleReceiver == &GetInputPin())
      buffer = std::dynamic_pointer_cast<IALAudioBuffer>(supplied->Value);
    if (!buffer) buffer = TALAudioBuffer::CreateUniversal(supplied->Value);
    WriteBuffer(buffer);
  }
  return true;
}

void TALAudioOut::ClaimHardwarePump(TOWPumpRequestOperation& ARequest) {
  const uint32_t priority = FMasterPumping->GetPriority();
  if (ARequest.PumpType == TOWPumpType::ptHardware && ARequest.PumpPriority >= priority) return;
  // An open device needs no probe: it plays already (and a device that cannot be opened twice would
  // refuse the probe). The probe only asks: it opens nothing that plays or records.
  if (!GetIsOpen()) {
    const int32_t id = FDevice->GetDeviceID();
    const TALWaveFormatExtensible probeFormat = ProbeFormat();
    const MMRESULT r = waveOutOpen(nullptr, static_cast<UINT>(id), &probeFormat, WaveOutCallback, 0,
                                   OpenFlagsFor(id) | WAVE_FORMAT_QUERY);
    if (r != MMSYSERR_NOERROR) {
      auto params = FParams->Lock();
      FParams->SetIsPump(false);
      return;
    }
  }
  auto params = FParams->Lock();
  ARequest.Pump = PumpIdentity();
  ARequest.PumpPriority = priority;
  ARequest.PumpType = TOWPumpType::ptHardware;
  FParams->SetIsPump(true);
}

int64_t TALAudioOut::DeviceDelay() const {
  auto params = FParams->Lock();
  DWORD frames = 0;
  if (!FParams->GetIsOpen() || waveOutGetDelay(HOut, &frames) != MMSYSERR_NOERROR) return 0;
  return frames;
}

int64_t TALAudioOut::GetQueuedFrames() const {
  return FQueuedFrames.load(std::memory_order_acquire) + DeviceDelay();
}

int64_t TALAudioOut::GetPlayedFrames() const {
  return std::max<int64_t>(0, FPlayedFrames.load(std::memory_order_acquire) - DeviceDelay());
}

bool TALAudioOut::Pumping() const {
  return GetEnabled() && FMasterPumping->GetEnabled() && GetIsPump();
}

uint32_t TALAudioOut::GetSampleRate() const {
  const std::optional<TALWaveFormatExtensible> format = GetWaveFormat();
  return format ? format->Format.nSamplesPerSec : 0;
}

void TALAudioOut::RequestFeed() {
  if (tFeeding) return;
  // Whatever asks may have given the chain sound again: the feed tries in full.
  FChainStarved = false;
  if (FFeedQueued.exchange(true)) return;
  auto params = FParams->Lock();
  if (FWaveThread && FParams->GetIsOpen())
    FWaveThread->PushRecord(kFeedMessage, HOut, nullptr);
  else
    FFeedQueued = false;
}

void TALAudioOut::Feed() {
  FFeedQueued = false;
  const uint32_t rate = GetSampleRate();
  if (rate == 0) return;
  tFeeding = true;
  int empty = 0;
  // A chain that gave nothing at the last feed is asked once per finished buffer only.
  const int emptyToIdle = FChainStarved ? 1 : kEmptyPumpsToIdle;
  for (int pumps = 0; pumps < kMaxPumpsPerFeed && Pumping(); ++pumps) {
    {
      auto params = FParams->Lock();
      if (!FParams->GetIsOpen()) break;
    }
    // A little more than the prefill: what the device needs to start, and no more, so that the sound
    // heard lags the sound made by the prefill and a block at most.
    if (GetQueuedFrames() * 1000 > int64_t{FPrefillInterval.load()} * rate) {
      // The prefill is there, some of it perhaps in the sound system's ring, which the written
      // buffers' count alone does not see.
      if (!FStartResumed && FPaused) {
        RestartDevice();
        FStartResumed = true;
      }
      break;
    }
    const uint64_t writes = FWrites.load(std::memory_order_acquire);
    SendMasterPump();
    if (FWrites.load(std::memory_order_acquire) != writes) {
      empty = 0;
      FChainStarved = false;
      continue;
    }
    if (++empty < emptyToIdle) continue;
    FChainStarved = true;
    // Nothing more comes for now: a device that waits for its prefill plays what it holds (the last
    // sound of a song, a resume of less than the prefill).
    if (!FStartResumed && FPaused && FQueuedFrames.load(std::memory_order_acquire) > 0) {
      RestartDevice();
      FStartResumed = true;
    }
    break;
  }
  tFeeding = false;
}

void TALAudioOut::SendMasterPump() {
  auto unlocked = GetLock().UnlockAll();
  FInputPin->MasterPump(PumpIdentity());
}

MMRESULT TALAudioOut::StartDevice(const TALWaveFormatExtensible& AFormat, int32_t ADeviceID) {
  IALWaveThreadPtr thread = TALWaveThread::Create(
      ThreadName("wave", "out"),
      [this](UINT uMsg, HWAVEOUT hwo, PWAVEHDR header) { WaveThreadProcess(uMsg, hwo, header); });
  HWAVEOUT handle = 0;
  const MMRESULT r = waveOutOpen(&handle, static_cast<UINT>(ADeviceID), &AFormat, WaveOutCallback,
                                 thread->Instance(), OpenFlagsFor(ADeviceID));
  if (r != MMSYSERR_NOERROR) {
    // No device: the output counts as closed and the thread goes at once.
    thread->Terminate();
    return r;
  }
  HOut = handle;
  FWaveThread = std::move(thread);
  FParams->SetIsOpen(true);
  return r;
}

void TALAudioOut::OpenDevice(const TALWaveFormatExtensible& AFormat) {
  if (!GetEnabled()) return;
  if (GetIsOpen()) CloseDevice(false);
  // The format is kept whatever the open answers; the device query may warn: both before the params lock.
  SetWaveFormat(&AFormat);
  const int32_t id = FDevice->GetDeviceID();
  MMRESULT r;
  const char* failure = nullptr;
  {
    auto params = FParams->Lock();
    r = StartDevice(AFormat, id);
    if (r != MMSYSERR_NOERROR) {
      failure = "Can't open audio device.";
    } else if (r = waveOutPause(HOut); r != MMSYSERR_NOERROR) {
      failure = "Can't pause audio device.";
    }
  }
  if (failure != nullptr) RaiseError(failure, r);
}

bool TALAudioOut::Open() {
  const std::optional<TALWaveFormatExtensible> format = GetWaveFormat();
  if (!format || GetIsOpen()) return false;
  const int32_t id = FDevice->GetDeviceID();
  MMRESULT r;
  {
    auto params = FParams->Lock();
    if (FParams->GetIsOpen()) return false;
    r = StartDevice(*format, id);
  }
  if (r != MMSYSERR_NOERROR) {
    RaiseError("Can't open audio device.", r);
    return false;
  }
  DrainQueue(false);
  return true;
}

void TALAudioOut::Close() {
  CloseDevice(true);
}

void TALAudioOut::WriteBuffer(const IALAudioBufferPtr& ABuffer) {
  if (!GetEnabled()) return;
  const bool pumping = Pumping();
  {
    auto params = FParams->Lock();
    // Also an output whose open failed: the buffer is dropped until a start-wave opens the device.
    if (!FParams->GetIsOpen()) return;
    if (pumping && FStartResumed && !FPaused && FParams->GetList().empty()) {
      // The device ran dry (every player paused or ended): it waits for a new prefill rather than
      // play each block as it comes and run dry again between two of them.
      FStartResumed = false;
      FStartInterval = 0;
      FPaused = true;
      waveOutPause(HOut);
    }
    auto waveBuffer = std::make_unique<TALWaveBuffer>();
    waveBuffer->Epoch = FEpoch.load(std::memory_order_relaxed);
    waveBuffer->Frames = ABuffer->GetSize();
    FQueuedFrames.fetch_add(waveBuffer->Frames, std::memory_order_acq_rel);
    ABuffer->MakeUnique(true);  // copies only when another owner shares the samples
    waveBuffer->Data = ABuffer;
    waveBuffer->WaveHdr.lpData = reinterpret_cast<char*>(const_cast<uint8_t*>(ABuffer->GetReadPointer()));
    waveBuffer->WaveHdr.dwBufferLength = ABuffer->GetByteSize();
    waveBuffer->WaveHdr.dwUser = reinterpret_cast<DWORD_PTR>(waveBuffer.get());
    waveBuffer->HOut = HOut;
    waveOutPrepareHeader(waveBuffer->HOut, &waveBuffer->WaveHdr, sizeof(WAVEHDR));
    FParams->GetList().push_back(waveBuffer.get());
    // Written under the params lock, so that a close cannot free the header before the device has it.
    TALWaveBuffer* written = waveBuffer.release();
    waveOutWrite(written->HOut, &written->WaveHdr, sizeof(WAVEHDR));
    FWrites.fetch_add(1, std::memory_order_acq_rel);
  }
  // A block that did not come from a feed (a resume's first frames, a block a hold kept back): the
  // device may want more.
  if (pumping) RequestFeed();
  if (FStartResumed) return;
  const uint32_t rate = ABuffer->GetSampleRate();
  if (rate != 0) FStartInterval += static_cast<uint32_t>(ABuffer->GetSize() * 1000u) / rate;
  if (FStartInterval > static_cast<int64_t>(FPrefillInterval.load())) {
    RestartDevice();
    FStartResumed = true;
  }
}

void TALAudioOut::RestartDevice() {
  if (!GetEnabled()) return;
  bool paused = true;
  if (!FPaused.compare_exchange_strong(paused, false)) return;
  FResumed = true;
  MMRESULT r = MMSYSERR_NOERROR;
  {
    auto params = FParams->Lock();
    // A closed output has no device to start (and a stale handle would only report an error).
    if (FParams->GetIsOpen()) r = waveOutRestart(HOut);
  }
  if (r != MMSYSERR_NOERROR) RaiseError("Can't restart audio device.", r);
  if (Pumping()) RequestFeed();
}

void TALAudioOut::PauseDevice() {
  FPaused = true;
  waveOutPause(HOut);
}

void TALAudioOut::Flush() {
  ForgetDropped(FBufferQueue.Clear());
  {
    auto params = FParams->Lock();
    if (!FParams->GetIsOpen()) return;
    FStartResumed = false;
    FPaused = true;
    FStartInterval = 0;
    FEpoch.fetch_add(1, std::memory_order_acq_rel);
    FQueuedFrames = 0;
    waveOutReset(HOut);
    waveOutPause(HOut);
  }
  if (Pumping()) RequestFeed();
}

void TALAudioOut::WaveThreadProcess(UINT uMsg, HWAVEOUT hwo, PWAVEHDR AWaveHdr) {
  if (uMsg == MM_WOM_DONE)
    WOMDone(hwo, AWaveHdr);
  else if (uMsg == kFeedMessage)
    Feed();
}

void TALAudioOut::WaitForWaveThread() {
  IALWaveThreadPtr thread;
  {
    auto params = FParams->Lock();
    thread = FWaveThread;
  }
  if (thread) thread->WaitHandled();
}

void TALAudioOut::WOMDone(HWAVEOUT hwo, PWAVEHDR AWaveHdr) {
  bool isPump;
  DWORD length;
  {
    auto params = FParams->Lock();
    // After the close marked the device closed, the buffer belongs to the close.
    if (!FParams->GetIsOpen()) return;
    isPump = FParams->GetIsPump();
    length = AWaveHdr->dwBufferLength;
  }
  if (FClockOutputPin->IsConnected()) {
    const std::optional<TALWaveFormatExtensible> format = GetWaveFormat();
    const uint32_t blockAlign = format ? format->Format.nBlockAlign : 0;
    FClockOutputPin->Clock(blockAlign == 0 ? 0 : static_cast<int32_t>(length / blockAlign));
  }
  bool emptied;
  {
    auto params = FParams->Lock();
    if (!FParams->GetIsOpen()) return;
    waveOutUnprepareHeader(hwo, AWaveHdr, sizeof(WAVEHDR));
    std::vector<TALWaveBuffer*>& list = FParams->GetList();
    auto* waveBuffer = reinterpret_cast<TALWaveBuffer*>(AWaveHdr->dwUser);
    if (auto at = std::find(list.begin(), list.end(), waveBuffer); at != list.end()) {
      if (waveBuffer->Epoch == FEpoch.load(std::memory_order_relaxed)) {
        FQueuedFrames.fetch_sub(waveBuffer->Frames, std::memory_order_acq_rel);
        FPlayedFrames.fetch_add(waveBuffer->Frames, std::memory_order_acq_rel);
      }
      list.erase(at);
      delete waveBuffer;
    }
    emptied = list.empty();
    if (emptied) {
      FQueueEmptied = true;
      // A flush, pause or close marks the device paused or closed before its buffers come back; a
      // stopped stream plays out, and so does a paced chain that has nothing more to give.
      if (!FPaused && !FStopped && FStopping <= 0 && !(isPump && FChainStarved))
        FUnderruns.fetch_add(1, std::memory_order_relaxed);
    }
  }
  {
    std::lock_guard guard(FOnQueueEmptySection);
    if (FOnPlayed && !FPlayedPosted.exchange(true)) {
      MainThreadDispatch::Queue(
          static_cast<const TLockComponent*>(this),
          [this] {
            FPlayedPosted = false;
            TNotifyEvent handler;
            {
              std::lock_guard guard(FOnQueueEmptySection);
              handler = FOnPlayed;
            }
            if (handler) handler(*this);
          },
          true);
    }
  }
  if (emptied) {
    std::lock_guard guard(FOnQueueEmptySection);
    if (FOnQueueEmpty) {
      MainThreadDispatch::Queue(
          static_cast<const TLockComponent*>(this),
          [this] {
            TNotifyEvent handler;
            {
              std::lock_guard guard(FOnQueueEmptySection);
              handler = FOnQueueEmpty;
            }
            if (handler) handler(*this);
          },
          true);
    }
  }
  DrainQueue(true);
  if (isPump) Feed();
}

void TALAudioOut::CloseDevice(bool AClearPump) {
  auto stop = GetLock().StopLock();
  IALWaveThreadPtr thread;
  HWAVEOUT handle;
  {
    auto params = FParams->Lock();
    if (!FParams->GetIsOpen()) return;
    {
      auto records = FWaveThread->Lock();
      FWaveThread->ClearRecords();
      if (AClearPump) FParams->SetIsPump(false);
    }
    FParams->SetIsOpen(false);
    FEpoch.fetch_add(1, std::memory_order_acq_rel);
    FQueuedFrames = 0;
    thread = FWaveThread;
    handle = HOut;
  }
  const MMRESULT r = waveOutReset(handle);
  // Even after a failed reset the close goes on: the wave thread ends and the buffers are released, so
  // that nothing accumulates. The wave-out layer fails a reset only for a handle that no longer plays.
  thread->Terminate();
  {
    auto params = FParams->Lock();
    for (TALWaveBuffer* waveBuffer : FParams->GetList()) {
      waveOutUnprepareHeader(handle, &waveBuffer->WaveHdr, sizeof(WAVEHDR));
      delete waveBuffer;
    }
    FParams->GetList().clear();
    waveOutClose(handle);
    FWaveThread = nullptr;
  }
  if (r != MMSYSERR_NOERROR) RaiseError("Can't restart audio device.", r);
}

void TALAudioOut::EnabledChanged() {
  if (!GetEnabled()) return;
  FStartResumed = false;
  FStartInterval = 0;
  FPaused = true;
  const std::optional<TALWaveFormatExtensible> format = GetWaveFormat();
  if (!format) {
    PauseDevice();
    return;
  }
  FResumed = false;
  OpenDevice(*format);
  FStopped = false;
}

void TALAudioOut::BeforeDestruction() {
  {
    auto stop = GetLock().StopLock();
    FInputPin->Disconnect();
    // Nothing that waits may reopen the device once it is closed (the base runs queued calls).
    ForgetDropped(FBufferQueue.Clear());
    // Destruction cannot report a failing device; OnError has seen it already.
    try {
      CloseDevice(true);
    } catch (const ESLException&) {
    }
  }
  TALBasicAudioOut::BeforeDestruction();
}
