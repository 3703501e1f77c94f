#pragma once
// What song loading does per track, for tests and benchmarks that build a song by hand.

#include <string>

#include "audio/ALAudioMixer.h"
#include "audio/ALWavePlayer.h"

// An opened player on AFile (following AClock) and a new mixer channel at ACoefficient linked to it.
// Raises what Open raises for a file that cannot be opened.
inline TComponentPtr<TALWavePlayer> LoadTrack(TALAudioMixer& AMixer, const std::string& AFile,
                                              double ACoefficient = 0.5,
                                              TSLClockSource AClock = TSLClockSource::csAuto) {
  TComponentPtr<TALWavePlayer> player = TLockComponent::Create<TALWavePlayer>();
  player->SetClockSource(AClock);
  player->SetFileName(AFile);
  player->Open();
  TALAudioMixerChannelItem* channel = AMixer.GetChannels().Add();
  channel->SetCoefficient(ACoefficient);
  channel->GetInputPin().Connect(player->GetOutputPin());
  return player;
}
