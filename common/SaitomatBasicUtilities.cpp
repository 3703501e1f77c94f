#include "common/SaitomatBasicUtilities.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <utility>

#include "common/StringUtilities.h"

namespace {

// Touched on the UI thread only (ShowMsg, SetShowMsgHandler).
TShowMsgHandler& ShowMsgHandler() {
  static TShowMsgHandler handler;
  return handler;
}

}  // namespace

void ShowMsg(const QString& text) {
  if (ShowMsgHandler()) {
    ShowMsgHandler()(text);
    return;
  }
  std::fprintf(stderr, "Saitomat: %s\n", text.toUtf8().constData());
}

TShowMsgHandler SetShowMsgHandler(TShowMsgHandler handler) {
  return std::exchange(ShowMsgHandler(), std::move(handler));
}

QString GetAppDataFolder() {
  // Without HOME, Qt takes the root folder as home and gives "//.local/share".
  return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString GetSongFolder() {
  const QString folder = GetAppDataFolder() + QStringLiteral("/Saitomat/");
  // QFileInfo follows links, so a link to a folder counts as the folder.
  if (!QFileInfo(folder).isDir()) QDir().mkdir(folder);
  return folder;
}

std::unique_ptr<rapidjson::Document> LoadJsonFile(const QString& fileName) {
  // The text as UTF-8 with its line ends as they stand: a line end is whitespace between JSON tokens
  // and may not stand raw inside a string, so the document is the one the CR LF lines of
  // LoadTextFromFile give, without the two UTF-16 copies of the text.
  const QByteArray utf8 = LoadUtf8FromFile(fileName, kMaxJsonFileSize);
  auto document = std::make_unique<rapidjson::Document>();
  // The iterative parser keeps deeply nested input from exhausting the stack.
  document->Parse<rapidjson::kParseIterativeFlag>(utf8.constData(), static_cast<size_t>(utf8.size()));
  if (document->HasParseError()) return nullptr;
  return document;
}

QString SongPathName(QString name) {
  return name.replace(u'\\', u'/');
}
