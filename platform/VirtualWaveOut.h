#pragma once
// The virtual wave-out device: plays into nothing at the format's rate on a clock of its own, so that
// timing-dependent behaviour runs without a sound card. A buffer comes back as done when the clock has
// passed its last frame; pause freezes the play position, restart goes on from it, reset drops the
// rest. Optionally everything played is appended to a WAV file (the capture).
//
// The clock (TVirtualWaveOutClock) is shared by the devices of a driver:
// - Scaled(speed): device time is wall-clock time × speed (1 = real time; 10 plays ten times faster).
// - Manual(): device time moves only by Advance. Advance returns once every device on the clock has
//   played up to the new time and its callbacks have returned, so tests see exact, repeatable results.
//
// The device's thread is named "waveout-virtual". A device plays from the moment it has data and is
// not paused; when its queue runs dry it waits, and the next write starts playing at that write's time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/FutexCondition.h"
#include "platform/WaveOut.h"

class TVirtualWaveOut;
class TWaveCaptureFile;

class TVirtualWaveOutClock {
 public:
  using Duration = std::chrono::nanoseconds;

  static std::shared_ptr<TVirtualWaveOutClock> Scaled(double speed);
  static std::shared_ptr<TVirtualWaveOutClock> Manual();

  // Any thread. Device time since the clock was made.
  Duration Now() const;
  // Manual clocks only (an assertion otherwise). Any thread but a device callback's; takes FMutex,
  // then each device's lock in turn, and waits for each device's thread.
  void Advance(Duration step);

  // For the devices: the wall-clock moment at which device time reaches t; time_point::max() for a
  // manual clock, whose devices wait to be woken by Advance. Any thread.
  std::chrono::steady_clock::time_point WallTimeAt(Duration t) const;
  // A device registers when it is made and leaves when it is destroyed; any thread. Take FMutex.
  void Attach(TVirtualWaveOut* device);
  void Detach(TVirtualWaveOut* device);

 private:
  TVirtualWaveOutClock(bool manual, double speed);

  const bool FManual;
  const double FSpeed;
  const std::chrono::steady_clock::time_point FOrigin;
  std::atomic<int64_t> FManualNow{0};  // ns; written by Advance under FMutex, read anywhere
  // Guards FDevices and serialises Advance. Lock order: FMutex, then a device's lock.
  std::mutex FMutex;
  std::vector<TVirtualWaveOut*> FDevices;
};

// One open virtual device; made by TVirtualWaveOutDriver.
class TVirtualWaveOut : public TWaveOutDevice {
 public:
  TVirtualWaveOut(const TWaveOutFormat& format, std::shared_ptr<TVirtualWaveOutClock> clock,
                  std::shared_ptr<TWaveCaptureFile> capture);
  ~TVirtualWaveOut() override;

  // Called by the clock's Advance after it moved the time: returns once the device's thread has made a
  // pass that began after this call (so it played up to the new time) and delivered every callback
  // that pass produced; at once when the thread has ended or was never started. Takes FMutex.
  void Sync();

 protected:
  void Run() override;
  void Wake() override;
  void OnWrite() override;
  void OnPause() override;
  void OnRestart() override;
  void OnReset() override;

 private:
  using Duration = TVirtualWaveOutClock::Duration;
  // Plays every frame due by device time now (FMutex held).
  void CatchUp(Duration now);
  // The device time at which the head buffer's last frame is due; Duration::max() when nothing plays.
  // Finishes buffers with no whole frame on the way (FMutex held).
  Duration NextDue();

  const std::shared_ptr<TVirtualWaveOutClock> FClock;
  const std::shared_ptr<TWaveCaptureFile> FCapture;  // null without capture

  // Guarded by FMutex (the base's). While running, the frames due by device time t are
  // (t - FAnchor) × rate; FPlayedSinceAnchor of them have been played.
  Duration FAnchor{0};
  int64_t FPlayedSinceAnchor = 0;
  bool FRunning = false;  // the play position moves (data and not paused)
  bool FWakeRequested = false;
  uint64_t FSyncTicket = 0;    // Sync calls made so far
  uint64_t FServedTicket = 0;  // the ticket current when the thread's last finished pass began
  bool FThreadEnded = false;
  TFutexCondition FWakeup;            // the thread waits here (once per played buffer)
  std::condition_variable FCaughtUp;  // Sync waits here
};

// Makes virtual devices on one clock; one device id (0, named "Saitomat virtual device") besides
// WAVE_MAPPER. With a capture path, every device appends what it plays to that WAV file: a missing or
// empty file is started with the device's format; an existing one is appended to when its format is the
// same and its data chunk comes last; otherwise the open fails (WAVERR_BADFORMAT for another format,
// MMSYSERR_ERROR for a file that cannot be created or read as such a WAV file). If a later write to the
// file fails, capturing stops with a message on stderr and playing goes on.
class TVirtualWaveOutDriver : public TWaveOutDriver {
 public:
  explicit TVirtualWaveOutDriver(std::shared_ptr<TVirtualWaveOutClock> clock, std::string capturePath = "");
  ~TVirtualWaveOutDriver() override;

  // Any thread.
  UINT GetNumDevs() override;
  MMRESULT GetDevCaps(UINT id, WAVEOUTCAPSW& caps) override;
  MMRESULT Open(UINT id, const TWaveOutFormat& format, std::shared_ptr<TWaveOutDevice>& device) override;
  // Without opening: the capture file keeps the format of the streams that really play.
  MMRESULT Query(UINT id, const TWaveOutFormat& format) override;

  const std::string& CapturePath() const { return FCapturePath; }

 private:
  const std::shared_ptr<TVirtualWaveOutClock> FClock;
  const std::string FCapturePath;
  std::mutex FMutex;  // guards FCapture
  // The capture file, shared by the devices open on it; made at the first open, kept while any is open.
  std::weak_ptr<TWaveCaptureFile> FCapture;
};
