// The window's "Download Songs" button against a song server on 127.0.0.1.

#include <gtest/gtest.h>

#include <QTest>
#include <optional>
#include <string>

#include "download/InputBox.h"
#include "player/SaitomatHauptW.h"
#include "tests/player/TestApplication.h"
#include "tests/support/TestHttpServer.h"

namespace {

class SongDownloadWindow : public SongFolderTest {
 protected:
  void SetUp() override {
    SongFolderTest::SetUp();
    SetInputBoxHandler([this](const QString&, const QString&, const QString&) {
      return std::optional<QString>(QStringLiteral("127.0.0.1:%1").arg(FServer.Port()));
    });
  }
  void TearDown() override {
    SetInputBoxHandler({});
    SongFolderTest::TearDown();
  }

  // Serves a song list with one song per title, each with one track, below /lieder/<n>/.
  void ServeLibrary(const QStringList& titles) {
    std::string songs;
    for (int i = 0; i < titles.size(); ++i) {
      const std::string folder = "/lieder/" + std::to_string(i + 1);
      songs +=
          std::string(i > 0 ? ", " : "") + R"({"URL": ")" + FServer.Url(folder + "/Track.json") + R"("})";
      FServer.Serve(folder + "/Track.json",
                    R"({"Title": ")" + titles[i].toStdString() +
                        R"(", "Tracks": [{"Title": "Gitarre", "Filename": "a.wav"}]})");
      FServer.Serve(folder + "/a.wav", "RIFF");
    }
    FServer.Serve("/Songs.json", R"({"Songs": [)" + songs + "]}");
  }

  static QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }

  static QStringList VisibleTabs(const TSaitomatHauptWin& window) {
    QStringList tabs;
    for (int i = 0; i < window.TabControl1->count(); ++i)
      if (window.TabControl1->isTabVisible(i)) tabs << window.TabControl1->tabText(i);
    return tabs;
  }

  TTestHttpServer FServer;
};

}  // namespace

TEST_F(SongDownloadWindow, FirstSongsAppearAndThePlayerTabOpens) {
  ServeLibrary({"Erstes", "Zweites"});
  TSaitomatHauptWin window;
  ASSERT_EQ(VisibleTabs(window), QStringList{"Optionen"});

  QTest::mouseClick(window.btnDownloadSongs, Qt::LeftButton);

  EXPECT_EQ(FMessages, QStringList{"Fertig"});
  EXPECT_EQ(Items(window.ComboBox1), (QStringList{"Erstes", "Zweites"}));
  EXPECT_EQ(VisibleTabs(window), (QStringList{"Player", "Video", "Mixer", "Optionen"}));
  EXPECT_EQ(window.TabControl1->currentWidget(), window.tsPlay);
  EXPECT_TRUE(QFileInfo(SongFolder() + "lieder/2/a.wav").isFile());
}

TEST_F(SongDownloadWindow, DuplicateTitleGivesTheRescansMessageAndLosesNothing) {
  WriteSongFile("alt/Track.json", R"({"Title": "Zweites"})");
  ServeLibrary({"Erstes", "Zweites"});
  TSaitomatHauptWin window;
  window.TabControl1->setCurrentWidget(window.tsOptionen);

  QTest::mouseClick(window.btnDownloadSongs, Qt::LeftButton);

  EXPECT_EQ(FMessages, (QStringList{"Fertig", "Duplikate nicht zulässig"}));
  EXPECT_TRUE(QFileInfo(SongFolder() + "alt/Track.json").isFile());
  EXPECT_TRUE(QFileInfo(SongFolder() + "lieder/1/Track.json").isFile());
  EXPECT_TRUE(QFileInfo(SongFolder() + "lieder/2/Track.json").isFile());
  // The failed rescan skips the rest of the click.
  EXPECT_EQ(window.TabControl1->currentWidget(), window.tsOptionen);
}

TEST_F(SongDownloadWindow, FailedDownloadIsReportedAndSkipsTheRescan) {
  WriteSongFile("alt/Track.json", R"({"Title": "Altes"})");
  TSaitomatHauptWin window;
  window.TabControl1->setCurrentWidget(window.tsOptionen);
  ServeLibrary({"Neues"});
  FServer.Serve("/lieder/1/a.wav", "", 404);

  QTest::mouseClick(window.btnDownloadSongs, Qt::LeftButton);

  EXPECT_EQ(FMessages, QStringList{"HTTP/1.1 404 Not Found"});
  EXPECT_EQ(Items(window.ComboBox1), QStringList{"Altes"});
  EXPECT_EQ(window.TabControl1->currentWidget(), window.tsOptionen);
}
