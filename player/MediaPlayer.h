#pragma once
// The video player of the window: a small adapter over QMediaPlayer with a file name, play, stop
// (which holds the picture where it stands), a state and a position in 100-ns units.
//
// Seeking without stalling the UI: after a pause, or after a seek while not playing, the media
// pipeline prerolls, and the preroll needs turns of the UI thread's event loop. A seek issued before
// it is done blocks the UI thread inside QMediaPlayer for about 300 ms until the pipeline gives up
// waiting (measured with Qt 6.4's GStreamer back end; once the loop has run for a moment a seek takes
// a few ms). So the adapter holds seeks back for kSettleMs after a pause or a paused seek
// ("settling") and then issues only the last one. The video's frames cannot mark the end of the
// preroll: pausing a playing pipeline shows no new frame, and frames decoded before the pause still
// arrive after it. A seek that the pipeline refuses (the position stays) is held back and issued
// again, up to kSeekAttempts times. CurrentTime reads the held-back position until it is issued.
//
// The picture goes to the video view of a TMediaPlayerControl, which is made when the first file is
// set, so a program that never plays a video never starts a renderer for it.
//
// UI thread only. Owns the QMediaPlayer (named "Videoplayer", child of the owner widget).

#include <QMediaPlayer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

class TMediaPlayerControl;

enum class TMediaState { Unavailable, Playing, Stopped };

class TMediaPlayer {
 public:
  static constexpr int kSettleMs = 100;
  // A busy machine's pipeline can refuse seeks for several seconds after a pause; giving up sooner
  // left the video at the wrong place for good.
  static constexpr int kSeekAttempts = 100;

  explicit TMediaPlayer(QObject* owner);

  // Shows the pictures in view, from the first file on.
  void SetVideoOutput(TMediaPlayerControl* view);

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
  TMediaPlayerControl* FView = nullptr;
  QString FFileName;
  bool FSettling = false;
  std::optional<qint64> FPendingPositionMs;  // a seek held back while settling
  int FSeekAttempts = 0;                     // of the pending seek that the pipeline refused
};
