#pragma once
// The fixture of the player tests: the engine's test doubles (the test thread is the UI thread, clock
// generators run on a hand-driven clock), a temporary folder with wave files of a known signal, a
// capturing sink and helpers that make and link players.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/ALWavePlayer.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/CapturingSink.h"
#include "tests/support/EngineTestScope.h"
#include "tests/support/WavWriter.h"

class PlayerFixture : public ::testing::Test {
 protected:
  // A 16-bit PCM file of `frames` frames of the test signal.
  std::string WritePcm(const std::string& name, int64_t frames, uint16_t channels = 2,
                       uint32_t rate = 44100) {
    const std::string path = dir.File(name);
    TWavWriter()
        .Format(TWavFormat{.Channels = channels, .Rate = rate, .Bits = 16})
        .Data(TWavWriter::Pcm(TestSignal(frames, channels, 16), 16))
        .Save(path);
    return path;
  }

  // A player made in code, named and opened (the state after song loading), linked to the sink.
  template <typename TPlayer = TALWavePlayer>
  TComponentPtr<TPlayer> MakePlayer(const std::string& path) {
    auto player = TLockComponent::Create<TPlayer>();
    player->SetFileName(path);
    player->Open();
    sink.Pin().Connect(player->GetOutputPin());
    return player;
  }

  // Channel `channel` of frames [from, from + count) of the test signal.
  static std::vector<int32_t> Expected(int64_t from, int64_t count, int channel = 0) {
    std::vector<int32_t> samples;
    for (int64_t f = from; f < from + count; ++f) samples.push_back(TestSample(f, channel, 16));
    return samples;
  }

  // One tick of a player at 44.1 kHz with 1024-frame frames.
  static constexpr int kTick = 23;

  TEngineTestScope engine;
  TTempDir dir;
  TCapturingSink sink;
};
