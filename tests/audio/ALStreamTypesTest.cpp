/*
 * Checks how stream operations reach audio sinks and how the start-wave operation builds its wave
 * record. Sinks log each operation they receive, so a test can connect them to a source pin at
 * different moments and compare the joint log with the order expected. The other tests create
 * start-wave operations through each creator and compare every record field with hand-worked
 * values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/ALStreamTypes.h"

namespace {

// An audio sink that logs the kind of every operation that reaches it.
struct TLoggingAudioSink {
  // The lambda holds the log by reference, so the log must outlive the sink; returning true
  // accepts each operation.
  TLoggingAudioSink(std::vector<std::string>& log, std::string name)
      : Pin(nullptr, [&log, name](TOWPin&, const IOWNotifyOperation& op) {
          // IsType also matches base types (a start-wave is a start), so where one kind derives
          // from another the narrower one must be tested first.
          std::string kind = op->IsType<TOWStartWaveOperation>()  ? "startwave"
                             : op->IsType<TOWSLResumeOperation>() ? "resume"
                             : op->IsType<TOWSLPauseOperation>()  ? "pause"
                             : op->IsType<TOWEndStopOperation>()  ? "endstop"
                             : op->IsType<TOWStopOperation>()     ? "stop"
                                                                  : "other";
          log.push_back(name + ":" + kind);
          return true;
        }) {}
  TALOWAudioSinkPin Pin;
};

// Only for operations known to be start-waves: the result of As is dereferenced unchecked.
const TALWaveFormatExtensible& Wave(const IOWNotifyOperation& op) {
  return op->As<TOWStartWaveOperation>()->WaveFormat;
}

}  // namespace

TEST(ALStreamTypes, LaterSinkLearnsTheStreamStateAlone) {
  std::vector<std::string> log;
  TALOWAudioSourcePin output(nullptr, nullptr);
  TLoggingAudioSink first(log, "first"), playing(log, "playing"), resumed(log, "resumed"),
      stopped(log, "stopped");
  ASSERT_TRUE(first.Pin.Connect(output));
  output.Notify(TOWStartWaveOperation::Create(nullptr, false));
  ASSERT_TRUE(playing.Pin.Connect(output));
  output.Notify(TOWSLPauseOperation::Create());
  output.Notify(TOWSLResumeOperation::Create());
  ASSERT_TRUE(resumed.Pin.Connect(output));
  output.EndStop();
  // After EndStop the source keeps no resume to replay, so the sink connected next hears nothing.
  EXPECT_EQ(output.GetResumeOperation(), nullptr);
  ASSERT_TRUE(stopped.Pin.Connect(output));
  EXPECT_EQ(log, (std::vector<std::string>{"first:startwave", "playing:startwave",  // the late sink alone
                                           "first:pause", "playing:pause", "first:resume", "playing:resume",
                                           "resumed:startwave", "resumed:resume",  // start, then resume
                                           "first:endstop", "playing:endstop",
                                           "resumed:endstop"}));  // nothing after a stop
}

// Disconnecting sends a stop down the one pin that leaves; b, still connected, logs nothing.
TEST(ALStreamTypes, UnlinkingAnInputSendsOneStopToThatInputOnly) {
  std::vector<std::string> log;
  TALOWAudioSourcePin output(nullptr, nullptr);
  TLoggingAudioSink a(log, "a"), b(log, "b");
  ASSERT_TRUE(a.Pin.Connect(output));
  ASSERT_TRUE(b.Pin.Connect(output));
  a.Pin.Disconnect();
  EXPECT_EQ(log, std::vector<std::string>{"a:stop"});
}

TEST(ALStreamTypes, StartWaveIsAStartSampleRateAndAStart) {
  const auto op = TOWStartWaveOperation::Create(nullptr, false);
  EXPECT_TRUE(op->IsType<TOWStartSampleRateOperation>());
  EXPECT_TRUE(op->IsType<TOWStartRateOperation>());
  EXPECT_TRUE(op->IsType<TOWStartOperation>());
  // The relation runs one way: a bare sample-rate start is no start-wave.
  EXPECT_FALSE(TOWStartSampleRateOperation::Create(1)->IsType<TOWStartWaveOperation>());
}

TEST(ALStreamTypes, StartWaveCreatorsBuildTheirRecords) {
  struct Case {
    const char* Name;
    IOWNotifyOperation Op;
    double SampleRate;
    uint16_t Channels, Bits, ValidBits, BlockAlign;
    uint32_t AvgBytes, Mask;
    bool Paused;
  };
  // A six-channel record: CreateWave takes its channels, bits and block align, and derives the
  // mask 0x3F from the six channels.
  TALWaveFormatEx ex{};
  ex.wFormatTag = 1;
  ex.nChannels = 6;
  ex.nSamplesPerSec = 48000;
  ex.nAvgBytesPerSec = 576000;
  ex.nBlockAlign = 12;
  ex.wBitsPerSample = 16;
  ex.cbSize = 0;
  // Each average byte rate is rate times block align, for example 44100 × 4 = 176400 and 11024 × 4
  // = 44096; the mask has one bit per channel, except CreateFormatEx, whose fourth argument
  // arrives as the mask.
  const Case cases[] = {
      {"nil", TOWStartWaveOperation::Create(nullptr, false), 11024, 2, 16, 16, 4, 44096, 3, false},
      {"nil paused", TOWStartWaveOperation::Create(nullptr, true), 11024, 2, 16, 16, 4, 44096, 3, true},
      {"format", TOWStartWaveOperation::CreateFormat(44100, 16, 2, false), 44100, 2, 16, 16, 4, 176400, 3,
       false},
      {"format ex", TOWStartWaveOperation::CreateFormatEx(44100, 20, 1, 4, true), 44100, 1, 20, 20, 2, 88200,
       4, true},
      {"wave", TOWStartWaveOperation::CreateWave(44100.0f, &ex, true), 44100, 6, 16, 16, 12, 576000, 0x3F,
       true},
      {"wave nil", TOWStartWaveOperation::CreateWave(22050.0f, nullptr, false), 22050, 2, 16, 16, 4, 44096, 3,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto* op = c.Op->As<TOWStartWaveOperation>();
    const TALWaveFormatExtensible& w = op->WaveFormat;
    EXPECT_EQ(op->SampleRate, c.SampleRate);
    EXPECT_EQ(op->Rate, c.SampleRate);
    EXPECT_EQ(op->Paused, c.Paused);
    EXPECT_EQ(w.Format.wFormatTag, kWaveFormatExtensible);
    EXPECT_EQ(w.Format.cbSize, 22);
    EXPECT_EQ(w.Format.nChannels, c.Channels);
    EXPECT_EQ(w.Format.wBitsPerSample, c.Bits);
    EXPECT_EQ(w.Samples.wValidBitsPerSample, c.ValidBits);
    EXPECT_EQ(w.Format.nBlockAlign, c.BlockAlign);
    EXPECT_EQ(w.Format.nAvgBytesPerSec, c.AvgBytes);
    EXPECT_EQ(w.dwChannelMask, c.Mask);
    EXPECT_EQ(w.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  }
  // The record's rate is not the operation's for CreateWave.
  EXPECT_EQ(Wave(cases[4].Op).Format.nSamplesPerSec, 48000u);
  // With no record, CreateWave keeps the default record's 11024 while the operation's rate is
  // 22050.
  EXPECT_EQ(Wave(cases[5].Op).Format.nSamplesPerSec, 11024u);
}

// The record is copied byte for byte even with cbSize 0 and a changed SubFormat, and SampleRate
// still comes from the record's 44100; the by-value creator leaves Paused false.
TEST(ALStreamTypes, RecordCreatorsCopyTheFortyBytesAsTheyAre) {
  TALAudioFormat format(nullptr, nullptr, nullptr, nullptr);
  format.SetSampleRate(44100);
  TALWaveFormatExtensible odd = *format.GetWaveFormat();
  odd.Format.cbSize = 0;
  odd.SubFormat.Data1 = 3;
  const auto byPointer = TOWStartWaveOperation::Create(&odd, true);
  const auto byValue = TOWStartWaveOperation::Create(odd);
  for (const auto& op : {byPointer, byValue}) {
    EXPECT_EQ(std::memcmp(&Wave(op), &odd, sizeof odd), 0);
    EXPECT_EQ(op->As<TOWStartWaveOperation>()->SampleRate, 44100.0);
  }
  EXPECT_TRUE(byPointer->As<TOWStartWaveOperation>()->Paused);
  EXPECT_FALSE(byValue->As<TOWStartWaveOperation>()->Paused);
  // The Object creators give the same operation typed.
  TOWStartWaveOperationPtr object = TOWStartWaveOperation::CreateFormatObject(48000, 24, 2, false);
  // Block align is 24 bits, 3 bytes, times 2 channels: 6.
  EXPECT_EQ(object->WaveFormat.Format.nBlockAlign, 6);
  EXPECT_EQ(TOWStartWaveOperation::CreateFormatExObject(48000, 24, 2, 3, true)->Paused, true);
  EXPECT_EQ(TOWStartWaveOperation::CreateObject(nullptr, false)->SampleRate, 11024.0);
  EXPECT_EQ(TOWStartWaveOperation::CreateObject(odd)->WaveFormat.Format.cbSize, 0);
  EXPECT_EQ(TOWStartWaveOperation::CreateWaveObject(8000.0f, nullptr, false)->SampleRate, 8000.0);
}

// The mask is (1 << (channels mod 32)) − 1: 31 gives 0x7FFFFFFF, 32 wraps to 1 − 1 = 0, and 33 to
// 2 − 1 = 1.
TEST(ALStreamTypes, ChannelMaskShiftTakesTheCountModulo32) {
  EXPECT_EQ(Wave(TOWStartWaveOperation::CreateFormat(8000, 8, 31, false)).dwChannelMask, 0x7FFFFFFFu);
  EXPECT_EQ(Wave(TOWStartWaveOperation::CreateFormat(8000, 8, 32, false)).dwChannelMask, 0u);
  EXPECT_EQ(Wave(TOWStartWaveOperation::CreateFormat(8000, 8, 33, false)).dwChannelMask, 1u);
}
