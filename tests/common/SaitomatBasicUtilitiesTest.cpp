/*
 * Tests the song folder lookup, the JSON file loader and the message sink. Before each test, the
 * fixture points XDG_DATA_HOME at a fresh temporary directory and removes the variable afterwards.
 * GetSongFolder therefore resolves inside that directory, and SongFolder and JsonFile are that one
 * fixture under two names. LoadJsonFile must return nullptr for text that is not a single JSON
 * value, and raise for files it cannot open or that exceed kMaxJsonFileSize. ShowMsg passes text
 * to a handler that can be replaced.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "common/FileErrors.h"
#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"

namespace {

// Points the XDG data home at a temporary folder for the test's lifetime.
class SongFolderEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // A temporary directory that could not be made stops the test before it can touch the real
    // data home.
    ASSERT_TRUE(FData.isValid());
    // The final 1 lets the value overwrite any existing one.
    setenv("XDG_DATA_HOME", FData.path().toUtf8().constData(), 1);
  }
  // Removing the variable means the next test sees only the value from its own SetUp.
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  QString WriteFile(const QString& name, const QByteArray& bytes) {
    const QString path = FData.filePath(name);
    QFile file(path);
    // WriteOnly truncates, so the tests can reuse a name such as "Track.json" for each case.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  QTemporaryDir FData;
};

using SongFolder = SongFolderEnvironment;
using JsonFile = SongFolderEnvironment;

}  // namespace

// The folder is the data home plus "Saitomat" with a trailing delimiter, created on the first
// call. A second call finds it and leaves what it holds.
TEST_F(SongFolder, IsSaitomatInTheDataHomeEndingInADelimiterAndCreatedOnce) {
  const QString expected = FData.path() + "/Saitomat/";
  EXPECT_FALSE(QFileInfo::exists(expected));
  EXPECT_EQ(GetSongFolder(), expected);
  EXPECT_TRUE(QFileInfo(expected).isDir());

  QFile marker(expected + "song.txt");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  EXPECT_EQ(GetSongFolder(), expected);
  EXPECT_TRUE(QFileInfo::exists(expected + "song.txt"));
}

// When a parent is missing, nothing is created, yet the path is still returned without raising.
TEST_F(SongFolder, MissingParentIsNotCreatedAndThePathIsReturnedAllTheSame) {
  const QString home = FData.path() + "/missing/share";
  setenv("XDG_DATA_HOME", home.toUtf8().constData(), 1);
  EXPECT_EQ(GetSongFolder(), home + "/Saitomat/");
  EXPECT_FALSE(QFileInfo::exists(FData.path() + "/missing"));
}

// A symbolic link to a directory counts as the folder and is left as a link.
TEST_F(SongFolder, LinkToAFolderCountsAsTheFolder) {
  ASSERT_TRUE(QDir().mkpath(FData.path() + "/elsewhere"));
  ASSERT_TRUE(QFile::link(FData.path() + "/elsewhere", FData.path() + "/Saitomat"));
  EXPECT_EQ(GetSongFolder(), FData.path() + "/Saitomat/");
  EXPECT_TRUE(QFileInfo(FData.path() + "/Saitomat").isSymLink());
}

TEST_F(JsonFile, ByteOrderMarkAndEmptyObjectGiveAnEmptyObject) {
  const auto document = LoadJsonFile(WriteFile("Track.json", "\xEF\xBB\xBF{}"));
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(document->IsObject());
  EXPECT_EQ(document->MemberCount(), 0u);

  // A UTF-16 little-endian mark is honoured, so the parser receives the decoded text.
  const auto utf16 =
      LoadJsonFile(WriteFile("utf16.json", QByteArray("\xFF\xFE{\0\"\0T\0\"\0:\0\"\0\xFC\0\"\0}\0", 20)));
  ASSERT_NE(utf16, nullptr);
  EXPECT_EQ(JsonGetText(utf16.get(), "T"), QString::fromUtf8("ü"));
}

TEST_F(JsonFile, TextThatIsNotJsonGivesNone) {
  // A syntax error, an empty file, two values, 200000 nested brackets and a raw NUL inside a
  // string each give nullptr instead of raising.
  for (const QByteArray& bytes : {QByteArray("{\"Title\": }"), QByteArray(""), QByteArray("{} {}"),
                                  QByteArray(200000, '['), QByteArray("{\"a\": \"\0\"}", 10)}) {
    EXPECT_EQ(LoadJsonFile(WriteFile("bad.json", bytes)), nullptr) << bytes.left(20).toStdString();
  }
}

TEST_F(JsonFile, Utf8WithoutByteOrderMarkIsReadInTheEightBitCodePage) {
  const auto document = LoadJsonFile(WriteFile("Track.json",
                                               "{\"Title\": \"Gr\xC3\xBC\xC3\x9F"
                                               "e\"}\r\n"));
  ASSERT_NE(document, nullptr);
  // Without a mark, each two-byte UTF-8 sequence comes out as two Windows-1252 characters.
  EXPECT_EQ(JsonGetText(document.get(), "Title"), QString::fromUtf8("GrÃ¼ÃŸe"));
}

TEST_F(JsonFile, LineEndsAndEncodingsGiveTheSameDocument) {
  // Line ends of every kind between tokens; the Windows-1252 letters that differ from Latin-1; UTF-16
  // in both byte orders.
  const struct {
    const char* name;
    QByteArray bytes;
    QString title;
  } cases[] = {
      {"CR", "{\r\"Title\":\r\"a\"\r}", "a"},
      {"LF and CR LF", "{\n\"Title\": \"a\"\r\n}\n", "a"},
      {"Windows-1252", "{\"Title\": \"\x80 \x96 \xFC\"}", QString::fromUtf8("€ – ü")},
      {"UTF-8 mark", "\xEF\xBB\xBF{\"Title\": \"\xE2\x82\xAC\"}", QString::fromUtf8("€")},
      {"UTF-16 BE", QByteArray("\xFE\xFF\0{\0\"\0T\0i\0t\0l\0e\0\"\0:\0\"\x20\xAC\0\"\0}", 28),
       QString::fromUtf8("€")},
  };
  for (const auto& c : cases) {
    // The case name labels any failure inside this iteration.
    SCOPED_TRACE(c.name);
    const auto document = LoadJsonFile(WriteFile("Track.json", c.bytes));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(JsonGetText(document.get(), "Title"), c.title);
  }
  // A line end may not stand raw inside a string, whichever kind.
  for (const QByteArray& bytes : {QByteArray("{\"Title\": \"a\rb\"}"), QByteArray("{\"Title\": \"a\nb\"}")})
    EXPECT_EQ(LoadJsonFile(WriteFile("bad.json", bytes)), nullptr);
}

TEST_F(JsonFile, FileAboveTheLimitIsRefusedNamingIt) {
  QByteArray atLimit = "{\"Title\": \"a\"}";
  // The spaces pad the file to exactly kMaxJsonFileSize bytes. Trailing whitespace is valid JSON,
  // so the file still parses.
  atLimit.append(QByteArray(static_cast<qsizetype>(kMaxJsonFileSize) - atLimit.size(), ' '));
  const auto document = LoadJsonFile(WriteFile("Track.json", atLimit));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(JsonGetText(document.get(), "Title"), "a");

  // One byte over the limit raises EReadError, whose message names the path and the limit.
  const QString path = WriteFile("Track.json", atLimit + ' ');
  try {
    LoadJsonFile(path);
    ADD_FAILURE() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Datei %1 ist größer als 4 MiB.").arg(path));
  }
}

TEST_F(JsonFile, MissingFileRaisesTheFileError) {
  const QString path = FData.filePath("nicht/da.json");
  try {
    LoadJsonFile(path);
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    // Only the prefix is fixed; rfind from 0 returning 0 is a starts-with check.
    EXPECT_EQ(std::string(e.what()).rfind("Datei " + path.toStdString() + " kann nicht geöffnet werden. ", 0),
              0u)
        << e.what();
  }
}

// SetShowMsgHandler returns the handler it replaces. The test puts back the program's handler so
// later tests are unaffected. With an empty handler, ShowMsg writes to standard error with a
// "Saitomat: " prefix and a newline.
TEST(ShowMsg, HandsTheTextToTheSetHandlerAndWithoutOneWritesItToStandardError) {
  QStringList handled;
  const TShowMsgHandler before = SetShowMsgHandler([&](const QString& text) { handled << text; });
  ShowMsg("Fehler beim Downloaden der Songlist.");
  EXPECT_EQ(handled, QStringList{"Fehler beim Downloaden der Songlist."});
  EXPECT_NE(SetShowMsgHandler(before), nullptr);  // answers the handler it replaces

  const TShowMsgHandler program = SetShowMsgHandler({});
  testing::internal::CaptureStderr();
  ShowMsg("Größe");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Saitomat: Größe\n");
  SetShowMsgHandler(program);
}
