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
  return *FPlayers.back();
}

void TALSongTracks::RemoveLast() {
  if (FPlayers.empty()) return;
  FPlayers.pop_back();
  FMixer.GetChannels().Delete(static_cast<int>(FPlayers.size()));
}

void TALSongTracks::Clear() {
  while (!FPlayers.empty()) RemoveLast();
}

TALAudioMixerChannelItem& TALSongTracks::Channel(size_t AIndex) const {
  return *FMixer.GetChannels().Items(static_cast<int>(AIndex));
}

bool TALSongTracks::Start() {
  for (const auto& player : FPlayers) {
    if (player->GetPaused())
      player->Resume();
    else
      player->Start();
    if (!Playing()) return false;
  }
  return true;
}

void TALSongTracks::Pause() {
  for (const auto& player : FPlayers) player->Pause();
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

int64_t TALSongTracks::KeepInStep() {
  const TALWavePlayer* first = First();
  if (first == nullptr) return 0;
  int64_t time;
  {
    // Position and channel read together: a frame delivered in between would count twice.
    auto section = first->GetLock().ReadLock();
    // The first track's moment rounded up to whole 100-ns units. CurrentTime truncates, and so does
    // the conversion back to a position, so a track of the same rate given the truncated time would
    // stand one frame before the first (and play that frame twice); rounded up, every track of the
    // same rate lands on the first track's frame exactly, and a track of another rate on the frame
    // that sounds at that moment.
    const int64_t rate = first->GetWaveFormat().Format.nSamplesPerSec;
    const int64_t next = std::max<int64_t>(0, first->GetCurrentSample() - Queued(0));
    time = rate == 0 ? first->GetCurrentTime() : (next * 10000000 + rate - 1) / rate;
  }
  for (size_t i = 1; i < FPlayers.size(); ++i) {
    TALWavePlayer& player = *FPlayers[i];
    auto section = player.GetLock().WriteLock();
    const int64_t next = player.GetCurrentSample() - Queued(i);
    if (next == TimeToSamples(time, player.GetWaveFormat().Format.nSamplesPerSec)) continue;
    player.SetCurrentTime(time);
    Channel(i).Flush();
  }
  return time;
}
