#include "player/MediaPlayerControl.h"

#include <QVBoxLayout>
#include <QVideoWidget>

TMediaPlayerControl::TMediaPlayerControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

QVideoWidget* TMediaPlayerControl::VideoWidget() {
  if (FVideoWidget == nullptr) {
    FVideoWidget = new QVideoWidget(this);
    layout()->addWidget(FVideoWidget);
  }
  return FVideoWidget;
}
