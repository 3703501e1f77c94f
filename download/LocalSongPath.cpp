#include "download/LocalSongPath.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "common/SaitomatBasicUtilities.h"

namespace {

[[noreturn]] void Refuse(const QString& name, const QString& reason) {
  QString shown = name;
  shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
  throw EUnsafePath(QStringLiteral("Unzulässiger Pfad \"%1\": %2").arg(shown, reason).toStdString());
}

bool ClimbsUp(const QString& name) {
  for (const QString& segment : name.split(u'/'))
    if (segment == QStringLiteral("..")) return true;
  return false;
}

// lstat: a link itself, not what it points to.
bool EntryExists(const QString& path, bool& isLink) {
  struct stat info;
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  isLink = S_ISLNK(info.st_mode);
  return true;
}

bool IsInside(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

}  // namespace

void CheckLocalPath(const QString& SongFolder, const QString& Path, const QString& Name) {
  // Loading reads a backslash as "/", so it separates segments here too.
  const QString name = SongPathName(Name);
  if (name.contains(QChar(u'\0'))) Refuse(Name, QStringLiteral("enthält ein NUL-Zeichen"));
  if (name.startsWith(u'/')) Refuse(Name, QStringLiteral("absolute Pfade sind nicht erlaubt"));
  // A server may decode escapes in its paths; "%2e%2e" climbs there as ".." does.
  const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(name.toUtf8()));
  if (decoded.contains(QChar(u'\0'))) Refuse(Name, QStringLiteral("enthält ein NUL-Zeichen"));
  if (ClimbsUp(name) || ClimbsUp(SongPathName(decoded)))
    Refuse(Name, QStringLiteral("\"..\" ist nicht erlaubt"));

  bool isLink = false;
  if (EntryExists(Path, isLink) && isLink) Refuse(Name, QStringLiteral("ist eine symbolische Verknüpfung"));
  // Nothing to follow while the song folder does not exist yet: the folders below it are made afresh.
  const QString folder = QFileInfo(SongFolder).canonicalFilePath();
  if (folder.isEmpty()) return;
  // The deepest part of Path that exists, with its links followed, must lie in the song folder; the
  // parts below it are made anew and hold no "..".
  QString existing = QDir::cleanPath(Path);
  while (!EntryExists(existing, isLink)) {
    const QString parent = QFileInfo(existing).path();
    if (parent == existing) return;
    existing = parent;
  }
  const QString resolved = QFileInfo(existing).canonicalFilePath();
  if (resolved.isEmpty() || !IsInside(resolved, folder))
    Refuse(Name, QStringLiteral("führt aus dem Song-Ordner hinaus"));
}
