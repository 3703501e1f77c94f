#pragma once
// Settings objects with an Enabled switch, under the owner's lock (see TLockPersistent).
//
// TDisabledPersistent: Enabled (default false) says whether the owner uses the settings.
// TSLThreading: whether a component runs its processing on a filter thread of its own (Enabled, default
// false) and that thread's Priority (default tpNormal).
// TLPMasterPumping: whether a component may pace the chain (Enabled, default false) and the priority of
// its claim (Priority, default 0).
//
// Threads: any; fields guarded by the owner's lock. Enabled and Priority are read without it, so they
// are atomic.

#include <atomic>
#include <cstdint>

#include "framework/LockPersistent.h"
#include "framework/NamedThread.h"

class TDisabledPersistent : public TLockPersistent {
 public:
  using TLockPersistent::TLockPersistent;

  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value) { SetValue(FEnabled, value); }

 protected:
  bool AssignProperties(const TLockPersistent& source) override {
    const auto* s = dynamic_cast<const TDisabledPersistent*>(&source);
    if (!s) return TLockPersistent::AssignProperties(source);
    SetEnabled(s->GetEnabled());
    return true;
  }

 private:
  std::atomic<bool> FEnabled = false;
};

class TSLThreading : public TDisabledPersistent {
 public:
  using TDisabledPersistent::TDisabledPersistent;

  TThreadPriority GetPriority() const { return FPriority; }
  void SetPriority(TThreadPriority value) { SetValue(FPriority, value); }

 protected:
  bool AssignProperties(const TLockPersistent& source) override {
    if (!TDisabledPersistent::AssignProperties(source)) return false;
    if (const auto* s = dynamic_cast<const TSLThreading*>(&source)) SetPriority(s->GetPriority());
    return true;
  }

 private:
  std::atomic<TThreadPriority> FPriority = TThreadPriority::tpNormal;
};

class TLPMasterPumping : public TDisabledPersistent {
 public:
  using TDisabledPersistent::TDisabledPersistent;

  uint32_t GetPriority() const { return FPriority; }
  void SetPriority(uint32_t value) { SetValue(FPriority, value); }

 protected:
  bool AssignProperties(const TLockPersistent& source) override {
    if (!TDisabledPersistent::AssignProperties(source)) return false;
    if (const auto* s = dynamic_cast<const TLPMasterPumping*>(&source)) SetPriority(s->GetPriority());
    return true;
  }

 private:
  std::atomic<uint32_t> FPriority = 0;
};
