// What the shown window repaints while a song plays: what the progress reports change, and nothing
// else. The clocks are driven by hand (see SongFixture.h) and the window is painted after every
// millisecond, as its event loop would.

#include <gtest/gtest.h>

#include <QSet>
#include <QTest>

#include "tests/player/PaintCounter.h"
#include "tests/player/SongFixture.h"

namespace {

class PlayingRepaint : public PlayingSongTest {};

}  // namespace

// Two seconds are some 86 progress reports, about 20 times; the slider's handle moves a pixel every 27
// reports or so on a three-minute track. The time label reaches three pixels into the slider above it,
// so each new time repaints that strip of the slider, and each move of the handle that strip of the
// time label.
TEST_F(PlayingRepaint, ReportsRepaintTheTimeAndTheEditsWhenTheTimeChangesAndTheSliderWhenItsHandleMoves) {
  WriteSong("Lang", "Lang", {{"Bass", "bass.wav", 44100, 3 * 60 * 44100}});
  MakeWindow();
  Window->setWindowState(Qt::WindowNoState);
  Window->resize(402, 567);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Window->LoadSong(SongFolder() + "Lang");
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
