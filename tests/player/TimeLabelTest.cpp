#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>

#include "player/TimeLabel.h"
#include "tests/player/PaintCounter.h"

namespace {

// From one character to a text far longer than a box made for the ones before holds.
const QStringList kTexts = {
    "0",   "0:00", "0:00.0", "0:00.1", "1:23.4", "12:34.5", "59:59.9", "9:59.9", "1:00:00.0 bis 1:59:59.9",
    "0:00"};

}  // namespace

// Narrower and wider than the box, and widened while shown.
TEST(TimeLabel, ShowsEveryTextWhereACentredLabelOfItsSizeShowsIt) {
  for (const int width : {305, 900, 60, 20}) {
    QWidget shown;
    QWidget reference;
    for (QWidget* window : {&shown, &reference}) window->resize(width + 48, 40);
    auto* time = new TTimeLabel(&shown);
    auto* plain = new QLabel(&reference);
    plain->setAlignment(Qt::AlignCenter);
    for (QWidget* label : {static_cast<QWidget*>(time), static_cast<QWidget*>(plain)})
      label->setGeometry(24, 10, width, 17);
    for (QWidget* window : {&shown, &reference}) {
      window->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    for (const QString& text : kTexts) {
      time->SetText(text);
      plain->setText(text);
      QCoreApplication::processEvents();
      ASSERT_EQ(ShownPixels(&shown), FreshPixels(&reference))
          << "width " << width << ", " << text.toStdString();
    }
    time->setGeometry(24, 10, width + 101, 17);
    plain->setGeometry(24, 10, width + 101, 17);
    time->SetText("3:21.0");
    plain->setText("3:21.0");
    QCoreApplication::processEvents();
    EXPECT_EQ(ShownPixels(&shown), FreshPixels(&reference)) << "widened from " << width;
  }
}

// As the bracket of the start mark lies over the left end of the window's time label.
TEST(TimeLabel, ANewTextRepaintsNeitherTheLabelsWholeWidthNorWhatLiesThereAndTheSameTextNothing) {
  QWidget window;
  window.resize(402, 60);
  auto* time = new TTimeLabel(&window);
  time->setGeometry(24, 20, 305, 17);
  time->SetText("10:00.0");  // as long as the longest text below: no widening
  auto* bracket = new QLabel("[", &window);
  bracket->setGeometry(24, 27, 17, 22);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  {
    const TPaintCounter paints;
    const QStringList times = {"0:00.0", "0:00.1", "1:23.4", "12:34.5", "59:59.9", "9:59.9", "0:00"};
    for (const QString& text : times) {
      time->SetText(text);
      QCoreApplication::processEvents();
      time->SetText(text);
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(paints.Count(bracket), 0);
    EXPECT_EQ(paints.Count(time), times.size());
  }
  EXPECT_EQ(ShownPixels(&window), FreshPixels(&window));
}
