#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoWidget>

#include "player/MediaPlayer.h"
#include "player/MediaPlayerControl.h"
#include "tests/player/MediaClip.h"

namespace {

constexpr int64_t kUnitsPerMs = 10000;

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

// The video widget (and with it the OpenGL renderer) is made with the first file, never before.
TEST(MediaPlayer, TheViewGetsItsVideoWidgetWithTheFirstFile) {
  QTemporaryDir dir;
  const QString clip = MakeClip(dir.path());
  ASSERT_FALSE(clip.isEmpty()) << "ffmpeg could not make the test clip";
  TMediaPlayerControl view;
  TMediaPlayer player(&view);
  player.SetVideoOutput(&view);
  view.resize(160, 120);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  player.SetFileName(QString());
  player.Clear();
  EXPECT_FALSE(view.HasVideoWidget());
  EXPECT_TRUE(view.findChildren<QVideoWidget*>().isEmpty());

  player.SetFileName(clip);
  ASSERT_TRUE(view.HasVideoWidget());
  QVideoWidget* const widget = view.VideoWidget();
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
