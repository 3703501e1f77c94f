// One stereo 44.1 kHz wave-file player feeding a null sink, paced by the real 1 ms master clock.
// Reports the process's CPU time per second of playback and the spacing of the frames as they arrive
// (the clock thread's tick jitter): p50 and p99 of the intervals and of their distance from the frame
// delay (23 ms for 1024-frame frames).
//
// The process's CPU time is split by thread name as well: the player's clock thread (its wake-ups,
// frame reading and delivery). The run lasts 30 s of playback; SAITOMAT_BENCH_PLAYER_SECONDS sets another
// length.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/ALWavePlayer.h"
#include "bench/BenchMeasures.h"
#include "tests/support/CapturingSink.h"
#include "tests/support/WavWriter.h"

namespace {

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

int PlaybackSeconds() {
  const char* text = std::getenv("SAITOMAT_BENCH_PLAYER_SECONDS");
  const int seconds = text ? std::atoi(text) : 30;
  return seconds > 0 ? seconds : 30;
}

// A ten-second stereo 16-bit file of a quiet ramp; the player loops over it.
std::string WriteTrack() {
  std::string pattern = (std::filesystem::temp_directory_path() / "saitomat-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string path = pattern + "/track.wav";
  std::vector<int32_t> samples(44100 * 10 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i % 2000) - 1000;
  TWavWriter()
      .Format(TWavFormat{.Channels = 2, .Rate = 44100, .Bits = 16})
      .Data(TWavWriter::Pcm(samples, 16))
      .Save(path);
  return path;
}

void BM_PlayerRealClock(benchmark::State& state) {
  const std::string path = WriteTrack();
  const int seconds = PlaybackSeconds();
  for (auto _ : state) {
    std::mutex arrivalsMutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    arrivals.reserve(static_cast<size_t>(seconds) * 50);
    TCapturingSink sink;
    sink.KeepBuffers(false);
    sink.SetOnOperation([&](const IOWNotifyOperation& operation) {
      if (!operation->IsType<TOWSuppliedBufferOperation>()) return;
      std::lock_guard guard(arrivalsMutex);
      arrivals.push_back(std::chrono::steady_clock::now());
    });
    auto player = TLockComponent::Create<TALWavePlayer>();
    player->SetFileName(path);
    player->SetLoop(true);
    player->Open();
    sink.Pin().Connect(player->GetOutputPin());
    const int32_t frameDelay = player->GetFrameDelay();
    const size_t frames = static_cast<size_t>(seconds) * 1000 / static_cast<size_t>(frameDelay);

    const std::map<std::string, double> threadsBefore = ThreadCpuSeconds();
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    player->Start();
    sink.WaitForBuffers(frames, std::chrono::seconds(seconds * 2 + 10));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::map<std::string, double> threads = ThreadCpuSeconds();
    player.reset();
    for (const auto& [name, seconds] : threadsBefore) threads[name] -= seconds;

    std::vector<double> intervals;
    std::vector<double> deviations;
    {
      std::lock_guard guard(arrivalsMutex);
      for (size_t i = 1; i < arrivals.size(); ++i) {
        const double ms = std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
        intervals.push_back(ms);
        deviations.push_back(std::fabs(ms - frameDelay));
      }
    }
    const double playback = static_cast<double>(sink.FrameCount()) / 44100.0;
    state.counters["cpu_ms_per_playback_s"] = playback > 0 ? cpu * 1000.0 / playback : 0.0;
    state.counters["playback_s"] = playback;
    if (playback > 0) {
      state.counters["player_clock_cpu_ms_per_s"] = threads["clock player"] * 1000.0 / playback;
    }
    state.counters["wall_s"] = wall;
    state.counters["frames"] = static_cast<double>(sink.BufferCount());
    state.counters["interval_p50_ms"] = Percentile(intervals, 50);
    state.counters["interval_p99_ms"] = Percentile(intervals, 99);
    state.counters["jitter_p50_ms"] = Percentile(deviations, 50);
    state.counters["jitter_p99_ms"] = Percentile(deviations, 99);
  }
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace

BENCHMARK(BM_PlayerRealClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
