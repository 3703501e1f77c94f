/*
 * Paints the newest frame of the view's own sink, scaled to fit and centred on black. Each
 * reported frame is stored, the cached picture is marked stale and a repaint is scheduled, and
 * painting converts the frame at most once per frame.
 */
#include "player/VideoFrameView.h"

#include <QPainter>
#include <QVideoSink>

#include "player/VideoFrameImage.h"

TVideoFrameView::TVideoFrameView(QWidget* parent) : QWidget(parent), FSink(new QVideoSink(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(FSink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& AFrame) {
    FFrame = AFrame;
    FPictureStale = true;
    update();
  });
}

QImage TVideoFrameView::Picture() {
  if (FPictureStale) {
    FPicture = VideoFrameImage(FFrame);
    FPictureStale = false;
  }
  return FPicture;
}

void TVideoFrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const QImage picture = Picture();
  // No frame yet, or a frame that cannot be converted, leaves only the black fill.
  if (picture.isNull()) return;
  QRect target(QPoint(), picture.size().scaled(size(), Qt::KeepAspectRatio));
  target.moveCenter(rect().center());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, picture);
}
