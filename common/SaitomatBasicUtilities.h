#pragma once
// Helpers that the main window and the song download share: the message hook, where the song folder
// lies, and reading a JSON file into a document that the caller owns.
//
// Paths use "/" as the delimiter. The song folder is $XDG_DATA_HOME/Saitomat/ (by default
// ~/.local/share/Saitomat/); callers append names to it directly.

#include <rapidjson/document.h>

#include <QString>
#include <functional>
#include <memory>

// The time texts of a player's positions (SampleToTimeText, TimeTextToSample) live in their own file.
#include "common/TimeTexts.h"

// Shows text to the user through the handler set below and returns when the handler does (the
// program's handler is a modal message box, which returns when the user has closed it). Without a
// handler the text goes to standard error, so that no message is lost. UI thread only.
void ShowMsg(const QString& text);

// Sets where ShowMsg sends its text: the program's application object sets its message box at start
// (these helpers need no widgets), tests set a collector. Returns the handler it replaces, so that a
// temporary handler can put it back. UI thread only, like ShowMsg.
using TShowMsgHandler = std::function<void(const QString& text)>;
TShowMsgHandler SetShowMsgHandler(TShowMsgHandler handler);

// The user's application-data folder (the XDG data home), without a trailing delimiter. Read from the
// environment on every call. Any thread.
QString GetAppDataFolder();

// The song folder: GetAppDataFolder(), "/", "Saitomat", "/". Created when missing, as a single folder
// (parents are not created); a failed creation is not reported, the first file operation in the
// folder fails instead. Any thread.
QString GetSongFolder();

// The largest Songs.json or Track.json that is read or downloaded. A real one holds a few KiB; parsing
// costs a multiple of the size in memory, and the song scan reads every Track.json at every start.
inline constexpr qint64 kMaxJsonFileSize = 4 << 20;

// Reads the whole file as text, decoded as LoadTextFromFile decodes it without an encoding, and
// parses it. Returns the document, owned by the caller, or null when the text is not valid JSON.
// Raises the file error of LoadTextFromFile when the file cannot be read, and EReadError naming the
// file when it is larger than kMaxJsonFileSize. Any thread.
std::unique_ptr<rapidjson::Document> LoadJsonFile(const QString& fileName);

// A file name from a Track.json as a path below the song's folder: descriptions written on the other
// system separate folders with a backslash, so "\" counts as "/". Loading and the download both take
// names through it, so a file is stored where loading looks for it. Any thread.
QString SongPathName(QString name);
