#pragma once
// Helpers that the main window and the song download share: the modal message box, where the
// song folder lies, and reading a JSON file into a document that the caller owns.
//
// Paths use "/" as the delimiter. The song folder is $XDG_DATA_HOME/Saitomat/ (by default
// ~/.local/share/Saitomat/); callers append names to it directly.

#include <QString>
#include <functional>
#include <memory>
#include <rapidjson/document.h>

// The time texts of a player's positions (SampleToTimeText, TimeTextToSample) live in their own file.
#include "common/TimeTexts.h"

// Shows text in a modal message box with one button and returns when the user has closed it.
// UI thread only.
void ShowMsg(const QString& text);

// Where ShowMsg sends its text instead of a message box while a handler is set (tests watch the
// messages this way); an empty handler restores the message box. Returns the handler it replaces.
// UI thread only, like ShowMsg.
using TShowMsgHandler = std::function<void(const QString& text)>;
TShowMsgHandler SetShowMsgHandler(TShowMsgHandler handler);

// The user's application-data folder (the XDG data home), without a trailing delimiter. Read from the
// environment on every call. Any thread.
QString GetAppDataFolder();

// The song folder: GetAppDataFolder(), "/", "Saitomat", "/". Created when missing, as a single folder
// (parents are not created); a failed creation is not reported, the first file operation in the
// folder fails instead. Any thread.
QString GetSongFolder();

// Reads the whole file as text (LoadTextFromFile without an encoding) and parses it. Returns the
// document, owned by the caller, or null when the text is not valid JSON. Raises the file error of
// LoadTextFromFile when the file cannot be read. Any thread.
std::unique_ptr<rapidjson::Document> LoadJsonFile(const QString& fileName);
