// Sample kernels per 1024-frame stereo block (2048 samples), each beside a plain reference loop that
// states the same arithmetic sample by sample on a packed array, so later changes can be compared.
// The kernels convert the block as two channel columns, as the buffer does.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/ALSampleKernels.h"

namespace {

// Times each sample-conversion and scaling kernel on one stereo block of 1024 frames, beside a
// reference loop that reads the same random input, because both benchmarks in a pair pass the same
// seed to RandomSamples. The kernel benchmarks take one channel at a time as a column: their byte
// strides cover one interleaved frame, and their start offsets pick the channel. Each reference
// loop walks the packed array sample by sample. Run holds the timed loop for every benchmark. The
// mixer-run benchmarks are registered by a static initializer, which runs before main.
constexpr int kFrames = 1024;
constexpr int kChannels = 2;
constexpr int kSamples = kFrames * kChannels;
constexpr TALRegion kColumn{1, kFrames};

// For byte vectors, width is the number of bytes per sample, so RandomSamples<uint8_t>(3, 2)
// yields 6144 bytes, which is 2048 24-bit samples. Each element keeps only what T can hold of the
// 32-bit mt19937 output.
template <class T>
std::vector<T> RandomSamples(int width, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<T> v(size_t(kSamples * width));
  for (auto& s : v) s = T(random());
  return v;
}

// Runs AWork once per iteration and keeps its output alive.
template <class Out, class Work>
void Run(benchmark::State& state, std::vector<Out>& out, Work work) {
  for (auto _ : state) {
    work();
    // DoNotOptimize and ClobberMemory make the output count as read, so the compiler cannot drop
    // work whose results nothing uses.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Clamp24 holds the value to the signed 24-bit range, -8388608 to 8388607. Clamp32 does the same
// for int32_t.
int32_t Clamp24(int64_t v) {
  return int32_t(v < -0x800000 ? -0x800000 : (v > 0x7FFFFF ? 0x7FFFFF : v));
}
int32_t Clamp32(int64_t v) {
  return int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

void ScaleInPlace16Kernel(benchmark::State& state) {
  auto samples = RandomSamples<int16_t>(1, 7);
  Run(state, samples, [&] { ScaleInPlace16(0.5, samples.data(), 2, TALRegion{1, kSamples}); });
}
BENCHMARK(ScaleInPlace16Kernel);

// nearbyint per sample (a library call on baseline x86-64), kept to 16 bits.
void ScaleInPlace16Reference(benchmark::State& state) {
  auto samples = RandomSamples<int16_t>(1, 7);
  Run(state, samples, [&] {
    for (auto& s : samples) s = int16_t(int64_t(std::nearbyint(0.5 * s)));
  });
}
BENCHMARK(ScaleInPlace16Reference);

void Convert16To24Kernel(benchmark::State& state) {
  const auto in = RandomSamples<int16_t>(1, 1);
  std::vector<uint8_t> out(kSamples * 3);
  Run(state, out, [&] {
    // The input stride of 4 bytes is one 16-bit stereo frame, and the output stride of 6 bytes is
    // one 24-bit stereo frame. The offsets c and 3 * c start each call on channel c.
    for (int c = 0; c < kChannels; ++c) Convert16To24(in.data() + c, 4, out.data() + 3 * c, 6, kColumn);
  });
}
BENCHMARK(Convert16To24Kernel);

void Convert16To24Reference(benchmark::State& state) {
  const auto in = RandomSamples<int16_t>(1, 1);
  std::vector<uint8_t> out(kSamples * 3);
  Run(state, out, [&] {
    for (int i = 0; i < kSamples; ++i)
      WriteSample24(Clamp24(int64_t(in[size_t(i)]) * 0x7FFFFF / 0x7FFF), &out[size_t(3 * i)]);
  });
}
BENCHMARK(Convert16To24Reference);

void Convert24To16Kernel(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(3, 2);
  std::vector<int16_t> out(kSamples);
  Run(state, out, [&] {
    for (int c = 0; c < kChannels; ++c) Convert24To16(in.data() + 3 * c, 6, out.data() + c, 4, kColumn);
  });
}
BENCHMARK(Convert24To16Kernel);

void Convert24To16Reference(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(3, 2);
  std::vector<int16_t> out(kSamples);
  Run(state, out, [&] {
    for (int i = 0; i < kSamples; ++i)
      out[size_t(i)] = int16_t(int64_t(ReadSample24(&in[size_t(3 * i)])) * 0x7FFF / 0x7FFFFF);
  });
}
BENCHMARK(Convert24To16Reference);

void Convert24To32Kernel(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(3, 3);
  std::vector<int32_t> out(kSamples);
  Run(state, out, [&] {
    for (int c = 0; c < kChannels; ++c) Convert24To32(in.data() + 3 * c, 6, out.data() + c, 8, kColumn);
  });
}
BENCHMARK(Convert24To32Kernel);

void Convert24To32Reference(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(3, 3);
  std::vector<int32_t> out(kSamples);
  Run(state, out, [&] {
    for (int i = 0; i < kSamples; ++i)
      out[size_t(i)] = Clamp32(int64_t(ReadSample24(&in[size_t(3 * i)])) * 0x7FFFFFFF / 0x7FFFFF);
  });
}
BENCHMARK(Convert24To32Reference);

void Convert32To24Kernel(benchmark::State& state) {
  const auto in = RandomSamples<int32_t>(1, 4);
  std::vector<uint8_t> out(kSamples * 3);
  Run(state, out, [&] {
    for (int c = 0; c < kChannels; ++c) Convert32To24(in.data() + c, 8, out.data() + 3 * c, 6, kColumn);
  });
}
BENCHMARK(Convert32To24Kernel);

void Convert32To24Reference(benchmark::State& state) {
  const auto in = RandomSamples<int32_t>(1, 4);
  std::vector<uint8_t> out(kSamples * 3);
  Run(state, out, [&] {
    for (int i = 0; i < kSamples; ++i)
      WriteSample24(int32_t(int64_t(in[size_t(i)]) * 0x7FFFFF / 0x7FFFFFFF), &out[size_t(3 * i)]);
  });
}
BENCHMARK(Convert32To24Reference);

void Convert8To24Kernel(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(1, 5);
  std::vector<uint8_t> out(kSamples * 3);
  Run(state, out, [&] {
    for (int c = 0; c < kChannels; ++c) Convert8To24(in.data() + c, 2, out.data() + 3 * c, 6, kColumn);
  });
}
BENCHMARK(Convert8To24Kernel);

void Convert8To24Reference(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(1, 5);
  std::vector<uint8_t> out(kSamples * 3);
  Run(state, out, [&] {
    for (int i = 0; i < kSamples; ++i)
      WriteSample24(Clamp24((in[size_t(i)] - 127) * 0x7FFFFF / 127), &out[size_t(3 * i)]);
  });
}
BENCHMARK(Convert8To24Reference);

void Convert24To8Kernel(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(3, 6);
  std::vector<uint8_t> out(kSamples);
  Run(state, out, [&] {
    for (int c = 0; c < kChannels; ++c) Convert24To8(in.data() + 3 * c, 6, out.data() + c, 2, kColumn);
  });
}
BENCHMARK(Convert24To8Kernel);

void Convert24To8Reference(benchmark::State& state) {
  const auto in = RandomSamples<uint8_t>(3, 6);
  std::vector<uint8_t> out(kSamples);
  Run(state, out, [&] {
    for (int i = 0; i < kSamples; ++i)
      out[size_t(i)] = uint8_t(ReadSample24(&in[size_t(3 * i)]) * 127 / 0x7FFFFF + 127);
  });
}
BENCHMARK(Convert24To8Reference);

// The mixer's packed 16-bit runs over one block, in every instruction set this CPU has, beside their
// plain loops: scaling by 0.5 (results that fit), by -1.5 (results kept to their low 16 bits), scaling
// and adding in one pass (each further track of a mix), and adding alone.
struct TRunCase {
  const char* Name;
  double Coefficient;
  void (*Reference)(double, const int16_t*, int16_t*, int32_t);
  // Kernel points to a function-pointer member of TALRun16Variant. This lets one case table pick
  // Scale or ScaleAddSaturated from every variant that Run16Variants returns.
  void (*TALRun16Variant::*Kernel)(double, const int16_t*, int16_t*, int32_t);
};

const TRunCase kRunCases[] = {
    {"ScaleRun16", 0.5, ScaleRun16Reference, &TALRun16Variant::Scale},
    {"ScaleRun16Wrapping", -1.5, ScaleRun16Reference, &TALRun16Variant::Scale},
    {"ScaleAddSaturatedRun16", 0.5, ScaleAddSaturatedRun16Reference, &TALRun16Variant::ScaleAddSaturated},
};

void RegisterRunBenchmarks() {
  // The source sits behind a shared_ptr because the registered lambdas outlive this function, and
  // they all read this one input. Each benchmark run builds a new target from seed 9 when the run
  // starts.
  const auto source = std::make_shared<std::vector<int16_t>>(RandomSamples<int16_t>(1, 8));
  const auto withTarget = [source](auto AWork) {
    return [source, AWork](benchmark::State& AState) {
      auto target = RandomSamples<int16_t>(1, 9);
      Run(AState, target, [&] { AWork(source->data(), target.data()); });
    };
  };
  for (const TRunCase& run : kRunCases) {
    const double c = run.Coefficient;
    // Each case registers one benchmark per variant, named "case/variant", followed by one named
    // "case/Reference". The coefficient is captured by value, so one pointer serves both 0.5 and
    // -1.5.
    for (const TALRun16Variant& variant : Run16Variants())
      benchmark::RegisterBenchmark(
          (std::string(run.Name) + "/" + variant.Name).c_str(),
          withTarget([c, f = variant.*run.Kernel](const int16_t* s, int16_t* d) { f(c, s, d, kSamples); }));
    benchmark::RegisterBenchmark(
        (std::string(run.Name) + "/Reference").c_str(),
        withTarget([c, f = run.Reference](const int16_t* s, int16_t* d) { f(c, s, d, kSamples); }));
  }
  // Adding takes no coefficient, so it stands outside the case table and gets its own loop over
  // the variants.
  for (const TALRun16Variant& variant : Run16Variants())
    benchmark::RegisterBenchmark(
        (std::string("AddSaturatedRun16/") + variant.Name).c_str(),
        withTarget([f = variant.AddSaturated](const int16_t* s, int16_t* d) { f(s, d, kSamples); }));
  benchmark::RegisterBenchmark("AddSaturatedRun16/Reference", withTarget([](const int16_t* s, int16_t* d) {
                                 AddSaturatedRun16Reference(s, d, kSamples);
                               }));
}

// Initializing this namespace-scope bool calls RegisterRunBenchmarks during static initialization,
// before main starts the benchmarks. The value itself is never read.
const bool kRunBenchmarksRegistered = (RegisterRunBenchmarks(), true);

}  // namespace
