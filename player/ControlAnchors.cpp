/*
 * Places each added control at once and again on every resize of the reference; the filter always
 * returns false, so the reference still handles its own resize events.
 */
#include "player/ControlAnchors.h"

#include <QEvent>
#include <algorithm>

TControlAnchors::TControlAnchors(QWidget* reference, QSize designSize)
    : QObject(reference), FReference(reference), FDesignSize(designSize) {
  reference->installEventFilter(this);
}

void TControlAnchors::Add(QWidget* control, QRect designRect, int anchors) {
  FItems.push_back({control, designRect, anchors});
  Place(FItems.back());
}

bool TControlAnchors::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FReference && event->type() == QEvent::Resize) {
    for (const TItem& item : FItems) Place(item);
  }
  return false;
}

void TControlAnchors::Place(const TItem& item) const {
  if (!item.control) return;
  const QRect& r = item.designRect;
  // Example: a control designed 100 wide on a 400-wide form and anchored right becomes 200 wide
  // when the reference is 500 wide; a size below zero is clamped to 0.
  const int width =
      item.anchors & akRight ? r.width() + FReference->width() - FDesignSize.width() : r.width();
  const int height =
      item.anchors & akBottom ? r.height() + FReference->height() - FDesignSize.height() : r.height();
  item.control->setGeometry(r.x(), r.y(), std::max(0, width), std::max(0, height));
}
