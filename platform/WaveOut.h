#pragma once
// Wave-out: the sound-output interface the audio output is written against. Its functions, types,
// messages and result codes carry the names and values of the classic wave-out interface, so that
// code written for it reads the same here:
//   waveOutOpen(&hwo, id, format, callback, instance, CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
//   waveOutPrepareHeader(hwo, &hdr, sizeof(WAVEHDR)); waveOutWrite(hwo, &hdr, sizeof(WAVEHDR));
//   ... MM_WOM_DONE arrives through the callback, on the device's own thread ...
//   waveOutReset(hwo); waveOutUnprepareHeader(hwo, &hdr, sizeof(WAVEHDR)); waveOutClose(hwo);
//
// Behind a handle is a TWaveOutDevice made by the process's TWaveOutDriver: the ALSA driver
// (AlsaWaveOut.h) unless the environment variable SAITOMAT_AUDIO selects the virtual one
// (VirtualWaveOut.h): "virtual", or "virtual:/path/to/capture.wav" to append everything played to
// that WAV file.
//
// What every device guarantees:
// - Buffers play in the order written; each comes back exactly once as MM_WOM_DONE (WHDR_DONE set,
//   WHDR_INQUEUE cleared before the call). MM_WOM_OPEN is the first message and MM_WOM_CLOSE the
//   last; all three arrive on the device's own thread, one at a time.
// - waveOutPause holds playback and the buffers; waveOutRestart goes on where it stopped. A device
//   opens playing; pausing it before the first write keeps it silent until the restart.
// - waveOutReset stops at once and returns every pending buffer: when it returns, each of them has
//   been handed to the callback. It leaves the paused state as it was and cannot fail on an open
//   device (the buffers come back even when the sound system reports an error).
// - waveOutClose fails with WAVERR_STILLPLAYING while buffers are queued (reset first); once it
//   succeeds the handle is invalid, and every later call with it answers MMSYSERR_INVALHANDLE.
//   Handles are never reused within a process, so a stale handle is always recognised.
//
// The callback must return promptly and must not call the wave-out functions of its own device, nor
// wait for a lock that a caller of waveOutReset or waveOutClose of that device may hold: both wait
// for the device's thread. waveOutReset and waveOutClose called from inside the callback answer
// MMSYSERR_HANDLEBUSY instead of deadlocking.
//
// Threads: every function may be called from any thread; calls on one handle are serialised by the
// device's lock (TWaveOutDevice::FMutex). A header's fields belong to the device from
// waveOutPrepareHeader to waveOutUnprepareHeader; its dwFlags are written only under that lock.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/NamedThread.h"

using MMRESULT = uint32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using DWORD_PTR = uintptr_t;
// A device handle: 0 is never a valid one.
using HWAVEOUT = intptr_t;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Callback messages.
inline constexpr UINT MM_WOM_OPEN = 955;
inline constexpr UINT MM_WOM_CLOSE = 956;
inline constexpr UINT MM_WOM_DONE = 957;
inline constexpr UINT WOM_OPEN = MM_WOM_OPEN;
inline constexpr UINT WOM_CLOSE = MM_WOM_CLOSE;
inline constexpr UINT WOM_DONE = MM_WOM_DONE;

// The default device of the system, as a device id.
inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);

// Open flags. WAVE_ALLOWSYNC and WAVE_MAPPED are accepted and change nothing here: every device runs
// a thread of its own, and a device id always names the device itself.
inline constexpr DWORD CALLBACK_NULL = 0x00000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x30000;
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
inline constexpr DWORD WAVE_MAPPED = 0x0004;

// Header flags.
inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

// One buffer of sound. dwBufferLength counts bytes; only whole frames (nBlockAlign bytes) are played,
// a trailing part of a frame is skipped. dwBytesRecorded, dwLoops and reserved are not used.
struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
using PWAVEHDR = WAVEHDR*;
static_assert(sizeof(WAVEHDR) == 48);

// Device capabilities. szPname is the device's name in UTF-16, cut to 31 code units and terminated.
// Fields other than szPname and wChannels are 0.
#pragma pack(push, 1)
struct WAVEOUTCAPSW {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char16_t szPname[32];
  DWORD dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
  DWORD dwSupport;
};
#pragma pack(pop)
static_assert(sizeof(WAVEOUTCAPSW) == 84);

// The completion callback: device handle, message, the instance value given to waveOutOpen, and for
// MM_WOM_DONE the finished WAVEHDR's address in dwParam1; dwParam2 is always 0.
using WaveOutProc = void (*)(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                             DWORD_PTR dwParam2);

// Opens device uDeviceID (an index below waveOutGetNumDevs, or WAVE_MAPPER) for pwfx, which points at
// a WAVEFORMATEX record (tag 1: its first 18 bytes are read, cbSize is ignored) or a 40-byte
// WAVEFORMATEXTENSIBLE (tag 0xFFFE, sub-format PCM): PCM of 8 (unsigned), 16, 24 (3 bytes) or 32 bits,
// interleaved, with nBlockAlign equal to
// channels × bytes per sample. fdwOpen is CALLBACK_FUNCTION or CALLBACK_NULL (dwCallback is then not
// called), with WAVE_ALLOWSYNC and WAVE_MAPPED if wished; any other flag answers MMSYSERR_INVALFLAG.
// *phwo is written only on success. With WAVE_FORMAT_QUERY the call only asks whether the device
// could be opened for the format: it answers as an open would, opens nothing that stays (a virtual
// device's capture file is not touched) and ignores phwo, which may be null.
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const void* pwfx, WaveOutProc dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
// The frames the device has taken from buffers it returned as done but not played yet: what a sound
// system's own ring holds. 0 for a device that returns each buffer once it has played it.
MMRESULT waveOutGetDelay(HWAVEOUT hwo, DWORD* pdwFrames);
UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsW(UINT uDeviceID, WAVEOUTCAPSW* pwoc, UINT cbwoc);
// A sentence for a result code.
std::string waveOutGetErrorText(MMRESULT code);

// The UTF-8 text of a UTF-16 product name (szPname).
std::string WaveOutProductName(const WAVEOUTCAPSW& caps);
// Fills szPname from a UTF-8 name, cut to 31 code units (never inside a surrogate pair).
void WaveOutSetProductName(WAVEOUTCAPSW& caps, const std::string& name);

// A stream format as a device needs it, read from a WAVEFORMATEX record.
struct TWaveOutFormat {
  uint16_t FormatTag = 0;  // 1 (PCM) or 0xFFFE (extensible, sub-format PCM)
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;  // container bits: 8, 16, 24 or 32
  // The record as given, 18 bytes (cbSize 0) for tag 1 and 40 (cbSize 22) for an extensible one; the
  // capture file keeps it as its format chunk.
  std::vector<uint8_t> Record;

  bool operator==(const TWaveOutFormat&) const = default;
};

// Reads and checks a format record: MMSYSERR_INVALPARAM for a null pointer, WAVERR_BADFORMAT for
// anything a device cannot play (another tag or sub-format, other widths, no channels, rate 0, a block
// align that is not channels × bytes per sample, valid bits above the container's).
MMRESULT WaveOutReadFormat(const void* pwfx, TWaveOutFormat& format);

// One open device. The wave-out functions above hold it by a shared pointer for the length of a call,
// so a close on another thread never frees a device under a running call.
//
// The base keeps the queue of written headers and their flags, the pause state, and the messages
// waiting for the callback; a subclass supplies the thread that consumes the queue (Run) and the sound
// system's side of pause, restart and reset. Run delivers the messages (Deliver) and ends with
// DeliverClose once Closing() is true.
//
// Lock order: FMutex is the device's only lock and is taken before any lock of a subclass's helpers
// (the capture file); the callback is always called without it.
class TWaveOutDevice {
 public:
  virtual ~TWaveOutDevice();
  TWaveOutDevice(const TWaveOutDevice&) = delete;
  TWaveOutDevice& operator=(const TWaveOutDevice&) = delete;

  // Starts the device's thread, which first sends MM_WOM_OPEN. Called once, by waveOutOpen.
  void Start(HWAVEOUT handle, WaveOutProc callback, DWORD_PTR instance);

  // Any thread; take FMutex briefly. Reset and Close wait for the device's thread (see the top).
  MMRESULT PrepareHeader(WAVEHDR* pwh, UINT cbwh);
  MMRESULT UnprepareHeader(WAVEHDR* pwh, UINT cbwh);
  MMRESULT Write(WAVEHDR* pwh, UINT cbwh);
  MMRESULT Pause();
  MMRESULT Restart();
  MMRESULT Reset();
  MMRESULT Close();
  MMRESULT GetDelay(DWORD& frames);

  const TWaveOutFormat& Format() const { return FFormat; }

 protected:
  // The device's thread gets threadName and priority.
  TWaveOutDevice(const TWaveOutFormat& format, std::string threadName, TThreadPriority priority);

  // The device's thread: consume the queue, Deliver, and DeliverClose when Closing().
  virtual void Run() = 0;
  // Makes Run look at the state again (a write, pause, restart, reset or close happened). FMutex held.
  virtual void Wake() = 0;
  // Called with FMutex held just before the base changes its state, so that a device can account for
  // what it played up to now first.
  virtual void OnWrite() {}
  virtual void OnPause() {}
  virtual void OnRestart() {}
  virtual void OnReset() {}
  // See waveOutGetDelay. FMutex held.
  virtual uint32_t Delay() { return 0; }

  // For Run and the hooks; FMutex held.
  bool Closing() const { return FClosing; }
  bool Paused() const { return FPaused; }
  bool HasData() const { return !FQueue.empty(); }
  // The unplayed whole frames of the head buffer (at least one); headers with no whole frame left are
  // finished on the way. False when the queue is empty.
  bool HeadSpan(const char*& data, uint32_t& frames);
  // Marks frames of the head buffer played (at most what HeadSpan gave); finishes it when all are.
  void Consume(uint32_t frames);
  // Finishes every queued buffer unplayed.
  void FinishAll();
  // Calls the callback for every waiting message, in order, releasing the lock around each call.
  void Deliver(std::unique_lock<std::mutex>& lock);
  // Delivers what is still waiting, then MM_WOM_CLOSE. The last thing Run does.
  void DeliverClose(std::unique_lock<std::mutex>& lock);
  // Whether the calling thread is the device's own. FMutex held.
  bool OnDeviceThread() const { return std::this_thread::get_id() == FThreadId; }
  // Whether Start has run (a device made and never started has no thread to wait for). FMutex held.
  bool Started() const { return FThreadId != std::thread::id(); }
  // For a subclass's destructor: ends and joins the thread when Close never ran (a failed open
  // after Start, or the process ending with the device open). Not on the device's thread.
  void StopThread();

  std::mutex FMutex;

 private:
  struct TMessage {
    UINT Msg;
    WAVEHDR* Header;
  };
  void Finish(WAVEHDR* pwh);
  bool DeliveredAll() const { return FOutbox.empty() && !FDelivering; }

  const TWaveOutFormat FFormat;
  const std::string FThreadName;
  const TThreadPriority FPriority;
  // Set by Start before the thread runs; read-only afterwards.
  HWAVEOUT FHandle = 0;
  WaveOutProc FCallback = nullptr;
  DWORD_PTR FInstance = 0;
  std::thread FThread;  // joined by Close or StopThread, whichever set FClosing

  // Guarded by FMutex.
  std::thread::id FThreadId;     // the device's thread, set by Start
  std::deque<WAVEHDR*> FQueue;   // written, not yet finished; the head is playing
  uint32_t FHeadFrames = 0;      // frames of the head buffer already played
  std::deque<TMessage> FOutbox;  // messages waiting for the callback
  bool FDelivering = false;      // a callback is running (the lock is released around it)
  bool FPaused = false;
  bool FClosing = false;
  std::condition_variable FDelivered;  // signalled when the outbox has been delivered
};

// Makes devices: the sound system behind the wave-out functions.
class TWaveOutDriver {
 public:
  virtual ~TWaveOutDriver() = default;
  // Any thread.
  virtual UINT GetNumDevs() = 0;
  virtual MMRESULT GetDevCaps(UINT id, WAVEOUTCAPSW& caps) = 0;
  // Opens device id (or WAVE_MAPPER) for the format; the device's thread is not started yet.
  virtual MMRESULT Open(UINT id, const TWaveOutFormat& format, std::shared_ptr<TWaveOutDevice>& device) = 0;
  // Whether Open would succeed; by default an Open whose device is dropped at once.
  virtual MMRESULT Query(UINT id, const TWaveOutFormat& format);
};

// The driver for a value of SAITOMAT_AUDIO: null or empty → ALSA; "virtual" → the virtual device at
// real time; "virtual:<path>" → the same, appending what it plays to the WAV file at path. Any other
// value → ALSA, with a warning on stderr naming the value.
std::shared_ptr<TWaveOutDriver> WaveOutDriverFor(const char* setting);
// The process's driver: made from SAITOMAT_AUDIO at the first call. Any thread.
std::shared_ptr<TWaveOutDriver> WaveOutDriver();
// Replaces the process's driver (tests); answers the previous one. Devices already open keep working.
std::shared_ptr<TWaveOutDriver> WaveOutSetDriver(std::shared_ptr<TWaveOutDriver> driver);
