#pragma once
// The tracks of one loaded song as the engine sees them: per track a wave-file player, named "P" and
// the track index (P0, P1, ...), and a mixer channel whose input pin is linked to the player's output
// pin. Track i, player i and channel i belong together. The first track is the master: the other
// tracks are kept at its time. The mixer (and whatever plays its output) is the caller's and outlives
// the tracks; the players belong to this object.
//
// Transport: Start and Pause act on every track in track order; Move moves the first track and brings
// the others to its time, KeepInStep only the latter (the place of a track of another rate is the one
// nearest to the first track's moment, so tracks of different rates meet at the same moment).
//
// Tracks that no longer run: a track after the first that has reached the end of its file (or was
// stopped) joins the song again wherever the song plays at a place where its file has sound: at Start
// and at every KeepInStep while the first track plays. It is started paused, put at the first track's
// time and resumed, so its first frame is already that of the song's place. A track whose file cannot
// be opened again (it vanished after loading) is reported once and left out until the song is loaded
// again, so that Start and Pause go on acting on the tracks that can play. A track past the end of its
// run whose stop still waits for the user-interface thread stops at once when it has to move, and
// then joins again as above (or, while the first track does not play, stays stopped).
//
// Keeping the sound in step: what a player made before it was moved may still wait in its mixer
// channel, and the mixer would play it before the sound of the new position (the flush that a new
// position sends down the pin reaches only the output). A track that is moved therefore drops its
// channel's waiting sound along with the move, under the player's lock, so that no frame made on
// the player's clock thread meanwhile slips in between. A track counts as standing where its next
// sound to be mixed lies (its position less what its channel holds): KeepInStep aligns that of every
// other track with the first track's and moves only tracks that stand elsewhere, so the sound a
// resume has just queued is kept.
//
// Every track together: Start, Pause, Move and KeepInStep each run under a block hold of the mixer
// (TALBasicMultiInput::TBlockHold), so the mixer makes no block while they act and every track takes
// its new state between the same two mixed blocks: a song starts with every track in the same block
// (a track's channel that starts then is not late), and no block mixes some tracks from before a move
// with others from after it.
//
// Threads: the user-interface thread (the players' public operations run there). Once started, the
// players run on their clock threads; their progress and stop events come back through the
// main-thread dispatch. No lock of its own; holds the mixer's blocks (taken with no lock held but the
// first player's, when a move runs inside that player's frame), then one player's lock at a time (then
// its channel queue's section, as the player's own frame delivery does).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"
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
  // Deletes the last track's channel, then frees its player (it ends its stream; its OnStop runs on
  // this thread, so detach it first where that matters).
  void RemoveLast();
  // RemoveLast until no track is left.
  void Clear();

  // The output that plays the mixer's sound, for HeardSample (null: nothing counts as ahead of the
  // listener). It outlives the tracks. User-interface thread.
  void SetOutput(const TALAudioOut* AOutput) { FOutput = AOutput; }
  // Where the sound heard now lies in the first track: where its next sound to be mixed lies less
  // what the output holds ahead of the listener (at the first track's rate), so within the part of
  // one block already played. What the window shows and marks; 0 without tracks. Any thread.
  int64_t HeardSample() const;
  // The frames the output has still to play before the first track's sound up to ASample has been
  // heard (at the output's rate; 0 when it has been). Any thread.
  int64_t OutputFramesUntilHeard(int64_t ASample) const;
  // AFrames of the output as frames of the first track. Any thread.
  int64_t OutputToFirstFrames(int64_t AFrames) const;

  size_t Count() const { return FPlayers.size(); }
  bool Empty() const { return FPlayers.empty(); }
  // The master track's player; null without tracks.
  TALWavePlayer* First() const { return FPlayers.empty() ? nullptr : FPlayers.front().get(); }
  TALWavePlayer& Player(size_t AIndex) const { return *FPlayers.at(AIndex); }
  TALAudioMixerChannelItem& Channel(size_t AIndex) const;

  // Every track in order: a paused player resumes where it stands; a stopped first track starts from
  // the start of its file, and so do the stopped later tracks then; when the first track resumed, a
  // stopped later track joins the song at the first track's time (above). Then the tracks that stand
  // elsewhere than the first are brought to its time (KeepInStep), all between the same two mixed
  // blocks. The first track's resume makes a frame at once, and its progress handler may pause every
  // track in it (an end mark passed): the start then ends there and the tracks after the first stay
  // paused with it. Answers whether the first track plays afterwards.
  // Raises when the first track cannot start (no sound device, its file gone): it is then left stopped
  // (or paused, when it was resuming) and no other track was touched, so every Start tries again.
  // Raises the first failure of a later track after every other track was started.
  bool Start();
  // Pauses every track that runs, in order, all between the same two mixed blocks; a track that no
  // longer runs stays as it is.
  void Pause();
  // The first track's player is enabled and not paused.
  bool Playing() const;
  // Moves the first track to ASample, dropping what its channel holds from before (a new position
  // also flushes what the output holds; the same position leaves the first track as it is), and
  // brings the others to its time (KeepInStep), all between the same two mixed blocks. Answers the
  // time (0 without tracks); raises as KeepInStep. A first track past the end of its run whose stop
  // still waits for this thread, moved back into its run, plays on from ASample (paused, it waits
  // there): that stop does nothing, so its OnStop keeps meaning that the song reached its end.
  int64_t Move(int64_t ASample);
  // Sets every other track that stands elsewhere to the first track's time, dropping what its channel
  // holds from before, and answers that time (where the first track's next sound to be mixed lies, in
  // 100-ns units rounded up; 0 without tracks). A track's place for it is the frame nearest to that
  // moment; one of another rate than the first counts as standing there within one frame, which the
  // mixer's stretch keeps it within. While the first track plays, a track that no longer runs joins
  // again (above); raises the first failure of such a join after all others.
  int64_t KeepInStep();

 private:
  // KeepInStep under a block hold that the caller holds; a failure of a join is kept in AFailure when
  // that is empty.
  int64_t AlignOthers(std::exception_ptr& AFailure);
  // The output's rate; 0 without an output or before its first stream.
  uint32_t OutputRate() const;
  // AFrames at rate AFrom as frames at rate ATo (as they are while a rate is unknown); 0 for none.
  static int64_t Rescaled(int64_t AFrames, uint32_t AFrom, uint32_t ATo);
  // Samples waiting in track AIndex's channel.
  uint32_t Queued(size_t AIndex) const;
  // Where the first track's next sound to be mixed lies: its frame, its rate and its moment in 100-ns
  // units rounded up.
  struct TFirstPlace {
    int64_t Next = 0;
    uint32_t Rate = 0;
    int64_t Time = 0;
  };
  TFirstPlace FirstPlace() const;
  // Track AIndex (not the first, not running) joins the song at ATime when its file has sound there;
  // a failure to open its file marks it lost, stops it and is kept in AFailure when that is empty.
  void Rejoin(size_t AIndex, int64_t ATime, std::exception_ptr& AFailure);
  // Inside a catch: marks track AIndex lost, stops it and keeps the failure in AFailure when empty.
  void Lose(size_t AIndex, std::exception_ptr& AFailure);

  TALAudioMixer& FMixer;
  const TALAudioOut* FOutput = nullptr;
  uint32_t FFirstRate = 0;  // the first track's rate, as its file was opened
  std::vector<TComponentPtr<TALWavePlayer>> FPlayers;
  std::vector<bool> FLost;  // per track: its file could not be opened again; left out until reloaded
};
