#pragma once
// Reads back what the virtual wave-out device captured: the samples of a 16-bit WAV file's data chunk.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/WavFile.h"

// Samples (interleaved int16) of the data chunk of a WAV file; empty when the file is missing.
inline std::vector<int16_t> ReadCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<TRiffChunk> data = FindRiffChunk(bytes.data(), bytes.size(), "data");
  if (!data) return {};
  std::vector<int16_t> samples(data->Size / 2);
  if (!samples.empty()) std::memcpy(samples.data(), &bytes[data->Offset], samples.size() * 2);
  return samples;
}
