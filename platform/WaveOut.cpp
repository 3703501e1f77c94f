/*
 * Implements the classic wave-out calls over one process-wide driver. waveOutOpen checks the
 * format record, has the driver open a device, starts the device's thread and only then publishes
 * the device under a fresh handle; every other call looks the handle up and forwards to the
 * device. The device methods share the device's mutex, its queue of headers and an outbox of
 * messages: Finish moves a header out of play and queues MM_WOM_DONE, and Deliver hands queued
 * messages to the callback with the lock released. The driver comes from SAITOMAT_AUDIO on first
 * use unless WaveOutSetDriver put one in place.
 */
#include "platform/WaveOut.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/AlsaWaveOut.h"
#include "platform/VirtualWaveOut.h"
#include "platform/WaveFormatTags.h"

namespace {

// Open devices by handle. Handles count up from 1 and are never reused, so a stale handle finds
// nothing. Made once and never destroyed: a device still open when the process ends must not be torn
// down by a static destructor while its thread may still call back.
struct THandleTable {
  std::mutex Mutex;  // guards Devices and Next
  std::unordered_map<HWAVEOUT, std::shared_ptr<TWaveOutDevice>> Devices;
  HWAVEOUT Next = 1;
};

// The function-local static is initialised once, even when the first calls race.
THandleTable& Handles() {
  static THandleTable* table = new THandleTable;
  return *table;
}

// Returns a shared copy, so the device outlives the lock and a concurrent waveOutClose erasing the
// entry.
std::shared_ptr<TWaveOutDevice> Find(HWAVEOUT hwo) {
  THandleTable& table = Handles();
  std::lock_guard guard(table.Mutex);
  auto it = table.Devices.find(hwo);
  return it == table.Devices.end() ? nullptr : it->second;
}

struct TDriverSlot {
  std::mutex Mutex;  // guards Driver
  std::shared_ptr<TWaveOutDriver> Driver;
};

TDriverSlot& DriverSlot() {
  static TDriverSlot* slot = new TDriverSlot;
  return *slot;
}

}  // namespace

// --- format -------------------------------------------------------------------------------------

MMRESULT WaveOutReadFormat(const void* pwfx, TWaveOutFormat& format) {
  if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
  const auto* p = static_cast<const uint8_t*>(pwfx);
  const TWaveFormatEx header = ReadWaveFormatEx(p, kWaveFormatExSize);
  TWaveOutFormat f;
  f.FormatTag = header.wFormatTag;
  f.Channels = header.nChannels;
  f.SamplesPerSec = header.nSamplesPerSec;
  f.BlockAlign = header.nBlockAlign;
  f.BitsPerSample = header.wBitsPerSample;
  uint16_t validBits = f.BitsPerSample;
  // Only plain PCM and extensible PCM are accepted; every other tag ends in WAVERR_BADFORMAT.
  if (f.FormatTag == kWaveFormatPcm) {
    // A PCM record's cbSize is ignored (callers may pass the 16-byte form): read no further.
    f.Record.assign(p, p + kWaveFormatExSize);
    // Bytes 16 and 17 are cbSize; the stored record states no extra bytes, whatever the caller had
    // there.
    f.Record[16] = f.Record[17] = 0;
  } else if (f.FormatTag == kWaveFormatExtensible) {
    // cbSize must cover at least the 22 extensible bytes (40 − 18), so the valid-bits field and
    // sub-format lie inside what the caller declares.
    if (header.cbSize < kWaveFormatExtensibleSize - kWaveFormatExSize) return WAVERR_BADFORMAT;
    const uint8_t* subFormat = p + kExtensibleSubFormatOffset;
    // The sub-format must be the PCM GUID: tag 1 as a little-endian 16-bit value, then zero, then
    // the shared twelve-byte tail.
    const uint8_t pcmHead[4] = {kWaveFormatPcm, 0, 0, 0};
    if (std::memcmp(subFormat, pcmHead, 4) != 0 ||
        std::memcmp(subFormat + 4, kSubFormatBaseTail, sizeof kSubFormatBaseTail) != 0) {
      return WAVERR_BADFORMAT;
    }
    std::memcpy(&validBits, p + kExtensibleValidBitsOffset, sizeof validBits);
    f.Record.assign(p, p + kWaveFormatExtensibleSize);
    // Only the 40 bytes are kept, so cbSize is rewritten to 22 even if the caller declared more.
    f.Record[16] = static_cast<uint8_t>(kWaveFormatExtensibleSize - kWaveFormatExSize);
    f.Record[17] = 0;
  } else {
    return WAVERR_BADFORMAT;
  }
  const uint16_t bits = f.BitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return WAVERR_BADFORMAT;
  if (f.Channels == 0 || f.SamplesPerSec == 0) return WAVERR_BADFORMAT;
  // BlockAlign must equal channels × bytes per sample: stereo 16-bit needs 4, mono 24-bit needs 3.
  if (f.BlockAlign != static_cast<uint32_t>(f.Channels) * (bits / 8)) return WAVERR_BADFORMAT;
  if (validBits > bits) return WAVERR_BADFORMAT;
  // The caller's format is written only on success; every failure leaves it as it was.
  format = std::move(f);
  return MMSYSERR_NOERROR;
}

// --- texts --------------------------------------------------------------------------------------

std::string waveOutGetErrorText(MMRESULT code) {
  switch (code) {
    case MMSYSERR_NOERROR:
      return "The operation completed successfully.";
    case MMSYSERR_ERROR:
      return "The sound device reported an error.";
    case MMSYSERR_BADDEVICEID:
      return "There is no sound device with this number.";
    case MMSYSERR_ALLOCATED:
      return "The sound device is in use by another program.";
    case MMSYSERR_INVALHANDLE:
      return "The sound device handle is not open.";
    case MMSYSERR_NODRIVER:
      return "No sound device is present.";
    case MMSYSERR_NOMEM:
      return "Out of memory for the sound device.";
    case MMSYSERR_INVALFLAG:
      return "An open flag is not supported.";
    case MMSYSERR_INVALPARAM:
      return "A parameter is invalid.";
    case MMSYSERR_HANDLEBUSY:
      return "The call came from inside the device's own callback.";
    case WAVERR_BADFORMAT:
      return "The sound device cannot play this format.";
    case WAVERR_STILLPLAYING:
      return "Buffers are still queued on the sound device.";
    case WAVERR_UNPREPARED:
      return "The buffer header is not prepared.";
    default:
      // E.g. code 42 gives "Unknown sound device error 42.".
      return "Unknown sound device error " + std::to_string(code) + ".";
  }
}

std::string WaveOutProductName(const WAVEOUTCAPSW& caps) {
  std::string out;
  const size_t n = std::size(caps.szPname);
  // Stops at the first zero unit or at the array's end, so an unterminated name is read fully but
  // no further.
  for (size_t i = 0; i < n && caps.szPname[i] != 0; ++i) {
    uint32_t c = caps.szPname[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && caps.szPname[i + 1] >= 0xDC00 &&
        caps.szPname[i + 1] < 0xE000) {
      // A high surrogate followed by a low one forms one code point: 0xD83D 0xDE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (caps.szPname[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      // A lone or reversed surrogate becomes U+FFFD.
      c = 0xFFFD;
    }
    // Encodes as UTF-8 in one to four bytes by range: 0xE9 becomes 0xC3 0xA9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void WaveOutSetProductName(WAVEOUTCAPSW& caps, const std::string& name) {
  // Clearing first and writing at most size − 1 units leaves the name always zero-terminated.
  std::fill(std::begin(caps.szPname), std::end(caps.szPname), u'\0');
  const size_t limit = std::size(caps.szPname) - 1;
  size_t out = 0;
  size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<uint8_t>(name[i]);
    // The lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // stray continuation or other byte gives 0 and becomes U+FFFD using one byte.
    const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    uint32_t c = 0xFFFD;
    size_t used = 1;
    if (len == 1) {
      c = b;
    } else if (len > 1 && i + len <= name.size()) {
      // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
      c = b & (0x7F >> len);
      bool ok = true;
      for (int k = 1; k < len; ++k) {
        const auto cb = static_cast<uint8_t>(name[i + k]);
        ok = ok && (cb & 0xC0) == 0x80;
        c = (c << 6) | (cb & 0x3F);
      }
      // On a bad continuation byte or a value above 0x10FFFF only the lead byte is used, so the
      // next byte is tried again as a lead.
      if (ok && c <= 0x10FFFF) {
        used = len;
      } else {
        c = 0xFFFD;
      }
    }
    const size_t units = c >= 0x10000 ? 2 : 1;
    // A character that does not fit ends the copy, so a surrogate pair is never split.
    if (out + units > limit) break;
    if (units == 2) {
      // E.g. 0x1F600 becomes 0xD83D 0xDE00.
      caps.szPname[out++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      caps.szPname[out++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      caps.szPname[out++] = static_cast<char16_t>(c);
    }
    i += used;
  }
}

// --- the device base ------------------------------------------------------------------------------

TWaveOutDevice::TWaveOutDevice(const TWaveOutFormat& format, std::string threadName, TThreadPriority priority)
    : FFormat(format), FThreadName(std::move(threadName)), FPriority(priority) {}

TWaveOutDevice::~TWaveOutDevice() = default;

void TWaveOutDevice::Start(HWAVEOUT handle, WaveOutProc callback, DWORD_PTR instance) {
  FHandle = handle;
  FCallback = callback;
  FInstance = instance;
  // The new thread's Run waits for the lock, so it sees FThreadId and the open message in place.
  std::lock_guard guard(FMutex);
  // The open message is queued first, so the callback sees MM_WOM_OPEN before any MM_WOM_DONE.
  FOutbox.push_back({MM_WOM_OPEN, nullptr});
  FThread = StartNamedThread(FThreadName, FPriority, [this] { Run(); });
  FThreadId = FThread.get_id();
}

void TWaveOutDevice::StopThread() {
  // Does nothing when the thread was never started or was already joined.
  if (!FThread.joinable()) return;
  {
    std::lock_guard guard(FMutex);
    FClosing = true;
    Wake();
  }
  // Joined outside the lock, since the thread needs the lock to see FClosing and end.
  FThread.join();
}

MMRESULT TWaveOutDevice::PrepareHeader(WAVEHDR* pwh, UINT cbwh) {
  if (pwh == nullptr || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // A zero-length buffer may have no data pointer.
  if (pwh->lpData == nullptr && pwh->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
  std::lock_guard guard(FMutex);
  if (FClosing) return MMSYSERR_INVALHANDLE;
  pwh->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::UnprepareHeader(WAVEHDR* pwh, UINT cbwh) {
  if (pwh == nullptr || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard guard(FMutex);
  if (FClosing) return MMSYSERR_INVALHANDLE;
  // A header still queued cannot be unprepared until it comes back done.
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  pwh->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::Write(WAVEHDR* pwh, UINT cbwh) {
  if (pwh == nullptr || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard guard(FMutex);
  if (FClosing) return MMSYSERR_INVALHANDLE;
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // OnWrite runs before the header is queued, so it sees the queue as it was before this write.
  OnWrite();
  // Clears WHDR_DONE left from an earlier round, so a reused header reads as pending again.
  pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  FQueue.push_back(pwh);
  // Behind a buffer that is still playing, the device's thread reaches this one by itself; it is woken
  // for a first buffer, or when OnWrite finished buffers whose messages wait for it.
  if (FQueue.size() == 1 || !FOutbox.empty()) Wake();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::GetDelay(DWORD& frames) {
  std::lock_guard guard(FMutex);
  if (FClosing) return MMSYSERR_INVALHANDLE;
  frames = Delay();
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::Pause() {
  std::lock_guard guard(FMutex);
  if (FClosing) return MMSYSERR_INVALHANDLE;
  // Pausing twice is a no-op; OnPause runs while FPaused still shows the old state.
  if (!FPaused) {
    OnPause();
    FPaused = true;
    Wake();
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::Restart() {
  std::lock_guard guard(FMutex);
  if (FClosing) return MMSYSERR_INVALHANDLE;
  // Restarting an unpaused device is a no-op.
  if (FPaused) {
    OnRestart();
    FPaused = false;
    Wake();
  }
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::Reset() {
  std::unique_lock lock(FMutex);
  // Reset waits for the device's thread to deliver messages, so called from that thread's callback
  // it would wait for itself; it is refused instead.
  if (OnDeviceThread()) return MMSYSERR_HANDLEBUSY;
  if (FClosing) return MMSYSERR_INVALHANDLE;
  OnReset();
  // Every remaining buffer gets MM_WOM_DONE in queue order, after whatever OnReset finished.
  FinishAll();
  Wake();
  // Returns only once DeliveredAll holds, which Deliver signals after emptying the outbox.
  FDelivered.wait(lock, [this] { return DeliveredAll(); });
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveOutDevice::Close() {
  {
    std::lock_guard guard(FMutex);
    if (OnDeviceThread()) return MMSYSERR_HANDLEBUSY;
    if (FClosing) return MMSYSERR_INVALHANDLE;
    // Buffers must come back first (Reset does that); the handle stays open on this answer.
    if (!FQueue.empty()) return WAVERR_STILLPLAYING;
    FClosing = true;
    Wake();
  }
  FThread.join();
  return MMSYSERR_NOERROR;
}

bool TWaveOutDevice::HeadSpan(const char*& data, uint32_t& frames) {
  while (!FQueue.empty()) {
    WAVEHDR* head = FQueue.front();
    // Only whole frames count: with BlockAlign 4 a 10-byte buffer holds 2 frames and its last 2
    // bytes are never played.
    const uint32_t total = head->dwBufferLength / FFormat.BlockAlign;
    if (FHeadFrames < total) {
      data = head->lpData + static_cast<size_t>(FHeadFrames) * FFormat.BlockAlign;
      frames = total - FHeadFrames;
      return true;
    }
    FQueue.pop_front();
    FHeadFrames = 0;
    Finish(head);
  }
  return false;
}

void TWaveOutDevice::Consume(uint32_t frames) {
  if (FQueue.empty()) return;
  WAVEHDR* head = FQueue.front();
  FHeadFrames += frames;
  // Frames past the head's end are not carried into the next buffer.
  if (FHeadFrames >= head->dwBufferLength / FFormat.BlockAlign) {
    FQueue.pop_front();
    FHeadFrames = 0;
    Finish(head);
  }
}

void TWaveOutDevice::FinishAll() {
  for (WAVEHDR* h : FQueue) Finish(h);
  FQueue.clear();
  FHeadFrames = 0;
}

void TWaveOutDevice::Finish(WAVEHDR* pwh) {
  // The header is done at once, but its message reaches the callback only when Deliver runs.
  pwh->dwFlags = (pwh->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  FOutbox.push_back({MM_WOM_DONE, pwh});
}

void TWaveOutDevice::Deliver(std::unique_lock<std::mutex>& lock) {
  while (!FOutbox.empty()) {
    // Messages go out one at a time in queue order; ones queued while a callback runs are sent in
    // the same loop.
    const TMessage message = FOutbox.front();
    FOutbox.pop_front();
    FDelivering = true;
    // The lock is released during the callback, so it may call Write, Pause or Restart on the
    // device.
    lock.unlock();
    if (FCallback != nullptr) {
      FCallback(FHandle, message.Msg, FInstance, reinterpret_cast<DWORD_PTR>(message.Header), 0);
    }
    lock.lock();
    FDelivering = false;
  }
  FDelivered.notify_all();
}

void TWaveOutDevice::DeliverClose(std::unique_lock<std::mutex>& lock) {
  FOutbox.push_back({MM_WOM_CLOSE, nullptr});
  Deliver(lock);
}

// --- the wave-out functions ---------------------------------------------------------------------

MMRESULT TWaveOutDriver::Query(UINT id, const TWaveOutFormat& format) {
  std::shared_ptr<TWaveOutDevice> device;
  // The device made here lives in a local pointer released on return, so the answer is whatever
  // Open answers for the format.
  return Open(id, format, device);
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const void* pwfx, WaveOutProc dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
  if (phwo == nullptr && !query) return MMSYSERR_INVALPARAM;
  // These bits hold the callback type; only none or a function is supported.
  const DWORD callbackType = fdwOpen & 0x70000;
  if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  // Any other flag bit fails; WAVE_ALLOWSYNC and WAVE_MAPPED are accepted and otherwise unused
  // here.
  if ((fdwOpen & ~(0x70000 | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED)) != 0)
    return MMSYSERR_INVALFLAG;
  if (callbackType == CALLBACK_FUNCTION && dwCallback == nullptr && !query) return MMSYSERR_INVALPARAM;
  TWaveOutFormat format;
  if (MMRESULT r = WaveOutReadFormat(pwfx, format); r != MMSYSERR_NOERROR) return r;
  // A query needs no handle pointer and starts no thread.
  if (query) return WaveOutDriver()->Query(uDeviceID, format);
  std::shared_ptr<TWaveOutDevice> device;
  if (MMRESULT r = WaveOutDriver()->Open(uDeviceID, format, device); r != MMSYSERR_NOERROR) return r;
  // The device's thread runs before the handle is published, so that no call through the handle can
  // meet a device that is still starting.
  THandleTable& table = Handles();
  HWAVEOUT handle;
  {
    std::lock_guard guard(table.Mutex);
    // The handle is taken before Start so the device can hand it to its callback from the first
    // message on.
    handle = table.Next++;
  }
  // With CALLBACK_NULL any given callback is dropped.
  device->Start(handle, callbackType == CALLBACK_FUNCTION ? dwCallback : nullptr, dwInstance);
  {
    std::lock_guard guard(table.Mutex);
    table.Devices.emplace(handle, device);
  }
  *phwo = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  if (!device) return MMSYSERR_INVALHANDLE;
  const MMRESULT r = device->Close();
  // The entry is erased only on success, so after WAVERR_STILLPLAYING the handle still works.
  if (r == MMSYSERR_NOERROR) {
    THandleTable& table = Handles();
    std::lock_guard guard(table.Mutex);
    table.Devices.erase(hwo);
  }
  return r;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  return device ? device->PrepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  return device ? device->UnprepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  return device ? device->Write(pwh, cbwh) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutGetDelay(HWAVEOUT hwo, DWORD* pdwFrames) {
  if (pdwFrames == nullptr) return MMSYSERR_INVALPARAM;
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  return device ? device->GetDelay(*pdwFrames) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  return device ? device->Pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  return device ? device->Restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  std::shared_ptr<TWaveOutDevice> device = Find(hwo);
  return device ? device->Reset() : MMSYSERR_INVALHANDLE;
}

UINT waveOutGetNumDevs() {
  return WaveOutDriver()->GetNumDevs();
}

MMRESULT waveOutGetDevCapsW(UINT uDeviceID, WAVEOUTCAPSW* pwoc, UINT cbwoc) {
  if (pwoc == nullptr) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSW caps{};
  if (MMRESULT r = WaveOutDriver()->GetDevCaps(uDeviceID, caps); r != MMSYSERR_NOERROR) return r;
  // As the classic interface does, a smaller structure gets the leading part.
  std::memcpy(pwoc, &caps, std::min<size_t>(cbwoc, sizeof caps));
  return MMSYSERR_NOERROR;
}

// --- the process's driver -------------------------------------------------------------------------

std::shared_ptr<TWaveOutDriver> WaveOutDriverFor(const char* setting) {
  const std::string value = setting != nullptr ? setting : "";
  // Unset or empty selects ALSA; "virtual" a real-time virtual device; "virtual:capture.wav" one
  // capturing to capture.wav.
  if (value.empty()) return std::make_shared<TAlsaWaveOutDriver>();
  const std::string prefix = "virtual";
  if (value == prefix) return std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(1.0));
  if (value.rfind(prefix + ":", 0) == 0) {
    return std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(1.0),
                                                   value.substr(prefix.size() + 1));
  }
  std::fprintf(stderr, "SAITOMAT_AUDIO=\"%s\" is not \"virtual\" or \"virtual:<file>\"; using ALSA.\n",
               value.c_str());
  return std::make_shared<TAlsaWaveOutDriver>();
}

std::shared_ptr<TWaveOutDriver> WaveOutDriver() {
  TDriverSlot& slot = DriverSlot();
  std::lock_guard guard(slot.Mutex);
  // The environment is read once, on the first call that finds no driver.
  if (!slot.Driver) slot.Driver = WaveOutDriverFor(std::getenv("SAITOMAT_AUDIO"));
  return slot.Driver;
}

std::shared_ptr<TWaveOutDriver> WaveOutSetDriver(std::shared_ptr<TWaveOutDriver> driver) {
  TDriverSlot& slot = DriverSlot();
  std::lock_guard guard(slot.Mutex);
  // Returns the previous driver, null if none was made yet; a null argument makes the next
  // WaveOutDriver call choose from the environment again.
  std::swap(slot.Driver, driver);
  return driver;
}
