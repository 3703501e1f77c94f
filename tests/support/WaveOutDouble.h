#pragma once
// A wave-out driver for tests that fails on demand. Its devices are virtual devices on a manual clock
// (nothing plays until the test advances the clock), so a test decides exactly when buffers finish.
//
//   auto driver = std::make_shared<TWaveOutDouble>();
//   TWaveOutDriverScope scope(driver);            // the process's driver until the scope ends
//   driver->FailNextOpens(1, WAVERR_BADFORMAT);   // the next waveOutOpen answers 32
//   driver->LastDevice()->Unplug();               // every later call on its handle fails
//
// Device list: SetDevices names the devices (default: one, "Double device"); FailCapsAt makes the
// capability query of one index fail.
//
// Threads: every method on any thread; the driver's state is guarded by its mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/VirtualWaveOut.h"
#include "platform/WaveOut.h"

class TWaveOutDoubleDevice : public TVirtualWaveOut {
 public:
  using TVirtualWaveOut::TVirtualWaveOut;

  // The device goes away as an unplugged one would: its thread ends and every later call on its
  // handle answers MMSYSERR_INVALHANDLE; the buffers it holds never come back. Not on its own thread.
  void Unplug() { StopThread(); }
  bool IsPaused() {
    std::lock_guard guard(FMutex);
    return Paused();
  }
  // The frames that the device reports as taken but not played (a sound system's ring).
  void SetDelay(uint32_t AFrames) {
    std::lock_guard guard(FMutex);
    FDelay = AFrames;
  }
  // The first unplayed byte of the head buffer (nullptr when nothing is queued).
  const char* HeadData() {
    std::lock_guard guard(FMutex);
    const char* data = nullptr;
    uint32_t frames = 0;
    return HeadSpan(data, frames) ? data : nullptr;
  }

 protected:
  uint32_t Delay() override { return FDelay; }

 private:
  uint32_t FDelay = 0;  // FMutex
};

class TWaveOutDouble : public TWaveOutDriver {
 public:
  TWaveOutDouble() : FClock(TVirtualWaveOutClock::Manual()) {}

  UINT GetNumDevs() override {
    std::lock_guard guard(FMutex);
    return static_cast<UINT>(FNames.size());
  }
  MMRESULT GetDevCaps(UINT id, WAVEOUTCAPSW& caps) override {
    std::lock_guard guard(FMutex);
    if (id == FFailCapsAt) return FCapsError;
    if (id >= FNames.size()) return MMSYSERR_BADDEVICEID;
    WaveOutSetProductName(caps, FNames[id]);
    return MMSYSERR_NOERROR;
  }
  // Answers what the next open would, without counting as one.
  MMRESULT Query(UINT id, const TWaveOutFormat&) override {
    std::lock_guard guard(FMutex);
    if (FOpenFailures > 0) return FOpenError;
    return id != WAVE_MAPPER && id >= FNames.size() ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR;
  }
  MMRESULT Open(UINT id, const TWaveOutFormat& format, std::shared_ptr<TWaveOutDevice>& device) override {
    std::lock_guard guard(FMutex);
    FOpenIds.push_back(id);
    if (FOpenFailures > 0) {
      --FOpenFailures;
      return FOpenError;
    }
    if (id != WAVE_MAPPER && id >= FNames.size()) return MMSYSERR_BADDEVICEID;
    auto opened = std::make_shared<TWaveOutDoubleDevice>(format, FClock, nullptr);
    FDevices.push_back(opened);
    device = opened;
    return MMSYSERR_NOERROR;
  }

  void FailNextOpens(int count, MMRESULT code) {
    std::lock_guard guard(FMutex);
    FOpenFailures = count;
    FOpenError = code;
  }
  void SetDevices(std::vector<std::string> names) {
    std::lock_guard guard(FMutex);
    FNames = std::move(names);
  }
  void FailCapsAt(UINT id, MMRESULT code) {
    std::lock_guard guard(FMutex);
    FFailCapsAt = id;
    FCapsError = code;
  }
  // Every open asked for (failed ones included), by device id.
  std::vector<UINT> OpenIds() {
    std::lock_guard guard(FMutex);
    return FOpenIds;
  }
  // Devices opened successfully, in order.
  size_t DeviceCount() {
    std::lock_guard guard(FMutex);
    return FDevices.size();
  }
  std::shared_ptr<TWaveOutDoubleDevice> LastDevice() {
    std::lock_guard guard(FMutex);
    return FDevices.empty() ? nullptr : FDevices.back();
  }
  const std::shared_ptr<TVirtualWaveOutClock>& Clock() const { return FClock; }

 private:
  const std::shared_ptr<TVirtualWaveOutClock> FClock;
  std::mutex FMutex;
  std::vector<std::string> FNames{"Double device"};  // guarded by FMutex (as every field below)
  UINT FFailCapsAt = static_cast<UINT>(-2);
  MMRESULT FCapsError = MMSYSERR_NOERROR;
  int FOpenFailures = 0;
  MMRESULT FOpenError = MMSYSERR_NOERROR;
  std::vector<UINT> FOpenIds;
  std::vector<std::shared_ptr<TWaveOutDoubleDevice>> FDevices;
};

// Makes driver the process's wave-out driver for the scope's lifetime.
class TWaveOutDriverScope {
 public:
  explicit TWaveOutDriverScope(std::shared_ptr<TWaveOutDriver> driver)
      : FPrevious(WaveOutSetDriver(std::move(driver))) {}
  ~TWaveOutDriverScope() { WaveOutSetDriver(FPrevious); }
  TWaveOutDriverScope(const TWaveOutDriverScope&) = delete;
  TWaveOutDriverScope& operator=(const TWaveOutDriverScope&) = delete;

 private:
  std::shared_ptr<TWaveOutDriver> FPrevious;
};
