/*
 * Tests the parts shared by every device: reading and checking format records, choosing the driver
 * from a setting string, argument checks in waveOutOpen, the device list and its product names,
 * and error texts. The WaveOutOpen fixture installs a virtual driver on a manual clock and
 * restores the earlier driver afterwards. All other tests call the functions directly and install
 * nothing.
 */
#include <gtest/gtest.h>

#include "platform/AlsaWaveOut.h"
#include "platform/VirtualWaveOut.h"
#include "platform/WaveOut.h"
#include "tests/platform/WaveOutTestSupport.h"

namespace {

// Block align is channels times container bytes: 6 × 24/8 = 18. In the extensible cases it follows
// the container size, not the valid bits, so 2 × 32/8 = 8 although only 24 bits are valid.
TEST(WaveOutFormat, PlayablePcmRecordsAreRead) {
  struct TCase {
    std::vector<uint8_t> Record;
    uint16_t Channels, Bits, Align;
  };
  const TCase cases[] = {
      {MakeFormatRecord(1, 8000, 8), 1, 8, 1},
      {MakeFormatRecord(2, 44100, 16), 2, 16, 4},
      {MakeFormatRecord(6, 48000, 24), 6, 24, 18},
      {MakeFormatRecord(2, 96000, 32), 2, 32, 8},
      {MakeFormatRecord(6, 44100, 16, true, 16, 0x3F), 6, 16, 12},
      {MakeFormatRecord(2, 44100, 32, true, 24, 0x3), 2, 32, 8},
  };
  for (const TCase& c : cases) {
    TWaveOutFormat f;
    ASSERT_EQ(WaveOutReadFormat(c.Record.data(), f), MMSYSERR_NOERROR) << c.Channels << "x" << c.Bits;
    EXPECT_EQ(f.Channels, c.Channels);
    EXPECT_EQ(f.BitsPerSample, c.Bits);
    EXPECT_EQ(f.BlockAlign, c.Align);
    EXPECT_EQ(f.Record, c.Record) << "the record is kept as given";
  }
}

// Bytes 16 and 17 are cbSize. For a plain PCM record the reader keeps exactly 18 bytes and stores
// cbSize as 0, instead of reading 0xFFFF bytes past the record.
TEST(WaveOutFormat, PcmRecordIgnoresItsExtraSizeField) {
  // A plain PCM record may be followed by anything; its cbSize must not make the reader go on.
  auto record = MakeFormatRecord(2, 44100, 16);
  record[16] = 0xFF;
  record[17] = 0xFF;
  TWaveOutFormat f;
  ASSERT_EQ(WaveOutReadFormat(record.data(), f), MMSYSERR_NOERROR);
  EXPECT_EQ(f.Record.size(), 18u);
  EXPECT_EQ(f.Record[16], 0);
}

// Each case corrupts one field at its WAVEFORMATEX offset: tag at 0, channels at 2, block align at
// 12, bits at 14, cbSize at 16. For the extensible record it changes the first byte of the
// sub-format at 24.
TEST(WaveOutFormat, RecordsNoDeviceCanPlayAreRefused) {
  auto with = [](std::vector<uint8_t> r, size_t at, uint8_t value) {
    r[at] = value;
    return r;
  };
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"IEEE float tag", with(MakeFormatRecord(2, 44100, 32), 0, 3)},
      {"float sub-format", with(MakeFormatRecord(2, 44100, 32, true), 24, 3)},
      {"12-bit container", with(MakeFormatRecord(1, 44100, 16), 14, 12)},
      {"block align off", with(MakeFormatRecord(2, 44100, 16), 12, 3)},
      {"no channels", with(MakeFormatRecord(1, 44100, 8), 2, 0)},
      {"rate 0", MakeFormatRecord(1, 0, 16)},
      {"valid bits above container", MakeFormatRecord(2, 44100, 16, true, 24)},
      {"extensible too short", with(MakeFormatRecord(2, 44100, 16, true), 16, 10)},
  };
  for (const auto& [name, record] : cases) {
    TWaveOutFormat f;
    EXPECT_EQ(WaveOutReadFormat(record.data(), f), WAVERR_BADFORMAT) << name;
  }
  TWaveOutFormat f;
  EXPECT_EQ(WaveOutReadFormat(nullptr, f), MMSYSERR_INVALPARAM);
}

// nullptr and "" both mean ALSA. "virtual" gives a virtual driver with no capture, and "virtual:"
// takes the rest of the string as the capture path, spaces included. An unknown setting falls back
// to ALSA and writes a warning to stderr that names the value.
TEST(WaveOutDriver, EnvironmentSettingChoosesTheDevice) {
  EXPECT_NE(dynamic_cast<TAlsaWaveOutDriver*>(WaveOutDriverFor(nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<TAlsaWaveOutDriver*>(WaveOutDriverFor("").get()), nullptr);

  auto plain = std::dynamic_pointer_cast<TVirtualWaveOutDriver>(WaveOutDriverFor("virtual"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->CapturePath(), "");

  auto capturing = std::dynamic_pointer_cast<TVirtualWaveOutDriver>(WaveOutDriverFor("virtual:/tmp/a b.wav"));
  ASSERT_NE(capturing, nullptr);
  EXPECT_EQ(capturing->CapturePath(), "/tmp/a b.wav");

  ::testing::internal::CaptureStderr();
  auto unknown = WaveOutDriverFor("virtaul");
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(dynamic_cast<TAlsaWaveOutDriver*>(unknown.get()), nullptr);
  EXPECT_NE(warning.find("virtaul"), std::string::npos) << warning;
}

class WaveOutOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    FPrevious = WaveOutSetDriver(std::make_shared<TVirtualWaveOutDriver>(TVirtualWaveOutClock::Manual()));
  }
  void TearDown() override { WaveOutSetDriver(FPrevious); }
  std::shared_ptr<TWaveOutDriver> FPrevious;
};

// Each case fails exactly one check; the flags 0x100 and 0x10000 are refused. Id 1 does not exist
// because the virtual driver lists one device.
TEST_F(WaveOutOpen, BadArgumentsFailWithoutAHandle) {
  TWaveOutRecorder recorder;
  const auto good = MakeFormatRecord(2, 44100, 16);
  const auto bad = MakeFormatRecord(2, 44100, 16, true, 20);
  struct TCase {
    const char* Name;
    UINT Id;
    const void* Format;
    WaveOutProc Callback;
    DWORD Flags;
    MMRESULT Expected;
  };
  const TCase cases[] = {
      {"unknown flag", WAVE_MAPPER, good.data(), &TWaveOutRecorder::Callback, CALLBACK_FUNCTION | 0x100,
       MMSYSERR_INVALFLAG},
      {"window callback", WAVE_MAPPER, good.data(), &TWaveOutRecorder::Callback, 0x10000, MMSYSERR_INVALFLAG},
      {"function callback missing", WAVE_MAPPER, good.data(), nullptr, CALLBACK_FUNCTION,
       MMSYSERR_INVALPARAM},
      {"no format", WAVE_MAPPER, nullptr, &TWaveOutRecorder::Callback, CALLBACK_FUNCTION,
       MMSYSERR_INVALPARAM},
      {"bad format", WAVE_MAPPER, bad.data(), &TWaveOutRecorder::Callback, CALLBACK_FUNCTION,
       WAVERR_BADFORMAT},
      {"no such device", 1, good.data(), &TWaveOutRecorder::Callback, CALLBACK_FUNCTION,
       MMSYSERR_BADDEVICEID},
  };
  for (const TCase& c : cases) {
    // A sentinel that a failed open must leave untouched, and the recorder must see no message.
    HWAVEOUT hwo = 12345;
    EXPECT_EQ(waveOutOpen(&hwo, c.Id, c.Format, c.Callback, recorder.Instance(), c.Flags), c.Expected)
        << c.Name;
    EXPECT_EQ(hwo, 12345) << c.Name;
  }
  EXPECT_EQ(waveOutOpen(nullptr, 0, good.data(), nullptr, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  EXPECT_TRUE(recorder.Snapshot().empty());
}

// The virtual driver lists exactly one device, id 0.
TEST_F(WaveOutOpen, DevicesAreListedWithTheirProductNames) {
  ASSERT_EQ(waveOutGetNumDevs(), 1u);
  WAVEOUTCAPSW caps;
  ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(WaveOutProductName(caps), "Saitomat virtual device");
  EXPECT_EQ(waveOutGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutGetDevCapsW(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
}

// szPname has room for 31 UTF-16 units and a terminator. A surrogate pair that would cross that
// limit is dropped whole, and an invalid UTF-8 byte reads back as U+FFFD, encoded as EF BF BD.
TEST(WaveOutProductName, IsCutToThirtyOneCodeUnitsWithoutSplittingACharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"Lautsprecher (Realtek) – Überall", "Lautsprecher (Realtek) – Überal"},
      {std::string(30, 'x') + "\U0001F3B5", std::string(30, 'x')},  // the pair would need units 31 and 32
      {std::string(29, 'x') + "\U0001F3B5", std::string(29, 'x') + "\U0001F3B5"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [name, expected] : cases) {
    WAVEOUTCAPSW caps;
    WaveOutSetProductName(caps, name);
    EXPECT_EQ(WaveOutProductName(caps), expected);
    // The terminator at index 31 is written even for short names.
    EXPECT_EQ(caps.szPname[31], u'\0');
  }
}

// Every listed code has its own sentence. A code with none gets a fallback text that names the
// number.
TEST(WaveOutErrorText, EveryCodeHasASentence) {
  for (MMRESULT code :
       {MMSYSERR_NOERROR, MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE,
        MMSYSERR_NODRIVER, MMSYSERR_NOMEM, MMSYSERR_INVALFLAG, MMSYSERR_INVALPARAM, MMSYSERR_HANDLEBUSY,
        WAVERR_BADFORMAT, WAVERR_STILLPLAYING, WAVERR_UNPREPARED}) {
    EXPECT_EQ(waveOutGetErrorText(code).find("Unknown"), std::string::npos) << code;
  }
  EXPECT_EQ(waveOutGetErrorText(999), "Unknown sound device error 999.");
}

}  // namespace
