/*
 * Implements the audio output base: the constructor routes the input pin's operations to
 * InputOperation and builds the clock pin and MasterPumping on the shared component lock, while
 * the stored format copy is written under the write section and then the FWaveFormatSection leaf.
 */
#include "audio/ALBasicAudioOut.h"

TALBasicAudioOut::TALBasicAudioOut(TLockComponent* owner)
    : TLockComponent(owner),
      FInputPin(std::make_unique<TALOWAudioSinkPin>(
          GetLockPtr(),
          [this](TOWPin&, const IOWNotifyOperation& operation) { return InputOperation(operation); })),
      // Operations that reach the clock output from its sinks are not handled.
      FClockOutputPin(std::make_unique<TOWClockSourcePin>(GetLockPtr(), nullptr)),
      FMasterPumping(std::make_unique<TLPMasterPumping>(nullptr, this, GetLockPtr(), nullptr)) {}

TALBasicAudioOut::~TALBasicAudioOut() {
  auto stop = GetLock().StopLock();
  ClearWaveFormat();
}

void TALBasicAudioOut::SetEnabled(bool value) {
  SetProperty(FEnabled, value, [this] { EnabledChanged(); });
}

std::optional<TALWaveFormatExtensible> TALBasicAudioOut::GetWaveFormat() const {
  std::lock_guard guard(FWaveFormatSection);
  return FWaveFormat;
}

void TALBasicAudioOut::SetWaveFormat(const TALWaveFormatExtensible* AFormat) {
  // The component lock comes before the leaf mutex, the order every writer here keeps.
  auto section = GetLock().WriteLock();
  std::lock_guard guard(FWaveFormatSection);
  // A pointer to the stored copy itself leaves that copy as it is.
  if (FWaveFormat && AFormat == &*FWaveFormat) return;
  if (AFormat != nullptr)
    FWaveFormat = *AFormat;
  else
    FWaveFormat.reset();
}

void TALBasicAudioOut::ClearWaveFormat() {
  auto section = GetLock().WriteLock();
  std::lock_guard guard(FWaveFormatSection);
  FWaveFormat.reset();
}
