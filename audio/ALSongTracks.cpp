#include "audio/ALSongTracks.h"

#include <algorithm>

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
  FPlayers.push_back(std::move(player));
  FLost.push_back(false);
  return *FPlayers.back();
}

void TALSongTracks::RemoveLast() {
  if (FPlayers.empty()) return;
  FPlayers.pop_back();
  FLost.pop_back();
  FMixer.GetChannels().Delete(static_cast<int>(FPlayers.size()));
}

void TALSongTracks::Clear() {
  while (!FPlayers.empty()) RemoveLast();
}

TALAudioMixerChannelItem& TALSongTracks::Channel(size_t AIndex) const {
  return *FMixer.GetChannels().Items(static_cast<int>(AIndex));
}

bool TALSongTracks::Start() {
  if (FPlayers.empty()) return false;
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
      Rejoin(i, FirstTime(), failure);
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
  if (failure) std::rethrow_exception(failure);
  return Playing();
}

void TALSongTracks::Pause() {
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

void TALSongTracks::MoveFirst(int64_t ASample) {
  TALWavePlayer* first = First();
  if (first == nullptr) return;
  // The player's lock keeps its clock thread from delivering a frame between the move and the drop.
  auto section = first->GetLock().WriteLock();
  if (first->GetCurrentSample() == ASample) return;
  first->SetCurrentSample(ASample);
  Channel(0).Flush();
}

int64_t TALSongTracks::FirstTime() const {
  const TALWavePlayer& first = *FPlayers.front();
  // Position and channel read together: a frame delivered in between would count twice.
  auto section = first.GetLock().ReadLock();
  // The first track's moment rounded up to whole 100-ns units. CurrentTime truncates, and so does
  // the conversion back to a position, so a track of the same rate given the truncated time would
  // stand one frame before the first (and play that frame twice); rounded up, every track of the
  // same rate lands on the first track's frame exactly, and a track of another rate on the frame
  // that sounds at that moment.
  const int64_t rate = first.GetWaveFormat().Format.nSamplesPerSec;
  const int64_t next = std::max<int64_t>(0, first.GetCurrentSample() - Queued(0));
  return rate == 0 ? first.GetCurrentTime() : (next * 10000000 + rate - 1) / rate;
}

void TALSongTracks::Rejoin(size_t AIndex, int64_t ATime, std::exception_ptr& AFailure) {
  TALWavePlayer& player = *FPlayers[AIndex];
  if (FLost[AIndex] || ATime >= player.GetDurationTime()) return;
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
  const int64_t time = FirstTime();
  const bool playing = Playing();
  std::exception_ptr failure;
  for (size_t i = 1; i < FPlayers.size(); ++i) {
    TALWavePlayer& player = *FPlayers[i];
    if (playing && !player.GetEnabled()) {
      Rejoin(i, time, failure);
      continue;
    }
    auto section = player.GetLock().WriteLock();
    const int64_t next = player.GetCurrentSample() - Queued(i);
    if (next == TimeToSamples(time, player.GetWaveFormat().Format.nSamplesPerSec)) continue;
    player.SetCurrentTime(time);
    Channel(i).Flush();
  }
  if (failure) std::rethrow_exception(failure);
  return time;
}
