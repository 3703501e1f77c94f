#pragma once
// The view that shows the video player's picture (the form's MediaPlayerControl1). Its video widget is
// made only when a video is to be shown: Qt's video widget draws through OpenGL, and on a machine
// without a GPU that loads Mesa's software renderer at the window's first showing (about 75 MiB and
// 0.2 s under X), which a song without video never needs. Until then the control is an empty widget
// in the same place.
//
// UI thread only. The control owns its video widget (a child that fills it).

#include <QWidget>

class QVideoWidget;

class TMediaPlayerControl : public QWidget {
 public:
  explicit TMediaPlayerControl(QWidget* parent = nullptr);

  // The video widget filling the control, made on the first call.
  QVideoWidget* VideoWidget();
  // Whether the video widget has been made.
  bool HasVideoWidget() const { return FVideoWidget != nullptr; }

 private:
  QVideoWidget* FVideoWidget = nullptr;
};
