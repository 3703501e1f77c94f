// Writes the demo song that a new user finds in the song list on the first start: a Track.json and
// three 30-second tracks of one little piece at 120 beats per minute (bass, chords, click) over the
// chords C, A minor, F and G, one bar each. The build runs it into the StartUp folder beside the
// executable, so no sound files are kept in the repository.
//
// Usage: make-demo-song <folder>   (the folder is created; existing files are overwritten)

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/WavWriter.h"

namespace {

constexpr int kRate = 44100;
constexpr double kBeat = 0.5;  // seconds at 120 beats per minute
constexpr int kBars = 15;      // four beats each: 30 seconds
constexpr double kSeconds = kBars * 4 * kBeat;

// MIDI note numbers of the chords' notes, one chord per bar: C, Am, F, G.
constexpr std::array<std::array<int, 3>, 4> kChords = {
    {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}};
constexpr std::array<int, 4> kRoots = {36, 33, 29, 31};

double Frequency(int note) {
  return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A stereo track: mono(t) for the seconds t of the song, placed left to right by pan (-1 to 1).
std::vector<int32_t> Render(double pan, double (*mono)(double)) {
  const int frames = static_cast<int>(kSeconds * kRate);
  std::vector<int32_t> samples;
  samples.reserve(static_cast<size_t>(frames) * 2);
  const double left = std::sqrt(0.5 * (1 - pan)), right = std::sqrt(0.5 * (1 + pan));
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    // A short fade at the end, so the song does not stop with a click.
    const double fade = std::min(1.0, (kSeconds - t) / 0.05);
    const double v = std::clamp(mono(t) * fade, -1.0, 1.0);
    samples.push_back(static_cast<int32_t>(std::lround(v * left * 32767 * 0.9)));
    samples.push_back(static_cast<int32_t>(std::lround(v * right * 32767 * 0.9)));
  }
  return samples;
}

// A plucked bass: the bar's root on every beat, an octave up on the fourth, with a soft second
// harmonic and a fast decay.
double Bass(double t) {
  const int beat = static_cast<int>(t / kBeat);
  const double since = t - beat * kBeat;
  const int note = kRoots[static_cast<size_t>(beat / 4 % 4)] + (beat % 4 == 3 ? 12 : 0);
  const double f = Frequency(note);
  const double envelope = std::min(1.0, since / 0.005) * std::exp(-since * 5);
  return 0.55 * envelope * (std::sin(2 * M_PI * f * t) + 0.35 * std::sin(4 * M_PI * f * t));
}

// Sustained chords: a new strum of the bar's triad on beats one and three, each note slightly late.
double Chords(double t) {
  const int beat = static_cast<int>(t / kBeat);
  const int half = beat / 2;
  double sum = 0;
  for (size_t n = 0; n < 3; ++n) {
    const double since = t - half * 2 * kBeat - 0.015 * static_cast<double>(n);
    if (since < 0) continue;
    const double f = Frequency(kChords[static_cast<size_t>(beat / 4 % 4)][n]);
    const double envelope = std::min(1.0, since / 0.02) * std::exp(-since * 1.2);
    sum += envelope * (std::sin(2 * M_PI * f * t) + 0.2 * std::sin(6 * M_PI * f * t));
  }
  return 0.22 * sum;
}

// A click on every beat, higher on the first beat of the bar.
double Click(double t) {
  const int beat = static_cast<int>(t / kBeat);
  const double since = t - beat * kBeat;
  if (since > 0.03) return 0;
  const double f = beat % 4 == 0 ? 1760.0 : 1320.0;
  return 0.6 * std::exp(-since * 150) * std::sin(2 * M_PI * f * since);
}

void WriteTrack(const std::filesystem::path& file, const std::vector<int32_t>& samples) {
  TWavWriter()
      .Format(TWavFormat{.Channels = 2, .Rate = kRate, .Bits = 16})
      .Data(TWavWriter::Pcm(samples, 16))
      .Save(file);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    WriteTrack(folder / "Bass.wav", Render(-0.3, Bass));
    WriteTrack(folder / "Akkorde.wav", Render(0.3, Chords));
    WriteTrack(folder / "Klick.wav", Render(0, Click));
    std::ofstream json(folder / "Track.json", std::ios::trunc);
    json << R"({
  "Title": "Saitomat Demo",
  "Tracks": [
    {"Title": "Bass", "Filename": "Bass.wav"},
    {"Title": "Akkorde", "Filename": "Akkorde.wav"},
    {"Title": "Klick", "Filename": "Klick.wav"}
  ]
}
)";
    if (!json) throw std::runtime_error("cannot write " + (folder / "Track.json").string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-demo-song: %s\n", e.what());
    return 1;
  }
  return 0;
}
