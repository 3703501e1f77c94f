#pragma once
// The video player of the window: a small adapter over QMediaPlayer with a file name, play, stop
// (which holds the picture where it stands), a state and a position in 100-ns units.
//
// Seeking without stalling the UI: after a pause, or after a seek while not playing, the media
// pipeline prerolls a frame, and that preroll needs the UI thread (the frame is handed to the video
// sink there). A seek issued before the preroll is done blocks the UI thread inside QMediaPlayer for
// about 300 ms until the pipeline gives up waiting. So the adapter holds seeks back while a preroll
// is pending ("settling") and issues only the last one when the next frame has arrived, or after
// kSettleTimeoutMs when no frame comes (no video output, a file without pictures). CurrentTime reads
// the held-back position until it is issued.
//
// UI thread only. Owns the QMediaPlayer (named "Videoplayer", child of the owner widget).

#include <QMediaPlayer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

class QVideoWidget;

enum class TMediaState { Unavailable, Playing, Stopped };

class TMediaPlayer {
 public:
  static constexpr int kSettleTimeoutMs = 500;

  explicit TMediaPlayer(QObject* owner);

  // Shows the pictures in view.
  void SetVideoOutput(QVideoWidget* view);

  QString FileName() const { return FFileName; }
  // Loads the file; an empty name leaves the player without media.
  void SetFileName(const QString& fileName);

  void Play();
  // Pauses and keeps the current picture.
  void Stop();
  // Unavailable without media, Playing while it plays, Stopped otherwise.
  TMediaState State() const;

  // The position in 100-ns units.
  int64_t CurrentTime() const;
  void SetCurrentTime(int64_t time);

  // Drops the media and the file name.
  void Clear();

  QMediaPlayer* Player() const { return FPlayer; }

 private:
  void Seek(qint64 positionMs);
  void BeginSettling();
  void Settled();

  QMediaPlayer* FPlayer;
  QTimer* FSettleTimer;
  QString FFileName;
  bool FSettling = false;
  std::optional<qint64> FPendingPositionMs;  // a seek held back while settling
};
