#pragma once
// What a shown window paints: the paint events each widget receives, counted while a counter lives
// (FreshPixels paints too: count around the repaints alone), and the window's pixels as the screen
// shows them (the offscreen platform's copy of the backing store) beside the same window painted anew.
//
// UI thread only.

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

class TPaintCounter : public QObject {
 public:
  TPaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~TPaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

  int Count(const QWidget* widget) const { return FCounts.value(widget); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++FCounts[watched];
    return false;
  }

 private:
  QHash<const QObject*, int> FCounts;
};

// The pixels of the shown top-level window as the screen has them: what its repaints left there.
inline QImage ShownPixels(const QWidget* window) {
  return window->screen()->grabWindow(window->winId()).toImage();
}

// The pixels of window painted anew as a whole, in the format of ShownPixels.
inline QImage FreshPixels(QWidget* window) {
  return window->grab().toImage().convertToFormat(ShownPixels(window).format());
}
