/*
 * Wraps QMediaPlayer with a single-shot settle timer: Stop and seeks made while not playing start
 * settling, SetCurrentTime during settling only records the target, and the timer's timeout issues
 * the last recorded target through Seek, which may start settling again.
 */
#include "player/MediaPlayer.h"

#include <QUrl>

#include "player/MediaPlayerControl.h"

namespace {
// Example: 1500 ms is 15,000,000 units; SetCurrentTime divides with truncation, so 9999 units
// become 0 ms.
constexpr int64_t kUnitsPerMs = 10000;  // 100-ns units
}

TMediaPlayer::TMediaPlayer(QObject* owner)
    : FPlayer(new QMediaPlayer(owner)), FSettleTimer(new QTimer(FPlayer)) {
  FPlayer->setObjectName(QStringLiteral("Videoplayer"));
  FSettleTimer->setSingleShot(true);
  // Using FPlayer as the context object disconnects the timeout when the player is destroyed.
  QObject::connect(FSettleTimer, &QTimer::timeout, FPlayer, [this] { Settled(); });
}

void TMediaPlayer::SetVideoOutput(TMediaPlayerControl* view) {
  FView = view;
}

void TMediaPlayer::SetFileName(const QString& fileName) {
  FFileName = fileName;
  // The video view is made only on the first non-empty file, and only if a view was given.
  if (FView != nullptr && !fileName.isEmpty() && !FView->HasVideoView())
    FPlayer->setVideoOutput(FView->VideoOutput());
  // A seek held back for the previous file does not carry over to the new one.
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
  FSeekAttempts = 0;
  FFileName.clear();
  // Settling and retry state are dropped before the source is, so no held-back seek fires on an
  // empty player.
  FPlayer->stop();
  FPlayer->setSource(QUrl());
}

void TMediaPlayer::Seek(qint64 positionMs) {
  FPendingPositionMs.reset();
  // QMediaPlayer ignores a seek to where it stands; no preroll follows then.
  if (positionMs == FPlayer->position()) {
    FSeekAttempts = 0;
    return;
  }
  FPlayer->setPosition(positionMs);
  // A seek that the pipeline refused while changing state leaves the position where it was; it is
  // tried again after the next settling, a few times.
  if (FPlayer->position() != positionMs && ++FSeekAttempts < kSeekAttempts) {
    FPendingPositionMs = positionMs;
  } else {
    FSeekAttempts = 0;
  }
  // Settling follows a retry, or any seek while paused or stopped, because those start a preroll;
  // a seek that succeeds while playing needs none.
  if (FPendingPositionMs || FPlayer->playbackState() != QMediaPlayer::PlayingState) BeginSettling();
}

void TMediaPlayer::BeginSettling() {
  FSettling = true;
  FSettleTimer->start(kSettleMs);
}

void TMediaPlayer::Settled() {
  FSettleTimer->stop();
  FSettling = false;
  if (FPendingPositionMs) Seek(*FPendingPositionMs);
}
