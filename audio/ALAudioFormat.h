#pragma once
// Stream formats of the engine: speaker positions, their set (the channel mask) and the
// WAVEFORMATEXTENSIBLE record that every buffer, start operation and device open carries.
// The settings objects that keep such a record up to date follow below the plain types.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "framework/LockPersistent.h"
#include "platform/WaveFormatTags.h"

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

// {00000001-0000-0010-8000-00AA00389B71}
inline constexpr TALGuid KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The WAVEFORMATEX record: the first 18 bytes of the extensible one (the media-file layer's type).
using TALWaveFormatEx = TWaveFormatEx;

#pragma pack(push, 1)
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

// ---- Making the record (the one place that fills one in)

// The first AChannels speakers, (1 << (AChannels % 32)) - 1: the mask of a stream that names none.
constexpr uint32_t DefaultChannelMask(uint32_t AChannels) {
  return (uint32_t(1) << (AChannels % 32)) - 1;
}
// The container width of samples with ABits valid bits: the next multiple of 8.
constexpr uint32_t ContainerBits(uint32_t ABits) {
  return (ABits + 7) / 8 * 8;
}
// An integer PCM stream's extensible record (cbSize 22, sub-format PCM): nBlockAlign is AChannels ×
// (AContainerBits / 8) and nAvgBytesPerSec nBlockAlign × ARate, each wrapping to its field's width.
TALWaveFormatExtensible MakeExtensiblePcm(uint32_t ARate, uint16_t AContainerBits, uint16_t AValidBits,
                                          uint16_t AChannels, uint32_t AChannelMask);
// A plain WAVEFORMATEX header in extensible form: its fields as they are (block size and byte rate
// included), valid bits = its bits, the default channel mask, sub-format PCM.
TALWaveFormatExtensible ExtensibleFromWaveFormatEx(const TALWaveFormatEx& AFormat);

// ---- Settings objects

// Channel count, bits per sample, sample rate and speaker layout of an integer PCM stream, kept in a
// ready-made WAVEFORMATEXTENSIBLE record that is recomputed on every change. The object works under its
// owner's lock: readers of the four settings take the read section, writers the write section, and the
// owner's change procedure runs inside the write section after the record was recomputed.
// Threads: any. FWaveFormat is guarded by the owner's lock. FBufferSize and FEnabled are written under
// it and read without it, so they are atomic.
class TALAudioFormatBasic : public TLockPersistent {
 public:
  // Makes the record complete: Channels 2, Bits 16, SampleRate 11025, ChannelMask 3, each through its
  // writer, so onChange (when given) runs four times before the constructor returns.
  TALAudioFormatBasic(const TOnCreated& onCreated, void* ownerProperty, const IChangeNotifyLockPtr& lock,
                      TOnChange onChange);

  uint32_t GetChannels() const;
  // The low 16 bits of value, clamped to 1..32.
  void SetCountChannels(uint32_t value);
  uint32_t GetBits() const;
  // The low 16 bits of value, clamped to 1..32; the container width follows (next multiple of 8).
  void SetBits(uint32_t value);
  uint32_t GetSampleRate() const;
  // Taken as given, 0 included.
  void SetSampleRate(uint32_t value);
  TALSpeakers GetChannelMask() const;
  // Taken as given; independent of the channel count.
  void SetChannelMask(TALSpeakers value);

  // The address of the live record: read or copy it at once (it changes in place with the settings).
  const TALWaveFormatExtensible* GetWaveFormat() const;

 protected:
  bool AssignProperties(const TLockPersistent& source) override;

  // Class defaults of TALAudioFormat and TALOptionalAudioFormat. They live here so that they hold their
  // defaults from the moment this base is built, before the four setters above notify the owner.
  std::atomic<uint32_t> FBufferSize = 1024;
  std::atomic<bool> FEnabled = false;

 private:
  void UpdateWaveFormat();

  // Aligned, so that every field of the packed record lies on its natural boundary for readers.
  alignas(8) TALWaveFormatExtensible FWaveFormat{};
};

// The basic settings plus the number of sample frames in one block of the stream.
class TALAudioFormat : public TALAudioFormatBasic {
 public:
  using TALAudioFormatBasic::TALAudioFormatBasic;

  uint32_t GetBufferSize() const { return FBufferSize; }
  // Values below 1 become 1. Not part of the record.
  void SetBufferSize(uint32_t value);

 protected:
  bool AssignProperties(const TLockPersistent& source) override;
};

// The settings plus a switch that tells the owner whether to use them.
class TALOptionalAudioFormat : public TALAudioFormat {
 public:
  using TALAudioFormat::TALAudioFormat;

  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value);

 protected:
  bool AssignProperties(const TLockPersistent& source) override;
};
