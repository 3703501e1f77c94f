#pragma once
// Stream formats of the engine: speaker positions, their set (the channel mask) and the
// WAVEFORMATEXTENSIBLE record that every buffer, start operation and device open carries.
// The settings objects that keep such a record up to date follow below the plain types.

#include <cstdint>
#include <cstring>

// Speaker positions in the order of the bits of the channel mask: member i is bit i.
enum class TALSpeaker : uint8_t {
  spFrontLeft,
  spFrontRight,
  spFrontCenter,
  spSubwoofer,
  spBackLeft,
  spBackRight,
  spFrontLeftOfCenter,
  spFrontRightOfCenter,
  spBackCenter,
  spSideLeft,
  spSideRight,
  spTopCenter,
  spTopFrontLeft,
  spTopFrontCenter,
  spTopFrontRight,
  spTopBackLeft,
  spTopBackCenter,
  spTopBackRight,
};
inline constexpr int kALSpeakerCount = 18;

// A set of speakers, held as the channel mask itself: bit i is member i; bits 18..31 are never members
// when the set is built from members, but a mask taken as a number is kept as given.
struct TALSpeakers {
  uint32_t Mask = 0;

  constexpr TALSpeakers() = default;
  constexpr explicit TALSpeakers(uint32_t mask) : Mask(mask) {}
  constexpr bool Contains(TALSpeaker s) const { return (Mask >> static_cast<unsigned>(s)) & 1u; }
  constexpr void Include(TALSpeaker s) { Mask |= 1u << static_cast<unsigned>(s); }
  constexpr void Exclude(TALSpeaker s) { Mask &= ~(1u << static_cast<unsigned>(s)); }
  constexpr bool operator==(const TALSpeakers&) const = default;
};

struct TALGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  bool operator==(const TALGuid&) const = default;
};

inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// {00000001-0000-0010-8000-00AA00389B71}
inline constexpr TALGuid KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010,
                                                     {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The WAVEFORMATEX record: the first 18 bytes of the extensible one.
#pragma pack(push, 1)
struct TALWaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

// The WAVEFORMATEXTENSIBLE record, 40 bytes, little-endian (this engine runs on little-endian
// machines only, so the record is used as laid out in memory).
struct TALWaveFormatExtensible {
  TALWaveFormatEx Format;
  union {
    uint16_t wValidBitsPerSample;
    uint16_t wSamplesPerBlock;
    uint16_t wReserved;
  } Samples;
  uint32_t dwChannelMask;
  TALGuid SubFormat;
};
#pragma pack(pop)
using PALWaveFormatExtensible = TALWaveFormatExtensible*;

static_assert(sizeof(TALWaveFormatEx) == 18);
static_assert(sizeof(TALWaveFormatExtensible) == 40);
static_assert(sizeof(TALGuid) == 16);
