/*
 * Plays wave data on an ALSA PCM and lists the PCMs a caller can choose. Open opens the PCM
 * without blocking, configures it and creates an eventfd; the device takes both and closes them on
 * destruction. The feeding thread's Run loop delivers pending events, writes the head buffer into
 * the ring through Feed, and sleeps in poll on the eventfd, plus the PCM's descriptors while the
 * ring is full. Recover re-prepares the PCM after an underrun or suspend and otherwise sets
 * FFailed, after which Feed consumes buffers without writing them. The driver caches the output
 * PCM names under FMutex and opens the PCM whose name an id maps to.
 */
#include "platform/AlsaWaveOut.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// ALSA's name hints and its configuration cache are read and updated by every enumeration and open;
// one lock keeps those calls of this process in turn.
std::mutex& AlsaConfigMutex() {
  // A function-local static is built once, safely, at first use, so every caller shares one lock.
  static std::mutex mutex;
  return mutex;
}

// Drops every message; the variadic signature is the one snd_lib_error_set_handler expects.
void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its errors to stderr unless told otherwise; here they come back as result codes.
void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(SilentErrorHandler); });
}

// Wishes only: a 100 ms ring of 25 ms periods, so four periods per ring when the PCM grants both
// exactly.
constexpr unsigned kBufferMicroseconds = 100'000;
constexpr unsigned kPeriodMicroseconds = 25'000;

// ALSA answers negative errno values, hence the negation: -EBUSY becomes EBUSY and maps to
// MMSYSERR_ALLOCATED; any errno not listed maps to MMSYSERR_ERROR.
MMRESULT OpenError(int error) {
  switch (-error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return MMSYSERR_NODRIVER;
    case EBUSY:
    case EAGAIN:
      return MMSYSERR_ALLOCATED;
    case ENOMEM:
      return MMSYSERR_NOMEM;
    default:
      return MMSYSERR_ERROR;
  }
}

// Any width other than 8, 16 or 24, 32 included, asks for S32_LE; a PCM that refuses it fails
// set_format below with WAVERR_BADFORMAT.
snd_pcm_format_t SampleFormat(uint16_t bits) {
  switch (bits) {
    case 8:
      return SND_PCM_FORMAT_U8;
    case 16:
      return SND_PCM_FORMAT_S16_LE;
    case 24:
      return SND_PCM_FORMAT_S24_3LE;
    default:
      return SND_PCM_FORMAT_S32_LE;
  }
}

// Sets up hardware and software parameters; answers the result code.
MMRESULT Configure(snd_pcm_t* pcm, const TWaveOutFormat& format, bool& canPause,
                   snd_pcm_uframes_t& bufferFrames) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  // Starts from every configuration the PCM supports; each setter below narrows it.
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return MMSYSERR_ERROR;
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SampleFormat(format.BitsPerSample)) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, format.Channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, format.SamplesPerSec, 0) < 0) {
    return WAVERR_BADFORMAT;
  }
  // Sizes are wishes: the PCM picks the nearest it can do, and any is fine.
  unsigned bufferTime = kBufferMicroseconds;
  unsigned periodTime = kPeriodMicroseconds;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr);
  // Installs the chosen configuration and leaves the PCM PREPARED; the getters below read what was
  // actually granted.
  if (snd_pcm_hw_params(pcm, hw) < 0) return WAVERR_BADFORMAT;
  canPause = snd_pcm_hw_params_can_pause(hw) == 1;
  snd_pcm_uframes_t period = 0;
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  // At 44100 Hz a granted 100 ms ring is 4410 frames; StartIfPrepared compares avail against this
  // value.
  snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return MMSYSERR_ERROR;
  // Start once a period is in the ring rather than a full ring, so that short sounds start soon;
  // the tail of a stream that never fills a period is started by hand (StartIfPrepared).
  const snd_pcm_uframes_t start = std::max<snd_pcm_uframes_t>(period, 1);
  // avail_min equal to the threshold makes poll report room only once a whole period is free, not
  // after every played frame.
  if (snd_pcm_sw_params_set_start_threshold(pcm, sw, start) < 0 ||
      snd_pcm_sw_params_set_avail_min(pcm, sw, start) < 0 || snd_pcm_sw_params(pcm, sw) < 0) {
    return MMSYSERR_ERROR;
  }
  return MMSYSERR_NOERROR;
}

}  // namespace

// --- device ---------------------------------------------------------------------------------------

TAlsaWaveOut::TAlsaWaveOut(const TWaveOutFormat& format, snd_pcm_t* pcm, int eventFd, bool canPause,
                           unsigned long bufferFrames)
    : TWaveOutDevice(format, "waveout-alsa", TThreadPriority::tpHighest),
      FPcm(pcm),
      FEventFd(eventFd),
      FCanPause(canPause),
      FBufferFrames(bufferFrames) {}

MMRESULT TAlsaWaveOut::Open(const std::string& name, const TWaveOutFormat& format,
                            std::shared_ptr<TWaveOutDevice>& device) {
  // Must run before the first ALSA call, or that call could still print.
  SilenceAlsa();
  snd_pcm_t* pcm = nullptr;
  {
    std::lock_guard guard(AlsaConfigMutex());
    // Only the open is serialized by the process-wide lock; Configure runs outside it.
    // Non-blocking mode makes a busy device fail at once, and later writes return -EAGAIN instead
    // of waiting.
    if (int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); err < 0) {
      return OpenError(err);
    }
  }
  bool canPause = false;
  snd_pcm_uframes_t bufferFrames = 0;
  MMRESULT r = Configure(pcm, format, canPause, bufferFrames);
  // The eventfd is created only after a successful configure; on any failure the PCM is closed
  // here, so nothing is left open.
  const int eventFd = r == MMSYSERR_NOERROR ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
  if (r == MMSYSERR_NOERROR && eventFd < 0) r = MMSYSERR_NOMEM;
  if (r != MMSYSERR_NOERROR) {
    snd_pcm_close(pcm);
    return r;
  }
  device.reset(new TAlsaWaveOut(format, pcm, eventFd, canPause, bufferFrames));
  return MMSYSERR_NOERROR;
}

TAlsaWaveOut::~TAlsaWaveOut() {
  // The thread is stopped first so that Run no longer touches FPcm while it is dropped and closed.
  StopThread();
  snd_pcm_drop(FPcm);
  snd_pcm_close(FPcm);
  ::close(FEventFd);
}

void TAlsaWaveOut::Run() {
  std::unique_lock lock(FMutex);
  // A negative count counts as 0, and then only the eventfd is polled.
  const int pcmFds = std::max(snd_pcm_poll_descriptors_count(FPcm), 0);
  std::vector<pollfd> fds(1 + pcmFds);
  for (;;) {
    Deliver(lock);
    if (Closing()) break;
    bool waitForRoom = false;
    if (!Paused() && HasData()) {
      // True means progress was made, so the loop goes around at once; false means the ring is
      // full.
      if (Feed()) continue;
      waitForRoom = true;
    } else if (!Paused()) {
      // With nothing queued, a short tail below the start threshold is started here, or it would
      // never play.
      StartIfPrepared();
    }
    fds[0] = {FEventFd, POLLIN, 0};
    int count = 1;
    // The PCM's descriptors are polled only while waiting for room; a ring with room would
    // otherwise wake the thread at once, over and over.
    if (waitForRoom && pcmFds > 0) count += snd_pcm_poll_descriptors(FPcm, &fds[1], pcmFds);
    lock.unlock();
    ::poll(fds.data(), count, -1);
    lock.lock();
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      // One read resets the counter to zero, so several Wake calls collapse into one wakeup.
      [[maybe_unused]] ssize_t n = ::read(FEventFd, &value, sizeof value);
    }
    if (count > 1) {
      // Lets plugins that poll on helper descriptors (timers, sockets) clear them.
      unsigned short revents = 0;
      // ALSA needs this call to translate the descriptors' events; its answer is not used.
      snd_pcm_poll_descriptors_revents(FPcm, &fds[1], count - 1, &revents);
    }
  }
  DeliverClose(lock);
}

bool TAlsaWaveOut::Feed() {
  const char* data = nullptr;
  uint32_t frames = 0;
  if (FFailed) {
    while (HeadSpan(data, frames)) Consume(frames);
    return true;
  }
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(FPcm);
  if (avail < 0) {
    // A negative avail means an underrun or suspend; after Recover the loop tries again.
    Recover(avail);
    return true;
  }
  if (!HeadSpan(data, frames)) return true;
  if (avail == 0) return false;
  // With avail 1000 and a head span of 4410 frames, 1000 frames are written now and the rest in a
  // later pass.
  const snd_pcm_uframes_t count = std::min<snd_pcm_uframes_t>(avail, frames);
  const snd_pcm_sframes_t written = snd_pcm_writei(FPcm, data, count);
  if (written == -EAGAIN || written == 0) return false;
  if (written < 0) {
    Recover(written);
    return true;
  }
  Consume(static_cast<uint32_t>(written));
  // The last queued frames are in the ring, so a stream that never reached the threshold is
  // started.
  if (!HeadSpan(data, frames)) StartIfPrepared();
  return true;
}

uint32_t TAlsaWaveOut::Delay() {
  snd_pcm_sframes_t delay = 0;
  // Any error, a negative delay or a failed PCM answers 0.
  if (FFailed || snd_pcm_delay(FPcm, &delay) < 0 || delay < 0) return 0;
  return static_cast<uint32_t>(delay);
}

void TAlsaWaveOut::StartIfPrepared() {
  if (FFailed || snd_pcm_state(FPcm) != SND_PCM_STATE_PREPARED) return;
  const snd_pcm_sframes_t avail = snd_pcm_avail(FPcm);
  // avail equals the ring size when the ring is empty, so a smaller avail means frames are
  // waiting; an empty ring is not started.
  if (avail >= 0 && static_cast<unsigned long>(avail) < FBufferFrames) snd_pcm_start(FPcm);
}

// An underrun is counted and re-prepared, a suspend is resumed once and otherwise re-prepared, and
// EINTR is ignored. Any other error, or a recovery that fails, sets FFailed, and nothing here ever
// clears it.
void TAlsaWaveOut::Recover(long error) {
  int err = static_cast<int>(error);
  // snd_pcm_recover would sleep while a suspended device resumes; this thread must stay wakeable.
  if (err == -EPIPE) {
    FUnderruns.fetch_add(1, std::memory_order_relaxed);
    err = snd_pcm_prepare(FPcm);
  } else if (err == -ESTRPIPE) {
    err = snd_pcm_resume(FPcm);
    if (err < 0) err = snd_pcm_prepare(FPcm);
  } else if (err == -EINTR) {
    err = 0;
  }
  if (err < 0) FFailed = true;
}

void TAlsaWaveOut::Wake() {
  const uint64_t one = 1;
  // Adds 1 to the eventfd counter, which makes poll in Run return; a failed write is ignored.
  [[maybe_unused]] ssize_t n = ::write(FEventFd, &one, sizeof one);
}

void TAlsaWaveOut::OnPause() {
  if (FFailed || snd_pcm_state(FPcm) != SND_PCM_STATE_RUNNING) return;
  if (FCanPause && snd_pcm_pause(FPcm, 1) == 0) return;
  // Without a hardware pause, dropping discards what is in the ring; prepare makes the PCM
  // writable again.
  snd_pcm_drop(FPcm);
  if (snd_pcm_prepare(FPcm) < 0) FFailed = true;
}

void TAlsaWaveOut::OnRestart() {
  // After a drop-based pause the PCM is PREPARED, not PAUSED, so nothing is done here and the next
  // Feed refills it.
  if (FFailed || snd_pcm_state(FPcm) != SND_PCM_STATE_PAUSED) return;
  if (snd_pcm_pause(FPcm, 0) == 0) return;
  snd_pcm_drop(FPcm);
  if (snd_pcm_prepare(FPcm) < 0) FFailed = true;
}

void TAlsaWaveOut::OnReset() {
  if (FFailed) return;
  snd_pcm_drop(FPcm);
  if (snd_pcm_prepare(FPcm) < 0) FFailed = true;
}

// --- driver ---------------------------------------------------------------------------------------

std::vector<std::string> TAlsaWaveOutDriver::DeviceNames() {
  SilenceAlsa();
  // Held for the whole enumeration, because hints read ALSA's shared configuration.
  std::lock_guard guard(AlsaConfigMutex());
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return names;
  // The hint array ends with a null entry.
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* io = snd_device_name_get_hint(*hint, "IOID");
    // No IOID means both directions.
    if (name != nullptr && (io == nullptr || std::strcmp(io, "Output") == 0)) names.emplace_back(name);
    // Hint strings are allocated with malloc; free(nullptr) does nothing.
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

UINT TAlsaWaveOutDriver::GetNumDevs() {
  // Enumerates before taking FMutex, so the lock is held only for the swap.
  std::vector<std::string> names = DeviceNames();
  std::lock_guard guard(FMutex);
  FNames = std::move(names);
  FListed = true;
  return static_cast<UINT>(FNames.size());
}

bool TAlsaWaveOutDriver::NameOf(UINT id, std::string& name) {
  if (id == WAVE_MAPPER) {
    name = "default";
    return true;
  }
  std::lock_guard guard(FMutex);
  // The first lookup without a prior GetNumDevs lists the devices itself.
  if (!FListed) {
    FNames = DeviceNames();
    FListed = true;
  }
  if (id >= FNames.size()) return false;
  name = FNames[id];
  return true;
}

MMRESULT TAlsaWaveOutDriver::GetDevCaps(UINT id, WAVEOUTCAPSW& caps) {
  std::string name;
  // WAVE_MAPPER has no caps here, although NameOf resolves it.
  if (id == WAVE_MAPPER || !NameOf(id, name)) return MMSYSERR_BADDEVICEID;
  caps = WAVEOUTCAPSW{};
  WaveOutSetProductName(caps, name);
  return MMSYSERR_NOERROR;
}

MMRESULT TAlsaWaveOutDriver::Open(UINT id, const TWaveOutFormat& format,
                                  std::shared_ptr<TWaveOutDevice>& device) {
  std::string name;
  if (!NameOf(id, name)) return MMSYSERR_BADDEVICEID;
  // For WAVE_MAPPER, this opens "default".
  return TAlsaWaveOut::Open(name, format, device);
}
