/*
 * Tests a multi-input node through a subclass that does not mix: each output block loads one block
 * from every running, undelayed input into Loaded and adds one to Blocks. The fixture wires three
 * test sources into three queued pins, and the node's output into a capturing sink. The tests
 * check how the running format is chosen at start, when the processing loop runs and stops, how
 * queued samples are stretched to the running rate, prefill, full and partial stops, and master
 * pump ticks. Setting ProcessOnPush to false lets a test queue samples first and then drive
 * ProcessInputs itself.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "audio/ALMultiInput.h"
#include "tests/support/OfflineMixRender.h"

namespace {

// A multi-input whose output block takes one block of samples from every running input (into
// Loaded) and counts it.
class TTestMultiInput final : public TALMultiInput {
 public:
  explicit TTestMultiInput(TLockComponent* AOwner) : TALMultiInput(AOwner) {}

  // Creates the pin under the write lock. FPins owns each pin through a unique_ptr, so a pin's
  // address does not change when the vector grows.
  TALOWQueuedAudioSinkPin& AddInput() {
    auto section = GetLock().WriteLock();
    return *QueuedPinCreateFunction(
        [this](std::unique_ptr<TALOWQueuedAudioSinkPin> APin) { FPins.push_back(std::move(APin)); });
  }

  // Returned by StopsInputFully. When false, a stop of the last running input leaves the output
  // running.
  bool FullyStops = true;
  // When false, TryProcess does nothing, so pushed samples only queue until the test calls
  // ProcessInputs.
  bool ProcessOnPush = true;
  std::atomic<int> Blocks{0};
  // One entry per loaded block, in input order within each output block. LoadResults holds what
  // the matching load returned: false for the silent blocks that prefill answers.
  std::vector<IALAudioBufferPtr> Loaded;
  std::vector<bool> LoadResults;

  using TALBasicMultiInput::ProcessInputs;

 protected:
  bool StopsInputFully() const override { return FullyStops; }
  void TryProcess() override {
    if (ProcessOnPush) TALMultiInput::TryProcess();
  }
  bool CalculateSendOutput() override {
    auto section = GetOutputLock()->WriteLock();
    TALAudioFormat& running = GetRunningAudioFormat();
    for (TALOWQueuedAudioSinkPin* pin : GetAllInputPins()) {
      // A delayed input, such as one that started after the others, adds no block until it is no
      // longer delayed.
      if (!pin->GetRunning() || pin->GetDelayed()) continue;
      // The block size and the running format come from the node, so the stretch to the running
      // rate happens inside the load.
      const IALAudioBufferPtr block =
          TALAudioBuffer::CreateSizeEx(running.GetSampleRate(), running.GetBits(), running.GetChannels(),
                                       GetBlockSize(), running.GetChannelMask().Mask);
      LoadResults.push_back(pin->StretchLoadBuffer(block));
      Loaded.push_back(block);
    }
    ++Blocks;
    return true;
  }

 private:
  std::vector<std::unique_ptr<TALOWQueuedAudioSinkPin>> FPins;
};

// Members are initialised in declaration order, so Input is bound before Pins calls AddInput on
// it. The three pins must be declared after InputPtr and Input.
struct TMultiInputFixture : ::testing::Test {
  TComponentPtr<TTestMultiInput> InputPtr = TLockComponent::Create<TTestMultiInput>();
  TTestMultiInput& Input = *InputPtr;
  TCapturingSink Sink;
  TTestSource Sources[3];
  TALOWQueuedAudioSinkPin* Pins[3] = {&Input.AddInput(), &Input.AddInput(), &Input.AddInput()};

  void SetUp() override {
    Sink.Pin().Connect(Input.GetOutputPin());
    for (int i = 0; i < 3; ++i) Pins[i]->Connect(Sources[i].Pin);
  }
};

}  // namespace

// ---- Running format

TEST_F(TMultiInputFixture, IdleInputsThatAnswerIgnoreLeaveTheFirstInputsFormat) {
  // Sources that answer the query with ignore take no part in the format, so source 0 alone sets
  // it when it starts.
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Sources[0].Start(44100, 16, 2);
  EXPECT_TRUE(Input.GetRunning());
  EXPECT_EQ(Input.GetRunningAudioFormat().GetChannels(), 2u);
  EXPECT_EQ(StartFormatOf(Sink).Format.nChannels, 2);
  EXPECT_EQ(StartFormatOf(Sink).Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(Sources[1].Queries, 1);
  EXPECT_EQ(Sources[2].Queries, 1);
  // A later start only computes that input's share again.
  Sources[1].Start(22050, 16, 2);
  EXPECT_EQ(Input.GetRunningAudioFormat().GetChannels(), 2u);
  // The 22050 Hz input needs half a block: 1024 × 22050 / 44100 = 512.
  EXPECT_EQ(Pins[1]->GetNeededSamples(), 512u);
}

TEST_F(TMultiInputFixture, InputsRunningAtTheStartAddTheirChannelsAndRaiseBitsAndRate) {
  // Sources that do not answer the query hold the start back until all three run.
  Sources[0].Start(22050, 16, 2);
  EXPECT_FALSE(Input.GetRunning());
  Sources[1].Start(44100, 24, 2);
  EXPECT_FALSE(Input.GetRunning());
  Sources[2].Start(44100, 16, 2);
  ASSERT_TRUE(Input.GetRunning());
  // Channels add up (2 + 2 + 2 = 6), while bits and rate take the highest value: 24 bits and 44100
  // Hz.
  EXPECT_EQ(Input.GetRunningAudioFormat().GetChannels(), 6u);
  EXPECT_EQ(Input.GetRunningAudioFormat().GetBits(), 24u);
  EXPECT_EQ(Input.GetRunningAudioFormat().GetSampleRate(), 44100u);
  EXPECT_EQ(Pins[0]->GetNeededSamples(), 512u);
  // A block is 1024 samples at 44100 Hz, so the 22050 Hz input needs 512 samples and the 44100 Hz
  // input needs 1024.
  EXPECT_EQ(Pins[1]->GetNeededSamples(), 1024u);
  EXPECT_EQ(Sink.Count<TOWStartWaveOperation>(), 1u);
}

TEST_F(TMultiInputFixture, AnEnabledAudioFormatIsTheRunningFormatAndNoInputIsAsked) {
  TALOptionalAudioFormat& format = Input.GetAudioFormat();
  format.SetEnabled(true);
  format.SetCountChannels(1);
  format.SetBits(24);
  format.SetSampleRate(48000);
  format.SetChannelMask(TALSpeakers(4));
  Sources[0].Start(44100, 16, 2);
  ASSERT_TRUE(Input.GetRunning());
  const TALWaveFormatExtensible start = StartFormatOf(Sink);
  EXPECT_EQ(start.Format.nChannels, 1);
  EXPECT_EQ(start.Format.wBitsPerSample, 24);
  EXPECT_EQ(start.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(start.dwChannelMask, 4u);
  EXPECT_EQ(Sources[1].Queries + Sources[2].Queries, 0);
  // A new block size while running recomputes every running input's share.
  format.SetBufferSize(2048);
  EXPECT_EQ(Pins[0]->GetNeededSamples(), 1882u);  // round(44100 * 2048 / 48000)
}

// ---- Processing loop

TEST_F(TMultiInputFixture, ProcessingRunsWhileEveryRunningInputHoldsABlockAndStopsAt301) {
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Input.ProcessOnPush = false;
  // Raises the queue limit so that all 400 blocks fit in the queue before any processing runs.
  for (TALOWQueuedAudioSinkPin* pin : Pins) pin->SetMaxSamples(1u << 30);
  Sources[0].Start(44100, 16, 2);
  for (int i = 0; i < 400; ++i) Sources[0].SendConstant(1024, 7);
  Input.ProcessInputs();
  // One ProcessInputs call stops after 301 blocks. The second call produces the other 99.
  EXPECT_EQ(Input.Blocks, 301);
  Input.ProcessInputs();
  EXPECT_EQ(Input.Blocks, 400);

  // An input that joins late takes part once it holds a block; from then on, when it lacks samples,
  // it holds the loop back, unless it allows underfeed and another input's queue is full.
  Sources[1].Start(44100, 16, 2);
  EXPECT_TRUE(Pins[1]->GetDelayed());
  Sources[0].SendConstant(1024, 7);
  Sources[1].SendConstant(1024, 7);
  Input.ProcessInputs();
  EXPECT_EQ(Input.Blocks, 401);
  EXPECT_FALSE(Pins[1]->GetDelayed());
  Sources[0].SendConstant(1024, 7);
  Input.ProcessInputs();
  // Input 1 has no samples left, so it holds the loop back even though input 0 holds a block.
  EXPECT_EQ(Input.Blocks, 401);
  Pins[1]->SetAllowUnderfeed(true);
  Input.ProcessInputs();
  // Underfeed alone is not enough, because input 0's queue is not yet full.
  EXPECT_EQ(Input.Blocks, 401);
  Pins[0]->SetMaxSamples(1024);
  Input.ProcessInputs();
  // With its limit at 1024, input 0's single queued block makes its queue full, so the loop runs
  // once with input 1 underfed.
  EXPECT_EQ(Input.Blocks, 402);
}

TEST_F(TMultiInputFixture, IgnoredInputsAloneProduceNothing) {
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Sources[0].Start(44100, 16, 2, /*APaused=*/true);
  Sources[0].SendConstant(1024, 7);
  // While the only running input is paused, a push produces no block.
  EXPECT_EQ(Input.Blocks, 0);
  Sources[0].Pin.Notify(TOWSLResumeOperation::Create());
  Sources[0].SendConstant(1024, 7);
  // After the resume, the next push processes both queued blocks: 2.
  EXPECT_EQ(Input.Blocks, 2);
}

TEST_F(TMultiInputFixture, StretchReadsTheNearestInputSampleWithTiesToEven) {
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Sources[0].Start(44100, 16, 2);
  Sources[0].SendConstant(1024, 0);  // fixes the running format at 44100 Hz, stereo
  // Both sources start after the running format is fixed at 44100 Hz stereo: one at half the rate
  // in mono, one at twice the rate.
  Sources[1].Start(22050, 16, 1);
  Sources[2].Start(88200, 16, 2);
  // Drops the blocks loaded before these inputs joined, so indices 1 and 2 belong to them.
  Input.Loaded.clear();
  Input.ProcessOnPush = false;
  Sources[0].SendConstant(1024, 0);
  Sources[1].Send(512, [](uint32_t k, uint32_t) { return int32_t(k); });
  Sources[2].Send(2048, [](uint32_t k, uint32_t c) { return int32_t(k) * (c == 0 ? 1 : -1); });
  Input.ProcessInputs();
  ASSERT_EQ(Input.Loaded.size(), 3u);
  const IALAudioBufferPtr& half = Input.Loaded[1];
  // Output sample s reads input s / 2, rounded with ties to even: s = 3 gives 1.5, which rounds to
  // 2, and s = 5 gives 2.5, which also rounds to 2.
  const int32_t expected[] = {0, 0, 1, 2, 2, 2, 3, 4, 4, 4};
  for (uint32_t s = 0; s < 10; ++s) {
    EXPECT_EQ(half->GetSample(s, 0), expected[s]) << s;
    EXPECT_EQ(half->GetSample(s, 1), expected[s]) << s;  // the mono input fills both channels
  }
  // The last output sample gives 511, the last value of the 512-sample ramp.
  EXPECT_EQ(half->GetSample(1023, 0), 511);
  const IALAudioBufferPtr& twice = Input.Loaded[2];
  for (uint32_t s = 0; s < 1024; s += 97) {
    // At twice the rate, output sample s reads input 2s, and the ramp's sign per channel carries
    // through.
    EXPECT_EQ(twice->GetSample(s, 0), int32_t(2 * s));
    EXPECT_EQ(twice->GetSample(s, 1), -int32_t(2 * s));
  }
}

// The queue keeps the view that a sender handed over (the operation holds the only one) and a view of
// its own of a buffer that the sender keeps: a write to the sender's view after the send must not
// reach the queued samples.
TEST_F(TMultiInputFixture, AQueuedBlockKeepsItsSamplesWhenTheSenderWritesToItsViewAfterwards) {
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Input.ProcessOnPush = false;
  Sources[0].Start(44100, 16, 2);
  const IALAudioBufferPtr kept = Sources[0].ConstantBlock(1024, 5);
  Sources[0].Pin.SubmitBuffer(kept);
  // Writes to the sender's view after the send. The queued block must still hold 5.
  kept->FillSamples(-1);
  // A temporary block: the operation holds the only view of it.
  Sources[0].Pin.SubmitBuffer(Sources[0].ConstantBlock(1024, 6));
  Input.ProcessInputs();
  ASSERT_EQ(Input.Loaded.size(), 2u);
  EXPECT_TRUE(Input.Loaded[0]->AllSamplesEqual(5));
  EXPECT_TRUE(Input.Loaded[1]->AllSamplesEqual(6));
}

TEST_F(TMultiInputFixture, PrefillAnswersSilenceUntilItIsUsedUp) {
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Pins[0]->SetPrefillInterval(100);
  Sources[0].Start(44100, 16, 2);
  // The count is 44100 × 100 / 1000 = 4410 samples.
  EXPECT_EQ(Pins[0]->GetPrefillCount(), 4410);
  for (int i = 0; i < 6; ++i) Sources[0].SendConstant(1024, 9);
  // 4410 samples of silence cover five blocks of 1024 (4410 / 1024 ≈ 4.3). Those five and the six
  // queued blocks make 11.
  ASSERT_EQ(Input.Blocks, 11);  // five silent blocks as soon as they are due, then the queued samples
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Input.LoadResults[size_t(i)]) << i;
  EXPECT_TRUE(Input.LoadResults[5]);
  EXPECT_TRUE(Input.Loaded[5]->AllSamplesEqual(9));
}

TEST_F(TMultiInputFixture, StopOfTheLastRunningInputStopsTheOutputOnlyWhenStopsAreFull) {
  Sources[2].AnswersIgnore = true;
  Sources[0].Start(44100, 16, 2);
  Sources[1].Start(44100, 16, 2);
  ASSERT_TRUE(Input.GetRunning());
  // With partial stops, neither Stop on input 0 nor EndStop on input 1 stops the output or input
  // 0.
  Input.FullyStops = false;
  Sources[0].Pin.Stop();
  Sources[1].Pin.EndStop();
  EXPECT_TRUE(Input.GetRunning());
  EXPECT_TRUE(Pins[0]->GetRunning());
  EXPECT_EQ(Sink.Count<TOWStopOperation>(), 0u);

  Input.FullyStops = true;
  Sources[0].Start(44100, 16, 2);
  Sources[0].Pin.Stop();
  EXPECT_TRUE(Input.GetRunning());  // the second input still runs
  Sources[1].Start(44100, 16, 2);
  Sources[1].Pin.EndStop();
  // With full stops, the output stops only when the last running input ends, and the sink sees
  // exactly one stop.
  EXPECT_FALSE(Input.GetRunning());
  EXPECT_EQ(Sink.Count<TOWStopOperation>(), 1u);
}

TEST_F(TMultiInputFixture, MasterPumpTicksEachInputByItsRate) {
  Sources[1].AnswersIgnore = Sources[2].AnswersIgnore = true;
  Sources[0].Start(44100, 16, 2);
  Sources[1].Start(22050, 16, 2);
  Sources[2].Start(88200, 16, 2);
  ASSERT_TRUE(Input.GetRunning());
  // The running format is source 0's 44100 Hz, so per tick the 22050 Hz input is pumped half as
  // often and the 88200 Hz input twice as often.
  for (int tick = 0; tick < 4; ++tick) Sink.Pin().MasterPump(&Sink);
  EXPECT_EQ(Sources[0].MasterPumps, 4);
  EXPECT_EQ(Sources[1].MasterPumps, 2);
  EXPECT_EQ(Sources[2].MasterPumps, 8);
}
