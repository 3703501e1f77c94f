#pragma once
// Random sessions of a song's transport, judged by the sound alone.
//
// A session is a seeded sequence of the window's actions (Start/Pause, slider moves, loop marks typed
// as time texts, out-of-range ones included, switching tracks, changing volumes, and letting time
// pass, in which loop returns and tracks' ends happen). A driver plays it: the real window on the
// hand-driven clocks (player tests), or the engine's song tracks with a stand-in for the window's
// transport on the real master clock and the engine's threads (audio tests, also under
// ThreadSanitizer). The driver's virtual device captures the sound; TSessionCheck then walks the
// capture and requires every captured block to be the reference mix of every track at one song
// position with the gains in force: tracks of the output's rate frame by frame, tracks of other
// rates through the mixer's nearest-sample stretch. What may happen between blocks:
// - the next block of the same run, at the gains in force then (gains change only between blocks,
//   to a state set before the block was captured and never back to an older one);
// - a jump to the start of a new run: a slider position, a start mark or the song's beginning, set
//   before the frame was captured; in strict mode (clocks driven by hand) the first sound captured
//   after a slider move starts a new run;
// - silence (the device plays silence while the song stands);
// - after the first track's end the other tracks play on from the start mark without it until the
//   next Start. Every other track sounds wherever its file has sound, to its last frame (what its
//   channel still holds when its file ends is mixed, the last part-block followed by silence).
// A run of the song at the output's rate continues a block's position by one block; a track of
// another rate stands within two samples of the first track's time at every block (one either side
// where a run begins), stretched by either rule the mixer has had: each block's rounded-down or
// rounded-up count of samples spread over it, or each frame the sample nearest to its moment
// (counted from where the track's stretch began). Where a run begins while a track of another rate is
// silent (switched off), the frame it stands on is a guess until it sounds, and may then be taken back
// by one frame either way.
//
// Header-only and free of Qt, so that the engine's tests (built without Qt) and the window's share it.
// Threads: one (the test's).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/WavFile.h"
#include "tests/support/WavWriter.h"

// One track of the session's song.
struct TSessionTrack {
  uint32_t Rate = 44100;
  int64_t Frames = 44100;
};

// Track t's stereo sample at frame f and channel c: a hash of the three, so that no stretch of one
// track's frames looks like another stretch of any track; at most 4000 in size, so that four tracks at
// twice their load gain never saturate.
inline int16_t SessionSample(int t, int64_t f, int c) {
  uint64_t x = static_cast<uint64_t>(f) * 0x9E3779B97F4A7C15u +
               static_cast<uint64_t>(t) * 0xBF58476D1CE4E5B9u +
               static_cast<uint64_t>(c) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93u;
  x ^= x >> 32;
  return static_cast<int16_t>(static_cast<int64_t>(x % 8001) - 4000);
}

// Writes track t of the song as a stereo 16-bit WAV file at path.
inline void WriteSessionTrack(const std::string& path, int t, const TSessionTrack& track) {
  std::vector<int32_t> samples;
  samples.reserve(static_cast<size_t>(track.Frames * 2));
  for (int64_t f = 0; f < track.Frames; ++f)
    for (int c = 0; c < 2; ++c) samples.push_back(SessionSample(t, f, c));
  TWavWriter()
      .Format(TWavFormat{.Channels = 2, .Rate = track.Rate, .Bits = 16})
      .Data(TWavWriter::Pcm(samples, 16))
      .Save(path);
}

// The songs the sessions play: tracks of different lengths, one shorter than most marks' spans.
inline std::vector<TSessionTrack> SameRateSessionSong() {
  return {{44100, 8 * 44100}, {44100, 2 * 44100 + 300}, {44100, 5 * 44100 + 77}};
}
inline std::vector<TSessionTrack> MixedRateSessionSong() {
  return {{44100, 8 * 44100}, {44100, 2 * 44100 + 300}, {22050, 6 * 22050}, {48000, 7 * 48000}};
}

enum class TSessionActionKind { StartPause, Slider, SetStart, SetEnd, Switch, Volume, Run };

struct TSessionAction {
  TSessionActionKind Kind = TSessionActionKind::Run;
  int64_t Sample = 0;                        // Slider: the position
  int Minutes = 0, Seconds = 0, Tenths = 0;  // SetStart, SetEnd: the typed time
  int Track = 0;                             // Switch, Volume
  double Volume = 0.5;                       // Volume
  int Milliseconds = 0;                      // Run

  // The typed time text, as a user types it ("0:-1.5" included).
  std::string Text() const {
    return std::to_string(Minutes) + ":" + (Seconds >= 0 && Seconds < 10 ? "0" : "") +
           std::to_string(Seconds) + "." + std::to_string(Tenths);
  }
  std::string Describe() const {
    switch (Kind) {
      case TSessionActionKind::StartPause:
        return "Start/Pause";
      case TSessionActionKind::Slider:
        return "slider " + std::to_string(Sample);
      case TSessionActionKind::SetStart:
        return "start mark " + Text();
      case TSessionActionKind::SetEnd:
        return "end mark " + Text();
      case TSessionActionKind::Switch:
        return "switch track " + std::to_string(Track);
      case TSessionActionKind::Volume:
        return "volume track " + std::to_string(Track) + " " + std::to_string(Volume);
      case TSessionActionKind::Run:
        return "run " + std::to_string(Milliseconds) + " ms";
    }
    return {};
  }
};

// A session of ACount actions from ASeed, for a song whose first track is AFirstFrames long at 44.1 kHz.
inline std::vector<TSessionAction> MakeSession(uint32_t ASeed, size_t ACount, int64_t AFirstFrames,
                                               size_t ATracks) {
  std::mt19937 random(ASeed);
  const auto uniform = [&random](int64_t from, int64_t to) {
    return std::uniform_int_distribution<int64_t>(from, to)(random);
  };
  const int seconds = static_cast<int>(AFirstFrames / 44100);
  std::vector<TSessionAction> actions;
  // The song plays from the first action on.
  actions.push_back({.Kind = TSessionActionKind::StartPause});
  while (actions.size() < ACount) {
    TSessionAction action;
    const int64_t kind = uniform(0, 99);
    if (kind < 36) {
      action.Kind = TSessionActionKind::Run;
      action.Milliseconds = static_cast<int>(uniform(10, 700));
    } else if (kind < 52) {
      action.Kind = TSessionActionKind::StartPause;
    } else if (kind < 64) {
      action.Kind = TSessionActionKind::Slider;
      action.Sample = uniform(0, AFirstFrames);
    } else if (kind < 80) {
      action.Kind = kind < 72 ? TSessionActionKind::SetStart : TSessionActionKind::SetEnd;
      // Mostly within the song; now and then before its start or far beyond its end.
      const int64_t place = uniform(0, 9);
      action.Minutes = place == 9 ? 9 : 0;
      action.Seconds = place == 0 ? -static_cast<int>(uniform(1, 2)) : static_cast<int>(uniform(0, seconds));
      action.Tenths = static_cast<int>(uniform(0, 9));
    } else if (kind < 90) {
      action.Kind = TSessionActionKind::Switch;
      action.Track = static_cast<int>(uniform(0, static_cast<int64_t>(ATracks) - 1));
    } else {
      action.Kind = TSessionActionKind::Volume;
      action.Track = static_cast<int>(uniform(0, static_cast<int64_t>(ATracks) - 1));
      action.Volume = 0.25 * static_cast<double>(uniform(0, 4));
    }
    actions.push_back(action);
  }
  return actions;
}

// What happened in a session, each with the count of captured frames read before it happened: what
// was captured by then was mixed before it.
struct TSessionLog {
  struct TGains {
    int64_t Mark;
    std::vector<double> Gains;  // per track: its volume, 0 while switched off
  };
  struct TMove {
    int64_t Mark;
    int64_t Target;  // a position of the first track
    bool Strict;     // a slider move: the first sound after it is the target's
  };
  std::vector<TGains> Gains;
  std::vector<TMove> Moves;        // slider moves, start marks (targets of loop returns), Starts from 0
  std::vector<int64_t> FirstEnds;  // the first track reached the end of its file
  std::vector<int64_t> Starts;     // Start clicks
};

// The engine side of a session: what the driver does for each of the window's actions.
class TSessionDriver {
 public:
  virtual ~TSessionDriver() = default;
  virtual void StartPause() = 0;
  virtual void MoveSlider(int64_t ASample) = 0;
  // Type the action's text into the mark's edit and press "Set"; answer the mark as it stands then.
  virtual int64_t SetStartMark(const TSessionAction& AAction) = 0;
  virtual int64_t SetEndMark(const TSessionAction& AAction) = 0;
  virtual void SwitchTrack(int ATrack, bool AOn) = 0;
  virtual void SetVolume(int ATrack, double AVolume) = 0;
  // Lets song time pass with the UI thread served; notes each end of the first track in the log.
  virtual void PassTime(int AMilliseconds) = 0;
  virtual int64_t CapturedFrames() = 0;
  // The first track plays (a click on Start/Pause pauses).
  virtual bool Playing() = 0;
  // The first track's player is stopped (after the end of its file): a Start begins at 0.
  virtual bool FirstStopped() = 0;
  // What a liveness failure reports of the engine (DescribeEngineFigures, EngineFigures.h): read
  // before and after the time that should have grown the capture.
  virtual std::string EngineFigures() = 0;
};

// The mark that a typed time gives on a first track of ASamples samples lasting ADuration (100-ns
// units): the time text conversion's arithmetic, for drivers without it.
inline int64_t SessionMarkSample(const TSessionAction& AAction, int64_t ASamples, int64_t ADuration) {
  const int32_t whole = AAction.Minutes * 60 + AAction.Seconds;
  const auto ticks = static_cast<int64_t>((static_cast<double>(whole) + AAction.Tenths / 10.0) * 10000000.0);
  return static_cast<int64_t>(static_cast<double>(ASamples) *
                              (static_cast<double>(ticks) / static_cast<double>(ADuration)));
}

// The frames a virtual device has captured so far into its WAV file, read from the file's size (the
// device appends on its own thread; only whole frames count).
class TCaptureCounter {
 public:
  explicit TCaptureCounter(std::string APath) : FPath(std::move(APath)) {}
  int64_t Frames() {
    std::error_code error;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(FPath, error));
    if (error || size == 0) return 0;
    if (FDataOffset < 0) {
      std::ifstream in(FPath, std::ios::binary);
      std::vector<char> head(4096);
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      const std::optional<TRiffChunk> data =
          FindRiffChunk(head.data(), static_cast<size_t>(in.gcount()), "data");
      if (!data) return 0;
      FDataOffset = static_cast<int64_t>(data->Offset);
    }
    return std::max<int64_t>(0, (size - FDataOffset) / 4);
  }

 private:
  const std::string FPath;
  int64_t FDataOffset = -1;
};

// Plays the actions through the driver and logs them; answers the first failure of the sound's
// liveness ("" when none): while the song plays for some 300 ms or more, the capture must grow. The
// failure names the engine's figures before and after that time.
inline std::string PlaySession(TSessionDriver& ADriver, const std::vector<TSessionAction>& AActions,
                               size_t ATracks, TSessionLog& ALog) {
  std::vector<double> volume(ATracks, 0.5);
  std::vector<bool> on(ATracks, true);
  const auto gains = [&] {
    std::vector<double> g(ATracks);
    for (size_t t = 0; t < ATracks; ++t) g[t] = on[t] ? volume[t] : 0.0;
    return g;
  };
  ALog.Gains.push_back({0, gains()});
  ALog.Moves.push_back({0, 0, false});
  std::string failure;
  for (size_t i = 0; i < AActions.size(); ++i) {
    const TSessionAction& action = AActions[i];
    const int64_t mark = ADriver.CapturedFrames();
    if (std::getenv("SAITOMAT_SESSION_TRACE") != nullptr)
      std::fprintf(stderr, "%zu at %lld: %s\n", i, static_cast<long long>(mark), action.Describe().c_str());
    switch (action.Kind) {
      case TSessionActionKind::StartPause:
        if (!ADriver.Playing()) {
          ALog.Starts.push_back(mark);
          if (ADriver.FirstStopped()) ALog.Moves.push_back({mark, 0, false});
        }
        ADriver.StartPause();
        break;
      case TSessionActionKind::Slider:
        ALog.Moves.push_back({mark, action.Sample, true});
        ADriver.MoveSlider(action.Sample);
        break;
      case TSessionActionKind::SetStart:
        ALog.Moves.push_back({mark, ADriver.SetStartMark(action), false});
        break;
      case TSessionActionKind::SetEnd:
        ADriver.SetEndMark(action);
        break;
      case TSessionActionKind::Switch:
        on[static_cast<size_t>(action.Track)] = !on[static_cast<size_t>(action.Track)];
        ADriver.SwitchTrack(action.Track, on[static_cast<size_t>(action.Track)]);
        ALog.Gains.push_back({mark, gains()});
        break;
      case TSessionActionKind::Volume:
        volume[static_cast<size_t>(action.Track)] = action.Volume;
        ADriver.SetVolume(action.Track, action.Volume);
        ALog.Gains.push_back({mark, gains()});
        break;
      case TSessionActionKind::Run: {
        const bool playing = ADriver.Playing();
        const size_t ends = ALog.FirstEnds.size();
        const std::string before = failure.empty() && playing ? ADriver.EngineFigures() : std::string();
        ADriver.PassTime(action.Milliseconds);
        const int64_t grown = ADriver.CapturedFrames() - mark;
        // The device starts some 100 ms after the song and the capture grows by whole blocks (23 ms);
        // a quarter of the time's frames after the first 300 ms tells a song that sounds from one that
        // does not, also when a busy machine keeps the device's thread waiting.
        const int64_t due = (action.Milliseconds - 300) * 44100 / 4000;
        if (failure.empty() && playing && ADriver.Playing() && ALog.FirstEnds.size() == ends && grown < due)
          failure = "action " + std::to_string(i) + " (" + action.Describe() +
                    "): the song played but the capture grew by only " + std::to_string(grown) + " of " +
                    std::to_string(action.Milliseconds * 44100 / 1000) +
                    " frames\n  engine before: " + before + "\n  engine after:  " + ADriver.EngineFigures();
        break;
      }
    }
  }
  return failure;
}

// The check of a capture against the session's log (see the top of this file).
class TSessionCheck {
 public:
  TSessionCheck(const std::vector<int16_t>& ACapture, const std::vector<TSessionTrack>& ASong,
                const TSessionLog& ALog, bool AStrict)
      : FCapture(ACapture), FSong(ASong), FLog(ALog), FStrict(AStrict) {
    for (size_t t = 0; t < ASong.size(); ++t) {
      const double ratio = static_cast<double>(ASong[t].Rate) * kBlock / ASong[0].Rate;
      FCounts.push_back({static_cast<int64_t>(std::floor(ratio)), static_cast<int64_t>(std::ceil(ratio))});
    }
  }

  // "" when every frame fits, else where and how the first one does not.
  std::string Run() {
    const int64_t frames = static_cast<int64_t>(FCapture.size() / 2);
    size_t strictMove = NextStrictMove(0);
    bool mustJump = false;
    for (int64_t k = 0; k < frames;) {
      if (strictMove < FLog.Moves.size() && FLog.Moves[strictMove].Mark <= k) {
        mustJump = true;
        strictMove = NextStrictMove(strictMove + 1);
      }
      const bool atBlock = FInRun && (FPosition - FOrigin) % kBlock == 0;
      if (FInRun && !mustJump && (!atBlock || ChooseBlock(k, FPosition, false, FStretchOrigin)) && Fits(k)) {
        ++k;
        ++FPosition;
        continue;
      }
      if (Silent(k)) {
        ++k;
        continue;
      }
      if (Jump(k)) {
        mustJump = false;
        continue;
      }
      return Describe(k);
    }
    return {};
  }

 private:
  static constexpr int64_t kBlock = 1024;
  static constexpr int64_t kProbe = 32;  // frames a choice must fit before it is taken

  // How a track sounds in a block. A track of the output's rate plays Start + j at frame j. A track
  // of another rate is stretched by one of two rules: per block (Count > 0), the block's Count
  // samples from Start spread over it, step Count / block, nearest sample; or by the moment
  // (Count == 0), frame j plays the track's frame nearest to its moment counted from where the
  // track's stretch began (Start at song position Origin), and at most the block's last sample.
  struct TTrackChoice {
    bool Present = true;
    int64_t Start = 0;
    int64_t Count = kBlock;
    int64_t Origin = 0;
  };

  size_t NextStrictMove(size_t from) const {
    if (!FStrict) return FLog.Moves.size();
    while (from < FLog.Moves.size() && !FLog.Moves[from].Strict) ++from;
    return from;
  }

  // Whether a move was logged at a capture frame from AFrom to ATo.
  bool MoveLoggedWithin(int64_t AFrom, int64_t ATo) const {
    return std::any_of(FLog.Moves.begin(), FLog.Moves.end(), [&](const TSessionLog::TMove& move) {
      return move.Mark >= AFrom && move.Mark <= ATo;
    });
  }

  bool Silent(int64_t k) const {
    return FCapture[static_cast<size_t>(2 * k)] == 0 && FCapture[static_cast<size_t>(2 * k + 1)] == 0;
  }

  // The sample of track t for frame j of the block with the choice, 0 past the file's end.
  int16_t TrackValue(size_t t, const TTrackChoice& choice, int64_t j, int c) const {
    if (!choice.Present) return 0;
    int64_t f = choice.Start + j;
    if (FSong[t].Rate != FSong[0].Rate && choice.Count > 0) f = choice.Start + StretchIndex(choice.Count, j);
    if (FSong[t].Rate != FSong[0].Rate && choice.Count == 0) {
      // Output frame k from the stretch's beginning plays R(k) = k × rate / output rate, ties to even,
      // at most R(the block's end) - 1.
      const int64_t k = FPosition - (FPosition - FOrigin) % kBlock + j - choice.Origin;
      const int64_t blockEnd = (k / kBlock + 1) * kBlock;
      f = choice.Start + std::min(Nearest(k, FSong[t].Rate), Nearest(blockEnd, FSong[t].Rate) - 1);
    }
    return f >= 0 && f < FSong[t].Frames ? SessionSample(static_cast<int>(t), f, c) : 0;
  }

  // k × ARate / the output's rate, rounded to the nearest integer, ties to even.
  int64_t Nearest(int64_t k, uint32_t ARate) const {
    const __int128 product = static_cast<__int128>(k) * ARate;
    const int64_t output = FSong[0].Rate;
    const auto quotient = static_cast<int64_t>(product / output);
    const auto twice = static_cast<int64_t>(product % output) * 2;
    return quotient + (twice > output || (twice == output && quotient % 2 != 0) ? 1 : 0);
  }

  // The mixer's stretch: ACount samples onto a block, nearest sample, the position added up step by step.
  int64_t StretchIndex(int64_t ACount, int64_t j) const {
    std::vector<int64_t>& table = FStretch[ACount];
    if (table.empty()) {
      const double step = static_cast<double>(ACount) / kBlock;
      double position = 0.0;
      for (int64_t s = 0; s < kBlock; ++s) {
        table.push_back(std::min(static_cast<int64_t>(std::nearbyint(position)), ACount - 1));
        position += step;
      }
    }
    return table[static_cast<size_t>(j)];
  }

  int16_t Expected(int64_t j, int c) const {
    int32_t sum = 0;
    for (size_t t = 0; t < FSong.size(); ++t) {
      sum += static_cast<int32_t>(std::nearbyint(FGains[t] * TrackValue(t, FChoice[t], j, c)));
      sum = std::clamp(sum, -32768, 32767);
    }
    return static_cast<int16_t>(sum);
  }

  bool Fits(int64_t k) const {
    const int64_t j = (FPosition - FOrigin) % kBlock;
    return FCapture[static_cast<size_t>(2 * k)] == Expected(j, 0) &&
           FCapture[static_cast<size_t>(2 * k + 1)] == Expected(j, 1);
  }

  // How many frames from k on the choices made fit, up to kProbe (fewer at the end of the capture or
  // of the block).
  int64_t Probe(int64_t k) const {
    const int64_t frames = static_cast<int64_t>(FCapture.size() / 2);
    const int64_t j0 = (FPosition - FOrigin) % kBlock;
    int64_t i = 0;
    for (; i < kProbe && k + i < frames && j0 + i < kBlock; ++i) {
      const size_t at = static_cast<size_t>(2 * (k + i));
      if (FCapture[at] != Expected(j0 + i, 0) || FCapture[at + 1] != Expected(j0 + i, 1)) break;
    }
    return i;
  }
  int64_t ProbeWindow(int64_t k) const {
    const int64_t frames = static_cast<int64_t>(FCapture.size() / 2);
    return std::min({kProbe, frames - k, kBlock - (FPosition - FOrigin) % kBlock});
  }

  // The first track's time for position p, rounded up, and where a track of rate r stands then.
  int64_t StartOf(size_t t, int64_t p) const {
    const int64_t r0 = FSong[0].Rate;
    const int64_t time = (p * 10000000 + r0 - 1) / r0;
    return static_cast<int64_t>(static_cast<__int128>(time) * FSong[t].Rate / 10000000);
  }

  // Whether the first track may be missing from a run that begins at capture frame k: it ended
  // before, and no Start came since.
  bool FirstMayBeMissing(int64_t k) const {
    int64_t ended = -1;
    for (int64_t mark : FLog.FirstEnds)
      if (mark <= k) ended = mark;
    if (ended < 0) return false;
    for (int64_t mark : FLog.Starts)
      if (mark >= ended && mark <= k) return false;
    return true;
  }

  // Chooses the gains and the tracks' places for the block that begins at song position p with the
  // capture's frame k: first as the block before continued (each track one block on; a track of
  // another rate within two samples of the first track's time), then each track of another rate one
  // sample either side of that time, under each state of the gains from the one in force on to the
  // last one set before k was captured. ANewRun: the block begins a run (no block before it).
  // AStretchOrigin: the move that began the run (at p or before), where its tracks' stretches may
  // have begun.
  bool ChooseBlock(int64_t k, int64_t p, bool ANewRun, int64_t AStretchOrigin) {
    const std::vector<TTrackChoice> before = FChoice;
    std::vector<size_t> states = {FState};
    for (size_t s = FState + 1; s < FLog.Gains.size() && FLog.Gains[s].Mark <= k; ++s) states.push_back(s);
    const bool firstMissing = ANewRun ? FirstMayBeMissing(k) : FFirstMissing;
    // Per track the options, the likeliest first.
    std::vector<std::vector<TTrackChoice>> options(FSong.size());
    for (size_t t = 0; t < FSong.size(); ++t) {
      std::vector<TTrackChoice>& o = options[t];
      const auto [fewer, more] = FCounts[t];
      if (FSong[t].Rate == FSong[0].Rate) {
        o.push_back({true, p, kBlock});
      } else {
        const int64_t ideal = StartOf(t, p);
        if (!ANewRun && before[t].Present && before[t].Count > 0) {
          const int64_t next = before[t].Start + before[t].Count;
          if (std::abs(next - ideal) <= 2)
            for (int64_t count : {fewer, more}) o.push_back({true, next, count});
        }
        if (!ANewRun && before[t].Present && before[t].Count == 0 &&
            std::abs(before[t].Start + Nearest(p - before[t].Origin, FSong[t].Rate) - ideal) <= 2)
          o.push_back(before[t]);
        // A place not heard yet (the track silent since it was chosen) was a guess among the frames
        // either side of the first track's time: a track that stood within one frame of a move's target
        // keeps its place and its stretch (counted from where it began), which can be the frame next
        // to the guess. The guess is taken back by one frame either way once the track is heard.
        if (!ANewRun && before[t].Present && !FHeard[t])
          for (int64_t d : {-1, 1}) {
            TTrackChoice shifted = before[t];
            shifted.Start += d;
            if (shifted.Count > 0) {
              shifted.Start += shifted.Count;
              if (std::abs(shifted.Start - ideal) <= 2)
                for (int64_t count : {fewer, more}) o.push_back({true, shifted.Start, count});
            } else if (std::abs(shifted.Start + Nearest(p - shifted.Origin, FSong[t].Rate) - ideal) <= 2) {
              o.push_back(shifted);
            }
          }
        for (int64_t d : {0, -1, 1}) {
          o.push_back({true, ideal + d, 0, p});
          for (int64_t count : {fewer, more}) o.push_back({true, ideal + d, count});
        }
        // A run found at a later block of a move's target (nothing of it heard before: every track
        // silent) has its tracks' stretches counted from the move: a track of another rate stands on
        // the frame nearest to the first track's time there or one either side (the keeping in step
        // leaves it within one frame), or two after. So may a track not heard yet in the run (switched
        // off since it began, and its stretch's beginning a guess as well).
        if ((ANewRun || (before[t].Present && !FHeard[t])) && AStretchOrigin != p)
          for (int64_t d : {0, -1, 1, 2})
            o.push_back({true, StartOf(t, AStretchOrigin) + d, 0, AStretchOrigin});
      }
      // The first track, after its end, lacks every block of a run.
      if (t == 0 && firstMissing) o.push_back({false, p, kBlock});
    }
    const int64_t keepPosition = FPosition, keepOrigin = FOrigin;
    if (ANewRun) FPosition = FOrigin = p;
    // The choice that fits the most frames, the first of them; a block may be cut short by a flush
    // after a few frames, and a frame of the pseudo-random signal fits by chance next to never.
    const int64_t window = ProbeWindow(k);
    int64_t best = 0;
    size_t bestState = FState;
    std::vector<TTrackChoice> bestChoice;
    for (size_t s : states) {
      FGains = FLog.Gains[s].Gains;
      // Every combination of the options, the first options first.
      std::vector<size_t> pick(FSong.size(), 0);
      for (;;) {
        for (size_t t = 0; t < FSong.size(); ++t) FChoice[t] = options[t][pick[t]];
        if (const int64_t fit = Probe(k); fit > best) {
          best = fit;
          bestState = s;
          bestChoice = FChoice;
          if (fit == window) break;
        }
        size_t t = 0;
        while (t < FSong.size() && ++pick[t] == options[t].size()) pick[t++] = 0;
        if (t == FSong.size()) break;
      }
      if (best == window) break;
    }
    // A new run must fit a few frames at least: a frame of the pseudo-random signal fits by chance next
    // to never, but a new run is sought among many targets, places and gains. A block that continues
    // the run may fit fewer: a move's flush can cut the device's block after any frame, and the new
    // run then begins right after it. So may a new run that a move's flush cut short: the device had
    // played its first frames when the move came (they come to the capture with the flush, so at or
    // after the frame the move was logged at).
    if (best >= std::min<int64_t>(window, ANewRun && !MoveLoggedWithin(k, k + best) ? 4 : 1)) {
      FState = bestState;
      FGains = FLog.Gains[FState].Gains;
      // A track is heard in a block that it sounds in; its place stays heard while the run continues
      // it (a new run, or a new start within the run, is a new guess until it sounds).
      for (size_t t = 0; t < FSong.size(); ++t) {
        const bool continued =
            !ANewRun && bestChoice[t].Present == before[t].Present &&
            bestChoice[t].Origin == before[t].Origin &&
            (bestChoice[t].Count == 0 ? bestChoice[t].Start == before[t].Start
                                      : bestChoice[t].Start == before[t].Start + before[t].Count);
        FHeard[t] = (bestChoice[t].Present && FGains[t] != 0.0) || (continued && FHeard[t]);
      }
      FChoice = bestChoice;
      FFirstMissing = firstMissing;
      if (ANewRun) FStretchOrigin = AStretchOrigin;
      return true;
    }
    FPosition = keepPosition;
    FOrigin = keepOrigin;
    FChoice = before;
    FGains = FLog.Gains[FState].Gains;
    return false;
  }

  // A new run at capture frame k: a target set before k was captured, or a later block of a run
  // from such a target that was not heard so far (every track switched off, or silent there).
  bool Jump(int64_t k) {
    std::vector<int64_t> targets;
    for (const TSessionLog::TMove& move : FLog.Moves)
      if (move.Mark <= k && std::find(targets.begin(), targets.end(), move.Target) == targets.end())
        targets.push_back(move.Target);
    // The latest first: after a move the song is at its target.
    std::reverse(targets.begin(), targets.end());
    for (int64_t target : targets) {
      if (ChooseBlock(k, target, true, target)) {
        FInRun = true;
        return true;
      }
    }
    for (int64_t target : targets)
      for (int64_t p = target + kBlock; p < FSong[0].Frames; p += kBlock) {
        if (ChooseBlock(k, p, true, target)) {
          FInRun = true;
          return true;
        }
      }
    return false;
  }

  std::string Describe(int64_t k) {
    std::ostringstream text;
    text << "captured frame " << k << " (" << FCapture[static_cast<size_t>(2 * k)] << ", "
         << FCapture[static_cast<size_t>(2 * k + 1)] << ") fits no block: ";
    // The block's tracks of the output's rate as the run continues them.
    for (size_t t = 0; t < FSong.size(); ++t)
      if (FInRun && FSong[t].Rate == FSong[0].Rate)
        FChoice[t].Start = FPosition - (FPosition - FOrigin) % kBlock;
    if (FInRun)
      text << "the run from song position " << FOrigin << " expects position " << FPosition << " ("
           << Expected((FPosition - FOrigin) % kBlock, 0) << ", "
           << Expected((FPosition - FOrigin) % kBlock, 1) << ") at gains " << FState;
    else
      text << "no run has begun";
    text << "; none of the " << FLog.Moves.size() << " targets logged by then begins there";
    // The log from half a second before on.
    text << "\nlog from frame " << k - 22050 << ":";
    for (size_t s = 0; s < FLog.Gains.size(); ++s)
      if (FLog.Gains[s].Mark >= k - 22050) text << " gains " << s << " at " << FLog.Gains[s].Mark << ";";
    for (const TSessionLog::TMove& move : FLog.Moves)
      if (move.Mark >= k - 22050)
        text << (move.Strict ? " slider " : " target ") << move.Target << " at " << move.Mark << ";";
    for (int64_t mark : FLog.FirstEnds)
      if (mark >= k - 22050) text << " first track's end at " << mark << ";";
    for (int64_t mark : FLog.Starts)
      if (mark >= k - 22050) text << " Start at " << mark << ";";
    // What the frames there are instead, as far as a plain search finds: a block of the song at
    // another position or other gains (the other tracks at the first track's time, all present).
    TSessionCheck search(FCapture, FSong, FLog, false);
    for (size_t s = 0; s < FLog.Gains.size(); ++s) {
      search.FGains = FLog.Gains[s].Gains;
      for (int64_t p = 0; p < FSong[0].Frames; ++p) {
        for (size_t t = 0; t < FSong.size(); ++t)
          search.FChoice[t] = {true, FSong[t].Rate == FSong[0].Rate ? p : StartOf(t, p), FCounts[t].first};
        search.FPosition = search.FOrigin = p;
        if (search.Probe(k) == search.ProbeWindow(k)) {
          text << "; they are the song from position " << p << " at gains " << s;
          return text.str();
        }
      }
    }
    // Or some tracks missing: at the run's next blocks and at every target.
    std::vector<int64_t> places;
    for (int64_t b = -2; b <= 2; ++b)
      places.push_back(FPosition - (FPosition - FOrigin) % kBlock + b * kBlock);
    for (const TSessionLog::TMove& move : FLog.Moves) places.push_back(move.Target);
    for (uint32_t missing = 1; missing + 1 < (1u << FSong.size()); ++missing)
      for (size_t s = 0; s < FLog.Gains.size(); ++s) {
        search.FGains = FLog.Gains[s].Gains;
        for (int64_t p : places) {
          if (p < 0) continue;
          for (size_t t = 0; t < FSong.size(); ++t)
            search.FChoice[t] = {(missing & (1u << t)) == 0,
                                 FSong[t].Rate == FSong[0].Rate ? p : StartOf(t, p), FCounts[t].first};
          search.FPosition = search.FOrigin = p;
          if (search.Probe(k) == search.ProbeWindow(k)) {
            text << "; they are the song from position " << p << " at gains " << s << " without track(s)";
            for (size_t t = 0; t < FSong.size(); ++t)
              if ((missing & (1u << t)) != 0) text << " " << t;
            return text.str();
          }
        }
      }
    text << "; they are the song at no position and gains, with or without some tracks";
    return text.str();
  }

  const std::vector<int16_t>& FCapture;
  const std::vector<TSessionTrack>& FSong;
  const TSessionLog& FLog;
  const bool FStrict;
  std::vector<std::pair<int64_t, int64_t>> FCounts;  // per track: samples per block rounded down, up
  mutable std::map<int64_t, std::vector<int64_t>> FStretch;
  bool FInRun = false;
  int64_t FOrigin = 0, FPosition = 0;
  int64_t FStretchOrigin = 0;  // the move that began the run: where its tracks' stretches began
  size_t FState = 0;
  bool FFirstMissing = false;
  std::vector<double> FGains = FLog.Gains.front().Gains;
  std::vector<TTrackChoice> FChoice = std::vector<TTrackChoice>(FSong.size());
  std::vector<bool> FHeard = std::vector<bool>(FSong.size(), false);  // per track: FChoice's place was heard
};

// The seeds a test plays: ADefaults, or SAITOMAT_SESSION_RUNS seeds from SAITOMAT_SESSION_SEED on
// (one run when only the seed is given; from the time when only the count is), to repeat a failure or
// to play many.
inline std::vector<uint32_t> SessionSeeds(std::vector<uint32_t> ADefaults) {
  const char* seed = std::getenv("SAITOMAT_SESSION_SEED");
  const char* runs = std::getenv("SAITOMAT_SESSION_RUNS");
  if (seed == nullptr && runs == nullptr) return ADefaults;
  const auto first = seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10))
                                     : static_cast<uint32_t>(std::random_device()());
  const int count = runs != nullptr ? std::max(1, std::atoi(runs)) : 1;
  std::vector<uint32_t> seeds;
  for (int i = 0; i < count; ++i) seeds.push_back(first + static_cast<uint32_t>(i));
  return seeds;
}

// The actions of a session in one line each, for a failure's report.
inline std::string DescribeSession(const std::vector<TSessionAction>& AActions) {
  std::string text;
  for (size_t i = 0; i < AActions.size(); ++i)
    text += std::to_string(i) + ": " + AActions[i].Describe() + "\n";
  return text;
}
