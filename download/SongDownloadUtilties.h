#pragma once
// The Download Songs command: asks for a song server's address, fetches its song list Songs.json into
// the song folder and then, song by song in list order, the song's Track.json into a folder below the
// song folder that mirrors the song's URL, its track files in the order of "Tracks" and its "Video".
//
// Local path of a song: the URL after its first "." and then after the next "/" (for a host name with
// a dot, the URL's path without its leading "/"), appended to the song folder; files named in the
// description go beside it. A "\" in a URL or a name counts as "/", as loading reads it. Every path
// made from the server's texts must stay inside the song folder (CheckLocalPath), only http and https
// URLs are fetched, and the requests carry the names percent-encoded (RequestUrl.h) while the local
// files keep them as they are written. Songs.json and Track.json are refused above kMaxJsonFileSize.
//
// The first failure ends the command and reaches the caller; everything written before stays on disk.
// Each fetch replaces a file of the same name only once its whole body has arrived (DownloadFile).
//
// Threads: DownloadSongs runs on the UI thread; it asks through InputBox, then runs the fetches on a
// thread of its own behind a progress dialog (TDownloadProgressDialog) and reports through ShowMsg.
// TSongDownload runs on that fetch thread.

#include <QString>

#include "download/DownloadProgress.h"

class QWidget;

// The address that the input box offers: a host name, "/" and a path word.
inline constexpr char kDefaultDownloadAddress[] = "songs.saitomat.de/lieder";

// The whole command: the address box (caption "Adresse"; cancel gives the default address; blanks
// around the address are dropped, and an empty address ends the command quietly), the list from
// "http://<address>/Songs.json" into the song folder's Songs.json, then every song, behind a progress
// dialog that is modal to Parent's window (to the application without one) and whose Cancel ends the
// command with EDownloadCancelled; then ShowMsg "Fertig". Blocks until the last fetch has ended while
// the UI thread goes on handling events. UI thread only.
void DownloadSongs(QWidget* Parent = nullptr);

// The fetches of one command after the address box, reporting to Progress. Any one thread.
class TSongDownload {
 public:
  explicit TSongDownload(TDownloadProgress& Progress) : FProgress(Progress) {}

  // Fetches the song list from ListUrl into ListPath, then every song of it.
  void DownloadSongs(const QString& ListUrl, const QString& ListPath);
  // Fetches every song of the downloaded list at ListPath, in list order.
  void DownloadSongList(const QString& ListPath);
  // Fetches one song's Track.json from Url into its mirrored local path, creating the folders on the
  // way, then the files it names.
  void DownloadSong(const QString& Url);
  // Fetches every track file of the description at LocalPath, then its video, from FolderUrl into
  // LocalFolder.
  void DownloadSongFiles(const QString& LocalPath, const QString& FolderUrl, const QString& LocalFolder);
  // Fetches one file of a song: FolderUrl, "/" and Name into LocalFolder, "/" and Name. No folder is
  // made: a Name with "/" needs its local sub-folder to exist.
  void DownloadSongFile(const QString& FolderUrl, const QString& LocalFolder, const QString& Name);

 private:
  TDownloadProgress& FProgress;
  int FSong = 0;   // the song being fetched, counted from 1
  int FSongs = 0;  // songs in the list
  int FFile = 0;   // the file of the song being fetched, counted from 1
  int FFiles = 0;  // files the song's description names
};
