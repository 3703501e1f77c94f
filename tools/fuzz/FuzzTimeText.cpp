// libFuzzer target over the time texts: the first 24 bytes of an input are a track's sample count, its
// duration and a sample position (three signed 64-bit numbers), the rest is a typed text (UTF-8).
// Built and run by `scripts/fuzz time-text`.
//
// Checked beyond the sanitizers: a typed text either converts or raises EConvertError; a shown text
// has the form minutes, separator, two-digit seconds, point, tenths; and on a track with samples and
// a duration, a position under an hour shown and typed back lands at most a tenth of a second (and
// one sample) before it, never after it, or is refused as out of range when that sample does not fit in
// 64 bits.

#include <QRegularExpression>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/TimeTexts.h"
#include "framework/Exceptions.h"
#include "tools/fuzz/FuzzFile.h"

namespace {

int64_t TakeInt64(const uint8_t*& data, size_t& size) {
  int64_t value = 0;
  const size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void CheckRoundTrip(int64_t samples, int64_t duration, int64_t sample, const QString& shown) {
  if (samples <= 0 || duration <= 0 || sample < 0) return;
  const double secondsPerSample = static_cast<double>(duration) / 1e7 / static_cast<double>(samples);
  const double seconds = static_cast<double>(sample) * secondsPerSample;
  if (seconds >= 3599.9) return;  // the hours are dropped
  int64_t typedBack = 0;
  try {
    typedBack = TimeTextToSample(samples, duration, shown);
  } catch (const EConvertError&) {
    // A position far past the end of a track of some 2^62 samples shows a time whose sample does not
    // fit in 64 bits; typed back, that time is refused as out of range, and no other.
    const double tenths = static_cast<double>(SampleToTimeTenths(samples, duration, sample));
    const double typedSample = static_cast<double>(samples) * (tenths * 1e6 / static_cast<double>(duration));
    FuzzCheck(typedSample >= 0x1p63 * (1 - 1e-9), "a shown time typed back converts when its sample fits");
    return;
  }
  const double back = static_cast<double>(typedBack) * secondsPerSample;
  // The tenths are cut after rounding to the millisecond; the result is cut to a whole sample.
  FuzzCheck(back <= seconds + 0.0005 + 1e-9 * seconds, "a shown time typed back is not later");
  FuzzCheck(back >= seconds - 0.1 - secondsPerSample - 1e-9 * seconds,
            "a shown time typed back is within a tenth");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t samples = TakeInt64(data, size);
  const int64_t duration = TakeInt64(data, size);
  const int64_t sample = TakeInt64(data, size);
  const QString typed = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    TimeTextToSample(samples, duration, typed);
  } catch (const EConvertError&) {
  }

  const QString shown = SampleToTimeText(samples, duration, sample, TFormatSettings{});
  static const QRegularExpression kShown(QStringLiteral("^[1-5]?[0-9]:[0-5][0-9]\\.[0-9]$"));
  FuzzCheck(kShown.match(shown).hasMatch(), "a shown time reads m:ss.t");
  CheckRoundTrip(samples, duration, sample, shown);
  return 0;
}
