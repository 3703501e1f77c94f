#pragma once
// The modal input box that asks the user for one line of text.

#include <QString>
#include <functional>
#include <optional>

// Shows a modal box with Caption, Prompt and a field pre-filled with Default. Returns the field's text
// when the user confirms and Default when the user cancels. UI thread only.
QString InputBox(const QString& Caption, const QString& Prompt, const QString& Default);

// Answers InputBox in place of the user while set (tests): the text confirmed, or no value for a
// cancel. An empty handler restores the box. Returns the handler it replaces. UI thread only.
using TInputBoxHandler = std::function<std::optional<QString>(const QString& Caption, const QString& Prompt,
                                                              const QString& Default)>;
TInputBoxHandler SetInputBoxHandler(TInputBoxHandler handler);
