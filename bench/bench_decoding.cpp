// Decoding throughput of each compressed kind a track file may have, in multiples of real time
// ("x_real_time": seconds of sound decoded per second), read and decoded the way a wave-file player
// does: 1024-frame requests, the request's output size bounding the compressed bytes read.
// Fixtures (10 s of 44.1 kHz stereo) are made with sox and ffmpeg at start.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "platform/AudioDecoder.h"
#include "platform/MediaFile.h"
#include "platform/WaveFormatTags.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/WavWriter.h"

namespace {

// Fixture makes one WAV file per compressed kind and caches it in function-local statics, so each
// kind is made only once per process and shared by repeated runs. Decode opens the fixture through
// MediaFileOpen, GetStream and TAudioDecoder::Open. In each iteration it seeks to the start, reads
// one request, sizes the output, converts, and repeats until Read yields no samples. The decoded
// frames are summed over all iterations and turned into a rate counter.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int64_t kFrames = 10 * kRate;

// The fixture of a kind, made on first use.
std::string Fixture(const std::string& kind) {
  // The static directory lives until the program exits, so every cached path stays valid across
  // benchmarks.
  static TTempDir dir;
  static std::map<std::string, std::string> made;
  if (auto found = made.find(kind); found != made.end()) return found->second;
  const std::string source = dir.File("source.wav");
  const std::vector<int32_t> signal = TestSignal(kFrames, kChannels, 16);
  // Only the first call writes source.wav; every later kind converts that same file.
  if (made.empty())
    TWavWriter()
        .Format({.Channels = kChannels, .Rate = kRate, .Bits = 16})
        .Data(TWavWriter::Pcm(signal, 16))
        .Save(source);
  const std::string file = dir.File(kind + ".wav");
  if (kind == "ImaAdpcm") RunSox(source + " -e ima-adpcm " + file);
  if (kind == "MsAdpcm") RunSox(source + " -e ms-adpcm " + file);
  if (kind == "MuLaw") RunSox(source + " -e u-law " + file);
  if (kind == "ALaw") RunSox(source + " -e a-law " + file);
  if (kind == "Mp3") RunFfmpeg("-i " + source + " -c:a libmp3lame -b:a 192k -f wav " + file);
  if (kind == "Float") {
    std::vector<float> floats;
    // Dividing by 32768 maps 16-bit values into [-1, 1): -32768 becomes -1.0 and 32767 becomes
    // about 0.99997.
    for (int32_t s : signal) floats.push_back(static_cast<float>(s) / 32768.0f);
    TWavWriter()
        .Format({.Tag = kWaveFormatIeeeFloat, .Channels = kChannels, .Rate = kRate, .Bits = 32})
        .Data(TWavWriter::Float(floats))
        .Save(file);
  }
  return made[kind] = file;
}

void Decode(benchmark::State& state, const std::string& kind) {
  std::unique_ptr<TMediaFile> file;
  std::unique_ptr<TMediaStream> stream;
  std::unique_ptr<TAudioDecoder> decoder;
  // The || chain stops at the first nonzero status, so stream and decoder are used only after
  // every open has succeeded.
  if (MediaFileOpen(Fixture(kind), file) != 0 || file->GetStream(TMediaStreamType::Audio, 0, stream) != 0 ||
      TAudioDecoder::Open(stream->Format().data(), stream->Format().size(), stream->Info(), decoder) != 0) {
    state.SkipWithError("fixture does not open");
    return;
  }
  std::vector<uint8_t> request(1024 * decoder->OutputBlockAlign());
  std::vector<uint8_t> decoded;
  int64_t frames = 0;
  for (auto _ : state) {
    // Seeking to 0 at the start of each iteration makes every iteration decode the whole 10 s;
    // Seek answers the block position the reads start from.
    int64_t block = decoder->Seek(0);
    // first is true only for the first Convert after the seek.
    bool first = true;
    for (;;) {
      int32_t bytes = 0, samples = 0, size = 0, used = 0;
      stream->Read(block, 1024, request.data(), static_cast<int32_t>(request.size()), &bytes, &samples);
      // Zero samples from Read marks the end of the stream.
      if (samples == 0) break;
      block += samples;
      decoder->Size(bytes, size);
      // resize reallocates only when a request needs more room than an earlier one did.
      decoded.resize(size);
      decoder->Convert(request.data(), bytes, decoded.data(), size, first, used);
      first = false;
      // The output bytes used, divided by the bytes per output frame, give the frames this request
      // produced.
      frames += used / decoder->OutputBlockAlign();
    }
    benchmark::DoNotOptimize(decoded.data());
  }
  // kIsRate divides by the elapsed time, which UseRealTime makes wall time. For example, one
  // iteration of 441000 frames (10 s of sound) taking 50 ms reports 200.
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Decode, ImaAdpcm, std::string("ImaAdpcm"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, MsAdpcm, std::string("MsAdpcm"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, MuLaw, std::string("MuLaw"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, ALaw, std::string("ALaw"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, Float, std::string("Float"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Decode, Mp3, std::string("Mp3"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
