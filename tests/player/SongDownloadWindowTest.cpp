// The window's "Download Songs" button against a song server on 127.0.0.1.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>

#include "common/SaitomatBasicUtilities.h"
#include "download/InputBox.h"
#include "player/SaitomatHauptW.h"
#include "tests/player/TestApplication.h"
#include "tests/support/ModalDialogDriver.h"
#include "tests/support/TestGate.h"
#include "tests/support/TestHttpServer.h"

namespace {

class SongDownloadWindow : public SongFolderTest {
 protected:
  void SetUp() override {
    SongFolderTest::SetUp();
    SetInputBoxHandler([this](const QString&, const QString&, const QString&) {
      ++FInputBoxes;
      return std::optional<QString>(ServerAddress());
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

  QString ServerAddress() const { return QStringLiteral("127.0.0.1:%1").arg(FServer.Port()); }

  TTestHttpServer FServer;
  int FInputBoxes = 0;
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

TEST_F(SongDownloadWindow, AddressIsTypedIntoTheRealInputBox) {
  SetInputBoxHandler({});
  ServeLibrary({"Erstes"});
  TSaitomatHauptWin window;
  const TModalDialogDriver user([&](QWidget* modal) {
    auto* box = qobject_cast<QInputDialog*>(modal);
    if (box == nullptr) return false;
    auto* field = box->findChild<QLineEdit*>();
    field->selectAll();
    QTest::keyClicks(field, ServerAddress() + "  ");
    QTest::keyClick(field, Qt::Key_Return);
    return true;
  });

  QTest::mouseClick(window.btnDownloadSongs, Qt::LeftButton);

  EXPECT_TRUE(user.Done());
  EXPECT_EQ(FMessages, QStringList{"Fertig"});
  EXPECT_EQ(Items(window.ComboBox1), QStringList{"Erstes"});
}

// The dialog shows which file of how many and its bytes; the window behind it takes no clicks;
// Cancel ends the command like a failure: its message, the partial file gone, the files before kept,
// no rescan.
TEST_F(SongDownloadWindow, CancelInTheProgressDialogEndsTheDownloadAndKeepsWhatCameBefore) {
  WriteSongFile("alt/Track.json", R"({"Title": "Altes"})");
  ServeLibrary({"Erstes", "Zweites"});
  const auto gate = std::make_shared<TGate>();
  const TOpenAtEnd openAtEnd(*gate);
  constexpr size_t kChunk = 256 << 10;
  FServer.Route("/lieder/2/a.wav", [gate](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(64 * kChunk, "application/octet-stream",
                                  [gate](size_t offset, size_t, httplib::DataSink& sink) {
                                    // A fetch that is not cancelled ends when the gate's bound passes.
                                    if (offset > 0 && !gate->Wait()) return false;
                                    return sink.write(std::string(kChunk, 'x').data(), kChunk);
                                  });
  });
  // A second box, shown only if a click went through to the window, would end its command at once.
  SetInputBoxHandler([this](const QString&, const QString&, const QString&) {
    return std::optional<QString>(++FInputBoxes == 1 ? ServerAddress() : QString());
  });
  TSaitomatHauptWin window;
  window.show();
  window.TabControl1->setCurrentWidget(window.tsOptionen);
  const TModalDialogDriver user([&](QWidget* modal) {
    // Waits until the dialog shows bytes of the large file.
    if (modal->objectName() != "DownloadProgress" ||
        modal->findChild<QLabel*>("lFile")->text() != "Song 2 von 2, Datei 1 von 1: a.wav" ||
        modal->findChild<QProgressBar*>()->value() <= 0)
      return false;
    EXPECT_EQ(modal->windowModality(), Qt::WindowModal);
    // A click on the window behind the dialog, as the window system delivers it, reaches no handler.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      window.btnDownloadSongs->mapTo(&window, window.btnDownloadSongs->rect().center()));
    QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    return true;
  });

  QTest::mouseClick(window.btnDownloadSongs, Qt::LeftButton);

  EXPECT_TRUE(user.Done());
  EXPECT_EQ(FInputBoxes, 1);
  EXPECT_EQ(FMessages, QStringList{"Der Download wurde abgebrochen."});
  EXPECT_EQ(QDir(SongFolder() + "lieder/2").entryList(QDir::Files | QDir::Hidden), QStringList{"Track.json"});
  EXPECT_TRUE(QFileInfo(SongFolder() + "lieder/1/a.wav").isFile());
  EXPECT_EQ(Items(window.ComboBox1), QStringList{"Altes"});
  EXPECT_EQ(window.TabControl1->currentWidget(), window.tsOptionen);
  EXPECT_EQ(window.findChild<QWidget*>("DownloadProgress"), nullptr);
}

// A Track.json above the size limit on disk: the start reports the scan's failure as for any broken
// Track.json, and the scan names the file.
TEST_F(SongDownloadWindow, TrackJsonAboveTheLimitIsNamedByTheScan) {
  WriteSongFile("gross/Track.json", "{\"Title\": \"Groß\", \"Rest\": \"" +
                                        QByteArray(static_cast<qsizetype>(kMaxJsonFileSize), 'x') + "\"}");
  TSaitomatHauptWin window;
  EXPECT_EQ(FMessages, QStringList{"Fehler beim Downloaden der Songlist."});
  try {
    window.ReadSongList();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()),
              QStringLiteral("Datei %1gross/Track.json ist größer als 4 MiB.").arg(SongFolder()));
  }
}
