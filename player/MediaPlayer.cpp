#include "player/MediaPlayer.h"

#include <QUrl>
#include <QVideoSink>
#include <QVideoWidget>

namespace {
constexpr int64_t kUnitsPerMs = 10000;  // 100-ns units
}

TMediaPlayer::TMediaPlayer(QObject* owner) : FPlayer(new QMediaPlayer(owner)), FSettleTimer(new QTimer(FPlayer)) {
  FPlayer->setObjectName(QStringLiteral("Videoplayer"));
  FSettleTimer->setSingleShot(true);
  QObject::connect(FSettleTimer, &QTimer::timeout, FPlayer, [this] { Settled(); });
}

void TMediaPlayer::SetVideoOutput(QVideoWidget* view) {
  FPlayer->setVideoOutput(view);
  QObject::connect(view->videoSink(), &QVideoSink::videoFrameChanged, FPlayer, [this] {
    if (FSettling) Settled();
  });
}

void TMediaPlayer::SetFileName(const QString& fileName) {
  FFileName = fileName;
  FPendingPositionMs.reset();
  FPlayer->setSource(fileName.isEmpty() ? QUrl() : QUrl::fromLocalFile(fileName));
}

void TMediaPlayer::Play() {
  if (FPlayer->source().isEmpty()) return;
  FPlayer->play();
}

void TMediaPlayer::Stop() {
  if (FPlayer->source().isEmpty()) return;
  FPlayer->pause();
  BeginSettling();
}

TMediaState TMediaPlayer::State() const {
  if (FPlayer->source().isEmpty()) return TMediaState::Unavailable;
  switch (FPlayer->playbackState()) {
    case QMediaPlayer::PlayingState:
      return TMediaState::Playing;
    case QMediaPlayer::PausedState:
    case QMediaPlayer::StoppedState:
      return TMediaState::Stopped;
  }
  return TMediaState::Stopped;
}

int64_t TMediaPlayer::CurrentTime() const {
  return (FPendingPositionMs ? *FPendingPositionMs : FPlayer->position()) * kUnitsPerMs;
}

void TMediaPlayer::SetCurrentTime(int64_t time) {
  if (FPlayer->source().isEmpty()) return;
  const qint64 positionMs = time / kUnitsPerMs;
  if (FSettling) {
    FPendingPositionMs = positionMs;
    return;
  }
  Seek(positionMs);
}

void TMediaPlayer::Clear() {
  FSettleTimer->stop();
  FSettling = false;
  FPendingPositionMs.reset();
  FFileName.clear();
  FPlayer->stop();
  FPlayer->setSource(QUrl());
}

void TMediaPlayer::Seek(qint64 positionMs) {
  FPendingPositionMs.reset();
  // QMediaPlayer ignores a seek to where it stands; no preroll follows then.
  if (positionMs == FPlayer->position()) return;
  FPlayer->setPosition(positionMs);
  if (FPlayer->playbackState() != QMediaPlayer::PlayingState) BeginSettling();
}

void TMediaPlayer::BeginSettling() {
  FSettling = true;
  FSettleTimer->start(kSettleTimeoutMs);
}

void TMediaPlayer::Settled() {
  FSettleTimer->stop();
  FSettling = false;
  if (FPendingPositionMs) Seek(*FPendingPositionMs);
}
