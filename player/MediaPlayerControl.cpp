/*
 * Chooses the video view lazily: the first VideoOutput call picks between Qt's video widget and
 * the CPU view and adds it to the margin-less layout, and later calls return the same output.
 */
#include "player/MediaPlayerControl.h"

#include <QDir>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>

#include "player/VideoFrameView.h"

bool MachineHasGpu() {
  // Any readable renderD* node under /dev/dri counts as a GPU; the System filter is needed because
  // device nodes are not regular files.
  return !QDir(QStringLiteral("/dev/dri"))
              .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files | QDir::Readable)
              .isEmpty();
}

TMediaPlayerControl::TMediaPlayerControl(QWidget* parent, TVideoRendering ARendering)
    : QWidget(parent), FRendering(ARendering) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

QObject* TMediaPlayerControl::VideoOutput() {
  if (FVideoView == nullptr) {
    const bool gpu =
        FRendering == TVideoRendering::Gpu || (FRendering == TVideoRendering::Automatic && MachineHasGpu());
    if (gpu) {
      auto* widget = new QVideoWidget(this);
      FVideoView = widget;
      FVideoOutput = widget;
    } else {
      auto* view = new TVideoFrameView(this);
      FVideoView = view;
      FVideoOutput = view->VideoSink();
    }
    layout()->addWidget(FVideoView);
  }
  return FVideoOutput;
}
