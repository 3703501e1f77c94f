#include "player/TrackBar.h"

#include <QStyle>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr int kFineSteps = 10000;
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  connect(this, &QSlider::valueChanged, this, [this](int position) { SliderValueChanged(position); });
  UpdateSlider();
}

void TTrackBar::SetMin(double min) {
  FMin = min;
  FMax = std::max(FMax, FMin);
  UpdateSlider();
  SetValue(FValue);
}

void TTrackBar::SetMax(double max) {
  FMax = max;
  FMin = std::min(FMin, FMax);
  UpdateSlider();
  SetValue(FValue);
}

void TTrackBar::SetValue(double value) {
  value = std::clamp(value, FMin, FMax);
  if (value == FValue) return;
  FValue = value;
  FUpdatingSlider = true;
  setValue(SliderPosition());
  FUpdatingSlider = false;
  if (OnChange) OnChange(this);
}

double TTrackBar::StepSize() const {
  return (FMax - FMin) / FSteps;
}

void TTrackBar::UpdateSlider() {
  const double range = FMax - FMin;
  FSteps = range >= kFineSteps && range <= INT_MAX && range == std::floor(range) ? static_cast<int>(range)
                                                                                 : kFineSteps;
  FUpdatingSlider = true;
  setRange(0, FSteps);
  setSingleStep(std::max(1, FSteps / 100));
  setPageStep(std::max(1, FSteps / 10));
  setValue(SliderPosition());
  FUpdatingSlider = false;
}

int TTrackBar::SliderPosition() const {
  return FMax > FMin ? static_cast<int>(std::lround((FValue - FMin) / StepSize())) : 0;
}

QRect TTrackBar::HandleRect(const QStyleOptionSlider& option) const {
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

// Any other change (range, steps, orientation) and a move of the handle repaint as in QSlider. The
// handle that the last paint drew is still what shows: a move schedules a repaint of the whole slider
// (which takes in any smaller one pending), a change of size, style or state repaints it too, and a
// paint still to come draws the present value. So the last paint's option tells where the new value's
// handle goes, without making an option anew some 43 times a second.
void TTrackBar::sliderChange(SliderChange change) {
  if (change == SliderValueChange && !FPaintedHandle.isNull()) {
    FPainted.sliderPosition = sliderPosition();
    FPainted.sliderValue = value();
    if (HandleRect(FPainted) == FPaintedHandle) return;
  }
  QSlider::sliderChange(change);
}

void TTrackBar::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  initStyleOption(&FPainted);
  FPaintedHandle = HandleRect(FPainted);
}

std::pair<double, double> TTrackBar::ValuesWithTheSameHandle() const {
  if (FPaintedHandle.isNull()) return {FValue, FValue};
  QStyleOptionSlider option = FPainted;
  const auto handleAt = [&](int position) {
    option.sliderPosition = position;
    option.sliderValue = position;
    return HandleRect(option);
  };
  const int at = SliderPosition();
  const QRect here = handleAt(at);
  int low = at;
  int high = maximum();
  while (low < high) {  // the last position with the handle here
    const int middle = low + (high - low + 1) / 2;
    if (handleAt(middle) == here)
      low = middle;
    else
      high = middle - 1;
  }
  const int last = low;
  low = minimum();
  high = at;
  while (low < high) {  // the first one
    const int middle = low + (high - low) / 2;
    if (handleAt(middle) == here)
      high = middle;
    else
      low = middle + 1;
  }
  // Every value between the two positions' values lies at a position between them.
  return {std::max(FMin, ValueAt(low)), std::min(FMax, ValueAt(last))};
}

// One step per unit makes StepSize() exactly 1, so whole positions stay exact.
double TTrackBar::ValueAt(int position) const {
  return position == FSteps ? FMax : FMin + position * StepSize();
}

void TTrackBar::SliderValueChanged(int position) {
  if (FUpdatingSlider) return;
  const double value = ValueAt(position);
  if (value == FValue) return;
  FValue = value;
  if (OnChange) OnChange(this);
}
