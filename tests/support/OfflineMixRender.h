#pragma once
// Test doubles around a mixer: a hand-driven audio source and a sink that keeps what arrives.

#include <mutex>
#include <vector>

#include "audio/ALSimpleAudioBuffer.h"
#include "audio/ALStreamTypes.h"

// A source that the test drives: starts a stream, sends blocks and other operations down its pin and
// counts what arrives at it from downstream. AnswersIgnore makes it answer a stream query as an idle
// player does.
class TTestSource {
 public:
  TTestSource() = default;

  TALOWAudioSourcePin Pin{TChangeNotifyLock::Create(),
                          [this](TOWPin&, const IOWNotifyOperation& op) { return Arrived(op); }};
  bool AnswersIgnore = false;
  int Queries = 0;
  int MasterPumps = 0;

  void Start(uint32_t ARate, uint16_t ABits, uint16_t AChannels, bool APaused = false) {
    Format = TOWStartWaveOperation::CreateFormatObject(ARate, ABits, AChannels, APaused)->WaveFormat;
    Pin.Notify(TOWStartWaveOperation::Create(&Format, APaused));
  }
  // A block of ASize frames whose sample (k, c) is AValue(k, c).
  template <typename F>
  void Send(uint32_t ASize, F&& AValue) {
    const IALAudioBufferPtr buffer = TALAudioBuffer::CreateWaveFormat(&Format, ASize);
    for (uint32_t k = 0; k < ASize; ++k)
      for (uint32_t c = 0; c < Format.Format.nChannels; ++c) buffer->SetSample(k, c, AValue(k, c));
    Pin.SubmitBuffer(buffer);
  }
  void SendConstant(uint32_t ASize, int32_t AValue) {
    Send(ASize, [AValue](uint32_t, uint32_t) { return AValue; });
  }

  TALWaveFormatExtensible Format{};

 private:
  bool Arrived(const IOWNotifyOperation& op) {
    if (op->IsType<TOWQueryStreamOperation>()) {
      ++Queries;
      if (AnswersIgnore) Pin.Notify(TOWIgnoreStreamOperation::Create());
    } else if (op->IsType<TOWMasterPumpOperation>()) {
      ++MasterPumps;
    }
    return false;
  }
};

// A sink that keeps every block and every operation kind that arrives; optionally claims to pace the
// chain when asked in a pump request.
class TCaptureSink {
 public:
  TALOWAudioSinkPin Pin{TChangeNotifyLock::Create(),
                        [this](TOWPin&, const IOWNotifyOperation& op) { return Arrived(op); }};
  TOWPumpType PumpType = TOWPumpType::ptNone;  // ptNone: pump requests are not answered
  uint32_t PumpPriority = 0;

  std::vector<IALAudioBufferPtr> Blocks() const {
    std::lock_guard guard(FMutex);
    return FBlocks;
  }
  int Count(bool (*AKind)(const TOWNotifyOperation&)) const {
    std::lock_guard guard(FMutex);
    int n = 0;
    for (const auto& op : FOperations) n += AKind(*op) ? 1 : 0;
    return n;
  }
  template <typename T>
  int Count() const {
    return Count([](const TOWNotifyOperation& op) { return op.IsType<T>(); });
  }
  TALWaveFormatExtensible StartFormat() const {
    std::lock_guard guard(FMutex);
    return FStartFormat;
  }

 private:
  bool Arrived(const IOWNotifyOperation& op) {
    std::lock_guard guard(FMutex);
    FOperations.push_back(op);
    if (const auto* start = op->As<TOWStartWaveOperation>()) FStartFormat = start->WaveFormat;
    if (const auto* supplied = op->As<TOWSuppliedBufferOperation>())
      FBlocks.push_back(TALAudioBuffer::CreateUniversal(supplied->Value));
    if (auto* request = op->As<TOWPumpRequestOperation>(); request && PumpType != TOWPumpType::ptNone) {
      request->Pump = this;
      request->PumpType = PumpType;
      request->PumpPriority = PumpPriority;
    }
    return true;
  }

  mutable std::mutex FMutex;
  std::vector<IOWNotifyOperation> FOperations;
  std::vector<IALAudioBufferPtr> FBlocks;
  TALWaveFormatExtensible FStartFormat{};
};
