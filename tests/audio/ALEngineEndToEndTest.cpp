// The whole engine sounding: wave files → players → mixer (channels at 0.5) → audio output → the
// virtual wave-out device, which appends what it plays to a WAV file. Players and mixer run on the
// hand-driven clock of the engine test scope, the device on a manual device clock, so every run is the
// same; the captured file is read back and compared with a mix computed here from the track files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"
#include "audio/ALSongTracks.h"
#include "audio/ALWavePlayer.h"
#include "platform/VirtualWaveOut.h"
#include "platform/WavFile.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/CaptureFile.h"
#include "tests/support/CapturingSink.h"
#include "tests/support/DoneCountingAudioOut.h"
#include "tests/support/EngineTestScope.h"
#include "tests/support/StretchReference.h"
#include "tests/support/WavWriter.h"
#include "tests/support/WaveOutDouble.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChannels = 2;

// Track t's sample: a different pattern per track, small enough that eight halves never saturate.
int16_t TrackSample(int t, int64_t frame, int channel) {
  const uint64_t x = static_cast<uint64_t>(frame) * (2654435761u + 97u * t) + 7919u * channel + 31u * t;
  return static_cast<int16_t>(static_cast<int64_t>((x >> 7) % 16001) - 8000);
}

// The output with a count of the supplied buffers that reached it and of the finished buffers its wave
// thread has handled. With ClaimsPump it answers every pump request as a slave pump of its own: the
// mixer loses the negotiation and gets no clock, while the players (master pumps, a stronger type) keep
// theirs.
class TCountingAudioOut : public TDoneCountingAudioOut {
 public:
  using TDoneCountingAudioOut::TDoneCountingAudioOut;
  std::atomic<int> Supplied{0};
  std::atomic<bool> ClaimsPump{false};

 protected:
  bool InputOperation(const IOWNotifyOperation& operation) override {
    if (operation->IsType<TOWSuppliedBufferOperation>()) ++Supplied;
    if (auto* request = operation->As<TOWPumpRequestOperation>(); request && ClaimsPump) {
      request->Pump = this;
      request->PumpType = TOWPumpType::ptSlave;
    }
    return TALAudioOut::InputOperation(operation);
  }
};

// A song played through the whole chain. The tracks play at rate, or each at its own of rates (the
// first one's is the mix's); frames counts the first track's, the others last as long, or each the
// frames that lengths gives it.
class TSong {
 public:
  TSong(TEngineTestScope& engine, const TTempDir& dir, int tracks, int64_t frames, int channels = kChannels,
        uint32_t rate = kRate, std::vector<uint32_t> rates = {}, const std::vector<int64_t>& lengths = {})
      : FEngine(engine),
        FTracks(tracks),
        FChannels(channels),
        FRates(rates.empty() ? std::vector<uint32_t>(static_cast<size_t>(tracks), rate) : std::move(rates)),
        FCapturePath(dir.File("capture.wav")) {
    Driver = std::make_shared<TVirtualWaveOutDriver>(DeviceClock, FCapturePath);
    FScope = std::make_unique<TWaveOutDriverScope>(Driver);
    Out->SetPrefillInterval(100);
    Out->GetInputPin().Connect(Mixer->GetOutputPin());
    for (int t = 0; t < tracks; ++t) {
      const uint32_t own = FRates[static_cast<size_t>(t)];
      FFrames.push_back(lengths.empty() ? frames * own / FRates[0] : lengths[static_cast<size_t>(t)]);
      std::vector<int32_t> samples;
      samples.reserve(static_cast<size_t>(FFrames.back() * channels));
      for (int64_t f = 0; f < FFrames.back(); ++f)
        for (int c = 0; c < channels; ++c) samples.push_back(TrackSample(t, f, c));
      const std::string path = dir.File("track" + std::to_string(t) + ".wav");
      TWavWriter()
          .Format(TWavFormat{.Channels = static_cast<uint16_t>(channels), .Rate = own, .Bits = 16})
          .Data(TWavWriter::Pcm(samples, 16))
          .Save(path);
      Players.Add(path);
    }
  }
  ~TSong() {
    Players.Clear();
    Mixer.reset();
    Out.reset();
    FScope.reset();
  }

  void Start() { Players.Start(); }
  // Milliseconds of player and mixer clock, each step followed by the same device time and the
  // output's handling of what the device played (as the time a real device gives its wave thread).
  void Run(int milliseconds, int step = 1) {
    for (int i = 0; i < milliseconds; i += step) {
      RunUiBusy(step);
      FEngine.RunQueued();
    }
  }
  // As Run, while the user-interface thread is busy: what the engine queues for it waits.
  void RunUiBusy(int milliseconds) {
    FEngine.Advance(milliseconds);
    DeviceClock->Advance(std::chrono::milliseconds(milliseconds));
    Out->WaitForWaveThread();
  }
  // Device time only (the players stand still).
  void PlayOut(int milliseconds) {
    DeviceClock->Advance(std::chrono::milliseconds(milliseconds));
    FEngine.RunQueued();
  }
  std::vector<int16_t> Capture() const { return ReadCapture(FCapturePath); }
  // Frames the device has played, from the size of the capture (without reading it).
  int64_t PlayedFrames() const {
    std::ifstream in(FCapturePath, std::ios::binary);
    char head[256] = {};
    in.read(head, sizeof head);
    const std::optional<TRiffChunk> data = FindRiffChunk(head, static_cast<size_t>(in.gcount()), "data");
    if (!data) return 0;
    return (static_cast<int64_t>(std::filesystem::file_size(FCapturePath)) - int64_t(data->Offset)) /
           (2 * FChannels);
  }

  // The reference mix of frame k, where track t's source frame is source(t, k) (a frame of the mix,
  // stretched to the track's rate).
  template <typename F>
  int16_t Mixed(int64_t k, int c, F&& source) const {
    int32_t sum = 0;
    for (int t = 0; t < FTracks; ++t) {
      const int64_t f = StretchedFrame(source(t, k), FRates[static_cast<size_t>(t)], FRates[0]);
      const int16_t s = f < FFrames[static_cast<size_t>(t)] ? TrackSample(t, f, c) : 0;
      sum += static_cast<int32_t>(std::nearbyint(0.5 * s));
      sum = std::clamp(sum, -32768, 32767);
    }
    return static_cast<int16_t>(sum);
  }
  int16_t Mixed(int64_t k, int c) const {
    return Mixed(k, c, [](int, int64_t f) { return f; });
  }

  // The first frame where capture and expected differ, or -1 when they agree over the capture.
  template <typename F>
  int64_t FirstDifference(const std::vector<int16_t>& capture, int64_t from, F&& expected) const {
    for (int64_t k = from; k < static_cast<int64_t>(capture.size()) / FChannels; ++k)
      for (int c = 0; c < FChannels; ++c)
        if (capture[static_cast<size_t>(k * FChannels + c)] != expected(k, c)) return k;
    return -1;
  }

  const std::shared_ptr<TVirtualWaveOutClock> DeviceClock = TVirtualWaveOutClock::Manual();
  std::shared_ptr<TVirtualWaveOutDriver> Driver;
  TComponentPtr<TALAudioMixer> Mixer = TLockComponent::Create<TALAudioMixer>();
  TComponentPtr<TCountingAudioOut> Out = TLockComponent::Create<TCountingAudioOut>();
  TALSongTracks Players{*Mixer};

 private:
  TEngineTestScope& FEngine;
  const int FTracks;
  const int FChannels;
  const std::vector<uint32_t> FRates;
  std::vector<int64_t> FFrames;  // of each track
  const std::string FCapturePath;
  std::unique_ptr<TWaveOutDriverScope> FScope;
};

class ALEngineEndToEnd : public testing::Test {
 protected:
  TEngineTestScope Engine;
  TTempDir Dir;
};

}  // namespace

TEST_F(ALEngineEndToEnd, ThreeTracksSoundAsTheirMixFromTheFirstSampleAndTheDeviceStartsAtTheFifthBlock) {
  TSong song(Engine, Dir, 3, kRate * 2);
  song.Start();
  while (song.Out->Supplied < 5) {
    EXPECT_TRUE(song.Out->GetPaused()) << song.Out->Supplied;
    song.PlayOut(50);
    EXPECT_TRUE(song.Capture().empty());
    song.Run(1);
  }
  EXPECT_EQ(song.Out->Supplied, 5);
  EXPECT_FALSE(song.Out->GetPaused());
  song.Run(1000);
  const std::vector<int16_t> capture = song.Capture();
  EXPECT_GT(capture.size(), kRate * kChannels * 8 / 10);
  EXPECT_EQ(song.FirstDifference(capture, 0, [&](int64_t k, int c) { return song.Mixed(k, c); }), -1);
}

TEST_F(ALEngineEndToEnd, PauseOfEveryPlayerAndResumeGoOnWithoutALostOrDoubledBlock) {
  TSong song(Engine, Dir, 3, kRate * 3);
  song.Start();
  song.Run(500);
  song.Players.Pause();
  song.Run(300);
  song.Players.Start();
  song.Run(800);

  // Every captured frame is the next frame of the mix, or silence sent while all players stood.
  const std::vector<int16_t> capture = song.Capture();
  int64_t next = 0, silent = 0;
  for (size_t i = 0; i + 1 < capture.size(); i += kChannels) {
    if (capture[i] == song.Mixed(next, 0) && capture[i + 1] == song.Mixed(next, 1)) {
      ++next;
    } else {
      ASSERT_TRUE(capture[i] == 0 && capture[i + 1] == 0)
          << "frame " << i / kChannels << ", mix frame " << next;
      ++silent;
    }
  }
  EXPECT_GT(next, int64_t{kRate});
  EXPECT_EQ(silent % 1024, 0);
}

TEST_F(ALEngineEndToEnd, SeekFlushesTheOutputAndThenPlaysTheQueuedSamplesAndTheNewPosition) {
  TSong song(Engine, Dir, 3, kRate * 3);
  song.Start();
  song.Run(600);
  // What the device played, what the mixer used, and what each channel still holds.
  const int64_t played = static_cast<int64_t>(song.Capture().size()) / kChannels;
  const int64_t mixed = int64_t{song.Out->Supplied} * 1024;
  std::vector<int64_t> held;
  for (int t = 0; t < 3; ++t)
    held.push_back(song.Mixer->GetChannels().Items(t)->GetInputPin().GetCollectedSamples());
  ASSERT_GT(played, 0);

  // The engine's seek alone: the first player moved by position (a flush down its pin), the others
  // by time (no flush). The song's own seek, which also drops what the channels hold, is below.
  song.Players.Player(0).SetCurrentSample(kRate);
  for (size_t t = 1; t < 3; ++t)
    song.Players.Player(t).SetCurrentTime(song.Players.Player(0).GetCurrentTime());
  EXPECT_TRUE(song.Out->GetPaused());
  EXPECT_EQ(song.Out->PendingOperations(), 0u);
  song.Run(1000);

  const std::vector<int16_t> capture = song.Capture();
  ASSERT_GT(static_cast<int64_t>(capture.size()) / kChannels, played + kRate / 2);
  const auto after = [&](int t, int64_t k) {
    const int64_t j = k - played;
    return j < held[t] ? mixed + j : kRate + (j - held[t]);
  };
  EXPECT_EQ(song.FirstDifference(
                capture, 0,
                [&](int64_t k, int c) { return k < played ? song.Mixed(k, c) : song.Mixed(k, c, after); }),
            -1);
}

// The slider sends the song past the shorter second track's end; its clock ends the run there and its
// channel learns that its data has ended, and the stop waits for the user-interface thread. Before
// that stop runs, the slider brings the song back to where the second track has sound: from there on
// both tracks sound, for good.
TEST_F(ALEngineEndToEnd, ATrackSentPastItsEndAndBackBeforeItsStopRanSoundsAtTheNewPlace) {
  TSong song(Engine, Dir, 2, kRate * 3, kChannels, kRate, {}, {kRate * 3, kRate * 2});
  song.Start();
  song.Run(300);
  song.Players.Move(kRate * 5 / 2);
  Engine.Advance(50);  // clock ticks only: the queued stop does not run
  ASSERT_TRUE(song.Players.Player(1).GetRunEnded());
  song.Players.Move(kRate / 2);
  song.Run(1000);

  // The capture's last half second is the mix of a run of the song, and that run began at the move.
  const std::vector<int16_t> capture = song.Capture();
  const int64_t last = static_cast<int64_t>(capture.size()) / kChannels;
  ASSERT_GT(last, kRate);
  std::optional<int64_t> offset;
  for (int64_t o = -last; o < kRate * 3 && !offset; ++o)
    if (song.FirstDifference(capture, last - kRate / 2,
                             [&](int64_t k, int c) { return song.Mixed(k + o, c); }) == -1)
      offset = o;
  ASSERT_TRUE(offset) << "the capture's end is no run of both tracks";
  const int64_t moved = kRate / 2 - *offset;
  ASSERT_GT(moved, 0);
  EXPECT_EQ(
      song.FirstDifference(capture, moved, [&](int64_t k, int c) { return song.Mixed(k + *offset, c); }), -1);
  EXPECT_TRUE(song.Players.Player(1).GetEnabled());
}

// The first track ends (alone, or before the second) and the user-interface thread is busy until the
// first's end stop waits for it. The slider brings the song back to 0.1 s before that stop runs: the
// song plays on from there with every track in step, and the first track's OnStop (the song's end to
// the window) does not come.
TEST_F(ALEngineEndToEnd, TheFirstTrackMovedBackBeforeItsEndStopRanPlaysOnWithTheOthersInStep) {
  for (const std::vector<int64_t>& lengths : {std::vector<int64_t>{kRate / 2}, {kRate / 2, kRate}}) {
    SCOPED_TRACE(lengths.size());
    TTempDir dir;
    TSong song(Engine, dir, static_cast<int>(lengths.size()), kRate, kChannels, kRate, {}, lengths);
    TALWavePlayer& first = *song.Players.First();
    int stops = 0;
    first.SetOnStop([&](TLockComponent&) { ++stops; });
    song.Start();
    song.Run(400);
    for (int waited = 0; !first.GetRunEnded() && waited < 500; ++waited) song.RunUiBusy(1);
    ASSERT_TRUE(first.GetRunEnded());
    const int64_t before = static_cast<int64_t>(song.Capture().size()) / kChannels;
    song.Players.Move(kRate / 10);
    song.Players.KeepInStep();
    song.Run(300);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(song.Players.Playing());

    // Some frame played after the move holds the song's place 0.1 s, and from there to its end the
    // capture is the mix of every track from that place, for more than 0.1 s.
    const std::vector<int16_t> capture = song.Capture();
    const int64_t last = static_cast<int64_t>(capture.size()) / kChannels;
    std::optional<int64_t> moved;
    for (int64_t m = before; m < last - kRate / 10 && !moved; ++m)
      if (song.FirstDifference(capture, m,
                               [&](int64_t k, int c) { return song.Mixed(k - m + kRate / 10, c); }) == -1)
        moved = m;
    EXPECT_TRUE(moved) << "the capture's end is no run of every track from the move";
    first.SetOnStop(nullptr);
  }
}

// The whole of a track reaches the output: the end of the player's run leaves its last block in the
// channel, and once every input has ended that last sound is still made into a block, with the mixer's
// own clock (the last block arrives with the end of the run before the mixer's next tick) as without
// one (each block is mixed on the player's thread as it arrives).
TEST_F(ALEngineEndToEnd, OneTrackSongPlaysAndItsEndStopsTheChainCleanly) {
  for (const bool mixerClock : {true, false}) {
    SCOPED_TRACE(mixerClock ? "mixer clock" : "no mixer clock");
    TTempDir dir;
    TSong song(Engine, dir, 1, 20 * 1024);
    song.Out->ClaimsPump = !mixerClock;
    song.Start();
    EXPECT_EQ(song.Mixer->HasClock(), mixerClock);
    song.Run(700);
    song.PlayOut(1000);
    // Everything the mixer sent is played, and it is the track at half gain; the end leaves nothing
    // behind in the output.
    const std::vector<int16_t> capture = song.Capture();
    EXPECT_EQ(song.Out->Supplied, 20);
    EXPECT_EQ(capture.size(), size_t(song.Out->Supplied * 1024 * kChannels));
    EXPECT_EQ(song.FirstDifference(capture, 0, [&](int64_t k, int c) { return song.Mixed(k, c); }), -1);
    EXPECT_FALSE(song.Players.Player(0).GetEnabled());
    EXPECT_TRUE(song.Out->GetIsOpen());  // stopped: plays out and stays open until the next stream
    EXPECT_EQ(song.Out->BuffersAtDevice(), 0u);
    EXPECT_EQ(song.Out->PendingOperations(), 0u);
  }
}

TEST_F(ALEngineEndToEnd, TheFirstPlayersEndStopsAThreeTrackChainAndTheNextStartPlaysItAgain) {
  TSong song(Engine, Dir, 3, 43 * 1024);
  song.Start();
  song.Run(1200);
  song.PlayOut(1000);
  const std::vector<int16_t> capture = song.Capture();
  const int64_t frames = static_cast<int64_t>(capture.size()) / kChannels;
  // As with one track: the players' last blocks arrive with the ends of their runs before the mixer's
  // next tick and are mixed all the same.
  EXPECT_EQ(song.Out->Supplied, 43);
  EXPECT_EQ(frames, int64_t{song.Out->Supplied} * 1024);
  EXPECT_EQ(song.FirstDifference(capture, 0, [&](int64_t k, int c) { return song.Mixed(k, c); }), -1);
  EXPECT_EQ(song.Out->BuffersAtDevice(), 0u);
  EXPECT_EQ(song.Out->PendingOperations(), 0u);

  // The next start plays the song again from the beginning on a device opened anew.
  song.Start();
  song.Run(300);
  const std::vector<int16_t> again = song.Capture();
  ASSERT_GT(again.size(), capture.size());
  EXPECT_EQ(song.FirstDifference(again, frames, [&](int64_t k, int c) { return song.Mixed(k - frames, c); }),
            -1);
}

// A long eight-track song with a seek (the song's own: the first track moved, the others kept in step,
// what the channels held dropped), a pause of every player with a start kept in step, or a channel
// switch every two seconds. At its end every channel plays again after a last seek, and the captured
// sound from there on must be all tracks from the seek position, from its first frame: no track has
// drifted against another and the output has lost or doubled no block. The output's own bookkeeping
// stays bounded throughout. SAITOMAT_SOAK=1 plays ten minutes; by default thirty seconds.
TEST_F(ALEngineEndToEnd, LongSongWithSeeksPausesAndChannelSwitchesStaysInStep) {
  const char* soak = std::getenv("SAITOMAT_SOAK");
  const int seconds = soak != nullptr && std::string(soak) == "1" ? 600 : 30;
  constexpr uint32_t rate = 11025;
  constexpr int step = 4;
  TSong song(Engine, Dir, 8, int64_t{rate} * seconds, 1, rate);
  std::mt19937 random(1234);
  auto seek = [&](int64_t position) { song.Players.Move(position); };
  size_t maxAtDevice = 0, maxPending = 0;
  song.Start();
  for (int event = 0; event * 2 < seconds - 6; ++event) {
    song.Run(2000, step);
    maxAtDevice = std::max(maxAtDevice, song.Out->BuffersAtDevice());
    maxPending = std::max(maxPending, song.Out->PendingOperations());
    switch (event % 3) {
      case 0:
        seek(int64_t{rate} * std::uniform_int_distribution<int>(0, seconds - 8)(random));
        break;
      case 1:
        song.Players.Pause();
        song.Players.KeepInStep();
        song.Run(400, step);
        song.Players.Start();
        song.Players.KeepInStep();
        break;
      case 2: {
        TALAudioMixerChannelItem* channel = song.Mixer->GetChannels().Items(event % 8);
        channel->SetEnabled(!channel->GetEnabled());
        break;
      }
    }
  }
  for (int t = 0; t < 8; ++t) song.Mixer->GetChannels().Items(t)->SetEnabled(true);
  song.Run(1000, step);

  const int64_t played = static_cast<int64_t>(song.Capture().size());
  seek(rate);
  song.Run(3000, step);
  const std::vector<int16_t> capture = song.Capture();
  ASSERT_GT(static_cast<int64_t>(capture.size()), played + rate * 2);
  const auto after = [&](int, int64_t k) { return int64_t{rate} + (k - played); };
  EXPECT_EQ(song.FirstDifference(capture, played, [&](int64_t k, int c) { return song.Mixed(k, c, after); }),
            -1);
  EXPECT_LT(maxAtDevice, 64u);
  EXPECT_LT(maxPending, 16u);
}

// The song's moves while the players, the mixer and the device run on another thread: the moves hold
// one player's lock at a time while its clock thread delivers frames, so neither side waits for
// ever, and once every track is paused and moved again the song plays in step from the first frame.
TEST_F(ALEngineEndToEnd, MovesWhileTheClocksRunOnAnotherThreadEndInStep) {
  TSong song(Engine, Dir, 3, kRate * 6);
  song.Start();
  song.Run(300);
  // This thread's Advance waits for every tick it gives, so a frame blocked on a full channel queue
  // would wait for a mixer tick that only the same Advance can give. The starts below add frames
  // faster than the mixer takes them; unbounded queues keep the clocks going, and the moves' flushes
  // are what this test is about.
  std::vector<uint32_t> limits;
  for (size_t t = 0; t < 3; ++t) {
    limits.push_back(song.Players.Channel(t).GetMaxSamples());
    song.Players.Channel(t).SetMaxSamples(UINT32_MAX);
  }
  std::atomic<bool> running{true};
  std::thread clocks([&] {
    for (int i = 0; i < 1500; ++i) {
      Engine.Advance(1);
      song.DeviceClock->Advance(std::chrono::milliseconds(1));
    }
    running = false;
  });
  std::mt19937 random(99);
  for (int move = 0; running; ++move) {
    if (move % 5 == 4) {
      song.Players.Pause();
      song.Players.KeepInStep();
      song.Players.Start();
    } else {
      song.Players.Move(std::uniform_int_distribution<int64_t>(0, 3 * kRate)(random));
    }
    song.Players.KeepInStep();
    Engine.RunQueued();
  }
  clocks.join();
  for (size_t t = 0; t < 3; ++t) song.Players.Channel(t).SetMaxSamples(limits[t]);

  song.Players.Pause();
  song.Run(50);
  const int64_t played = static_cast<int64_t>(song.Capture().size()) / kChannels;
  song.Players.Move(4 * kRate);
  for (size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(song.Players.Player(t).GetCurrentSample(), 4 * kRate) << t;
    EXPECT_EQ(song.Players.Channel(t).GetInputPin().GetCollectedSamples(), 0u) << t;
  }
  song.Players.Start();
  song.Players.KeepInStep();
  song.Run(600);
  const std::vector<int16_t> capture = song.Capture();
  ASSERT_GT(static_cast<int64_t>(capture.size()) / kChannels, played + kRate / 3);
  EXPECT_EQ(song.FirstDifference(capture, played,
                                 [&](int64_t k, int c) {
                                   return song.Mixed(
                                       k, c, [&](int, int64_t j) { return 4 * kRate + (j - played); });
                                 }),
            -1);
}

// A stall of the engine's clock threads (every one on a CPU that something else holds) costs only its
// gap: the frames and blocks that could not be made while they could not run are made as soon as they
// run again, so the sound queued for the device is back at its level and the device never runs dry,
// however often a stall shorter than the prefill comes. At 32 kHz a 1024-frame frame lasts exactly
// 32 ms, so the players and the device keep one pace and the levels stay put without stalls.
TEST_F(ALEngineEndToEnd, StallsOfTheClockThreadsShorterThanThePrefillLeaveTheOutputsLevelAndNoUnderrun) {
  constexpr uint32_t kExactRate = 32000;
  TSong song(Engine, Dir, 2, kExactRate * 6, kChannels, kExactRate);
  song.Start();
  // Each millisecond also waits until the output has handled every buffer the device finished, as a
  // wave thread that keeps up does.
  const auto step = [&](int milliseconds) {
    for (int ms = 0; ms < milliseconds; ++ms) {
      song.Run(1);
      song.Out->WaitDone(static_cast<size_t>(song.PlayedFrames() / 1024));
    }
  };
  step(500);
  ASSERT_TRUE(song.Mixer->HasClock());
  // At their lowest over one frame's time (each rises by a block at a tick and falls as the device
  // plays): the frames the first player has made and the device has not played yet, and of them those
  // handed to the output. The mixer ticks at the players' grid points and mixes what has arrived, so
  // the second differs from the first by a block now and then, the first not at all.
  struct TLevels {
    int64_t InFlight = INT64_MAX;
    int64_t AtOutput = INT64_MAX;
  };
  const auto levels = [&] {
    TLevels lowest;
    for (int ms = 0; ms < 32; ++ms) {
      step(1);
      const int64_t played = song.PlayedFrames();
      lowest.InFlight = std::min(lowest.InFlight, song.Players.Player(0).GetCurrentSample() - played);
      lowest.AtOutput = std::min(lowest.AtOutput, int64_t{song.Out->Supplied} * 1024 - played);
    }
    return lowest;
  };
  const TLevels before = levels();
  ASSERT_GE(before.AtOutput, 2 * 1024);
  for (int stall = 0; stall < 10; ++stall) {
    {
      TSLClockGen::TStall mixer = song.Mixer->StallClock();
      TSLClockGen::TStall first = song.Players.Player(0).StallClock();
      TSLClockGen::TStall second = song.Players.Player(1).StallClock();
      step(50);  // less than the prefill (100 ms) and the sound queued beyond it
    }
    step(240);
  }
  const TLevels after = levels();
  EXPECT_EQ(after.InFlight, before.InFlight);
  EXPECT_NEAR(after.AtOutput, before.AtOutput, 1024);
  step(500);
  EXPECT_EQ(song.Out->GetUnderruns(), 0u);
}

// A busy machine in the middle of a start: when the song's start reaches the second of three tracks,
// the clocks run on for 30 ms (on this thread, from a sink linked to that track's output, which sees
// the track's start or its resumed frame), long enough for the first track to make a frame and the
// mixer to tick. Every track still sounds from the first mixed block after the start, for a start
// from the beginning and for a resume.
TEST_F(ALEngineEndToEnd, EveryTrackStartsInTheSameMixedBlockWhenTheClocksRunOnDuringTheStart) {
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "start");
    TTempDir dir;
    TSong song(Engine, dir, 3, kRate * 2);
    if (resume) {
      song.Start();
      song.Run(400);
      song.Players.Pause();
      song.Run(300);
    }
    TCapturingSink stall;
    bool armed = false, stalled = false;
    stall.SetOnOperation([&](const IOWNotifyOperation& operation) {
      if (!armed || stalled) return;
      if (!operation->IsType<TOWStartWaveOperation>() && !operation->IsType<TOWSuppliedBufferOperation>())
        return;
      stalled = true;
      song.Run(30);
    });
    // Linking delivers the start that the track's pin remembers: the stall waits for the next one.
    stall.Pin().Connect(song.Players.Player(1).GetOutputPin());
    armed = true;
    song.Start();
    EXPECT_TRUE(stalled);
    song.Run(800);
    stall.Pin().Disconnect();
    // Every captured frame is the next frame of the mix.
    const std::vector<int16_t> capture = song.Capture();
    EXPECT_GT(capture.size(), size_t{kRate} * kChannels * (resume ? 9 : 6) / 10);
    EXPECT_EQ(song.FirstDifference(capture, 0, [&](int64_t k, int c) { return song.Mixed(k, c); }), -1);
  }
}

// Tracks at 44.1, 48 and 22.05 kHz, started together: each sounds from the first mixed block, stretched
// to the first track's rate with the remainder of each block carried to the next, so that after twenty
// seconds the 48 kHz track still plays the frame nearest to each moment.
TEST_F(ALEngineEndToEnd, TracksOfThreeRatesStartInTheSameBlockAndStayInStep) {
  TSong song(Engine, Dir, 3, kRate * 21, kChannels, kRate, {44100, 48000, 22050});
  // The players make their frames a little faster than the mixer takes them; a frame blocked on a
  // full queue would wait for a mixer tick that only the next step of the clocks gives.
  for (size_t t = 0; t < 3; ++t) song.Players.Channel(t).SetMaxSamples(UINT32_MAX);
  song.Start();
  song.Run(20000, 4);
  const std::vector<int16_t> capture = song.Capture();
  EXPECT_GT(capture.size(), size_t{kRate} * kChannels * 19);
  EXPECT_EQ(song.FirstDifference(capture, 0, [&](int64_t k, int c) { return song.Mixed(k, c); }), -1);
}

namespace {

// Track t's frame f as bits of its own in the mix: three bits per track for f mod 7 (left) and for
// f / 7 mod 7 (right), each plus one, so that a track missing from a frame shows as 0. At coefficient
// 1 the tracks' bits do not overlap, so every frame of the mix tells where each track stood.
int16_t PlaceSample(int t, int64_t f, int c) {
  const int64_t digit = c == 0 ? f % 7 : (f / 7) % 7;
  return static_cast<int16_t>((digit + 1) << (3 * t));
}

// Where track t stood in frame k of a mixed block (modulo 49); -1 when the track is missing.
int PlaceOf(const IALAudioBuffer& block, uint32_t k, int t) {
  const int low = (block.GetSample(k, 0) >> (3 * t)) & 7, high = (block.GetSample(k, 1) >> (3 * t)) & 7;
  if (low == 0 || high == 0) return -1;
  return (low - 1) + 7 * (high - 1);
}

// A song of kTracks tracks of place samples, each channel at coefficient 1, whose mixer sends its
// blocks to a capturing sink; the players follow AClock.
class TPlaceSong {
 public:
  static constexpr int kTracks = 5;

  TPlaceSong(const TTempDir& dir, TSLClockSource AClock) {
    Sink.Pin().Connect(Mixer->GetOutputPin());
    for (int t = 0; t < kTracks; ++t) {
      std::vector<int32_t> samples;
      for (int64_t f = 0; f < 9 * kRate; ++f)
        for (int c = 0; c < kChannels; ++c) samples.push_back(PlaceSample(t, f, c));
      const std::string path = dir.File("place" + std::to_string(t) + ".wav");
      TWavWriter()
          .Format(TWavFormat{.Channels = kChannels, .Rate = kRate, .Bits = 16})
          .Data(TWavWriter::Pcm(samples, 16))
          .Save(path);
      Tracks.Add(path, 1.0, AClock);
      // Frames are made on threads that wait for the mixer or on the mixer's own: unbounded queues
      // keep a producer from waiting for room that only its own thread can make.
      Tracks.Channel(size_t(t)).SetMaxSamples(UINT32_MAX);
    }
  }
  ~TPlaceSong() { Tracks.Clear(); }

  bool EveryChannelHoldsABlock() const {
    for (int t = 0; t < kTracks; ++t)
      if (Tracks.Channel(size_t(t)).GetInputPin().GetCollectedSamples() < 1024) return false;
    return true;
  }
  // Every block the sink received holds every track at one place, frame by frame; AContinuous: and
  // the places run on from block to block.
  void ExpectEveryBlockAtOnePlace(bool AContinuous) const {
    const std::vector<IALAudioBufferPtr> blocks = Sink.Buffers();
    int last = -1;
    for (size_t b = 0; b < blocks.size(); ++b) {
      const IALAudioBuffer& block = *blocks[b];
      for (uint32_t k = 0; k < block.GetSize(); ++k) {
        const int first = PlaceOf(block, k, 0);
        ASSERT_GE(first, 0) << "block " << b << " frame " << k;
        for (int t = 1; t < kTracks; ++t) {
          ASSERT_EQ(PlaceOf(block, k, t), first) << "block " << b << " frame " << k << " track " << t;
        }
        if (last >= 0 && (k > 0 || AContinuous)) {
          ASSERT_EQ(first, (last + 1) % 49) << "block " << b << " frame " << k;
        }
        last = first;
      }
    }
  }

  TCapturingSink Sink;
  TComponentPtr<TALAudioMixer> Mixer = TLockComponent::Create<TALAudioMixer>();
  TALSongTracks Tracks{*Mixer};
};

}  // namespace

// Keeping in step while the mixer makes blocks on another thread: a block taken after the first
// track's place was read but before another track's would make that track look one block ahead, and
// it would be moved back and stay a block behind. The players are pumped by hand (no clocks), and a
// second thread runs the processing over and over.
TEST_F(ALEngineEndToEnd, KeepingInStepWhileTheMixerMakesBlocksLeavesEveryTrackWhereItIs) {
  TPlaceSong song(Dir, TSLClockSource::csExternal);
  song.Tracks.Start();
  std::atomic<bool> running{true};
  std::thread mixing([&] {
    while (running) song.Mixer->ProcessInputs();
  });
  // Thirty frames of every track at a time, kept in step while the mixer takes them.
  for (int round = 0; round < 10; ++round) {
    for (int frame = 0; frame < 30; ++frame)
      for (int t = 0; t < TPlaceSong::kTracks; ++t) song.Tracks.Player(size_t(t)).Pump();
    while (song.EveryChannelHoldsABlock()) song.Tracks.KeepInStep();
  }
  running = false;
  mixing.join();
  song.Mixer->ProcessInputs();
  EXPECT_GE(song.Sink.BufferCount(), 250u);
  song.ExpectEveryBlockAtOnePlace(true);
}

// The song's moves, pauses and starts while the players and the mixer run on another thread: every
// block that the mixer makes holds every track at one place.
TEST_F(ALEngineEndToEnd, EveryMixedBlockHoldsEveryTrackAtOnePlaceWhileTheSongMovesUnderRunningClocks) {
  TPlaceSong song(Dir, TSLClockSource::csAuto);
  TALSongTracks& tracks = song.Tracks;
  tracks.Start();
  // The clocks go on one millisecond at a time as this thread grants them, so that they run beside
  // the song's moves but never far ahead of them (the tracks would reach their ends).
  std::atomic<bool> running{true};
  std::atomic<int> granted{0}, steps{0};
  std::thread clocks([&] {
    while (running) {
      if (steps < granted) {
        Engine.Advance(1);
        ++steps;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::mt19937 random(7);
  for (int move = 0; move < 40; ++move) {
    const size_t made = song.Sink.BufferCount();
    if (move % 2 == 0) {
      tracks.Move(std::uniform_int_distribution<int64_t>(0, 5 * kRate)(random));
    } else {
      tracks.Pause();
      tracks.Start();
    }
    Engine.RunQueued();
    // Keeping in step while the clocks run a millisecond, until the mixer has made two blocks more.
    while (song.Sink.BufferCount() < made + 2) {
      ++granted;
      tracks.KeepInStep();
      while (steps < granted) std::this_thread::yield();
    }
  }
  running = false;
  clocks.join();
  EXPECT_GE(song.Sink.BufferCount(), 80u);
  song.ExpectEveryBlockAtOnePlace(false);
}
