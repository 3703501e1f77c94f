#pragma once
// Helpers shared by the wave-out tests: a callback that records every message, format records, and
// buffers that own their header and samples.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/WaveOut.h"
#include "tests/support/WavWriter.h"

// Records the messages of one device. Its callback runs on the device's thread; the test thread
// reads under Mutex and waits on Changed.
struct TWaveOutRecorder {
  struct TEvent {
    UINT Msg;
    WAVEHDR* Header;
    DWORD Flags;
    std::thread::id Thread;
    std::chrono::steady_clock::time_point Time;
  };

  static void Callback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* self = reinterpret_cast<TWaveOutRecorder*>(instance);
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    std::lock_guard guard(self->Mutex);
    self->Events.push_back({msg, header, header != nullptr ? header->dwFlags : 0u, std::this_thread::get_id(),
                            std::chrono::steady_clock::now()});
    self->Changed.notify_all();
  }

  DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

  std::vector<TEvent> Snapshot() {
    std::lock_guard guard(Mutex);
    return Events;
  }

  size_t Count(UINT msg) {
    std::lock_guard guard(Mutex);
    size_t n = 0;
    for (const TEvent& e : Events) n += e.Msg == msg;
    return n;
  }

  // Waits until at least n messages msg have arrived; false after a generous limit (a hung device).
  bool WaitFor(UINT msg, size_t n) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t count = 0;
      for (const TEvent& e : Events) count += e.Msg == msg;
      return count >= n;
    });
  }

  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<TEvent> Events;
};

// A WAVEFORMATEX (tag 1) or WAVEFORMATEXTENSIBLE (tag 0xFFFE, sub-format PCM) record.
inline std::vector<uint8_t> MakeFormatRecord(uint16_t channels, uint32_t rate, uint16_t bits,
                                             bool extensible = false, uint16_t validBits = 0,
                                             uint32_t mask = 0) {
  return TWavWriter::FormatRecord(TWavFormat{.Tag = 1,
                                             .Channels = channels,
                                             .Rate = rate,
                                             .Bits = bits,
                                             .Extensible = extensible,
                                             .ValidBits = validBits,
                                             .ChannelMask = mask});
}

// A buffer of bytes with its header pointing at them; byte i holds first + i (% 256).
struct TWaveOutTestBuffer {
  explicit TWaveOutTestBuffer(size_t bytes, uint8_t first = 0) : Data(bytes) {
    for (size_t i = 0; i < bytes; ++i) Data[i] = static_cast<char>(first + i);
    Header.lpData = Data.data();
    Header.dwBufferLength = static_cast<DWORD>(bytes);
  }
  std::vector<char> Data;
  WAVEHDR Header{};
};
