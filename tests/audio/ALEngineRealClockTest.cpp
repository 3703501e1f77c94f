// Songs started on the engine's own threads: the process's master clock paces the players and the
// mixer, and the virtual device plays at its real rate into a capture. Whether every track starts in
// the same mixed block depends on how the players' starts, their first frames and the mixer's ticks
// fall on those threads, which the hand-driven tests cannot show: so each song is started again and
// again, and every capture is compared sample by sample with the mix computed here from the tracks'
// signals (tracks of another rate through the stretch rule of tests/support/StretchReference.h). A song
// moved back into its first track's run while that track's end stop waits is checked the same way.
//
// SAITOMAT_STARTS sets how many starts each song gets (default 3); SAITOMAT_SOAK=1 plays the song of
// three rates for a minute each time (default four seconds).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"
#include "audio/ALSongTracks.h"
#include "framework/MainThreadDispatch.h"
#include "platform/VirtualWaveOut.h"
#include "platform/WavFile.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/CaptureFile.h"
#include "tests/support/EnvironmentNumber.h"
#include "tests/support/StretchReference.h"
#include "tests/support/WavWriter.h"
#include "tests/support/WaveOutDouble.h"

namespace {

constexpr int kChannels = 2;

// Track t's sample: a pseudo-random signal of its own, small enough that the tracks at half gain
// never saturate together.
int16_t TrackSample(int t, int64_t frame, int channel, int tracks) {
  const uint64_t x = static_cast<uint64_t>(frame) * (2654435761u + 97u * t) + 7919u * channel + 31u * t;
  const int64_t amplitude = 60000 / tracks;
  return static_cast<int16_t>(static_cast<int64_t>((x >> 7) % (2 * amplitude + 1)) - amplitude);
}

// The sound bytes the capture holds so far, without reading them.
int64_t CapturedBytes(const std::string& path) {
  if (!std::filesystem::exists(path)) return 0;
  std::ifstream in(path, std::ios::binary);
  char head[256] = {};
  in.read(head, sizeof head);
  const std::optional<TRiffChunk> data = FindRiffChunk(head, static_cast<size_t>(in.gcount()), "data");
  if (!data) return 0;
  return static_cast<int64_t>(std::filesystem::file_size(path)) - static_cast<int64_t>(data->Offset);
}

// A song's track files, written once for all its starts.
class TSongFiles {
 public:
  TSongFiles(const TTempDir& dir, const std::vector<uint32_t>& rates, int seconds)
      : TSongFiles(dir, rates, SecondsOfFrames(rates, seconds)) {}
  // Track t holds frames[t] frames.
  TSongFiles(const TTempDir& dir, const std::vector<uint32_t>& rates, const std::vector<int64_t>& frames)
      : Rates(rates), Frames(frames) {
    for (size_t t = 0; t < rates.size(); ++t) {
      std::vector<int32_t> samples;
      samples.reserve(static_cast<size_t>(Frames[t] * kChannels));
      for (int64_t f = 0; f < Frames[t]; ++f)
        for (int c = 0; c < kChannels; ++c) samples.push_back(Sample(t, f, c));
      Paths.push_back(dir.File("track " + std::to_string(t) + ".wav"));
      TWavWriter()
          .Format(TWavFormat{.Channels = kChannels, .Rate = rates[t], .Bits = 16})
          .Data(TWavWriter::Pcm(samples, 16))
          .Save(Paths.back());
    }
  }
  int16_t Sample(size_t t, int64_t f, int c) const {
    return TrackSample(static_cast<int>(t), f, c, static_cast<int>(Rates.size()));
  }
  // Frame k of the mix at the first track's rate, every track from its beginning at gain 0.5.
  int16_t Mixed(int64_t k, int c) const {
    int32_t sum = 0;
    for (size_t t = 0; t < Rates.size(); ++t) {
      const int64_t f = StretchedFrame(k, Rates[t], Rates[0]);
      sum += static_cast<int32_t>(std::nearbyint(0.5 * (f < Frames[t] ? Sample(t, f, c) : 0)));
      sum = std::clamp(sum, -32768, 32767);
    }
    return static_cast<int16_t>(sum);
  }

  std::vector<uint32_t> Rates;
  std::vector<int64_t> Frames;
  std::vector<std::string> Paths;

 private:
  static std::vector<int64_t> SecondsOfFrames(const std::vector<uint32_t>& rates, int seconds) {
    std::vector<int64_t> frames;
    for (const uint32_t rate : rates) frames.push_back(int64_t{rate} * seconds);
    return frames;
  }
};

// One start of a song in a new chain (mixer, audio output, virtual device at real rate), as the first
// start after the program began: plays until the capture holds AFrames, then answers the first frame
// that differs from the mix (-1 when none does). The calling thread is the user-interface thread.
int64_t StartAndCompare(const TSongFiles& AFiles, const std::string& ACapture, int64_t AFrames) {
  std::filesystem::remove(ACapture);
  TWaveOutDriverScope device(
      std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(1.0), ACapture));
  TComponentPtr<TALAudioMixer> mixer = TLockComponent::Create<TALAudioMixer>();
  TComponentPtr<TALAudioOut> out = TLockComponent::Create<TALAudioOut>();
  out->SetPrefillInterval(100);
  out->GetMasterPumping().SetEnabled(true);
  out->GetInputPin().Connect(mixer->GetOutputPin());
  {
    TALSongTracks tracks(*mixer);
    for (const std::string& path : AFiles.Paths) tracks.Add(path);
    tracks.Start();
    // Waits for the device to play the frames asked for; a minute's song gets a minute and a half.
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::seconds(30 + AFrames / AFiles.Rates[0]);
    while (CapturedBytes(ACapture) < AFrames * kChannels * 2 && std::chrono::steady_clock::now() < limit) {
      MainThreadDispatch::ProcessQueue();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tracks.Pause();
  }
  mixer.reset();
  out.reset();
  const std::vector<int16_t> capture = ReadCapture(ACapture);
  if (static_cast<int64_t>(capture.size()) < AFrames * kChannels)
    return static_cast<int64_t>(capture.size()) / kChannels;
  for (int64_t k = 0; k < AFrames; ++k)
    for (int c = 0; c < kChannels; ++c)
      if (capture[static_cast<size_t>(k * kChannels + c)] != AFiles.Mixed(k, c)) return k;
  return -1;
}

class ALEngineRealClock : public testing::Test {
 protected:
  void SetUp() override { MainThreadDispatch::RegisterMainThread(); }
  void TearDown() override { MainThreadDispatch::UnregisterMainThread(); }

  // Starts the song of ARates AStarts times, each compared over ASeconds.
  void StartsInStep(const std::vector<uint32_t>& ARates, int AStarts, int ASeconds) {
    const TSongFiles files(Dir, ARates, ASeconds + 2);
    for (int start = 0; start < AStarts; ++start) {
      SCOPED_TRACE("start " + std::to_string(start + 1) + " of " + std::to_string(AStarts));
      EXPECT_EQ(StartAndCompare(files, Dir.File("capture.wav"), int64_t{ARates[0]} * ASeconds), -1);
    }
  }

  TTempDir Dir;
};

}  // namespace

TEST_F(ALEngineRealClock, EightTracksStartInStepEveryTime) {
  StartsInStep(std::vector<uint32_t>(8, 44100), EnvironmentNumber("SAITOMAT_STARTS", 3), 1);
}

TEST_F(ALEngineRealClock, ThirtyTwoTracksStartInStepEveryTime) {
  StartsInStep(std::vector<uint32_t>(32, 44100), EnvironmentNumber("SAITOMAT_STARTS", 3), 1);
}

TEST_F(ALEngineRealClock, TracksOfThreeRatesStartInStepAndStayInStep) {
  const char* soak = std::getenv("SAITOMAT_SOAK");
  const int seconds = soak != nullptr && std::string(soak) == "1" ? 60 : 4;
  StartsInStep({44100, 48000, 22050}, std::max(1, EnvironmentNumber("SAITOMAT_STARTS", 3) / 3), seconds);
}

// The window's slider on the real clocks: a song of a 0.5 s and a 1 s track plays, and the user-interface
// thread is busy until the first track's run has ended and its stop waits. The slider brings the song
// back to 0.1 s (Move, then KeepInStep, as the window does) before that stop runs: the song plays on
// from there with both tracks in step, and the first track's OnStop, which tells the window that the
// song reached its end, does not come for the run it left.
TEST_F(ALEngineRealClock, TheFirstTrackMovedBackBeforeItsEndStopRanPlaysOnWithTheOthersInStep) {
  constexpr uint32_t kRate = 44100;
  constexpr int64_t kPlace = kRate / 10;
  const TSongFiles files(Dir, {kRate, kRate}, {kRate / 2, kRate});
  const std::string path = Dir.File("capture.wav");
  TWaveOutDriverScope device(
      std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(1.0), path));
  TComponentPtr<TALAudioMixer> mixer = TLockComponent::Create<TALAudioMixer>();
  TComponentPtr<TALAudioOut> out = TLockComponent::Create<TALAudioOut>();
  out->SetPrefillInterval(100);
  out->GetInputPin().Connect(mixer->GetOutputPin());
  const auto frames = [&] { return CapturedBytes(path) / (kChannels * 2); };
  int64_t before = 0;
  {
    TALSongTracks tracks(*mixer);
    for (const std::string& track : files.Paths) tracks.Add(track);
    TALWavePlayer& first = *tracks.First();
    int stops = 0;
    first.SetOnStop([&](TLockComponent&) { ++stops; });
    tracks.Start();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!first.GetRunEnded() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(first.GetRunEnded());
    before = frames();
    tracks.Move(kPlace);
    tracks.KeepInStep();
    MainThreadDispatch::ProcessQueue();  // the stop of the run that the first track left
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(tracks.Playing());
    while (frames() < before + kRate / 2 && std::chrono::steady_clock::now() < limit) {
      MainThreadDispatch::ProcessQueue();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    first.SetOnStop(nullptr);
    tracks.Pause();
  }
  mixer.reset();
  out.reset();

  // Some frame played after the move begins 0.1 s of the mix of both tracks from the song's place 0.1 s.
  const std::vector<int16_t> capture = ReadCapture(path);
  const int64_t last = static_cast<int64_t>(capture.size()) / kChannels;
  const auto mixFrom = [&](int64_t m) {
    for (int64_t k = 0; k < kRate / 10; ++k)
      for (int c = 0; c < kChannels; ++c)
        if (capture[static_cast<size_t>((m + k) * kChannels + c)] != files.Mixed(kPlace + k, c)) return false;
    return true;
  };
  std::optional<int64_t> moved;
  for (int64_t m = before; m + kRate / 10 <= last && !moved; ++m)
    if (mixFrom(m)) moved = m;
  EXPECT_TRUE(moved) << "no run of both tracks from the move in the capture";
}

// The sound device's clock paces the chain, whatever it runs at against the system clock: eight
// tracks play on the real clocks with the virtual device at its nominal rate, 0.5 % fast and 0.5 %
// slow, as real cards run. At each of the first track's progress reports, the frames between the
// position it reports and the frames the device has played (the buffer it plays now counted as not
// played yet) stay within the prefill and two blocks, the same after half a minute as after the first
// second, the device never runs dry, and the capture is the mix of every track from its beginning.
// SAITOMAT_SOAK=<seconds> plays that long instead of 30 s.
namespace {

class ALDevicePacing : public testing::TestWithParam<double> {
 protected:
  void SetUp() override { MainThreadDispatch::RegisterMainThread(); }
  void TearDown() override { MainThreadDispatch::UnregisterMainThread(); }
};

}  // namespace

TEST_P(ALDevicePacing, TheLatencyStaysAtThePrefillAndTheDeviceNeverRunsDry) {
  const int seconds = EnvironmentNumber("SAITOMAT_SOAK", 30);
  TTempDir dir;
  const TSongFiles files(dir, std::vector<uint32_t>(8, 44100), seconds + 2);
  const std::string capturePath = dir.File("capture.wav");
  TWaveOutDriverScope device(
      std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(GetParam()), capturePath));
  TComponentPtr<TALAudioMixer> mixer = TLockComponent::Create<TALAudioMixer>();
  TComponentPtr<TALAudioOut> out = TLockComponent::Create<TALAudioOut>();
  out->SetPrefillInterval(100);
  out->GetMasterPumping().SetEnabled(true);
  out->GetInputPin().Connect(mixer->GetOutputPin());
  struct TReport {
    int64_t Reported, Played;
  };
  std::vector<TReport> reports;
  {
    TALSongTracks tracks(*mixer);
    tracks.SetOutput(out.get());
    for (const std::string& path : files.Paths) tracks.Add(path);
    tracks.First()->SetOnProgress([&](TLockComponent&, int64_t, int64_t, int64_t current) {
      reports.push_back({current, out->GetPlayedFrames()});
    });
    tracks.Start();
    const int64_t frames = int64_t{44100} * seconds;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2 * seconds + 30);
    while (out->GetPlayedFrames() < frames && std::chrono::steady_clock::now() < limit) {
      MainThreadDispatch::ProcessQueue();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    tracks.First()->SetOnProgress(nullptr);
    tracks.Pause();
    ASSERT_GE(out->GetPlayedFrames(), frames) << "the device played too little in time";
    EXPECT_EQ(out->GetUnderruns(), 0u);
  }
  // The latency at a report: what the player made less what the device has played.
  const auto median = [&](int64_t from, int64_t to) {
    std::vector<int64_t> latencies;
    for (const TReport& r : reports)
      if (r.Played >= from && r.Played < to) latencies.push_back(r.Reported - r.Played);
    EXPECT_FALSE(latencies.empty());
    std::sort(latencies.begin(), latencies.end());
    return latencies.empty() ? 0 : latencies[latencies.size() / 2];
  };
  const int64_t early = median(44100, 2 * 44100);
  const int64_t late = median(int64_t{44100} * (seconds - 1), int64_t{44100} * seconds);
  EXPECT_NEAR(late, early, 1024) << "frames ahead after the first second " << early << ", at the end "
                                 << late;
  int64_t most = 0;
  for (const TReport& r : reports) most = std::max(most, r.Reported - r.Played);
  EXPECT_LE(most, 4410 + 2 * 1024) << "most frames ahead of the device";
  std::printf("device at %.3f: frames ahead %lld after 1 s, %lld after %d s, at most %lld\n", GetParam(),
              static_cast<long long>(early), static_cast<long long>(late), seconds,
              static_cast<long long>(most));
  mixer.reset();
  out.reset();
  const std::vector<int16_t> capture = ReadCapture(capturePath);
  ASSERT_GE(static_cast<int64_t>(capture.size()), int64_t{44100} * seconds * kChannels);
  for (int64_t k = 0; k < int64_t{44100} * seconds; ++k)
    for (int c = 0; c < kChannels; ++c)
      ASSERT_EQ(capture[static_cast<size_t>(k * kChannels + c)], files.Mixed(k, c)) << "frame " << k;
}

INSTANTIATE_TEST_SUITE_P(DeviceClocks, ALDevicePacing, testing::Values(1.0, 1.005, 0.995),
                         [](const testing::TestParamInfo<double>& info) {
                           return info.param == 1.0  ? std::string("Nominal")
                                  : info.param > 1.0 ? std::string("HalfAPercentFast")
                                                     : std::string("HalfAPercentSlow");
                         });
