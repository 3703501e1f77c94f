#pragma once
// The figures of a playing engine that tell where its sound went missing, for the message of a test
// that found less sound captured than due: whether the device ran dry (the output's underruns), what
// each mixer channel holds, and whether a player waits for room in its channel (a mixer that stopped
// taking). Reading them changes nothing.
//
// Threads: the test's (the user-interface thread); every figure is read without blocking the engine.

#include <sstream>
#include <string>

#include "audio/ALAudioMixer.h"
#include "audio/ALAudioOut.h"

inline std::string DescribeEngineFigures(const TALAudioOut& AOut, const TALAudioMixer& AMixer) {
  std::ostringstream text;
  text << "underruns " << AOut.GetUnderruns();
  const TALAudioMixerChannels& channels = AMixer.GetChannels();
  for (int i = 0; i < channels.Count(); ++i) {
    const TALAudioMixerChannelItem& channel = *channels.Items(i);
    const TALOWQueuedAudioSinkPin& pin = channel.GetInputPin();
    text << "; channel " << i << (channel.GetEnabled() ? "" : " (off)") << ": " << pin.GetCollectedSamples()
         << " of " << pin.GetMaxSamples() << " samples queued";
    if (pin.GetQueuePtr()->GetWaitingPushes() > 0) text << ", its player waits for room";
  }
  return text.str();
}
