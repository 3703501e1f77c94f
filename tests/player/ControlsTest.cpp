/*
 * Tests the player's slider and tab control through their own calls and through simulated user
 * input. The TTrackBar tests check three things: positions are kept as exact doubles beyond the
 * int range, OnChange reports only real changes, and integer slider moves map back to positions or
 * fractions. A further TTrackBar test checks that the slider repaints only when its drawn handle
 * moves and that the screen always matches a fresh paint. The TTabControl tests check where
 * OnClick comes from and that a hidden tab stays hidden when it becomes current again.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTabBar>
#include <QTest>
#include <vector>

#include "player/TabControl.h"
#include "player/TrackBar.h"
#include "tests/player/PaintCounter.h"

TEST(TrackBar, HoldsSamplePositionsBeyondTwoToTheThirtyOneExactlyAndReportsOnlyChanges) {
  TTrackBar bar(nullptr);
  std::vector<double> seen;
  bar.OnChange = [&](QObject* sender) {
    EXPECT_EQ(sender, &bar);
    seen.push_back(bar.Value());
  };
  const double big = 4294967296.0 + 3;  // 2^32 + 3 samples
  bar.SetMax(big);
  // 2^32 + 3 is beyond QSlider's int range, but a double holds every integer up to 2^53 exactly,
  // so big - 1 can be compared with EXPECT_EQ.
  bar.SetValue(big - 1);
  // Setting the same value a second time must not raise OnChange; seen gets one entry for both
  // calls.
  bar.SetValue(big - 1);
  EXPECT_EQ(bar.Value(), big - 1);
  bar.SetMax(1000);  // the value is drawn back into the range
  // The clamp from SetMax counts as a change: the second entry is the new maximum, 1000.
  EXPECT_EQ(seen, std::vector<double>({big - 1, 1000}));
}

TEST(TrackBar, DraggingPicksWholePositionsOrFractionsOfASmallRange) {
  TTrackBar positions(nullptr);
  positions.SetMax(2147483647.0);
  positions.setValue(1234567891);  // as the user's drag sets the slider
  // With a maximum of 2^31 - 1, one integer slider step is expected to be one whole position, so
  // the dragged int comes back unchanged.
  EXPECT_EQ(positions.Value(), 1234567891.0);

  TTrackBar volume(nullptr);
  volume.SetMax(1);
  volume.SetValue(0.5);
  int changes = 0;
  // The handler is set after SetValue(0.5), so only the two drags below are counted.
  volume.OnChange = [&](QObject*) { ++changes; };
  volume.setValue(volume.maximum() / 4);
  // A quarter of the integer range of a 0..1 slider is 0.25; EXPECT_DOUBLE_EQ allows for maximum()
  // not dividing evenly by 4.
  EXPECT_DOUBLE_EQ(volume.Value(), 0.25);
  volume.setValue(volume.maximum());
  EXPECT_EQ(volume.Value(), 1.0);
  EXPECT_EQ(changes, 2);
}

// A song's position moves the slider by 1024 samples some 43 times a second; its handle moves a pixel
// only every so many reports.
TEST(TrackBar, RepaintsOnlyWhenItsHandleMovesAndAlwaysShowsItsValue) {
  TTrackBar bar(nullptr);
  bar.resize(305, 19);
  // Three minutes at 44100 Hz are 7,938,000 samples; 300 reports of 1024 reach 307,200, about 3.9
  // % of that range, so the handle on the 305-pixel bar moves only some dozen pixels.
  bar.SetMax(3 * 60 * 44100.0);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QCoreApplication::processEvents();
  int moves = 0;
  int repaints = 0;
  for (int report = 1; report <= 300; ++report) {
    const QImage before = ShownPixels(&bar);
    {
      // The counter lives only around SetValue and its events, so the paints made by ShownPixels
      // and FreshPixels are not counted.
      const TPaintCounter paints;
      bar.SetValue(report * 1024.0);
      QCoreApplication::processEvents();
      repaints += paints.Count(&bar);
    }
    const QImage shown = ShownPixels(&bar);
    ASSERT_EQ(shown, FreshPixels(&bar)) << "after report " << report;
    if (shown != before) ++moves;
  }
  EXPECT_GT(moves, 5);
  // Each repaint must go with a visible change, and each visible change needs a repaint.
  EXPECT_EQ(repaints, moves);
  bar.SetValue(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(ShownPixels(&bar), FreshPixels(&bar));
}

TEST(TabControl, ClickOnItsOwnAreaRaisesOnClickButAClickOnAPageDoesNot) {
  TTabControl tabs(nullptr);
  auto* page = new QLabel("Seite");
  tabs.addTab(page, "Player");
  tabs.resize(400, 300);
  tabs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
  int clicks = 0;
  tabs.OnClick = [&](QObject* sender) {
    EXPECT_EQ(sender, &tabs);
    ++clicks;
  };
  // Right of the only tab, in the tab strip: the tab control's own area.
  QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(380, tabs.tabBar()->height() / 2));
  // The label covers the page, so this click reaches the page and not the tab control.
  QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 1);
}

TEST(TabControl, HiddenTabThatStaysCurrentKeepsItsPageHidden) {
  TTabControl tabs(nullptr);
  auto* templatePage = new QWidget;
  tabs.addTab(templatePage, "TabItem1");
  tabs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
  tabs.SetTabVisible(templatePage, false);
  EXPECT_FALSE(templatePage->isVisible());

  auto* trackPage = new QWidget;
  tabs.addTab(trackPage, "Track");
  tabs.setCurrentWidget(trackPage);
  // Removing the current tab makes the control choose another current page, here the hidden
  // template page, which must still not be shown.
  tabs.removeTab(tabs.indexOf(trackPage));
  delete trackPage;
  EXPECT_EQ(tabs.currentWidget(), templatePage);
  EXPECT_FALSE(templatePage->isVisible());
}
