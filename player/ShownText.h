#pragma once
// Writes a text into a label or an edit only when the control shows another one. The window writes
// the play position's time some 43 times a second while its text changes ten times a second; the
// same text written again into an edit still lays it out anew and puts the cursor at its end.
//
// UI thread only.

#include <QString>

template <typename Control>
void ShowText(Control* control, const QString& text) {
  if (control->text() != text) control->setText(text);
}
