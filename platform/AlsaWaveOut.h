#pragma once
// The ALSA wave-out device: plays on an ALSA PCM (the system's "default" for WAVE_MAPPER, else the
// output-capable PCMs of the system's list by index). 8-bit unsigned, 16-, 24- (3-byte) and 32-bit
// signed little-endian interleaved samples, any channel count and rate the PCM accepts.
//
// A feeding thread ("waveout-alsa", at tpHighest where the system allows it) writes the queued buffers into
// the PCM's ring (about 100 ms, non-blocking writes) and returns each buffer as done once all of its frames
// are in the ring. It sleeps in poll() on the PCM's descriptors and an eventfd, so a write, pause, restart,
// reset or close always wakes it, and it never blocks inside ALSA while holding the device's lock.
// - Pause pauses the PCM where the hardware can pause; elsewhere it drops what is in the ring (up to
//   one ring of sound is lost there).
// - Reset drops the ring and returns every queued buffer.
// - An underrun (the ring ran empty, also between streams) is counted and recovered; a PCM that
//   cannot be recovered (unplugged) is marked failed: from then on buffers are returned as soon as they
//   are written, unplayed, so that nothing waits for a device that is gone.
// ALSA's own error printing is switched off for the process: failures come back as result codes.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WaveOut.h"

struct _snd_pcm;

class TAlsaWaveOut : public TWaveOutDevice {
 public:
  // Opens PCM name for the format (no thread yet); MMSYSERR_NODRIVER when there is no such PCM or no
  // sound card behind it, MMSYSERR_ALLOCATED when it is busy, WAVERR_BADFORMAT when it refuses the
  // format. Any thread.
  static MMRESULT Open(const std::string& name, const TWaveOutFormat& format,
                       std::shared_ptr<TWaveOutDevice>& device);
  ~TAlsaWaveOut() override;

  // Underruns recovered so far. Any thread.
  uint64_t Underruns() const { return FUnderruns.load(std::memory_order_relaxed); }

 protected:
  void Run() override;
  void Wake() override;
  void OnPause() override;
  void OnRestart() override;
  void OnReset() override;
  // The frames in ALSA's ring that the card has not played yet.
  uint32_t Delay() override;

 private:
  TAlsaWaveOut(const TWaveOutFormat& format, _snd_pcm* pcm, int eventFd, bool canPause,
               unsigned long bufferFrames);
  // Writes what fits of the head buffer; false when the ring is full (wait for room). FMutex held.
  bool Feed();
  // Starts a PCM that holds sound but has not reached its start threshold (the end of a stream).
  void StartIfPrepared();
  void Recover(long error);

  // Set at open, read-only afterwards; the PCM itself is used only under FMutex (the base's).
  _snd_pcm* const FPcm;
  const int FEventFd;
  const bool FCanPause;
  const unsigned long FBufferFrames;
  bool FFailed = false;  // guarded by FMutex
  std::atomic<uint64_t> FUnderruns{0};
};

class TAlsaWaveOutDriver : public TWaveOutDriver {
 public:
  // Any thread. GetNumDevs reads the system's list anew; GetDevCaps and Open use the list last read
  // (reading it at their first use), so that ids stay put while a caller walks them and a walk does not
  // pay for one enumeration per id.
  UINT GetNumDevs() override;
  MMRESULT GetDevCaps(UINT id, WAVEOUTCAPSW& caps) override;
  MMRESULT Open(UINT id, const TWaveOutFormat& format, std::shared_ptr<TWaveOutDevice>& device) override;

  // The names of the output-capable PCMs, in the order of the system's list: device id i is entry i.
  static std::vector<std::string> DeviceNames();

 private:
  // The name of device id (or "default" for WAVE_MAPPER); false for an id beyond the list.
  bool NameOf(UINT id, std::string& name);

  // Guards FNames and FListed; taken before the process-wide lock around ALSA's configuration calls.
  std::mutex FMutex;
  std::vector<std::string> FNames;
  bool FListed = false;
};
