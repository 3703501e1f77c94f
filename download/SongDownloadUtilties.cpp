/*
 * Runs the Download Songs command. DownloadSongs asks for the address on the UI thread and then
 * hands a TSongDownload to the progress dialog. The download goes down three levels: the list,
 * each song and each song's files. At each level a JSON file is fetched first and then read to
 * drive the next level. The counters FSong/FSongs and FFile/FFiles are set by the outer loops and
 * read by the inner methods, which only build progress captions from them.
 */
#include "download/SongDownloadUtilties.h"

#include <QDir>
#include <QFileInfo>
#include <array>

#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"
#include "common/StringUtilities.h"
#include "download/DownloadProgressDialog.h"
#include "download/InputBox.h"
#include "download/LocalSongPath.h"
#include "download/RequestUrl.h"
#include "download/WebUtilities.h"

void DownloadSongs(QWidget* Parent) {
  const QString address =
      InputBox(QStringLiteral("Adresse"), QStringLiteral("Bitte die Download-Adresse angeben:"),
               QString::fromUtf8(kDefaultDownloadAddress))
          .trimmed();
  if (address.isEmpty()) return;
  const std::array<TFormatArg, 1> args{address};
  const QString listUrl = FormatWithTokens(QStringLiteral("http://%s/Songs.json"), args, QChar(0), QChar(0));
  const QString listPath = GetSongFolder() + QStringLiteral("Songs.json");
  // The lambda captures listUrl and listPath by reference, which holds because Run returns only
  // once the fetches have ended.
  TDownloadProgressDialog::Run(
      Parent, [&](TDownloadProgress& progress) { TSongDownload(progress).DownloadSongs(listUrl, listPath); });
  ShowMsg(QStringLiteral("Fertig"));
}

void TSongDownload::DownloadSongs(const QString& ListUrl, const QString& ListPath) {
  FProgress.BeginFile(QStringLiteral("Songliste: Songs.json"));
  DownloadFile(EncodeRequestUrl(ListUrl), ListPath, {kMaxJsonFileSize, &FProgress});
  DownloadSongList(ListPath);
}

void TSongDownload::DownloadSongList(const QString& ListPath) {
  const auto list = LoadJsonFile(ListPath);
  const auto songs = JsonGetArray(list.get(), "Songs");
  FSongs = static_cast<int>(songs.Size());
  // FSong counts from 1 because DownloadSong's caption shows it as "Song 1 von N"; the array index
  // is therefore FSong - 1.
  for (FSong = 1; FSong <= FSongs; ++FSong) DownloadSong(JsonGetText(&songs[FSong - 1], "URL"));
}

void TSongDownload::DownloadSong(const QString& Url) {
  CheckWebUrl(Url);
  // A backslash in the URL's path counts as "/", as browsers read one in an http URL.
  const QString url = SongPathName(Url);
  // Paths use "/" here as in URLs, so the relative path needs no change of delimiter.
  const QString relativePath =
      CopyAfter(CopyAfter(url, QStringLiteral("."), true), QStringLiteral("/"), true);
  const QString songFolder = GetSongFolder();
  const QString localPath = songFolder + relativePath;
  // The check comes before mkpath, so no folder is created for a path that leaves the song folder.
  CheckLocalPath(songFolder, localPath, relativePath);
  const QString localFolder = QFileInfo(localPath).path();
  // A failed creation shows as the failure to write the description.
  QDir().mkpath(localFolder);
  FProgress.BeginFile(
      QStringLiteral("Song %1 von %2: %3").arg(FSong).arg(FSongs).arg(QFileInfo(localPath).fileName()));
  DownloadFile(EncodeRequestUrl(url), localPath, {kMaxJsonFileSize, &FProgress});
  // The folder URL is the song URL up to its last "/", so the named files are fetched from beside
  // Track.json.
  DownloadSongFiles(localPath, CopyBeforeLast(url, QStringLiteral("/")), localFolder);
}

void TSongDownload::DownloadSongFiles(const QString& LocalPath, const QString& FolderUrl,
                                      const QString& LocalFolder) {
  const auto description = LoadJsonFile(LocalPath);
  const auto tracks = JsonGetArray(description.get(), "Tracks");
  QString video;
  const bool hasVideo = JsonTryGetText(description.get(), "Video", video);
  // The video counts as one more file. FFile restarts for each song and is pre-incremented in
  // DownloadSongFile, so the first caption reads "Datei 1".
  FFiles = static_cast<int>(tracks.Size()) + (hasVideo ? 1 : 0);
  FFile = 0;
  for (const rapidjson::Value& track : tracks)
    DownloadSongFile(FolderUrl, LocalFolder, JsonGetText(&track, "Filename"));
  if (hasVideo) DownloadSongFile(FolderUrl, LocalFolder, video);
}

void TSongDownload::DownloadSongFile(const QString& FolderUrl, const QString& LocalFolder,
                                     const QString& Name) {
  // Stored where loading looks for it: a backslash in the name separates folders.
  const QString name = SongPathName(Name);
  const QString localPath = LocalFolder + u'/' + name;
  // The converted path is the one checked, so a name whose backslashes would lead outside the song
  // folder is refused before anything is written.
  CheckLocalPath(GetSongFolder(), localPath, Name);
  FProgress.BeginFile(QStringLiteral("Song %1 von %2, Datei %3 von %4: %5")
                          .arg(FSong)
                          .arg(FSongs)
                          .arg(++FFile)
                          .arg(FFiles)
                          .arg(Name));
  // A limit of -1 leaves track and video files unbounded, unlike the JSON descriptions.
  DownloadFile(FileRequestUrl(FolderUrl, name), localPath, {-1, &FProgress});
}
