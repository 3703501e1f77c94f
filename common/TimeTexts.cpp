#include "common/TimeTexts.h"

#include <cmath>
#include <limits>

#include "audio/ALCommonPlayer.h"
#include "common/StringUtilities.h"
#include "framework/Exceptions.h"

namespace {

constexpr double kTicksPerSecond = 10000000.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMSecsPerDay = 86400000.0;

[[noreturn]] void RaiseInvalidInteger(const QString& Text) {
  throw EConvertError(
      QStringLiteral("'%1' ist kein gültiger Integerwert für Typ 'Integer'").arg(Text).toStdString());
}

int HexDigit(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

// Double to signed 64 bits, truncating; a value outside the range (or NaN) is an error rather than
// undefined behaviour.
int64_t TruncToInt64(double value, const QString& Text) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(value > -kLimit - 1024.0 && value < kLimit))
    throw EConvertError(QStringLiteral("'%1' liegt außerhalb des gültigen Bereichs").arg(Text).toStdString());
  return static_cast<int64_t>(value);
}

}  // namespace

int32_t StrToInt(const QString& Text) {
  qsizetype i = 0;
  const qsizetype n = Text.size();
  while (i < n && Text[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (Text[i] == u'+' || Text[i] == u'-')) negative = Text[i++] == u'-';
  const bool hex = i < n && Text[i] == u'$';
  if (hex) ++i;
  if (i >= n) RaiseInvalidInteger(Text);
  // Accumulated in 64 bits; each step checks the bound, so the value never passes 2^32.
  const uint64_t base = hex ? 16 : 10;
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t value = 0;
  for (; i < n; ++i) {
    const int digit = HexDigit(Text[i]);
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) RaiseInvalidInteger(Text);
    value = value * base + static_cast<uint64_t>(digit);
    if (value > limit) RaiseInvalidInteger(Text);
  }
  // Two's complement in 32 bits: $FFFFFFFF is -1, -2147483648 stays itself.
  const uint32_t bits = static_cast<uint32_t>(negative ? 0 - value : value);
  return static_cast<int32_t>(bits);
}

namespace {

// Sample's time as milliseconds since midnight, the position scaled by the track's length.
int64_t SampleToMsOfDay(int64_t SamplesCount, int64_t DurationTime, int64_t Sample) {
  int64_t msOfDay = 0;
  if (SamplesCount != 0 && DurationTime != 0) {
    const double d = static_cast<double>(DurationTime) / kTicksPerSecond;
    const double n = static_cast<double>(SamplesCount);
    const double seconds = (static_cast<double>(Sample) / n) * d;
    const double days = seconds / kSecondsPerDay;
    // Rounded to the millisecond, halves to even (the default rounding mode); the time of day of a
    // negative value counts from midnight all the same. Days are dropped, so fmod keeps the double
    // in range before it becomes an integer.
    const double ms = std::fabs(std::nearbyint(days * kMSecsPerDay));
    msOfDay = static_cast<int64_t>(std::fmod(ms, kMSecsPerDay));
  }
  return msOfDay;
}

}  // namespace

int64_t SampleToTimeTenths(int64_t SamplesCount, int64_t DurationTime, int64_t Sample) {
  return SampleToMsOfDay(SamplesCount, DurationTime, Sample) / 100;
}

QString SampleToTimeText(int64_t SamplesCount, int64_t DurationTime, int64_t Sample,
                         const TFormatSettings& Settings) {
  const int64_t msOfDay = SampleToMsOfDay(SamplesCount, DurationTime, Sample);
  const int64_t minutes = msOfDay / 60000 % 60;
  const int64_t secs = msOfDay / 1000 % 60;
  const int64_t millis = msOfDay % 1000;
  // "n:ss.zzz" with the two last digits cut off.
  const QString text = QStringLiteral("%1%2%3.%4")
                           .arg(minutes)
                           .arg(Settings.TimeSeparator)
                           .arg(secs, 2, 10, QChar(u'0'))
                           .arg(millis, 3, 10, QChar(u'0'));
  return CutLastChars(text, 2);
}

int64_t TimeTextToSample(int64_t SamplesCount, int64_t DurationTime, const QString& Text) {
  const int32_t m = StrToInt(CopyBefore(Text, QStringLiteral(":"), true));
  int32_t s = 0;
  int32_t t = 0;
  if (StrContains(Text, QStringLiteral("."), true)) {
    s = StrToInt(CopyBetween(Text, QStringLiteral(":"), QStringLiteral("."), true));
    t = StrToInt(CopyAfter(Text, QStringLiteral("."), true));
  } else {
    s = StrToInt(CopyAfter(Text, QStringLiteral(":"), true));
  }
  // 32-bit arithmetic that wraps, as the integer type of the typed parts does.
  const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(m) * 60u + static_cast<uint32_t>(s));
  const int64_t ticks =
      TruncToInt64((static_cast<double>(w) + static_cast<double>(t) / 10.0) * kTicksPerSecond, Text);
  if (SamplesCount == 0 || DurationTime == 0) return 0;
  return TruncToInt64(
      static_cast<double>(SamplesCount) * (static_cast<double>(ticks) / static_cast<double>(DurationTime)),
      Text);
}

QString SampleToTimeText(const TALBasicCommonPlayer& Player, int64_t Sample) {
  const int64_t duration = Player.GetDurationTime();
  const int64_t samples = Player.GetSamplesCount();
  return SampleToTimeText(samples, duration, Sample, ProcessFormatSettings());
}

int64_t TimeTextToSample(const TALBasicCommonPlayer& Player, const QString& Text) {
  const int64_t samples = Player.GetSamplesCount();
  const int64_t duration = Player.GetDurationTime();
  return TimeTextToSample(samples, duration, Text);
}
