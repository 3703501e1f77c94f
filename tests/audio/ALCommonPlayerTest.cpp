#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "audio/ALCommonPlayer.h"
#include "framework/MainThreadDispatch.h"
#include "tests/audio/PlayerFixture.h"

namespace {

struct TProgress {
  int64_t Start, End, Current;
  bool operator==(const TProgress&) const = default;
};

// A wave player whose reads can be cut short or made to fail, to reach the read-ahead paths.
class TFlakyWavePlayer : public TALWavePlayer {
 public:
  using TALWavePlayer::TALWavePlayer;
  std::atomic<int32_t> MaxRead = INT32_MAX;
  std::atomic<bool> Fail = false;

 protected:
  int32_t ReadSamples(uint8_t* ABuffer, int32_t ACount) override {
    if (Fail) return -1;
    return TALWavePlayer::ReadSamples(ABuffer, std::min(ACount, MaxRead.load()));
  }
};

}  // namespace

class ALCommonPlayer : public PlayerFixture {
 protected:
  void Watch(TALBasicCommonPlayer& player) {
    player.SetOnProgress([this](TLockComponent&, int64_t start, int64_t end, int64_t current) {
      progress.push_back({start, end, current});
    });
    player.SetOnStop([this](TLockComponent&) {
      ++stops;
      stopThread = std::this_thread::get_id();
    });
  }

  std::vector<TProgress> progress;
  int stops = 0;
  std::thread::id stopThread;
};

TEST_F(ALCommonPlayer, PlayerMadeInCodeWaitsForStartAndBeginsAtTheFirstSampleOnTheFirstTick) {
  auto player = MakePlayer(WritePcm("a.wav", 5000));
  Watch(*player);
  EXPECT_FALSE(player->GetEnabled());
  EXPECT_TRUE(player->GetOpened());
  player->SetCurrentSample(700);
  engine.Advance(10 * kTick);
  EXPECT_EQ(sink.BufferCount(), 0u);

  player->Start();
  EXPECT_EQ(player->GetCurrentSample(), 0);
  EXPECT_EQ(player->GetFrameDelay(), 23);
  ASSERT_EQ(sink.Count<TOWStartWaveOperation>(), 1u);
  EXPECT_EQ(sink.BufferCount(), 0u);
  engine.Advance(kTick - 1);
  EXPECT_EQ(sink.BufferCount(), 0u);
  engine.Advance(1);
  ASSERT_EQ(sink.BufferSizes(), std::vector<uint32_t>{1024});
  EXPECT_EQ(sink.ChannelSamples(1), Expected(0, 1024, 1));
  engine.RunQueued();
  EXPECT_EQ(progress, (std::vector<TProgress>{{0, 4999, 1024}}));
}

// The UI thread is woken for a frame's progress (and for the stop at the end of the run) once the clock
// thread has let go of the player's lock, which the queued calls take: woken earlier, it would only
// wait for the lock and be woken again.
TEST_F(ALCommonPlayer, UiThreadIsWokenOncePerFrameAfterTheClockThreadLetGoOfThePlayer) {
  auto player = MakePlayer(WritePcm("a.wav", 2500));
  Watch(*player);
  int wakeups = 0;
  std::atomic<int> wakeupsUnderTheLock = 0;
  MainThreadDispatch::SetWakeupHandler([&] {
    ++wakeups;
    if (player->GetLock().HeldByCurrentThread()) ++wakeupsUnderTheLock;
  });
  player->Start();
  for (int frame = 1; frame <= 3; ++frame) {
    engine.Advance(kTick);
    EXPECT_EQ(wakeups, frame);
    engine.RunQueued();
  }
  MainThreadDispatch::SetWakeupHandler(nullptr);
  EXPECT_EQ(wakeupsUnderTheLock, 0);
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_EQ(stops, 1);  // the last frame queued the stop beside its progress, under the same wake-up
}

// The end of a whole-file run: the last frame holds the remainder, the stop is queued for the UI thread,
// which closes the file and calls OnStop once; the stop down the pin follows RestartOnNewFile.
TEST_F(ALCommonPlayer, RunEndsAfterTheLastFrameWithOneStopOnTheUiThread) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart);
    sink.Clear();
    progress.clear();
    stops = 0;
    auto player = MakePlayer(WritePcm("a.wav", 2500));
    Watch(*player);
    player->SetRestartOnNewFile(restart);
    player->Start();
    engine.Advance(3 * kTick);
    EXPECT_EQ(sink.BufferSizes(), (std::vector<uint32_t>{1024, 1024, 452}));
    EXPECT_EQ(sink.ChannelSamples(0), Expected(0, 2500));
    engine.Advance(2 * kTick);  // ticks until the stop has run find nothing to do
    EXPECT_EQ(sink.BufferCount(), 3u);
    EXPECT_TRUE(player->GetEnabled());
    EXPECT_EQ(stops, 0);

    engine.RunQueued();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(stopThread, std::this_thread::get_id());
    EXPECT_FALSE(player->GetEnabled());
    EXPECT_FALSE(player->GetOpened());
    EXPECT_FALSE(player->HasClockGen());
    EXPECT_EQ(player->GetCurrentSample(), 2500);
    EXPECT_EQ(player->GetSamplesCount(), 2500);
    EXPECT_EQ(sink.Count<TOWEndStopOperation>(), restart ? 1u : 0u);
    EXPECT_EQ(sink.Count<TOWStopOperation>(), restart ? 1u : 0u);
    EXPECT_EQ(progress, (std::vector<TProgress>{{0, 2499, 1024}, {0, 2499, 2048}, {0, 2499, 2500}}));

    // A later Start opens the file again and plays from the beginning.
    player->Start();
    EXPECT_TRUE(player->GetOpened());
    engine.Advance(kTick);
    EXPECT_EQ(sink.Buffers().back()->GetSample(0, 0), TestSample(0, 0, 16));
  }
}

TEST_F(ALCommonPlayer, APlayerPausedAndMovedBackBeforeItsEndStopRanWaitsThereForResume) {
  auto player = MakePlayer(WritePcm("a.wav", 2500));
  Watch(*player);
  player->Start();
  engine.Advance(4 * kTick);
  ASSERT_EQ(player->GetCurrentSample(), 2500);
  // The end was found and its stop queued; a pause and a seek come first, as a loop return does.
  player->Pause();
  player->SetCurrentSample(1000);
  engine.RunQueued();
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(player->GetEnabled());
  EXPECT_TRUE(player->GetOpened());
  const size_t before = sink.BufferCount();
  player->Resume();
  ASSERT_EQ(sink.BufferCount(), before + 1);
  EXPECT_EQ(sink.Buffers().back()->GetSample(0, 0), TestSample(1000, 0, 16));
  // Its end comes again and stops it then.
  engine.Advance(kTick);
  engine.RunQueued();
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(player->GetEnabled());
}

// A playing player moved before the stop of its run's end ran: back into the run, it tells the consumer
// that the stream goes on and plays on from there, and the stop queued for the run it left does nothing
// (the next end stops it, once); to another place past the end, it stays ended and that stop ends it.
TEST_F(ALCommonPlayer, APlayingPlayerMovedBeforeItsEndStopRanPlaysOnFromAPlaceInItsRun) {
  for (const int64_t place : {1000, 3000}) {
    SCOPED_TRACE(place);
    sink.Clear();
    stops = 0;
    auto player = MakePlayer(WritePcm("a.wav", 2500));
    player->SetOnStop([this](TLockComponent&) { ++stops; });
    player->Start();
    engine.Advance(4 * kTick);
    ASSERT_TRUE(player->GetRunEnded());
    player->SetCurrentSample(place);
    const bool back = place < 2500;
    EXPECT_EQ(sink.Count<TOWSLResumeOperation>(), back ? 1u : 0u);
    engine.RunQueued();
    EXPECT_EQ(stops, back ? 0 : 1);
    EXPECT_EQ(player->GetEnabled(), back);
    engine.Advance(4 * kTick);
    engine.RunQueued();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(player->GetEnabled());
    std::vector<int32_t> expected = Expected(0, 2500);
    if (back) {
      const std::vector<int32_t> again = Expected(place, 2500 - place);
      expected.insert(expected.end(), again.begin(), again.end());
    }
    EXPECT_EQ(sink.ChannelSamples(0), expected);
    EXPECT_EQ(sink.Count<TOWFileEndNoStopOperation>(), back ? 2u : 1u);
  }
}

// While the user-interface thread is busy, the frames that come after the end of a run (its own clock's
// ticks, or a pace-setter's pumps from another thread) do nothing: the consumer was told once that the
// data ended, and one stop waits. A resume there tells the consumer again (it streams once more) but
// queues no second stop; a pause, a move back into the run and a resume make a new run, whose end is
// told and queued once again.
TEST_F(ALCommonPlayer, TheEndOfARunIsToldAndItsStopQueuedOnceWhileTheUiThreadIsBusy) {
  bool paced = false;
  int pacer = 0;
  sink.SetOnOperation([&](const IOWNotifyOperation& operation) {
    if (auto* request = operation->As<TOWPumpRequestOperation>(); request && paced) request->Pump = &pacer;
  });
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "foreign pace-setter" : "own clock");
    paced = foreign;
    sink.Clear();
    stops = 0;
    auto player = MakePlayer(WritePcm("a.wav", 2500));
    player->SetOnStop([this](TLockComponent&) { ++stops; });
    const auto frames = [&](int count) {
      if (!paced) return engine.Advance(count * kTick);
      std::thread([&] {
        for (int i = 0; i < count; ++i) sink.Pin().MasterPump(&pacer);
      }).join();
    };
    player->Start();
    frames(3);
    ASSERT_EQ(sink.BufferSizes(), (std::vector<uint32_t>{1024, 1024, 452}));
    EXPECT_EQ(sink.Count<TOWFileEndNoStopOperation>(), 1u);
    EXPECT_EQ(MainThreadDispatch::QueuedCount(), 1u);
    frames(20);
    EXPECT_EQ(sink.BufferCount(), 3u);
    EXPECT_EQ(sink.Count<TOWFileEndNoStopOperation>(), 1u);
    EXPECT_EQ(MainThreadDispatch::QueuedCount(), 1u);

    player->Pause();
    player->Resume();
    EXPECT_EQ(sink.Count<TOWFileEndNoStopOperation>(), 2u);
    frames(5);
    EXPECT_EQ(sink.Count<TOWFileEndNoStopOperation>(), 2u);
    EXPECT_EQ(MainThreadDispatch::QueuedCount(), 1u);

    player->Pause();
    player->SetCurrentSample(1000);
    player->Resume();
    frames(20);
    EXPECT_EQ(sink.ChannelSamples(0).size(), 2500u + 1500u);
    EXPECT_EQ(sink.Count<TOWFileEndNoStopOperation>(), 3u);
    EXPECT_EQ(MainThreadDispatch::QueuedCount(), 2u);

    engine.RunQueued();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(player->GetEnabled());
  }
  sink.SetOnOperation(nullptr);
}

TEST_F(ALCommonPlayer, LoopWrapsToTheRunsFirstSampleWithoutEventOrFlush) {
  auto player = MakePlayer(WritePcm("a.wav", 2500));
  Watch(*player);
  player->SetLoop(true);
  player->Start();
  engine.Advance(5 * kTick);
  engine.RunQueued();
  EXPECT_EQ(sink.BufferSizes(), (std::vector<uint32_t>{1024, 1024, 452, 1024, 1024}));
  std::vector<int32_t> expected = Expected(0, 2500);
  const std::vector<int32_t> again = Expected(0, 2048);
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(sink.ChannelSamples(0), expected);
  EXPECT_EQ(sink.Count<TOWFlushStreamOperation>(), 0u);
  EXPECT_EQ(sink.Count<TOWStopOperation>(), 0u);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(player->GetCurrentSample(), 2048);
}

TEST_F(ALCommonPlayer, SegmentWithItsDefaultsPlays101SamplesInOneFrame) {
  auto player = MakePlayer(WritePcm("a.wav", 5000));
  Watch(*player);
  player->GetPlaySegment().SetEnabled(true);
  player->Start();
  engine.Advance(2 * kTick);
  engine.RunQueued();
  EXPECT_EQ(sink.BufferSizes(), std::vector<uint32_t>{101});
  EXPECT_EQ(progress, (std::vector<TProgress>{{0, 100, 101}}));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(player->GetCurrentSample(), 101);
}

TEST_F(ALCommonPlayer, SettingsClampAndSegmentBoundsFollowEachOther) {
  auto player = MakePlayer(WritePcm("a.wav", 100));
  player->SetBufferSize(0);
  EXPECT_EQ(player->GetBufferSize(), 1);
  TALAudioPlayerSegment& segment = player->GetPlaySegment();
  segment.SetStartSample(-5);
  EXPECT_EQ(segment.GetStartSample(), 0);
  segment.SetStartSample(200);
  EXPECT_EQ(segment.GetStopSample(), 200);
  segment.SetStopSample(50);
  EXPECT_EQ(segment.GetStartSample(), 50);
}

// Stop on a streaming player: the stop down the pin follows RestartOnNewFile, the file is closed and
// OnStop runs before Stop returns. Stop on a player that is not open only clears Enabled.
TEST_F(ALCommonPlayer, StopClosesTheStreamAndCallsOnStopBeforeReturning) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart);
    sink.Clear();
    stops = 0;
    auto player = MakePlayer(WritePcm("a.wav", 5000));
    Watch(*player);
    player->SetRestartOnNewFile(restart);
    player->Start();
    engine.Advance(kTick);
    player->Stop();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(sink.Count<TOWStopOperation>(), 1u);
    EXPECT_EQ(sink.Count<TOWEndStopOperation>(), restart ? 1u : 0u);
    EXPECT_FALSE(player->GetOpened());
    EXPECT_FALSE(player->HasClockGen());
    engine.Advance(3 * kTick);
    EXPECT_EQ(sink.BufferCount(), 1u);

    player->Stop();  // not open any more
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(sink.Count<TOWStopOperation>(), 1u);
  }
}

TEST_F(ALCommonPlayer, PauseKeepsThePositionAndResumeMakesOneFrameAtOnce) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  Watch(*player);
  player->Start();
  engine.Advance(kTick);
  engine.RunQueued();
  player->Pause();
  EXPECT_TRUE(player->GetPaused());
  EXPECT_EQ(sink.Count<TOWSLPauseOperation>(), 1u);
  EXPECT_FALSE(player->HasClockGen());
  engine.Advance(5 * kTick);
  EXPECT_EQ(sink.BufferCount(), 1u);

  player->Start();  // enabled and open: nothing changes
  EXPECT_TRUE(player->GetPaused());
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 1u);

  player->Resume();  // the progress of the frame made at once runs inside Resume on the UI thread
  EXPECT_EQ(sink.Count<TOWSLResumeOperation>(), 1u);
  EXPECT_EQ(sink.BufferCount(), 2u);
  EXPECT_EQ(progress.size(), 2u);
  engine.Advance(kTick);
  EXPECT_EQ(sink.ChannelSamples(0), Expected(0, 3 * 1024));

  player->SetPaused(true);
  player->SetPaused(false);
  EXPECT_EQ(sink.BufferCount(), 4u);
  EXPECT_EQ(sink.ChannelSamples(0), Expected(0, 4 * 1024));
}

// The frame that Resume makes at once may end the run (the end lies in it, or the player was moved
// past its end while paused) or pause the player from its OnProgress: no clock may tick afterwards.
TEST_F(ALCommonPlayer, ResumeMakesNoClockWhenItsFrameEndsTheRunOrPausesThePlayer) {
  enum class TWay { EndInTheFirstFrame, MovedPastTheEnd, PausedByProgress };
  for (const TWay way : {TWay::EndInTheFirstFrame, TWay::MovedPastTheEnd, TWay::PausedByProgress}) {
    SCOPED_TRACE(static_cast<int>(way));
    sink.Clear();
    stops = 0;
    auto player = MakePlayer(WritePcm("a.wav", way == TWay::EndInTheFirstFrame ? 1000 : 5000));
    Watch(*player);
    if (way == TWay::PausedByProgress)
      player->SetOnProgress([&](TLockComponent&, int64_t, int64_t, int64_t) { player->SetPaused(true); });
    player->Start();
    player->Pause();
    if (way == TWay::MovedPastTheEnd) player->SetCurrentSample(6000);
    player->Resume();
    EXPECT_FALSE(player->HasClockGen());
    if (way == TWay::PausedByProgress) {
      EXPECT_TRUE(player->GetPaused());
      EXPECT_EQ(stops, 0);
    } else {
      EXPECT_FALSE(player->GetEnabled());
      EXPECT_EQ(stops, 1);
    }
    const size_t buffers = sink.BufferCount();
    engine.Advance(5 * kTick);
    engine.RunQueued();
    EXPECT_EQ(sink.BufferCount(), buffers);
    EXPECT_FALSE(player->HasClockGen());
    if (way == TWay::PausedByProgress) {
      // Resumed again, it plays on with a clock of its own.
      player->SetOnProgress(nullptr);
      player->Resume();
      EXPECT_TRUE(player->HasClockGen());
      engine.Advance(kTick);
      EXPECT_EQ(sink.ChannelSamples(0), Expected(0, 3 * 1024));
    }
  }
}

TEST_F(ALCommonPlayer, SinkLinkedLaterLearnsFormatAndResumeWithoutThePlayerDoingAnything) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  player->Start();
  player->Pause();
  player->Resume();
  TCapturingSink late;
  late.Pin().Connect(player->GetOutputPin());
  const auto operations = late.Operations();
  ASSERT_EQ(operations.size(), 2u);
  const auto* start = operations[0]->As<TOWStartWaveOperation>();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->WaveFormat.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(start->WaveFormat.Format.nChannels, 2u);
  EXPECT_FALSE(start->Paused);
  EXPECT_TRUE(operations[1]->IsType<TOWSLResumeOperation>());

  player->Stop();
  TCapturingSink afterStop;
  afterStop.Pin().Connect(player->GetOutputPin());
  EXPECT_TRUE(afterStop.Operations().empty());
}

TEST_F(ALCommonPlayer, SeekBySampleFlushesOnceAndReadingGoesOnExactlyThere) {
  auto player = MakePlayer(WritePcm("a.wav", 100000));
  player->Start();
  engine.Advance(kTick);
  player->SetCurrentSample(5000);
  player->SetCurrentSample(5000);
  EXPECT_EQ(sink.Count<TOWFlushStreamOperation>(), 1u);
  engine.Advance(kTick);
  ASSERT_EQ(sink.BufferCount(), 2u);
  EXPECT_EQ(sink.Buffers()[1]->GetSample(0, 0), TestSample(5000, 0, 16));
  EXPECT_EQ(sink.Buffers()[1]->GetSample(1023, 1), TestSample(6023, 1, 16));

  // By time: never a flush; truncating.
  player->SetCurrentTime(10000000);
  EXPECT_EQ(player->GetCurrentSample(), 44100);
  engine.Advance(kTick);
  EXPECT_EQ(sink.Buffers()[2]->GetSample(0, 0), TestSample(44100, 0, 16));
  player->SetCurrentTime(226);
  EXPECT_EQ(player->GetCurrentSample(), 0);
  EXPECT_EQ(sink.Count<TOWFlushStreamOperation>(), 1u);
  EXPECT_EQ(player->GetCurrentTime(), 0);
  EXPECT_EQ(player->GetDurationTime(), 100000 * 10000000LL / 44100);
}

TEST_F(ALCommonPlayer, TimesAreZeroWhileNoFileGaveARate) {
  auto player = TLockComponent::Create<TALWavePlayer>();
  player->SetCurrentSample(1000);
  EXPECT_EQ(player->GetCurrentTime(), 0);
  EXPECT_EQ(player->GetDurationTime(), 0);
  player->SetCurrentTime(50000000);
  EXPECT_EQ(player->GetCurrentSample(), 0);
}

// Reads that give fewer samples than asked are topped up through the read-ahead buffer, so frames stay
// whole and continuous; a failed first read makes no frame, keeps the position and still reports.
TEST_F(ALCommonPlayer, ShortReadsAreToppedUpAndFailedReadsKeepThePosition) {
  for (const int32_t maxRead : {300, 1000, 1023}) {
    SCOPED_TRACE(maxRead);
    sink.Clear();
    auto player = MakePlayer<TFlakyWavePlayer>(WritePcm("a.wav", 6000));
    player->MaxRead = maxRead;
    player->Start();
    engine.Advance(5 * kTick);
    EXPECT_EQ(sink.BufferSizes(), (std::vector<uint32_t>{1024, 1024, 1024, 1024, 1024}));
    EXPECT_EQ(sink.ChannelSamples(1), Expected(0, 5 * 1024, 1));
  }

  // Frames read ahead before the failure still play; the first tick that needs a read makes none.
  sink.Clear();
  auto player = MakePlayer<TFlakyWavePlayer>(WritePcm("b.wav", 100000));
  Watch(*player);
  player->Start();
  engine.Advance(kTick);
  player->Fail = true;
  size_t frames = 0;
  do {
    frames = sink.BufferCount();
    engine.Advance(kTick);
  } while (sink.BufferCount() > frames && frames < 90);
  ASSERT_LT(frames, 90u);
  const auto at = int64_t(frames) * 1024;
  engine.Advance(kTick);
  EXPECT_EQ(sink.BufferCount(), frames);
  EXPECT_EQ(player->GetCurrentSample(), at);
  engine.RunQueued();
  std::vector<TProgress> expected;
  for (size_t i = 1; i <= frames; ++i) expected.push_back({0, 99999, int64_t(i) * 1024});
  expected.insert(expected.end(), 2, TProgress{0, 99999, at});
  EXPECT_EQ(progress, expected);
  player->Fail = false;
  engine.Advance(kTick);
  EXPECT_EQ(sink.ChannelSamples(0), Expected(0, at + 1024));
}

// Frames are views of what the player read ahead: each keeps the samples it was made with while later
// reads and a seek go on, whether the sink keeps every frame (each read then fills a store of its own)
// or lets each go at once (the reads then fill the one store again).
TEST_F(ALCommonPlayer, FramesKeepTheirSamplesWhileLaterReadsAndSeeksGoOn) {
  std::vector<int32_t> expected = Expected(0, 40 * 1024, 1);
  const std::vector<int32_t> afterSeek = Expected(5000, 20 * 1024, 1);
  expected.insert(expected.end(), afterSeek.begin(), afterSeek.end());
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    sink.Clear();
    sink.KeepBuffers(keep);
    std::mutex section;
    std::vector<int32_t> arrived;  // channel 1 of each frame as it arrived
    std::vector<const uint8_t*> memory;
    sink.SetOnOperation([&](const IOWNotifyOperation& operation) {
      if (const auto* supplied = operation->As<TOWSuppliedBufferOperation>()) {
        const auto frame = std::dynamic_pointer_cast<IALAudioBuffer>(supplied->Value);
        std::lock_guard guard(section);
        for (uint32_t k = 0; k < frame->GetSize(); ++k) arrived.push_back(frame->GetSample(k, 1));
        memory.push_back(frame->GetReadPointer());
      }
    });
    auto player = MakePlayer(WritePcm("a.wav", 100000));
    player->Start();
    engine.Advance(40 * kTick);
    player->SetCurrentSample(5000);
    engine.Advance(20 * kTick);
    player->Stop();
    sink.SetOnOperation(nullptr);
    EXPECT_EQ(arrived, expected);
    if (keep) {
      EXPECT_EQ(sink.ChannelSamples(1), expected);
    }
    // The same memory served two frames only where the first had been let go.
    const bool reused = std::set<const uint8_t*>(memory.begin(), memory.end()).size() < memory.size();
    EXPECT_EQ(reused, !keep);
  }
  sink.KeepBuffers(true);
}

TEST_F(ALCommonPlayer, FreeingAPlayingPlayerSendsAPlainStopAndCallsOnStopOnTheFreeingThread) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  Watch(*player);
  player->Start();
  engine.Advance(kTick);
  player.reset();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(stopThread, std::this_thread::get_id());
  EXPECT_EQ(sink.Count<TOWStopOperation>(), 1u);
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 0u);
}

TEST_F(ALCommonPlayer, CallsStillQueuedWhenThePlayerGoesAreDropped) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  Watch(*player);
  player->Start();
  engine.Advance(3 * kTick);
  ASSERT_EQ(MainThreadDispatch::QueuedCount(), 3u);
  // Freed off the UI thread, the queued progress calls are dropped, not run.
  MainThreadDispatch::UnregisterMainThread();
  player.reset();
  MainThreadDispatch::RegisterMainThread();
  EXPECT_EQ(MainThreadDispatch::QueuedCount(), 0u);
  EXPECT_TRUE(progress.empty());
}

// A downstream component that wins the pump negotiation paces the player: no clock generator, one frame
// per distinct master pump, a repeated number ignored except the first after the open.
TEST_F(ALCommonPlayer, ForeignPaceSetterMakesOneFramePerDistinctMasterPump) {
  int pacer = 0;
  sink.SetOnOperation([&](const IOWNotifyOperation& operation) {
    if (auto* request = operation->As<TOWPumpRequestOperation>()) request->Pump = &pacer;
  });
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  player->Start();
  EXPECT_FALSE(player->HasClockGen());
  ASSERT_EQ(sink.Count<TOWStartPumpOperation>(), 1u);
  engine.Advance(5 * kTick);
  EXPECT_EQ(sink.BufferCount(), 0u);

  const IOWNotifyOperation tick = TOWMasterPumpOperation::Create(&pacer);
  EXPECT_FALSE(sink.Pin().Notify(tick));
  EXPECT_EQ(sink.BufferCount(), 1u);
  sink.Pin().Notify(tick);  // the same number again
  EXPECT_EQ(sink.BufferCount(), 1u);
  sink.Pin().MasterPump(&pacer);
  EXPECT_EQ(sink.BufferCount(), 2u);
  int stranger = 0;
  sink.Pin().MasterPump(&stranger);
  EXPECT_EQ(sink.BufferCount(), 2u);
  EXPECT_EQ(sink.ChannelSamples(0), Expected(0, 2048));
}

TEST_F(ALCommonPlayer, ExternalClockTicksMakeTheFrames) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  TOWClockSourcePin clock(nullptr, nullptr);
  player->GetClockPin().Connect(clock);
  player->Start();
  EXPECT_FALSE(player->HasClockGen());
  engine.Advance(3 * kTick);
  EXPECT_EQ(sink.BufferCount(), 0u);
  clock.Clock(1024);
  clock.Clock(1024);
  EXPECT_EQ(sink.ChannelSamples(0), Expected(0, 2048));
}

TEST_F(ALCommonPlayer, QueryOnAPlayerThatDoesNotPlayIsAnsweredWithIgnore) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  sink.Pin().Notify(TOWQueryStreamOperation::Create());
  EXPECT_EQ(sink.Count<TOWIgnoreStreamOperation>(), 1u);
  player->Start();
  sink.Pin().Notify(TOWQueryStreamOperation::Create());
  EXPECT_EQ(sink.Count<TOWIgnoreStreamOperation>(), 1u);
}

TEST_F(ALCommonPlayer, StopOperationFromDownstreamEndsTheStreamOnTheUiThread) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  Watch(*player);
  player->Start();
  engine.Advance(kTick);
  sink.Pin().Notify(TOWStopOperation::Create());  // on the UI thread: closed at once
  EXPECT_FALSE(player->GetEnabled());
  EXPECT_FALSE(player->GetOpened());
  EXPECT_EQ(stops, 1);
  engine.Advance(3 * kTick);
  EXPECT_EQ(sink.BufferCount(), 1u);
}

// Pause, resume, seeks and the UI thread's queue work against a clock driven from another thread. Run
// under ThreadSanitizer in the engine build.
TEST_F(ALCommonPlayer, UiOperationsRaceWithTicksWithoutDataRaces) {
  sink.KeepBuffers(false);
  auto player = MakePlayer(WritePcm("a.wav", 20000));
  Watch(*player);
  player->SetLoop(true);
  player->Start();
  std::atomic<bool> done = false;
  std::thread ticker([&] {
    while (!done) engine.Advance(kTick);
  });
  for (int round = 0; round < 200; ++round) {
    switch (round % 4) {
      case 0:
        player->Pause();
        break;
      case 1:
        player->Resume();
        break;
      case 2:
        player->SetCurrentSample(round * 37);
        break;
      case 3:
        player->SetCurrentTime(round * 100000);
        break;
    }
    engine.RunQueued();
    (void)player->GetCurrentSample();
  }
  done = true;
  ticker.join();
  player.reset();
  engine.RunQueued();
  EXPECT_EQ(stops, 1);
  EXPECT_GT(sink.BufferCount(), 0u);
}

TEST_F(ALCommonPlayer, CloseEndsTheStreamWithoutOnStopAndStartReopens) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  Watch(*player);
  player->Start();
  engine.Advance(2 * kTick);
  player->Close();
  EXPECT_FALSE(player->GetOpened());
  EXPECT_TRUE(player->GetEnabled());
  EXPECT_EQ(sink.Count<TOWEndStopOperation>(), 1u);
  EXPECT_EQ(stops, 0);
  engine.Advance(2 * kTick);
  EXPECT_EQ(sink.BufferCount(), 2u);
  player->Start();  // enabled but not open: the file opens again and the run restarts
  EXPECT_TRUE(player->GetOpened());
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 2u);
  engine.Advance(kTick);
  EXPECT_EQ(sink.Buffers().back()->GetSample(0, 0), TestSample(0, 0, 16));
}

TEST_F(ALCommonPlayer, PlayerLoadedWithEnabledStartsStreamingWhenLoadingCompletes) {
  const std::string path = WritePcm("a.wav", 10000);
  auto player = TLockComponent::CreateLoaded<TALWavePlayer>([&](TALWavePlayer& loading) {
    loading.SetFileName(path);
    sink.Pin().Connect(loading.GetOutputPin());
    EXPECT_FALSE(loading.GetOpened());  // nothing starts while loading
  });
  EXPECT_TRUE(player->GetEnabled());
  EXPECT_TRUE(player->GetOpened());
  EXPECT_EQ(sink.Count<TOWStartWaveOperation>(), 1u);
  engine.Advance(kTick);
  EXPECT_EQ(sink.BufferCount(), 1u);
}

TEST_F(ALCommonPlayer, ProgressPinReportsEachFrameAndMovesThePlayerWhenWritten) {
  auto player = MakePlayer(WritePcm("a.wav", 10000));
  TOWInt64TimeRangedStatePin slider(nullptr, nullptr);
  slider.Connect(player->GetProgressPin());
  player->Start();
  engine.Advance(kTick);
  EXPECT_EQ(slider.GetValue(), 1024);
  EXPECT_EQ(slider.GetMin(), 0);
  EXPECT_EQ(slider.GetMax(), 9999);
  slider.SubmitValueRange(4000, 0, 9999, 0.0, 0.0);
  EXPECT_EQ(player->GetCurrentSample(), 4000);
  EXPECT_EQ(sink.Count<TOWFlushStreamOperation>(), 1u);
}
