#include "player/TrackBar.h"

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
  UpdateSlider();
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
  setValue(range > 0 ? static_cast<int>(std::lround((FValue - FMin) / StepSize())) : 0);
  FUpdatingSlider = false;
}

void TTrackBar::SliderValueChanged(int position) {
  if (FUpdatingSlider) return;
  // One step per unit makes StepSize() exactly 1, so whole positions stay exact.
  const double value = position == FSteps ? FMax : FMin + position * StepSize();
  if (value == FValue) return;
  FValue = value;
  if (OnChange) OnChange(this);
}
