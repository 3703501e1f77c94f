/*
 * Tests the virtual wave-out device through the waveOut* calls, with a manual clock that moves
 * only when a test calls Advance. The fixture installs a fresh TVirtualWaveOutDriver in SetUp and
 * puts back the driver it first replaced in TearDown. Each test opens a device whose callback
 * feeds the recorder, prepares and writes buffers, advances the clock and counts the MM_WOM_DONE
 * messages. Teardown of a device goes reset, then unprepare of each header, then close. The
 * capture fixture points the driver at a file in a temporary folder and reads it back with
 * TCapture to check exactly which bytes were played.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/Exceptions.h"
#include "platform/VirtualWaveOut.h"
#include "platform/WavFile.h"
#include "tests/platform/WaveOutTestSupport.h"

namespace {

using std::chrono::milliseconds;

// Devices of the process run on a manual clock: time moves only when the test advances it.
// The format is 1000 frames a second, mono 16-bit, so one frame lasts 1 ms and takes 2 bytes.
class VirtualWaveOut : public ::testing::Test {
 protected:
  // An empty capture path gives a device that writes no file; the capture fixture overrides SetUp
  // to pass a real path.
  void SetUp() override { UseDriver(""); }
  void TearDown() override { WaveOutSetDriver(FPrevious); }

  // Each call builds a new manual clock. FPrevious is set only on the first call, so TearDown
  // restores the driver from before the test, not one installed by an earlier UseDriver in the
  // same test.
  void UseDriver(const std::string& capture) {
    FClock = TVirtualWaveOutClock::Manual();
    auto previous = WaveOutSetDriver(std::make_shared<TVirtualWaveOutDriver>(FClock, capture));
    if (!FPrevious) FPrevious = previous;
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
  // value. A failed open returns handle 0, and later calls refuse that handle with
  // MMSYSERR_INVALHANDLE.
  HWAVEOUT Open(const std::vector<uint8_t>& format = MakeFormatRecord(1, 1000, 16)) {
    HWAVEOUT hwo = 0;
    EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, format.data(), &TWaveOutRecorder::Callback, FRecorder.Instance(),
                          CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
              MMSYSERR_NOERROR);
    return hwo;
  }

  // Prepare must come before write; writing an unprepared header answers WAVERR_UNPREPARED.
  void Write(HWAVEOUT hwo, TWaveOutTestBuffer& buffer) {
    ASSERT_EQ(waveOutPrepareHeader(hwo, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hwo, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }

  void Advance(int ms) { FClock->Advance(milliseconds(ms)); }
  // The tests read this straight after Advance and expect exact counts, so they rely on Advance
  // returning only once the device has acted on the new time.
  size_t Done() { return FRecorder.Count(MM_WOM_DONE); }

  std::vector<WAVEHDR*> DoneHeaders() {
    std::vector<WAVEHDR*> headers;
    for (const auto& e : FRecorder.Snapshot()) {
      if (e.Msg == MM_WOM_DONE) headers.push_back(e.Header);
    }
    return headers;
  }

  // Close with a buffer still queued answers WAVERR_STILLPLAYING. Reset first hands every queued
  // buffer back, each header is unprepared, and only then is the handle closed.
  void CloseAfterReset(HWAVEOUT hwo, std::initializer_list<TWaveOutTestBuffer*> buffers) {
    ASSERT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
    for (TWaveOutTestBuffer* b : buffers) {
      ASSERT_EQ(waveOutUnprepareHeader(hwo, &b->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  }

  std::shared_ptr<TVirtualWaveOutClock> FClock;
  std::shared_ptr<TWaveOutDriver> FPrevious;
  TWaveOutRecorder FRecorder;
};

// Buffers end at cumulative frame times: a has 100 frames (ends at 100 ms), b 50 (ends at 150 ms),
// c 200 (ends at 350 ms). The steps add up to 0, 99, 100, 149, 150, 349, 350 ms, so each buffer is
// reported exactly at its last frame and not a millisecond sooner.
TEST_F(VirtualWaveOut, BuffersComeBackInWriteOrderWhenTheirLastFrameHasPlayed) {
  HWAVEOUT hwo = Open();
  TWaveOutTestBuffer a(200), b(100), c(400);  // 100, 50 and 200 frames
  Write(hwo, a);
  Write(hwo, b);
  Write(hwo, c);
  // Each step: milliseconds to advance, buffers done afterwards.
  const std::pair<int, size_t> steps[] = {{0, 0}, {99, 0}, {1, 1}, {49, 1}, {1, 2}, {199, 2}, {1, 3}};
  for (const auto& [ms, done] : steps) {
    Advance(ms);
    EXPECT_EQ(Done(), done) << "after advancing " << ms << " ms";
  }
  EXPECT_EQ(DoneHeaders(), (std::vector<WAVEHDR*>{&a.Header, &b.Header, &c.Header}));
  CloseAfterReset(hwo, {&a, &b, &c});

  const auto events = FRecorder.Snapshot();
  // One open, three done and one close message; the done messages come from playing, not from the
  // reset, since all three had already played.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.front().Msg, MM_WOM_OPEN);
  EXPECT_EQ(events.back().Msg, MM_WOM_CLOSE);
  for (const auto& e : events) {
    EXPECT_NE(e.Thread, std::this_thread::get_id()) << "messages come on the device's own thread";
    if (e.Msg == MM_WOM_DONE) {
      // At callback time a returned header is marked done and still prepared, and no longer marked
      // as queued.
      EXPECT_EQ(e.Flags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    }
  }
}

// a holds 100 frames. 40 ms play before the pause, and the paused 1000 ms count for nothing, so 60
// frames remain after restart: nothing is done at 59 ms, and it is done at 60 ms.
TEST_F(VirtualWaveOut, PauseHoldsThePositionAndRestartGoesOnFromIt) {
  HWAVEOUT hwo = Open();
  TWaveOutTestBuffer a(200);
  Write(hwo, a);
  Advance(40);
  ASSERT_EQ(waveOutPause(hwo), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPause(hwo), MMSYSERR_NOERROR);  // a second pause changes nothing
  Advance(1000);
  EXPECT_EQ(Done(), 0u);
  ASSERT_EQ(waveOutRestart(hwo), MMSYSERR_NOERROR);
  Advance(59);
  EXPECT_EQ(Done(), 0u);
  Advance(1);
  EXPECT_EQ(Done(), 1u);
  CloseAfterReset(hwo, {&a});
}

// a holds 10 frames, so it is done 10 ms after the restart; the 500 ms spent paused before any
// frame played do not count.
TEST_F(VirtualWaveOut, DevicePausedBeforeItsFirstWriteStaysSilentUntilRestarted) {
  HWAVEOUT hwo = Open();
  ASSERT_EQ(waveOutPause(hwo), MMSYSERR_NOERROR);
  TWaveOutTestBuffer a(20);
  Write(hwo, a);
  Advance(500);
  EXPECT_EQ(Done(), 0u);
  ASSERT_EQ(waveOutRestart(hwo), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutRestart(hwo), MMSYSERR_NOERROR);  // restarting a playing device changes nothing
  Advance(10);
  EXPECT_EQ(Done(), 1u);
  CloseAfterReset(hwo, {&a});
}

// Each buffer holds 100 frames and only 30 ms have passed, so all three are still queued when
// reset is called.
TEST_F(VirtualWaveOut, ResetReturnsEveryPendingBufferBeforeItReturns) {
  HWAVEOUT hwo = Open();
  TWaveOutTestBuffer a(200), b(200), c(200);
  Write(hwo, a);
  Write(hwo, b);
  Write(hwo, c);
  Advance(30);
  ASSERT_EQ(Done(), 0u);
  ASSERT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
  // No clock step: the reset itself has handed all three back, in order.
  EXPECT_EQ(DoneHeaders(), (std::vector<WAVEHDR*>{&a.Header, &b.Header, &c.Header}));
  // After the reset each header is marked done and no longer queued, so the same header can be
  // written again.
  for (auto* b : {&a, &b, &c}) EXPECT_EQ(b->Header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);

  // A write after the reset plays from its own start.
  Write(hwo, a);
  // Rewritten at 30 ms, a plays its 100 frames from the start: the fourth done message comes at
  // 100 ms after the write, not at the 70 ms left from before the reset.
  Advance(99);
  EXPECT_EQ(Done(), 3u);
  Advance(1);
  EXPECT_EQ(Done(), 4u);
  CloseAfterReset(hwo, {&a, &b, &c});
}

// a (50 frames) finished long before 500 ms. b is written into an empty queue and is done 50 ms
// after its write.
TEST_F(VirtualWaveOut, QueueThatRanDryStartsAgainAtTheNextWrite) {
  HWAVEOUT hwo = Open();
  TWaveOutTestBuffer a(100), b(100);
  Write(hwo, a);
  Advance(500);
  ASSERT_EQ(Done(), 1u);
  Write(hwo, b);
  Advance(49);
  EXPECT_EQ(Done(), 1u) << "the idle time before the write does not count";
  Advance(1);
  EXPECT_EQ(Done(), 2u);
  CloseAfterReset(hwo, {&a, &b});
}

// At 2 bytes a frame: a has no frame and returns at once on Advance(0). b's 5 bytes give 2 whole
// frames, so it ends at 2 ms, and its spare byte does not count. c has no whole frame, so it
// returns together with b.
TEST_F(VirtualWaveOut, EmptyAndPartFrameBuffersKeepTheirPlaceInTheOrder) {
  HWAVEOUT hwo = Open();
  TWaveOutTestBuffer a(0), b(5), c(1);  // no frame, two frames and a spare byte, no whole frame
  Write(hwo, a);
  Write(hwo, b);
  Write(hwo, c);
  Advance(0);
  EXPECT_EQ(DoneHeaders(), (std::vector<WAVEHDR*>{&a.Header}));
  Advance(2);
  EXPECT_EQ(DoneHeaders(), (std::vector<WAVEHDR*>{&a.Header, &b.Header, &c.Header}));
  CloseAfterReset(hwo, {&a, &b, &c});
}

// Bad calls answer codes and leave the device usable: the later good Write, reset and close still
// succeed.
TEST_F(VirtualWaveOut, CallsOutOfOrderAnswerTheirErrorCodes) {
  HWAVEOUT hwo = Open();
  TWaveOutTestBuffer a(100);
  EXPECT_EQ(waveOutWrite(hwo, &a.Header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutPrepareHeader(hwo, &a.Header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(hwo, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  Write(hwo, a);
  EXPECT_EQ(waveOutWrite(hwo, &a.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &a.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(hwo), WAVERR_STILLPLAYING);
  CloseAfterReset(hwo, {&a});
  EXPECT_EQ(a.Header.dwFlags & WHDR_PREPARED, 0u);

  // A closed handle, like one never opened, is recognised by every call.
  for (HWAVEOUT h : {hwo, HWAVEOUT{0}, HWAVEOUT{-7}}) {
    // hwo has just been closed, 0 was never handed out, and -7 is not a handle, so every call
    // answers MMSYSERR_INVALHANDLE.
    EXPECT_EQ(waveOutPrepareHeader(h, &a.Header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutUnprepareHeader(h, &a.Header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(h, &a.Header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
  }
}

// Reset and close wait for the device's thread; called on that thread they must answer, not hang.
struct TReentrantCaller {
  HWAVEOUT Handle = 0;
  MMRESULT Reset = MMSYSERR_NOERROR;
  MMRESULT Close = MMSYSERR_NOERROR;
  // Runs on the device's thread. On the first MM_WOM_DONE it calls reset and close there and keeps
  // their answers for the test to check.
  static void Callback(HWAVEOUT hwo, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    auto* self = reinterpret_cast<TReentrantCaller*>(instance);
    // The open message also reaches this callback; only a done message triggers the calls.
    if (msg != MM_WOM_DONE) return;
    self->Reset = waveOutReset(hwo);
    self->Close = waveOutClose(hwo);
  }
};

TEST_F(VirtualWaveOut, ResetAndCloseFromInsideTheCallbackAnswerBusy) {
  TReentrantCaller caller;
  const auto format = MakeFormatRecord(1, 1000, 16);
  ASSERT_EQ(waveOutOpen(&caller.Handle, 0, format.data(), &TReentrantCaller::Callback,
                        reinterpret_cast<DWORD_PTR>(&caller), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Two bytes make one 16-bit frame, so the single done message comes after 1 ms.
  TWaveOutTestBuffer a(2);
  ASSERT_EQ(waveOutPrepareHeader(caller.Handle, &a.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(caller.Handle, &a.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  Advance(1);
  EXPECT_EQ(caller.Reset, MMSYSERR_HANDLEBUSY);
  EXPECT_EQ(caller.Close, MMSYSERR_HANDLEBUSY);
  // By now a has been returned, so close from the test thread succeeds even though a is still
  // prepared.
  EXPECT_EQ(waveOutClose(caller.Handle), MMSYSERR_NOERROR);
}

// Reads a capture file back: its fmt record and its data bytes (the writer puts data last).
struct TCapture {
  // Reads the whole file. If a chunk is not found, the matching vector stays empty, and the
  // comparisons below then fail rather than crash.
  explicit TCapture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (const auto fmt = FindRiffChunk(Bytes.data(), Bytes.size(), "fmt "))
      Format.assign(Bytes.begin() + fmt->Offset, Bytes.begin() + fmt->Offset + fmt->Size);
    if (const auto data = FindRiffChunk(Bytes.data(), Bytes.size(), "data"))
      Data.assign(Bytes.begin() + data->Offset, Bytes.begin() + data->Offset + data->Size);
  }
  // The RIFF size field sits at bytes 4 to 7, right after the "RIFF" tag; it is copied in host
  // byte order.
  uint32_t RiffSize() const {
    uint32_t v;
    std::memcpy(&v, &Bytes[4], 4);
    return v;
  }
  std::vector<char> Bytes;
  std::vector<uint8_t> Format;
  std::vector<char> Data;
};

class VirtualWaveOutCapture : public VirtualWaveOut {
 protected:
  // The folder name carries the process id and the test name, so parallel runs and separate tests
  // never share a capture file. Leftovers from an earlier run are removed first.
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("saitomat-capture-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
    FPath = FDir / "capture.wav";
    UseDriver(FPath.string());
  }
  // The base TearDown puts back the earlier driver before the folder and its file are deleted.
  void TearDown() override {
    VirtualWaveOut::TearDown();
    std::filesystem::remove_all(FDir);
  }
  std::filesystem::path FDir;
  std::filesystem::path FPath;
};

TEST_F(VirtualWaveOutCapture, HoldsExactlyWhatWasPlayedAcrossPauseResetAndReopen) {
  // 8-bit mono: one byte per frame, so the captured bytes name the frames played.
  const auto format = MakeFormatRecord(1, 1000, 8);
  HWAVEOUT hwo = Open(format);
  // a holds bytes 0 to 9 and b holds bytes 100 to 109, one frame each.
  TWaveOutTestBuffer a(10, 0), b(10, 100);
  Write(hwo, a);
  Write(hwo, b);
  // Byte counts: 4 frames of a, none while paused, then 6 more of a and 3 of b, 13 bytes in all.
  // Reset drops b's last 7 bytes, which never played.
  Advance(4);  // a[0..3]
  waveOutPause(hwo);
  Advance(100);  // nothing
  waveOutRestart(hwo);
  Advance(9);                      // a[4..9], b[0..2]
  CloseAfterReset(hwo, {&a, &b});  // b[3..9] dropped

  // Reopening on the same path appends to the existing capture instead of starting a new file,
  // which is why c's bytes follow directly.
  hwo = Open(format);
  TWaveOutTestBuffer c(3, 200);
  Write(hwo, c);
  Advance(3);
  CloseAfterReset(hwo, {&c});

  const TCapture capture(FPath);
  EXPECT_EQ(capture.Format, format);
  const std::vector<char> expected = {0,
                                      1,
                                      2,
                                      3,
                                      4,
                                      5,
                                      6,
                                      7,
                                      8,
                                      9,
                                      100,
                                      101,
                                      102,
                                      static_cast<char>(200),
                                      static_cast<char>(201),
                                      static_cast<char>(202)};
  EXPECT_EQ(capture.Data, expected);
  // The RIFF size equals the file size minus the 8-byte "RIFF" tag and size field, so it is kept
  // up to date across both sessions.
  EXPECT_EQ(capture.RiffSize(), capture.Bytes.size() - 8);
  EXPECT_EQ(capture.Bytes.size() % 2, 0u) << "an odd data chunk is padded";
}

// The writer leaves a pad byte after the 3-byte data chunk. The appended 10 and 11 must follow 9
// directly, with the old pad byte gone, and the now 5-byte chunk is padded again.
TEST_F(VirtualWaveOutCapture, FileFromAnotherWriterIsAppendedToBehindItsChunks) {
  // A 16-byte format record, a chunk before the data and an odd data chunk with its pad byte.
  TWavWriter()
      .Format(TWavFormat{.Channels = 1, .Rate = 1000, .Bits = 8, .ShortRecord = true})
      .Chunk("LIST", std::vector<uint8_t>(5, 'x'))
      .Data({7, 8, 9})
      .Save(FPath.string());
  HWAVEOUT hwo = Open(MakeFormatRecord(1, 1000, 8));
  TWaveOutTestBuffer a(2, 10);
  Write(hwo, a);
  Advance(2);
  CloseAfterReset(hwo, {&a});

  const TCapture capture(FPath);
  EXPECT_EQ(capture.Format.size(), 16u);
  EXPECT_EQ(capture.Data, (std::vector<char>{7, 8, 9, 10, 11}));
  EXPECT_EQ(capture.RiffSize(), capture.Bytes.size() - 8);
  EXPECT_EQ(capture.Bytes.size() % 2, 0u);
}

TEST_F(VirtualWaveOutCapture, FileThatCannotTakeTheStreamFailsTheOpen) {
  // The first open creates the file with a 44.1 kHz stereo format record.
  HWAVEOUT hwo = Open(MakeFormatRecord(2, 44100, 16));
  ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);

  const auto other = MakeFormatRecord(2, 48000, 16);
  // The file's stored format differs from the new stream's format, so the open is refused as a bad
  // format.
  EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, other.data(), nullptr, 0, CALLBACK_NULL), WAVERR_BADFORMAT);

  // Its own format, but a chunk behind the data: appending would write into that chunk.
  std::filesystem::remove(FPath);
  hwo = Open(other);
  ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  std::ofstream(FPath, std::ios::app | std::ios::binary).write("LIST\0\0\0\0", 8);
  // The format now matches, but the data chunk is no longer last in the file, so the open fails
  // with a general error.
  EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, other.data(), nullptr, 0, CALLBACK_NULL), MMSYSERR_ERROR);

  std::ofstream(FPath, std::ios::trunc) << "not a wave file";
  EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, other.data(), nullptr, 0, CALLBACK_NULL), MMSYSERR_ERROR);

  // A capture path in a folder that does not exist cannot be created, so the open fails. FPrevious
  // is kept, so TearDown still restores the driver from before the test.
  UseDriver((FDir / "missing-folder" / "capture.wav").string());
  EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, other.data(), nullptr, 0, CALLBACK_NULL), MMSYSERR_ERROR);
}

TEST(VirtualWaveOutClock, AdvanceIsForManualClocksAndSkipsDevicesNeverStarted) {
  // Only a manual clock can be advanced by hand; calling Advance on a scaled clock throws.
  EXPECT_THROW(TVirtualWaveOutClock::Scaled(2.0)->Advance(milliseconds(1)), EAssertionFailed);
  auto clock = TVirtualWaveOutClock::Manual();
  TWaveOutFormat format;
  const auto record = MakeFormatRecord(1, 1000, 16);
  ASSERT_EQ(WaveOutReadFormat(record.data(), format), MMSYSERR_NOERROR);
  // This device is built straight from the format and never started, so it has no thread for
  // Advance to wait on.
  TVirtualWaveOut device(format, clock, nullptr);
  clock->Advance(milliseconds(1));  // returns: there is no thread to wait for
  EXPECT_EQ(clock->Now(), milliseconds(1));
}

// 800 bytes of 8-bit mono at 8000 Hz are 100 ms of sound. At ten times speed each buffer takes 10
// ms of wall time, so buffer i may return no earlier than 10*(i+1) ms after start. start is taken
// before the writes, which only makes the bound easier to meet.
TEST(VirtualWaveOutClock, ScaledDeviceNeverReturnsABufferBeforeItsTime) {
  // 8 kHz 8-bit mono, four buffers of 100 ms each, ten times faster than real time: 40 ms of wall
  // time at least; the upper bound only catches a device that does not play at all.
  auto previous =
      WaveOutSetDriver(std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Scaled(10.0)));
  TWaveOutRecorder recorder;
  const auto format = MakeFormatRecord(1, 8000, 8);
  HWAVEOUT hwo = 0;
  ASSERT_EQ(waveOutOpen(&hwo, 0, format.data(), &TWaveOutRecorder::Callback, recorder.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<TWaveOutTestBuffer> buffers;
  for (int i = 0; i < 4; ++i) buffers.emplace_back(800);
  const auto start = std::chrono::steady_clock::now();
  for (auto& b : buffers) {
    ASSERT_EQ(waveOutPrepareHeader(hwo, &b.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hwo, &b.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // Waits on the recorder's condition variable rather than sleeping, giving up after its limit.
  ASSERT_TRUE(recorder.WaitFor(MM_WOM_DONE, 4));
  int i = 0;
  for (const auto& e : recorder.Snapshot()) {
    if (e.Msg != MM_WOM_DONE) continue;
    EXPECT_EQ(e.Header, &buffers[i].Header);
    EXPECT_GE(e.Time - start, milliseconds(10 * (i + 1))) << "buffer " << i;
    EXPECT_LT(e.Time - start, milliseconds(5000)) << "buffer " << i;
    ++i;
  }
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  WaveOutSetDriver(previous);
}

}  // namespace
