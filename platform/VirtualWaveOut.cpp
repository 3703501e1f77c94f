/*
 * Emulates a wave-out device that is paced by a virtual clock instead of hardware, and can record
 * what it plays into a WAV file. The clock either scales steady_clock time or moves only through
 * Advance, which makes each attached device catch up before it returns. Each device thread turns
 * the virtual time since its anchor into frames due, consumes them from the queue and delivers. It
 * then sleeps until the head buffer's end is due. The driver offers one device id, and its open
 * devices share one capture file.
 */
#include "platform/VirtualWaveOut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/Exceptions.h"
#include "platform/WavFile.h"

// Appends played sound to a WAV file: RIFF, WAVE, "fmt " (the format record as given), "data" last.
// The RIFF and data sizes are rewritten after every append, so the file is complete at any moment,
// even when the process is killed. Shared by the devices of one driver; its lock (FMutex) is taken
// under a device's lock and takes no other.
class TWaveCaptureFile {
 public:
  explicit TWaveCaptureFile(std::string path) : FPath(std::move(path)) {}
  ~TWaveCaptureFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TWaveCaptureFile(const TWaveCaptureFile&) = delete;
  TWaveCaptureFile& operator=(const TWaveCaptureFile&) = delete;

  // Any thread. The first call opens the file (creating it, or checking that it can be appended to
  // with this format); later calls check that the format is the one the file holds.
  MMRESULT Begin(const TWaveOutFormat& format) {
    std::lock_guard guard(FMutex);
    // One WAV file holds one format record, so a later device with a different format is refused.
    if (FFd >= 0) return format == FFormat ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    // There is no O_TRUNC, so an existing capture is kept and appended to. Writes are positioned,
    // so no shared file offset is involved.
    const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return MMSYSERR_ERROR;
    struct stat st {};
    MMRESULT r = ::fstat(fd, &st) == 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    if (r == MMSYSERR_NOERROR)
      r = st.st_size == 0 ? StartFile(fd, format) : OpenForAppend(fd, st.st_size, format);
    if (r != MMSYSERR_NOERROR) {
      ::close(fd);
      return r;
    }
    FFd = fd;
    FFormat = format;
    return MMSYSERR_NOERROR;
  }

  // A device's thread or a caller of a device function, under the device's lock.
  void Append(const char* data, size_t bytes) {
    std::lock_guard guard(FMutex);
    // After a failure, appends are dropped without another message, since Fail has already
    // reported it once.
    if (FFd < 0 || FFailed || bytes == 0) return;
    const uint64_t end = FDataOffset + FDataSize + bytes;
    // `end` is the file size after this append. Padded to an even length and less the 8 bytes of
    // the RIFF id and size, it must still fit the 32-bit RIFF size field.
    if (end + (end & 1) - 8 > UINT32_MAX) {
      Fail("it has reached the 4 GiB size limit of a WAV file");
      return;
    }
    // The data goes in before the size fields, so the header never counts bytes that were not
    // written. If a write fails, the file still describes the earlier data.
    if (!WriteAt(FDataOffset + FDataSize, data, bytes)) return;
    FDataSize += bytes;
    const char pad = 0;
    // RIFF chunks have an even length. The pad byte sits just past the data, so the next append
    // overwrites it.
    if ((FDataSize & 1) && !WriteAt(FDataOffset + FDataSize, &pad, 1)) return;
    // The RIFF size counts everything after its own 8-byte header, pad included.
    const uint32_t riffSize = static_cast<uint32_t>(FDataOffset + FDataSize + (FDataSize & 1) - 8);
    const uint32_t dataSize = static_cast<uint32_t>(FDataSize);
    if (!WriteAt(4, &riffSize, 4)) return;
    // The data chunk's size field is the 4 bytes in front of its body.
    WriteAt(FDataOffset - 4, &dataSize, 4);
  }

 private:
  MMRESULT StartFile(int fd, const TWaveOutFormat& format) {
    const std::vector<uint8_t> header = WaveFileHeader(format.Record.data(), format.Record.size(), 0);
    if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
      return MMSYSERR_ERROR;
    // The header is written with a zero data size, and its length is where the sound data begins.
    FDataOffset = header.size();
    FDataSize = 0;
    return MMSYSERR_NOERROR;
  }

  // Walks the chunks of an existing file: its format must be this one and its data chunk must come last.
  MMRESULT OpenForAppend(int fd, uint64_t fileSize, const TWaveOutFormat& format) {
    const auto readAt = [fd](uint64_t offset, void* to, size_t bytes) {
      return ::pread(fd, to, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
    };
    char riff[12];
    if (!readAt(0, riff, 12) || !IsRiffWaveHeader(riff)) return MMSYSERR_ERROR;
    bool formatSeen = false;
    MMRESULT result = MMSYSERR_ERROR;
    const bool walked = WalkRiffChunks(fileSize, readAt, [&](const char* id, uint64_t body, uint32_t size) {
      if (std::memcmp(id, "fmt ", 4) == 0) {
        // The format record is bounded at 1024 bytes and must lie wholly inside the file before it
        // is read.
        if (size < 16 || size > 1024 || body + size > fileSize) return false;
        // The record is zero-filled to at least 18 bytes, so a 16-byte record reads with a zero
        // cbSize.
        std::vector<uint8_t> record(std::max<size_t>(size, 18), 0);
        if (!readAt(body, record.data(), size)) return false;
        TWaveOutFormat existing;
        if (WaveOutReadFormat(record.data(), existing) != MMSYSERR_NOERROR || !(existing == format)) {
          result = WAVERR_BADFORMAT;
          return false;
        }
        formatSeen = true;
      } else if (std::memcmp(id, "data", 4) == 0) {
        // Appends go to the end of the data chunk, so it must come after the format and end
        // exactly at the file's end (padding included). Otherwise the result stays MMSYSERR_ERROR,
        // and the walk stops at data either way.
        if (formatSeen && body + size + (size & 1) == fileSize) {
          FDataOffset = body;
          FDataSize = size;
          result = MMSYSERR_NOERROR;
        }
        return false;
      }
      return true;
    });
    return walked ? result : MMSYSERR_ERROR;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t bytes) {
    if (::pwrite(FFd, data, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes)) return true;
    Fail(std::strerror(errno));
    return false;
  }

  void Fail(const std::string& why) {
    // FFailed is never cleared, so capture stays stopped for the life of this object.
    FFailed = true;
    std::fprintf(stderr, "Capture to %s stopped: %s\n", FPath.c_str(), why.c_str());
  }

  const std::string FPath;
  std::mutex FMutex;  // guards everything below
  int FFd = -1;
  bool FFailed = false;
  TWaveOutFormat FFormat;
  uint64_t FDataOffset = 0;  // file offset of the first data byte
  uint64_t FDataSize = 0;
};

// --- clock ----------------------------------------------------------------------------------------

TVirtualWaveOutClock::TVirtualWaveOutClock(bool manual, double speed)
    : FManual(manual), FSpeed(speed), FOrigin(std::chrono::steady_clock::now()) {}

std::shared_ptr<TVirtualWaveOutClock> TVirtualWaveOutClock::Scaled(double speed) {
  Assert(speed > 0, "A virtual clock's speed must be above 0.");
  return std::shared_ptr<TVirtualWaveOutClock>(new TVirtualWaveOutClock(false, speed));
}

std::shared_ptr<TVirtualWaveOutClock> TVirtualWaveOutClock::Manual() {
  return std::shared_ptr<TVirtualWaveOutClock>(new TVirtualWaveOutClock(true, 1.0));
}

TVirtualWaveOutClock::Duration TVirtualWaveOutClock::Now() const {
  // Manual time is only the sum of the Advance steps. This acquire load pairs with the fetch_add
  // in Advance.
  if (FManual) return Duration(FManualNow.load(std::memory_order_acquire));
  const auto wall = std::chrono::steady_clock::now() - FOrigin;
  // Wall time since the origin is multiplied by the speed. At speed 2, one wall second is two
  // virtual seconds.
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(wall) * FSpeed);
}

// This is the inverse of Now. At speed 2, virtual 3 s falls 1.5 s after the origin. A manual clock
// never reaches a moment by itself, since only Advance moves it.
std::chrono::steady_clock::time_point TVirtualWaveOutClock::WallTimeAt(Duration t) const {
  if (FManual) return std::chrono::steady_clock::time_point::max();
  const std::chrono::duration<double, std::nano> wall = std::chrono::duration<double, std::nano>(t) / FSpeed;
  // Far-off moments (beyond a year) are as good as never: the device is woken before then.
  if (wall > std::chrono::hours(24 * 365)) return std::chrono::steady_clock::time_point::max();
  // Rounded up, so that a device woken at this moment finds its frame due and does not wait again.
  return FOrigin + std::chrono::ceil<std::chrono::steady_clock::duration>(wall);
}

void TVirtualWaveOutClock::Advance(Duration step) {
  Assert(FManual, "Only a manual virtual clock can be advanced.");
  // FMutex is held across the Sync calls, so Detach in a device's destructor waits until the loop
  // is done.
  std::lock_guard guard(FMutex);
  FManualNow.fetch_add(step.count(), std::memory_order_acq_rel);
  // Sync blocks until the device thread has caught up to the advanced time. After Advance, each
  // started device has therefore consumed and delivered what was due.
  for (TVirtualWaveOut* device : FDevices) device->Sync();
}

void TVirtualWaveOutClock::Attach(TVirtualWaveOut* device) {
  std::lock_guard guard(FMutex);
  FDevices.push_back(device);
}

void TVirtualWaveOutClock::Detach(TVirtualWaveOut* device) {
  std::lock_guard guard(FMutex);
  std::erase(FDevices, device);
}

// --- device ---------------------------------------------------------------------------------------

TVirtualWaveOut::TVirtualWaveOut(const TWaveOutFormat& format, std::shared_ptr<TVirtualWaveOutClock> clock,
                                 std::shared_ptr<TWaveCaptureFile> capture)
    : TWaveOutDevice(format, "waveout-virtual", TThreadPriority::tpNormal),
      FClock(std::move(clock)),
      FCapture(std::move(capture)) {
  // Attach pairs with Detach in the destructor, which runs only after StopThread.
  FClock->Attach(this);
}

TVirtualWaveOut::~TVirtualWaveOut() {
  StopThread();
  FClock->Detach(this);
}

void TVirtualWaveOut::Sync() {
  std::unique_lock lock(FMutex);
  if (!Started()) return;
  // Each Sync takes a new ticket after the clock moved. The thread reads the ticket before it
  // reads the time, so a served ticket at least this high means that catch-up saw the new time.
  const uint64_t ticket = ++FSyncTicket;
  Wake();
  // FThreadEnded also ends the wait, so a Sync that races with shutdown does not wait forever.
  FCaughtUp.wait(lock, [&] { return FThreadEnded || FServedTicket >= ticket; });
}

void TVirtualWaveOut::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    Deliver(lock);
    if (Closing()) break;
    // The ticket is read before Now(), so FServedTicket only covers Syncs whose clock advance this
    // pass has seen.
    const uint64_t ticket = FSyncTicket;
    CatchUp(FClock->Now());
    Deliver(lock);
    if (Closing()) break;
    FServedTicket = ticket;
    FCaughtUp.notify_all();
    // If a wake came during this pass, the loop goes round again at once instead of sleeping.
    if (!FWakeRequested) {
      const Duration due = NextDue();
      const auto wall =
          due == Duration::max() ? std::chrono::steady_clock::time_point::max() : FClock->WallTimeAt(due);
      if (wall == std::chrono::steady_clock::time_point::max()) {
        FWakeup.Wait(lock, [this] { return FWakeRequested; });
      } else {
        FWakeup.WaitUntil(lock, wall, [this] { return FWakeRequested; });
      }
    }
    // The flag is cleared only after the wait, and the predicates test it, so a wake requested
    // before sleeping is not lost.
    FWakeRequested = false;
  }
  // This is set before the notify, so waiting Sync callers return once the thread stops.
  FThreadEnded = true;
  FCaughtUp.notify_all();
  DeliverClose(lock);
}

void TVirtualWaveOut::Wake() {
  FWakeRequested = true;
  FWakeup.NotifyOne();
}

void TVirtualWaveOut::CatchUp(Duration now) {
  if (!FRunning) return;
  const uint32_t rate = Format().SamplesPerSec;
  // Frames due equal the nanoseconds since the anchor times the rate, divided by 1e9 and rounded
  // down. At 44100 Hz, 10 ms gives 441 frames. The 128-bit product keeps long runs at high rates
  // from overflowing.
  const int64_t due =
      static_cast<int64_t>(static_cast<__int128>((now - FAnchor).count()) * rate / 1'000'000'000);
  int64_t toPlay = due - FPlayedSinceAnchor;
  const char* data = nullptr;
  uint32_t frames = 0;
  while (toPlay > 0) {
    if (!HeadSpan(data, frames)) break;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(frames, toPlay));
    // The capture gets exactly the frames consumed, in play order, at frames × BlockAlign bytes.
    if (FCapture) FCapture->Append(data, static_cast<size_t>(n) * Format().BlockAlign);
    Consume(n);
    FPlayedSinceAnchor += n;
    toPlay -= n;
  }
  // Ran dry: the position stands still until the next write starts it again.
  if (!HeadSpan(data, frames)) FRunning = false;
}

TVirtualWaveOut::Duration TVirtualWaveOut::NextDue() {
  if (!FRunning) return Duration::max();
  // The head buffer ends when everything queued in front of its end has played; waking at each
  // buffer's end keeps the done messages on time.
  const char* data = nullptr;
  uint32_t frames = 0;
  if (!HeadSpan(data, frames)) return Duration::max();
  const uint32_t rate = Format().SamplesPerSec;
  const __int128 endFrame = FPlayedSinceAnchor + frames;
  // The division rounds up, so the wake time is never before the buffer's last frame is due. At
  // 44100 Hz, endFrame 1 gives 22676 ns, and 441 gives exactly 10,000,000 ns.
  const __int128 ns = (endFrame * 1'000'000'000 + rate - 1) / rate;
  return FAnchor + Duration(static_cast<int64_t>(ns));
}

void TVirtualWaveOut::OnWrite() {
  const Duration now = FClock->Now();
  // Catching up first counts frames due before this write against the old anchor.
  CatchUp(now);
  // A stopped, unpaused device starts counting from this write's moment, not from when it ran dry.
  if (!FRunning && !Paused()) {
    FAnchor = now;
    FPlayedSinceAnchor = 0;
    FRunning = true;
  }
}

void TVirtualWaveOut::OnPause() {
  // Frames due up to the pause are consumed before the position stops.
  CatchUp(FClock->Now());
  FRunning = false;
}

void TVirtualWaveOut::OnRestart() {
  // An empty queue leaves the device stopped, and the next OnWrite starts it.
  if (HasData()) {
    FAnchor = FClock->Now();
    FPlayedSinceAnchor = 0;
    FRunning = true;
  }
}

void TVirtualWaveOut::OnReset() {
  // Frames due up to the reset are played (and captured) before the device stops.
  CatchUp(FClock->Now());
  FRunning = false;
}

// --- driver ---------------------------------------------------------------------------------------

TVirtualWaveOutDriver::TVirtualWaveOutDriver(std::shared_ptr<TVirtualWaveOutClock> clock,
                                             std::string capturePath)
    : FClock(std::move(clock)), FCapturePath(std::move(capturePath)) {}

TVirtualWaveOutDriver::~TVirtualWaveOutDriver() = default;

UINT TVirtualWaveOutDriver::GetNumDevs() {
  return 1;
}

MMRESULT TVirtualWaveOutDriver::GetDevCaps(UINT id, WAVEOUTCAPSW& caps) {
  if (id != 0) return MMSYSERR_BADDEVICEID;
  caps = WAVEOUTCAPSW{};
  WaveOutSetProductName(caps, "Saitomat virtual device");
  caps.wChannels = 0xFFFF;
  return MMSYSERR_NOERROR;
}

MMRESULT TVirtualWaveOutDriver::Query(UINT id, const TWaveOutFormat&) {
  // Any format is accepted for device 0 or WAVE_MAPPER.
  return id == 0 || id == WAVE_MAPPER ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

MMRESULT TVirtualWaveOutDriver::Open(UINT id, const TWaveOutFormat& format,
                                     std::shared_ptr<TWaveOutDevice>& device) {
  if (id != 0 && id != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  std::shared_ptr<TWaveCaptureFile> capture;
  if (!FCapturePath.empty()) {
    std::lock_guard guard(FMutex);
    // FCapture is a weak_ptr, so the file lives only while some device holds it. Once all devices
    // close, the next Open makes a new one, and Begin appends to the same path when the format
    // matches.
    capture = FCapture.lock();
    if (!capture) {
      capture = std::make_shared<TWaveCaptureFile>(FCapturePath);
      FCapture = capture;
    }
    // Begin runs under the driver's lock, so concurrent Opens agree on one capture file and one
    // format. A mismatch refuses the open.
    if (MMRESULT r = capture->Begin(format); r != MMSYSERR_NOERROR) return r;
  }
  device = std::make_shared<TVirtualWaveOut>(format, FClock, std::move(capture));
  return MMSYSERR_NOERROR;
}
