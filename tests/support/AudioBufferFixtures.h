#pragma once
// Buffers stated by their samples, for the audio buffer's tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ALSimpleAudioBuffer.h"

using Buffer = std::shared_ptr<TALAudioBuffer>;

// A buffer of the given format whose samples are the values as GetSample reads them, frame by frame,
// channel by channel.
inline Buffer Filled(uint32_t bits, uint32_t channels, const std::vector<int32_t>& values,
                     uint32_t mask = 0) {
  auto buffer =
      TALAudioBuffer::CreateSizeExObject(44100, bits, channels, uint32_t(values.size() / channels), mask);
  for (size_t i = 0; i < values.size(); ++i)
    buffer->SetSample(uint32_t(i / channels), uint32_t(i % channels), values[i]);
  return buffer;
}
