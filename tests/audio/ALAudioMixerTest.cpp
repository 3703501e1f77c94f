#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALSampleKernels.h"
#include "framework/ClockGen.h"
#include "framework/Exceptions.h"
#include "tests/support/OfflineMixRender.h"

namespace {

// A mixer with three channels fed by hand-driven sources into a capturing sink; a clock the mixer
// makes runs on a hand-driven clock.
struct TMixerFixture : ::testing::Test {
  TMixerFixture() { SetDefaultClockSource(&Clock); }
  ~TMixerFixture() override { SetDefaultClockSource(nullptr); }

  TManualClock Clock;
  TComponentPtr<TALAudioMixer> MixerPtr = TLockComponent::Create<TALAudioMixer>();
  TALAudioMixer& Mixer = *MixerPtr;
  TCapturingSink Sink;
  TTestSource Sources[3];
  TALAudioMixerChannelItem* Channels[3] = {Mixer.GetChannels().Add(), Mixer.GetChannels().Add(),
                                           Mixer.GetChannels().Add()};

  void SetUp() override {
    Sink.Pin().Connect(Mixer.GetOutputPin());
    for (int i = 0; i < 3; ++i) Channels[i]->GetInputPin().Connect(Sources[i].Pin);
  }
  // Starts every source at 44.1 kHz stereo: the first one alone fixes the running format, the others
  // join later (delayed until they hold a block). One silent block from the last channel to the first
  // brings all of them in.
  void StartAll() {
    Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
    for (TTestSource& source : Sources) source.Start(44100, 16, 2);
    for (int i = 2; i >= 0; --i) Sources[i].SendConstant(1024, 0);
    ASSERT_EQ(Sink.Buffers().size(), 1u);
  }
  // The blocks mixed after StartAll.
  std::vector<IALAudioBufferPtr> Mixed() const {
    auto blocks = Sink.Buffers();
    blocks.erase(blocks.begin());
    return blocks;
  }
  void SendAll(int32_t AValue) {
    for (TTestSource& source : Sources) source.SendConstant(1024, AValue);
  }
};

}  // namespace

TEST(ALAudioMixer, PumpNegotiationTakesAStrongerPumpFromDownstreamOnly) {
  struct TCase {
    TOWPumpType DownType;
    uint32_t DownPriority;
    TOWPumpType SourceType;
    uint32_t SourcePriority;
    bool Overwritten;
  };
  const TCase cases[] = {
      {TOWPumpType::ptMaster, 5, TOWPumpType::ptMaster, 3, true},
      {TOWPumpType::ptMaster, 5, TOWPumpType::ptMaster, 5, false},
      {TOWPumpType::ptMaster, 5, TOWPumpType::ptHardware, 0, false},
      {TOWPumpType::ptHardware, 0, TOWPumpType::ptMaster, 9, true},
  };
  for (const TCase& c : cases) {
    auto mixerPtr = TLockComponent::Create<TALAudioMixer>();
    TALAudioMixer& mixer = *mixerPtr;
    TCapturingSink sink;
    ClaimPump(sink, c.DownType, c.DownPriority);
    sink.Pin().Connect(mixer.GetOutputPin());
    TTestSource source;
    mixer.GetChannels().Add()->GetInputPin().Connect(source.Pin);
    const IOWNotifyOperation request =
        TOWPumpRequestOperation::CreateEx(&source, c.SourceType, c.SourcePriority, 1.0);
    source.Pin.Notify(request);
    const auto* answer = request->As<TOWPumpRequestOperation>();
    EXPECT_FALSE(mixer.GetIsPump());
    EXPECT_EQ(mixer.GetMasterPump(), &sink);
    EXPECT_EQ(answer->Pump, c.Overwritten ? static_cast<const void*>(&sink) : &source);
    EXPECT_EQ(answer->PumpType, c.Overwritten ? c.DownType : c.SourceType);
    EXPECT_EQ(answer->PumpPriority, c.Overwritten ? c.DownPriority : c.SourcePriority);
  }
}

TEST(ALAudioMixer, ClockIntervalUsesTheFactor9999999) {
  EXPECT_EQ(TALAudioMixer::ClockInterval(1024, 44100), 232200);
  EXPECT_EQ(TALAudioMixer::ClockInterval(1024, 48000), 213333);
  EXPECT_EQ(TALAudioMixer::ClockInterval(1024, 22050), 464399);
  EXPECT_EQ(TALAudioMixer::ClockInterval(1024, 0), 0);
}

// A player sends its pump request before its start-wave: the mixer has won the pump when the first
// track's start reaches it, so that first start gives it its clock, with one track as with several.
TEST_F(TMixerFixture, WinningThePumpBeforeTheFirstStartGivesAClockAtThatStart) {
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Sources[0].Pin.Notify(TOWPumpRequestOperation::CreateEx(&Sources[0], TOWPumpType::ptMaster, 0, 1.0));
  EXPECT_TRUE(Mixer.GetIsPump());
  EXPECT_FALSE(Mixer.HasClock());
  Sources[0].Start(44100, 16, 2);
  EXPECT_TRUE(Mixer.HasClock());
  EXPECT_EQ(Mixer.GetClockInterval(), 232200);
  Sources[1].Start(44100, 16, 2);
  // With a clock, buffers no longer drive the mixing: the clock's tick mixes every block waiting.
  for (int i = 2; i >= 0; --i) Sources[i].SendConstant(2048, 100);
  EXPECT_TRUE(Sink.Buffers().empty());
  Clock.Advance(23);
  EXPECT_TRUE(Sink.Buffers().empty());
  Clock.Advance(1);
  ASSERT_EQ(Sink.Buffers().size(), 2u);
  EXPECT_TRUE(Sink.Buffers()[1]->AllSamplesEqual(200));  // the third channel never started
  Mixer.Stop();
  EXPECT_FALSE(Mixer.HasClock());
  EXPECT_FALSE(Mixer.GetRunning());
  EXPECT_EQ(Channels[0]->GetInputPin().GetCollectedSamples(), 0u);
  EXPECT_EQ(Sink.Count<TOWStopOperation>(), 1u);
}

// A device that fails to open at the first start makes the start-wave fail on its way down; the
// first track's input still counts as running then. The next start (the second track's, the first
// player standing enabled) must start the stream in the format the first start worked out, not in
// the sum of both tracks, and the mixer must follow AudioFormat changes again once it runs.
TEST_F(TMixerFixture, NextStartAfterAFailedStreamStartUsesTheFirstStartsFormat) {
  bool failed = false;
  Sink.SetOnOperation([&](const IOWNotifyOperation& operation) {
    if (operation->IsType<TOWStartWaveOperation>() && !failed) {
      failed = true;
      throw ESLException("Can't open audio device. - 32 - 20");
    }
  });
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  EXPECT_THROW(Sources[0].Start(44100, 16, 2), ESLException);
  EXPECT_FALSE(Mixer.GetRunning());
  Sources[1].Start(44100, 16, 2);
  ASSERT_TRUE(Mixer.GetRunning());
  ASSERT_EQ(Sink.Count<TOWStartWaveOperation>(), 2u);
  const auto operations = Sink.Operations();
  const auto last = std::find_if(
      operations.rbegin(), operations.rend(),
      [](const IOWNotifyOperation& operation) { return operation->IsType<TOWStartWaveOperation>(); });
  const auto* start = (*last)->As<TOWStartWaveOperation>();
  EXPECT_EQ(start->WaveFormat.Format.nChannels, 2);
  EXPECT_EQ(start->WaveFormat.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(Mixer.GetRunningAudioFormat().GetChannels(), 2u);
  Mixer.GetAudioFormat().SetBufferSize(512);
  EXPECT_EQ(Channels[1]->GetInputPin().GetNeededSamples(), 512u);
}

TEST_F(TMixerFixture, ChannelsAreScaledAndAddedAndSwitchedOffChannelsStillConsume) {
  StartAll();
  Channels[0]->SetCoefficient(0.5);
  Channels[1]->SetCoefficient(2.0);
  Channels[2]->SetEnabled(false);
  SendAll(101);
  ASSERT_EQ(Mixed().size(), 1u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(50 + 202));  // 0.5 * 101 rounds to even: 50
  EXPECT_EQ(Channels[2]->GetInputPin().GetCollectedSamples(), 0u);
  Channels[2]->SetEnabled(true);
  SendAll(101);
  EXPECT_TRUE(Mixed()[1]->AllSamplesEqual(50 + 202 + 101));
}

TEST_F(TMixerFixture, APausedChannelIsMixedWhileItHoldsABlockAndSilentAfterwards) {
  StartAll();
  Sources[1].SendConstant(1024, 7);
  Sources[1].Pin.Notify(TOWSLPauseOperation::Create());
  Sources[0].SendConstant(1024, 100);
  Sources[2].SendConstant(1024, 1000);
  ASSERT_EQ(Mixed().size(), 1u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(1107));
  Sources[0].SendConstant(1024, 100);
  Sources[2].SendConstant(1024, 1000);
  ASSERT_EQ(Mixed().size(), 2u);
  EXPECT_TRUE(Mixed()[1]->AllSamplesEqual(1100));
  // Every channel paused: nothing is produced.
  for (TTestSource& source : Sources) source.Pin.Notify(TOWSLPauseOperation::Create());
  SendAll(1);
  EXPECT_EQ(Mixed().size(), 2u);
}

TEST_F(TMixerFixture, AWaitingChannelHoldsTheOutputBackUntilItsFirstBuffer) {
  StartAll();
  // Without waiting, a stopped channel is mixed as silence.
  Sources[2].Pin.Stop();
  Sources[0].SendConstant(1024, 1);
  Sources[1].SendConstant(1024, 2);
  ASSERT_EQ(Mixed().size(), 1u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(3));

  Channels[2]->SetWaitForDataBefore(TSLMixerChannelWaitType::cwStart);
  Sources[2].Start(44100, 16, 2);
  Sources[2].Pin.Stop();
  Sources[0].SendConstant(1024, 1);
  Sources[1].SendConstant(1024, 2);
  EXPECT_EQ(Mixed().size(), 1u);
  Sources[2].Start(44100, 16, 2);
  Sources[2].SendConstant(1024, 4);
  ASSERT_EQ(Mixed().size(), 2u);
  EXPECT_TRUE(Mixed()[1]->AllSamplesEqual(7));

  // No longer waiting, or waiting and deleted: the output goes on without the channel.
  Channels[2]->SetWaitForDataBefore(TSLMixerChannelWaitType::cwNone);
  Sources[2].Pin.Stop();
  Sources[0].SendConstant(1024, 1);
  Sources[1].SendConstant(1024, 2);
  ASSERT_EQ(Mixed().size(), 3u);
  Channels[2]->SetWaitForDataBefore(TSLMixerChannelWaitType::cwStart);
  Sources[0].SendConstant(1024, 1);
  Sources[1].SendConstant(1024, 2);
  EXPECT_EQ(Mixed().size(), 3u);
  Mixer.GetChannels().Delete(2);
  Sources[0].SendConstant(1024, 1);
  Sources[1].SendConstant(1024, 2);
  ASSERT_EQ(Mixed().size(), 5u);  // the block held back and the new one
  EXPECT_TRUE(Mixed()[3]->AllSamplesEqual(3));
  EXPECT_TRUE(Mixed()[4]->AllSamplesEqual(3));
}

TEST_F(TMixerFixture, ANewBlockSizeGivesBlocksOfThatSizeFromTheNextBlockOn) {
  StartAll();
  SendAll(3);
  Mixer.GetAudioFormat().SetBufferSize(512);
  SendAll(5);
  ASSERT_EQ(Mixed().size(), 3u);
  EXPECT_EQ(Mixed()[0]->GetSize(), 1024u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(9));
  for (size_t block = 1; block < 3; ++block) {
    EXPECT_EQ(Mixed()[block]->GetSize(), 512u);
    EXPECT_TRUE(Mixed()[block]->AllSamplesEqual(15));
  }
}

TEST_F(TMixerFixture, AFlushGoesDownAndLeavesTheQueuedSamples) {
  StartAll();
  Sources[0].SendConstant(1024, 5);
  Sources[0].Pin.Notify(TOWFlushStreamOperation::Create());
  EXPECT_EQ(Sink.Count<TOWFlushStreamOperation>(), 1u);
  EXPECT_EQ(Channels[0]->GetInputPin().GetCollectedSamples(), 1024u);
  Sources[0].SendConstant(1024, 6);
  Sources[1].SendConstant(1024, 0);
  Sources[2].SendConstant(1024, 0);
  ASSERT_EQ(Mixed().size(), 1u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(5));
}

// A source runs ahead of the mixing by what its channel holds: at the end of its stream that is its
// last sound, mixed while the others go on, its last part of a block followed by silence. A new stream
// at the channel drops what an ended one left.
TEST_F(TMixerFixture, TheEndOfOneTrackLeavesItsLastSoundToBeMixedAndTheOthersPlayOn) {
  StartAll();
  Sources[0].SendConstant(1024, 1);
  Sources[0].SendConstant(1024, 1);
  Sources[0].SendConstant(300, 1);
  Sources[0].Pin.EndStop();
  EXPECT_EQ(Channels[0]->GetInputPin().GetCollectedSamples(), 2348u);
  EXPECT_TRUE(Mixer.GetRunning());
  for (int block = 0; block < 4; ++block) {
    Sources[1].SendConstant(1024, 2);
    Sources[2].SendConstant(1024, 4);
  }
  ASSERT_EQ(Mixed().size(), 4u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(7));
  EXPECT_TRUE(Mixed()[1]->AllSamplesEqual(7));
  for (uint32_t k = 0; k < 1024; ++k) EXPECT_EQ(Mixed()[2]->GetSample(k, 1), k < 300 ? 7 : 6) << k;
  EXPECT_TRUE(Mixed()[3]->AllSamplesEqual(6));
  EXPECT_EQ(Sink.Count<TOWStopOperation>(), 0u);

  Sources[0].SendConstant(500, 1);
  Sources[0].Pin.EndStop();
  Sources[0].Start(44100, 16, 2);
  EXPECT_EQ(Channels[0]->GetInputPin().GetCollectedSamples(), 0u);
}

TEST_F(TMixerFixture, DeletingAChannelKeepsTheOthersSettingsAndTheRunningFormat) {
  StartAll();
  Channels[0]->SetCoefficient(0.5);
  Channels[2]->SetCoefficient(2.0);
  Channels[2]->SetEnabled(false);
  SendAll(10);
  Mixer.GetChannels().Delete(1);
  ASSERT_EQ(Mixer.GetChannels().Count(), 2);
  EXPECT_EQ(Mixer.GetInputPins().size(), 2u);
  EXPECT_EQ(Mixer.GetChannels().Items(1), Channels[2]);
  EXPECT_FALSE(Sources[1].Pin.IsConnected());
  EXPECT_EQ(Mixer.GetRunningAudioFormat().GetChannels(), 2u);
  Channels[2]->SetEnabled(true);
  Sources[0].SendConstant(1024, 10);
  Sources[1].SendConstant(1024, 1000);  // no longer linked
  Sources[2].SendConstant(1024, 10);
  const auto blocks = Mixed();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks[1]->AllSamplesEqual(5 + 20));
}

TEST_F(TMixerFixture, MovingAChannelMovesItsPinWithIt) {
  StartAll();
  Channels[0]->SetCoefficient(0.0);
  Channels[2]->SetIndex(0);
  EXPECT_EQ(Mixer.GetChannels().Items(0), Channels[2]);
  EXPECT_EQ(Mixer.GetInputPins()[0], &Channels[2]->GetInputPin());
  EXPECT_EQ(Channels[0]->GetIndex(), 1);
  Sources[0].SendConstant(1024, 1000);
  Sources[1].SendConstant(1024, 20);
  Sources[2].SendConstant(1024, 3);
  ASSERT_EQ(Mixed().size(), 1u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(23));
}

// Channels come and go while producer threads feed them, the mixer's clock mixes on its own thread
// and master pumps arrive from downstream: no deadlock, the channels and pins stay paired, and (under
// ThreadSanitizer) no race. Each producer feeds one channel at most, as each player does.
// Each block a producer adds looks at one input only: where the last look stopped. A change of an
// input before that point (its queue emptied, the inputs reordered) must still hold the output back.
TEST_F(TMixerFixture, AChangeBeforeTheInputThatHeldTheOutputBackIsSeenByTheNextBlock) {
  StartAll();
  // Channels 0 and 1 hold a block; the look stops at channel 2.
  Sources[0].SendConstant(1024, 1);
  Sources[1].SendConstant(1024, 2);
  Channels[0]->Flush();
  Sources[2].SendConstant(1024, 4);
  EXPECT_EQ(Mixed().size(), 0u) << "channel 0 holds nothing since its flush";
  Sources[0].SendConstant(1024, 8);
  ASSERT_EQ(Mixed().size(), 1u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(14));

  // Channels 0 and 1 hold a block; channel 2, moved to the front, holds none.
  Sources[0].SendConstant(1024, 1);
  Sources[1].SendConstant(1024, 2);
  Channels[2]->SetIndex(0);
  Sources[1].SendConstant(1024, 2);
  EXPECT_EQ(Mixed().size(), 1u) << "the moved channel holds nothing";
  Sources[2].SendConstant(1024, 4);
  ASSERT_EQ(Mixed().size(), 2u);
  EXPECT_TRUE(Mixed()[1]->AllSamplesEqual(7));
}

// The mixer keeps one mix and one scratch block for the stream: every block it sends is a view of its
// own, so the blocks held downstream keep their samples while the next ones are mixed; and an input
// that needs no samples (rate 0) adds silence, not what the scratch block held from a block before.
TEST_F(TMixerFixture, BlocksHeldDownstreamKeepTheirSamplesAndAnInputWithoutSamplesAddsSilence) {
  StartAll();
  Channels[1]->SetCoefficient(0.5);
  Channels[2]->SetCoefficient(0.5);
  for (int32_t round = 1; round <= 3; ++round) SendAll(100 * round);
  ASSERT_EQ(Mixed().size(), 3u);
  for (int32_t round = 1; round <= 3; ++round)
    EXPECT_TRUE(Mixed()[size_t(round - 1)]->AllSamplesEqual(200 * round)) << "block " << round;

  Sources[1].Start(0, 16, 2);
  ASSERT_EQ(Channels[1]->GetInputPin().GetNeededSamples(), 0u);
  for (int round = 0; round < 2; ++round) {
    Sources[0].SendConstant(1024, 1);
    Sources[2].SendConstant(1024, 8);
  }
  ASSERT_EQ(Mixed().size(), 5u);
  EXPECT_TRUE(Mixed()[3]->AllSamplesEqual(1 + 4));
  EXPECT_TRUE(Mixed()[4]->AllSamplesEqual(1 + 4));
  EXPECT_TRUE(Mixed()[2]->AllSamplesEqual(600));

  // The first channel without samples: the mix starts from silence, not from the block before.
  Sources[1].Start(44100, 16, 2);
  Sources[0].Start(0, 16, 2);
  Sources[1].SendConstant(1024, 2);
  Sources[2].SendConstant(1024, 8);
  ASSERT_EQ(Mixed().size(), 6u);
  EXPECT_TRUE(Mixed()[5]->AllSamplesEqual(1 + 4));
}

// A block hold keeps back the block that falls due while it lasts; when the hold ends, that block is
// made on the mixer's processing thread, not on the thread that held (the user-interface thread of a
// song, which does no mixing).
TEST_F(TMixerFixture, ABlockAHoldKeptBackIsMadeOnTheProcessingThreadWhenTheHoldEnds) {
  std::mutex mutex;
  std::condition_variable made;
  std::vector<std::string> makers;  // guarded by mutex: the name of the thread that sent each block
  std::thread::id maker;            // guarded by mutex: the last one
  StartAll();
  const std::thread::id holder = std::this_thread::get_id();
  Sink.SetOnOperation([&](const IOWNotifyOperation& operation) {
    if (!operation->IsType<TOWSuppliedBufferOperation>()) return;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard guard(mutex);
    makers.emplace_back(name);
    maker = std::this_thread::get_id();
    made.notify_all();
  });
  {
    auto hold = Mixer.HoldBlocks();
    // The last channel's block completes one: its run finds the hold and makes nothing.
    SendAll(100);
    EXPECT_TRUE(Mixed().empty());
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(made.wait_for(lock, std::chrono::seconds(60), [&] { return !makers.empty(); }));
  EXPECT_EQ(makers, std::vector<std::string>{"proc mixer"});
  EXPECT_NE(maker, holder);
  lock.unlock();
  ASSERT_EQ(Mixed().size(), 1u);
  EXPECT_TRUE(Mixed()[0]->AllSamplesEqual(300));
}

// The 16-bit mix scales and adds each channel's samples where they lie in its queue (blocks that cross
// the queued buffers included); a channel whose buffers are laid out otherwise (mono into a stereo mix)
// is copied into the scratch block first. Either way every sample is what the plain loops give:
// scaled with ties to even and kept to 16 bits, added with saturation, channel after channel.
TEST_F(TMixerFixture, MixingWhereTheSamplesLieGivesThePlainLoopsResults) {
  StartAll();
  Sources[2].Start(44100, 16, 1);
  const double coefficients[3] = {1.5, -0.7, 0.5};
  for (int i = 0; i < 3; ++i) Channels[i]->SetCoefficient(coefficients[i]);
  const auto sample = [](int ASource, uint32_t AFrame, uint32_t AChannel) {
    const uint32_t x = (AFrame * 2654435761u) ^ (AChannel * 40503u) ^ (uint32_t(ASource) * 2246822519u);
    return int16_t(uint16_t(x >> 8));
  };
  for (int i = 0; i < 2; ++i)
    for (uint32_t first = 0; first < 2100; first += 700)
      Sources[i].Send(700, [&](uint32_t k, uint32_t c) { return sample(i, first + k, c); });
  for (uint32_t first = 0; first < 2048; first += 1024)
    Sources[2].Send(1024, [&](uint32_t k, uint32_t c) { return sample(2, first + k, c); });
  ASSERT_EQ(Mixed().size(), 2u);

  for (uint32_t block = 0; block < 2; ++block) {
    std::vector<int16_t> expected(2 * 1024);
    for (int i = 0; i < 3; ++i) {
      std::vector<int16_t> loaded(2 * 1024);
      for (uint32_t k = 0; k < 1024; ++k)
        for (uint32_t c = 0; c < 2; ++c)
          loaded[2 * k + c] = i == 2 && c == 1 ? 0 : sample(i, 1024 * block + k, c);  // mono: right silent
      if (i == 0)
        ScaleRun16Reference(coefficients[i], loaded.data(), expected.data(), 2048);
      else
        ScaleAddSaturatedRun16Reference(coefficients[i], loaded.data(), expected.data(), 2048);
    }
    const auto* mixed = reinterpret_cast<const int16_t*>(Mixed()[block]->GetReadPointer());
    ASSERT_EQ(std::vector<int16_t>(mixed, mixed + 2048), expected) << "block " << block;
  }
}

TEST(ALAudioMixer, ChannelsCanBeAddedAndDeletedWhileProducersFeedAndTheClockMixes) {
  TManualClock clock;
  SetDefaultClockSource(&clock);
  {
    auto mixer = TLockComponent::Create<TALAudioMixer>();
    TCapturingSink sink;
    sink.KeepBuffers(false);
    sink.Pin().Connect(mixer->GetOutputPin());
    constexpr size_t kSources = 6;
    TTestSource sources[kSources];
    for (TTestSource& source : sources) source.Start(44100, 16, 2);
    // Which source feeds which channel (the channels' order changes, so they are kept by item).
    std::vector<std::pair<TALAudioMixerChannelItem*, size_t>> feeds;
    auto addChannel = [&](size_t source) {
      TALAudioMixerChannelItem* channel = mixer->GetChannels().Add();
      channel->SetCoefficient(0.5);
      channel->GetInputPin().Connect(sources[source].Pin);
      feeds.emplace_back(channel, source);
    };
    // The mixer wins the pump and gets its clock at the second start.
    addChannel(0);
    sources[0].Pin.Notify(TOWPumpRequestOperation::CreateEx(&sources[0], TOWPumpType::ptMaster, 0, 1.0));
    addChannel(1);
    ASSERT_TRUE(mixer->HasClock());

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (TTestSource& source : sources)
      threads.emplace_back([&done, &source] {
        const IALAudioBufferPtr block = source.ConstantBlock(1024, 100);
        while (!done.load()) {
          if (source.Pin.IsConnected())
            source.Pin.SubmitBuffer(block);
          else
            std::this_thread::yield();
        }
      });
    threads.emplace_back([&done, &clock] {
      while (!done.load()) clock.Advance(24);
    });
    // Master pumps from downstream reach the channels' pins without the mixer's lock.
    threads.emplace_back([&done, &sink] {
      while (!done.load()) sink.Pin().MasterPump(&sink);
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (size_t round = 0; std::chrono::steady_clock::now() < end || round < 50; ++round) {
      TALAudioMixerChannels& channels = mixer->GetChannels();
      if (feeds.size() < 4) {
        std::vector<bool> busy(kSources);
        for (const auto& feed : feeds) busy[feed.second] = true;
        addChannel(size_t(std::find(busy.begin(), busy.end(), false) - busy.begin()));
      } else {
        const size_t victim = round % feeds.size();
        channels.Delete(feeds[victim].first->GetIndex());
        feeds.erase(feeds.begin() + std::ptrdiff_t(victim));
      }
      if (round % 3 == 0) channels.Items(0)->SetEnabled(round % 2 == 0);
      if (round % 7 == 0) channels.Items(channels.Count() - 1)->SetIndex(0);
    }
    done = true;
    // With the clock gone nothing drains the queues: a producer waiting on a full one must go on.
    for (int i = 0; i < mixer->GetChannels().Count(); ++i)
      mixer->GetChannels().Items(i)->GetInputPin().CloseQueue();
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(size_t(mixer->GetChannels().Count()), feeds.size());
    ASSERT_EQ(mixer->GetInputPins().size(), feeds.size());
    for (int i = 0; i < mixer->GetChannels().Count(); ++i)
      EXPECT_EQ(mixer->GetInputPins()[size_t(i)], &mixer->GetChannels().Items(i)->GetInputPin());
    EXPECT_GT(sink.BufferCount(), 10u);
  }
  SetDefaultClockSource(nullptr);
}

// Without a clock every producer runs the processing itself; runs from two threads must not both
// find the same block due, or the second would mix a block from too few samples (the first channel
// silent while the other's samples are consumed, and the channels out of step from then on).
TEST(ALAudioMixer, ProducersOnTwoThreadsMixEveryBlockOnceAndInStep) {
  auto mixer = TLockComponent::Create<TALAudioMixer>();
  TCapturingSink sink;
  ClaimPump(sink, TOWPumpType::ptHardware);  // the mixer loses the pump and gets no clock
  sink.Pin().Connect(mixer->GetOutputPin());
  TTestSource sources[2];
  sources[1].AnswersIgnore = true;
  for (TTestSource& source : sources) {
    mixer->GetChannels().Add()->GetInputPin().Connect(source.Pin);
    source.Start(44100, 16, 2);
    source.Pin.Notify(TOWPumpRequestOperation::CreateEx(&source, TOWPumpType::ptMaster, 0, 1.0));
  }
  ASSERT_FALSE(mixer->HasClock());
  sources[1].SendConstant(1024, 1000);  // brings the second channel in, with the first block
  sources[0].SendConstant(1024, 100);
  constexpr int kBlocks = 2000;
  // Out of step, one producer ends up waiting on a full queue that nothing drains any more: the wait
  // is bounded, and then the queues are closed so that the producers end and the test fails.
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;  // guarded by mutex
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p)
    producers.emplace_back([&, p] {
      const IALAudioBufferPtr block = sources[p].ConstantBlock(1024, p == 0 ? 100 : 1000);
      for (int i = 0; i < kBlocks; ++i) sources[p].Pin.SubmitBuffer(block);
      std::lock_guard guard(mutex);
      ++finished;
      changed.notify_all();
    });
  {
    std::unique_lock guard(mutex);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return finished == 2; }))
        << "a producer still waits on a full queue";
  }
  for (int i = 0; i < mixer->GetChannels().Count(); ++i)
    mixer->GetChannels().Items(i)->GetInputPin().CloseQueue();
  for (std::thread& producer : producers) producer.join();
  const auto mixed = sink.Buffers();
  ASSERT_EQ(mixed.size(), size_t(kBlocks + 1));
  for (size_t i = 0; i < mixed.size(); ++i) ASSERT_TRUE(mixed[i]->AllSamplesEqual(1100)) << "block " << i;
}
