#pragma once
// The wave thread of an open sound device, and the state that the audio output shares with it.
//
// The device calls its completion callback (WaveOutCallback) on a thread of its own, where little
// work may be done: the callback only appends a record to the wave thread's list and, after leaving
// the list's section, releases its semaphore. The wave thread takes one record per wake, in arrival order,
// and hands it to its owner's handler outside the list lock. The audio output makes one wave thread at each
// device open and ends it at each close; the object outlives the device handle (the output drops its
// reference after waveOutClose), so the MM_WOM_CLOSE sent during the close reaches a live, terminated thread,
// which drops it.
//
// TALAudioParams: whether the device is open, whether the output paces the chain, and the buffers at
// the device, behind the params lock (Lock). Its getters and setters take no lock: callers hold it.
//
// Threads:
// - the device's callback thread: WaveOutCallback, hence PushRecord only;
// - the wave thread ("<owner>.TALWaveThread", highest normal priority): the run loop and the handler;
// - the output's threads: creation, Lock/ClearRecords and Terminate at a close, destruction. Terminate
//   and destruction never run on the wave thread itself.
// Locks: FSection (re-entrant) guards the record list and the counts of records queued and handled,
// and is never held while the handler runs (WaitHandled waits on it); the semaphore counts the records
// (at most 2000 outstanding releases; a release beyond fails and the record waits in the list for a
// later wake). Lock order of the output: component lock, params lock, then this thread's FSection.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/BasicThread.h"
#include "platform/WaveOut.h"

class TALWaveBuffer;

// One queued device message.
struct TALWaveItemNode {
  TALWaveItemNode* Next = nullptr;
  HWAVEOUT hwo = 0;
  UINT uMsg = 0;
  // For MM_WOM_DONE the finished buffer's header.
  PWAVEHDR WaveHdr = nullptr;
};
using PALWaveItemNode = TALWaveItemNode*;

// The owner's handler: message, device handle, header.
using TALWaveProcessMessage = std::function<void(UINT uMsg, HWAVEOUT hwo, PWAVEHDR AWaveHdr)>;

class IALWaveThread : public IThread {
 public:
  // The device's callback thread. Queues one message; dropped (nothing allocated) once terminated.
  virtual void PushRecord(UINT uMsg, HWAVEOUT hwo, PWAVEHDR AWaveHdr) = 0;
  // Frees every queued record unhandled. Hold Lock around it.
  virtual void ClearRecords() = 0;
  // The list lock, as a scoped guard.
  [[nodiscard]] virtual std::unique_lock<std::recursive_mutex> Lock() = 0;
  // The value to give waveOutOpen as the callback's instance.
  virtual DWORD_PTR Instance() = 0;
  // Returns once every record queued before the call has been handled (its handler returned) or
  // dropped. Any thread but the wave thread, holding no lock that the handler takes.
  virtual void WaitHandled() = 0;
};
using IALWaveThreadPtr = std::shared_ptr<IALWaveThread>;

// The completion callback for waveOutOpen. dwInstance is a wave thread's Instance(), or 0 (a probe
// open), for which nothing happens; dwParam2 is not used.
void WaveOutCallback(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);

class TALWaveThread final : public TBasicThread, public IALWaveThread {
  struct TPrivate {
    explicit TPrivate() = default;
  };

 public:
  static constexpr uint32_t kMaxOutstanding = 2000;

  // A running thread named AThreadName that hands each record to AOnProcess.
  static IALWaveThreadPtr Create(const std::string& AThreadName, TALWaveProcessMessage AOnProcess);

  TALWaveThread(TPrivate, const std::string& AThreadName, TALWaveProcessMessage AOnProcess);
  // Terminates and waits for the loop, then frees what is still queued. Never on the wave thread.
  ~TALWaveThread() override;

  // IThread, shared with TBasicThread. Terminate sets the flag, wakes the loop with one release and
  // waits for the loop's end; the wake takes no record.
  void Terminate() override { TBasicThread::Terminate(); }
  bool Terminated() const override { return TBasicThread::Terminated(); }
  void WaitFor() override { TBasicThread::WaitFor(); }
  TThreadPriority GetPriority() const override { return TBasicThread::GetPriority(); }
  void SetPriority(TThreadPriority priority) override { TBasicThread::SetPriority(priority); }

  void PushRecord(UINT uMsg, HWAVEOUT hwo, PWAVEHDR AWaveHdr) override;
  void ClearRecords() override;
  std::unique_lock<std::recursive_mutex> Lock() override { return std::unique_lock(FSection); }
  DWORD_PTR Instance() override { return reinterpret_cast<DWORD_PTR>(this); }
  void WaitHandled() override;

 protected:
  void Run() override;
  void WakeUp() override { FSemaphore.Release(1); }

 private:
  // Takes the head record's contents and frees it; false when the list is empty. FSection.
  bool PopRecord(UINT& uMsg, HWAVEOUT& hwo, PWAVEHDR& AWaveHdr);
  // A record was handled or dropped: counts it and wakes WaitHandled. FSection held.
  void RecordDone();

  const TALWaveProcessMessage FOnProcess;
  TSemaphore FSemaphore{0, kMaxOutstanding};
  std::recursive_mutex FSection;
  PALWaveItemNode FFirstNode = nullptr;      // guarded by FSection
  PALWaveItemNode FLastNode = nullptr;       // guarded by FSection
  uint64_t FQueued = 0;                      // guarded by FSection: records queued so far
  uint64_t FDone = 0;                        // guarded by FSection: records handled or dropped so far
  std::condition_variable_any FDoneChanged;  // FDone went up
};

// State shared by the audio output and its wave thread.
class IALAudioParams {
 public:
  virtual ~IALAudioParams() = default;
  virtual bool GetIsOpen() const = 0;
  virtual void SetIsOpen(bool AValue) = 0;
  virtual bool GetIsPump() const = 0;
  virtual void SetIsPump(bool AValue) = 0;
  // The buffers at the device, in the order written; the output owns the objects.
  virtual std::vector<TALWaveBuffer*>& GetList() = 0;
  // The params lock (re-entrant), as a scoped guard.
  [[nodiscard]] virtual std::unique_lock<std::recursive_mutex> Lock() = 0;
};
using IALAudioParamsPtr = std::shared_ptr<IALAudioParams>;

class TALAudioParams final : public IALAudioParams {
 public:
  bool GetIsOpen() const override { return FIsOpen; }
  void SetIsOpen(bool AValue) override { FIsOpen = AValue; }
  bool GetIsPump() const override { return FIsPump; }
  void SetIsPump(bool AValue) override { FIsPump = AValue; }
  std::vector<TALWaveBuffer*>& GetList() override { return FBufferList; }
  std::unique_lock<std::recursive_mutex> Lock() override { return std::unique_lock(FSection); }

 private:
  // All guarded by FSection.
  bool FIsOpen = false;
  bool FIsPump = false;
  std::vector<TALWaveBuffer*> FBufferList;
  std::recursive_mutex FSection;
};
