#include "download/SongDownloadUtilties.h"

#include <QDir>
#include <QFileInfo>
#include <array>

#include "common/JsonAccess.h"
#include "common/SaitomatBasicUtilities.h"
#include "common/StringUtilities.h"
#include "download/InputBox.h"
#include "download/LocalSongPath.h"
#include "download/WebUtilities.h"

void DownloadSongs() {
  const QString address =
      InputBox(QStringLiteral("Adresse"), QStringLiteral("Bitte die Download-Adresse angeben:"),
               QString::fromUtf8(kDefaultDownloadAddress));
  if (address.isEmpty()) return;
  const std::array<TFormatArg, 1> args{address};
  const QString listUrl = FormatWithTokens(QStringLiteral("http://%s/Songs.json"), args, QChar(0), QChar(0));
  const QString listPath = GetSongFolder() + QStringLiteral("Songs.json");
  DownloadFile(listUrl, listPath);
  DownloadSongList(listPath);
  ShowMsg(QStringLiteral("Fertig"));
}

void DownloadSongList(const QString& ListPath) {
  const auto list = LoadJsonFile(ListPath);
  const auto songs = JsonGetArray(list.get(), "Songs");
  const rapidjson::SizeType count = songs.Size();
  for (rapidjson::SizeType i = 0; i < count; ++i) DownloadSong(JsonGetText(&songs[i], "URL"));
}

void DownloadSong(const QString& Url) {
  CheckWebUrl(Url);
  // Paths use "/" here as in URLs, so the relative path needs no change of delimiter.
  const QString relativePath =
      CopyAfter(CopyAfter(Url, QStringLiteral("."), true), QStringLiteral("/"), true);
  const QString songFolder = GetSongFolder();
  const QString localPath = songFolder + relativePath;
  CheckLocalPath(songFolder, localPath, relativePath);
  const QString localFolder = QFileInfo(localPath).path();
  // A failed creation shows as the failure to write the description.
  QDir().mkpath(localFolder);
  DownloadFile(Url, localPath);
  DownloadSongFiles(localPath, CopyBeforeLast(Url, QStringLiteral("/")), localFolder);
}

void DownloadSongFiles(const QString& LocalPath, const QString& FolderUrl, const QString& LocalFolder) {
  const auto description = LoadJsonFile(LocalPath);
  const auto tracks = JsonGetArray(description.get(), "Tracks");
  const rapidjson::SizeType count = tracks.Size();
  for (rapidjson::SizeType i = 0; i < count; ++i)
    DownloadSongFile(FolderUrl, LocalFolder, JsonGetText(&tracks[i], "Filename"));
  QString video;
  if (JsonTryGetText(description.get(), "Video", video)) DownloadSongFile(FolderUrl, LocalFolder, video);
}

void DownloadSongFile(const QString& FolderUrl, const QString& LocalFolder, const QString& Name) {
  const QString localPath = LocalFolder + u'/' + Name;
  CheckLocalPath(GetSongFolder(), localPath, Name);
  DownloadFile(FolderUrl + u'/' + Name, localPath);
}
