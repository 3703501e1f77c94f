/*
 * Checks the conversion between sample positions and time texts. SampleToTimeText scales a sample
 * by the track's duration to minutes, seconds and tenths. TimeTextToSample parses such text with
 * StrToInt's integer syntax and scales it back to a sample. Durations are in units of 100 ns, so
 * 100,000,000 is ten seconds. The cases pin rounding, dropped hours, the separator, parse and
 * range errors with their German messages, tracks without duration, and the overloads that take
 * sample count and duration from a player.
 */
#include <gtest/gtest.h>

#include "audio/ALWavePlayer.h"
#include "common/TimeTexts.h"
#include "framework/Exceptions.h"
#include "tests/common/QStringPrinter.h"
#include "tests/platform/MediaFixtures.h"
#include "tests/support/WavWriter.h"

namespace {

// Shown text uses the settings' separator, so fixing it to ':' keeps the expected strings
// independent of the process locale.
TFormatSettings ColonSettings() {
  TFormatSettings settings;
  settings.TimeSeparator = u':';
  return settings;
}

// 441,000 samples at 44,100 a second: ten seconds.
constexpr int64_t kTenSecondsSamples = 441000;
constexpr int64_t kTenSecondsTime = 100000000;
// 26,460,000 samples at 44,100 a second: ten minutes.
constexpr int64_t kTenMinutesSamples = 26460000;
constexpr int64_t kTenMinutesTime = 6000000000;

}  // namespace

TEST(TimeTexts, PositionShowsMinutesSecondsAndTruncatedTenths) {
  struct TCase {
    int64_t Samples, Duration, Sample;
    const char* Expected;
  };
  // For the fourth case, 3,677,940 samples at 44,100 a second are 83.4 s, which is one minute and
  // 23.4 seconds.
  const TCase cases[] = {
      {kTenSecondsSamples, kTenSecondsTime, 100000, "0:02.2"},  // 2,267.57 ms -> 2,268 ms -> cut
      {kTenSecondsSamples, kTenSecondsTime, 0, "0:00.0"},
      {kTenSecondsSamples, kTenSecondsTime, kTenSecondsSamples, "0:10.0"},
      {kTenMinutesSamples, kTenMinutesTime, 3677940, "1:23.4"},
      // 3,700 seconds on a track of one sample per second: the hour is dropped.
      {10000, 100000000000, 3700, "1:40.0"},
      // 0.9996 s rounds to 1,000 ms before the tenths are cut: the rounding carries into the seconds.
      {1000000, 1000000000, 9996, "0:01.0"},
      // 12 minutes 5.99 s.
      {44100 * 1000, 10000000000, 44100 * 725 + 43659, "12:05.9"},
  };
  // The streamed sample names the failing case in the test output.
  for (const TCase& c : cases)
    EXPECT_EQ(SampleToTimeText(c.Samples, c.Duration, c.Sample, ColonSettings()),
              QString::fromUtf8(c.Expected))
        << c.Sample;
}

TEST(TimeTexts, ShownTextUsesTheLocaleSeparatorAndDoesNotReadBack) {
  TFormatSettings dots;
  dots.TimeSeparator = u'.';
  const QString shown = SampleToTimeText(kTenMinutesSamples, kTenMinutesTime, 3677940, dots);
  EXPECT_EQ(shown, QStringLiteral("1.23.4"));
  // The typed cases below read ':' as the separator, so the dotted text shown here raises
  // EConvertError instead of being read back as another time.
  EXPECT_THROW(TimeTextToSample(kTenMinutesSamples, kTenMinutesTime, shown), EConvertError);
}

TEST(TimeTexts, TypedTextScalesByTheTrackLength) {
  struct TCase {
    int64_t Samples, Duration;
    const char* Text;
    int64_t Expected;
  };
  // A typed time becomes seconds times samples per second; 0:02.2 is 2.2 s × 44,100 = 97,020,
  // while SampleToTimeText shows sample 100,000 as the same text.
  const TCase cases[] = {
      {kTenSecondsSamples, kTenSecondsTime, "0:02.2", 97020},  // not 100,000: no round trip
      {kTenMinutesSamples, kTenMinutesTime, "1:23.4", 3677940},
      {kTenMinutesSamples, kTenMinutesTime, "1:23.45", 3858750},  // 83 + 45 / 10 seconds
      {kTenMinutesSamples, kTenMinutesTime, "1:5", 65 * 44100},
      {kTenMinutesSamples, kTenMinutesTime, "1:05", 65 * 44100},
      {kTenMinutesSamples, kTenMinutesTime, "0:90", 90 * 44100},    // seconds are not limited to 59
      {kTenMinutesSamples, kTenMinutesTime, "  1:05", 65 * 44100},  // leading blanks
      {kTenMinutesSamples, kTenMinutesTime, "$A:0", 600 * 44100},   // hexadecimal minutes
      {kTenMinutesSamples, kTenMinutesTime, "-1:0", -60 * 44100},   // not limited to the track
      {kTenMinutesSamples, kTenMinutesTime, "20:0", 1200 * 44100},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TimeTextToSample(c.Samples, c.Duration, QString::fromUtf8(c.Text)), c.Expected) << c.Text;
}

TEST(TimeTexts, BadPartRaisesTheGermanIntegerMessageNamingIt) {
  struct TCase {
    const char* Text;
    const char* Part;
  };
  // Each message quotes the exact substring the parser handed to the integer conversion, blanks
  // included, so the expected part shows where the text was cut.
  const TCase cases[] = {
      {"105", ""},         // no colon: empty minutes
      {"1 :05", "1 "},     // blank between minutes and colon
      {"1:05.", ""},       // point at the end: empty tenths
      {"1:.5", ""},        // point right after the colon: empty seconds
      {"1:2:3", "2:3"},    // second colon
      {"1:2.3.4", "3.4"},  // second point
      {"x:05", "x"},      {"1:05.a", "a"},
  };
  for (const TCase& c : cases) {
    try {
      // ADD_FAILURE marks a text that parsed without throwing; the catch checks the message of
      // each one that threw.
      TimeTextToSample(kTenMinutesSamples, kTenMinutesTime, QString::fromUtf8(c.Text));
      ADD_FAILURE() << c.Text << " was accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("'%1' ist kein gültiger Integerwert für Typ 'Integer'")
                    .arg(QString::fromUtf8(c.Part)))
          << c.Text;
    }
  }
}

TEST(TimeTexts, TypedTimeWhoseSampleDoesNotFitIn64BitsRaisesTheRangeErrorNamingTheText) {
  // Ten minutes of 2^62 samples: the end is within range, twice the length is not.
  constexpr int64_t kSamples = int64_t{1} << 62;
  // With 2^62 samples over 600 s, 10:00.0 maps back to exactly 2^62, while 20:00.0 would be 2^63,
  // one past INT64_MAX.
  EXPECT_EQ(TimeTextToSample(kSamples, kTenMinutesTime, QStringLiteral("10:00.0")), kSamples);
  // The reverse direction does not overflow: INT64_MAX of 2^62 samples is 1,200 s less a tiny
  // fraction, which rounds up to 1,200,000 ms and shows as 20:00.0.
  EXPECT_EQ(SampleToTimeText(kSamples, kTenMinutesTime, INT64_MAX, ColonSettings()),
            QStringLiteral("20:00.0"));
  // The last text's minutes still fit a 32-bit integer, so its failure is the sample range, and
  // this message names the whole typed text rather than one part.
  for (const char* text : {"20:00.0", "-20:00.0", "35791394:0"}) {
    try {
      TimeTextToSample(kSamples, kTenMinutesTime, QString::fromUtf8(text));
      ADD_FAILURE() << text << " was accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("'%1' liegt außerhalb des gültigen Bereichs").arg(QString::fromUtf8(text)));
    }
  }
}

TEST(TimeTexts, TrackWithoutSamplesGivesZeroInsteadOfDividingByZero) {
  EXPECT_EQ(SampleToTimeText(0, 0, 1234, ColonSettings()), QStringLiteral("0:00.0"));
  EXPECT_EQ(SampleToTimeText(1000, 0, 500, ColonSettings()), QStringLiteral("0:00.0"));
  // With zero duration, any valid text maps to sample 0, whatever the sample count.
  EXPECT_EQ(TimeTextToSample(0, 0, QStringLiteral("1:23.4")), 0);
  EXPECT_EQ(TimeTextToSample(1000, 0, QStringLiteral("1:23.4")), 0);
  // The text is still checked.
  EXPECT_THROW(TimeTextToSample(0, 0, QStringLiteral("oops")), EConvertError);
}

TEST(StrToInt, FollowsTheRunTimeIntegerSyntax) {
  // Leading spaces, a sign and '$' for hexadecimal are accepted within 32 bits: $FFFFFFFF wraps to
  // -1, while 2147483648 and $100000000 are refused, as are trailing blanks, a leading tab,
  // exponents and a 0x prefix.
  EXPECT_EQ(StrToInt(QStringLiteral("42")), 42);
  EXPECT_EQ(StrToInt(QStringLiteral("   -7")), -7);
  EXPECT_EQ(StrToInt(QStringLiteral("+$1f")), 31);
  EXPECT_EQ(StrToInt(QStringLiteral("2147483647")), 2147483647);
  EXPECT_EQ(StrToInt(QStringLiteral("-2147483648")), INT32_MIN);
  EXPECT_EQ(StrToInt(QStringLiteral("$FFFFFFFF")), -1);
  for (const char* bad : {"", " ", "-", "$", "2147483648", "$100000000", "1 ", "1e3", "0x10", "\t1"})
    EXPECT_THROW(StrToInt(QString::fromUtf8(bad)), EConvertError) << bad;
}

TEST(TimeTexts, PlayerGivesItsSampleCountAndDuration) {
  TTempDir dir;
  const std::string path = dir.File("second.wav");
  // One second of silent mono 16-bit audio is 44,100 samples in 88,200 zero bytes, so sample
  // 22,050 is half a second.
  TWavWriter()
      .Format(TWavFormat{.Channels = 1, .Rate = 44100, .Bits = 16})
      .Data(std::vector<uint8_t>(44100 * 2, 0))
      .Save(path);
  auto player = TLockComponent::Create<TALWavePlayer>();
  // Before Open the player gives no samples, so any text maps to zero.
  EXPECT_EQ(TimeTextToSample(*player, QStringLiteral("0:01")), 0);  // nothing open yet: no samples
  player->SetFileName(path);
  player->Open();
  const QString half = SampleToTimeText(*player, 22050);
  // The shown text takes the process locale's separator, while the typed text below uses ':'.
  EXPECT_EQ(half, QStringLiteral("0") + ProcessFormatSettings().TimeSeparator + QStringLiteral("00.5"));
  EXPECT_EQ(TimeTextToSample(*player, QStringLiteral("0:00.5")), 22050);
}
