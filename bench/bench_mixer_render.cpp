// Whole songs mixed offline: 8 stereo 16-bit 44.1 kHz tracks of 5 minutes and 32 tracks of 60 s,
// each track at 0.5, through wave players → mixer → a sink that hashes the blocks (the engine's
// offline render path), beside the hand-written streaming loop (MixStreamingLoop.h) and the same mix
// by `sox -m` and `ffmpeg amix` to /dev/null. Counters: xRealTime (audio seconds per wall second),
// cpu_s (CPU seconds of the whole process, every thread, and of the tools it ran), identical (1 when the
// engine's blocks hash like the loop's), peak_MiB (peak resident memory of a child process that renders
// alone).
//
// The tracks are made once in $SAITOMAT_BENCH_DIR (default /tmp/saitomat-bench-mix) and kept.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/MixStreamingLoop.h"
#include "tests/support/OfflineMixRender.h"
#include "tests/support/WavWriter.h"

namespace {

constexpr uint32_t kRate = 44100;

struct TSong {
  int Tracks;
  int Seconds;
};

std::string BenchDir() {
  const char* dir = std::getenv("SAITOMAT_BENCH_DIR");
  return dir ? dir : "/tmp/saitomat-bench-mix";
}

// Track t: a pseudo-random signal of up to ±20000, different per track, written block by block so
// that making it needs no more memory than one block.
std::string TrackFile(int ATrack, int ASeconds) {
  const std::string path =
      BenchDir() + "/track" + std::to_string(ASeconds) + "s_" + std::to_string(ATrack) + ".wav";
  const uint64_t frames = uint64_t(ASeconds) * kRate;
  const uint64_t dataBytes = frames * 4;
  std::error_code ignored;
  if (std::filesystem::file_size(path, ignored) == dataBytes + 44) return path;
  std::filesystem::create_directories(BenchDir());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  out.write("RIFF", 4);
  put32(uint32_t(36 + dataBytes));
  out.write("WAVEfmt ", 8);
  const std::vector<uint8_t> record =
      TWavWriter::FormatRecord(TWavFormat{.Channels = 2, .Rate = kRate, .Bits = 16, .ShortRecord = true});
  put32(uint32_t(record.size()));
  out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
  out.write("data", 4);
  put32(uint32_t(dataBytes));
  std::vector<int16_t> block(2 * 4096);
  for (uint64_t k0 = 0; k0 < frames; k0 += 4096) {
    const uint64_t n = std::min<uint64_t>(4096, frames - k0);
    for (uint64_t k = 0; k < n; ++k)
      for (int c = 0; c < 2; ++c) {
        const uint64_t x =
            (k0 + k) * (2654435761u + 97u * uint64_t(ATrack)) + 7919u * uint64_t(c) + 31u * uint64_t(ATrack);
        block[2 * k + uint64_t(c)] = int16_t(int32_t((x >> 9) % 40001) - 20000);
      }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * 4));
  }
  return path;
}

std::vector<std::string> SongFiles(const TSong& ASong) {
  std::vector<std::string> files;
  for (int t = 0; t < ASong.Tracks; ++t) files.push_back(TrackFile(t, ASong.Seconds));
  return files;
}

// CPU seconds of this process (every thread) and of the child processes it has waited for (the
// tools run through std::system).
double ProcessCpuSeconds() {
  double seconds = 0.0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    seconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  return seconds;
}

// The engine's render of a song; answers the hash of its blocks and counts them.
uint64_t EngineMix(const std::vector<std::string>& AFiles, uint64_t& ABlocks) {
  TMixHash hash;
  uint64_t blocks = 0;
  TOfflineMixRender render(
      [&](const IOWNotifyOperation& operation) {
        if (const auto* supplied = operation->As<TOWSuppliedBufferOperation>()) {
          const auto& buffer = static_cast<const IALAudioBuffer&>(*supplied->Value);
          hash.Add(buffer.GetReadPointer(), buffer.GetByteSize());
          ++blocks;
        }
      },
      /*AKeepBuffers=*/false);
  render.Load(AFiles);
  render.Play();
  ABlocks = blocks;
  return hash.Value();
}

// Hash of the streaming loop's mix per song, worked out once.
uint64_t ReferenceHash(const TSong& ASong, uint64_t& ABlocks) {
  static std::map<std::pair<int, int>, std::pair<uint64_t, uint64_t>> cache;
  auto& entry = cache[{ASong.Tracks, ASong.Seconds}];
  if (entry.second == 0) entry.first = StreamingMix(SongFiles(ASong), 0.5, entry.second);
  ABlocks = entry.second;
  return entry.first;
}

template <typename F>
void Timed(benchmark::State& AState, const TSong& ASong, F&& ARun) {
  double cpu = 0.0;
  for (auto _ : AState) {
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    ARun();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - cpu0;
    AState.SetIterationTime(wall);
  }
  const double iterations = double(AState.iterations());
  AState.counters["xRealTime"] =
      benchmark::Counter(double(ASong.Seconds) * iterations, benchmark::Counter::kIsRate);
  AState.counters["cpu_s"] = cpu / iterations;
}

TSong SongOf(const benchmark::State& AState) {
  return TSong{int(AState.range(0)), int(AState.range(1))};
}

void BM_EngineRender(benchmark::State& AState) {
  const TSong song = SongOf(AState);
  const std::vector<std::string> files = SongFiles(song);
  uint64_t referenceBlocks = 0;
  const uint64_t reference = ReferenceHash(song, referenceBlocks);
  uint64_t hash = 0, blocks = 0;
  Timed(AState, song, [&] { hash = EngineMix(files, blocks); });
  AState.counters["identical"] = hash == reference && blocks == referenceBlocks ? 1 : 0;
  AState.counters["blocks"] = double(blocks);
}

void BM_StreamingLoop(benchmark::State& AState) {
  const TSong song = SongOf(AState);
  const std::vector<std::string> files = SongFiles(song);
  uint64_t blocks = 0;
  Timed(AState, song, [&] { benchmark::DoNotOptimize(StreamingMix(files, 0.5, blocks)); });
  AState.counters["blocks"] = double(blocks);
}

// Runs a command line on the song's files; the time is the command's.
void RunTool(benchmark::State& AState, const std::string& AToolCheck, const std::string& ACommand) {
  const TSong song = SongOf(AState);
  if (std::system((AToolCheck + " >/dev/null 2>&1").c_str()) != 0) {
    AState.SkipWithError((AToolCheck + " is not installed").c_str());
    return;
  }
  std::string command = ACommand;
  Timed(AState, song, [&] {
    if (std::system(command.c_str()) != 0) AState.SkipWithError(("failed: " + command).c_str());
  });
}

std::string Joined(const std::vector<std::string>& AFiles, const std::string& APrefix) {
  std::string text;
  for (const std::string& file : AFiles) text += " " + APrefix + "'" + file + "'";
  return text;
}

void BM_SoxMix(benchmark::State& AState) {
  const std::vector<std::string> files = SongFiles(SongOf(AState));
  RunTool(AState, "sox --version", "sox -m" + Joined(files, "-v 0.5 ") + " -t wav /dev/null");
}

void BM_FfmpegAmix(benchmark::State& AState) {
  const std::vector<std::string> files = SongFiles(SongOf(AState));
  RunTool(AState, "ffmpeg -version",
          "ffmpeg -nostdin -loglevel error" + Joined(files, "-i ") + " -filter_complex amix=inputs=" +
              std::to_string(files.size()) + ":normalize=0 -f wav -y /dev/null");
}

// Peak resident memory of a child process that does nothing but the engine's render of the song.
void BM_EnginePeakMemory(benchmark::State& AState) {
  const std::vector<std::string> files = SongFiles(SongOf(AState));
  long peakKiB = 0;
  for (auto _ : AState) {
    const pid_t child = fork();
    if (child == 0) {
      uint64_t blocks = 0;
      EngineMix(files, blocks);
      _exit(blocks > 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      AState.SkipWithError("the render in the child failed");
    peakKiB = usage.ru_maxrss;
  }
  AState.counters["peak_MiB"] = double(peakKiB) / 1024.0;
}

void Songs(benchmark::internal::Benchmark* ABenchmark) {
  ABenchmark->Args({8, 300})->Args({32, 60})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_EngineRender)->Apply(Songs);
BENCHMARK(BM_StreamingLoop)->Apply(Songs);
BENCHMARK(BM_SoxMix)->Apply(Songs);
BENCHMARK(BM_FfmpegAmix)->Apply(Songs);
BENCHMARK(BM_EnginePeakMemory)->Args({32, 60})->Iterations(1)->Unit(benchmark::kMillisecond);
