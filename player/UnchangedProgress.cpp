#include "player/UnchangedProgress.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/TimeTexts.h"

namespace {

// Searched up to this far from the shown position on each side: a tenth of a second is 4410 samples at
// 44.1 kHz and 19 200 at 192 kHz, and a span found no wider than this only wakes the UI thread sooner.
constexpr int64_t kSearch = int64_t{1} << 16;

}  // namespace

TSampleSpan UnchangedProgressSpan(const TALBasicCommonPlayer& Player, int64_t Shown, const TTrackBar& Slider,
                                  int64_t EndMark) {
  if (Shown < 0 || Shown > EndMark) return {};
  const int64_t count = Player.GetSamplesCount();
  const int64_t duration = Player.GetDurationTime();
  const int64_t shownTenths = SampleToTimeTenths(count, duration, Shown);
  const auto sameText = [&](int64_t sample) {
    return SampleToTimeTenths(count, duration, sample) == shownTenths;
  };
  int64_t low = Shown;
  int64_t high = Shown + kSearch;
  while (low < high) {  // the last position with the shown text
    const int64_t middle = low + (high - low + 1) / 2;
    if (sameText(middle))
      low = middle;
    else
      high = middle - 1;
  }
  TSampleSpan span{Shown, low + 1};
  low = std::max<int64_t>(0, Shown - kSearch);  // negative positions count back from 0 again
  high = Shown;
  while (low < high) {  // the first one
    const int64_t middle = low + (high - low) / 2;
    if (sameText(middle))
      high = middle;
    else
      low = middle + 1;
  }
  span.From = low;
  const auto [first, last] = Slider.ValuesWithTheSameHandle();
  span.From = std::max(span.From, static_cast<int64_t>(std::ceil(first)));
  const int64_t afterEndMark = EndMark == std::numeric_limits<int64_t>::max() ? EndMark : EndMark + 1;
  span.To = std::min({span.To, static_cast<int64_t>(std::floor(last)) + 1, afterEndMark});
  return span;
}
