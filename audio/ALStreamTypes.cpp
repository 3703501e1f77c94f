/*
 * Builds the start-wave operations that announce a stream's format record and paused state, and
 * gives the audio source pin a memory of its last resume. Every Create variant ends in
 * CreateFormatExObject, CreateObject or CreateWaveObject, which fill WaveFormat and Paused and set
 * the rate through SetSampleRate; the IOWNotifyOperation forms only return the object forms.
 * Notify delivers through the base source pin first, then updates the remembered resume under
 * FDataSection. SinkConnected runs the base pin's handling, then replays that resume to the newly
 * linked sink alone.
 */
#include "audio/ALStreamTypes.h"

#include <cstring>

// ---- TOWStartWaveOperation

void TOWStartWaveOperation::SetSampleRate(double sampleRate) {
  // Every creator here goes through this, so SampleRate and Rate never differ after creation.
  SampleRate = sampleRate;
  Rate = sampleRate;
}

TOWStartWaveOperationPtr TOWStartWaveOperation::CreateFormatExObject(uint32_t rate, uint16_t bitsPerSample,
                                                                     uint16_t channels, uint32_t speakerMask,
                                                                     bool paused) {
  auto op = std::make_shared<TOWStartWaveOperation>();
  // The bits are taken as the container width as they are (20 bits give a 2-byte block per channel).
  op->WaveFormat = MakeExtensiblePcm(rate, bitsPerSample, bitsPerSample, channels, speakerMask);
  op->SetSampleRate(rate);
  op->Paused = paused;
  return op;
}

TOWStartWaveOperationPtr TOWStartWaveOperation::CreateFormatObject(uint32_t rate, uint16_t bitsPerSample,
                                                                   uint16_t channels, bool paused) {
  return CreateFormatExObject(rate, bitsPerSample, channels, DefaultChannelMask(channels), paused);
}

TOWStartWaveOperationPtr TOWStartWaveOperation::CreateObject(const TALWaveFormatExtensible* waveFormat,
                                                             bool paused) {
  // Without a record, the fixed default format is announced rather than nothing.
  if (!waveFormat) return CreateFormatExObject(11024, 16, 2, 3, paused);
  auto op = std::make_shared<TOWStartWaveOperation>();
  // All bytes are copied unchecked; the rate then follows the copied nSamplesPerSec.
  std::memcpy(&op->WaveFormat, waveFormat, sizeof(TALWaveFormatExtensible));
  op->SetSampleRate(op->WaveFormat.Format.nSamplesPerSec);
  op->Paused = paused;
  return op;
}

TOWStartWaveOperationPtr TOWStartWaveOperation::CreateObject(const TALWaveFormatExtensible& waveFormat) {
  return CreateObject(&waveFormat, false);
}

TOWStartWaveOperationPtr TOWStartWaveOperation::CreateWaveObject(float bufferRate,
                                                                 const TALWaveFormatEx* waveFormat,
                                                                 bool paused) {
  TOWStartWaveOperationPtr op;
  if (!waveFormat) {
    op = CreateObject(nullptr, paused);
  } else {
    op = std::make_shared<TOWStartWaveOperation>();
    op->WaveFormat = ExtensibleFromWaveFormatEx(*waveFormat);
    op->Paused = paused;
  }
  // Runs last on both paths, so bufferRate wins over the format's rate: a 44100 Hz record with
  // bufferRate 48000 keeps nSamplesPerSec 44100 but gets SampleRate 48000.
  op->SetSampleRate(bufferRate);
  return op;
}

IOWNotifyOperation TOWStartWaveOperation::CreateFormat(uint32_t rate, uint16_t bitsPerSample,
                                                       uint16_t channels, bool paused) {
  return CreateFormatObject(rate, bitsPerSample, channels, paused);
}

IOWNotifyOperation TOWStartWaveOperation::CreateFormatEx(uint32_t rate, uint16_t bitsPerSample,
                                                         uint16_t channels, uint32_t speakerMask,
                                                         bool paused) {
  return CreateFormatExObject(rate, bitsPerSample, channels, speakerMask, paused);
}

IOWNotifyOperation TOWStartWaveOperation::Create(const TALWaveFormatExtensible* waveFormat, bool paused) {
  return CreateObject(waveFormat, paused);
}

IOWNotifyOperation TOWStartWaveOperation::Create(const TALWaveFormatExtensible& waveFormat) {
  return CreateObject(waveFormat);
}

IOWNotifyOperation TOWStartWaveOperation::CreateWave(float bufferRate, const TALWaveFormatEx* waveFormat,
                                                     bool paused) {
  return CreateWaveObject(bufferRate, waveFormat, paused);
}

// ---- TALOWAudioSourcePin

bool TALOWAudioSourcePin::Notify(const IOWNotifyOperation& operation) {
  const bool result = TOWSourcePin::Notify(operation);
  // Buffer operations neither set nor clear the remembered resume, so they return without taking
  // FDataSection.
  if (operation->IsType<TOWSuppliedBufferOperation>()) return result;
  std::lock_guard guard(FDataSection);
  // Any other operation type leaves the remembered resume as it was.
  if (operation->IsType<TOWSLResumeOperation>())
    FResumeOperation = operation;
  else if (operation->IsType<TOWStopOperation>())
    FResumeOperation.reset();
  return result;
}

IOWNotifyOperation TALOWAudioSourcePin::GetResumeOperation() const {
  // The caller gets its own reference to the operation, which stays valid even if Notify replaces
  // or clears it meanwhile.
  std::lock_guard guard(FDataSection);
  return FResumeOperation;
}

void TALOWAudioSourcePin::SinkConnected(TOWSinkPin& sink) {
  TOWSourcePin::SinkConnected(sink);
  // Sent after the base handling, so the new sink sees the start before the resume; with no resume
  // remembered, nothing more is sent.
  if (IOWNotifyOperation resume = GetResumeOperation()) NotifyPin(&sink, resume);
}
