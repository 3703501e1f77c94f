#pragma once
// Helpers of the media-file tests and benchmarks: a temporary folder, a known test signal, and the
// sox and ffmpeg command lines for fixtures in compressed formats and other containers (made at run
// time). Free of GoogleTest, so that benchmarks use it too.

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// A folder that lives as long as the object.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "saitomat-media-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// Sample `frame` of `channel` of the test signal with `bits` significant bits: a sine whose pitch
// depends on the channel, at 3/4 of full scale, plus the frame's low bits so that neighbouring frames
// always differ (a read that lands one frame off is seen).
inline int32_t TestSample(int64_t frame, int channel, int bits) {
  const double full = std::ldexp(1.0, bits - 1) - 1;
  const double sine = std::sin(2 * M_PI * (220.0 * (channel + 1)) * static_cast<double>(frame) / 44100.0);
  const auto value = static_cast<int64_t>(std::lround(0.75 * full * sine)) + (frame & 7);
  return static_cast<int32_t>(std::min<int64_t>(value, static_cast<int64_t>(full)));
}

// Interleaved frames of the test signal, each value shifted up by `shift` bits (valid bits below the
// container).
inline std::vector<int32_t> TestSignal(int64_t frames, int channels, int bits, int shift = 0) {
  std::vector<int32_t> samples;
  samples.reserve(static_cast<size_t>(frames * channels));
  for (int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      samples.push_back(static_cast<int32_t>(static_cast<uint32_t>(TestSample(f, c, bits)) << shift));
  return samples;
}

// Runs a fixture-making command; a failure throws (a test then fails, a benchmark stops).
inline void RunTool(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Runs ffmpeg quietly with `arguments` (already quoted where needed).
inline void RunFfmpeg(const std::string& arguments) {
  RunTool("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments);
}

// Runs sox with `arguments`. Starts far faster than ffmpeg.
inline void RunSox(const std::string& arguments) {
  RunTool("sox -V1 " + arguments);
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
