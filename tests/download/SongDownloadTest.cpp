/*
 * Runs DownloadSongs against the fixture's local test server. The address box answers with the
 * server's address, and Songs.json lists song URLs. Each song's Track.json names track files and
 * an optional video, and each fetched file is written below the song folder at its URL path. The
 * helpers build those JSON documents and serve each file with "Inhalt von " and its name, so a
 * stored file's content shows which request it came from. The cases pin fetch order, URL encoding,
 * refused paths and links, the size limit for JSON, and the messages raised on failures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <string>
#include <vector>

#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"
#include "download/LocalSongPath.h"
#include "download/SongDownloadUtilties.h"
#include "download/WebUtilities.h"
#include "tests/download/DownloadFixture.h"

namespace {

using TRequests = std::vector<std::string>;

class SongDownload : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // Every case reaches the test server unless it sets FAddress itself after SetUp.
    FAddress = ServerAddress();
  }

  // The absolute URL of path on the test server, as the song list holds it.
  std::string Url(const std::string& path) const { return FServer.Url(path); }

  // The song files are UTF-8 with a byte-order mark, as editors on the other system write them
  // (without one they are read in the 8-bit code page).
  static constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

  // Serves a song list of the given song URLs.
  void ServeList(const std::vector<std::string>& urls) {
    // Entries are joined with ", ", so {"u1", "u2"} gives {"URL": "u1"}, {"URL": "u2"}.
    std::string songs;
    for (const std::string& url : urls)
      songs += std::string(songs.empty() ? "" : ", ") + R"({"URL": ")" + url + R"("})";
    // Only the list and the descriptions carry the byte-order mark; track and video files are
    // served without it.
    FServer.Serve("/Songs.json", kUtf8Mark + std::string(R"({"Songs": [)") + songs + "]}");
  }

  // Serves a song's Track.json at folder + "/Track.json" naming files (each served with its name as
  // content) and, when not empty, a video.
  void ServeSong(const std::string& folder, const std::vector<std::string>& files,
                 const std::string& video = "") {
    std::string tracks;
    for (const std::string& file : files) {
      // Names go into the JSON unescaped, so a name may carry its own JSON escape, as the
      // backslash and NUL cases do.
      tracks +=
          std::string(tracks.empty() ? "" : ", ") + R"({"Title": "Spur", "Filename": ")" + file + R"("})";
      // Each file is served at folder + "/" + name, so a name with '/' is served from a sub-path.
      FServer.Serve(folder + "/" + file, "Inhalt von " + file);
    }
    std::string description =
        kUtf8Mark + std::string(R"({"Title": ")") + folder + R"(", "Tracks": [)" + tracks + "]";
    // An empty video leaves the key out; a "Video" of "" is served by hand in the last test.
    if (!video.empty()) {
      description += R"(, "Video": ")" + video + R"(")";
      FServer.Serve(folder + "/" + video, "Inhalt von " + video);
    }
    FServer.Serve(folder + "/Track.json", description + "}");
  }

  // The message of what DownloadSongs raises, or "" when it raises nothing.
  std::string DownloadSongsError() {
    // Any std::exception is caught, so conversion errors and download errors alike come back as
    // their what() text.
    try {
      DownloadSongs();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Matches what ServeSong serves for a file of that name.
  QByteArray Content(const char* file) const { return QByteArray("Inhalt von ") + file; }
};

}  // namespace

TEST_F(SongDownload, SongsLandInTheirMirroredFoldersInTheFetchOrder) {
  ServeList({Url("/lieder/song1/Track.json"), Url("/lieder/song2/Track.json")});
  ServeSong("/lieder/song1", {"Gitarre.wav", "Bass.wav"}, "Video.mp4");
  ServeSong("/lieder/song2", {"Gesang.wav", "stems/Schlagzeug.wav"});
  // A name with "/" reaches a sub-folder that exists already.
  ASSERT_TRUE(QDir().mkpath(SongFolder() + "lieder/song2/stems"));

  // One run shows one box, then fetches the list and, song by song, the description, its tracks in
  // listed order, and the video last.
  DownloadSongs();

  EXPECT_EQ(FInputBoxes, QStringList{QStringLiteral("Adresse|Bitte die Download-Adresse angeben:|") +
                                     kDefaultDownloadAddress});
  EXPECT_EQ(FServer.Requests(),
            (TRequests{"/Songs.json", "/lieder/song1/Track.json", "/lieder/song1/Gitarre.wav",
                       "/lieder/song1/Bass.wav", "/lieder/song1/Video.mp4", "/lieder/song2/Track.json",
                       "/lieder/song2/Gesang.wav", "/lieder/song2/stems/Schlagzeug.wav"}));
  // FilesBelow sorts, so this list is alphabetical, not in fetch order; the list file sits at the
  // top of the song folder.
  EXPECT_EQ(FilesBelow(SongFolder()),
            (QStringList{"Songs.json", "lieder/song1/Bass.wav", "lieder/song1/Gitarre.wav",
                         "lieder/song1/Track.json", "lieder/song1/Video.mp4", "lieder/song2/Gesang.wav",
                         "lieder/song2/Track.json", "lieder/song2/stems/Schlagzeug.wav"}));
  EXPECT_EQ(ReadFile(SongFolder() + "lieder/song1/Gitarre.wav"), Content("Gitarre.wav"));
  // The track named with '/' lands in the sub-folder this test created beforehand.
  EXPECT_EQ(ReadFile(SongFolder() + "lieder/song2/stems/Schlagzeug.wav"), Content("stems/Schlagzeug.wav"));
  EXPECT_EQ(FMessages, QStringList{"Fertig"});
}

TEST_F(SongDownload, EmptyAddressDoesNothingAtAll) {
  FAddress = QString();
  // An empty answer ends the command after the single box: no request, no file and no message.
  DownloadSongs();
  EXPECT_EQ(FInputBoxes.size(), 1);
  EXPECT_TRUE(FServer.Requests().empty());
  EXPECT_TRUE(FilesBelow(SongFolder()).isEmpty());
  EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(SongDownload, AddressIsUsedAsTyped) {
  // A path behind the host name, with a blank and an umlaut in it, and blanks around it.
  FServer.Serve("/Meine Bänd/Songs.json", R"({"Songs": []})");
  // Blanks and the tab around the address are dropped, while the blank and umlaut inside the path
  // go out percent-encoded (Targets) and decode back to the written path (Requests).
  FAddress = "  " + ServerAddress() + "/Meine Bänd \t";
  DownloadSongs();
  EXPECT_EQ(FServer.Targets(), TRequests{"/Meine%20B%C3%A4nd/Songs.json"});
  EXPECT_EQ(FServer.Requests(), TRequests{"/Meine Bänd/Songs.json"});
  EXPECT_EQ(FMessages, QStringList{"Fertig"});

  // Blanks alone are no address.
  FAddress = QStringLiteral("  ");
  // An answer of blanks only counts as no address: Targets stays at one entry and no second
  // "Fertig" appears.
  DownloadSongs();
  EXPECT_EQ(FServer.Targets().size(), 1u);
  EXPECT_EQ(FMessages, QStringList{"Fertig"});
}

TEST_F(SongDownload, NamesWithBlanksUmlautsAndReservedCharactersArriveAsWritten) {
  // A song URL as a person writes it, and one that is a valid URL already (sent as it is; its local
  // folder is its text, as the folder rule takes it).
  const std::string written = "/lieder/Grüne Wiese/Track.json";
  const std::string valid = "/lieder/Take%20%232/Track.json";
  ServeList({Url(written), Url(valid)});
  const std::vector<std::string> names{"Spur 1 – Bass.wav", "50% Mix.wav",      "A+B & C.wav",
                                       "Take #2.wav",       "semi;colon=1.wav", "Frage?.wav"};
  ServeSong("/lieder/Grüne Wiese", names, "Video (ä).mp4");
  ServeSong("/lieder/Take #2", {"%41.wav"});

  DownloadSongs();

  EXPECT_EQ(FMessages, QStringList{"Fertig"});
  // Written names are percent-encoded, '%', '+', '&', '#', ';', '=', '?' and the UTF-8 of the dash
  // included, while the already valid song URL goes out unchanged; a file name below it such as
  // "%41.wav" is still encoded, to %2541.
  EXPECT_EQ(
      FServer.Targets(),
      (TRequests{
          "/Songs.json", "/lieder/Gr%C3%BCne%20Wiese/Track.json",
          "/lieder/Gr%C3%BCne%20Wiese/Spur%201%20%E2%80%93%20Bass.wav",
          "/lieder/Gr%C3%BCne%20Wiese/50%25%20Mix.wav", "/lieder/Gr%C3%BCne%20Wiese/A%2BB%20%26%20C.wav",
          "/lieder/Gr%C3%BCne%20Wiese/Take%20%232.wav", "/lieder/Gr%C3%BCne%20Wiese/semi%3Bcolon%3D1.wav",
          "/lieder/Gr%C3%BCne%20Wiese/Frage%3F.wav", "/lieder/Gr%C3%BCne%20Wiese/Video%20%28%C3%A4%29.mp4",
          "/lieder/Take%20%232/Track.json", "/lieder/Take%20%232/%2541.wav"}));
  for (const std::string& name : names)
    EXPECT_EQ(ReadFile(SongFolder() + "lieder/Grüne Wiese/" + QString::fromStdString(name)),
              QByteArray::fromStdString("Inhalt von " + name));
  EXPECT_EQ(ReadFile(SongFolder() + "lieder/Grüne Wiese/Video (ä).mp4"), Content("Video (ä).mp4"));
  // The valid URL's local folder keeps its escapes as literal text, and the file keeps its literal
  // name.
  EXPECT_EQ(ReadFile(SongFolder() + "lieder/Take%20%232/%41.wav"), Content("%41.wav"));
}

TEST_F(SongDownload, BackslashNamesAreStoredWhereLoadingLooksAndCannotClimb) {
  ServeList({Url("/s/Track.json")});
  // The C++ "\\\\" is a JSON "\\", one backslash in the name; it acts as a path separator, so the
  // track is fetched and stored as stems/Schlagzeug.wav.
  ServeSong("/s", {"stems\\\\Schlagzeug.wav"});
  ASSERT_TRUE(QDir().mkpath(SongFolder() + "s/stems"));
  FServer.Serve("/s/stems/Schlagzeug.wav", "Schlagzeug");
  DownloadSongs();
  EXPECT_EQ(FServer.Requests(), (TRequests{"/Songs.json", "/s/Track.json", "/s/stems/Schlagzeug.wav"}));
  EXPECT_EQ(FilesBelow(SongFolder()), (QStringList{"Songs.json", "s/Track.json", "s/stems/Schlagzeug.wav"}));

  const struct {
    const char* name;
    std::string url;
    std::string track;
    std::string message;
  } cases[] = {
      {"climbing name", "/s/Track.json", "..\\\\..\\\\evil.wav",
       R"(Unzulässiger Pfad "..\..\evil.wav": ".." ist nicht erlaubt)"},
      {"climbing inside a name", "/s/Track.json", "a\\\\..\\\\..\\\\evil.wav",
       R"(Unzulässiger Pfad "a\..\..\evil.wav": ".." ist nicht erlaubt)"},
      {"absolute name", "/s/Track.json", "\\\\tmp\\\\evil.wav",
       R"(Unzulässiger Pfad "\tmp\evil.wav": absolute Pfade sind nicht erlaubt)"},
      {"climbing song URL", "/x\\\\..\\\\..\\\\..\\\\Track.json", "A.wav",
       R"(Unzulässiger Pfad "x/../../../Track.json": ".." ist nicht erlaubt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces both list and description, so every run checks only its own name.
    FServer.Serve("/Songs.json", R"({"Songs": [{"URL": ")" + Url(c.url) + R"("}]})");
    FServer.Serve("/s/Track.json", R"({"Tracks": [{"Filename": ")" + c.track + R"("}]})");
    // Track names are quoted with their backslashes; the song URL is quoted after URL parsing has
    // turned them into '/'.
    EXPECT_EQ(DownloadSongsError(), c.message);
  }
  // The negative lookahead keeps every path under the data folder that is not below Saitomat/, so
  // an empty result means nothing was written outside the song folder.
  EXPECT_EQ(FilesBelow(FData.path()).filter(QRegularExpression("^(?!Saitomat/)")), QStringList{});
  EXPECT_EQ(FilesBelow(SongFolder()), (QStringList{"Songs.json", "s/Track.json", "s/stems/Schlagzeug.wav"}));
}

TEST_F(SongDownload, ListOrDescriptionAboveTheLimitIsRefusedAndTheOlderFileKept) {
  WriteFile(SongFolder() + "Songs.json", R"({"Songs": []})");
  WriteFile(SongFolder() + "s/Track.json", R"({"Title": "alt", "Tracks": []})");
  // kMaxJsonFileSize + 1 blanks is one byte over the limit, which the message states as 4 MiB.
  const std::string tooLarge(static_cast<size_t>(kMaxJsonFileSize) + 1, ' ');

  FServer.Serve("/Songs.json", tooLarge);
  EXPECT_EQ(DownloadSongsError(), "Die Antwort auf \"" + Url("/Songs.json") +
                                      "\" ist größer als 4 MiB und wird nicht gespeichert.");
  // The refused list is not written, so the earlier Songs.json survives unchanged.
  EXPECT_EQ(ReadFile(SongFolder() + "Songs.json"), R"({"Songs": []})");

  // Now the list is small enough and replaced, and the song's description is the refused file.
  ServeList({Url("/s/Track.json")});
  FServer.Serve("/s/Track.json", tooLarge);
  EXPECT_EQ(DownloadSongsError(), "Die Antwort auf \"" + Url("/s/Track.json") +
                                      "\" ist größer als 4 MiB und wird nicht gespeichert.");
  EXPECT_EQ(ReadFile(SongFolder() + "s/Track.json"), R"({"Title": "alt", "Tracks": []})");
  // No track is fetched after a refused description.
  EXPECT_EQ(FilesBelow(SongFolder()), (QStringList{"Songs.json", "s/Track.json"}));
}

TEST_F(SongDownload, LongNamesUpToTheFileSystemsLimitAreDownloaded) {
  const std::string name = std::string(246, 'n') + ".wav";  // 250 bytes
  ServeList({Url("/s/Track.json")});
  ServeSong("/s", {name});
  DownloadSongs();
  EXPECT_EQ(FMessages, QStringList{"Fertig"});
  EXPECT_EQ(ReadFile(SongFolder() + "s/" + QString::fromStdString(name)),
            QByteArray::fromStdString("Inhalt von " + name));
}

TEST_F(SongDownload, EmptyListFetchesOnlyItself) {
  ServeList({});
  DownloadSongs();
  // An empty Songs array still stores the list itself and ends with "Fertig".
  EXPECT_EQ(FServer.Requests(), TRequests{"/Songs.json"});
  EXPECT_EQ(FilesBelow(SongFolder()), QStringList{"Songs.json"});
  EXPECT_EQ(FMessages, QStringList{"Fertig"});
}

TEST_F(SongDownload, DescriptionWithoutVideoOrWithoutTracks) {
  const struct {
    const char* name;
    std::vector<std::string> tracks;
    std::string video;
    TRequests requests;
  } cases[] = {
      {"no video", {"A.wav"}, "", {"/Songs.json", "/s1/Track.json", "/s1/A.wav"}},
      {"empty tracks, a video", {}, "V.mp4", {"/Songs.json", "/s2/Track.json", "/s2/V.mp4"}},
  };
  // The server's request log grows across runs, so seen marks where the previous run ended and
  // each case compares only its own requests.
  size_t seen = 0;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "/s" + std::to_string(++index);
    ServeList({Url(folder + "/Track.json")});
    // In the second case the description lists no tracks, so only its video follows it.
    ServeSong(folder, c.tracks, c.video);
    DownloadSongs();
    const TRequests all = FServer.Requests();
    EXPECT_EQ(TRequests(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.requests);
    seen = all.size();
  }
  EXPECT_EQ(FilesBelow(SongFolder()),
            (QStringList{"Songs.json", "s1/A.wav", "s1/Track.json", "s2/Track.json", "s2/V.mp4"}));
  EXPECT_EQ(FMessages, (QStringList{"Fertig", "Fertig"}));
}

TEST_F(SongDownload, FailureStopsTheCommandAndKeepsWhatCameBefore) {
  ServeList({Url("/a/Track.json"), Url("/b/Track.json"), Url("/c/Track.json")});
  ServeSong("/a", {"1.wav", "2.wav", "3.wav"});
  ServeSong("/b", {"1.wav", "2.wav", "3.wav", "4.wav"}, "V.mp4");
  ServeSong("/c", {"1.wav"});
  // The 404 on b/3.wav stops the run: b/4.wav, b's video and all of c are never requested.
  FServer.Serve("/b/3.wav", "gone", 404);
  // An older copy of the failing track stays as it was.
  WriteFile(SongFolder() + "b/3.wav", "alte Fassung");

  // The raised message is the server's status line.
  EXPECT_EQ(DownloadSongsError(), "HTTP/1.1 404 Not Found");

  EXPECT_EQ(FServer.Requests(), (TRequests{"/Songs.json", "/a/Track.json", "/a/1.wav", "/a/2.wav", "/a/3.wav",
                                           "/b/Track.json", "/b/1.wav", "/b/2.wav", "/b/3.wav"}));
  EXPECT_EQ(FilesBelow(SongFolder()),
            (QStringList{"Songs.json", "a/1.wav", "a/2.wav", "a/3.wav", "a/Track.json", "b/1.wav", "b/2.wav",
                         "b/3.wav", "b/Track.json"}));
  // The failed download leaves the older copy untouched, and no "Fertig" is shown.
  EXPECT_EQ(ReadFile(SongFolder() + "b/3.wav"), "alte Fassung");
  EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(SongDownload, BadListsAndDescriptionsRaiseTheJsonReadersMessages) {
  // Text that is not JSON raises the same message as a document missing the key being read.
  const struct {
    const char* name;
    std::string list;
    std::string description;
    std::string message;
  } cases[] = {
      {"list not JSON", R"({"Songs": [)", "", "Wert 'Songs' nicht gefunden"},
      {"Songs not an array", R"({"Songs": {"URL": "x"}})", "",
       "Konvertierung von object in array wird nicht unterstützt"},
      {"no URL", R"({"Songs": [{"Url": "x"}]})", "", "Wert 'URL' nicht gefunden"},
      {"URL not text", R"({"Songs": [{"URL": 7}]})", "",
       "Konvertierung von number in string wird nicht unterstützt"},
      {"description not JSON", "", R"({"Tracks": )", "Wert 'Tracks' nicht gefunden"},
      {"no Filename", "", R"({"Tracks": [{"File": "a.wav"}]})", "Wert 'Filename' nicht gefunden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list field marks a description case: the list names /s/Track.json and the
    // description holds the bad text.
    if (c.list.empty()) {
      ServeList({Url("/s/Track.json")});
      FServer.Serve("/s/Track.json", c.description);
    } else {
      FServer.Serve("/Songs.json", c.list);
    }
    EXPECT_EQ(DownloadSongsError(), c.message);
  }
  EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(SongDownload, HostileNamesAreRefusedAndNothingIsWrittenOutside) {
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  // A link planted in the song folder that leads out of it, and a file that is a link.
  ASSERT_TRUE(QFile::link(outside.path(), SongFolder() + "planted"));
  WriteFile(outside.filePath("victim.wav"), "draußen");
  ASSERT_TRUE(QDir().mkpath(SongFolder() + "linked"));
  ASSERT_TRUE(QFile::link(outside.filePath("victim.wav"), SongFolder() + "linked/A.wav"));
  const std::string absolute = outside.filePath("abs.wav").toStdString();

  const struct {
    const char* name;
    std::string url;
    std::vector<std::string> tracks;
    std::string video;
    std::string message;
  } cases[] = {
      {"climbing name",
       "/s/Track.json",
       {"../../escape.wav"},
       "",
       R"(Unzulässiger Pfad "../../escape.wav": ".." ist nicht erlaubt)"},
      {"climbing inside a name",
       "/s/Track.json",
       {"A.wav", "a/../../x"},
       "",
       R"(Unzulässiger Pfad "a/../../x": ".." ist nicht erlaubt)"},
      {"climbing video",
       "/s/Track.json",
       {},
       "../../escape.mp4",
       R"(Unzulässiger Pfad "../../escape.mp4": ".." ist nicht erlaubt)"},
      {"absolute name",
       "/s/Track.json",
       {absolute},
       "",
       "Unzulässiger Pfad \"" + absolute + "\": absolute Pfade sind nicht erlaubt"},
      {"name with NUL",
       "/s/Track.json",
       {"x\\u0000.wav"},
       "",
       R"(Unzulässiger Pfad "x\0.wav": enthält ein NUL-Zeichen)"},
      {"climbing song URL",
       "/../../Track.json",
       {},
       "",
       R"(Unzulässiger Pfad "../../Track.json": ".." ist nicht erlaubt)"},
      {"climbing song URL, escaped",
       "/%2e%2e/%2E%2E/Track.json",
       {},
       "",
       R"(Unzulässiger Pfad "%2e%2e/%2E%2E/Track.json": ".." ist nicht erlaubt)"},
      {"song folder through a planted link",
       "/planted/s/Track.json",
       {},
       "",
       R"(Unzulässiger Pfad "planted/s/Track.json": führt aus dem Song-Ordner hinaus)"},
      {"file through a planted link",
       "/Track.json",
       {"planted/x.wav"},
       "",
       R"(Unzulässiger Pfad "planted/x.wav": führt aus dem Song-Ordner hinaus)"},
      {"file that is a link",
       "/linked/Track.json",
       {"A.wav"},
       "",
       R"(Unzulässiger Pfad "A.wav": ist eine symbolische Verknüpfung)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The served folder is the URL up to its last '/', so "/Track.json" serves its files from the
    // server root and "/../../Track.json" from "/../..".
    const std::string folder = c.url.substr(0, c.url.rfind('/'));
    ServeList({Url(c.url)});
    ServeSong(folder, c.tracks, c.video);
    EXPECT_EQ(DownloadSongsError(), c.message);
  }
  // Another scheme, for a song of the list.
  FServer.Serve("/Songs.json", R"({"Songs": [{"URL": "file:///etc/Track.json"}]})");
  // Only http and https song URLs are fetched; a file: URL raises with the URL quoted.
  EXPECT_EQ(DownloadSongsError(), R"(Nur http- und https-Adressen werden geladen: "file:///etc/Track.json")");

  // After all cases the outside folder holds only the victim file with its old content, and
  // nothing was written under the data folder outside Saitomat/.
  EXPECT_EQ(FilesBelow(outside.path()), QStringList{"victim.wav"});
  EXPECT_EQ(ReadFile(outside.filePath("victim.wav")), "draußen");
  EXPECT_EQ(FilesBelow(FData.path()).filter(QRegularExpression("^(?!Saitomat/)")), QStringList{});
  EXPECT_TRUE(FMessages.isEmpty());
}

TEST_F(SongDownload, PlantedFolderLinkInsideTheSongFolderIsFollowed) {
  // A link that stays inside the song folder is no escape.
  ASSERT_TRUE(QDir().mkpath(SongFolder() + "echt"));
  // The link verweis points to echt inside the song folder, so files fetched for /verweis/ land in
  // echt.
  ASSERT_TRUE(QFile::link(SongFolder() + "echt", SongFolder() + "verweis"));
  ServeList({Url("/verweis/Track.json")});
  ServeSong("/verweis", {"A.wav"});
  DownloadSongs();
  EXPECT_EQ(ReadFile(SongFolder() + "echt/A.wav"), Content("A.wav"));
  EXPECT_EQ(FMessages, QStringList{"Fertig"});
}

TEST_F(SongDownload, PathsThatNameAFolderFailAtTheWrite) {
  // A bare host name takes its first "." from "Track.json": the description would be the song folder.
  const std::string bareHost = "http://localhost:" + std::to_string(FServer.Port()) + "/Track.json";
  ServeList({bareHost});
  ServeSong("", {});
  // Here the song's local folder is the song folder itself, and writing to that path fails with
  // the system's "Is a directory" text.
  EXPECT_EQ(DownloadSongsError(),
            "Datei \"" + SongFolder().toStdString() + "\" kann nicht erstellt werden. Is a directory");

  // An empty "Video" is fetched like a name: the folder URL and "/".
  ServeList({Url("/s/Track.json")});
  // The empty video name resolves to the folder URL "/s/", which the server answers, so the write
  // to the folder s/ fails the same way.
  FServer.Serve("/s/Track.json", R"({"Tracks": [], "Video": ""})");
  FServer.Serve("/s/", "Verzeichnisliste");
  EXPECT_EQ(DownloadSongsError(),
            "Datei \"" + SongFolder().toStdString() + "s/\" kann nicht erstellt werden. Is a directory");
  // Only the list and the description remain, and no "Fertig" follows either failure.
  EXPECT_EQ(FilesBelow(SongFolder()), (QStringList{"Songs.json", "s/Track.json"}));
  EXPECT_TRUE(FMessages.isEmpty());
}
