// Random sessions of a song's transport on the real master clock and the engine's own threads: the
// same seeded sequences as the window's session test (tests/support/SongSession.h), played on the
// song's tracks, the mixer and the audio output into a virtual device that plays at the real rate,
// with a stand-in for the window's transport (its Start/Pause, slider, marks, end-mark return and
// stop handling, on the test's thread as the UI thread). Moves race with real mixer ticks, so this
// runs under ThreadSanitizer too. SAITOMAT_SESSION_SEED and SAITOMAT_SESSION_RUNS choose other seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"
#include "audio/ALSongTracks.h"
#include "framework/MainThreadDispatch.h"
#include "platform/VirtualWaveOut.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/CaptureFile.h"
#include "tests/support/EngineFigures.h"
#include "tests/support/SongSession.h"
#include "tests/support/WaveOutDouble.h"

namespace {

// The engine of one session as the window sets it up, and the window's transport over it.
class TEngineSession final : public TSessionDriver {
 public:
  TEngineSession(const TTempDir& ADir, const std::vector<TSessionTrack>& ASong, TSessionLog& ALog)
      : FLog(ALog), FCapturePath(ADir.File("capture.wav")), FCounter(FCapturePath) {
    MainThreadDispatch::RegisterMainThread();
    MainThreadDispatch::SetWakeupHandler([this] {
      std::lock_guard guard(FWakeMutex);
      FWoken = true;
      FWake.notify_one();
    });
    FDriver = std::make_unique<TWaveOutDriverScope>(
        std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(1.0), FCapturePath));
    FOut->SetPrefillInterval(100);
    FOut->GetMasterPumping().SetEnabled(true);
    FMixer->GetThreading().SetPriority(TThreadPriority::tpHighest);
    FOut->GetInputPin().Connect(FMixer->GetOutputPin());
    FTracks.SetOutput(FOut.get());
    for (size_t t = 0; t < ASong.size(); ++t) {
      const std::string path = ADir.File("Spur " + std::to_string(t) + ".wav");
      WriteSessionTrack(path, static_cast<int>(t), ASong[t]);
      FTracks.Add(path);
    }
    TALWavePlayer& first = *FTracks.First();
    first.SetOnProgress([this](TLockComponent&, int64_t, int64_t, int64_t) { Progress(); });
    first.SetOnStop([this](TLockComponent&) { Stopped(); });
    FLoopEnd = first.GetSamplesCount();
  }
  ~TEngineSession() override {
    // Freeing the players runs the calls they queued: no handler of the session must run then.
    FTracks.First()->SetOnProgress(nullptr);
    FTracks.First()->SetOnStop(nullptr);
    FOut->SetOnPlayed(nullptr);
    FTracks.Clear();
    FMixer.reset();
    FOut.reset();
    FDriver.reset();
    MainThreadDispatch::SetWakeupHandler({});
    MainThreadDispatch::ProcessQueue();
    MainThreadDispatch::UnregisterMainThread();
  }

  std::vector<int16_t> Capture() const { return ReadCapture(FCapturePath); }

  // The window's Start/Pause click: a start keeps every track in step after it, a pause too.
  // A start while the song's last sound plays returns to the start mark first; a pause ends that wait.
  void StartPause() override {
    if (FTracks.Playing()) {
      CancelSongEnd();
      FTracks.Pause();
    } else {
      if (FSongEndPending) ReturnToStartMark();
      FTracks.Start();
    }
    FTracks.KeepInStep();
  }
  // The slider holds its range; a change moves the first track and the others after it.
  void MoveSlider(int64_t ASample) override {
    CancelSongEnd();
    FTracks.Move(std::clamp<int64_t>(ASample, 0, FTracks.First()->GetSamplesCount()));
    FTracks.KeepInStep();
  }
  int64_t SetStartMark(const TSessionAction& AAction) override { return FLoopStart = Mark(AAction); }
  int64_t SetEndMark(const TSessionAction& AAction) override { return FLoopEnd = Mark(AAction); }
  void SwitchTrack(int ATrack, bool AOn) override {
    FTracks.Channel(static_cast<size_t>(ATrack)).SetEnabled(AOn);
  }
  void SetVolume(int ATrack, double AVolume) override {
    FTracks.Channel(static_cast<size_t>(ATrack)).SetCoefficient(AVolume);
  }
  // Real time passes while the queued progress and stop calls run on this thread.
  void PassTime(int AMilliseconds) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
    for (;;) {
      MainThreadDispatch::ProcessQueue();
      std::unique_lock lock(FWakeMutex);
      if (!FWake.wait_until(lock, until, [this] { return FWoken; })) break;
      FWoken = false;
    }
    MainThreadDispatch::ProcessQueue();
  }
  int64_t CapturedFrames() override { return FCounter.Frames(); }
  bool Playing() override { return FTracks.Playing(); }
  bool FirstStopped() override { return !FTracks.First()->GetEnabled(); }
  std::string EngineFigures() override { return DescribeEngineFigures(*FOut, *FMixer); }

 private:
  int64_t Mark(const TSessionAction& AAction) const {
    const TALWavePlayer& first = *FTracks.First();
    return std::clamp<int64_t>(SessionMarkSample(AAction, first.GetSamplesCount(), first.GetDurationTime()),
                               0, first.GetSamplesCount());
  }
  // The first track's progress: once what is heard passes the end mark every track pauses and returns
  // to the start mark.
  void Progress() {
    if (FTracks.HeardSample() <= FLoopEnd) return;
    FTracks.Pause();
    FTracks.KeepInStep();
    FTracks.Move(FLoopStart);
    FTracks.KeepInStep();
  }
  // The first track's end: the song returns to the start mark once the device has played what is left
  // of the first track.
  void Stopped() {
    FLog.FirstEnds.push_back(FCounter.Frames());
    const int64_t unheard = FTracks.OutputFramesUntilHeard(FTracks.First()->GetSamplesCount());
    if (unheard <= 0 || FOut->GetQueuedFrames() <= 0) {
      ReturnToStartMark();
      return;
    }
    FSongEndAt = FOut->GetPlayedFrames() + unheard;
    FSongEndPending = true;
    FOut->SetOnPlayed([this](TLockComponent&) {
      if (FSongEndPending && (FOut->GetPlayedFrames() >= FSongEndAt || FOut->GetQueuedFrames() <= 0))
        ReturnToStartMark();
    });
  }
  void ReturnToStartMark() {
    CancelSongEnd();
    FTracks.Move(FLoopStart);
    FTracks.KeepInStep();
  }
  void CancelSongEnd() {
    FSongEndPending = false;
    FOut->SetOnPlayed(nullptr);
  }

  TSessionLog& FLog;
  bool FSongEndPending = false;  // the first track has ended and its last sound still plays
  int64_t FSongEndAt = 0;        // the output's played frames once that sound has been heard
  const std::string FCapturePath;
  TCaptureCounter FCounter;
  std::mutex FWakeMutex;  // guards FWoken; the dispatch's wake-up handler takes it on any thread
  std::condition_variable FWake;
  bool FWoken = false;
  std::unique_ptr<TWaveOutDriverScope> FDriver;
  TComponentPtr<TALAudioOut> FOut = TLockComponent::Create<TALAudioOut>();
  TComponentPtr<TALAudioMixer> FMixer = TLockComponent::Create<TALAudioMixer>();
  TALSongTracks FTracks{*FMixer};
  int64_t FLoopStart = 0;
  int64_t FLoopEnd = 0;
};

void PlaySeed(const std::vector<TSessionTrack>& ASong, uint32_t ASeed, size_t AActions) {
  SCOPED_TRACE("seed " + std::to_string(ASeed));
  TTempDir dir;
  TSessionLog log;
  const std::vector<TSessionAction> session = MakeSession(ASeed, AActions, ASong[0].Frames, ASong.size());
  std::string liveness;
  std::vector<int16_t> capture;
  {
    TEngineSession engine(dir, ASong, log);
    liveness = PlaySession(engine, session, ASong.size(), log);
    capture = engine.Capture();
  }
  const std::string sound = TSessionCheck(capture, ASong, log, false).Run();
  EXPECT_EQ(liveness, "") << "seed " << ASeed << "\n" << DescribeSession(session);
  EXPECT_EQ(sound, "") << "seed " << ASeed << "\n" << DescribeSession(session);
}

}  // namespace

// A liveness failure shows where the sound stopped: the driver's engine figures from before and after
// the time in which the capture fell short, and none when it grew.
TEST(ALSongSession, ALivenessFailureNamesTheEngineFiguresFromBeforeAndAfterTheTime) {
  class TFakeDriver final : public TSessionDriver {
   public:
    explicit TFakeDriver(int64_t AGrowth) : FGrowth(AGrowth) {}
    void StartPause() override { FPlaying = !FPlaying; }
    void MoveSlider(int64_t) override {}
    int64_t SetStartMark(const TSessionAction&) override { return 0; }
    int64_t SetEndMark(const TSessionAction&) override { return 0; }
    void SwitchTrack(int, bool) override {}
    void SetVolume(int, double) override {}
    void PassTime(int) override { FCaptured += FGrowth; }
    int64_t CapturedFrames() override { return FCaptured; }
    bool Playing() override { return FPlaying; }
    bool FirstStopped() override { return false; }
    std::string EngineFigures() override { return "figures " + std::to_string(++FReads); }

   private:
    const int64_t FGrowth;
    int64_t FCaptured = 0;
    int FReads = 0;
    bool FPlaying = false;
  };
  const std::vector<TSessionAction> session = {{.Kind = TSessionActionKind::StartPause},
                                               {.Kind = TSessionActionKind::Run, .Milliseconds = 700}};
  TSessionLog silentLog, soundingLog;
  TFakeDriver silent(1024);
  EXPECT_EQ(PlaySession(silent, session, 1, silentLog),
            "action 1 (run 700 ms): the song played but the capture grew by only 1024 of 30870 frames\n"
            "  engine before: figures 1\n  engine after:  figures 2");
  TFakeDriver sounding(30870);
  EXPECT_EQ(PlaySession(sounding, session, 1, soundingLog), "");
}

// 200 actions each (some 25 s of real time); SAITOMAT_SESSION_SEED and SAITOMAT_SESSION_RUNS play more.
TEST(ALSongSession, RandomSessionsOfTracksOfOneRateOnTheRealClocksSoundAsTheReferenceMix) {
  for (const uint32_t seed : SessionSeeds({31})) PlaySeed(SameRateSessionSong(), seed, 200);
}

TEST(ALSongSession, RandomSessionsOfTracksOfSeveralRatesOnTheRealClocksSoundAsTheReferenceMix) {
  for (const uint32_t seed : SessionSeeds({41})) PlaySeed(MixedRateSessionSong(), seed, 200);
}
