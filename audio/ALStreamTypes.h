#pragma once
// The engine's audio pins and the start-wave operation.
//
// TALOWAudioSourcePin is the output pin of every player and of the mixer. On top of the source pin's
// remembered start it remembers the last resume it sent (forgotten at any stop), and a sink linked
// later receives the remembered start and then the remembered resume, so it learns the format and
// whether the stream plays without the source doing anything.
// TALOWAudioSinkPin marks a pin as an audio input (the audio output's input, the mixer channels').
//
// TOWStartWaveOperation announces a stream with its 40-byte format record and whether it starts paused.
//
// Threads: as the pins of framework/OWPins.h; FResumeOperation is guarded by FDataSection.

#include "audio/ALAudioFormat.h"
#include "framework/OWPins.h"

class TOWStartWaveOperation;
using TOWStartWaveOperationPtr = std::shared_ptr<TOWStartWaveOperation>;

class TOWStartWaveOperation : public TOWStartSampleRateOperation {
 public:
  // The stream's format; aligned so that its packed fields lie on their natural boundaries.
  alignas(8) TALWaveFormatExtensible WaveFormat{};
  // The stream starts paused: a receiver treats it as silent until a resume arrives.
  bool Paused = false;

  // CreateFormatEx with the mask (1 << channels) - 1, the shift count taken modulo 32.
  static IOWNotifyOperation CreateFormat(uint32_t rate, uint16_t bitsPerSample, uint16_t channels,
                                         bool paused);
  // A record built from the arguments: bits as given (not rounded to a multiple of 8), nBlockAlign
  // channels * (bits / 8) and nAvgBytesPerSec nBlockAlign * rate, both wrapping.
  static IOWNotifyOperation CreateFormatEx(uint32_t rate, uint16_t bitsPerSample, uint16_t channels,
                                           uint32_t speakerMask, bool paused);
  // With a record: its 40 bytes as they are. With nullptr: 2 channels, 11024 Hz, 16 bits, mask 3.
  static IOWNotifyOperation Create(const TALWaveFormatExtensible* waveFormat, bool paused);
  // The record's 40 bytes as they are, not paused.
  static IOWNotifyOperation Create(const TALWaveFormatExtensible& waveFormat);
  // SampleRate = bufferRate whatever the format says. With a WAVEFORMATEX: its 18 bytes, then made
  // extensible (valid bits = its bits, mask (1 << channels) - 1, PCM). With nullptr: Create's default.
  static IOWNotifyOperation CreateWave(float bufferRate, const TALWaveFormatEx* waveFormat, bool paused);

  // The same, giving the operation itself.
  static TOWStartWaveOperationPtr CreateFormatObject(uint32_t rate, uint16_t bitsPerSample, uint16_t channels,
                                                     bool paused);
  static TOWStartWaveOperationPtr CreateFormatExObject(uint32_t rate, uint16_t bitsPerSample,
                                                       uint16_t channels, uint32_t speakerMask, bool paused);
  static TOWStartWaveOperationPtr CreateObject(const TALWaveFormatExtensible* waveFormat, bool paused);
  static TOWStartWaveOperationPtr CreateObject(const TALWaveFormatExtensible& waveFormat);
  static TOWStartWaveOperationPtr CreateWaveObject(float bufferRate, const TALWaveFormatEx* waveFormat,
                                                   bool paused);

 private:
  void SetSampleRate(double sampleRate);
};

class TALOWAudioSourcePin : public TOWSourcePin {
 public:
  using TOWSourcePin::TOWSourcePin;

  // The source pin's delivery; then a resume is remembered and a stop (an end stop included) forgets it.
  bool Notify(const IOWNotifyOperation& operation) override;
  // The remembered resume (nullptr when none).
  IOWNotifyOperation GetResumeOperation() const;

 protected:
  // The remembered start, then the remembered resume, to the new sink alone.
  void SinkConnected(TOWSinkPin& sink) override;

 private:
  IOWNotifyOperation FResumeOperation;  // guarded by FDataSection
};

class TALOWAudioSinkPin : public TOWSinkPin {
 public:
  using TOWSinkPin::TOWSinkPin;
};
