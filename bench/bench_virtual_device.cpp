// CPU used by the virtual wave-out device while it plays: 44.1 kHz stereo 16-bit in 1024-frame buffers,
// four of them kept at the device and each written again as soon as it comes back (as the audio output
// does). Arguments: the clock's speed (1 = real time) and whether the device captures to a WAV file.
// Counters: cpu_pct = process CPU time over wall time, in percent of one core (at speed 1 this is the
// device's load while playing); x_real_time = seconds of sound played per second of wall time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "bench/BenchMeasures.h"
#include "platform/VirtualWaveOut.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kFrames = 1024;
constexpr int kQueued = 4;
constexpr int kBuffersPerSecond = kRate / kFrames;

// Keeps the device fed: the callback hands finished headers back, the benchmark thread writes them again.
struct TFeeder {
  static void Callback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (msg != MM_WOM_DONE) return;
    auto* self = reinterpret_cast<TFeeder*>(instance);
    std::lock_guard guard(self->Mutex);
    self->Returned.push_back(reinterpret_cast<WAVEHDR*>(param1));
    self->Changed.notify_one();
  }

  // Plays count buffers (at least kQueued) and waits until the last one is back: all headers are idle
  // again afterwards.
  void Play(HWAVEOUT hwo, int count) {
    int written = 0;
    int done = 0;
    std::unique_lock lock(Mutex);
    for (WAVEHDR& h : Headers) {
      waveOutWrite(hwo, &h, sizeof(WAVEHDR));
      ++written;
    }
    while (done < count) {
      Changed.wait(lock, [this] { return !Returned.empty(); });
      WAVEHDR* h = Returned.front();
      Returned.pop_front();
      ++done;
      if (written < count) {
        waveOutWrite(hwo, h, sizeof(WAVEHDR));
        ++written;
      }
    }
  }

  std::vector<std::vector<char>> Data{kQueued, std::vector<char>(kFrames* kChannels * 2)};
  std::vector<WAVEHDR> Headers{kQueued};
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<WAVEHDR*> Returned;
};

void BM_VirtualDevicePlaying(benchmark::State& state) {
  const double speed = static_cast<double>(state.range(0));
  const bool capture = state.range(1) != 0;
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("saitomat-bench-capture-" + std::to_string(::getpid()) + ".wav");
  std::filesystem::remove(path);
  auto previous = WaveOutSetDriver(std::make_shared<TVirtualWaveOutDriver>(
      TVirtualWaveOutClock::Scaled(speed), capture ? path.string() : ""));

  std::vector<uint8_t> format(18, 0);
  const uint16_t tag = 1, channels = kChannels, align = kChannels * 2, bits = 16;
  const uint32_t rate = kRate, bytesPerSecond = kRate * align;
  std::memcpy(&format[0], &tag, 2);
  std::memcpy(&format[2], &channels, 2);
  std::memcpy(&format[4], &rate, 4);
  std::memcpy(&format[8], &bytesPerSecond, 4);
  std::memcpy(&format[12], &align, 2);
  std::memcpy(&format[14], &bits, 2);

  TFeeder feeder;
  HWAVEOUT hwo = 0;
  if (waveOutOpen(&hwo, WAVE_MAPPER, format.data(), &TFeeder::Callback, reinterpret_cast<DWORD_PTR>(&feeder),
                  CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    state.SkipWithError("the virtual device did not open");
    WaveOutSetDriver(previous);
    return;
  }
  for (int i = 0; i < kQueued; ++i) {
    feeder.Headers[i] = WAVEHDR{};
    feeder.Headers[i].lpData = feeder.Data[i].data();
    feeder.Headers[i].dwBufferLength = static_cast<DWORD>(feeder.Data[i].size());
    waveOutPrepareHeader(hwo, &feeder.Headers[i], sizeof(WAVEHDR));
  }

  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    feeder.Play(hwo, kBuffersPerSecond);
    cpu += ProcessCpuSeconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  }

  waveOutReset(hwo);
  for (WAVEHDR& h : feeder.Headers) waveOutUnprepareHeader(hwo, &h, sizeof(WAVEHDR));
  waveOutClose(hwo);
  WaveOutSetDriver(previous);
  std::filesystem::remove(path);

  const double audioSeconds = static_cast<double>(state.iterations()) * kBuffersPerSecond * kFrames / kRate;
  state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
  state.counters["x_real_time"] = wall > 0 ? audioSeconds / wall : 0.0;
}

BENCHMARK(BM_VirtualDevicePlaying)
    ->ArgNames({"speed", "capture"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualDevicePlaying)
    ->ArgNames({"speed", "capture"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
