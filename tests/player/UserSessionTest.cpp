// A musician's session driven through the real widgets of the window on a virtual display: pick the
// song and click "Load", look at every tab, click "Start", move the slider with the keyboard, switch
// a track off and on, type the loop marks and press "Set", pause and play the loop. A picture of each
// tab is saved to build/artifacts/ for a person to look at.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "tests/player/SongFixture.h"

namespace {

class UserSession : public PlayingSongTest {
 protected:
  // Saves a picture of the window as build/artifacts/<name>.png.
  void Picture(const QString& name) {
    QCoreApplication::processEvents();
    const QString folder = QStringLiteral(SAITOMAT_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(Window->grab().save(folder + "/" + name + ".png")) << name.toStdString();
  }
  void ShowTab(QWidget* page) {
    QTest::mouseClick(Window->TabControl1->tabBar(), Qt::LeftButton, {},
                      Window->TabControl1->tabBar()->tabRect(Window->TabControl1->indexOf(page)).center());
    ASSERT_EQ(Window->TabControl1->currentWidget(), page);
  }
};

}  // namespace

TEST_F(UserSession, LoadPlaySeekSwitchAndLoopThroughTheWidgets) {
  WriteThreeTrackSong(6 * 44100);
  WriteSong("Andere", "Anderes Lied", {{"Eins", "a.wav", 44100, 44100}});
  MakeWindow();
  Window->setWindowState(Qt::WindowNoState);
  Window->resize(402, 567);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Picture("session-0-start");

  // Pick the song in the list and load it.
  Window->ComboBox1->setCurrentIndex(Window->ComboBox1->findText("Probe"));
  QTest::mouseClick(Window->Button2, Qt::LeftButton);
  ASSERT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  ASSERT_TRUE(Window->IsSongLoaded());
  EXPECT_TRUE(Window->btnStartPause->isEnabled());
  Picture("session-1-player-loaded");
  ShowTab(Window->tsMixer);
  EXPECT_TRUE(Window->tabControlChannels->currentWidget()->isVisible());
  EXPECT_FALSE(Window->TabItem1->isVisible());
  Picture("session-2-mixer");
  ShowTab(Window->tsVideo);
  Picture("session-3-video");
  ShowTab(Window->tsOptionen);
  Picture("session-4-optionen");
  ShowTab(Window->tsPlay);

  // Play for a second.
  QTest::mouseClick(Window->btnStartPause, Qt::LeftButton);
  EXPECT_EQ(Window->btnStartPause->text(), "Pause");
  Run(1000);
  EXPECT_GT(Window->TrackBar1->Value(), 0.8 * 44100);
  Picture("session-5-playing");

  // Pause, move the slider with the keyboard (a page is a tenth of the song), start again.
  QTest::mouseClick(Window->btnStartPause, Qt::LeftButton);
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  const double before = Window->TrackBar1->Value();
  Window->TrackBar1->setFocus();
  QTest::keyClick(Window->TrackBar1, Qt::Key_PageUp);
  EXPECT_GT(Window->TrackBar1->Value(), before);
  EXPECT_EQ(Window->WavePlayers().Player(0).GetCurrentSample(),
            static_cast<int64_t>(Window->TrackBar1->Value()));
  QTest::mouseClick(Window->btnStartPause, Qt::LeftButton);
  Run(300);

  // Switch the chords off and on again on the mixer page.
  ShowTab(Window->tsMixer);
  QTest::mouseClick(Window->tabControlChannels->tabBar(), Qt::LeftButton, {},
                    Window->tabControlChannels->tabBar()->tabRect(2).center());
  auto* chords = Window->findChild<TSwitch*>("cbChannelActive_1");
  ASSERT_TRUE(chords->isVisible());
  QTest::mouseClick(chords, Qt::LeftButton, {}, QPoint(8, chords->height() / 2));
  EXPECT_FALSE(Window->Mixer->GetChannels().Items(1)->GetEnabled());
  Picture("session-6-mixer-chords-off");
  Run(200);
  QTest::mouseClick(chords, Qt::LeftButton, {}, QPoint(8, chords->height() / 2));
  EXPECT_TRUE(Window->Mixer->GetChannels().Items(1)->GetEnabled());
  ShowTab(Window->tsPlay);

  // Type the loop marks and press "Set".
  Window->eLoopStart->clear();
  QTest::keyClicks(Window->eLoopStart, "0:01.0");
  QTest::mouseClick(Window->btnSetStartTime, Qt::LeftButton);
  Window->eLoopEnd->clear();
  QTest::keyClicks(Window->eLoopEnd, "0:04.0");
  QTest::mouseClick(Window->btnSetEndtime, Qt::LeftButton);
  EXPECT_EQ(Window->LoopStartSample(), 44100);
  EXPECT_EQ(Window->LoopEndSample(), 4 * 44100);
  EXPECT_EQ(Window->lLoopStartTime->text(), "0:01.0");
  EXPECT_EQ(Window->lLoopEndTime->text(), "0:04.0");
  Picture("session-7-loop-marks");

  // Play on until the end mark passes: the song waits at the start mark.
  for (int i = 0; i < 5000 && Window->btnStartPause->text() == "Pause"; ++i) Run(1);
  EXPECT_EQ(Window->btnStartPause->text(), "Start");
  EXPECT_EQ(Window->LTime->text(), "0:01.0");
  Picture("session-8-at-loop-start");
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}
