#pragma once
// The tracks of one loaded song as the engine sees them: per track a wave-file player, named "P" and
// the track index (P0, P1, ...), and a mixer channel whose input pin is linked to the player's output
// pin. Track i, player i and channel i belong together. The first track is the master: the other
// tracks are kept at its time. The mixer (and whatever plays its output) is the caller's and outlives
// the tracks; the players belong to this object.
//
// Transport: Start and Pause act on every track in track order; KeepInStep copies the first track's
// time to the others (a time, not a sample position, so tracks of different rates meet at the same
// moment, and without a flush, so the others' queued sound plays on).
//
// Threads: the user-interface thread (the players' public operations run there). Once started, the
// players run on their clock threads; their progress and stop events come back through the
// main-thread dispatch. No lock of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALWavePlayer.h"

class TALSongTracks {
 public:
  explicit TALSongTracks(TALAudioMixer& AMixer) : FMixer(AMixer) {}
  ~TALSongTracks() { Clear(); }
  TALSongTracks(const TALSongTracks&) = delete;
  TALSongTracks& operator=(const TALSongTracks&) = delete;

  // Appends a track: an opened player on AFile (not started) named "P<index>", following AClock, and
  // a new mixer channel at ACoefficient whose input is linked to it. Raises what Open raises for a
  // file that cannot be opened; then nothing of the track remains (no player, no channel).
  TALWavePlayer& Add(const std::string& AFile, double ACoefficient = 0.5,
                     TSLClockSource AClock = TSLClockSource::csAuto);
  // Frees the last track's player (it ends its stream; its OnStop runs on this thread, so detach it
  // first where that matters) and deletes its channel.
  void RemoveLast();
  // RemoveLast until no track is left.
  void Clear();

  size_t Count() const { return FPlayers.size(); }
  bool Empty() const { return FPlayers.empty(); }
  // The master track's player; null without tracks.
  TALWavePlayer* First() const { return FPlayers.empty() ? nullptr : FPlayers.front().get(); }
  TALWavePlayer& Player(size_t AIndex) const { return *FPlayers.at(AIndex); }
  TALAudioMixerChannelItem& Channel(size_t AIndex) const;

  // Every track in order: a paused player resumes where it stands, any other starts (a stopped one
  // from the start of its file). The first track's resume makes a frame at once, and its progress
  // handler may pause every track in it (an end mark passed): the start then ends there and the
  // tracks after the first stay paused with it. Answers whether the first track plays afterwards.
  bool Start();
  // Pauses every track in order.
  void Pause();
  // The first track's player is enabled and not paused.
  bool Playing() const;
  // Sets every other track to the first track's time (its position in 100-ns units, rounded up) and
  // answers that time (0 without tracks).
  int64_t KeepInStep();

 private:
  TALAudioMixer& FMixer;
  std::vector<TComponentPtr<TALWavePlayer>> FPlayers;
};
