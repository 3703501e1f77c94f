#include "audio/ALSongTracks.h"

#include <algorithm>
#include <cstdlib>

TALWavePlayer& TALSongTracks::Add(const std::string& AFile, double ACoefficient, TSLClockSource AClock) {
  // Freed again by the pointer when Open raises; the channel is made only after a successful open.
  TComponentPtr<TALWavePlayer> player = TLockComponent::Create<TALWavePlayer>();
  player->SetClockSource(AClock);
  player->SetFileName(AFile);
  player->Open();
  player->SetName("P" + std::to_string(FPlayers.size()));
  TALAudioMixerChannelItem* channel = FMixer.GetChannels().Add();
  channel->SetCoefficient(ACoefficient);
  channel->GetInputPin().Connect(player->GetOutputPin());
  if (FPlayers.empty()) FFirstRate = player->GetWaveFormat().Format.nSamplesPerSec;
  FPlayers.push_back(std::move(player));
  FLost.push_back(false);
  return *FPlayers.back();
}

void TALSongTracks::RemoveLast() {
  if (FPlayers.empty()) return;
  // The channel goes first: the output's pumps reach the player through it on the wave thread, and
  // taking its pin away waits for a pump in progress, so that none reaches a player being freed.
  FMixer.GetChannels().Delete(static_cast<int>(FPlayers.size()) - 1);
  FPlayers.pop_back();
  FLost.pop_back();
}

void TALSongTracks::Clear() {
  while (!FPlayers.empty()) RemoveLast();
}

TALAudioMixerChannelItem& TALSongTracks::Channel(size_t AIndex) const {
  return *FMixer.GetChannels().Items(static_cast<int>(AIndex));
}

bool TALSongTracks::Start() {
  if (FPlayers.empty()) return false;
  auto hold = FMixer.HoldBlocks();
  TALWavePlayer& first = *FPlayers.front();
  const bool resume = first.GetEnabled() && first.GetPaused();
  try {
    if (resume) {
      first.Resume();
    } else {
      // A track paused just before it ended is paused and stopped at once; it starts anew.
      first.SetPaused(false);
      first.Start();
    }
  } catch (...) {
    // No sound device, or the file gone: the song stays where it stood, so the next Start tries again.
    if (resume)
      first.Pause();
    else
      first.Stop();
    throw;
  }
  std::exception_ptr failure;
  for (size_t i = 1; i < FPlayers.size() && Playing(); ++i) {
    TALWavePlayer& player = *FPlayers[i];
    if (player.GetEnabled()) {
      if (player.GetPaused()) player.Resume();
    } else if (resume) {
      Rejoin(i, FirstPlace().Time, failure);
    } else if (!FLost[i]) {
      // The song starts from the beginning of the first track: every track from the start of its file.
      try {
        player.SetPaused(false);
        player.Start();
      } catch (...) {
        Lose(i, failure);
      }
    }
  }
  if (Playing()) AlignOthers(failure);
  if (failure) std::rethrow_exception(failure);
  return Playing();
}

void TALSongTracks::Pause() {
  auto hold = FMixer.HoldBlocks();
  for (const auto& player : FPlayers)
    if (player->GetEnabled()) player->Pause();
}

bool TALSongTracks::Playing() const {
  const TALWavePlayer* first = First();
  return first != nullptr && first->GetEnabled() && !first->GetPaused();
}

uint32_t TALSongTracks::Queued(size_t AIndex) const {
  return Channel(AIndex).GetInputPin().GetCollectedSamples();
}

int64_t TALSongTracks::Move(int64_t ASample) {
  TALWavePlayer* first = First();
  if (first == nullptr) return 0;
  auto hold = FMixer.HoldBlocks();
  {
    // The player's lock keeps its clock thread from delivering a frame between the move and the drop.
    auto section = first->GetLock().WriteLock();
    if (first->GetCurrentSample() != ASample) {
      first->SetCurrentSample(ASample);
      Channel(0).Flush();
    }
  }
  std::exception_ptr failure;
  const int64_t time = AlignOthers(failure);
  if (failure) std::rethrow_exception(failure);
  return time;
}

int64_t TALSongTracks::HeardSample() const {
  if (FPlayers.empty()) return 0;
  const int64_t ahead = FOutput == nullptr ? 0 : OutputToFirstFrames(FOutput->GetQueuedFrames());
  return std::max<int64_t>(0, FirstPlace().Next - ahead);
}

int64_t TALSongTracks::OutputToFirstFrames(int64_t AFrames) const {
  return Rescaled(AFrames, OutputRate(), FFirstRate);
}

int64_t TALSongTracks::OutputFramesUntilHeard(int64_t ASample) const {
  if (FOutput == nullptr) return 0;
  return Rescaled(ASample - HeardSample(), FFirstRate, OutputRate());
}

uint32_t TALSongTracks::OutputRate() const {
  return FOutput == nullptr ? 0 : FOutput->GetSampleRate();
}

int64_t TALSongTracks::Rescaled(int64_t AFrames, uint32_t AFrom, uint32_t ATo) {
  if (AFrames <= 0) return 0;
  if (AFrom == 0 || ATo == 0) return AFrames;
  return static_cast<int64_t>(ScaleToRate(static_cast<uint64_t>(AFrames), AFrom, ATo));
}

TALSongTracks::TFirstPlace TALSongTracks::FirstPlace() const {
  const TALWavePlayer& first = *FPlayers.front();
  // Position and channel read together: a frame delivered in between would count twice.
  auto section = first.GetLock().ReadLock();
  TFirstPlace place;
  place.Rate = first.GetWaveFormat().Format.nSamplesPerSec;
  place.Next = std::max<int64_t>(0, first.GetCurrentSample() - Queued(0));
  // The first track's moment rounded up to whole 100-ns units. CurrentTime truncates, and so does
  // the conversion back to a position, so a track of the same rate given the truncated time would
  // stand one frame before the first (and play that frame twice); rounded up, every track of the
  // same rate lands on the first track's frame exactly.
  place.Time =
      place.Rate == 0 ? first.GetCurrentTime() : (place.Next * 10000000 + place.Rate - 1) / place.Rate;
  return place;
}

void TALSongTracks::Rejoin(size_t AIndex, int64_t ATime, std::exception_ptr& AFailure) {
  TALWavePlayer& player = *FPlayers[AIndex];
  if (FLost[AIndex]) return;
  if (ATime >= player.GetDurationTime()) {
    // No sound there: what the channel may still hold of the file's end belongs elsewhere.
    Channel(AIndex).Flush();
    return;
  }
  try {
    // Started paused, the stream is announced without a frame; the frame made by the resume is the
    // first one, from the song's place.
    player.SetPaused(true);
    player.Start();
    player.SetCurrentTime(ATime);
    Channel(AIndex).Flush();
    player.SetPaused(false);
  } catch (...) {
    Lose(AIndex, AFailure);
  }
}

void TALSongTracks::Lose(size_t AIndex, std::exception_ptr& AFailure) {
  FLost[AIndex] = true;
  FPlayers[AIndex]->Stop();
  if (!AFailure) AFailure = std::current_exception();
}

int64_t TALSongTracks::KeepInStep() {
  if (FPlayers.empty()) return 0;
  auto hold = FMixer.HoldBlocks();
  std::exception_ptr failure;
  const int64_t time = AlignOthers(failure);
  if (failure) std::rethrow_exception(failure);
  return time;
}

int64_t TALSongTracks::AlignOthers(std::exception_ptr& AFailure) {
  const TFirstPlace first = FirstPlace();
  const bool playing = Playing();
  for (size_t i = 1; i < FPlayers.size(); ++i) {
    TALWavePlayer& player = *FPlayers[i];
    if (playing && !player.GetEnabled()) {
      Rejoin(i, first.Time, AFailure);
      continue;
    }
    {
      auto section = player.GetLock().WriteLock();
      const uint32_t own = player.GetWaveFormat().Format.nSamplesPerSec;
      // The frame nearest to the first track's moment; a track of the same rate stands on the first
      // track's frame exactly, one of another rate within the one frame that the rounding of the
      // mixer's stretch moves it by.
      const int64_t place = first.Rate == 0 ? TimeToSamples(first.Time, own)
                                            : int64_t(ScaleToRate(uint64_t(first.Next), first.Rate, own));
      const int64_t stands = player.GetCurrentSample() - Queued(i);
      if (stands == place || (own != first.Rate && std::abs(stands - place) <= 1)) continue;
      if (!player.GetRunEnded()) {
        // The time whose truncation to the track's rate is that frame.
        player.SetCurrentTime(own == 0 ? first.Time : (place * 10000000 + own - 1) / own);
        Channel(i).Flush();
        continue;
      }
    }
    // Its run has ended and its stop still waits for this thread. Its channel has been told that the
    // data ended, so a move would leave the track unheard, and the stop would end the run the move
    // began: the track stops now, and joins the song again like any stopped track (the stop that
    // waits then finds its stream closed). Its clock makes no frame past the run's end, so nothing
    // reaches the channel between the look above and the stop.
    player.Stop();
    if (playing)
      Rejoin(i, first.Time, AFailure);
    else
      Channel(i).Flush();
  }
  return first.Time;
}
