#pragma once
// The guard between names that a song server sends and the song folder: a song's path from its URL,
// a track's "Filename" and the "Video" become local paths only when they stay inside the song folder.

#include <QString>

#include "framework/Exceptions.h"

// A name from the server that may not become a local path; the message names it.
class EUnsafePath : public Exception {
  using Exception::Exception;
};

// Raises EUnsafePath when Name (the server's text, "\" counting as "/" as loading reads it) is
// absolute, holds a ".." segment (also written with percent escapes, "%2e%2e"), or holds a NUL; or when Path,
// the local path made of it, leads out of SongFolder once the links on disk along it are followed (a dangling
// link counts as leading out), or is a symbolic link itself, so no file is ever written through a link. Parts
// of Path that do not exist yet are fine. An empty Name passes: the write of the file fails instead. Any
// thread.
void CheckLocalPath(const QString& SongFolder, const QString& Path, const QString& Name);
