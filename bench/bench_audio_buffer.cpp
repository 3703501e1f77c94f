// The mixer's work per 1024-frame stereo 16-bit block: a mix block and, per input, a stretch block
// (CreateSizeEx ×2), ClearSamples, ScaleSamples(0.5), AddSamples; for 1, 8 and 32 inputs. Beside it a
// plain hand-written loop doing the same arithmetic (round half to even, saturating 16-bit add) on
// plain arrays, once with nearbyint and once with the add-and-subtract rounding.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/ALSimpleAudioBuffer.h"

namespace {

// Each benchmark builds its inputs once, before timing, then mixes all of them into one 1024-frame
// block per iteration. MixerBlock does this through TALAudioBuffer objects; the two hand loops use
// plain vectors that are reused across iterations. Input is seeded by index, so for the same input
// count all three benchmarks mix identical samples.
constexpr uint32_t kFrames = 1024;
constexpr uint32_t kChannels = 2;
constexpr size_t kSamples = kFrames * kChannels;

// The int16_t conversion keeps the low 16 bits of each 32-bit draw, so the samples cover the full
// 16-bit range and additions can reach saturation.
std::vector<int16_t> Input(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> v(kSamples);
  for (auto& s : v) s = int16_t(random());
  return v;
}

void MixerBlock(benchmark::State& state) {
  const auto inputs = int(state.range(0));
  std::vector<std::vector<int16_t>> data;
  for (int i = 0; i < inputs; ++i) data.push_back(Input(unsigned(i)));
  // Both buffers are created inside the timed loop, so their creation is part of each block's
  // measured time.
  for (auto _ : state) {
    IALAudioBufferPtr mix = TALAudioBuffer::CreateSizeEx(44100, 16, kChannels, kFrames, 0);
    mix->ClearSamples();
    for (int i = 0; i < inputs; ++i) {
      IALAudioBufferPtr block = TALAudioBuffer::CreateSizeEx(44100, 16, kChannels, kFrames, 0);
      std::memcpy(block->GetWritePointer(), data[size_t(i)].data(), kSamples * 2);  // the stretch loading
      block->ScaleSamples(0.5);
      mix->AddSamples(block);
    }
    // Passing the read pointer to DoNotOptimize keeps the mixed block observable, so the work is
    // not discarded.
    benchmark::DoNotOptimize(mix->GetReadPointer());
  }
  state.SetLabel(std::to_string(inputs) + " inputs");
}
BENCHMARK(MixerBlock)->Arg(1)->Arg(8)->Arg(32);

// The sum is taken in 32 bits, where it cannot overflow, and then clamped: 30000 + 10000 = 40000
// gives 32767, and -30000 + -10000 gives -32768.
int16_t SaturatedAdd(int16_t a, int32_t b) {
  const int32_t s = a + b;
  return int16_t(s < -32768 ? -32768 : (s > 32767 ? 32767 : s));
}

void HandLoopNearbyint(benchmark::State& state) {
  const auto inputs = int(state.range(0));
  std::vector<std::vector<int16_t>> data;
  for (int i = 0; i < inputs; ++i) data.push_back(Input(unsigned(i)));
  std::vector<int16_t> mix(kSamples), block(kSamples);
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0);
    for (int i = 0; i < inputs; ++i) {
      std::memcpy(block.data(), data[size_t(i)].data(), kSamples * 2);
      // nearbyint rounds under the current rounding mode, which by default is half to even: 3 ×
      // 0.5 = 1.5 gives 2, 5 × 0.5 = 2.5 gives 2, and -3 × 0.5 = -1.5 gives -2.
      for (size_t k = 0; k < kSamples; ++k) block[k] = int16_t(std::nearbyint(0.5 * block[k]));
      for (size_t k = 0; k < kSamples; ++k) mix[k] = SaturatedAdd(mix[k], block[k]);
    }
    benchmark::DoNotOptimize(mix.data());
    // ClobberMemory makes the stores into mix count as done on every iteration.
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(inputs) + " inputs");
}
BENCHMARK(HandLoopNearbyint)->Arg(1)->Arg(8)->Arg(32);

void HandLoopMagicRounding(benchmark::State& state) {
  const auto inputs = int(state.range(0));
  std::vector<std::vector<int16_t>> data;
  for (int i = 0; i < inputs; ++i) data.push_back(Input(unsigned(i)));
  std::vector<int16_t> mix(kSamples), block(kSamples);
  for (auto _ : state) {
    std::fill(mix.begin(), mix.end(), 0);
    for (int i = 0; i < inputs; ++i) {
      std::memcpy(block.data(), data[size_t(i)].data(), kSamples * 2);
      for (size_t k = 0; k < kSamples; ++k) {
        // Adding 1.5 × 2^52 leaves no fraction bits, so the addition rounds to an integer under
        // the default mode, and the subtraction is exact: 2.5 gives 2, 3.5 gives 4.
        block[k] = int16_t((0.5 * block[k] + 6755399441055744.0) - 6755399441055744.0);
      }
      for (size_t k = 0; k < kSamples; ++k) mix[k] = SaturatedAdd(mix[k], block[k]);
    }
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(inputs) + " inputs");
}
BENCHMARK(HandLoopMagicRounding)->Arg(1)->Arg(8)->Arg(32);

}  // namespace
