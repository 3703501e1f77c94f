#pragma once
// The audio mixer: any number of channels, each with a queued input pin, mixed into one output.
// For every output block each channel's samples are stretched to the block, scaled by the channel's
// Coefficient (or silenced while the channel is switched off; its samples are consumed either way, so
// it stays in step) and added; the sum goes down OutputPin. The mixer takes part in the pump
// negotiation; once it has won, the next start or resume that finds it running gives it a clock of its
// own that runs the processing once per block interval. A player sends its pump request before its
// start-wave, so the mixer has won when the first track's start reaches it and that first start gives
// it its clock, with one track as with several. Without a clock (before that first start, or when a
// pump downstream wins) the processing runs on the thread of the player whose block arrives.
//
// Locks, in the order they are taken: the pin-removal section (ALMultiInput.h), the input lock, the
// output lock (both: the component lock), then the channels lock (shared by the channels collection and its
// items), then the queues' sections. The mixing holds the output lock while it reads the channels; adding and
// deleting a channel take the component lock before the channels lock, so the two meet in one order only. A
// deleted channel's pin is unlinked first (which waits for deliveries already on their way into it;
// its queue no longer blocks a producer), then taken out of both pin lists under the pin-removal
// section and the component lock and freed.
//
// Threads: the user-interface thread (channels, their settings, operations sent by players), each
// player's clock thread (supplied buffers; the processing while the mixer has no clock), the mixer's
// clock thread (the processing) and its processing thread (the block that a block hold kept back).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ALMultiInput.h"
#include "framework/ClockGen.h"
#include "framework/LockCollection.h"

enum class TSLMixerChannelWaitType : uint8_t { cwNone, cwStart };

class TALAudioMixer;
class TALAudioMixerChannels;

// One mixer channel: its input pin and its settings. Coefficient and WaitForDataBefore are guarded by
// the channels lock; Enabled, PrefillInterval, MaxSamples and AllowUnderfeed live in the pin.
// Made by TALAudioMixerChannels::Add and destroyed by Delete (user-interface thread).
class TALAudioMixerChannelItem final : public TLockCollectionItem {
 public:
  // Runs with the item already at the end of the collection, under the component lock and the
  // channels lock (Add): creates the channel's input pin.
  explicit TALAudioMixerChannelItem(TLockCollectionBase& ACollection);
  // Unlinks the pin (waiting for deliveries into it to end), then takes it out of the mixer's pin
  // lists and frees it under the component lock and the channels lock.
  ~TALAudioMixerChannelItem() override;

  // Any thread.
  TALOWQueuedAudioSinkPin& GetInputPin() const { return *FInputPin; }
  double GetCoefficient() const;
  // Channels lock, notified on a real change; not clamped.
  void SetCoefficient(double AValue) { SetProperty(FCoefficient, AValue); }
  bool GetEnabled() const { return FInputPin->GetEnabled(); }
  // Through the pin (input lock; the needed samples are computed again while the mixer runs).
  void SetEnabled(bool AValue) { FInputPin->SetEnabled(AValue); }
  TSLMixerChannelWaitType GetWaitForDataBefore() const;
  // Channels lock, notified on a real change.
  void SetWaitForDataBefore(TSLMixerChannelWaitType AValue);
  uint32_t GetPrefillInterval() const { return FInputPin->GetPrefillInterval(); }
  // Channels lock; takes effect at the next sample-count calculation.
  void SetPrefillInterval(uint32_t AValue);
  uint32_t GetMaxSamples() const { return FInputPin->GetMaxSamples(); }
  void SetMaxSamples(uint32_t AValue) { FInputPin->SetMaxSamples(AValue); }
  bool GetAllowUnderfeed() const { return FInputPin->GetAllowUnderfeed(); }
  // Without a lock.
  void SetAllowUnderfeed(bool AValue) { FInputPin->SetAllowUnderfeed(AValue); }
  // Empties the channel's queue.
  void Flush() { FInputPin->Flush(); }

  // Moves the item; its pin moves to the same index of both pin lists, so that channel i and pin i
  // stay together. User-interface thread; component lock, then channels lock.
  void SetIndex(int AValue) override;
  // Copies the published settings of ASource (a channel of another mixer).
  void Assign(const TLockCollectionItem& ASource) override;

 private:
  friend class TALAudioMixer;
  TALAudioMixer& Mixer() const;

  TALOWQueuedAudioSinkPin* FInputPin = nullptr;
  double FCoefficient = 1.0;                                                       // channels lock
  TSLMixerChannelWaitType FWaitForActiveBefore = TSLMixerChannelWaitType::cwNone;  // channels lock
  // Channels lock. The pin has left the mixer's lists: an item destroyed directly (not through Delete)
  // is still listed while its destructor runs, and the mixing must pass it by.
  bool FDetached = false;
};

// The mixer's channels, under a lock of their own that the items share. Channel i belongs to the
// mixer's input pin i.
class TALAudioMixerChannels final : public TLockOwnedCollection<TALAudioMixerChannelItem, TALAudioMixer> {
 public:
  explicit TALAudioMixerChannels(TALAudioMixer* AOwner) : TLockOwnedCollection(AOwner) {}
  ~TALAudioMixerChannels() override { Clear(); }

  // User-interface thread. A new channel (not linked) at the end: component lock (input, then
  // output), then the channels lock.
  TALAudioMixerChannelItem* Add() override;
};

class TALAudioMixer final : public TALMultiInput {
 public:
  explicit TALAudioMixer(TLockComponent* AOwner);
  ~TALAudioMixer() override;

  TALAudioMixerChannels& GetChannels() const { return *FChannels; }
  void SetChannels(const TALAudioMixerChannels& AValue) { FChannels->Assign(AValue); }
  // The channels' input pins, in channel order (input lock).
  std::vector<TALOWQueuedAudioSinkPin*> GetInputPins() const;
  uint32_t GetPumpPriority() const { return FPumpPriority.load(std::memory_order_relaxed); }
  // Component lock, notified on a real change.
  void SetPumpPriority(uint32_t AValue);
  // Whether the mixer won its last pump negotiation.
  bool GetIsPump() const { return FIsPump.load(std::memory_order_relaxed); }
  // Whether the mixer paces itself with a clock of its own, and that clock's interval (100 ns).
  bool HasClock() const;
  int32_t GetClockInterval() const;
  // Test hook: holds the mixer's clock thread as a system that does not run it would (see
  // TSLClockGen::Stall). Only while the mixer has a clock.
  [[nodiscard]] TSLClockGen::TStall StallClock();

  // Any thread. Stop section of the component lock: no output until the next start, every channel's
  // queue emptied, the processing stopped.
  void Stop();

  // Block interval of a clock for ABufferSize samples at ARate, in 100-ns units (0 for no rate).
  static int64_t ClockInterval(uint32_t ABufferSize, double ARate);

 protected:
  void CalculateRate() override;
  bool CheckWaitForData() override;
  bool StopsInputFully() const override { return false; }
  void TryProcess() override;
  void StopProcessing() override;
  bool CalculateSendOutput() override;
  void HandlePumpRequest(const IOWNotifyOperation& AOperation) override;
  bool IsStartDataReady() override;
  void RemoveInputPin(TALOWQueuedAudioSinkPin* APin) override;

 private:
  friend class TALAudioMixerChannelItem;

  // Creates the clock when the mixer is pump and has none (input lock).
  void CreateTimer();
  // Makes the mix and scratch blocks in the running format with the block size, unless they have it
  // already (output lock). Run when the stream starts, and before a block after the format or the block
  // size may have changed (FBlocksStale).
  void MakeBlocks();
  // Whether the mix is a 16-bit block, which the 16-bit vector runs take (output lock).
  bool Mix16() const;
  // Adds ABlock, scaled by ACoefficient, into the mix; ABlock is left scaled, as ScaleSamples leaves it.
  void ScaleAndAdd(const IALAudioBufferPtr& ABlock, double ACoefficient);
  // Moves the pin at AFrom to ATo in both pin lists (component lock held).
  void MovePin(int AFrom, int ATo);

  // Declared before FChannels: the items' destructors use them.
  std::vector<std::unique_ptr<TALOWQueuedAudioSinkPin>> FInputPins;  // component lock; owns the live pins
  std::unique_ptr<TALAudioMixerChannels> FChannels;
  std::atomic<bool> FDontSendOutput{true};
  std::unique_ptr<TSLClockGen> FClockGen;  // input lock (created) or stop section (released)
  std::atomic<bool> FHasClock{false};      // whether FClockGen exists, for TryProcess without the lock
  std::atomic<bool> FIsPump{false};
  std::atomic<uint32_t> FPumpPriority{0};
  // The block being mixed and the block each further channel is loaded into; output lock. Made when
  // the stream starts; each mixed block goes downstream as a view of its own, so a block that is still
  // held there keeps its samples (copy-on-write) while the next one is mixed.
  IALAudioBufferPtr FMix;
  IALAudioBufferPtr FScratch;
  // What the blocks were made with: rate, bits, channels, mask, block size (output lock).
  std::array<uint32_t, 5> FBlocksMadeWith{};
  // Set after every CalculateRate (through which every change of the running format and of the block
  // size goes): the next block looks whether the blocks must be made again (reading the format for
  // every block would cost more than mixing a track).
  std::atomic<bool> FBlocksStale{true};
  // How many channels wait for their first buffer before any output (WaitForDataBefore cwStart);
  // changed under the channels lock, read without it.
  std::atomic<int> FStartWaiters{0};
};
