#pragma once
// The Download Songs command: asks for a song server's address, fetches its song list Songs.json into
// the song folder and then, song by song in list order, the song's Track.json into a folder below the
// song folder that mirrors the song's URL, its track files in the order of "Tracks" and its "Video".
//
// Local path of a song: the URL after its first "." and then after the next "/" (for a host name with
// a dot, the URL's path without its leading "/"), appended to the song folder; files named in the
// description go beside it. Every path made from the server's texts must stay inside the song folder
// (CheckLocalPath), and only http and https URLs are fetched.
//
// The first failure ends the command and reaches the caller; everything written before stays on disk.
// Each fetch replaces a file of the same name only once its whole body has arrived (DownloadFile).
//
// UI thread only: the command asks through InputBox and reports through ShowMsg, and blocks until the
// last fetch has ended.

#include <QString>

// The address that the input box offers: a host name, "/" and a path word.
inline constexpr char kDefaultDownloadAddress[] = "songs.saitomat.de/lieder";

// The whole command: the address box (caption "Adresse"; cancel gives the default address, an empty
// address ends the command quietly), the list from "http://<address>/Songs.json" into the song
// folder's Songs.json, DownloadSongList, then ShowMsg "Fertig".
void DownloadSongs();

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
