#pragma once
// A label that shows a text centred in its width, such as the play position's time, and repaints only
// a box around the text when the text changes. A QLabel repaints its whole width at every new text:
// the time label spans the window and changes ten times a second while a song plays, and its whole
// width reaches into the slider above it, the mark labels over it and the page behind it, all of which
// repaint with it. The box holds the longest text the label has shown at the font's widest character
// each, with room for glyphs that reach beyond their advance, so that a new text of that length never
// needs its width measured; equal margins left and right keep the text where a centred QLabel of the
// same size draws it.
//
// Set the text through SetText: it widens the box for a text longer than any before (one repaint of the
// whole label) before showing it. QLabel::setText with a longer text could draw beyond the box.
//
// UI thread only.

#include <QLabel>
#include <QString>

class TTimeLabel : public QLabel {
 public:
  explicit TTimeLabel(QWidget* parent);

  // Shows text; nothing when the label shows it already.
  void SetText(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void PlaceBox();

  qsizetype FBoxLength = 0;  // characters the box holds; the contents rect is the box, centred
};
