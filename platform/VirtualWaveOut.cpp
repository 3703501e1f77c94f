#include "platform/VirtualWaveOut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/Exceptions.h"

// Appends played sound to a WAV file: RIFF, WAVE, "fmt " (the format record as given), "data" last.
// The RIFF and data sizes are rewritten after every append, so the file is complete at any moment,
// even when the process is killed. Shared by the devices of one driver; its lock (fMutex) is taken
// under a device's lock and takes no other.
class TWaveCaptureFile {
 public:
  explicit TWaveCaptureFile(std::string path) : fPath(std::move(path)) {}
  ~TWaveCaptureFile() {
    if (fFd >= 0) ::close(fFd);
  }
  TWaveCaptureFile(const TWaveCaptureFile&) = delete;
  TWaveCaptureFile& operator=(const TWaveCaptureFile&) = delete;

  // Any thread. The first call opens the file (creating it, or checking that it can be appended to
  // with this format); later calls check that the format is the one the file holds.
  MMRESULT Begin(const TWaveOutFormat& format) {
    std::lock_guard guard(fMutex);
    if (fFd >= 0) return format == fFormat ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    const int fd = ::open(fPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return MMSYSERR_ERROR;
    struct stat st {};
    MMRESULT r = ::fstat(fd, &st) == 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    if (r == MMSYSERR_NOERROR)
      r = st.st_size == 0 ? StartFile(fd, format) : OpenForAppend(fd, st.st_size, format);
    if (r != MMSYSERR_NOERROR) {
      ::close(fd);
      return r;
    }
    fFd = fd;
    fFormat = format;
    return MMSYSERR_NOERROR;
  }

  // A device's thread or a caller of a device function, under the device's lock.
  void Append(const char* data, size_t bytes) {
    std::lock_guard guard(fMutex);
    if (fFd < 0 || fFailed || bytes == 0) return;
    const uint64_t end = fDataOffset + fDataSize + bytes;
    if (end + (end & 1) - 8 > UINT32_MAX) {
      Fail("it has reached the 4 GiB size limit of a WAV file");
      return;
    }
    if (!WriteAt(fDataOffset + fDataSize, data, bytes)) return;
    fDataSize += bytes;
    const char pad = 0;
    if ((fDataSize & 1) && !WriteAt(fDataOffset + fDataSize, &pad, 1)) return;
    const uint32_t riffSize = static_cast<uint32_t>(fDataOffset + fDataSize + (fDataSize & 1) - 8);
    const uint32_t dataSize = static_cast<uint32_t>(fDataSize);
    if (!WriteAt(4, &riffSize, 4)) return;
    WriteAt(fDataOffset - 4, &dataSize, 4);
  }

 private:
  MMRESULT StartFile(int fd, const TWaveOutFormat& format) {
    std::vector<char> header;
    auto put = [&header](const void* p, size_t n) {
      header.insert(header.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
    };
    const uint32_t fmtSize = static_cast<uint32_t>(format.Record.size());
    const uint32_t riffSize = 4 + 8 + fmtSize + 8;
    const uint32_t zero = 0;
    put("RIFF", 4);
    put(&riffSize, 4);
    put("WAVE", 4);
    put("fmt ", 4);
    put(&fmtSize, 4);
    put(format.Record.data(), fmtSize);
    put("data", 4);
    put(&zero, 4);
    if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
      return MMSYSERR_ERROR;
    fDataOffset = header.size();
    fDataSize = 0;
    return MMSYSERR_NOERROR;
  }

  // Walks the chunks of an existing file: its format must be this one and its data chunk must come last.
  MMRESULT OpenForAppend(int fd, uint64_t fileSize, const TWaveOutFormat& format) {
    char riff[12];
    if (::pread(fd, riff, 12, 0) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
      return MMSYSERR_ERROR;
    }
    bool formatSeen = false;
    uint64_t pos = 12;
    while (pos + 8 <= fileSize) {
      char chunk[8];
      if (::pread(fd, chunk, 8, static_cast<off_t>(pos)) != 8) return MMSYSERR_ERROR;
      uint32_t size;
      std::memcpy(&size, chunk + 4, 4);
      const uint64_t body = pos + 8;
      if (std::memcmp(chunk, "fmt ", 4) == 0) {
        if (size < 16 || size > 1024 || body + size > fileSize) return MMSYSERR_ERROR;
        std::vector<uint8_t> record(std::max<size_t>(size, 18), 0);
        if (::pread(fd, record.data(), size, static_cast<off_t>(body)) != static_cast<ssize_t>(size)) {
          return MMSYSERR_ERROR;
        }
        TWaveOutFormat existing;
        if (WaveOutReadFormat(record.data(), existing) != MMSYSERR_NOERROR || !(existing == format)) {
          return WAVERR_BADFORMAT;
        }
        formatSeen = true;
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        if (!formatSeen || body + size + (size & 1) != fileSize) return MMSYSERR_ERROR;
        fDataOffset = body;
        fDataSize = size;
        return MMSYSERR_NOERROR;
      }
      pos = body + size + (size & 1);
    }
    return MMSYSERR_ERROR;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t bytes) {
    if (::pwrite(fFd, data, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes)) return true;
    Fail(std::strerror(errno));
    return false;
  }

  void Fail(const std::string& why) {
    fFailed = true;
    std::fprintf(stderr, "Capture to %s stopped: %s\n", fPath.c_str(), why.c_str());
  }

  const std::string fPath;
  std::mutex fMutex;  // guards everything below
  int fFd = -1;
  bool fFailed = false;
  TWaveOutFormat fFormat;
  uint64_t fDataOffset = 0;  // file offset of the first data byte
  uint64_t fDataSize = 0;
};

// --- clock ----------------------------------------------------------------------------------------

TVirtualWaveOutClock::TVirtualWaveOutClock(bool manual, double speed)
    : fManual(manual), fSpeed(speed), fOrigin(std::chrono::steady_clock::now()) {}

std::shared_ptr<TVirtualWaveOutClock> TVirtualWaveOutClock::Scaled(double speed) {
  Assert(speed > 0, "A virtual clock's speed must be above 0.");
  return std::shared_ptr<TVirtualWaveOutClock>(new TVirtualWaveOutClock(false, speed));
}

std::shared_ptr<TVirtualWaveOutClock> TVirtualWaveOutClock::Manual() {
  return std::shared_ptr<TVirtualWaveOutClock>(new TVirtualWaveOutClock(true, 1.0));
}

TVirtualWaveOutClock::Duration TVirtualWaveOutClock::Now() const {
  if (fManual) return Duration(fManualNow.load(std::memory_order_acquire));
  const auto wall = std::chrono::steady_clock::now() - fOrigin;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(wall) * fSpeed);
}

std::chrono::steady_clock::time_point TVirtualWaveOutClock::WallTimeAt(Duration t) const {
  if (fManual) return std::chrono::steady_clock::time_point::max();
  const std::chrono::duration<double, std::nano> wall = std::chrono::duration<double, std::nano>(t) / fSpeed;
  // Far-off moments (beyond a year) are as good as never: the device is woken before then.
  if (wall > std::chrono::hours(24 * 365)) return std::chrono::steady_clock::time_point::max();
  // Rounded up, so that a device woken at this moment finds its frame due and does not wait again.
  return fOrigin + std::chrono::ceil<std::chrono::steady_clock::duration>(wall);
}

void TVirtualWaveOutClock::Advance(Duration step) {
  Assert(fManual, "Only a manual virtual clock can be advanced.");
  std::lock_guard guard(fMutex);
  fManualNow.fetch_add(step.count(), std::memory_order_acq_rel);
  for (TVirtualWaveOut* device : fDevices) device->Sync();
}

void TVirtualWaveOutClock::Attach(TVirtualWaveOut* device) {
  std::lock_guard guard(fMutex);
  fDevices.push_back(device);
}

void TVirtualWaveOutClock::Detach(TVirtualWaveOut* device) {
  std::lock_guard guard(fMutex);
  std::erase(fDevices, device);
}

// --- device ---------------------------------------------------------------------------------------

TVirtualWaveOut::TVirtualWaveOut(const TWaveOutFormat& format, std::shared_ptr<TVirtualWaveOutClock> clock,
                                 std::shared_ptr<TWaveCaptureFile> capture)
    : TWaveOutDevice(format, "waveout-virtual", TThreadPriority::tpNormal),
      fClock(std::move(clock)),
      fCapture(std::move(capture)) {
  fClock->Attach(this);
}

TVirtualWaveOut::~TVirtualWaveOut() {
  StopThread();
  fClock->Detach(this);
}

void TVirtualWaveOut::Sync() {
  std::unique_lock lock(fMutex);
  if (!Started()) return;
  const uint64_t ticket = ++fSyncTicket;
  Wake();
  fCaughtUp.wait(lock, [&] { return fThreadEnded || fServedTicket >= ticket; });
}

void TVirtualWaveOut::Run() {
  std::unique_lock lock(fMutex);
  for (;;) {
    Deliver(lock);
    if (Closing()) break;
    const uint64_t ticket = fSyncTicket;
    CatchUp(fClock->Now());
    Deliver(lock);
    if (Closing()) break;
    fServedTicket = ticket;
    fCaughtUp.notify_all();
    if (!fWakeRequested) {
      const Duration due = NextDue();
      const auto wall =
          due == Duration::max() ? std::chrono::steady_clock::time_point::max() : fClock->WallTimeAt(due);
      if (wall == std::chrono::steady_clock::time_point::max()) {
        fWakeup.wait(lock, [this] { return fWakeRequested; });
      } else {
        fWakeup.wait_until(lock, wall, [this] { return fWakeRequested; });
      }
    }
    fWakeRequested = false;
  }
  fThreadEnded = true;
  fCaughtUp.notify_all();
  DeliverClose(lock);
}

void TVirtualWaveOut::Wake() {
  fWakeRequested = true;
  fWakeup.notify_one();
}

void TVirtualWaveOut::CatchUp(Duration now) {
  if (!fRunning) return;
  const uint32_t rate = Format().SamplesPerSec;
  const int64_t due =
      static_cast<int64_t>(static_cast<__int128>((now - fAnchor).count()) * rate / 1'000'000'000);
  int64_t toPlay = due - fPlayedSinceAnchor;
  const char* data = nullptr;
  uint32_t frames = 0;
  while (toPlay > 0) {
    if (!HeadSpan(data, frames)) break;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(frames, toPlay));
    if (fCapture) fCapture->Append(data, static_cast<size_t>(n) * Format().BlockAlign);
    Consume(n);
    fPlayedSinceAnchor += n;
    toPlay -= n;
  }
  // Ran dry: the position stands still until the next write starts it again.
  if (!HeadSpan(data, frames)) fRunning = false;
}

TVirtualWaveOut::Duration TVirtualWaveOut::NextDue() {
  if (!fRunning) return Duration::max();
  // The head buffer ends when everything queued in front of its end has played; waking at each
  // buffer's end keeps the done messages on time.
  const char* data = nullptr;
  uint32_t frames = 0;
  if (!HeadSpan(data, frames)) return Duration::max();
  const uint32_t rate = Format().SamplesPerSec;
  const __int128 endFrame = fPlayedSinceAnchor + frames;
  const __int128 ns = (endFrame * 1'000'000'000 + rate - 1) / rate;
  return fAnchor + Duration(static_cast<int64_t>(ns));
}

void TVirtualWaveOut::OnWrite() {
  const Duration now = fClock->Now();
  CatchUp(now);
  if (!fRunning && !Paused()) {
    fAnchor = now;
    fPlayedSinceAnchor = 0;
    fRunning = true;
  }
}

void TVirtualWaveOut::OnPause() {
  CatchUp(fClock->Now());
  fRunning = false;
}

void TVirtualWaveOut::OnRestart() {
  if (HasData()) {
    fAnchor = fClock->Now();
    fPlayedSinceAnchor = 0;
    fRunning = true;
  }
}

void TVirtualWaveOut::OnReset() {
  CatchUp(fClock->Now());
  fRunning = false;
}

// --- driver ---------------------------------------------------------------------------------------

TVirtualWaveOutDriver::TVirtualWaveOutDriver(std::shared_ptr<TVirtualWaveOutClock> clock,
                                             std::string capturePath)
    : fClock(std::move(clock)), fCapturePath(std::move(capturePath)) {}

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

MMRESULT TVirtualWaveOutDriver::Open(UINT id, const TWaveOutFormat& format,
                                     std::shared_ptr<TWaveOutDevice>& device) {
  if (id != 0 && id != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  std::shared_ptr<TWaveCaptureFile> capture;
  if (!fCapturePath.empty()) {
    std::lock_guard guard(fMutex);
    capture = fCapture.lock();
    if (!capture) {
      capture = std::make_shared<TWaveCaptureFile>(fCapturePath);
      fCapture = capture;
    }
    if (MMRESULT r = capture->Begin(format); r != MMSYSERR_NOERROR) return r;
  }
  device = std::make_shared<TVirtualWaveOut>(format, fClock, std::move(capture));
  return MMSYSERR_NOERROR;
}
