#pragma once
// An audio output that counts the finished buffers its wave thread has handled: WaitDone(n) returns
// once WOMDone and the drain after it have returned for n of them, so a test knows the output has
// caught up with its device.
//
// Threads: the count is written on the wave thread and read on any thread, under FMutex.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "audio/ALAudioOut.h"

class TDoneCountingAudioOut : public TALAudioOut {
 public:
  using TALAudioOut::TALAudioOut;

  void WaitDone(size_t n) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FDone >= n; });
  }

 protected:
  void WaveThreadProcess(UINT uMsg, HWAVEOUT hwo, PWAVEHDR header) override {
    TALAudioOut::WaveThreadProcess(uMsg, hwo, header);
    if (uMsg != MM_WOM_DONE) return;
    std::lock_guard guard(FMutex);
    ++FDone;
    FChanged.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  size_t FDone = 0;  // guarded by FMutex
};
