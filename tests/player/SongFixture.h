#pragma once
// Songs for the window's tests: track files with a known signal and their Track.json, written into
// the test's song folder; and a fixture that plays them through the window's real mixer and audio
// output into the virtual wave-out device, capturing to a WAV file, with the players' and the mixer's
// clocks and the device's clock both driven by hand (TEngineTestScope, a manual device clock), so a
// run is the same every time.
//
// Threads: the test's thread is the UI thread of the window and of the engine's dispatch.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/VirtualWaveOut.h"
#include "player/SaitomatHauptW.h"
#include "tests/player/TestApplication.h"
#include "tests/support/CaptureFile.h"
#include "tests/support/EngineTestScope.h"
#include "tests/support/WavWriter.h"
#include "tests/support/WaveOutDouble.h"

// Track t's sample at frame f and channel c: a different tone per track and channel with the frame's
// low bits added, so that a frame out of place or a track out of step is seen. Small enough that
// three tracks at twice their load gain never saturate.
inline int16_t TrackSample(int t, int64_t f, int c) {
  const double tone = std::sin(2 * M_PI * (110.0 * (t + 1) + 37.0 * c) * static_cast<double>(f) / 44100.0);
  return static_cast<int16_t>(std::lround(5000 * tone) + 16 * t + (f & 7));
}

// The gains of a three-track song's channels; each is 0.5 after loading.
using TGains = std::array<double, 3>;
inline constexpr TGains kLoadGains = {0.5, 0.5, 0.5};

// The mix of frame f of the three tracks with the gains (round to nearest, ties to even, as the
// mixer's scaling does; the signal is small enough never to saturate).
inline int16_t Mix(const TGains& gains, int64_t f, int c) {
  int32_t sum = 0;
  for (int t = 0; t < 3; ++t)
    sum += static_cast<int32_t>(std::nearbyint(gains[static_cast<size_t>(t)] * TrackSample(t, f, c)));
  return static_cast<int16_t>(sum);
}

// Whether the capture's frame k is frame f of the mix.
inline bool FrameIs(const std::vector<int16_t>& capture, int64_t k, const TGains& gains, int64_t f) {
  return capture[static_cast<size_t>(2 * k)] == Mix(gains, f, 0) &&
         capture[static_cast<size_t>(2 * k + 1)] == Mix(gains, f, 1);
}

// One track of a song to write: its title, its file name in Track.json, its rate and length.
struct TTrackSpec {
  QString Title;
  QString FileName;
  uint32_t Rate = 44100;
  int64_t Frames = 44100;
};

class SongTest : public SongFolderTest {
 protected:
  // Writes a stereo 16-bit track of the test signal of track t below the song folder.
  void WriteTrack(const QString& relativePath, int t, uint32_t rate, int64_t frames) const {
    std::vector<int32_t> samples;
    samples.reserve(static_cast<size_t>(frames * 2));
    for (int64_t f = 0; f < frames; ++f)
      for (int c = 0; c < 2; ++c) samples.push_back(TrackSample(t, f, c));
    WriteSongFile(relativePath, {});
    TWavWriter()
        .Format(TWavFormat{.Channels = 2, .Rate = rate, .Bits = 16})
        .Data(TWavWriter::Pcm(samples, 16))
        .Save((SongFolder() + relativePath).toStdString());
  }
  // Writes folder/Track.json titled title with the tracks (and their files); answers the folder's
  // full path without a trailing "/".
  QString WriteSong(const QString& folder, const QString& title, const std::vector<TTrackSpec>& tracks,
                    const QString& extra = {}) const {
    QStringList entries;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const TTrackSpec& track = tracks[t];
      QString jsonName = track.FileName;
      jsonName.replace("\\", "\\\\");
      entries << QStringLiteral(R"({"Title": "%1", "Filename": "%2"})").arg(track.Title, jsonName);
      QString file = track.FileName;
      WriteTrack(folder + "/" + file.replace('\\', '/'), static_cast<int>(t), track.Rate, track.Frames);
    }
    WriteSongFile(folder + "/Track.json", QStringLiteral(R"({"Title": "%1", "Tracks": [%2]%3})")
                                              .arg(title, entries.join(", "), extra)
                                              .toUtf8());
    return SongFolder() + folder;
  }
  // Three tracks of two seconds: bass, chords, click.
  QString WriteThreeTrackSong(int64_t frames = 2 * 44100) const {
    return WriteSong("Band/Probe", "Probe",
                     {{"Bass", "bass.wav", 44100, frames},
                      {"Akkorde", "chords.wav", 44100, frames},
                      {"Klick", "click.wav", 44100, frames}});
  }
};

// A song playing through the window: the window is made by MakeWindow after the engine's doubles.
class PlayingSongTest : public SongTest {
 protected:
  void TearDown() override {
    Window.reset();
    SongTest::TearDown();
  }

  void MakeWindow() { Window = std::make_unique<TSaitomatHauptWin>(); }

  // Milliseconds of player, mixer and device clock, each followed by the output's handling of what
  // the device played (its wave thread writes the next buffers, as it would in the time a real device
  // gives it) and by the calls queued for the UI.
  void Run(int milliseconds) {
    for (int i = 0; i < milliseconds; ++i) {
      Engine.Advance(1);
      DeviceClock->Advance(std::chrono::milliseconds(1));
      if (Window) Window->ALAudioOut1->WaitForWaveThread();
      Engine.RunQueued();
    }
  }
  std::vector<int16_t> Capture() const { return ReadCapture(CapturePath); }
  int64_t CapturedFrames() const { return static_cast<int64_t>(Capture().size() / 2); }

  TEngineTestScope Engine;
  const std::string CapturePath = (FData.path() + "/capture.wav").toStdString();
  const std::shared_ptr<TVirtualWaveOutClock> DeviceClock = TVirtualWaveOutClock::Manual();
  TWaveOutDriverScope DriverScope{std::make_shared<TVirtualWaveOutDriver>(DeviceClock, CapturePath)};
  std::unique_ptr<TSaitomatHauptWin> Window;
};
