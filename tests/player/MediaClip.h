#pragma once
// A short test picture for the video tests, made with the ffmpeg command line.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A three-second clip of ffmpeg's test picture in dir; empty when ffmpeg failed.
inline QString MakeClip(const QString& dir) {
  const QString path = dir + "/clip.mp4";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=duration=3:size=160x120:rate=25", "-c:v", "mpeg4", path});
  if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) return {};
  return path;
}
