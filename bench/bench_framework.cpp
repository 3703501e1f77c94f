// Costs of the framework that the engine pays per block and per second: one SubmitBuffer through an
// audio source pin to one sink, and the CPU time the 1 ms master clock takes while it drives a clock
// generator at a player's frame interval.

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/ALStreamTypes.h"
#include "framework/ClockGen.h"

namespace {

class TBenchBuffer : public ISLDataBuffer {
 public:
  ISLDataPtr MakeCopy() const override { return std::make_shared<TBenchBuffer>(); }
  uint32_t GetByteSize() const override { return 4096; }
  uint32_t GetSize() const override { return 1024; }
  bool Unique() const override { return true; }
  void MakeUnique(bool) override {}
};

void BM_SubmitBufferToOneSink(benchmark::State& state) {
  TALOWAudioSourcePin source(nullptr, nullptr);
  int64_t samples = 0;
  TALOWAudioSinkPin sink(nullptr, [&](TOWPin&, const IOWNotifyOperation& op) {
    samples += op->As<TOWSuppliedBufferOperation>()->Samples;
    return true;
  });
  sink.Connect(source);
  const ISLDataPtr buffer = std::make_shared<TBenchBuffer>();
  for (auto _ : state) benchmark::DoNotOptimize(source.SubmitBuffer(buffer));
  benchmark::DoNotOptimize(samples);
}
BENCHMARK(BM_SubmitBufferToOneSink);

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The process's CPU time over 10 s of wall time while the master clock drives one generator at the
// 23 ms frame interval of a 44.1 kHz player (the benchmark's own thread sleeps meanwhile).
void BM_MasterClockCpuOver10s(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int> ticks = 0;
    TSLClockGen gen("bench", 23 * 10000, [&] { ++ticks; });
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = ProcessCpuMs() - before;
    state.counters["cpu_ms"] = cpu;
    state.counters["cpu_percent"] = cpu / 10000.0 * 100.0;
    state.counters["ticks"] = ticks.load();
  }
}
BENCHMARK(BM_MasterClockCpuOver10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor to compare with: a bare thread sleeping to absolute 1 ms steps, nothing else.
void BM_BareMillisecondSleepCpuOver10s(benchmark::State& state) {
  for (auto _ : state) {
    const double before = ProcessCpuMs();
    std::thread sleeper([] {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (int i = 0; i < 10000; ++i) {
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    });
    sleeper.join();
    const double cpu = ProcessCpuMs() - before;
    state.counters["cpu_ms"] = cpu;
    state.counters["cpu_percent"] = cpu / 10000.0 * 100.0;
  }
}
BENCHMARK(BM_BareMillisecondSleepCpuOver10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
