/*
 * Builds WAVEFORMATEXTENSIBLE records for integer PCM and keeps the settings objects' record in
 * step with their values. Each setter normalises its value and passes two steps to ApplyValue: a
 * comparison with the current field, and a write followed by a rebuild of the whole record in
 * UpdateWaveFormat. Because of that rebuild, the container bits, block align, byte rate, cbSize
 * and sub-format always follow the four settings. AssignProperties chains from the most derived
 * class down. Each level copies what the source type shares with it through its setters.
 */
#include "audio/ALAudioFormat.h"

#include <algorithm>

namespace {

uint16_t ClampLow16(uint32_t value) {
  // The low 16 bits are kept, then clamped. For example, 0 gives 1, 40 gives 32, 0x10001 gives 1
  // and 0x10020 gives 32.
  return static_cast<uint16_t>(std::clamp<uint32_t>(value & 0xFFFFu, 1, 32));
}

}  // namespace

TALWaveFormatExtensible MakeExtensiblePcm(uint32_t ARate, uint16_t AContainerBits, uint16_t AValidBits,
                                          uint16_t AChannels, uint32_t AChannelMask) {
  TALWaveFormatExtensible format{};
  format.Format.wFormatTag = kWaveFormatExtensible;
  format.Format.nChannels = AChannels;
  format.Format.nSamplesPerSec = ARate;
  // For example, 2 channels with 24-bit containers give a block align of 6. At 44100 Hz that gives
  // 6 × 44100 = 264600 bytes per second.
  format.Format.nBlockAlign = static_cast<uint16_t>(AChannels * (AContainerBits / 8));
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * ARate;
  format.Format.wBitsPerSample = AContainerBits;
  format.Format.cbSize = static_cast<uint16_t>(kWaveFormatExtensibleSize - kWaveFormatExSize);
  format.Samples.wValidBitsPerSample = AValidBits;
  format.dwChannelMask = AChannelMask;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

TALWaveFormatExtensible ExtensibleFromWaveFormatEx(const TALWaveFormatEx& AFormat) {
  TALWaveFormatExtensible format{};
  format.Format = AFormat;
  format.Format.wFormatTag = kWaveFormatExtensible;
  format.Format.cbSize = static_cast<uint16_t>(kWaveFormatExtensibleSize - kWaveFormatExSize);
  // The header's block align and byte rate are kept as they are, and only the valid bits are
  // derived, copied from its bits per sample.
  format.Samples.wValidBitsPerSample = AFormat.wBitsPerSample;
  // The mask names the first channels in speaker order: 2 channels give 3, and 6 channels give 63.
  format.dwChannelMask = DefaultChannelMask(AFormat.nChannels);
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

TALAudioFormatBasic::TALAudioFormatBasic(const TOnCreated& onCreated, void* ownerProperty,
                                         const IChangeNotifyLockPtr& lock, TOnChange onChange)
    : TLockPersistent(onCreated, ownerProperty, lock, std::move(onChange)) {
  // Each setter rebuilds the record. The first rebuild runs while the valid bits are still 0, so
  // the container width is 0 until SetBits runs.
  SetCountChannels(2);
  SetBits(16);
  SetSampleRate(11025);
  SetChannelMask(TALSpeakers(3));
}

uint32_t TALAudioFormatBasic::GetChannels() const {
  auto section = GetLock().ReadLock();
  return FWaveFormat.Format.nChannels;
}

void TALAudioFormatBasic::SetCountChannels(uint32_t value) {
  const uint16_t v = ClampLow16(value);
  // The record is packed: its fields are compared and stored by value, not bound to a reference.
  ApplyValue([&] { return FWaveFormat.Format.nChannels != v; },
             [&] {
               FWaveFormat.Format.nChannels = v;
               // The rebuild runs after the field is written, so the block align and byte rate are
               // computed from the new value.
               UpdateWaveFormat();
             });
}

uint32_t TALAudioFormatBasic::GetBits() const {
  auto section = GetLock().ReadLock();
  return FWaveFormat.Samples.wValidBitsPerSample;
}

void TALAudioFormatBasic::SetBits(uint32_t value) {
  const uint16_t v = ClampLow16(value);
  ApplyValue([&] { return FWaveFormat.Samples.wValidBitsPerSample != v; },
             [&] {
               FWaveFormat.Samples.wValidBitsPerSample = v;
               UpdateWaveFormat();
             });
}

uint32_t TALAudioFormatBasic::GetSampleRate() const {
  auto section = GetLock().ReadLock();
  return FWaveFormat.Format.nSamplesPerSec;
}

void TALAudioFormatBasic::SetSampleRate(uint32_t value) {
  const uint32_t v = value;
  ApplyValue([&] { return FWaveFormat.Format.nSamplesPerSec != v; },
             [&] {
               FWaveFormat.Format.nSamplesPerSec = v;
               UpdateWaveFormat();
             });
}

TALSpeakers TALAudioFormatBasic::GetChannelMask() const {
  auto section = GetLock().ReadLock();
  return TALSpeakers(FWaveFormat.dwChannelMask);
}

void TALAudioFormatBasic::SetChannelMask(TALSpeakers value) {
  // The mask is stored as a number, including bits for speakers beyond the channel count.
  const uint32_t v = value.Mask;
  ApplyValue([&] { return FWaveFormat.dwChannelMask != v; },
             [&] {
               FWaveFormat.dwChannelMask = v;
               UpdateWaveFormat();
             });
}

const TALWaveFormatExtensible* TALAudioFormatBasic::GetWaveFormat() const {
  auto section = GetLock().ReadLock();
  // The read section ends when this returns, so any reading through the pointer happens outside
  // it.
  return &FWaveFormat;
}

void TALAudioFormatBasic::UpdateWaveFormat() {
  const uint16_t valid = FWaveFormat.Samples.wValidBitsPerSample;
  // The container width is rounded up from the valid bits: 12 gives 16, 20 gives 24 and 1 gives 8.
  // Any field that the four settings do not determine is reset to what MakeExtensiblePcm writes.
  FWaveFormat =
      MakeExtensiblePcm(FWaveFormat.Format.nSamplesPerSec, static_cast<uint16_t>(ContainerBits(valid)), valid,
                        FWaveFormat.Format.nChannels, FWaveFormat.dwChannelMask);
}

bool TALAudioFormatBasic::AssignProperties(const TLockPersistent& source) {
  const auto* s = dynamic_cast<const TALAudioFormatBasic*>(&source);
  // A source outside this class family is left to the base class to handle.
  if (!s) return TLockPersistent::AssignProperties(source);
  // Going through the setters means each value is clamped again and notifies the owner only if it
  // differs.
  SetCountChannels(s->GetChannels());
  SetBits(s->GetBits());
  SetSampleRate(s->GetSampleRate());
  SetChannelMask(s->GetChannelMask());
  return true;
}

void TALAudioFormat::SetBufferSize(uint32_t value) {
  // For example, 0 becomes 1.
  SetValue(FBufferSize, std::max<uint32_t>(value, 1));
}

bool TALAudioFormat::AssignProperties(const TLockPersistent& source) {
  if (!TALAudioFormatBasic::AssignProperties(source)) return false;
  // The buffer size is copied only when the source is a TALAudioFormat. A plain
  // TALAudioFormatBasic source leaves it as it is.
  if (const auto* s = dynamic_cast<const TALAudioFormat*>(&source)) SetBufferSize(s->GetBufferSize());
  return true;
}

void TALOptionalAudioFormat::SetEnabled(bool value) {
  SetValue(FEnabled, value);
}

bool TALOptionalAudioFormat::AssignProperties(const TLockPersistent& source) {
  if (!TALAudioFormat::AssignProperties(source)) return false;
  // The switch is copied only from an optional format. The basic settings and buffer size were
  // already copied by the base class call above.
  if (const auto* s = dynamic_cast<const TALOptionalAudioFormat*>(&source)) SetEnabled(s->GetEnabled());
  return true;
}
