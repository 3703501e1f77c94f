#pragma once
// A video view without a GPU renderer, for machines that have no GPU: it paints the frames of its
// own video sink, each converted on the CPU (VideoFrameImage.h), scaled to fit with the aspect ratio
// kept and centred on black, as Qt's video widget shows them. Qt's video widget renders through
// OpenGL, which without a GPU means a software OpenGL of about 85 MiB loaded with the first video.
//
// UI thread only. Frames may be reported on the media back end's threads; they reach the view through
// queued calls. The newest frame is kept and converted only when it is painted.

#include <QImage>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

class TVideoFrameView : public QWidget {
 public:
  explicit TVideoFrameView(QWidget* parent = nullptr);

  // The sink to hand to QMediaPlayer::setVideoOutput.
  QVideoSink* VideoSink() const { return FSink; }
  // The picture that the next painting shows (converted now if need be); null before the first frame.
  QImage Picture();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVideoSink* FSink;
  QVideoFrame FFrame;  // the newest frame
  QImage FPicture;     // FFrame converted, once FPictureStale is false
  bool FPictureStale = false;
};
