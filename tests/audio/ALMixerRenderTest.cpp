// Whole songs rendered offline (wave files → players → mixer → capturing sink) and compared sample by
// sample with a mix computed here from the tracks' own sample functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/platform/MediaFixtures.h"
#include "tests/support/OfflineMixRender.h"
#include "tests/support/StretchReference.h"
#include "tests/support/WavWriter.h"

namespace {

constexpr uint32_t kBlock = 1024;

using TSampleFunction = std::function<int32_t(int64_t frame, int channel)>;

// A pseudo-random 16-bit signal, odd and even values alike, so that the halving's rounding shows.
int32_t Noise(int64_t frame, int channel, int seed) {
  const uint64_t x = uint64_t(frame) * (2654435761u + 97u * uint64_t(seed)) + 7919u * uint64_t(channel) +
                     31u * uint64_t(seed);
  return int32_t((x >> 9) % 40001) - 20000;
}

std::string WriteTrack(const TTempDir& ADir, const std::string& AName, uint32_t ARate, int AChannels,
                       int64_t AFrames, const TSampleFunction& ASample) {
  std::vector<int32_t> samples;
  samples.reserve(size_t(AFrames) * size_t(AChannels));
  for (int64_t k = 0; k < AFrames; ++k)
    for (int c = 0; c < AChannels; ++c) samples.push_back(ASample(k, c));
  const std::string path = ADir.File(AName);
  TWavWriter wav;
  wav.Format(TWavFormat{.Channels = uint16_t(AChannels), .Rate = ARate, .Bits = 16})
      .Data(TWavWriter::Pcm(samples, 16));
  wav.Save(path);
  return path;
}

// The reference arithmetic: a sample scaled by the coefficient with ties to even, and a saturating
// 16-bit sum.
int32_t Scaled(int32_t AValue, double ACoefficient) {
  return int32_t(std::nearbyint(ACoefficient * AValue));
}
int32_t Saturated(int64_t AValue) {
  return int32_t(std::clamp<int64_t>(AValue, -32768, 32767));
}

// Track ATrack runs ahead to its end, frame by frame on this thread, and its end stop runs.
void RunToItsEnd(TOfflineMixRender& ARender, size_t ATrack) {
  while (ARender.Player(ATrack).GetEnabled()) {
    ARender.Player(ATrack).Pump();
    ARender.Engine().RunQueued();
  }
}

}  // namespace

TEST(ALMixerRender, TwoHalvesGiveTheSignalBackAndASwitchedOffChannelStaysInStep) {
  TTempDir dir;
  constexpr int64_t kFrames = 30 * kBlock + 300;
  auto signal = [](int64_t k, int c) { return Noise(k, c, 1); };
  const std::string a = WriteTrack(dir, "a.wav", 44100, 2, kFrames, signal);
  const std::string b = WriteTrack(dir, "b.wav", 44100, 2, kFrames, signal);

  TOfflineMixRender render;
  render.Load({a, b});
  render.Start();
  // The second channel is off for blocks 10 to 19 and on again from block 20.
  while (render.Step()) {
    const size_t blocks = render.Sink().BufferCount();
    render.Channel(1).SetEnabled(blocks < 10 || blocks >= 20);
  }
  for (int c = 0; c < 2; ++c) {
    const std::vector<int32_t> mixed = render.Sink().ChannelSamples(uint32_t(c));
    // Whole blocks only: the last partial frame of each track goes with its channel's end.
    ASSERT_EQ(mixed.size(), size_t(30 * kBlock));
    for (int64_t k = 0; k < int64_t(mixed.size()); ++k) {
      const int64_t block = k / kBlock;
      const int32_t half = Scaled(signal(k, c), 0.5);
      const int32_t expected = block >= 10 && block < 20 ? half : Saturated(2 * int64_t(half));
      ASSERT_EQ(mixed[size_t(k)], expected) << "frame " << k << " channel " << c;
      if (block < 10) {
        ASSERT_LE(std::abs(mixed[size_t(k)] - signal(k, c)), 1);
      }
    }
  }
}

TEST(ALMixerRender, AHalfRateMonoTrackIsStretchedIntoTheFirstTracksFormat) {
  TTempDir dir;
  // Each track runs a little past the twelve blocks compared: a track's end empties its channel at
  // once, so only samples that were mixed before any track ended are compared.
  constexpr int64_t kFrames = 12 * kBlock;
  auto first = [](int64_t k, int c) { return Noise(k, c, 2); };
  auto slow = [](int64_t k, int) { return Noise(k, 0, 3); };
  const std::string a = WriteTrack(dir, "a.wav", 44100, 2, kFrames + 100, first);
  const std::string b = WriteTrack(dir, "b.wav", 22050, 1, kFrames / 2 + 700, slow);
  const std::string c = WriteTrack(dir, "c.wav", 44100, 2, kFrames + 100, first);

  TOfflineMixRender render;
  render.Load({a, b, c});
  render.Play();
  const TALWaveFormatExtensible format = StartFormatOf(render.Sink());
  EXPECT_EQ(format.Format.nChannels, 2);
  EXPECT_EQ(format.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(render.Channel(1).GetInputPin().GetNeededSamples(), 512u);

  // Within each block, output sample s reads input sample round(s / 2) (ties to even) of that block's
  // 512 input samples; the mono channel fills both output channels.
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<int32_t> mixed = render.Sink().ChannelSamples(uint32_t(ch));
    ASSERT_EQ(mixed.size(), size_t(kFrames));
    for (int64_t k = 0; k < kFrames; ++k) {
      const int64_t block = k / kBlock, s = k % kBlock;
      const int64_t index = std::min<int64_t>(int64_t(std::nearbyint(double(s) * 0.5)), 511);
      const int64_t expected =
          2 * int64_t(Scaled(first(k, ch), 0.5)) + Scaled(slow(block * 512 + index, 0), 0.5);
      ASSERT_EQ(mixed[size_t(k)], Saturated(expected)) << "frame " << k << " channel " << ch;
    }
  }

  // The next song keeps the running format: its 48 kHz track is stretched to 44.1 kHz.
  render.Clear();
  render.Sink().Clear();
  const std::string d = WriteTrack(dir, "d.wav", 48000, 2, 4 * kBlock + 100, first);
  render.Load({d});
  render.Play();
  EXPECT_EQ(render.Sink().Count<TOWStartWaveOperation>(), 0u);  // no new start down the output
  EXPECT_EQ(render.Mixer().GetRunningAudioFormat().GetSampleRate(), 44100u);
  // round(48000 * 1024 / 44100) = 1115, then 1114 (2229 for two blocks), 1115 (3344), 1114 (4458): the
  // 4196 input samples give three blocks; the last 852 wait in the channel (no other track drives a
  // block), and the next stream begins the count afresh.
  EXPECT_EQ(render.Sink().BufferCount(), 3u);
  EXPECT_EQ(render.Channel(0).GetInputPin().GetCollectedSamples(), 852u);
  EXPECT_EQ(render.Channel(0).GetInputPin().GetNeededSamples(), 1114u);
  render.Start();
  EXPECT_EQ(render.Channel(0).GetInputPin().GetNeededSamples(), 1115u);
}

// A track at one rate stretched into a mix at another (for a minute at 48 kHz into 44.1 kHz, ten seconds
// at the other pairs): every output frame plays the track's frame that the stretch rule names
// (tests/support/StretchReference.h), and the first frame of each block the frame nearest to its
// moment, so that the samples taken over any run of blocks match the rates to within one and the
// track does not drift (one count of 1115 for every block of a 48 kHz track in a 44.1 kHz mix drifts
// by 400 ppm, 24 ms a minute). The first track is silence at the mix's rate; the second one's samples
// are its own frame numbers (modulo 2^15), read back from the mix.
TEST(ALMixerRender, AStretchedTrackPlaysTheNearestFrameForAMinuteAtEveryPairOfRates) {
  for (const auto& [mix, track] : std::vector<std::pair<uint32_t, uint32_t>>{{44100, 48000},
                                                                             {48000, 44100},
                                                                             {44100, 22050},
                                                                             {22050, 44100},
                                                                             {48000, 22050},
                                                                             {22050, 48000},
                                                                             {44100, 32000},
                                                                             {11025, 96000}}) {
    SCOPED_TRACE(std::to_string(mix) + " <- " + std::to_string(track));
    // A minute for the pair of the drift, ten seconds for the others.
    const int64_t kSeconds = mix == 44100 && track == 48000 ? 60 : 10;
    TTempDir dir;
    const std::string silence =
        WriteTrack(dir, "silence.wav", mix, 1, (kSeconds + 1) * mix, [](int64_t, int) { return 0; });
    const std::string frames = WriteTrack(dir, "frames.wav", track, 1, (kSeconds + 1) * track,
                                          [](int64_t k, int) { return int32_t(k % 32768); });
    TOfflineMixRender render;
    render.Load({silence, frames}, 1.0);
    // Everything runs on this thread: a producer must not wait for room that only it can make.
    render.Channel(1).SetMaxSamples(UINT32_MAX);
    render.Start();
    // Each step pumps one frame of the first track and as many of the second as its rate needs (a
    // player takes one master tick only once, so the render's Step cannot pump a faster track twice).
    double owed = 0;
    while (int64_t(render.Sink().BufferCount()) * kBlock < kSeconds * mix) {
      render.Player(0).Pump();
      for (owed += double(track) / mix; owed >= 1; owed -= 1) render.Player(1).Pump();
    }
    const std::vector<int32_t> mixed = render.Sink().ChannelSamples(0);
    ASSERT_GE(int64_t(mixed.size()), kSeconds * mix);
    for (int64_t k = 0; k < kSeconds * mix; ++k) {
      const int64_t expected = StretchedFrame(k, track, mix);
      ASSERT_EQ(mixed[size_t(k)], expected % 32768) << "frame " << k;
      if (k % kBlock == 0) {
        // k × track / mix, to within a half: 2 × |expected × mix − k × track| <= mix.
        ASSERT_LE(2 * std::abs(expected * int64_t(mix) - k * int64_t(track)), int64_t(mix)) << "frame " << k;
      }
    }
  }
}

// A track that ends before the others sounds to its last frame: what its channel holds when its end
// stop comes is mixed, and its last part of a block is followed by silence (at the mix's rate and
// stretched).
TEST(ALMixerRender, AShorterTrackSoundsToItsLastFrameAndTheOthersPlayOn) {
  for (const uint32_t rate : {44100u, 22050u}) {
    SCOPED_TRACE(rate);
    TTempDir dir;
    auto first = [](int64_t k, int c) { return Noise(k, c, 4); };
    auto second = [](int64_t k, int c) { return Noise(k, c, 5); };
    const int64_t frames = (8 * kBlock + 512) * rate / 44100;
    const std::string a = WriteTrack(dir, "a.wav", 44100, 2, 20 * kBlock + 100, first);
    const std::string b = WriteTrack(dir, "b.wav", rate, 2, frames, second);

    TOfflineMixRender render;
    render.Load({a, b});
    render.Play();
    EXPECT_FALSE(render.Channel(1).GetInputPin().GetStreaming());
    EXPECT_EQ(render.Channel(1).GetInputPin().GetCollectedSamples(), 0u);
    for (int c = 0; c < 2; ++c) {
      const std::vector<int32_t> mixed = render.Sink().ChannelSamples(uint32_t(c));
      ASSERT_EQ(mixed.size(), size_t(20 * kBlock));
      for (int64_t k = 0; k < int64_t(mixed.size()); ++k) {
        const int64_t f = StretchedFrame(k, rate, 44100);
        const int64_t expected = Scaled(first(k, c), 0.5) + (f < frames ? Scaled(second(f, c), 0.5) : 0);
        ASSERT_EQ(mixed[size_t(k)], Saturated(expected)) << "frame " << k << " channel " << c;
      }
    }
  }
}

// An ended track's last sound, less than a block, waits in its channel while the other track is
// paused: it is mixed with that track once it resumes, in step, and not alone meanwhile. Once every
// track has ended, the last sound is mixed all the same: nothing else would drive its block.
TEST(ALMixerRender, AnEndedTracksLastSoundWaitsForAPausedTrackAndIsMixedOnceEveryTrackHasEnded) {
  TTempDir dir;
  auto first = [](int64_t k, int c) { return Noise(k, c, 12); };
  auto second = [](int64_t k, int c) { return Noise(k, c, 13); };
  const int64_t frames = 3 * kBlock + 100;
  const std::string a = WriteTrack(dir, "a.wav", 44100, 2, 5 * kBlock + 300, first);
  const std::string b = WriteTrack(dir, "b.wav", 44100, 2, frames, second);

  TOfflineMixRender render;
  render.Load({a, b});
  render.Start();
  // The second track runs ahead to its end; the first is paused with what it made mixed.
  RunToItsEnd(render, 1);
  ASSERT_EQ(render.Channel(1).GetInputPin().GetCollectedSamples(), 2u * kBlock + 100);
  ASSERT_EQ(render.Sink().BufferCount(), 1u);
  // Each step as the device's pump makes it: the players, then the mixing on the same thread.
  const auto pump = [&] {
    const bool playing = render.Step();
    render.Mixer().ProcessInputs();
    return playing;
  };
  render.Player(0).Pause();
  for (int step = 0; step < 5; ++step) pump();
  EXPECT_EQ(render.Sink().BufferCount(), 1u) << "the ended track's last sound was mixed alone";
  render.Player(0).Resume();
  render.Engine().RunQueued();
  while (pump()) {
  }
  pump();
  for (int c = 0; c < 2; ++c) {
    const std::vector<int32_t> mixed = render.Sink().ChannelSamples(uint32_t(c));
    ASSERT_EQ(mixed.size(), size_t(6 * kBlock));
    for (int64_t k = 0; k < int64_t(mixed.size()); ++k) {
      const int64_t expected = (k < 5 * kBlock + 300 ? Scaled(first(k, c), 0.5) : 0) +
                               (k < frames ? Scaled(second(k, c), 0.5) : 0);
      ASSERT_EQ(mixed[size_t(k)], Saturated(expected)) << "frame " << k << " channel " << c;
    }
  }
}

// A move of the song while a track that ended still holds its last sound in its channel: where the
// track's file has no sound, none of it is mixed after the move.
TEST(ALMixerRender, AMoveToWhereAnEndedTrackHasNoSoundDropsItsLastSoundFromItsChannel) {
  TTempDir dir;
  auto first = [](int64_t k, int c) { return Noise(k, c, 8); };
  auto second = [](int64_t k, int c) { return Noise(k, c, 9); };
  const std::string a = WriteTrack(dir, "a.wav", 44100, 2, 20 * kBlock, first);
  const std::string b = WriteTrack(dir, "b.wav", 44100, 2, 3 * kBlock + 100, second);

  TOfflineMixRender render;
  render.Load({a, b});
  render.Start();
  // The second track runs ahead to its end, and its end stop comes while its channel still holds it.
  RunToItsEnd(render, 1);
  ASSERT_EQ(render.Channel(1).GetInputPin().GetCollectedSamples(), 2u * kBlock + 100);
  ASSERT_EQ(render.Sink().BufferCount(), 1u);  // the first frame of each
  render.Tracks().Move(10 * kBlock);
  while (render.Step()) {
  }
  // The first track alone from the move's place to its end.
  for (int c = 0; c < 2; ++c) {
    const std::vector<int32_t> mixed = render.Sink().ChannelSamples(uint32_t(c));
    ASSERT_EQ(mixed.size(), size_t(11 * kBlock));
    for (int64_t k = kBlock; k < int64_t(mixed.size()); ++k)
      ASSERT_EQ(mixed[size_t(k)], Scaled(first(k + 9 * kBlock, c), 0.5)) << "frame " << k << " channel " << c;
  }
}

// The end of a track's run reaches its channel on the thread that makes its frames: the mixer goes on
// with the other tracks (and the ended one's last part of a block) while the track's stop still waits
// for the user-interface thread. Waiting for it there would tie the mixing to that thread: one that
// waited for the lock of another player, whose frame waits for room in the mixer, would never come.
TEST(ALMixerRender, AnEndedTrackHoldsNoBlockBackWhileItsStopWaitsForTheUserInterfaceThread) {
  TTempDir dir;
  auto first = [](int64_t k, int c) { return Noise(k, c, 10); };
  auto second = [](int64_t k, int c) { return Noise(k, c, 11); };
  const int64_t frames = 3 * kBlock + 100;
  const std::string a = WriteTrack(dir, "a.wav", 44100, 2, 20 * kBlock, first);
  const std::string b = WriteTrack(dir, "b.wav", 44100, 2, frames, second);

  TOfflineMixRender render;
  render.Load({a, b});
  render.Start();
  // The frames are made on another thread than the user-interface thread (this one), so the second
  // track's end stop waits in the queue for this thread until it runs the queue.
  std::thread clock([&] {
    for (int i = 0; i < 8; ++i) render.Step();
  });
  clock.join();
  EXPECT_TRUE(render.Player(1).GetEnabled());  // its stop has not run
  for (int c = 0; c < 2; ++c) {
    const std::vector<int32_t> mixed = render.Sink().ChannelSamples(uint32_t(c));
    ASSERT_EQ(mixed.size(), size_t(9 * kBlock));
    for (int64_t k = 0; k < int64_t(mixed.size()); ++k) {
      const int64_t expected = Scaled(first(k, c), 0.5) + (k < frames ? Scaled(second(k, c), 0.5) : 0);
      ASSERT_EQ(mixed[size_t(k)], Saturated(expected)) << "frame " << k << " channel " << c;
    }
  }
  render.Engine().RunQueued();
  EXPECT_FALSE(render.Player(1).GetEnabled());
  render.Step();
  EXPECT_EQ(render.Sink().BufferCount(), 10u);
}

TEST(ALMixerRender, AFlushLeavesTheQueuedSamplesToBeMixedFirst) {
  TTempDir dir;
  auto first = [](int64_t k, int c) { return Noise(k, c, 6); };
  auto second = [](int64_t k, int c) { return Noise(k, c, 7); };
  const std::string a = WriteTrack(dir, "a.wav", 44100, 2, 20 * kBlock, first);
  const std::string b = WriteTrack(dir, "b.wav", 44100, 2, 20 * kBlock, second);

  TOfflineMixRender render;
  render.Load({a, b});
  render.Start();
  for (int i = 0; i < 4; ++i) render.Step();
  ASSERT_EQ(render.Sink().BufferCount(), 5u);
  // The first track runs one frame ahead (frame 5 waits in its queue), then seeks back to 0.
  render.Player(0).Pump();
  ASSERT_EQ(render.Channel(0).GetInputPin().GetCollectedSamples(), kBlock);
  render.Player(0).SetCurrentSample(0);
  EXPECT_EQ(render.Sink().Count<TOWFlushStreamOperation>(), 1u);
  EXPECT_EQ(render.Channel(0).GetInputPin().GetCollectedSamples(), kBlock);
  render.Step();
  render.Step();
  const std::vector<int32_t> mixed = render.Sink().ChannelSamples(0);
  ASSERT_GE(mixed.size(), size_t(7 * kBlock));
  for (int64_t k = 0; k < 7 * int64_t(kBlock); ++k) {
    const int64_t block = k / kBlock, s = k % kBlock;
    // Block 5 still has the first track's frame 5; block 6 its frame 0 after the seek.
    const int64_t firstFrame = block <= 5 ? k : s;
    const int64_t expected = Scaled(first(firstFrame, 0), 0.5) + Scaled(second(k, 0), 0.5);
    ASSERT_EQ(mixed[size_t(k)], Saturated(expected)) << "frame " << k;
  }
}

TEST(ALMixerRender, AProducerAboveTheBoundWaitsForTheNextPop) {
  TTempDir dir;
  auto signal = [](int64_t k, int c) { return Noise(k, c, 8); };
  const std::string a = WriteTrack(dir, "a.wav", 44100, 2, 20 * kBlock, signal);
  const std::string b = WriteTrack(dir, "b.wav", 44100, 2, 20 * kBlock, signal);

  TOfflineMixRender render;
  render.Load({a, b});
  render.Channel(0).SetMaxSamples(2 * kBlock);
  render.Start();
  ASSERT_EQ(render.Sink().BufferCount(), 1u);
  // The first player alone: three frames are admitted (the third at exactly MaxSamples waiting), the
  // fourth waits, since the second channel has nothing and no block can be mixed.
  std::atomic<int> returned{0};
  std::thread producer([&] {
    for (int i = 0; i < 4; ++i) {
      render.Player(0).Pump();
      ++returned;
    }
  });
  TALOWQueuedAudioSinkPin& pin = render.Channel(0).GetInputPin();
  while (returned.load() < 3 || pin.GetCollectedSamples() < 3 * kBlock) std::this_thread::yield();
  EXPECT_EQ(pin.GetCollectedSamples(), 3 * kBlock);
  EXPECT_EQ(returned.load(), 3);
  // A frame of the second track lets one block be mixed; its Pop lets the producer go on.
  render.Player(1).Pump();
  producer.join();
  EXPECT_EQ(render.Sink().BufferCount(), 2u);
  EXPECT_EQ(pin.GetCollectedSamples(), 3 * kBlock);
}
