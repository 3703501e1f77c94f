#pragma once
// Offline mixing for tests and benchmarks, and the doubles around a mixer.
//
// TOfflineMixRender renders songs as fast as the machine allows, sample-exactly: one wave player per
// track on an external clock feeds one mixer channel; the mixer's output goes to a capturing sink that
// claims the hardware pump, so the mixer keeps no clock of its own and mixes on the render thread as
// the frames arrive. Each render step is one master-pump tick from the sink: each channel pumps its
// player as often as the player's rate needs per output block. The render thread is the user-interface thread
// of the main-thread dispatch (the players' end-of-file stops run at once on it).
//
//   TOfflineMixRender render;
//   render.Load({"a.wav", "b.wav"});
//   render.Play();                       // to the end of the longest track
//   render.Sink().Buffers();             // the mixed blocks
//
// TTestSource is a hand-driven source for mixer tests; ClaimPump and StartFormatOf are small helpers
// on the capturing sink.
//
// Threads: make, use and destroy on one thread (the test's); everything runs on it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/ALAudioMixer.h"
#include "audio/ALSimpleAudioBuffer.h"
#include "audio/ALSongTracks.h"
#include "audio/ALStreamTypes.h"
#include "audio/ALWavePlayer.h"
#include "tests/support/CapturingSink.h"
#include "tests/support/EngineTestScope.h"

// A source that the test drives: starts a stream, sends blocks and other operations down its pin and
// counts what arrives at it from downstream. AnswersIgnore makes it answer a stream query as an idle
// player does.
class TTestSource {
 public:
  TTestSource() = default;

  TALOWAudioSourcePin Pin{TChangeNotifyLock::Create(),
                          [this](TOWPin&, const IOWNotifyOperation& op) { return Arrived(op); }};
  bool AnswersIgnore = false;
  // Counted on the thread that asks (the tests ask from one thread).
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
  // A block of the stream's format holding AValue everywhere, for sending again and again.
  IALAudioBufferPtr ConstantBlock(uint32_t ASize, int32_t AValue) const {
    const IALAudioBufferPtr buffer = TALAudioBuffer::CreateWaveFormat(&Format, ASize);
    buffer->FillSamples(AValue);
    return buffer;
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

// Makes the sink answer every pump request as the pace-setter with the given type and priority (on
// the delivering thread, while the request travels).
inline void ClaimPump(TCapturingSink& ASink, TOWPumpType AType, uint32_t APriority = 0,
                      TCapturingSink::TOnOperation AThen = nullptr) {
  ASink.SetOnOperation([&ASink, AType, APriority, AThen](const IOWNotifyOperation& operation) {
    if (auto* request = operation->As<TOWPumpRequestOperation>()) {
      request->Pump = &ASink;
      request->PumpType = AType;
      request->PumpPriority = APriority;
    }
    if (AThen) AThen(operation);
  });
}

// The format of the last start-wave operation that reached the sink (zeros when none did).
inline TALWaveFormatExtensible StartFormatOf(const TCapturingSink& ASink) {
  TALWaveFormatExtensible format{};
  for (const IOWNotifyOperation& operation : ASink.Operations())
    if (const auto* start = operation->As<TOWStartWaveOperation>()) format = start->WaveFormat;
  return format;
}

class TOfflineMixRender {
 public:
  // AOnBlock, when given, sees every operation that reaches the sink (a benchmark checks the mixed
  // blocks there and keeps none: AKeepBuffers false).
  explicit TOfflineMixRender(TCapturingSink::TOnOperation AOnBlock = nullptr, bool AKeepBuffers = true) {
    FSink.KeepBuffers(AKeepBuffers);
    ClaimPump(FSink, TOWPumpType::ptHardware, 0, std::move(AOnBlock));
    FSink.Pin().Connect(FMixer->GetOutputPin());
  }
  ~TOfflineMixRender() {
    Clear();
    FSink.Pin().Disconnect();
  }
  TOfflineMixRender(const TOfflineMixRender&) = delete;
  TOfflineMixRender& operator=(const TOfflineMixRender&) = delete;

  TALAudioMixer& Mixer() const { return *FMixer; }
  TCapturingSink& Sink() { return FSink; }
  TEngineTestScope& Engine() { return FEngine; }
  size_t TrackCount() const { return FTracks.Count(); }
  TALWavePlayer& Player(size_t AIndex) const { return FTracks.Player(AIndex); }
  TALSongTracks& Tracks() { return FTracks; }
  TALAudioMixerChannelItem& Channel(size_t AIndex) const { return *FMixer->GetChannels().Items(int(AIndex)); }

  // As song loading does: per file an opened player on an external clock and a channel at
  // ACoefficient linked to it. Raises what Open raises for a file that cannot be opened.
  void Load(const std::vector<std::string>& AFiles, double ACoefficient = 0.5) {
    for (const std::string& file : AFiles) FTracks.Add(file, ACoefficient, TSLClockSource::csExternal);
    FPins = FMixer->GetAllInputPins();
  }
  // Frees the players and deletes the channels (the mixer and its running format stay).
  void Clear() {
    FTracks.Clear();
    FPins.clear();
  }

  // Starts every player under a block hold (the first one fixes the mixer's format while the mixer is
  // idle; none of the channels is late, so every one takes part from the first mixed block), then
  // gives each one frame: the first block is mixed on this thread once each channel holds its samples.
  // (The frames come after the hold: a block that a hold keeps back is made on the mixer's processing
  // thread when the hold ends, and the render must know what has been mixed when Start returns.)
  void Start() {
    {
      auto hold = FMixer->HoldBlocks();
      for (size_t i = 0; i < FTracks.Count(); ++i) FTracks.Player(i).Start();
    }
    for (size_t i = 0; i < FTracks.Count(); ++i) FTracks.Player(i).Pump();
  }
  // One output block's worth: one master-pump tick from the sink, handed to each channel's pin in
  // turn, which pumps its player as often as the player's rate needs. (The tick does not go through
  // the mixer's output pin: the mixer would also hand a processing run to its processing thread, and
  // the render must know that every block due has been mixed when the step returns.) The channels are
  // those that Load made. Answers whether some player still plays.
  // The tick object is made once and sent again with a new number while nothing downstream keeps it
  // (a player takes a tick whose number it saw last for the same tick again).
  bool Step() {
    if (FTick && FTick.use_count() == 1)
      FTick->Renumber();
    else
      FTick = TOWMasterPumpOperation::Create(&FSink);
    for (TALOWQueuedAudioSinkPin* pin : FPins) pin->MasterPump(FTick, FMixer->GetCalculatedRate());
    return Playing();
  }
  bool Playing() const {
    for (size_t i = 0; i < FTracks.Count(); ++i)
      if (FTracks.Player(i).GetEnabled()) return true;
    return false;
  }
  // Start, then steps until every player has reached its end (AMaxSteps bounds a runaway).
  void Play(size_t AMaxSteps = SIZE_MAX) {
    Start();
    for (size_t step = 0; step < AMaxSteps && Step(); ++step) {
    }
  }

 private:
  TEngineTestScope FEngine;  // first made, last gone
  TCapturingSink FSink;
  TComponentPtr<TALAudioMixer> FMixer = TLockComponent::Create<TALAudioMixer>();
  TALSongTracks FTracks{*FMixer};
  std::vector<TALOWQueuedAudioSinkPin*> FPins;  // the channels' input pins, taken at Load
  IOWNotifyOperation FTick;                     // the master-pump tick that Step sends
};
