#pragma once
// The audio output: the sink at the end of the engine's chain. A start-wave operation opens the sound
// device paused; each supplied buffer is written to the device as it is (its samples are copied only
// when another owner shares them); the device starts once more than PrefillInterval milliseconds have
// been written since the start-wave, flush or enable (each buffer counted in whole milliseconds). A
// flush empties the pending operations, resets and pauses the device and waits for a new prefill; a
// stop marks the stream stopped, and the next start-wave opens the device anew. Finished buffers come
// back on the wave thread (ALWaveThread.h). Its clock output reports the frames of each finished buffer.
//
// With MasterPumping enabled the output takes the pacing of the chain (it claims every pump request
// that passes it as the hardware pump), so that the device's clock, not a timer upstream, decides how
// fast the chain runs: the wave thread keeps the device holding a little more than PrefillInterval of
// sound by sending master pumps up the input pin (the mixer ticks its inputs, the players make one
// frame each and the block comes back on the same thread) after every finished buffer and whenever
// the output is told that the chain may have sound again (the stream's start, a start-pump, a resume,
// a flush, a block written to a device that ran dry). A feed ends when the device holds enough or when
// the chain answered three pumps in a row with nothing (every player paused or ended): it is then idle
// until one of those events. A device that ran dry waits for a new prefill before it plays again, and a
// device waiting for its prefill plays what it holds once the chain has nothing more to give (the last
// sound of a song).
//
// Device states: closed; open and waiting for the prefill (paused); playing; paused by a pause
// operation; stopped (plays out what it holds, stays open until the next stream or Close). A failed
// open leaves the output closed: supplied buffers are dropped until the next start-wave tries again.
// A failed reset at a close is reported after the close has ended the wave thread, released the
// buffers and closed the handle, so nothing accumulates.
//
// Threads:
// - senders (a player's or the mixer's clock thread, the thread that starts a stream, the UI thread
//   with a flush): InputOperation, hence the queue, dispatch and device calls;
// - the wave thread: WaveThreadProcess → WOMDone, then DrainQueue(true) and, while it paces the chain,
//   Feed (also for a feed record that RequestFeed queued), whose master pumps run the players' frames
//   and the mixing on this thread, with none of this output's locks held; it never opens or closes the
//   device (a close waits for it): a start-wave it meets on a stopped open device goes back to the
//   head of the queue and the drain is handed to the UI thread through the main-thread dispatch;
// - the UI thread: properties, Open, Close, Flush, destruction, OnQueueEmpty (always posted) and the
//   drains handed over by the wave thread.
//
// Locks, outermost first:
// 1. the component lock: a write section in DrainQueue/IntDispatch, SetWaveFormat, ClearWaveFormat and
//    the Enabled and PrefillInterval setters; a stop section in CloseDevice and destruction. While a
//    stop section is held or awaited, write sections of other threads go on without the lock; the wave
//    thread then leaves its drain at once, so that it cannot write into a device that is being closed.
// 2. the params lock (FParams): IsOpen, IsPump, the buffer list and the device calls bound to them
//    (open, prepare, write and append; unprepare and remove in WOMDone; the close's release loop).
// 3. the wave thread's lock, around ClearRecords at a close.
// Leaves: FBufferQueue's own mutex, FOnQueueEmptySection, FEventSection, the stored format's section.
// Master pumps up the input pin are sent with none of this component's locks held (UnlockAll), since
// they enter the upstream components, whose locks come before this one in stream order.
// The flags and counters below are read and written by several threads without a common lock (the
// sending thread, the wave thread, and any thread while a stop section lets others go on without the
// lock), so they are atomics.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/ALBasicAudioOut.h"
#include "audio/ALSimpleAudioBuffer.h"
#include "audio/ALWaveThread.h"
#include "framework/LockCollection.h"
#include "framework/LockPersistent.h"
#include "framework/OWOperationList.h"
#include "framework/SLEvents.h"
#include "platform/WaveOut.h"

class TALAudioOut;
class TALAudioOutDevice;

// The modal device list that the user interface registers (see TALAudioOutDevice::ShowDeviceSelctDialog):
// caption, the names to list, and the selection (preselected on entry, the chosen name on confirm).
// Answers whether the user confirmed.
using TALDeviceSelectDialog = std::function<bool(
    const std::string& ACaption, const std::vector<std::string>& ADevices, std::string& ASelected)>;

// One buffer at the device: owned by the params' buffer list from its write until the device returns
// it (WOMDone) or the device is closed. Data keeps the samples alive while the device plays them.
class TALWaveBuffer {
 public:
  HWAVEOUT HOut = 0;
  WAVEHDR WaveHdr{};
  IALAudioBufferPtr Data;
  // The flush count when the buffer was written: one that comes back after a flush no longer counts
  // as sound ahead of the listener.
  uint64_t Epoch = 0;
  uint32_t Frames = 0;
};

// An alternative device name.
class TALAudioOutDeviceItem : public TLockCollectionItem {
 public:
  using TLockCollectionItem::TLockCollectionItem;

  // Also its display name. Collection lock.
  std::string GetDeviceName() const;
  void SetDeviceName(const std::string& value);
  void Assign(const TLockCollectionItem& source) override;

 private:
  std::string FDeviceName;  // collection lock
};

class TALAudioOutDeviceItems : public TLockOwnedCollection<TALAudioOutDeviceItem, TALAudioOutDevice> {
 public:
  using TLockOwnedCollection::TLockOwnedCollection;
  ~TALAudioOutDeviceItems() override { Clear(); }

  // A new item named DefaultDeviceName.
  TALAudioOutDeviceItem* Add() override;
  // Of the owner's device list, in order, the first non-empty name that the fewest items carry;
  // "Default" when there is none. Queries the devices.
  std::string DefaultDeviceName() const;
  // Items carrying exactly AName.
  int CountDeviceName(const std::string& AName) const;
};

// Which device the output opens.
class TALAudioOutDevice : public TLockPersistent {
 public:
  TALAudioOutDevice(TALAudioOut& AOwner, const IChangeNotifyLockPtr& lock);

  // Any thread. FDeviceName is also guarded by the leaf FNameSection, since the device is opened on
  // threads that may go on without the component lock.
  std::string GetDeviceName() const;
  void SetDeviceName(const std::string& value);
  TALAudioOutDeviceItems& GetAlternativeDevices() const { return *FAlternativeDevices; }
  void SetAlternativeDevices(const TALAudioOutDeviceItems& value) { FAlternativeDevices->Assign(value); }

  // The device number for waveOutOpen: -1 (the system's default) or a device index. "Default" in any
  // letter case is -1; then the device carrying DeviceName; then the alternatives in order (one named
  // "Default" ends the search at -1); else -1.
  int32_t GetDeviceID() const;
  // The index of the first device whose product name equals AName exactly; -1 for none. A failing
  // capability query is reported through the owner's OnWarning and answers 0.
  int32_t FindDeviceByName(const std::string& AName) const;
  // The devices' product names in index order; a failing query ends the list with a warning.
  std::vector<std::string> GetDeviceList() const;
  void GetDeviceList(std::vector<std::string>& AList) const;
  // Shows the registered device dialog (caption "Devices", DeviceName preselected); a confirmed choice
  // becomes DeviceName and answers true. False without a registered dialog. UI thread.
  bool ShowDeviceSelctDialog();

  // The user interface registers its dialog here (an empty function removes it). Any thread.
  static void SetDeviceSelectDialog(TALDeviceSelectDialog ADialog);

 protected:
  bool AssignProperties(const TLockPersistent& source) override;

 private:
  TALAudioOut& FOwner;
  std::unique_ptr<TALAudioOutDeviceItems> FAlternativeDevices;
  mutable std::mutex FNameSection;
  std::string FDeviceName = "Default";  // owner's lock and FNameSection
};

class TALAudioOut : public TALBasicAudioOut {
 public:
  explicit TALAudioOut(TLockComponent* owner);
  ~TALAudioOut() override;

  uint32_t GetPrefillInterval() const { return FPrefillInterval; }
  // Write section.
  void SetPrefillInterval(uint32_t value) { SetProperty(FPrefillInterval, value); }
  TALAudioOutDevice& GetDevice() const { return *FDevice; }
  void SetDevice(const TALAudioOutDevice& value) { FDevice->Assign(value); }
  // Under the component lock (and FEventSection); OnError and OnWarning run on the failing thread.
  // An error that OnError leaves unhandled raises ESLException there; raised on a worker thread, it
  // also goes to the application's default error report (DefaultErrorReport.h).
  void SetOnError(TSLErrorEvent value);
  void SetOnWarning(TSLWarningEvent value);
  // Under FOnQueueEmptySection; the event always runs on the UI thread, posted.
  void SetOnQueueEmpty(TNotifyEvent value);
  // After a buffer finished playing: posted to the UI thread, at most one call waiting at a time (a
  // busy UI thread gets one call for several buffers). Under FOnQueueEmptySection.
  void SetOnPlayed(TNotifyEvent value);

  // Any thread. Empties the pending operations; with an open device also resets and pauses it and
  // waits for a new prefill.
  void Flush();
  // UI thread. Opens the device with the stored format when it is closed and a format is stored,
  // then drains the pending operations. Neither pauses the device nor looks at Enabled or the prefill.
  bool Open();
  // UI thread. Closes the device (and gives up a claimed hardware pump).
  void Close();

  // Diagnostics and tests; any thread.
  bool GetIsOpen() const;
  bool GetIsPump() const;
  size_t BuffersAtDevice() const;
  size_t PendingOperations() const { return FBufferQueue.ItemsCount(); }
  bool GetPaused() const { return FPaused; }
  HWAVEOUT GetHandle() const { return HOut; }
  // How often the device ran dry while it played: its last buffer came back while the stream went on
  // (not paused, flushed, stopped or closed), so that it played silence until the next buffer came.
  // Counted over the output's life.
  uint64_t GetUnderruns() const { return FUnderruns.load(std::memory_order_relaxed); }
  // The frames written to the device since the last flush that it has not finished playing yet, the
  // buffer it plays now included, and what the sound system holds of those it returned (waveOutGetDelay):
  // what lies between the newest sound written and the sound heard, to within the part of one buffer
  // already played. At the stream's rate.
  int64_t GetQueuedFrames() const;
  // The frames the device has finished playing since the output was made, counting only sound of the
  // stream as it stands (what a flush dropped does not count). At the stream's rate.
  int64_t GetPlayedFrames() const;
  // The stream's rate (0 before the first stream).
  uint32_t GetSampleRate() const;
  // Returns once the wave thread has handled every message its device sent so far (finished buffers
  // returned, what waited written on). For a device on a hand-driven clock: a real device gives the
  // wave thread time to write the next buffers before it runs dry, a clock driven by hand may not.
  // Any thread but the wave thread, holding no lock of this output.
  void WaitForWaveThread();

 protected:
  void EnabledChanged() override;
  bool InputOperation(const IOWNotifyOperation& operation) override;
  void BeforeDestruction() override;
  // The wave thread's handler: MM_WOM_DONE goes to WOMDone; every other message is ignored.
  virtual void WaveThreadProcess(UINT uMsg, HWAVEOUT hwo, PWAVEHDR AWaveHdr);
  // Dispatches pending operations under the write section until the queue is empty or a start-wave
  // ends the round.
  void DrainQueue(bool AFromWaveThread);

  TSLOperationList FBufferQueue;

 private:
  friend class TALAudioOutDevice;

  bool IntDispatch(const IOWNotifyOperation& operation, bool AFromWaveThread);
  void ClaimHardwarePump(TOWPumpRequestOperation& ARequest);
  void OpenDevice(const TALWaveFormatExtensible& AFormat);
  // Makes the wave thread and opens the device; on success the output counts as open. Params lock held.
  MMRESULT StartDevice(const TALWaveFormatExtensible& AFormat, int32_t ADeviceID);
  void WriteBuffer(const IALAudioBufferPtr& ABuffer);
  void RestartDevice();
  void PauseDevice();
  void WOMDone(HWAVEOUT hwo, PWAVEHDR AWaveHdr);
  void CloseDevice(bool AClearPump);
  // One master pump up the input pin, with this component's locks let go meanwhile.
  void SendMasterPump();
  // Any thread. Has the wave thread run Feed once more, unless a feed is queued already.
  void RequestFeed();
  // The wave thread, holding no lock of this output: pumps the chain while the device holds no more
  // than the prefill and the chain still gives sound.
  void Feed();
  // Whether pumping paces the chain now.
  bool Pumping() const;
  // What the sound system holds of the buffers the device returned (waveOutGetDelay); 0 when closed.
  int64_t DeviceDelay() const;
  // Takes back from FStopping the start-waves and stops among dropped operations.
  void ForgetDropped(const std::deque<IOWNotifyOperation>& ADropped);
  void RaiseError(const std::string& AText, uint32_t ACode);
  void RaiseWarning(const std::string& AText, uint32_t ACode);
  const void* PumpIdentity() const { return static_cast<const TLockComponent*>(this); }

  std::atomic<HWAVEOUT> HOut{0};  // written under the params lock; not cleared on close
  std::atomic<uint32_t> FPrefillInterval{300};
  const IALAudioParamsPtr FParams;
  std::atomic<bool> FStopped{false};
  std::unique_ptr<TALAudioOutDevice> FDevice;
  IALWaveThreadPtr FWaveThread;  // params lock
  std::atomic<bool> FResumed{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FFeedQueued{false};    // a feed record waits for the wave thread
  std::atomic<bool> FChainStarved{false};  // the last feed's pumps gave no sound
  std::atomic<uint64_t> FWrites{0};        // buffers written to the device, ever
  std::atomic<uint64_t> FEpoch{0};         // flushes so far (see TALWaveBuffer::Epoch)
  std::atomic<int64_t> FQueuedFrames{0};   // see GetQueuedFrames; changed under the params lock
  std::atomic<int64_t> FPlayedFrames{0};   // see GetPlayedFrames; changed under the params lock
  std::atomic<bool> FQueueEmptied{false};
  std::atomic<bool> FStartResumed{false};
  std::atomic<int32_t> FStopping{0};
  std::atomic<int64_t> FStartInterval{0};
  std::atomic<uint64_t> FUnderruns{0};  // written by the wave thread only
  std::mutex FOnQueueEmptySection;
  TNotifyEvent FOnQueueEmpty;              // FOnQueueEmptySection
  TNotifyEvent FOnPlayed;                  // FOnQueueEmptySection
  std::atomic<bool> FPlayedPosted{false};  // an OnPlayed call waits for the UI thread
  mutable std::mutex FEventSection;
  TSLErrorEvent FOnError;      // FEventSection
  TSLWarningEvent FOnWarning;  // FEventSection
};
