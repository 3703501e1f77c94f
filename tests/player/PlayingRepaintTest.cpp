// What the shown window repaints while a song plays: what the progress reports change, and nothing
// else. The clocks are driven by hand (see SongFixture.h) and the window is painted after every
// millisecond, as its event loop would.

#include <gtest/gtest.h>

#include <QSet>
#include <QTest>

#include "common/TimeTexts.h"
#include "framework/MainThreadDispatch.h"
#include "tests/player/PaintCounter.h"
#include "tests/player/SongFixture.h"

namespace {

class PlayingRepaint : public PlayingSongTest {
 protected:
  // A three-minute track, shown at the form's size: its slider's handle moves a pixel every 27 reports
  // or so.
  void ShowWindowWithALongSong() {
    WriteSong("Lang", "Lang", {{"Bass", "bass.wav", 44100, 3 * 60 * 44100}});
    MakeWindow();
    Window->setWindowState(Qt::WindowNoState);
    Window->resize(402, 567);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->LoadSong(SongFolder() + "Lang");
  }
};

}  // namespace

// Two seconds are some 86 progress reports, about 20 times; the slider's handle moves a pixel every 27
// reports or so on a three-minute track. The time label reaches three pixels into the slider above it,
// so each new time repaints that strip of the slider, and each move of the handle that strip of the
// time label.
TEST_F(PlayingRepaint, ReportsRepaintTheTimeAndTheEditsWhenTheTimeChangesAndTheSliderWhenItsHandleMoves) {
  ShowWindowWithALongSong();
  Window->btnStartPause->click();
  Run(300);
  QCoreApplication::processEvents();

  int reports = 0;
  QSet<QString> times;
  {
    const TPaintCounter paints;
    for (int ms = 0; ms < 2000; ++ms) {
      const double before = Window->TrackBar1->Value();
      Run(1);
      QCoreApplication::processEvents();
      if (Window->TrackBar1->Value() != before) ++reports;
      times.insert(Window->LTime->text());
    }
    EXPECT_GT(reports, 80);
    EXPECT_GE(times.size(), 19);
    for (const QWidget* mark :
         {Window->lLoopStart, Window->lLoopEnd, Window->lLoopStartTime, Window->lLoopEndTime})
      EXPECT_EQ(paints.Count(mark), 0) << mark->objectName().toStdString();
    EXPECT_LE(paints.Count(Window->LTime), times.size() + 5);
    EXPECT_LE(paints.Count(Window->eLoopStart), times.size());
    EXPECT_LE(paints.Count(Window->eLoopEnd), times.size());
    EXPECT_LE(paints.Count(Window->TrackBar1), times.size() + 5);
  }
  EXPECT_EQ(ShownPixels(Window.get()), FreshPixels(Window.get()));
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
}

// Run as the event loop runs it, the queue only when a wake-up was handed out: the reports that change
// nothing shown wake nobody, and yet at every millisecond the window shows the time of the position
// heard (within the block the device plays) and its slider's handle where that position puts it, and
// the report whose sound passes the end mark pauses every track at once.
TEST_F(PlayingRepaint, ReportsThatChangeNothingShownWakeNobodyAndTheWindowStillShowsEveryPositionOnTime) {
  ShowWindowWithALongSong();
  // Within the tenth of 0:03.0 (block ends 133120, 134144, 135168): the report that passes it shows
  // the same time as the one before.
  const int64_t end = 134144 + 17;
  Window->SetLoopEnd(end);
  int wakeups = 0;
  MainThreadDispatch::SetWakeupHandler([&] { ++wakeups; });
  Window->btnStartPause->click();
  TALWavePlayer& first = Window->WavePlayers().Player(0);
  int handled = 0;
  int reports = 0;
  int64_t position = first.GetCurrentSample();
  for (int ms = 0; ms < 4000 && !first.GetPaused(); ++ms) {
    Engine.Advance(1);
    DeviceClock->Advance(std::chrono::milliseconds(1));
    Window->ALAudioOut1->WaitForWaveThread();
    if (wakeups > handled) {
      handled = wakeups;
      Engine.RunQueued();
    }
    QCoreApplication::processEvents();
    if (first.GetPaused()) break;
    if (first.GetCurrentSample() != position) ++reports;
    position = first.GetCurrentSample();
    const int64_t heard = Window->HeardSample();
    ASSERT_LE(heard, end) << "still playing past the end mark at " << ms << " ms";
    if (reports == 0) continue;  // the time shows "0:00" from the form until the first report
    // Within the block the device plays: a report that changes nothing shown was judged on how far the
    // player ran ahead when the window last showed a position, which moves by up to a block.
    const QString shown = Window->LTime->text();
    ASSERT_TRUE(shown == SampleToTimeText(first, heard) || shown == SampleToTimeText(first, heard - 1024) ||
                shown == SampleToTimeText(first, heard + 1024))
        << ms << " ms: " << shown.toStdString() << " for " << heard;
    const auto [from, to] = Window->TrackBar1->ValuesWithTheSameHandle();
    ASSERT_LE(from, heard + 1024) << ms << " ms";
    ASSERT_GE(to, heard - 1024) << ms << " ms";
  }
  MainThreadDispatch::SetWakeupHandler(nullptr);
  Engine.RunQueued();
  EXPECT_TRUE(first.GetPaused());
  EXPECT_EQ(first.GetCurrentSample(), 0);
  EXPECT_EQ(Window->LTime->text(), SampleToTimeText(first, 0));
  EXPECT_GT(reports, 120);
  EXPECT_LT(wakeups, reports / 2);
}
