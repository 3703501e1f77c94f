#include "audio/ALAudioFormat.h"

#include <algorithm>

namespace {

uint16_t ClampLow16(uint32_t value) {
  return static_cast<uint16_t>(std::clamp<uint32_t>(value & 0xFFFFu, 1, 32));
}

}  // namespace

TALAudioFormatBasic::TALAudioFormatBasic(const TOnCreated& onCreated, void* ownerProperty,
                                         const IChangeNotifyLockPtr& lock, TOnChange onChange)
    : TLockPersistent(onCreated, ownerProperty, lock, std::move(onChange)) {
  FWaveFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  FWaveFormat.Format.cbSize = 22;
  FWaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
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
  const uint32_t v = value.Mask;
  ApplyValue([&] { return FWaveFormat.dwChannelMask != v; },
             [&] {
               FWaveFormat.dwChannelMask = v;
               UpdateWaveFormat();
             });
}

const TALWaveFormatExtensible* TALAudioFormatBasic::GetWaveFormat() const {
  auto section = GetLock().ReadLock();
  return &FWaveFormat;
}

void TALAudioFormatBasic::UpdateWaveFormat() {
  TALWaveFormatEx& f = FWaveFormat.Format;
  f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  const uint16_t valid = FWaveFormat.Samples.wValidBitsPerSample;
  f.wBitsPerSample = valid % 8 != 0 ? static_cast<uint16_t>((valid / 8 + 1) * 8) : valid;
  f.nBlockAlign = static_cast<uint16_t>((f.wBitsPerSample / 8) * f.nChannels);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  f.cbSize = 22;
  FWaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

bool TALAudioFormatBasic::AssignProperties(const TLockPersistent& source) {
  const auto* s = dynamic_cast<const TALAudioFormatBasic*>(&source);
  if (!s) return TLockPersistent::AssignProperties(source);
  SetCountChannels(s->GetChannels());
  SetBits(s->GetBits());
  SetSampleRate(s->GetSampleRate());
  SetChannelMask(s->GetChannelMask());
  return true;
}

void TALAudioFormat::SetBufferSize(uint32_t value) {
  SetValue(FBufferSize, std::max<uint32_t>(value, 1));
}

bool TALAudioFormat::AssignProperties(const TLockPersistent& source) {
  if (!TALAudioFormatBasic::AssignProperties(source)) return false;
  if (const auto* s = dynamic_cast<const TALAudioFormat*>(&source)) SetBufferSize(s->GetBufferSize());
  return true;
}

void TALOptionalAudioFormat::SetEnabled(bool value) {
  SetValue(FEnabled, value);
}

bool TALOptionalAudioFormat::AssignProperties(const TLockPersistent& source) {
  if (!TALAudioFormat::AssignProperties(source)) return false;
  if (const auto* s = dynamic_cast<const TALOptionalAudioFormat*>(&source)) SetEnabled(s->GetEnabled());
  return true;
}
