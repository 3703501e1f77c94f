// A song playing through the window, end to end: the window's handlers drive the real players, mixer
// and audio output into the virtual device, whose capture is compared with a mix computed here from
// the track signal. Clocks are driven by hand (see SongFixture.h), so every run is the same.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <array>
#include <functional>

#include "common/TimeTexts.h"
#include "tests/player/MediaClip.h"
#include "tests/player/SongFixture.h"
#include "tests/support/StretchReference.h"

namespace {

constexpr int kRate = 44100;

// Where each of the phases begins when the capture plays frame k of the song at every k, first with
// the gains of phases[0], then of phases[1], and so on, each phase following the last. An empty
// result when some frame fits no phase (a lost, doubled or out-of-step frame). A phase that begins
// where the one before still fits waits for the first frame that only it fits.
std::vector<int64_t> PhaseStarts(const std::vector<int16_t>& capture, const std::vector<TGains>& phases) {
  std::vector<int64_t> starts = {0};
  size_t phase = 0;
  for (int64_t k = 0; k < static_cast<int64_t>(capture.size() / 2); ++k) {
    if (FrameIs(capture, k, phases[phase], k)) continue;
    if (phase + 1 < phases.size() && FrameIs(capture, k, phases[phase + 1], k)) {
      ++phase;
      starts.push_back(k);
      continue;
    }
    ADD_FAILURE() << "frame " << k << " fits neither phase " << phase << " nor the next";
    return {};
  }
  return starts;
}

// The first frame k >= from at which the capture plays the song from frame position on, to its end
// with the gains; -1 when there is none.
int64_t PlaysFromThereOn(const std::vector<int16_t>& capture, int64_t from, int64_t position,
                         const TGains& gains = kLoadGains) {
  const int64_t frames = static_cast<int64_t>(capture.size() / 2);
  for (int64_t b = from; b < frames; ++b) {
    if (!FrameIs(capture, b, gains, position)) continue;
    int64_t k = b;
    while (k < frames && FrameIs(capture, k, gains, position + k - b)) ++k;
    if (k == frames) return b;
  }
  return -1;
}

// The first frame in [from, from + frames) at which the capture is not the song from frame position
// on with the gains; -1 when all of them are (false when the capture is shorter: the frames are due).
int64_t FirstMismatch(const std::vector<int16_t>& capture, int64_t from, int64_t position, int64_t frames,
                      const TGains& gains = kLoadGains) {
  for (int64_t k = from; k < from + frames; ++k)
    if (2 * k + 1 >= static_cast<int64_t>(capture.size()) || !FrameIs(capture, k, gains, position + k - from))
      return k;
  return -1;
}

class SongPlayback : public PlayingSongTest {
 protected:
  void LoadSong(const QString& folder) {
    MakeWindow();
    Window->LoadSong(folder);
    ASSERT_TRUE(Window->IsSongLoaded());
  }
  void Click() { Window->btnStartPause->click(); }
  // Runs until done() holds, one millisecond at a time; false after `limit` milliseconds.
  bool RunUntil(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Run(1);
    }
    return done();
  }
  TALWavePlayer& Player(size_t i) const { return Window->WavePlayers().Player(i); }
};

}  // namespace

TEST_F(SongPlayback, StartPlaysTheMixOfAllTracksAndTheSliderFollows) {
  LoadSong(WriteThreeTrackSong());
  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  Run(1200);
  const std::vector<int16_t> capture = Capture();
  ASSERT_GT(capture.size(), 2u * kRate * 9 / 10);
  EXPECT_EQ(PhaseStarts(capture, {kLoadGains}), std::vector<int64_t>{0});
  // The slider and the time show what is heard: the song began at the capture's first frame, so the
  // frame heard is the capture's length, within the block the device plays.
  EXPECT_EQ(Window->TrackBar1->Value(), Window->HeardSample());
  EXPECT_NEAR(Window->TrackBar1->Value(), static_cast<double>(capture.size() / 2), 1024);
  EXPECT_LT(Window->TrackBar1->Value(), Player(0).GetCurrentSample());
  EXPECT_GT(Window->TrackBar1->Value(), kRate);
  EXPECT_EQ(Window->LTime->text(), SampleToTimeText(Player(0), Window->HeardSample()));
  EXPECT_EQ(Window->eLoopStart->text(), Window->LTime->text());
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, ASwitchedOffTrackIsSilentAndComesBackInStep) {
  LoadSong(WriteThreeTrackSong());
  auto* active = Window->findChild<TSwitch*>("cbChannelActive_1");
  Click();
  Run(500);
  active->click();
  ASSERT_FALSE(active->IsChecked());
  Run(400);
  active->click();
  Run(600);
  const std::vector<int64_t> starts = PhaseStarts(Capture(), {kLoadGains, {0.5, 0, 0.5}, kLoadGains});
  ASSERT_EQ(starts.size(), 3u);
  // The device plays about 100 ms behind the players; the track is off for 400 ms of the song.
  EXPECT_NEAR(static_cast<double>(starts[2] - starts[1]), 0.4 * kRate, 0.05 * kRate);
  EXPECT_EQ(starts[1] % 1024, 0);
}

TEST_F(SongPlayback, AVolumeSliderAtZeroSilencesItsTrackAndAtOneDoublesIt) {
  LoadSong(WriteThreeTrackSong());
  auto* volume = Window->findChild<TTrackBar*>("tbChannelVolume_1");
  Click();
  Run(400);
  volume->SetValue(0);
  Run(400);
  volume->SetValue(1);
  Run(500);
  const std::vector<int64_t> starts = PhaseStarts(Capture(), {kLoadGains, {0.5, 0, 0.5}, {0.5, 1, 0.5}});
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NEAR(static_cast<double>(starts[2] - starts[1]), 0.4 * kRate, 0.05 * kRate);
}

TEST_F(SongPlayback, ASeekWhilePausedMovesEveryTrackAndStartGoesOnFromThere) {
  LoadSong(WriteThreeTrackSong(4 * kRate));
  Click();
  Run(600);
  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(Player(i).GetPaused());
  Run(200);
  const int64_t before = CapturedFrames();
  ASSERT_GT(before, kRate / 3);
  EXPECT_EQ(PhaseStarts(Capture(), {kLoadGains}), std::vector<int64_t>{0});

  const int64_t position = 3 * kRate / 2;
  Window->TrackBar1->SetValue(position);
  EXPECT_EQ(Player(0).GetCurrentSample(), position);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(Player(i).GetCurrentTime(), Player(0).GetCurrentTime());
  EXPECT_EQ(Window->LTime->text(), "0:01.5");
  Run(200);
  EXPECT_EQ(CapturedFrames(), before) << "sound while paused";

  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  Run(800);
  // Nothing that the mixer's channels held from before the seek plays: the song goes on from the new
  // position in step, from the first frame after the pause to the end of the capture.
  EXPECT_EQ(PlaysFromThereOn(Capture(), before, position), before);
  EXPECT_GT(CapturedFrames() - before, kRate / 2);
}

TEST_F(SongPlayback, ASeekWhilePlayingPlaysTheNewPositionInStepFromItsFirstSample) {
  // Seeks at several moments between the players' and the mixer's ticks, so that the channels hold
  // different amounts of sound from the old position when the slider moves.
  const int64_t position = 2 * kRate;
  const QString song = WriteThreeTrackSong(4 * kRate);
  for (const int played : {600, 606, 612, 618, 624}) {
    SCOPED_TRACE(played);
    Window.reset();
    LoadSong(song);
    Click();
    Run(played);
    const int64_t before = CapturedFrames();
    Window->TrackBar1->SetValue(position);
    EXPECT_EQ(Window->btnStartPause->text(), "Pause");
    Run(500);
    EXPECT_EQ(PlaysFromThereOn(Capture(), before, position), before);
    EXPECT_GT(CapturedFrames() - before, kRate / 4);
  }
}

// A drag of the slider's handle while playing (15 steps in about a second) moves the song only where
// the handle is let go: no place on the way sounds, not even for a moment, and the song plays on from
// where it was until then.
TEST_F(SongPlayback, ASliderDraggedWhilePlayingSoundsOnlyWhereTheHandleIsLetGo) {
  LoadSong(WriteThreeTrackSong(4 * kRate));
  Click();
  Run(500);
  const int64_t before = CapturedFrames();
  Window->TrackBar1->setSliderDown(true);
  for (int step = 1; step <= 15; ++step) {
    Window->TrackBar1->setSliderPosition(step * kRate / 8);
    Run(67);
  }
  const int64_t released = 15 * kRate / 8;
  Window->TrackBar1->setSliderDown(false);
  Run(500);
  const std::vector<int16_t> capture = Capture();
  const int64_t from = PlaysFromThereOn(capture, before, released);
  ASSERT_GE(from, before) << "the place where the handle was let go does not play to the end";
  // Up to there, the song as it played on from its start: the capture's frame k is the song's.
  EXPECT_EQ(FirstMismatch(capture, before, before, from - before), -1);
  EXPECT_GT(from - before, kRate * 9 / 10);
}

TEST_F(SongPlayback, PassingTheEndMarkPausesEveryTrackAtTheStartMarkAndStartPlaysTheLoopAgain) {
  LoadSong(WriteThreeTrackSong(3 * kRate));
  Window->eLoopStart->setText("0:00.5");
  Window->btnSetStartTime->click();
  Window->eLoopEnd->setText("0:01.0");
  Window->btnSetEndtime->click();
  const int64_t start = Window->LoopStartSample();
  const int64_t end = Window->LoopEndSample();
  ASSERT_EQ(start, kRate / 2);
  ASSERT_EQ(end, kRate);

  // Progress of the first track as the window sees it, to find the block that passes the mark.
  int64_t lastProgress = 0;
  Player(0).SetOnProgress([&](TLockComponent& sender, int64_t a, int64_t b, int64_t current) {
    lastProgress = current;
    Window->WavePlayerProgress(sender, a, b, current);
  });
  Click();
  ASSERT_TRUE(RunUntil([&] { return Window->btnStartPause->text() == "Start"; }, 2000));
  // The player ran ahead of what was heard by what the output held when the heard sound passed the
  // mark.
  EXPECT_GT(lastProgress, end);
  EXPECT_LE(lastProgress, end + 1024 + kRate / 10 + 2 * 1024);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(Player(i).GetPaused()) << i;
  EXPECT_EQ(Player(0).GetCurrentSample(), start);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(Player(i).GetCurrentTime(), Player(0).GetCurrentTime());
  EXPECT_EQ(Window->TrackBar1->Value(), start);
  EXPECT_EQ(Window->LTime->text(), "0:00.5");

  // The passage is heard to its end mark, and nothing beyond the block that passed it: what was heard
  // is the song from its start.
  Run(300);
  const int64_t before = CapturedFrames();
  EXPECT_EQ(PhaseStarts(Capture(), {kLoadGains}), std::vector<int64_t>{0});
  EXPECT_GE(before, end - 1024);
  EXPECT_LE(before, end + 1024);

  Click();
  Run(400);
  EXPECT_EQ(PlaysFromThereOn(Capture(), before, start), before);
  ASSERT_TRUE(RunUntil([&] { return Window->btnStartPause->text() == "Start"; }, 2000));
  EXPECT_EQ(Window->TrackBar1->Value(), start);
}

TEST_F(SongPlayback, AResumeWhoseFirstBlockPassesTheEndMarkLeavesNothingOfItBehindForTheNextStart) {
  LoadSong(WriteThreeTrackSong(3 * kRate));
  Window->SetLoopStart(kRate / 2);
  Window->SetLoopEnd(kRate);
  Click();
  Run(300);
  Click();
  // Paused 300 frames before the end mark: the first track's resumed block passes it, and the start
  // returns every track to the start mark at once, paused.
  Window->TrackBar1->SetValue(kRate - 300);
  Run(200);
  const int64_t before = CapturedFrames();
  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  EXPECT_EQ(Player(0).GetCurrentSample(), kRate / 2);
  Run(300);
  EXPECT_EQ(CapturedFrames(), before);
  // The next start plays the loop from its first frame, every track in step: nothing of the block
  // made before the return reaches the mix.
  Click();
  Run(400);
  EXPECT_GT(CapturedFrames() - before, kRate / 5);
  EXPECT_EQ(PlaysFromThereOn(Capture(), before, kRate / 2), before);
}

TEST_F(SongPlayback, AStartMarkBehindTheEndMarkPausesEveryStartAfterItsFirstBlockWithNoClockLeftRunning) {
  LoadSong(WriteThreeTrackSong(3 * kRate));
  Window->SetLoopStart(2 * kRate);
  Window->SetLoopEnd(kRate);
  Click();
  ASSERT_TRUE(RunUntil([&] { return Window->btnStartPause->text() == "Start"; }, 2000));
  ASSERT_EQ(Player(0).GetCurrentSample(), 2 * kRate);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The first track's first block lies past the end mark: the start ends paused at the start mark.
    Click();
    EXPECT_EQ(Window->btnStartPause->text(), "Start");
    Run(300);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(Player(i).GetPaused()) << i;
      EXPECT_FALSE(Player(i).HasClockGen()) << i << ": a clock ticks on a paused player";
    }
    EXPECT_EQ(Player(0).GetCurrentSample(), 2 * kRate);
    EXPECT_EQ(Window->TrackBar1->Value(), 2 * kRate);
    EXPECT_EQ(Window->Videoplayer.State(), TMediaState::Unavailable);
  }
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, AShorterTrackMovedPastItsEndStaysStoppedWhileTheOthersPlayOn) {
  LoadSong(WriteSong("k", "Kurz",
                     {{"Bass", "bass.wav", 44100, 3 * kRate},
                      {"Akkorde", "chords.wav", 44100, kRate},
                      {"Klick", "click.wav", 44100, 3 * kRate}}));
  Click();
  Run(300);
  Click();
  Window->TrackBar1->SetValue(2 * kRate);
  Run(100);
  const int64_t before = CapturedFrames();
  Click();
  Run(600);
  EXPECT_FALSE(Player(1).GetEnabled());
  EXPECT_FALSE(Player(1).HasClockGen()) << "a clock ticks on an ended player";
  EXPECT_TRUE(Player(0).GetEnabled() && !Player(0).GetPaused());
  EXPECT_EQ(PlaysFromThereOn(Capture(), before, 2 * kRate, {0.5, 0, 0.5}), before);
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, TheFirstTracksEndReturnsToTheStartMarkAndTheNextStartPlaysFromTheBeginning) {
  LoadSong(WriteThreeTrackSong(kRate));
  Click();
  ASSERT_TRUE(RunUntil([&] { return !Player(0).GetEnabled(); }, 3000));
  // The first track has ended, but its last sound still plays: the window shows it until the device
  // has played it, and only then returns to the start mark.
  EXPECT_GT(Window->TrackBar1->Value(), kRate / 2);
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  ASSERT_TRUE(RunUntil([&] { return Window->TrackBar1->Value() == 0; }, 500));
  EXPECT_EQ(Window->LTime->text(), "0:00.0");
  // Nothing plays, and a click starts the song.
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  // Every frame of the song was heard before the return; its last block is filled up with silence.
  Run(500);
  const int64_t before = CapturedFrames();
  EXPECT_EQ(before, (kRate + 1023) / 1024 * 1024);
  std::vector<int16_t> capture = Capture();
  EXPECT_TRUE(std::all_of(capture.begin() + 2 * kRate, capture.end(), [](int16_t s) { return s == 0; }));
  capture.resize(2 * kRate);
  EXPECT_EQ(PhaseStarts(capture, {kLoadGains}), std::vector<int64_t>{0});

  Click();
  EXPECT_TRUE(Player(0).GetEnabled());
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  Run(600);
  const int64_t from = PlaysFromThereOn(Capture(), before, 0);
  ASSERT_GE(from, before);
  EXPECT_GT(CapturedFrames() - from, kRate / 3);
}

TEST_F(SongPlayback, LoadingASongWhileAnotherPlaysShowsStartAndAClickStartsIt) {
  const QString song = WriteThreeTrackSong();
  LoadSong(song);
  Click();
  Run(300);
  ASSERT_EQ(Window->btnStartPause->text(), "Pause");
  Window->LoadSong(song);
  EXPECT_FALSE(Window->WavePlayers().Playing());
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  EXPECT_TRUE(Window->WavePlayers().Playing());
}

TEST_F(SongPlayback, AfterAShorterFirstTracksEndTheNextStartPlaysEveryTrackFromTheBeginningInStep) {
  // The longer tracks go back to the start mark with the first one and play on without it; the next
  // Start begins every track at the beginning, and what the longer tracks' channels held from before
  // does not put them out of step. Starts at several moments after the end, at several phases of the
  // ticks.
  const QString song = WriteSong("l", "Lang",
                                 {{"Bass", "bass.wav", 44100, kRate},
                                  {"Akkorde", "chords.wav", 44100, 3 * kRate},
                                  {"Klick", "click.wav", 44100, 3 * kRate}});
  for (const int after : {300, 307, 314, 321}) {
    SCOPED_TRACE(after);
    Window.reset();
    LoadSong(song);
    Click();
    ASSERT_TRUE(RunUntil([&] { return !Player(0).GetEnabled(); }, 3000));
    const int64_t ended = CapturedFrames();
    Run(after);
    EXPECT_EQ(Window->TrackBar1->Value(), 0);
    const int64_t playedOn = PlaysFromThereOn(Capture(), ended, 0, {0, 0.5, 0.5});
    EXPECT_GE(playedOn, ended) << "the longer tracks play on from the start mark";
    // A click starts the song again rather than pausing what plays on.
    EXPECT_EQ(Window->btnStartPause->text(), "Start");

    const int64_t before = CapturedFrames();
    Click();
    Run(600);
    const int64_t from = PlaysFromThereOn(Capture(), before, 0);
    ASSERT_GE(from, before);
    // Only what the device already held from before plays first.
    EXPECT_LE(from - before, kRate / 5);
    EXPECT_GT(CapturedFrames() - from, kRate / 3);
  }
}

TEST_F(SongPlayback, FreeingTheSongRunsNoProgressCallOfItsFirstTrackThatWasQueuedBefore) {
  LoadSong(WriteThreeTrackSong(3 * kRate));
  int reachedWhileFreeing = 0;
  bool freeing = false;
  Player(0).SetOnProgress([&](TLockComponent& sender, int64_t a, int64_t b, int64_t current) {
    if (freeing) ++reachedWhileFreeing;
    Window->WavePlayerProgress(sender, a, b, current);
  });
  Click();
  Run(300);
  // The end mark lies ahead: a progress call that passes it pauses and moves every track.
  Window->SetLoopEnd(Player(0).GetCurrentSample() + kRate / 10);
  const double shown = Window->TrackBar1->Value();
  // The clock threads queue the first track's progress past the mark; the UI thread runs none of it.
  for (int i = 0; i < 300; ++i) {
    Engine.Advance(1);
    DeviceClock->Advance(std::chrono::milliseconds(1));
    Window->ALAudioOut1->WaitForWaveThread();
  }
  ASSERT_GT(Player(0).GetCurrentSample(), Window->LoopEndSample());

  freeing = true;
  Window->ClearSong();
  freeing = false;
  EXPECT_EQ(reachedWhileFreeing, 0);
  EXPECT_FALSE(Window->IsSongLoaded());
  EXPECT_EQ(Window->TrackBar1->Value(), shown);
  EXPECT_EQ(Window->tabControlChannels->count(), 1);
  Run(100);
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, TracksOfOtherRatesSoundInStepFromTheFirstStartAndAfterASeek) {
  const std::array<uint32_t, 3> rates = {44100, 48000, 22050};
  LoadSong(WriteSong("m", "Mischung",
                     {{"Eins", "a.wav", rates[0], 4 * kRate},
                      {"Zwei", "b.wav", rates[1], 4 * 48000},
                      {"Drei", "c.wav", rates[2], 4 * 22050}}));
  // Frame k of the capture is frame position + k - from of the first track; each other track plays
  // its frame nearest to that moment, counted from its own place there (the stretch of the mixer).
  const auto mixFrom = [&](int64_t k, int c, int64_t from, int64_t position) {
    int32_t sum = 0;
    for (size_t t = 0; t < 3; ++t) {
      const int64_t start = NearestStretchedFrame(position, rates[t], rates[0]);
      sum += int32_t(
          std::nearbyint(0.5 * TrackSample(int(t), start + StretchedFrame(k - from, rates[t], rates[0]), c)));
    }
    return int16_t(sum);
  };
  const auto firstDifference = [&](const std::vector<int16_t>& capture, int64_t from, int64_t position) {
    for (int64_t k = from; k < int64_t(capture.size() / 2); ++k)
      for (int c = 0; c < 2; ++c)
        if (capture[size_t(2 * k + c)] != mixFrom(k, c, from, position)) return k;
    return int64_t{-1};
  };
  Click();
  Run(1000);
  Click();
  Run(200);
  const int64_t played = CapturedFrames();
  ASSERT_GT(played, kRate / 2);
  EXPECT_EQ(firstDifference(Capture(), 0, 0), -1);

  Window->TrackBar1->SetValue(kRate + 333);
  Click();
  Run(1000);
  EXPECT_GT(CapturedFrames() - played, kRate / 2);
  EXPECT_EQ(firstDifference(Capture(), played, kRate + 333), -1);
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, TracksOfOtherRatesAndLengthsStayAtTheFirstTracksTime) {
  LoadSong(WriteSong("r", "Raten",
                     {{"Eins", "a.wav", 44100, 3 * kRate},
                      {"Zwei", "b.wav", 22050, 2 * 22050},
                      {"Drei", "c.wav", 48000, 4 * 48000}}));
  EXPECT_EQ(Window->TrackBar1->Max(), 3 * kRate);
  EXPECT_EQ(Window->LoopEndSample(), 3 * kRate);
  const auto expectInStep = [&](int64_t tolerance) {
    const int64_t time = Player(0).GetCurrentTime();
    for (size_t i = 1; i < 3; ++i) EXPECT_NEAR(Player(i).GetCurrentTime(), time, tolerance) << i;
  };
  Click();
  Run(700);
  expectInStep(250000);  // a block of 1024 frames: 23 ms at 44.1 kHz, 46 ms at 22.05 kHz
  Click();
  Window->TrackBar1->SetValue(kRate);
  expectInStep(10000);
  Click();
  Run(500);
  expectInStep(500000);
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, WithoutASoundDeviceEveryStartShowsTheOutputsErrorOnceAndLeavesTheSongStopped) {
  auto driver = std::make_shared<TWaveOutDouble>();
  TWaveOutDriverScope noDevice(driver);
  driver->FailNextOpens(1000, MMSYSERR_NODRIVER);
  LoadSong(WriteThreeTrackSong());
  for (qsizetype click = 1; click <= 3; ++click) {
    SCOPED_TRACE(click);
    Click();
    Run(300);
    ASSERT_EQ(FMessages.size(), click) << FMessages.join("|").toStdString();
    EXPECT_TRUE(FMessages.back().startsWith("Can't open audio device. - 6 - 6"))
        << FMessages.back().toStdString();
    EXPECT_EQ(Window->btnStartPause->text(), "Start");
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Player(i).GetEnabled()) << i;
    // Seeking between the starts goes on without a hang.
    Window->TrackBar1->SetValue(kRate / 2);
  }
  // With the device back, the next click plays.
  driver->FailNextOpens(0, MMSYSERR_NOERROR);
  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  Run(300);
  EXPECT_EQ(FMessages.size(), 3) << FMessages.join("|").toStdString();
  EXPECT_EQ(driver->DeviceCount(), 1u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(Player(i).GetEnabled() && !Player(i).GetPaused()) << i;
  Window->LoadSong(SongFolder() + "Band/Probe");
  EXPECT_TRUE(Window->IsSongLoaded());
}

TEST_F(SongPlayback, WithoutASoundDeviceLoadingNeverAsksForTheDeviceInAnyStateAStartLeft) {
  auto driver = std::make_shared<TWaveOutDouble>();
  TWaveOutDriverScope noDevice(driver);
  driver->FailNextOpens(1000000, MMSYSERR_NODRIVER);
  const QString song = WriteThreeTrackSong();
  // User steps before a second load: S a click on Start/Pause, T a seek, R 100 ms of playing time.
  for (const char* steps : {"", "S", "SR", "SS", "SRS", "SRSR", "SRSTRS", "SRSRSR", "SSSRT"}) {
    SCOPED_TRACE(steps);
    Window.reset();
    FMessages.clear();
    size_t opens = driver->OpenIds().size();
    LoadSong(song);
    EXPECT_EQ(driver->OpenIds().size(), opens) << "loading asked for the device";
    for (const char* step = steps; *step != 0; ++step) {
      if (*step == 'S') Click();
      if (*step == 'T') Window->TrackBar1->SetValue(kRate / 2);
      if (*step == 'R') Run(100);
    }
    opens = driver->OpenIds().size();
    const qsizetype messages = FMessages.size();
    EXPECT_NO_THROW(Window->LoadSong(song));
    Run(100);
    EXPECT_EQ(driver->OpenIds().size(), opens) << "loading asked for the device";
    EXPECT_EQ(FMessages.size(), messages) << FMessages.join("|").toStdString();
    EXPECT_TRUE(Window->IsSongLoaded());
    // The loaded song still starts as any: the output's own message, once.
    Click();
    Run(100);
    EXPECT_EQ(FMessages.size(), messages + 1) << FMessages.join("|").toStdString();
  }
}

TEST_F(SongPlayback, AfterAFailedDeviceOpenAtTheFirstStartTheNextStartPlaysInTheSongsFormat) {
  auto driver = std::make_shared<TWaveOutDouble>();
  TWaveOutDriverScope failingOnce(driver);
  driver->FailNextOpens(1, MMSYSERR_ALLOCATED);
  LoadSong(WriteThreeTrackSong());
  Click();
  Run(100);
  ASSERT_EQ(FMessages.size(), 1) << FMessages.join("|").toStdString();
  // The mixer runs on with the players that started, so the output waits for the next stream: the
  // song is loaded again and started, and the device opens now, in the tracks' format.
  Window->LoadSong(SongFolder() + "Band/Probe");
  Click();
  Run(100);
  EXPECT_EQ(FMessages.size(), 1) << FMessages.join("|").toStdString();
  ASSERT_EQ(driver->DeviceCount(), 1u);
  const std::optional<TALWaveFormatExtensible> format = Window->ALAudioOut1->GetWaveFormat();
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->Format.nChannels, 2);
  EXPECT_EQ(format->Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format->Format.wBitsPerSample, 16);
}

TEST_F(SongPlayback, TheVideoFollowsTheFirstTrackPausedAndPlaying) {
  const QString clip = MakeClip(FData.path());
  ASSERT_FALSE(clip.isEmpty()) << "ffmpeg could not make the test clip";
  WriteTrack("v/a.wav", 0, kRate, 3 * kRate);
  ASSERT_TRUE(QFile::copy(clip, SongFolder() + "v/clip.mp4"));
  WriteSongFile(
      "v/Track.json",
      R"({"Title": "Film", "Tracks": [{"Title": "Eins", "Filename": "a.wav"}], "Video": "clip.mp4"})");
  LoadSong(SongFolder() + "v");
  ASSERT_TRUE(Window->SongHasVideo());
  const auto videoNear = [&] {
    return std::abs(Window->Videoplayer.Player()->position() * 10000 - Player(0).GetCurrentTime()) <=
           100 * 10000;
  };
  // Paused: the slider moves the video.
  Window->TrackBar1->SetValue(kRate * 3 / 2);
  EXPECT_TRUE(QTest::qWaitFor(videoNear, 30000)) << Window->Videoplayer.Player()->position();
  EXPECT_EQ(Window->Videoplayer.State(), TMediaState::Stopped);

  // Playing: the video runs on its own clock; keeping in step brings it back to the track's time.
  Click();
  EXPECT_EQ(Window->Videoplayer.State(), TMediaState::Playing);
  Run(500);
  Window->Button3->click();
  EXPECT_TRUE(QTest::qWaitFor(videoNear, 30000)) << Window->Videoplayer.Player()->position();
  Click();
  EXPECT_EQ(Window->Videoplayer.State(), TMediaState::Stopped);
}

TEST_F(SongPlayback, ASongWithoutVideoNeverTouchesTheMediaPlayer) {
  LoadSong(WriteThreeTrackSong());
  QSignalSpy positions(Window->Videoplayer.Player(), &QMediaPlayer::positionChanged);
  QSignalSpy sources(Window->Videoplayer.Player(), &QMediaPlayer::sourceChanged);
  Click();
  Run(300);
  Window->Button3->click();
  Click();
  Window->TrackBar1->SetValue(kRate);
  Click();
  Run(100);
  QCoreApplication::processEvents();
  EXPECT_EQ(positions.count(), 0);
  EXPECT_EQ(sources.count(), 0);
  EXPECT_EQ(Window->Videoplayer.State(), TMediaState::Unavailable);
}

// A song whose second track is one second long; the others last three.
constexpr int64_t kShortTrack = kRate;

TEST_F(SongPlayback, EveryLoopReturnPlaysATrackThatEndedInThePassBefore) {
  LoadSong(WriteSong("k", "Kurz",
                     {{"Bass", "bass.wav", 44100, 3 * kRate},
                      {"Akkorde", "chords.wav", 44100, kShortTrack},
                      {"Klick", "click.wav", 44100, 3 * kRate}}));
  Window->SetLoopStart(kRate / 2);
  Window->SetLoopEnd(2 * kRate);
  // The first pass plays from the beginning; the loop returns come after it.
  Click();
  ASSERT_TRUE(RunUntil([&] { return Window->btnStartPause->text() == "Start"; }, 3000));
  Run(300);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const int64_t before = CapturedFrames();
    Click();
    ASSERT_EQ(Window->btnStartPause->text(), "Pause");
    Run(500);
    // From the start mark every track sounds, the second one too, which ended in the pass before.
    EXPECT_EQ(FirstMismatch(Capture(), before, kRate / 2, kRate / 3), -1)
        << "from " << before << " of " << CapturedFrames();
    ASSERT_TRUE(RunUntil([&] { return Window->btnStartPause->text() == "Start"; }, 3000));
    Run(300);
  }
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, AMoveBackBeforeATracksEndPlaysItAgainPausedOrPlaying) {
  const QString song = WriteSong("k", "Kurz",
                                 {{"Bass", "bass.wav", 44100, 3 * kRate},
                                  {"Akkorde", "chords.wav", 44100, kShortTrack},
                                  {"Klick", "click.wav", 44100, 3 * kRate}});
  for (const bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused past the end, slider back, Start" : "slider back while playing");
    Window.reset();
    LoadSong(song);
    Click();
    Run(1400);
    ASSERT_FALSE(Player(1).GetEnabled()) << "the second track has ended";
    if (paused) Click();
    Run(200);
    const int64_t before = CapturedFrames();
    Window->TrackBar1->SetValue(kRate / 4);
    if (paused) Click();
    EXPECT_EQ(Window->btnStartPause->text(), "Pause");
    Run(600);
    EXPECT_EQ(FirstMismatch(Capture(), before, kRate / 4, kRate / 3), -1)
        << "from " << before << " of " << CapturedFrames();
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  }
}

TEST_F(SongPlayback, AnEndMarkInTheFirstTracksLastBlockReturnsToTheStartMarkAndStartPlaysEveryTrack) {
  // 132 500 samples: the last block holds 404 of them, and the end label's own text is 0:03.0.
  constexpr int64_t frames = 132500;
  LoadSong(WriteThreeTrackSong(frames));
  ASSERT_EQ(Window->lLoopEndTime->text(), "0:03.0");
  Window->eLoopEnd->setText(Window->lLoopEndTime->text());
  Window->btnSetEndtime->click();
  ASSERT_GT(Window->LoopEndSample(), frames - 404);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Click();
    ASSERT_TRUE(RunUntil([&] { return Window->btnStartPause->text() == "Start"; }, 4000));
    Run(300);
    EXPECT_EQ(Window->TrackBar1->Value(), 0);
    const int64_t before = CapturedFrames();
    Click();
    EXPECT_EQ(Window->btnStartPause->text(), "Pause");
    Run(600);
    EXPECT_EQ(FirstMismatch(Capture(), before, 0, kRate / 3), -1)
        << "from " << before << " of " << CapturedFrames();
    Click();
  }
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, MarksAreHeldWithinTheFirstTrackAndAReturnToTheStartMarkPlays) {
  LoadSong(WriteThreeTrackSong(3 * kRate));
  struct TCase {
    const char* Start;
    const char* End;
    int64_t StartSample;
    int64_t EndSample;
  };
  for (const TCase& mark : {TCase{"0:-1", "9:00", 0, 3 * kRate}, TCase{"-1:00.0", "0:03.5", 0, 3 * kRate},
                            TCase{"0:04", "0:01.0", 3 * kRate, kRate}, TCase{"0:-1", "0:01.0", 0, kRate}}) {
    SCOPED_TRACE(std::string(mark.Start) + " " + mark.End);
    Window->eLoopStart->setText(mark.Start);
    Window->btnSetStartTime->click();
    Window->eLoopEnd->setText(mark.End);
    Window->btnSetEndtime->click();
    EXPECT_EQ(Window->LoopStartSample(), mark.StartSample);
    EXPECT_EQ(Window->LoopEndSample(), mark.EndSample);
    EXPECT_EQ(Window->lLoopStartTime->text(), SampleToTimeText(Player(0), mark.StartSample));
  }
  // Marks 0 and 1 s: the return to the start mark plays the song from its beginning.
  Click();
  ASSERT_TRUE(RunUntil([&] { return Window->btnStartPause->text() == "Start"; }, 3000));
  Run(300);
  const int64_t before = CapturedFrames();
  Click();
  Run(600);
  EXPECT_EQ(FirstMismatch(Capture(), before, 0, kRate / 3), -1)
      << "from " << before << " of " << CapturedFrames();
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongPlayback, ATrackFileGoneAfterLoadingIsReportedOnceAndTheOtherTracksStartAndPause) {
  const QString song = WriteThreeTrackSong(3 * kRate / 2);
  LoadSong(song);
  Click();
  ASSERT_TRUE(RunUntil([&] { return !Player(0).GetEnabled() && !Player(1).GetEnabled(); }, 3000));
  Run(300);
  ASSERT_TRUE(QFile::remove(song + "/chords.wav"));
  const TGains withoutChords = {0.5, 0, 0.5};

  int64_t before = CapturedFrames();
  Click();
  ASSERT_EQ(FMessages.size(), 1) << FMessages.join("|").toStdString();
  EXPECT_TRUE(FMessages[0].contains("chords.wav")) << FMessages[0].toStdString();
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  Run(400);
  EXPECT_EQ(FirstMismatch(Capture(), before, 0, kRate / 4, withoutChords), -1)
      << "from " << before << " of " << CapturedFrames();

  // Pause and Start act on the tracks that play; nothing is reported again.
  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  EXPECT_TRUE(Player(0).GetPaused() && Player(2).GetPaused());
  Run(300);
  // Where the song goes on: the first track's position less what its channel holds from before.
  const int64_t position =
      Player(0).GetCurrentSample() - Window->WavePlayers().Channel(0).GetInputPin().GetCollectedSamples();
  before = CapturedFrames();
  Click();
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  Run(400);
  EXPECT_EQ(FirstMismatch(Capture(), before, position, kRate / 4, withoutChords), -1)
      << "from " << before << " of " << CapturedFrames();
  // A move back to where the gone track had sound does not try it again either.
  before = CapturedFrames();
  Window->TrackBar1->SetValue(kRate / 10);
  Run(400);
  EXPECT_EQ(FirstMismatch(Capture(), before, kRate / 10, kRate / 4, withoutChords), -1)
      << "from " << before << " of " << CapturedFrames();
  EXPECT_EQ(FMessages.size(), 1) << FMessages.join("|").toStdString();
}
