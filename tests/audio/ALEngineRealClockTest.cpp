// Songs started on the engine's own threads: the process's master clock paces the players and the
// mixer, and the virtual device plays at its real rate into a capture. Whether every track starts in
// the same mixed block depends on how the players' starts, their first frames and the mixer's ticks
// fall on those threads, which the hand-driven tests cannot show: so each song is started again and
// again, and every capture is compared sample by sample with the mix computed here from the tracks'
// signals (tracks of another rate through the stretch rule of tests/support/StretchReference.h).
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
#include "tests/support/StretchReference.h"
#include "tests/support/WavWriter.h"
#include "tests/support/WaveOutDouble.h"

namespace {

constexpr int kChannels = 2;

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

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
  TSongFiles(const TTempDir& dir, const std::vector<uint32_t>& rates, int seconds) : Rates(rates) {
    for (size_t t = 0; t < rates.size(); ++t) {
      Frames.push_back(int64_t{rates[t]} * seconds);
      std::vector<int32_t> samples;
      samples.reserve(static_cast<size_t>(Frames.back() * kChannels));
      for (int64_t f = 0; f < Frames.back(); ++f)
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
