#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>
#include <QVideoWidget>

#include "player/MediaPlayer.h"
#include "player/MediaPlayerControl.h"
#include "player/VideoFrameView.h"
#include "tests/player/MediaClip.h"

namespace {

constexpr int64_t kUnitsPerMs = 10000;

// The test clip, and a shown view of the given rendering and size whose player shows its pictures
// there (the clip is empty when ffmpeg failed).
struct TShownClipView {
  TShownClipView(TVideoRendering ARendering, QSize ASize)
      : Clip(MakeClip(Dir.path())), View(nullptr, ARendering) {
    Player.SetVideoOutput(&View);
    View.resize(ASize);
    View.show();
  }
  QTemporaryDir Dir;
  QString Clip;
  TMediaPlayerControl View;
  TMediaPlayer Player{&View};
};

}  // namespace

TEST(MediaPlayer, StopAndSeeksInOneHandlerReturnAtOnceAndTheLastPositionIsReached) {
  QTemporaryDir dir;
  const QString clip = MakeClip(dir.path());
  ASSERT_FALSE(clip.isEmpty()) << "ffmpeg could not make the test clip";
  TMediaPlayerControl view;
  TMediaPlayer player(&view);
  player.SetVideoOutput(&view);
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  player.SetFileName(clip);
  EXPECT_EQ(player.FileName(), clip);
  EXPECT_EQ(player.State(), TMediaState::Stopped);

  player.Play();
  EXPECT_EQ(player.State(), TMediaState::Playing);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.CurrentTime() > 200 * kUnitsPerMs; }, 10000));

  // What pausing and keeping in step do with a stopped video: pause, seek, play, pause, seek again.
  QElapsedTimer elapsed;
  elapsed.start();
  player.Stop();
  player.SetCurrentTime(1500 * kUnitsPerMs);
  player.Play();
  player.Stop();
  player.SetCurrentTime(2000 * kUnitsPerMs);
  EXPECT_LT(elapsed.elapsed(), 200) << "a seek waited for the pipeline";
  EXPECT_EQ(player.State(), TMediaState::Stopped);
  EXPECT_EQ(player.CurrentTime(), 2000 * kUnitsPerMs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.Player()->position() == 2000; }, 10000));

  player.Clear();
  EXPECT_EQ(player.State(), TMediaState::Unavailable);
  EXPECT_TRUE(player.FileName().isEmpty());
}

// The video view (and with it a renderer) is made with the first file, never before; with a GPU it
// is Qt's video widget.
TEST(MediaPlayer, TheViewGetsItsVideoWidgetWithTheFirstFile) {
  TShownClipView shown(TVideoRendering::Gpu, {160, 120});
  ASSERT_FALSE(shown.Clip.isEmpty()) << "ffmpeg could not make the test clip";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.View));
  TMediaPlayerControl& view = shown.View;
  TMediaPlayer& player = shown.Player;
  const QString& clip = shown.Clip;
  player.SetFileName(QString());
  player.Clear();
  EXPECT_FALSE(view.HasVideoView());
  EXPECT_TRUE(view.findChildren<QVideoWidget*>().isEmpty());

  player.SetFileName(clip);
  ASSERT_TRUE(view.HasVideoView());
  auto* const widget = qobject_cast<QVideoWidget*>(view.VideoView());
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(player.Player()->videoOutput(), widget);
  QCoreApplication::processEvents();
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->geometry(), view.rect());

  // Later files keep the one widget.
  player.Clear();
  player.SetFileName(clip);
  EXPECT_EQ(view.findChildren<QVideoWidget*>(), QList<QVideoWidget*>{widget});
  EXPECT_EQ(player.Player()->videoOutput(), widget);
}

// Without a GPU the view paints the frames itself: the clip's picture, scaled to fit and centred on
// black.
TEST(MediaPlayer, WithoutAGpuTheViewPaintsTheFramesItself) {
  TShownClipView shown(TVideoRendering::Cpu, {320, 120});  // twice as wide as the 160 × 120 clip
  ASSERT_FALSE(shown.Clip.isEmpty()) << "ffmpeg could not make the test clip";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.View));
  TMediaPlayerControl& view = shown.View;
  TMediaPlayer& player = shown.Player;
  const QString& clip = shown.Clip;
  EXPECT_FALSE(view.HasVideoView());

  player.SetFileName(clip);
  auto* const frameView = dynamic_cast<TVideoFrameView*>(view.VideoView());
  ASSERT_NE(frameView, nullptr);
  EXPECT_TRUE(view.findChildren<QVideoWidget*>().isEmpty());
  EXPECT_EQ(player.Player()->videoOutput(), static_cast<QObject*>(frameView->VideoSink()));
  player.Play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frameView->Picture().isNull(); }, 10000));
  EXPECT_EQ(frameView->Picture().size(), QSize(160, 120));
  EXPECT_EQ(frameView->geometry(), view.rect());

  // The picture fills the middle 160 columns; black bars of 80 columns each side.
  const QImage painted = frameView->grab().toImage();
  ASSERT_EQ(painted.size(), QSize(320, 120));
  EXPECT_EQ(painted.pixel(10, 60), qRgb(0, 0, 0));
  EXPECT_EQ(painted.pixel(309, 60), qRgb(0, 0, 0));
  int lit = 0;
  for (int x = 80; x < 240; x += 4) lit += qGray(painted.pixel(x, 60)) > 32;
  EXPECT_GT(lit, 20) << "the clip's picture is not shown";
  player.Clear();
}
