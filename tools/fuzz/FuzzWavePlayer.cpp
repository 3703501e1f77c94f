// libFuzzer target over a wave-file player's whole read path: any bytes as a track file, opened,
// started, moved to its middle, paused and resumed, then moved near its end and played until the run
// stops. The engine's test doubles drive it: this thread is the user-interface thread and the clock
// generators run on a hand-driven clock. Built and run by `scripts/fuzz player`.
//
// Checked beyond the sanitizers: every frame is a whole number of sample blocks of the emitted format
// and at most BufferSize frames long, and a run started near the end stops within the frames left.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "audio/ALWavePlayer.h"
#include "framework/Exceptions.h"
#include "tests/support/CapturingSink.h"
#include "tests/support/EngineTestScope.h"
#include "tools/fuzz/FuzzFile.h"

namespace {

// A frame delay above this (a stream slower than 1024 frames a second) costs seconds of hand-driven
// clock per input; the reading of such streams is the WAVE target's.
constexpr int32_t kMaxFrameDelay = 1000;

void CheckFrame(const IOWNotifyOperation& operation, uint32_t blockAlign, int32_t bufferSize) {
  const auto* supplied = operation->As<TOWSuppliedBufferOperation>();
  if (!supplied) return;
  const auto buffer = std::dynamic_pointer_cast<IALAudioBuffer>(supplied->Value);
  FuzzCheck(buffer != nullptr, "a supplied frame is an audio buffer");
  FuzzCheck(buffer->GetSize() >= 1 && buffer->GetSize() <= static_cast<uint32_t>(bufferSize),
            "a frame holds 1 to BufferSize samples");
  FuzzCheck(buffer->GetDataStep() == blockAlign, "a frame's sample blocks are the emitted format's");
  FuzzCheck(buffer->GetByteSize() == buffer->GetSize() * blockAlign, "a frame holds whole sample blocks");
}

void Play(TEngineTestScope& engine, TALWavePlayer& player, int32_t frameDelay, int64_t ticks) {
  for (int64_t tick = 0; tick < ticks && player.GetEnabled(); ++tick) {
    engine.Advance(frameDelay);
    engine.RunQueued();
  }
}

void PlayFile(TEngineTestScope& engine, const TFuzzFile& file) {
  TCapturingSink sink;
  sink.KeepBuffers(false);
  auto player = TLockComponent::Create<TALWavePlayer>();
  player->SetOnError([](TLockComponent&, const std::string&, int32_t, bool& handled) { handled = true; });
  player->SetFileName(file.Path());
  player->Open();
  if (!player->GetOpened()) return;

  const int64_t samples = player->GetSamplesCount();
  const uint32_t blockAlign = player->GetWaveFormat().Format.nBlockAlign;
  const int32_t bufferSize = player->GetBufferSize();
  FuzzCheck(samples >= 0, "SamplesCount is not negative");
  // 0 for a stream of more than 1 024 000 frames a second; the start makes it 10 ms.
  FuzzCheck(player->GetFrameDelay() >= 0, "an open player's frame delay is not negative");
  FuzzCheck(blockAlign >= 1, "an open player has a sample block size");
  if (player->GetFrameDelay() > kMaxFrameDelay) return;
  sink.SetOnOperation(
      [&](const IOWNotifyOperation& operation) { CheckFrame(operation, blockAlign, bufferSize); });
  sink.Pin().Connect(player->GetOutputPin());

  player->Start();
  const int32_t frameDelay = player->GetFrameDelay();
  FuzzCheck(frameDelay >= 1, "a started player has a frame delay");
  Play(engine, *player, frameDelay, 3);
  player->SetCurrentSample(samples / 2);
  Play(engine, *player, frameDelay, 2);
  player->Pause();
  Play(engine, *player, frameDelay, 1);
  player->Resume();
  Play(engine, *player, frameDelay, 1);

  // Near the end, the run must stop within the frames left: twice their count, and a few ticks more
  // for the queued stop, is far more than any correct run needs.
  if (!player->GetEnabled()) player->Start();
  const int64_t from = std::max<int64_t>(0, samples - 3 * bufferSize / 2);
  player->SetCurrentSample(from);
  const int64_t left = samples - from;
  Play(engine, *player, frameDelay, 2 * (left / bufferSize + 1) + 6);
  FuzzCheck(!player->GetEnabled(), "a run near the end stops within the frames left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TEngineTestScope engine;
  const TFuzzFile file(data, size);
  try {
    PlayFile(engine, file);
  } catch (const Exception&) {
    // A failure the engine reports with a message is an answer to bad input, not a finding.
  }
  return 0;
}
