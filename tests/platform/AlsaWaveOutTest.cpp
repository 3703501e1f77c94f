#include <gtest/gtest.h>

#include <algorithm>

#include "platform/AlsaWaveOut.h"
#include "tests/platform/WaveOutTestSupport.h"

// ALSA's "null" PCM is there without a sound card: open, play, pause, reset and close run on it in CI.
// Whether sound really comes out is checked by hand on a desktop.
namespace {

// ALSA devices whose every id opens the "null" PCM, so that the play tests do not read the system's
// device list (slow under the thread sanitizer: seconds per reading); the list has a test of its own.
class TNullPcmDriver : public TWaveOutDriver {
 public:
  UINT GetNumDevs() override { return 1; }
  MMRESULT GetDevCaps(UINT, WAVEOUTCAPSW&) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT Open(UINT, const TWaveOutFormat& format, std::shared_ptr<TWaveOutDevice>& device) override {
    return TAlsaWaveOut::Open("null", format, device);
  }
};

class AlsaWaveOut : public ::testing::Test {
 protected:
  void SetUp() override { FPrevious = WaveOutSetDriver(std::make_shared<TNullPcmDriver>()); }
  void TearDown() override { WaveOutSetDriver(FPrevious); }
  std::shared_ptr<TWaveOutDriver> FPrevious;
};

TEST(AlsaWaveOutDriver, DeviceListHoldsTheNullPcmAndEndsWithABadDeviceId) {
  auto previous = WaveOutSetDriver(std::make_shared<TAlsaWaveOutDriver>());
  const UINT count = waveOutGetNumDevs();
  ASSERT_GE(count, 1u);
  // Walked as a caller does: product names until the list ends.
  std::vector<std::string> names;
  WAVEOUTCAPSW caps;
  for (UINT id = 0; waveOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR; ++id) {
    names.push_back(WaveOutProductName(caps));
  }
  EXPECT_EQ(names.size(), count);
  EXPECT_NE(std::find(names.begin(), names.end(), "null"), names.end());
  const auto format = MakeFormatRecord(2, 44100, 16);
  HWAVEOUT hwo = 0;
  EXPECT_EQ(waveOutOpen(&hwo, count, format.data(), nullptr, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  const auto null = std::find(names.begin(), names.end(), "null") - names.begin();
  ASSERT_EQ(waveOutOpen(&hwo, static_cast<UINT>(null), format.data(), nullptr, 0, CALLBACK_NULL),
            MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);

  // Without a sound card (CI) the default PCM cannot be opened; on a desktop it can. Either way the
  // answer is a code, and a failed open leaves the handle alone.
  hwo = 0;
  const MMRESULT r = waveOutOpen(&hwo, WAVE_MAPPER, format.data(), nullptr, 0, CALLBACK_NULL);
  if (r == MMSYSERR_NOERROR) {
    EXPECT_NE(hwo, 0);
    EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  } else {
    EXPECT_EQ(hwo, 0);
    const MMRESULT expected[] = {MMSYSERR_NODRIVER, MMSYSERR_ALLOCATED, MMSYSERR_ERROR, WAVERR_BADFORMAT};
    EXPECT_NE(std::find(std::begin(expected), std::end(expected), r), std::end(expected)) << r;
  }
  WaveOutSetDriver(previous);
}

TEST_F(AlsaWaveOut, NullPcmPlaysEveryWidthAndReturnsTheBuffersInOrder) {
  const std::vector<uint8_t> formats[] = {MakeFormatRecord(1, 8000, 8), MakeFormatRecord(2, 44100, 16),
                                          MakeFormatRecord(6, 48000, 24, true, 24, 0x3F),
                                          MakeFormatRecord(2, 96000, 32)};
  for (const auto& format : formats) {
    TWaveOutRecorder recorder;
    HWAVEOUT hwo = 0;
    ASSERT_EQ(waveOutOpen(&hwo, 0, format.data(), &TWaveOutRecorder::Callback, recorder.Instance(),
                          CALLBACK_FUNCTION | WAVE_ALLOWSYNC | WAVE_MAPPED),
              MMSYSERR_NOERROR);
    std::vector<TWaveOutTestBuffer> buffers;
    for (int i = 0; i < 3; ++i) buffers.emplace_back(4096 * 6);
    for (auto& b : buffers) {
      ASSERT_EQ(waveOutPrepareHeader(hwo, &b.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(hwo, &b.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(recorder.WaitFor(MM_WOM_DONE, 3));
    for (auto& b : buffers)
      EXPECT_EQ(waveOutUnprepareHeader(hwo, &b.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);

    std::vector<UINT> messages;
    std::vector<WAVEHDR*> done;
    for (const auto& e : recorder.Snapshot()) {
      messages.push_back(e.Msg);
      if (e.Msg == MM_WOM_DONE) done.push_back(e.Header);
    }
    EXPECT_EQ(messages,
              (std::vector<UINT>{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_DONE, MM_WOM_DONE, MM_WOM_CLOSE}));
    EXPECT_EQ(done, (std::vector<WAVEHDR*>{&buffers[0].Header, &buffers[1].Header, &buffers[2].Header}));
  }
}

TEST_F(AlsaWaveOut, PausedDeviceKeepsItsBuffersUntilRestartOrReset) {
  const auto format = MakeFormatRecord(2, 44100, 16);
  TWaveOutRecorder recorder;
  HWAVEOUT hwo = 0;
  ASSERT_EQ(waveOutOpen(&hwo, 0, format.data(), &TWaveOutRecorder::Callback, recorder.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPause(hwo), MMSYSERR_NOERROR);
  TWaveOutTestBuffer a(4096), b(4096);
  for (auto* x : {&a, &b}) {
    ASSERT_EQ(waveOutPrepareHeader(hwo, &x->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(hwo, &x->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // Paused, the feeding thread leaves the queue alone, so both are still queued here.
  EXPECT_EQ(waveOutUnprepareHeader(hwo, &a.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutRestart(hwo), MMSYSERR_NOERROR);
  ASSERT_TRUE(recorder.WaitFor(MM_WOM_DONE, 2));

  ASSERT_EQ(waveOutPause(hwo), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(hwo, &a.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
  EXPECT_EQ(recorder.Count(MM_WOM_DONE), 3u) << "the reset returned the paused buffer";
  for (auto* x : {&a, &b})
    EXPECT_EQ(waveOutUnprepareHeader(hwo, &x->Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
  EXPECT_EQ(recorder.Snapshot().back().Msg, MM_WOM_CLOSE);
}

TEST(AlsaWaveOutDevice, UnknownPcmNameIsNoDriver) {
  TWaveOutFormat format;
  const auto record = MakeFormatRecord(2, 44100, 16);
  ASSERT_EQ(WaveOutReadFormat(record.data(), format), MMSYSERR_NOERROR);
  std::shared_ptr<TWaveOutDevice> device;
  EXPECT_EQ(TAlsaWaveOut::Open("no-such-pcm", format, device), MMSYSERR_NODRIVER);
  EXPECT_EQ(device, nullptr);
}

}  // namespace
