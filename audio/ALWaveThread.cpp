#include "audio/ALWaveThread.h"

void WaveOutCallback(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR) {
  if (dwInstance == 0) return;
  reinterpret_cast<TALWaveThread*>(dwInstance)->PushRecord(uMsg, hwo, reinterpret_cast<PWAVEHDR>(dwParam1));
}

IALWaveThreadPtr TALWaveThread::Create(const std::string& AThreadName, TALWaveProcessMessage AOnProcess) {
  return std::make_shared<TALWaveThread>(TPrivate{}, AThreadName, std::move(AOnProcess));
}

TALWaveThread::TALWaveThread(TPrivate, const std::string& AThreadName, TALWaveProcessMessage AOnProcess)
    : TBasicThread(AThreadName, TThreadPriority::tpHighest), FOnProcess(std::move(AOnProcess)) {
  Start();
}

TALWaveThread::~TALWaveThread() {
  TBasicThread::Terminate();
  auto section = Lock();
  ClearRecords();
}

void TALWaveThread::PushRecord(UINT uMsg, HWAVEOUT hwo, PWAVEHDR AWaveHdr) {
  if (Terminated()) return;
  auto* node = new TALWaveItemNode{nullptr, hwo, uMsg, AWaveHdr};
  {
    std::lock_guard section(FSection);
    if (FLastNode != nullptr)
      FLastNode->Next = node;
    else
      FFirstNode = node;
    FLastNode = node;
    ++FQueued;
  }
  // Released after the list's section, so that the woken thread finds the section free instead of
  // waking a second time for it. Each record is in the list before its release, so each wake still
  // finds one. Beyond the maximum the release fails; the record stays queued and a later wake takes it.
  FSemaphore.Release(1);
}

bool TALWaveThread::PopRecord(UINT& uMsg, HWAVEOUT& hwo, PWAVEHDR& AWaveHdr) {
  std::lock_guard section(FSection);
  PALWaveItemNode node = FFirstNode;
  if (node == nullptr) return false;
  uMsg = node->uMsg;
  hwo = node->hwo;
  AWaveHdr = node->WaveHdr;
  FFirstNode = node->Next;
  if (FFirstNode == nullptr) FLastNode = nullptr;
  delete node;
  return true;
}

void TALWaveThread::ClearRecords() {
  std::lock_guard section(FSection);
  while (FFirstNode != nullptr) {
    PALWaveItemNode next = FFirstNode->Next;
    delete FFirstNode;
    FFirstNode = next;
    RecordDone();
  }
  FLastNode = nullptr;
}

void TALWaveThread::Run() {
  UINT uMsg = 0;
  HWAVEOUT hwo = 0;
  PWAVEHDR header = nullptr;
  while (!Terminated()) {
    FSemaphore.Wait();
    if (Terminated()) break;
    bool taken;
    {
      auto section = Lock();
      taken = PopRecord(uMsg, hwo, header);
      // A record taken here is already freed; after a terminate it is not handled.
      if (Terminated()) {
        if (taken) RecordDone();
        break;
      }
    }
    if (!taken) continue;
    // The handler reports its failures itself (the output's OnError); nothing may escape the thread.
    try {
      FOnProcess(uMsg, hwo, header);
    } catch (...) {
    }
    auto section = Lock();
    RecordDone();
  }
  auto section = Lock();
  while (PopRecord(uMsg, hwo, header)) RecordDone();
}

void TALWaveThread::RecordDone() {
  ++FDone;
  FDoneChanged.notify_all();
}

void TALWaveThread::WaitHandled() {
  std::unique_lock section(FSection);
  const uint64_t queued = FQueued;
  FDoneChanged.wait(section, [&] { return FDone >= queued; });
}
