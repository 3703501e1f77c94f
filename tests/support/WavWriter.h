#pragma once
// Writes RIFF WAVE files for test fixtures: PCM of any width (also fewer valid bits than the
// container), IEEE float, the extensible record with any channel mask, `fact`, any other chunk in any
// order, odd chunk sizes with their pad byte, and deliberately wrong RIFF or data sizes.
//
//   TWavWriter wav;
//   wav.Format(TWavFormat{.Channels = 2, .Rate = 44100, .Bits = 16}).Data(TWavWriter::Pcm(samples, 16));
//   wav.Save(path);
//
// Header-only and free of the project's libraries (platform/WavFile.h is header-only too), so that
// tests of every folder can use it.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/WavFile.h"

struct TWavFormat {
  uint16_t Tag = 1;  // 1 PCM, 3 IEEE float, or any other tag
  uint16_t Channels = 2;
  uint32_t Rate = 44100;
  uint16_t Bits = 16;
  bool Extensible = false;   // write the 40-byte record with tag 0xFFFE and Tag as its sub-format
  uint16_t ValidBits = 0;    // extensible only; 0: Bits
  uint32_t ChannelMask = 0;  // extensible only; 0: the first Channels speakers
  bool ShortRecord = false;  // write the 16-byte record without cbSize (plain tags only)

  uint16_t BlockAlign() const { return static_cast<uint16_t>(Channels * ((Bits + 7) / 8)); }
};

class TWavWriter {
 public:
  // The format record as it goes into the `fmt ` chunk.
  static std::vector<uint8_t> FormatRecord(const TWavFormat& f) {
    std::vector<uint8_t> r;
    Put16(r, f.Extensible ? 0xFFFE : f.Tag);
    Put16(r, f.Channels);
    Put32(r, f.Rate);
    Put32(r, f.Rate * f.BlockAlign());
    Put16(r, f.BlockAlign());
    Put16(r, f.Bits);
    if (f.ShortRecord && !f.Extensible) return r;
    Put16(r, f.Extensible ? 22 : 0);
    if (f.Extensible) {
      Put16(r, f.ValidBits != 0 ? f.ValidBits : f.Bits);
      Put32(r,
            f.ChannelMask != 0 ? f.ChannelMask : (f.Channels >= 32 ? 0xFFFFFFFFu : (1u << f.Channels) - 1));
      // {tttt0000-0000-0010-8000-00AA00389B71}
      const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      Put16(r, f.Tag);
      Put16(r, 0);
      r.insert(r.end(), tail, tail + 12);
    }
    return r;
  }

  // Integer samples in containers of (bits + 7) / 8 bytes, little-endian. 8-bit containers are
  // unsigned (the value + 128); wider ones signed. Values are taken as they are: a caller with fewer
  // valid bits than the container shifts them up itself.
  static std::vector<uint8_t> Pcm(const std::vector<int32_t>& samples, int bits) {
    const int width = (bits + 7) / 8;
    std::vector<uint8_t> out;
    out.reserve(samples.size() * width);
    for (int32_t s : samples) {
      const uint32_t v = width == 1 ? static_cast<uint32_t>(s + 128) : static_cast<uint32_t>(s);
      for (int b = 0; b < width; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    return out;
  }

  static std::vector<uint8_t> Float(const std::vector<float>& samples) {
    std::vector<uint8_t> out(samples.size() * sizeof(float));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
  }

  // Appends a chunk; an odd-sized body gets its pad byte.
  TWavWriter& Chunk(const char (&id)[5], const std::vector<uint8_t>& body) {
    AppendRiffChunk(FBody, id, body.data(), body.size());
    return *this;
  }
  TWavWriter& Format(const TWavFormat& f) { return Chunk("fmt ", FormatRecord(f)); }
  TWavWriter& Fact(uint32_t frames) {
    std::vector<uint8_t> b;
    Put32(b, frames);
    return Chunk("fact", b);
  }
  TWavWriter& Data(const std::vector<uint8_t>& bytes) { return Chunk("data", bytes); }
  // A data chunk whose header claims `claimed` bytes while `bytes` follow (a cut-off recording).
  TWavWriter& DataClaiming(uint32_t claimed, const std::vector<uint8_t>& bytes) {
    FBody.insert(FBody.end(), {'d', 'a', 't', 'a'});
    Put32(FBody, claimed);
    FBody.insert(FBody.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Writes this value as the RIFF size instead of the true one.
  TWavWriter& RiffSize(uint32_t size) {
    FRiffSize = size;
    FForceRiffSize = true;
    return *this;
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    Put32(file, FForceRiffSize ? FRiffSize : static_cast<uint32_t>(4 + FBody.size()));
    file.insert(file.end(), {'W', 'A', 'V', 'E'});
    file.insert(file.end(), FBody.begin(), FBody.end());
    return file;
  }

  void Save(const std::string& path) const { SaveBytes(path, Bytes()); }

  static void SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }

  static void Put16(std::vector<uint8_t>& to, uint32_t v) { AppendLE16(to, v); }
  static void Put32(std::vector<uint8_t>& to, uint32_t v) { AppendLE32(to, v); }

 private:
  std::vector<uint8_t> FBody;
  uint32_t FRiffSize = 0;
  bool FForceRiffSize = false;
};
