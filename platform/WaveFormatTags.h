#pragma once
// The platform's view of a wave format record (WAVEFORMATEX and its extensible form) as files store
// it: the format tags the media layer knows by number, a packed copy of the 18-byte header, and a
// reader that takes the header out of a record of any length without reading past its end.
// The audio engine has its own record types; this layer hands records on as bytes and uses these
// fields only to find its way (block sizes, codec choice). Plain data: any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint16_t kWaveFormatUnknown = 0x0000;
inline constexpr uint16_t kWaveFormatPcm = 0x0001;
inline constexpr uint16_t kWaveFormatMsAdpcm = 0x0002;
inline constexpr uint16_t kWaveFormatIeeeFloat = 0x0003;
inline constexpr uint16_t kWaveFormatALaw = 0x0006;
inline constexpr uint16_t kWaveFormatMuLaw = 0x0007;
inline constexpr uint16_t kWaveFormatImaAdpcm = 0x0011;
inline constexpr uint16_t kWaveFormatMpegLayer3 = 0x0055;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Size of the WAVEFORMATEX header and of the whole extensible record.
inline constexpr size_t kWaveFormatExSize = 18;
inline constexpr size_t kWaveFormatExtensibleSize = 40;
// Offsets of the extensible record's own fields.
inline constexpr size_t kExtensibleValidBitsOffset = 18;
inline constexpr size_t kExtensibleChannelMaskOffset = 20;
inline constexpr size_t kExtensibleSubFormatOffset = 24;

// The twelve bytes that every KSDATAFORMAT_SUBTYPE_* GUID derived from a format tag shares after its
// first four (tag, 0x0000): {tttt0000-0000-0010-8000-00AA00389B71}.
inline constexpr uint8_t kSubFormatBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

#pragma pack(push, 1)
struct TWaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatEx) == kWaveFormatExSize);

// The header of a record of `size` bytes; fields the record does not reach read as 0.
inline TWaveFormatEx ReadWaveFormatEx(const uint8_t* record, size_t size) {
  TWaveFormatEx header{};
  std::memcpy(&header, record, size < sizeof header ? size : sizeof header);
  return header;
}
