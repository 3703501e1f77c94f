// Random sessions through the window's handlers on the hand-driven clocks: a seeded sequence of
// Start/Pause clicks, slider moves, typed loop marks (out-of-range ones included), track switches,
// volume changes and time passing (loop returns, tracks' ends), judged by the captured sound against
// the reference mix (tests/support/SongSession.h). SAITOMAT_SESSION_SEED and SAITOMAT_SESSION_RUNS
// choose other seeds; a failure names its seed and lists its actions (SAITOMAT_SESSION_TRACE=1 also
// prints each action with the count of frames captured before it).

#include <gtest/gtest.h>

#include "tests/player/SongFixture.h"
#include "tests/support/EngineFigures.h"
#include "tests/support/SongSession.h"

namespace {

class SongSession : public PlayingSongTest, public TSessionDriver {
 protected:
  // Loads the song (written anew for each session) and plays the session of seed through the window.
  void PlaySeed(const std::vector<TSessionTrack>& song, uint32_t seed, size_t actions) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Window.reset();
    // Each session captures into a file of its own.
    const std::string capture = (FData.path() + QStringLiteral("/session-%1.wav").arg(seed)).toStdString();
    TWaveOutDriverScope driver(std::make_shared<TVirtualWaveOutDriver>(DeviceClock, capture));
    FCounter = std::make_unique<TCaptureCounter>(capture);
    FLog = {};
    const QString folder = SongFolder() + "Session";
    QDir(folder).removeRecursively();
    QStringList entries;
    for (size_t t = 0; t < song.size(); ++t) {
      const QString file = QStringLiteral("Spur %1.wav").arg(t);
      WriteSongFile("Session/" + file, {});
      WriteSessionTrack((folder + "/" + file).toStdString(), static_cast<int>(t), song[t]);
      entries << QStringLiteral(R"({"Title": "Spur %1", "Filename": "%2"})").arg(t).arg(file);
    }
    WriteSongFile("Session/Track.json",
                  QStringLiteral(R"({"Title": "Sitzung", "Tracks": [%1]})").arg(entries.join(", ")).toUtf8());
    MakeWindow();
    Window->LoadSong(folder);
    ASSERT_TRUE(Window->IsSongLoaded());

    const std::vector<TSessionAction> session = MakeSession(seed, actions, song[0].Frames, song.size());
    const std::string liveness = PlaySession(*this, session, song.size(), FLog);
    Window.reset();
    const std::string sound = TSessionCheck(ReadCapture(capture), song, FLog, true).Run();
    EXPECT_EQ(liveness, "") << "seed " << seed << "\n" << DescribeSession(session);
    EXPECT_EQ(sound, "") << "seed " << seed << "\n" << DescribeSession(session);
    EXPECT_TRUE(FMessages.isEmpty()) << "seed " << seed << ": " << FMessages.join("|").toStdString();
  }

  void StartPause() override { Window->btnStartPause->click(); }
  void MoveSlider(int64_t sample) override { Window->TrackBar1->SetValue(static_cast<double>(sample)); }
  int64_t SetStartMark(const TSessionAction& action) override {
    Window->eLoopStart->setText(QString::fromStdString(action.Text()));
    Window->btnSetStartTime->click();
    return Window->LoopStartSample();
  }
  int64_t SetEndMark(const TSessionAction& action) override {
    Window->eLoopEnd->setText(QString::fromStdString(action.Text()));
    Window->btnSetEndtime->click();
    return Window->LoopEndSample();
  }
  void SwitchTrack(int track, bool on) override {
    auto* active = Window->findChild<TSwitch*>(QStringLiteral("cbChannelActive_%1").arg(track));
    if (active->IsChecked() != on) active->click();
  }
  void SetVolume(int track, double volume) override {
    Window->findChild<TTrackBar*>(QStringLiteral("tbChannelVolume_%1").arg(track))->SetValue(volume);
  }
  void PassTime(int milliseconds) override {
    for (int i = 0; i < milliseconds; ++i) {
      const int64_t mark = FCounter->Frames();
      const bool enabled = First().GetEnabled();
      Run(1);
      if (enabled && !First().GetEnabled()) FLog.FirstEnds.push_back(mark);
    }
  }
  int64_t CapturedFrames() override { return FCounter->Frames(); }
  bool Playing() override { return Window->WavePlayers().Playing(); }
  bool FirstStopped() override { return !First().GetEnabled(); }
  std::string EngineFigures() override { return DescribeEngineFigures(*Window->ALAudioOut1, *Window->Mixer); }

  TALWavePlayer& First() const { return Window->WavePlayers().Player(0); }

  std::unique_ptr<TCaptureCounter> FCounter;
  TSessionLog FLog;
};

}  // namespace

TEST_F(SongSession, RandomSessionsOfTracksOfOneRateSoundAsTheReferenceMix) {
  for (const uint32_t seed : SessionSeeds({11, 12})) PlaySeed(SameRateSessionSong(), seed, 250);
}

TEST_F(SongSession, RandomSessionsOfTracksOfSeveralRatesSoundAsTheReferenceMix) {
  for (const uint32_t seed : SessionSeeds({21, 22})) PlaySeed(MixedRateSessionSong(), seed, 250);
}
