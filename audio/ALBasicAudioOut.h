#pragma once
// The base of the audio output: the input pin whose operations go to InputOperation, the clock output
// pin, Enabled, the MasterPumping settings and the stored copy of the stream's format.
//
// Threads: operations arrive at the input pin on the sending thread; properties on any thread.
// Locks: the component lock (shared by both pins and MasterPumping) is taken as a write section by the
// Enabled setter (EnabledChanged runs inside it), SetWaveFormat and ClearWaveFormat; as a stop section
// by the destructor. The stored format is also read by the wave thread, which holds no component lock,
// so it is guarded by FWaveFormatSection, a leaf. Enabled is read without a lock: atomic.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/ALAudioFormat.h"
#include "audio/ALStreamTypes.h"
#include "framework/DisabledPersistent.h"
#include "framework/LockComponent.h"
#include "framework/OWPins.h"

class TALBasicAudioOut : public TLockComponent {
 public:
  explicit TALBasicAudioOut(TLockComponent* owner);
  // Stop section; frees the stored format.
  ~TALBasicAudioOut() override;

  TALOWAudioSinkPin& GetInputPin() const { return *FInputPin; }
  TOWClockSourcePin& GetClockOutputPin() const { return *FClockOutputPin; }

  bool GetEnabled() const { return FEnabled; }
  // Write section; on a real change stores the value and calls EnabledChanged inside the section.
  void SetEnabled(bool value);
  TLPMasterPumping& GetMasterPumping() const { return *FMasterPumping; }
  // Copies the settings.
  void SetMasterPumping(const TLPMasterPumping& value) { FMasterPumping->Assign(value); }

  // A copy of the stored format, if any. Any thread.
  std::optional<TALWaveFormatExtensible> GetWaveFormat() const;

 protected:
  // After Enabled changed, inside the write section. Nothing here.
  virtual void EnabledChanged() {}
  // The input pin's handler, on the sending thread.
  virtual bool InputOperation(const IOWNotifyOperation& operation) = 0;

  // Write section: keeps a copy of AFormat (none for nullptr).
  void SetWaveFormat(const TALWaveFormatExtensible* AFormat);
  void ClearWaveFormat();

  std::unique_ptr<TALOWAudioSinkPin> FInputPin;
  std::unique_ptr<TOWClockSourcePin> FClockOutputPin;
  std::atomic<bool> FEnabled = true;
  std::unique_ptr<TLPMasterPumping> FMasterPumping;

 private:
  mutable std::mutex FWaveFormatSection;
  std::optional<TALWaveFormatExtensible> FWaveFormat;  // guarded by FWaveFormatSection
};
