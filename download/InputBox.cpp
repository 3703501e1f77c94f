/*
 * Sends each prompt either to the installed handler or to a Qt input dialog; both give an optional
 * answer, and a missing one falls back to Default.
 */
#include "download/InputBox.h"

#include <QInputDialog>
#include <utility>

namespace {

// Touched on the UI thread only (InputBox, SetInputBoxHandler).
TInputBoxHandler& InputBoxHandler() {
  static TInputBoxHandler handler;
  return handler;
}

}  // namespace

QString InputBox(const QString& Caption, const QString& Prompt, const QString& Default) {
  std::optional<QString> answer;
  if (InputBoxHandler()) {
    answer = InputBoxHandler()(Caption, Prompt, Default);
  } else {
    bool confirmed = false;
    // The dialog's text counts only when confirmed is set, so a cancel yields no answer.
    const QString text =
        QInputDialog::getText(nullptr, Caption, Prompt, QLineEdit::Normal, Default, &confirmed);
    if (confirmed) answer = text;
  }
  return answer.value_or(Default);
}

TInputBoxHandler SetInputBoxHandler(TInputBoxHandler handler) {
  // std::exchange installs the new handler and returns the old one in one step, so a caller can
  // put it back later.
  return std::exchange(InputBoxHandler(), std::move(handler));
}
