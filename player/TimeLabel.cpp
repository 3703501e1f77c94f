#include "player/TimeLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMargins>
#include <algorithm>

TTimeLabel::TTimeLabel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
}

void TTimeLabel::SetText(const QString& text) {
  if (text == this->text()) return;
  if (text.size() > FBoxLength) {
    FBoxLength = text.size();
    PlaceBox();
  }
  setText(text);
}

// A glyph's ink can reach beyond its advance (overhangs, anti-aliasing): the widest character's width
// on each side covers it.
void TTimeLabel::PlaceBox() {
  const int box = static_cast<int>(FBoxLength + 2) * fontMetrics().maxWidth();
  const int side = std::max(0, (width() - box) / 2);
  setContentsMargins(QMargins(side, 0, side, 0));
}

void TTimeLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  PlaceBox();
}

void TTimeLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) PlaceBox();
}
