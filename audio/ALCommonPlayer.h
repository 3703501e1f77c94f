#pragma once
// The common player: the base of the engine's file players. A concrete player (TALWavePlayer) opens a
// file and reads sample frames from it; the common player turns them into frames (audio buffers of at
// most BufferSize samples), sends each through its output pin, keeps the play position, reports
// progress once per frame and stops, wraps round or restarts at the end of its play range. It agrees
// through the output pin on who paces the chain and runs a clock generator of its own when it paces
// itself (interval: frame delay × 10000 units of 100 ns, 23 ms for 1024 frames at 44.1 kHz).
//
// TALBasicCommonPlayer: state, pins, pacing, events, start, stop, pause and resume.
// TALCommonPlayer: position, play range (TALAudioPlayerSegment) and frame generation.
//
// Frames: the player reads ahead the file read-ahead's window (32 to 256 KiB, less the more files are
// open: FileReadAhead.h) of whole frames at a time into a store (FInternalBuffer) and hands out each frame as
// a view of its part of that store (CreateRange), so no sample is copied or cleared on the way; a frame is
// copied together only across the end of what a read gave. A store is filled again only when no frame holds
// it any more, else a new one takes the next read, so frames never change once made.
//
// States (Enabled / Opened / Paused): made in code false/false/false; opened by Open (false/true);
// streaming by Start (true/true/false, the clock generator ticking when the player paces itself);
// paused (true/true/true, no clock generator); past the end of its run (still true/true/false), once a
// frame has told the consumer that the data ended and queued the stop, the frames due until that stop
// runs making nothing; ended, when the queued stop at the end of a run has run (false/false,
// CurrentSample = StopSample + 1); stopped by Stop (false/false). Start on an ended or stopped player
// opens the file again and plays from the run's first sample. A stream started after the one whose run
// ended is not stopped by the queued stop, nor is a player moved back into its run before that stop
// ran: playing, it tells the consumer that the stream goes on and plays on from its new place; paused,
// it waits there to be resumed. The end of the run it is in then queues a stop of its own.
//
// Threads:
// - the user-interface thread: every public operation in the program, OnProgress, and the stop at the
//   end of a run with its OnStop (both queued through the main-thread dispatch, the player as object);
// - the clock generator's thread ("clock <name>"): IntPump, hence GenerateSoundFrame, ReadSamples and
//   SubmitBuffer; a consumer's handling of a frame runs on it too;
// - a foreign pace-setter's thread (ProcessMasterPump) or an external clock's (ClockTick);
// - whatever thread sends an operation to the output pin (OutputPinOperation).
//
// Locks: the component lock (GetLock), shared by the pins and the play segment, is the only lock of
// the player apart from FClockGenSection, a leaf that guards FClockGen alone and is never held while
// the generator is destroyed. Write section: property writes, IntStart, IntPump (the whole frame, its
// submission included), ProcessMasterPump, OutputPinOperation, SetCurrentSample, SetCurrentTime, Close,
// and the concrete player's OpenFile, StartStream and ResetReadPosition. Read section: WaveFormat,
// SamplesCount, CurrentSample, CurrentTime, DurationTime. Stop section: IntStop while it queues,
// CloseStream, BeforeDestruction. While another thread holds or awaits a stop section, a write request
// goes on without the lock; IntPump and ProcessMasterPump then make no frame, so a tick never works on
// a player that is being stopped. Fields touched outside the lock (the flags below) are atomic.
//
// Destruction: free the player through its TComponentPtr (TLockComponent::Free): BeforeDestruction
// stops the stream (a plain stop down the pin, the file closed, OnStop on the freeing thread), ends
// the clock generator and drops the calls still queued with the player.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/ALAudioFormat.h"
#include "audio/ALSimpleAudioBuffer.h"
#include "audio/ALStreamTypes.h"
#include "framework/ClockGen.h"
#include "framework/DisabledPersistent.h"
#include "framework/LockComponent.h"
#include "framework/OWPins.h"
#include "framework/SLEvents.h"

enum class TSLClockSource : uint8_t { csAuto, csInternal, csExternal };

// A player's conversions between sample positions and times (100-ns units) at a sample rate, both
// truncating; a time is 0 while the rate is 0.
int64_t SamplesToTime(int64_t samples, uint32_t rate);
int64_t TimeToSamples(int64_t time, uint32_t rate);

// Progress of a player: its run's first and last sample and the position after the frame.
using TLPProgressEvent = std::function<void(TLockComponent& Sender, int64_t StartSample, int64_t EndSample,
                                            int64_t CurrentSample)>;

class TALBasicCommonPlayer : public TLockComponent {
 public:
  explicit TALBasicCommonPlayer(TLockComponent* owner);
  ~TALBasicCommonPlayer() override;

  // UI thread. Start: Enabled = true. Stop: Enabled = false.
  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  // UI thread. Opens the file when not open (its format, length and frame delay become known; nothing
  // starts). Raises ESLException when the file cannot be opened and OnError does not handle it.
  void Open();
  // UI thread. When open: an end stop down the pin and the file closed; no OnStop. Enabled and Paused
  // stay as they are. Takes the write section, so a frame in progress finishes first.
  void Close();
  // UI thread; no lock of their own (Paused takes the write section around them).
  void Pause();
  void Resume();
  // Any thread: makes a frame when the clock is external or the player is paused.
  void Pump();

  // Properties; any thread, each write under the write section, notifying only on a real change.
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value);
  std::string GetFileName() const;
  void SetFileName(const std::string& value);
  bool GetRestartOnNewFile() const { return FRestartOnNewFile; }
  void SetRestartOnNewFile(bool value) { SetProperty(FRestartOnNewFile, value); }
  uint32_t GetPumpPriority() const { return FPumpPriority; }
  void SetPumpPriority(uint32_t value) { SetProperty(FPumpPriority, value); }
  bool GetPaused() const { return FPaused; }
  void SetPaused(bool value);
  bool GetLoop() const { return FLoop; }
  void SetLoop(bool value) { SetProperty(FLoop, value); }
  TSLClockSource GetClockSource() const { return FClockSource; }
  void SetClockSource(TSLClockSource value) { SetProperty(FClockSource, value); }
  int32_t GetBufferSize() const { return FBufferSize; }
  // Values below 1 become 1.
  void SetBufferSize(int32_t value);
  void SetOnProgress(TLPProgressEvent value);
  // The positions at which OnProgress would change nothing that shows (the same time text, the slider's
  // handle in the same place): the progress call of a frame that ends at a sample in [From, To) is
  // queued without waking the UI thread and runs in the dispatch's next round with the next call that
  // wakes it. Empty (From >= To) after creation: every call wakes. Any thread; write section.
  void SetQuietProgress(int64_t From, int64_t To);
  void SetOnStop(TNotifyEvent value);

  TALOWAudioSourcePin& GetOutputPin() const { return *FOutputPin; }
  TOWInt64TimeRangedStatePin& GetProgressPin() const { return *FProgressPin; }
  TOWClockMultiSinkPin& GetClockPin() const { return *FClockPin; }

  // Read section: a copy of the emitted format when open, else 40 zero bytes.
  TALWaveFormatExtensible GetWaveFormat() const;
  bool GetOpened() const { return FOpened; }
  // Milliseconds between frames when the player paces itself (known once the file is open).
  int32_t GetFrameDelay() const;
  // Whether a clock generator of the player's own exists (tests; diagnostics).
  bool HasClockGen() const;
  // Test hook: holds the player's clock thread as a system that does not run it would (see
  // TSLClockGen::Stall). Only while the player has a clock.
  [[nodiscard]] TSLClockGen::TStall StallClock();

  // Position and time; TALCommonPlayer implements them. Times count 100-ns units.
  virtual int64_t GetSamplesCount() const = 0;
  virtual int64_t GetCurrentSample() const = 0;
  virtual void SetCurrentSample(int64_t value) = 0;
  virtual int64_t GetCurrentTime() const = 0;
  virtual void SetCurrentTime(int64_t value) = 0;
  virtual int64_t GetDurationTime() const = 0;

 protected:
  // File operations of the concrete player. OpenFile: open FileName; on success set FWaveFormat,
  // FLength, FFrameDelay and the stream's first sample, and FOpened = true. CloseFile: release the
  // file (FOpened is the caller's). StartStream: open when needed, set up the run, announce the stream
  // and start the clock (see TALWavePlayer).
  virtual void OpenFile() = 0;
  virtual void CloseFile() = 0;
  virtual void IntPump() = 0;
  virtual void StartStream(bool AForceStart) = 0;

  void ComponentInitialized(bool createdInCode) override;
  void BeforeDestruction() override;

  // Pump negotiation, then StartStream. Write section.
  void IntStart(bool AForceStart);
  // Clears Enabled at once, then queues CloseStream through the main-thread dispatch (at once on the
  // UI thread) when the file is open.
  void IntStop(bool SendStop, bool DestroyTimer, bool IsEndStop);
  // Stop section; only when open: the stop down the pin, the file closed, OnStop on this thread.
  void CloseStream(bool SendStop, bool DestroyTimer, bool IsEndStop);
  // Any thread. CreateTimer makes frames possible and, when the player paces itself with its own
  // clock, makes the clock generator. DestroyTimer ends it; it lets go of this thread's holds of the
  // component lock while the generator's thread finishes its tick.
  void CreateTimer();
  void DestroyTimer();
  bool IsExternalClock() const;
  // The identity the player gives as a pump.
  const void* PumpIdentity() const { return static_cast<const TLockComponent*>(this); }
  // Queues call through the main-thread dispatch with the player as its object; one that is not
  // urgent waits for the next call that wakes the UI thread.
  void QueueCall(std::function<void()> call, bool urgent = true);

  std::unique_ptr<TALOWAudioSourcePin> FOutputPin;
  std::unique_ptr<TOWInt64TimeRangedStatePin> FProgressPin;
  std::unique_ptr<TOWClockMultiSinkPin> FClockPin;
  // Written at once by IntStop (before any section) and read by ticks: atomic.
  std::atomic<bool> FEnabled = true;
  std::string FFileName;  // component lock
  std::atomic<TSLClockSource> FClockSource = TSLClockSource::csAuto;
  std::atomic<uint32_t> FPumpPriority = 0;
  std::atomic<bool> FRestartOnNewFile = true;
  std::atomic<int32_t> FBufferSize = 1024;
  std::atomic<bool> FPaused = false;
  std::atomic<bool> FLoop = false;
  int32_t FFrameDelay = 0;  // component lock
  // Frames are made with its rate, valid bits, channels and mask; the concrete player keeps the valid
  // bits' container equal to the stream's block so that a read fills a frame exactly.
  TALWaveFormatExtensible FWaveFormat{};  // component lock
  std::atomic<bool> FOpened = false;
  bool FRunning = false;              // component lock
  TLPProgressEvent FOnProgress;       // component lock
  int64_t FQuietProgressFrom = 0;     // component lock
  int64_t FQuietProgressTo = 0;       // component lock
  TNotifyEvent FOnStop;               // component lock
  bool FIsPump = false;               // component lock
  const void* FMasterPump = nullptr;  // component lock; identity only, never dereferenced
  bool FInStartPump = false;          // component lock
  std::atomic<bool> FFirstRequest = true;
  std::atomic<bool> FStreamStarted = false;  // read by ticks before they take the lock
  // Counts the streams closed (by a stop or Close), so that a stop queued at the end of a run can tell
  // that the stream it was queued for has ended already and another may run now.
  std::atomic<uint64_t> FClosedStreams = 0;
  // The consumer has been told that the run's data ended and not since that the stream goes on (a
  // resume tells it so): every frame past the end until the stop runs would tell it again, taking its
  // locks each time. Cleared by Resume, which takes no lock of its own: atomic.
  std::atomic<bool> FEndTold = false;
  // The stop at the end of the run is queued and the player has not been moved back into its run
  // since: the frames past the end until it runs queue no other.
  bool FEndStopQueued = false;    // component lock
  int32_t FPumpCounter = 0;       // component lock
  uint32_t FLastOperationID = 0;  // component lock

 private:
  bool OutputPinOperation(const IOWNotifyOperation& operation);
  void ProcessMasterPump(const void* APump, uint32_t AOperationID);
  void ClockTick();
  void ClockPinNotification();

  mutable std::mutex FClockGenSection;
  std::unique_ptr<TSLClockGen> FClockGen;  // FClockGenSection
};

// The play range of a player: when Enabled, only StartSample to StopSample (inclusive) is played.
// Works under the player's lock; each bound follows the other so that StartSample <= StopSample.
class TALAudioPlayerSegment : public TDisabledPersistent {
 public:
  using TDisabledPersistent::TDisabledPersistent;

  // Any thread; read section.
  int64_t GetStartSample() const;
  int64_t GetStopSample() const;
  // Any thread; write section. Values below 0 become 0; StopSample rises to a new StartSample above
  // it, StartSample falls to a new StopSample below it.
  void SetStartSample(int64_t value);
  void SetStopSample(int64_t value);

 protected:
  bool AssignProperties(const TLockPersistent& source) override;

 private:
  int64_t FStartSample = 0;   // owner's lock
  int64_t FStopSample = 100;  // owner's lock
};

class TALCommonPlayer : public TALBasicCommonPlayer {
 public:
  explicit TALCommonPlayer(TLockComponent* owner);

  TALAudioPlayerSegment& GetPlaySegment() const { return *FPlaySegment; }
  // Copies Enabled, StartSample and StopSample.
  void SetPlaySegment(const TALAudioPlayerSegment& value) { FPlaySegment->Assign(value); }

  // Read section. Times: position × 10000000 / the sample rate, truncating; 0 while the rate is 0.
  int64_t GetSamplesCount() const override;
  int64_t GetCurrentSample() const override;
  int64_t GetCurrentTime() const override;
  int64_t GetDurationTime() const override;
  // Write section. A new position resets the read position and sends one flush down the pin; the
  // same position does nothing. Not checked against the length or the range. A playing player past the
  // end of its run and moved back into it also sends a resume down the pin (see the states above).
  void SetCurrentSample(int64_t value) override;
  // Write section. Always resets the read position; never flushes, never notifies; a resume down the
  // pin as SetCurrentSample.
  void SetCurrentTime(int64_t value) override;
  // Read section. Streaming (enabled and open) past the end of its run: the run's data has ended and
  // the stop that ends the stream still waits for the user-interface thread.
  bool GetRunEnded() const;

 protected:
  // Write section (ticks, Pump, Resume).
  void IntPump() override;
  // Drops what the read-ahead holds (FInternalPosition = FInternalSize = 0); the concrete player also
  // moves its file read position to FSample and drops any decoded leftover.
  virtual void ResetReadPosition();
  // Writes up to ACount sample frames in the emitted format at ABuffer, continuing from the file read
  // position; answers how many, 0 at the end of the data (only there: the run then ends, also before
  // the stated length), -1 when the read failed. Inside IntPump.
  virtual int32_t ReadSamples(uint8_t* ABuffer, int32_t ACount) = 0;
  // Delivers any text belonging to the coming frame. Inside IntPump.
  virtual void ReadCaption() {}

  std::unique_ptr<TALAudioPlayerSegment> FPlaySegment;
  // The read-ahead: frames read from FSample on, of which FInternalPosition to FInternalSize - 1 are
  // still to be played. Frames are views of its store; each fill that cannot reuse the store (a frame
  // still holds it) reads into a new one, so a store never changes under a frame.
  IALAudioBufferPtr FInternalBuffer;  // component lock; made when the stream starts, then at fills
  int32_t FInternalPosition = 0;      // component lock
  int32_t FInternalSize = 0;          // component lock
  int64_t FStartSample = 0;           // component lock
  int64_t FStopSample = 0;            // component lock
  int64_t FSample = 0;                // component lock
  int64_t FLength = 0;                // component lock
  bool FFirstBuffer = false;          // component lock
  // The last frame's reads found the end of the data (ReadSamples answered 0); IntPump ends the run.
  bool FDataEnded = false;  // component lock
  // Counts the moves made from outside the run (SetCurrentSample to a new place, SetCurrentTime), so
  // that IntPump sees one made while its frame was made.
  uint64_t FMoves = 0;  // component lock

 private:
  // After FSample was set from outside the run. Write section.
  void Moved();
  // One frame from the file, or nullptr; reports progress for every frame attempted.
  IALAudioBufferPtr GenerateSoundFrame();
  // Fills the read-ahead from the file read position with up to AWanted frames (at least one), into a
  // store of whole frames of ABufferSize; answers what ReadSamples answered.
  int32_t FillReadAhead(int32_t ABufferSize, int64_t AWanted);
  // A frame of ACount samples copied from the read-ahead, which holds some but fewer, filling it again
  // until the frame is full or the reads end (the frame is then cut to what it holds); N answers the
  // samples it holds.
  IALAudioBufferPtr CopyFrame(int32_t ACount, int32_t ABufferSize, int64_t AWanted, int32_t& N);
  void ReportProgress();
  uint32_t Rate() const { return FWaveFormat.Format.nSamplesPerSec; }
};
