#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "common/SaitomatBasicUtilities.h"
#include "framework/DefaultErrorReport.h"
#include "framework/Exceptions.h"
#include "framework/MainThreadDispatch.h"
#include "player/MainThreadPump.h"
#include "player/SaitomatApplication.h"
#include "tests/player/TestApplication.h"

using DefaultErrorReport = SongFolderTest;

TEST_F(DefaultErrorReport, ExceptionFromAClickHandlerIsShownAndTheProgramGoesOn) {
  QPushButton button("Load");
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, ReportingExceptions([&](bool) {
    if (++clicks == 1) throw Exception("File existiert nicht: /songs/x/Track.json");
    throw 42;
  }));
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(FMessages, QStringList({"File existiert nicht: /songs/x/Track.json", "Unbekannter Fehler"}));
}

TEST_F(DefaultErrorReport, ExceptionEscapingAnEventIsCaughtByTheApplication) {
  class Failing : public QObject {
   public:
    bool event(QEvent*) override { throw Exception("Wert 'Title' nicht gefunden"); }
  } receiver;
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
  EXPECT_EQ(FMessages, QStringList{"Wert 'Title' nicht gefunden"});
}

// The application object sets its message box as the message hook: the helpers below the window
// show their texts through it without linking any widgets.
TEST(MessageBox, ShowMsgShowsAModalBoxWithTheTextAndOneButton) {
  QString shown;
  int buttons = 0;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown = box->text();
    buttons = static_cast<int>(box->buttons().size());
    box->buttons().first()->click();
  });
  ShowMsg("Fertig");
  EXPECT_EQ(shown, "Fertig");
  EXPECT_EQ(buttons, 1);
}

// The engine's workers (the wave thread, the clocks) have nobody to report to: what they hand to the
// default error report is shown on the UI thread, through the main-thread dispatch.
TEST_F(DefaultErrorReport, ErrorOfAnEngineWorkerThreadIsShownOnTheUiThread) {
  TMainThreadPump pump;
  // Calls that earlier tests left queued (without a pump) go first, so that this report wakes the pump.
  MainThreadDispatch::ProcessQueue();
  FMessages.clear();
  int object = 0;
  std::thread([&] { ReportDefaultError(&object, "Can't restart audio device. - 5 - 5"); }).join();
  EXPECT_TRUE(FMessages.isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(FMessages, QStringList{"Can't restart audio device. - 5 - 5"});
}
