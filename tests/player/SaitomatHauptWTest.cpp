/*
 * Tests the main window TSaitomatHauptWin against the song folder of the SongFolderTest fixture;
 * messages the window shows are collected in FMessages. Building the window scans the folder for
 * Track.json files and lists their titles in ComboBox1. It then shows the song tabs only when a
 * song was found. A scan failure while the window is being built shows one message and keeps the
 * songs found before the failure, while a later ReadSongList call throws the failure itself.
 * Further tests pin the form's named controls to their texts, geometry and anchoring on resize.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTest>
#include <cstdio>
#include <functional>
#include <string>

#include "framework/Exceptions.h"
#include "player/SaitomatHauptW.h"
#include "tests/player/TestApplication.h"

namespace {

// Texts of all items in index order, so the tests can compare the whole list at once.
QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

class SaitomatHauptWin : public SongFolderTest {
 protected:
  // The tabs of TabControl1 that show, by text.
  static QStringList VisibleTabs(const TSaitomatHauptWin& window) {
    QStringList tabs;
    for (int i = 0; i < window.TabControl1->count(); ++i) {
      // Hidden tabs still count in count(), so visibility must be checked tab by tab.
      if (window.TabControl1->isTabVisible(i)) tabs << window.TabControl1->tabText(i);
    }
    return tabs;
  }
};

}  // namespace

TEST_F(SaitomatHauptWin, EmptySongFolderShowsOnlyOptionenAndNoMessage) {
  QDir(SongFolder()).removeRecursively();
  TSaitomatHauptWin window;
  // Building the window creates the missing song folder again.
  EXPECT_TRUE(QFileInfo(SongFolder()).isDir());
  EXPECT_EQ(window.ComboBox1->count(), 0);
  EXPECT_FALSE(window.AreSongsDownloaded());
  EXPECT_FALSE(window.IsSongLoaded());
  EXPECT_EQ(window.FirstWavePlayer(), nullptr);
  EXPECT_EQ(VisibleTabs(window), QStringList{"Optionen"});
  EXPECT_EQ(window.TabControl1->currentWidget(), window.tsOptionen);
  EXPECT_TRUE(FMessages.isEmpty());
  EXPECT_FALSE(window.btnStartPause->isEnabled());
  EXPECT_FALSE(window.gbStart->isEnabled());
  EXPECT_FALSE(window.gbEnde->isEnabled());
  // The window starts maximized; tests that need a known size must first clear that state.
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
}

TEST_F(SaitomatHauptWin, SongsListInScanOrderWithTheFirstSelected) {
  // Scan order: a folder's own Track.json, then its sub-folders by name, ignoring case.
  WriteSongFile("beta/Track.json", R"({"Title": "Zweites"})");
  // The leading UTF-8 byte order mark must not keep the title from being read; the song sits two
  // levels down, so the scan goes into sub-folders.
  WriteSongFile("Alpha/deep/Track.json", "\xEF\xBB\xBF{\"Title\": \"Erstes\"}");
  WriteSongFile("Gamma/Track.json", R"({"Title": "zweites"})");
  // Only the exact name Track.json is read: the lower-case name and the .bak file add no songs.
  WriteSongFile("Gamma/track.json", R"({"Title": "klein geschrieben, nicht gefunden"})");
  WriteSongFile("Gamma/Track.json.bak", R"({"Title": "nicht gefunden"})");
  TSaitomatHauptWin window;
  EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("|").toStdString();
  // Alpha, beta and Gamma sort by name ignoring case, while "Zweites" and "zweites" are both kept,
  // so titles count as duplicates only when they match exactly.
  EXPECT_EQ(Items(window.ComboBox1), QStringList({"Erstes", "Zweites", "zweites"}));
  EXPECT_EQ(window.ComboBox1->currentIndex(), 0);
  EXPECT_TRUE(window.AreSongsDownloaded());
  EXPECT_EQ(VisibleTabs(window), QStringList({"Player", "Video", "Mixer", "Optionen"}));
  EXPECT_EQ(window.TabControl1->currentWidget(), window.tsPlay);
  // Start stays disabled because listing songs does not load one.
  EXPECT_FALSE(window.btnStartPause->isEnabled());
}

TEST_F(SaitomatHauptWin, ScanFailureShowsOneMessageAndKeepsTheSongsFoundBefore) {
  const struct {
    const char* name;
    QByteArray failing;
    std::string rescanMessage;
  } cases[] = {
      {"duplicate title", R"({"Title": "Erstes"})", "Duplikate nicht zulässig"},
      {"invalid JSON", R"({"Title": "Zweites",)", "Wert 'Title' nicht gefunden"},
      {"no title", R"({"Titel": "Zweites"})", "Wert 'Title' nicht gefunden"},
      {"title not text", R"({"Title": 2})", "Konvertierung von number in string wird nicht unterstützt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(SongFolder()).removeRecursively();
    FMessages.clear();
    WriteSongFile("a/Track.json", R"({"Title": "Erstes"})");
    // Only the middle folder varies, so each case shows that the song before it is kept and the
    // one after it is not reached.
    WriteSongFile("b/Track.json", c.failing);
    WriteSongFile("c/Track.json", R"({"Title": "Drittes"})");

    TSaitomatHauptWin window;
    EXPECT_EQ(FMessages, QStringList{"Fehler beim Downloaden der Songlist."});
    EXPECT_EQ(Items(window.ComboBox1), QStringList{"Erstes"});
    // After a failed scan no song is selected, although one is listed.
    EXPECT_EQ(window.ComboBox1->currentIndex(), -1);
    // One song found is enough to show the song tabs.
    EXPECT_EQ(VisibleTabs(window), QStringList({"Player", "Video", "Mixer", "Optionen"}));

    // A scan outside the start raises the failure itself and leaves the tabs alone.
    window.TabControl1->setCurrentWidget(window.tsMixer);
    // Called directly, the scan throws its own message instead of showing the generic one.
    try {
      window.ReadSongList();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.rescanMessage);
    }
    EXPECT_EQ(Items(window.ComboBox1), QStringList{"Erstes"});
    EXPECT_EQ(window.ComboBox1->currentIndex(), -1);
    // The mixer tab chosen above stays current: a rescan does not reset the tabs.
    EXPECT_EQ(window.TabControl1->currentWidget(), window.tsMixer);
  }
}
// A song folder that cannot be made or read fails the scan at its first step: the start shows the
// scan's message and an empty list; a later scan raises the failure, which names the folder.
TEST_F(SaitomatHauptWin, SongFolderThatCannotBeReadFailsTheScanNamingIt) {
  // HOME is saved because the third case unsets it; it is restored at the end of every iteration.
  const QByteArray home = qgetenv("HOME");
  const QString data = FData.path();
  const struct {
    const char* name;
    std::function<bool()> prepare;  // false: the case cannot be made here
    QString folder;
  } cases[] = {
      {"parent of the data home missing",
       [&] { return qputenv("XDG_DATA_HOME", (data + "/fehlt/tief").toUtf8()); },
       data + "/fehlt/tief/Saitomat/"},
      {"Saitomat is a file",
       [&] {
         // A plain file named Saitomat keeps a folder of that name from being made.
         QFile file(data + "/Saitomat");
         return file.open(QIODevice::WriteOnly);
       },
       data + "/Saitomat/"},
      {"HOME unset",
       [&] {
         qunsetenv("XDG_DATA_HOME");
         qunsetenv("HOME");
         return !QFileInfo::exists("/.local/share");  // the data home falls back to the root folder
       },
       "/.local/share/Saitomat/"},
      {"song folder without read rights",
       [&] {
         QDir().mkpath(SongFolder());
         QFile::setPermissions(SongFolder(), QFileDevice::WriteOwner | QFileDevice::ExeOwner);
         return access(SongFolder().toUtf8(), R_OK) != 0;  // root reads it all the same
       },
       data + "/Saitomat/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(SongFolder()).removeRecursively();
    // Removes the file from the second case so it cannot affect the next one.
    QFile::remove(data + "/Saitomat");
    FMessages.clear();
    if (!c.prepare()) {
      // The line is printed in gtest's own style, but the test still passes.
      std::printf("[  SKIPPED ] %s: cannot be made here\n", c.name);
      continue;
    }
    {
      TSaitomatHauptWin window;
      EXPECT_EQ(FMessages, QStringList{"Fehler beim Downloaden der Songlist."});
      EXPECT_EQ(window.ComboBox1->count(), 0);
      EXPECT_EQ(VisibleTabs(window), QStringList{"Optionen"});
      try {
        window.ReadSongList();
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        // The message must name the folder the window tried to open, with a trailing slash.
        EXPECT_TRUE(
            QString::fromUtf8(e.what()).startsWith("Ordner " + c.folder + " kann nicht geöffnet werden. "))
            << e.what();
      }
    }
    // Gives back read rights so that the next iteration's removeRecursively and the fixture's
    // cleanup can delete the folder.
    QFile::setPermissions(SongFolder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A null value means HOME was unset at the start, so it is set again only if it existed.
    if (!home.isNull()) qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", data.toUtf8());
  }
}

// The window is built on an empty folder, so only the rescan and UpdateControls can bring in the
// new song and its tabs.
TEST_F(SaitomatHauptWin, RescanAfterSongsAppearShowsTheSongTabs) {
  TSaitomatHauptWin window;
  WriteSongFile("neu/Track.json", R"({"Title": "Neu"})");
  window.ReadSongList();
  window.UpdateControls();
  EXPECT_EQ(Items(window.ComboBox1), QStringList{"Neu"});
  EXPECT_EQ(window.ComboBox1->currentIndex(), 0);
  EXPECT_EQ(VisibleTabs(window), QStringList({"Player", "Video", "Mixer", "Optionen"}));
}

TEST_F(SaitomatHauptWin, FormHoldsItsControlsByNameWithTextAndPlace) {
  TSaitomatHauptWin window;
  EXPECT_EQ(window.objectName(), "SaitomatHauptWin");
  EXPECT_EQ(window.windowTitle(), "Saitomat");
  // The expected rectangles are relative to each control's parent, as QWidget::geometry is.
  const struct {
    const char* name;
    QString text;
    QRect rect;
  } controls[] = {
      {"Button2", "Load", {272, 38, 57, 25}},
      {"btnStartPause", "Start", {136, 136, 80, 25}},
      {"btnSetStartTime", "Set", {88, 30, 57, 22}},
      {"btnSetEndtime", "Set", {88, 34, 57, 22}},
      {"btnDownloadSongs", "Download Songs", {16, 30, 161, 35}},
      {"Button3", "Button3", {17, 17, 80, 22}},
      {"ComboBox1", "", {24, 40, 233, 22}},
      {"eLoopStart", "", {16, 30, 57, 22}},
      {"eLoopEnd", "", {16, 34, 57, 22}},
      {"gbStart", "Start", {24, 174, 161, 67}},
      {"gbEnde", "Ende", {200, 174, 161, 67}},
      {"tabControlChannels", "", {16, 38, 305, 113}},
      {"lChannelEin", "Ein", {16, 6, 25, 17}},
      {"lChannelVolume", "Lautstärke", {64, 6, 169, 17}},
      {"cbChannelActive", "", {16, 32, 33, 20}},
      {"tbChannelVolume", "", {64, 32, 225, 19}},
      {"cbAutomatischNeuStarten", "", {16, 88, 33, 20}},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    const auto* control = window.findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), c.rect);
    // Buttons, labels and group boxes have their text checked; controls of other types, such as
    // the combo box, are checked for geometry only.
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
      EXPECT_EQ(button->text(), c.text);
    }
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
      EXPECT_EQ(label->text(), c.text);
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(control)) {
      EXPECT_EQ(box->title(), c.text);
    }
  }
  EXPECT_EQ(window.LTime->text(), "0:00");
  EXPECT_EQ(window.lLoopStart->text(), "[");
  EXPECT_EQ(window.lLoopEnd->text(), "]");
  EXPECT_EQ(window.lLoopStartTime->text(), "0:00.0");
  EXPECT_EQ(window.lLoopEndTime->text(), "0:00.0");
  EXPECT_EQ(window.lLoopStart->pos(), QPoint(24, 103));
  EXPECT_EQ(window.lLoopEndTime->pos(), QPoint(290, 108));
  EXPECT_EQ(window.Label4->text(), "Automatisch neu starten");
  // isVisibleTo checks that these controls are hidden on their page, whether or not the window
  // itself is shown.
  EXPECT_FALSE(window.cbAutomatischNeuStarten->isVisibleTo(window.tsOptionen));
  EXPECT_FALSE(window.Label4->isVisibleTo(window.tsOptionen));
  EXPECT_FALSE(window.cbAutomatischNeuStarten->IsChecked());
  EXPECT_TRUE(window.cbChannelActive->IsChecked());
  EXPECT_EQ(window.tbChannelVolume->Min(), 0);
  EXPECT_EQ(window.tbChannelVolume->Max(), 1);
  EXPECT_EQ(window.tbChannelVolume->Value(), 0.5);
  EXPECT_FALSE(window.tabControlChannels->IsTabVisible(window.TabItem1));
  EXPECT_FALSE(window.TabControl1->IsTabVisible(window.tsDebug));
  EXPECT_NE(window.findChild<QMediaPlayer*>("Videoplayer"), nullptr);
  // No video renderer until a video is loaded.
  EXPECT_FALSE(window.MediaPlayerControl1->HasVideoView());
  EXPECT_EQ(window.Videoplayer.State(), TMediaState::Unavailable);
}

TEST_F(SaitomatHauptWin, AnchoredControlsFollowTheWindowSize) {
  TSaitomatHauptWin window;
  // The constructor maximizes the window, so its state is cleared first or the resize would not
  // take effect.
  window.setWindowState(Qt::WindowNoState);
  window.resize(402, 567);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.TrackBar1->geometry(), QRect(24, 80, 305, 19));
  EXPECT_EQ(window.MediaPlayerControl1->geometry(), QRect(24, 264, 329, 257));

  window.resize(502, 617);
  // Lets the resize event lay out the anchored children before their geometry is read.
  QCoreApplication::processEvents();
  // The window grew by 100 × 50: the slider and time label follow the right edge (305 to 405
  // wide), the video view follows both right and bottom edges (329 × 257 to 429 × 307), and
  // Button2 keeps its place and size.
  EXPECT_EQ(window.TrackBar1->geometry(), QRect(24, 80, 405, 19));
  EXPECT_EQ(window.LTime->geometry(), QRect(24, 96, 405, 17));
  EXPECT_EQ(window.MediaPlayerControl1->geometry(), QRect(24, 264, 429, 307));
  EXPECT_EQ(window.Button2->geometry(), QRect(272, 38, 57, 25));
}
