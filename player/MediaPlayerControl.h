#pragma once
// The view that shows the video player's picture (the form's MediaPlayerControl1). Its video view is
// made only when a video is to be shown, and which one depends on the machine:
// - with a GPU, Qt's video widget, which renders through OpenGL;
// - without one, a view that converts and paints the frames on the CPU (VideoFrameView.h): Qt's video
//   widget would load Mesa's software OpenGL there (about 85 MiB and 0.2 s under X, and its render
//   threads).
// Until then the control is an empty widget in the same place, so a song without video never starts
// a renderer.
//
// UI thread only. The control owns its video view (a child that fills it).

#include <QWidget>

enum class TVideoRendering {
  Automatic,  // the GPU's when the machine has one (MachineHasGpu), else the CPU's
  Gpu,
  Cpu
};

// Whether the machine has a GPU that user programs can render with: a DRM render node.
bool MachineHasGpu();

class TMediaPlayerControl : public QWidget {
 public:
  explicit TMediaPlayerControl(QWidget* parent = nullptr,
                               TVideoRendering ARendering = TVideoRendering::Automatic);

  // What QMediaPlayer::setVideoOutput takes to show the pictures here: the video widget, or the
  // CPU view's video sink. Makes the video view on the first call.
  QObject* VideoOutput();
  // The video view filling the control, or null before VideoOutput made it.
  QWidget* VideoView() const { return FVideoView; }
  bool HasVideoView() const { return FVideoView != nullptr; }

 private:
  TVideoRendering FRendering;
  QWidget* FVideoView = nullptr;
  QObject* FVideoOutput = nullptr;
};
