// Whole songs mixed offline: 8 stereo 16-bit 44.1 kHz tracks of 5 minutes and 32 tracks of 60 s,
// each track at 0.5, through wave players → mixer → a sink that hashes the blocks (the engine's
// offline render path), beside the hand-written streaming loop (MixStreamingLoop.h, the floor: what
// reading the tracks and the arithmetic alone cost) and the same mix by `sox -m` and `ffmpeg amix` to
// /dev/null.
//
// BM_EngineToLoop measures the engine and the loop alternately in one run, kRounds times each, for
// those songs and from 1 to 128 tracks, and reports the engine's time as a multiple of the loop's
// (the median of the rounds' ratios): on a shared machine the load changes from one second to the
// next, and a ratio of neighbouring runs keeps far better than either time alone. The series by track
// count holds at least 640 s of audio in all and every track at least 60 s (1 × 640 s, 8 × 80 s,
// 32 × 60 s, 128 × 60 s), so that neither what a render costs once (the mixer, its threads) nor what a
// track costs once (opening its file and its channel, first touching its read-ahead) weighs much at
// any count: 640 s split over 128 tracks would give 5 s tracks and measure mostly the latter.
//
// BM_EngineMatchesLoopAtGains mixes 8 tracks at gains whose products round (0.3, 0.77, 1.6, where the
// sum of the tracks clips, and a different gain per track): at 0.5 every product is exact and no
// rounding is looked at.
//
// Counters: xRealTime (audio seconds per wall second), cpu_s (CPU seconds of the whole process, every
// thread, and of the tools it ran), ns_per_track_frame and cpu_ns_per_track_frame (wall time and CPU
// time per frame of every track; on a loaded machine the CPU time is the steadier one), frames
// (frames of the mix), left_out (input frames of each track that no mixed block holds: a track's last
// partial block is never mixed, so up to 1023 frames), peak_MiB (peak resident memory of a fresh
// process that renders the song and does nothing else) beside idle_MiB (the same process when it
// renders nothing); for BM_EngineToLoop engine_cpu_ns and loop_cpu_ns (CPU per track-frame, medians),
// engine_per_loop and engine_per_loop_wall (the ratios of CPU and of wall time) and load_1min (the
// machine's load average when the benchmark began).
//
// The engine's mix must equal the loop's in every byte and every frame; when it does not, the
// benchmark reports an error and the program exits with status 1.
//
// The tracks are made once in $SAITOMAT_BENCH_DIR (default /tmp/saitomat-bench-mix) and kept. Before
// a program first uses a track, it brings the file into the page cache the same way every time
// (SettleInPageCache): how the file's pages came there (written in small pieces by the generator,
// read back by an earlier run) decides the size of the pieces the kernel keeps them in, and with it
// what reading them costs: up to twice as much on Linux 6.18 for pages written 16 KiB at a time.
// Left alone, that differed from one track set to the next and from run to run, for every reader
// alike.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchMeasures.h"
#include "bench/MixStreamingLoop.h"
#include "platform/WavFile.h"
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
  const std::vector<uint8_t> record =
      TWavWriter::FormatRecord(TWavFormat{.Channels = 2, .Rate = kRate, .Bits = 16, .ShortRecord = true});
  const std::vector<uint8_t> header = WaveFileHeader(record.data(), record.size(), uint32_t(dataBytes));
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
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

// Writes the file's pages back, drops them from the page cache and reads the file once from start to
// end in large reads, so that its pages come back through the kernel's read-ahead as for a file
// that has been read before. Once per file and program.
void SettleInPageCache(const std::string& APath) {
  static std::set<std::string> settled;
  if (!settled.insert(APath).second) return;
  const int fd = open(APath.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> chunk(size_t(1) << 20);
  while (read(fd, chunk.data(), chunk.size()) > 0) {
  }
  close(fd);
}

std::vector<std::string> SongFiles(const TSong& ASong) {
  std::vector<std::string> files;
  for (int t = 0; t < ASong.Tracks; ++t) {
    files.push_back(TrackFile(t, ASong.Seconds));
    SettleInPageCache(files.back());
  }
  return files;
}

// The engine's render of a song: the hash of the mixed blocks and the frames in them.
struct TEngineMixResult {
  uint64_t Hash = 0;
  uint64_t Frames = 0;
};

// Channel i mixes file i at ACoefficients[i].
TEngineMixResult EngineMix(const std::vector<std::string>& AFiles, const std::vector<double>& ACoefficients) {
  TMixHash hash;
  uint64_t frames = 0;
  TOfflineMixRender render(
      [&](const IOWNotifyOperation& operation) {
        if (const auto* supplied = operation->As<TOWSuppliedBufferOperation>()) {
          const auto& buffer = static_cast<const IALAudioBuffer&>(*supplied->Value);
          hash.Add(buffer.GetReadPointer(), buffer.GetByteSize());
          frames += buffer.GetSize();
        }
      },
      /*AKeepBuffers=*/false);
  render.Load(AFiles);
  for (size_t i = 0; i < AFiles.size(); ++i) render.Channel(i).SetCoefficient(ACoefficients[i]);
  render.Play();
  return TEngineMixResult{hash.Value(), frames};
}

// Every track at 0.5, as song loading sets them.
std::vector<double> Halves(const std::vector<std::string>& AFiles) {
  return std::vector<double>(AFiles.size(), 0.5);
}

// The streaming loop's mix per song, worked out once.
const TStreamingMixResult& Reference(const TSong& ASong) {
  static std::map<std::pair<int, int>, TStreamingMixResult> cache;
  const auto key = std::make_pair(ASong.Tracks, ASong.Seconds);
  auto found = cache.find(key);
  if (found == cache.end()) {
    const std::vector<std::string> files = SongFiles(ASong);
    found = cache.emplace(key, StreamingMix(files, Halves(files))).first;
  }
  return found->second;
}

// Set when the engine's mix differed from the loop's; the program then fails.
std::atomic<bool> GMismatch{false};

// Fails the benchmark (and the program) when the engine's mix is not the loop's.
bool SameMix(benchmark::State& AState, const TEngineMixResult& AEngine, const TStreamingMixResult& ALoop) {
  if (AEngine.Hash == ALoop.Hash && AEngine.Frames == ALoop.Frames) return true;
  GMismatch = true;
  AState.SkipWithError(("the engine's mix differs from the loop's (" + std::to_string(AEngine.Frames) +
                        " frames beside " + std::to_string(ALoop.Frames) + ")")
                           .c_str());
  return false;
}

double LoadAverage() {
  double load = -1.0;
  return getloadavg(&load, 1) == 1 ? load : -1.0;
}

template <typename F>
void Timed(benchmark::State& AState, const TSong& ASong, F&& ARun) {
  double cpu = 0.0, wall = 0.0;
  for (auto _ : AState) {
    const double cpu0 = ProcessCpuSeconds() + ChildrenCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    ARun();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += (ProcessCpuSeconds() + ChildrenCpuSeconds()) - cpu0;
    wall += seconds;
    AState.SetIterationTime(seconds);
  }
  const double iterations = double(AState.iterations());
  AState.counters["xRealTime"] =
      benchmark::Counter(double(ASong.Seconds) * iterations, benchmark::Counter::kIsRate);
  AState.counters["cpu_s"] = cpu / iterations;
  const double trackFrames = double(ASong.Tracks) * double(ASong.Seconds) * kRate;
  AState.counters["ns_per_track_frame"] = wall / iterations / trackFrames * 1e9;
  AState.counters["cpu_ns_per_track_frame"] = cpu / iterations / trackFrames * 1e9;
}

TSong SongOf(const benchmark::State& AState) {
  return TSong{int(AState.range(0)), int(AState.range(1))};
}

void BM_EngineRender(benchmark::State& AState) {
  const TSong song = SongOf(AState);
  const std::vector<std::string> files = SongFiles(song);
  const TStreamingMixResult& reference = Reference(song);
  TEngineMixResult mix;
  Timed(AState, song, [&] { mix = EngineMix(files, Halves(files)); });
  AState.counters["frames"] = double(mix.Frames);
  AState.counters["left_out"] = double(reference.FramesLeftOut);
  SameMix(AState, mix, reference);
}

void BM_StreamingLoop(benchmark::State& AState) {
  const TSong song = SongOf(AState);
  const std::vector<std::string> files = SongFiles(song);
  TStreamingMixResult mix;
  Timed(AState, song, [&] { mix = StreamingMix(files, Halves(files)); });
  benchmark::DoNotOptimize(mix.Hash);
  AState.counters["frames"] = double(mix.Frames);
  AState.counters["left_out"] = double(mix.FramesLeftOut);
}

// The median of AValues (which it sorts).
double Median(std::vector<double>& AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 == 1 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2.0;
}

// Rounds of the engine and the loop, one after the other, in one run.
constexpr int kRounds = 5;

void BM_EngineToLoop(benchmark::State& AState) {
  const TSong song = SongOf(AState);
  const std::vector<std::string> files = SongFiles(song);
  const std::vector<double> coefficients = Halves(files);
  const double load = LoadAverage();
  std::vector<double> engineCpu, engineWall, loopCpu, ratioCpu, ratioWall;
  // CPU and wall seconds of one call of ARun.
  const auto measure = [](auto&& ARun, double& ACpu, double& AWall) {
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    ARun();
    AWall = Seconds(std::chrono::steady_clock::now() - t0);
    ACpu = ProcessCpuSeconds() - cpu0;
  };
  for (auto _ : AState) {
    for (int round = 0; round < kRounds; ++round) {
      TStreamingMixResult loop;
      TEngineMixResult engine;
      double loopCpuS, loopWallS, engineCpuS, engineWallS;
      measure([&] { loop = StreamingMix(files, coefficients); }, loopCpuS, loopWallS);
      measure([&] { engine = EngineMix(files, coefficients); }, engineCpuS, engineWallS);
      if (!SameMix(AState, engine, loop)) return;
      engineCpu.push_back(engineCpuS);
      engineWall.push_back(engineWallS);
      loopCpu.push_back(loopCpuS);
      ratioCpu.push_back(engineCpuS / loopCpuS);
      ratioWall.push_back(engineWallS / loopWallS);
    }
    AState.SetIterationTime(Median(engineWall));
  }
  const double trackFrames = double(song.Tracks) * double(song.Seconds) * kRate;
  AState.counters["engine_cpu_ns"] = Median(engineCpu) / trackFrames * 1e9;
  AState.counters["loop_cpu_ns"] = Median(loopCpu) / trackFrames * 1e9;
  AState.counters["engine_per_loop"] = Median(ratioCpu);
  AState.counters["engine_per_loop_wall"] = Median(ratioWall);
  AState.counters["load_1min"] = load;
}

// Gain sets whose products round: every track at one gain, or a gain of its own per track.
const std::vector<std::vector<double>>& GainSets() {
  static const std::vector<std::vector<double>> sets{
      {0.3}, {0.77}, {1.6}, {0.3, 0.77, 1.6, 0.1, 1.25, 0.9, 0.05, 1.0}};
  return sets;
}

// The gains of set ASet for ATracks tracks (a set of one gain for every track; else track i at the
// set's gain i, round again).
std::vector<double> GainsFor(size_t ASet, int ATracks) {
  const std::vector<double>& set = GainSets()[ASet];
  std::vector<double> gains(size_t(ATracks), 0.0);
  for (size_t i = 0; i < gains.size(); ++i) gains[i] = set[i % set.size()];
  return gains;
}

void BM_EngineMatchesLoopAtGains(benchmark::State& AState) {
  const TSong song{int(AState.range(1)), int(AState.range(2))};
  const std::vector<std::string> files = SongFiles(song);
  const std::vector<double> gains = GainsFor(size_t(AState.range(0)), song.Tracks);
  std::string label = "gains";
  for (const double gain : GainSets()[size_t(AState.range(0))]) {
    char text[32];
    std::snprintf(text, sizeof text, " %g", gain);
    label += text;
  }
  AState.SetLabel(label);
  for (auto _ : AState) {
    const TStreamingMixResult loop = StreamingMix(files, gains);
    if (!SameMix(AState, EngineMix(files, gains), loop)) return;
  }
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

// Peak resident memory of a fresh process (this program started again with kRenderFlag) that
// renders the song, and of one that starts the same way and renders nothing.
constexpr const char* kRenderFlag = "--render-only";

long PeakKiBOfRender(const std::vector<std::string>& AFiles) {
  std::vector<std::string> arguments{"/proc/self/exe", kRenderFlag};
  arguments.insert(arguments.end(), AFiles.begin(), AFiles.end());
  long peakKiB = 0;
  return RunProcess(std::move(arguments), peakKiB) ? peakKiB : -1;
}

void BM_EnginePeakMemory(benchmark::State& AState) {
  const std::vector<std::string> files = SongFiles(SongOf(AState));
  long peakKiB = 0, idleKiB = 0;
  for (auto _ : AState) {
    peakKiB = PeakKiBOfRender(files);
    idleKiB = PeakKiBOfRender({});
  }
  if (peakKiB < 0 || idleKiB < 0) AState.SkipWithError("the render in a fresh process failed");
  AState.counters["peak_MiB"] = double(peakKiB) / 1024.0;
  AState.counters["idle_MiB"] = double(idleKiB) / 1024.0;
}

void Songs(benchmark::internal::Benchmark* ABenchmark) {
  ABenchmark->Args({8, 300})->Args({32, 60})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// 1 to 128 tracks, at least 640 s in all and 60 s per track.
void TrackCounts(benchmark::internal::Benchmark* ABenchmark) {
  for (int tracks : {1, 8, 32, 128}) ABenchmark->Args({tracks, std::max(60, 640 / tracks)});
  ABenchmark->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_EngineRender)->Apply(Songs);
BENCHMARK(BM_StreamingLoop)->Apply(Songs);
BENCHMARK(BM_SoxMix)->Apply(Songs);
BENCHMARK(BM_FfmpegAmix)->Apply(Songs);
BENCHMARK(BM_EnginePeakMemory)->Args({8, 300})->Args({32, 60})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineToLoop)->Apply(Songs);
BENCHMARK(BM_EngineToLoop)->Name("BM_EngineToLoopTracks")->Apply(TrackCounts);
BENCHMARK(BM_EngineMatchesLoopAtGains)
    ->ArgsProduct({{0, 1, 2, 3}, {8}, {80}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// With kRenderFlag and file names: renders them and exits (the process whose memory is measured);
// else runs the benchmarks and fails when the engine's mix differed from the loop's.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], kRenderFlag) == 0) {
    const std::vector<std::string> files(argv + 2, argv + argc);
    if (!files.empty()) EngineMix(files, Halves(files));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return GMismatch ? 1 : 0;
}
