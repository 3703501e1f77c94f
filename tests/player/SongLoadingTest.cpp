// Loading a song into the window: tabs, players, channels, marks and slider; the failures of a load
// with their messages and what stays loaded; the per-track switches and volume sliders.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "framework/Exceptions.h"
#include "tests/player/SongFixture.h"

namespace {

// Unlike the download tests, these check what a load built by reading the window's widgets,
// players and mixer channels, never the Track.json that was written.
class SongLoading : public SongTest {
 protected:
  // The tests start and pause what a load left behind: a sound device of the test's own (nothing
  // plays), so that the machine's sound card, or its lack of one, plays no part.
  TWaveOutDriverScope Device{std::make_shared<TWaveOutDouble>()};

  // Index 0 is skipped because the track tabs begin at 1: the load test expects currentIndex 1
  // after a load and finds track i's controls on widget(i + 1).
  static QStringList ChannelTabs(const TSaitomatHauptWin& window) {
    QStringList tabs;
    for (int i = 1; i < window.tabControlChannels->count(); ++i)
      tabs << window.tabControlChannels->tabText(i);
    return tabs;
  }
  // Names come back in player order; a three-track song is expected to give P0, P1 and P2.
  static QStringList PlayerNames(const TSaitomatHauptWin& window) {
    QStringList names;
    for (size_t i = 0; i < window.WavePlayers().Count(); ++i)
      names << QString::fromStdString(window.WavePlayers().Player(i).GetName());
    return names;
  }
  // Selects the song and clicks "Load"; a failure lands in FMessages through the default error report.
  static void ClickLoad(TSaitomatHauptWin& window, const QString& title) {
    window.ComboBox1->setCurrentText(title);
    // The callers check FMessages and the window right after this returns, so the load is expected
    // to have finished by then.
    window.Button2->click();
  }
};

}  // namespace

// The song is three seconds long, so the slider's maximum and the end mark are 3 × 44100 = 132300
// and the end label reads 0:03.0.
TEST_F(SongLoading, ThreeTracksGiveTabsPlayersAndChannelsAndLoadingAgainRebuildsThem) {
  WriteThreeTrackSong(3 * 44100);
  TSaitomatHauptWin window;
  ClickLoad(window, "Probe");
  ASSERT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();

  // Pass 0 checks the first load, then moves the loop start, turns off track 1, raises track 2's
  // volume and moves the position before loading again; pass 1 checks that every one of those went
  // back to the load's defaults.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_TRUE(window.IsSongLoaded());
    EXPECT_EQ(window.SongTitle(), "Probe");
    EXPECT_EQ(ChannelTabs(window), QStringList({"Bass", "Akkorde", "Klick"}));
    EXPECT_EQ(window.tabControlChannels->currentIndex(), 1);
    EXPECT_FALSE(window.tabControlChannels->IsTabVisible(window.TabItem1));
    EXPECT_EQ(PlayerNames(window), QStringList({"P0", "P1", "P2"}));
    ASSERT_EQ(window.Mixer->GetChannels().Count(), 3);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const QWidget* tab = window.tabControlChannels->widget(i + 1);
      const QString n = QString::number(i);
      const auto* ein = tab->findChild<QLabel*>("lChannelEin_" + n);
      const auto* volumeLabel = tab->findChild<QLabel*>("lChannelVolume_" + n);
      auto* active = tab->findChild<TSwitch*>("cbChannelActive_" + n);
      auto* volume = tab->findChild<TTrackBar*>("tbChannelVolume_" + n);
      ASSERT_TRUE(ein && volumeLabel && active && volume);
      EXPECT_EQ(ein->text(), "Ein");
      EXPECT_EQ(volumeLabel->text(), "Lautstärke");
      EXPECT_EQ(volume->geometry(), QRect(64, 32, 225, 19));
      EXPECT_TRUE(active->IsChecked());
      // 0.5 is the load gain, the same value the channel's coefficient shows a few lines on.
      EXPECT_EQ(volume->Value(), 0.5);
      EXPECT_EQ(window.ChannelIndexOf(volume), i);
      const TALAudioMixerChannelItem* channel = window.Mixer->GetChannels().Items(i);
      EXPECT_EQ(window.ChannelOf(active), channel);
      EXPECT_EQ(channel->GetCoefficient(), 0.5);
      EXPECT_TRUE(channel->GetEnabled());
      // The players are disabled and at sample 0 after a load, so nothing plays until Start is
      // clicked.
      EXPECT_FALSE(window.WavePlayers().Player(i).GetEnabled());
      EXPECT_EQ(window.WavePlayers().Player(i).GetCurrentSample(), 0);
    }
    EXPECT_EQ(window.TrackBar1->Min(), 0);
    EXPECT_EQ(window.TrackBar1->Max(), 3 * 44100);
    EXPECT_EQ(window.TrackBar1->Value(), 0);
    EXPECT_EQ(window.LoopStartSample(), 0);
    EXPECT_EQ(window.LoopEndSample(), 3 * 44100);
    EXPECT_EQ(window.lLoopStartTime->text(), "0:00.0");
    EXPECT_EQ(window.lLoopEndTime->text(), "0:03.0");
    EXPECT_TRUE(window.btnStartPause->isEnabled());
    EXPECT_TRUE(window.gbStart->isEnabled());
    EXPECT_EQ(window.btnStartPause->text(), "Start");
    EXPECT_FALSE(window.SongHasVideo());

    // Changes that the next load must undo.
    window.SetLoopStart(44100);
    window.findChild<TSwitch*>("cbChannelActive_1")->SetIsChecked(false);
    window.findChild<TTrackBar*>("tbChannelVolume_2")->SetValue(1);
    EXPECT_FALSE(window.Mixer->GetChannels().Items(1)->GetEnabled());
    EXPECT_EQ(window.Mixer->GetChannels().Items(2)->GetCoefficient(), 1);
    window.TrackBar1->SetValue(22050);
    // Moving the slider to 22050, half a second at 44100, moves player 0 to that sample.
    EXPECT_EQ(window.WavePlayers().Player(0).GetCurrentSample(), 22050);
    ClickLoad(window, "Probe");
    ASSERT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  }
}

// Each case first loads "vorher" and then the broken folder; a missing Track.json keeps the
// earlier song, while the other failures keep only the tracks read before the failing one, or none
// at all.
TEST_F(SongLoading, FailuresReportTheirMessageAndKeepWhatTheFailureLeaves) {
  const struct {
    const char* name;
    QByteArray json;   // empty: no Track.json at all
    QString message;   // a message that starts so
    QStringList tabs;  // the tracks that stay loaded
  } cases[] = {
      {"no Track.json", "", "File existiert nicht: ", {"Vorher"}},
      {"invalid JSON", R"({"Title": "X", )", "Wert 'Title' nicht gefunden", {}},
      {"no Tracks", R"({"Title": "X"})", "Wert 'Tracks' nicht gefunden", {}},
      {"Tracks not an array",
       R"({"Title": "X", "Tracks": "a.wav"})",
       "Konvertierung von string in array wird nicht unterstützt",
       {}},
      {"second track without Title",
       R"({"Title": "X", "Tracks": [{"Title": "Eins", "Filename": "a.wav"},
          {"Filename": "a.wav"}]})",
       "Wert 'Title' nicht gefunden",
       {"Eins"}},
      {"second track without Filename",
       R"({"Title": "X", "Tracks": [{"Title": "Eins", "Filename": "a.wav"},
          {"Title": "Zwei"}]})",
       "Wert 'Filename' nicht gefunden",
       {"Eins"}},
      {"second track's file missing",
       R"({"Title": "X", "Tracks": [{"Title": "Eins", "Filename": "a.wav"},
          {"Title": "Zwei", "Filename": "fehlt.wav"}]})",
       "Can't open file : ",
       {"Eins"}},
      {"second track's file no wave",
       R"({"Title": "X", "Tracks": [{"Title": "Eins", "Filename": "a.wav"},
          {"Title": "Zwei", "Filename": "Track.json"}]})",
       "Can't open ",
       {"Eins"}},
  };
  WriteSong("vorher", "Vorher", {{"Vorher", "v.wav", 44100, 4410}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = SongFolder() + "kaputt";
    // The folder is removed first so that a Track.json from the previous case cannot remain; a.wav
    // is written every time so that the first track always loads, and the "no Track.json" case
    // writes nothing else.
    QDir(folder).removeRecursively();
    WriteTrack("kaputt/a.wav", 0, 44100, 4410);
    if (!c.json.isEmpty()) WriteSongFile("kaputt/Track.json", c.json);
    FMessages.clear();

    // A new window per case, so each case starts from "vorher" alone.
    TSaitomatHauptWin window;
    window.LoadSong(SongFolder() + "vorher");
    ASSERT_TRUE(window.IsSongLoaded());
    try {
      window.LoadSong(folder);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // Only the start is compared because the messages go on with a path or further detail; for
      // the missing file the whole text is checked.
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.message)) << e.what();
      if (c.json.isEmpty()) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "File existiert nicht: " + folder + "/Track.json");
      }
    }
    QStringList tabs;
    for (int i = 1; i < window.tabControlChannels->count(); ++i)
      tabs << window.tabControlChannels->tabText(i);
    EXPECT_EQ(tabs, c.tabs);
    EXPECT_EQ(window.WavePlayers().Count(), static_cast<size_t>(c.tabs.size()));
    EXPECT_EQ(window.Mixer->GetChannels().Count(), c.tabs.size());
    // Whether a song counts as loaded follows whether any track tab remains.
    EXPECT_EQ(window.IsSongLoaded(), !c.tabs.isEmpty());
    // Whatever stays behind still plays and pauses without a fault.
    window.BStartPauseClick(nullptr);
    // Calling the handler twice covers both the start and the pause.
    window.BStartPauseClick(nullptr);
  }
}

// Through the button the exception becomes one entry in FMessages, which names the missing file's
// full path followed by " ."; the first track is already loaded, so one player remains.
TEST_F(SongLoading, TheLoadButtonReportsAFailureThroughTheDefaultErrorReport) {
  WriteSong("s", "Song", {{"Eins", "a.wav", 44100, 4410}, {"Zwei", "fehlt.wav", 44100, 4410}});
  QFile::remove(SongFolder() + "s/fehlt.wav");
  TSaitomatHauptWin window;
  ClickLoad(window, "Song");
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].startsWith("Can't open file : " + SongFolder() + "s/fehlt.wav ."))
      << FMessages[0].toStdString();
  EXPECT_EQ(window.WavePlayers().Count(), 1u);
  // The failed load stopped before the marks and the transport were set up.
  EXPECT_FALSE(window.btnStartPause->isEnabled());
}

// An empty track list is not an error: the title is taken, but no track tab, channel or transport
// is set up, and only the non-track tab is left.
TEST_F(SongLoading, AnEmptyTrackListLeavesTheWindowWithoutASong) {
  WriteThreeTrackSong();
  WriteSongFile("leer/Track.json", R"({"Title": "Leer", "Tracks": []})");
  TSaitomatHauptWin window;
  ClickLoad(window, "Probe");
  ASSERT_TRUE(window.IsSongLoaded());
  ClickLoad(window, "Leer");
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  EXPECT_FALSE(window.IsSongLoaded());
  EXPECT_EQ(window.SongTitle(), "Leer");
  EXPECT_EQ(window.tabControlChannels->count(), 1);
  EXPECT_EQ(window.Mixer->GetChannels().Count(), 0);
  EXPECT_FALSE(window.btnStartPause->isEnabled());
  EXPECT_EQ(window.LTime->text(), "0:00");
  // Every step that needs the first track does nothing.
  window.BStartPauseClick(nullptr);
  // Each of these handlers is called directly with no first track present, and none of them may
  // report anything.
  window.TabControl1->OnClick(window.TabControl1);
  window.btnSetStartTimeClick(nullptr);
  window.Button3Click(nullptr);
  window.TrackBar1->SetValue(5);
  EXPECT_TRUE(FMessages.isEmpty());
}

// WriteSong doubles the backslashes for JSON, so the window reads single backslashes; both the
// track and the video path come back with "/" in their place.
TEST_F(SongLoading, BackslashesInFileNamesAreFolderSeparatorsAndTheVideoIsNamedSo) {
  WriteSong("win", "Windows", {{"Eins", "spuren\\eins.wav", 44100, 4410}}, R"(, "Video": "film\\clip.mp4")");
  TSaitomatHauptWin window;
  ClickLoad(window, "Windows");
  ASSERT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  EXPECT_EQ(window.WavePlayers().Player(0).GetFileName(),
            (SongFolder() + "win/spuren/eins.wav").toStdString());
  EXPECT_TRUE(window.SongHasVideo());
  EXPECT_EQ(window.Videoplayer.FileName(), SongFolder() + "win/film/clip.mp4");
}

TEST_F(SongLoading, MarkLabelsStandOverTheSliderInProportionToTheFirstTrack) {
  // The second track's other rate and length play no part in the marks, because they are measured
  // against the first track's ten seconds.
  WriteSong("m", "Marken", {{"Eins", "a.wav", 44100, 10 * 44100}, {"Zwei", "b.wav", 22050, 44100}});
  TSaitomatHauptWin window;
  // The places follow the slider's width, which the layout gives once the window is shown.
  window.setWindowState(Qt::WindowNoState);
  // At this size the slider runs from x 24 to 329, 305 pixels wide, which the positions below
  // assume.
  window.resize(402, 567);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ClickLoad(window, "Marken");
  ASSERT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  // The brackets keep their designed size; after a load "[" stands at the slider's left end and "]"
  // ends at its right end.
  EXPECT_EQ(window.lLoopStart->geometry(), QRect(24, 103, 17, 22));
  EXPECT_EQ(window.lLoopEnd->geometry(), QRect(312, 103, 17, 22));
  // The start time's label begins 6 pixels left of the right edge of "[", and the end time's label
  // ends 6 pixels right of the left edge of "]".
  EXPECT_EQ(window.lLoopStartTime->x(), 24 + 17 - 6);
  EXPECT_EQ(window.lLoopEndTime->x(), 329 - 17 - window.lLoopEndTime->width() + 6);
  EXPECT_EQ(window.lLoopEndTime->text(), "0:10.0");
  EXPECT_EQ(window.TrackBar1->Max(), 10 * 44100);

  window.eLoopStart->setText("0:02.5");
  window.btnSetStartTime->click();
  window.eLoopEnd->setText("0:07.5");
  window.btnSetEndtime->click();
  // 2.5 s × 44100 = 110250 and 7.5 s × 44100 = 330750, which are 0.25 and 0.75 of the 441000
  // samples.
  EXPECT_EQ(window.LoopStartSample(), 110250);
  EXPECT_EQ(window.LoopEndSample(), 330750);
  EXPECT_EQ(window.lLoopStart->x(), 24 + 76);  // 24 + 305 × 0.25 = 100.25
  // Both places are rounded to the nearest pixel (100.25 to 100, 252.75 to 253), and "]" is placed
  // so that its right edge stands at the mark.
  EXPECT_EQ(window.lLoopEnd->x(), 253 - 17);   // 24 + 305 × 0.75 = 252.75
  EXPECT_EQ(window.lLoopStartTime->text(), "0:02.5");
  EXPECT_EQ(window.lLoopEndTime->x(), 253 - 17 - window.lLoopEndTime->width() + 6);
  EXPECT_EQ(window.lLoopStart->size(), QSize(17, 22));

  // A bad time text keeps the mark and reports the conversion failure.
  window.eLoopEnd->setText("0:x");
  window.btnSetEndtime->click();
  // Only the conversion message is reported; the end mark keeps 330750.
  EXPECT_EQ(FMessages, QStringList{"'x' ist kein gültiger Integerwert für Typ 'Integer'"});
  EXPECT_EQ(window.LoopEndSample(), 330750);
}

// With zero samples both marks fall to the left edge: "[" at 24, and "]" at 24 - 17 so that it
// ends there, with equal time labels.
TEST_F(SongLoading, MarksOfAFirstTrackWithoutSamplesStandAtTheSlidersLeftEdge) {
  WriteSongFile("leer/Track.json",
                R"({"Title": "Stille", "Tracks": [{"Title": "Nichts", "Filename": "n.wav"}]})");
  TWavWriter()
      .Format(TWavFormat{.Channels = 2, .Rate = 44100, .Bits = 16})
      .Data({})
      .Save((SongFolder() + "leer/n.wav").toStdString());
  TSaitomatHauptWin window;
  ClickLoad(window, "Stille");
  ASSERT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  ASSERT_EQ(window.WavePlayers().Player(0).GetSamplesCount(), 0);
  EXPECT_EQ(window.lLoopStart->x(), 24);
  EXPECT_EQ(window.lLoopEnd->x(), 24 - 17);
  EXPECT_EQ(window.lLoopEndTime->text(), window.lLoopStartTime->text());
}

TEST_F(SongLoading, PerTrackSwitchesAndSlidersReachOnlyTheirOwnChannel) {
  WriteThreeTrackSong();
  TSaitomatHauptWin window;
  ClickLoad(window, "Probe");
  auto* active1 = window.findChild<TSwitch*>("cbChannelActive_1");
  auto* volume1 = window.findChild<TTrackBar*>("tbChannelVolume_1");
  auto* volume2 = window.findChild<TTrackBar*>("tbChannelVolume_2");
  // Only tracks 1 and 2 are changed, so track 0 must keep its load values of enabled and 0.5.
  volume1->SetValue(0.25);
  active1->SetIsChecked(false);
  volume2->SetValue(0);
  const auto& channels = window.Mixer->GetChannels();
  EXPECT_FALSE(channels.Items(1)->GetEnabled());
  EXPECT_EQ(channels.Items(1)->GetCoefficient(), 0.25);
  EXPECT_EQ(channels.Items(2)->GetCoefficient(), 0);
  EXPECT_TRUE(channels.Items(0)->GetEnabled());
  EXPECT_EQ(channels.Items(0)->GetCoefficient(), 0.5);
  // Turning the switch back on leaves the slider's 0.25 in place, so the switch and the volume are
  // kept apart on the channel.
  active1->SetIsChecked(true);
  EXPECT_TRUE(channels.Items(1)->GetEnabled());
  EXPECT_EQ(channels.Items(1)->GetCoefficient(), 0.25);
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

TEST_F(SongLoading, TheDemoSongBesideTheProgramLoadsWithItsThreeTracks) {
  TSaitomatHauptWin window;
  // The folder comes from a macro given at build time; each of its three tracks holds 30 × 44100 =
  // 1323000 stereo frames, so the end label reads 0:30.0.
  window.LoadSong(QStringLiteral(SAITOMAT_DEMO_SONG_DIR));
  EXPECT_EQ(window.SongTitle(), "Saitomat Demo");
  EXPECT_EQ(ChannelTabs(window), QStringList({"Bass", "Akkorde", "Klick"}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(window.WavePlayers().Player(i).GetSamplesCount(), 30 * 44100) << i;
    EXPECT_EQ(window.WavePlayers().Player(i).GetWaveFormat().Format.nChannels, 2) << i;
  }
  EXPECT_EQ(window.lLoopEndTime->text(), "0:30.0");
}
