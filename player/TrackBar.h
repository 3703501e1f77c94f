#pragma once
// A horizontal slider whose minimum, maximum and value are real numbers, with an OnChange event that
// runs whenever the value changes, be it by the user or by code. The value is kept as a double, so
// whole sample positions up to 2^53 are held exactly; the underlying QSlider only draws it. A range
// that is a whole number from 10000 to INT_MAX is drawn one slider step per unit, so dragging picks
// whole positions; other ranges are drawn in 10000 steps.
//
// UI thread only.

#include <QSlider>

#include "player/ControlEvent.h"

class TTrackBar : public QSlider {
 public:
  explicit TTrackBar(QWidget* parent);

  double Min() const { return FMin; }
  double Max() const { return FMax; }
  double Value() const { return FValue; }
  // Changing the range keeps the value inside it; a value moved that way runs OnChange.
  void SetMin(double min);
  void SetMax(double max);
  // Clamps to the range; runs OnChange when the value really changes.
  void SetValue(double value);

  // Runs after every change of the value; may be empty.
  TControlEvent OnChange;

 private:
  void UpdateSlider();
  void SliderValueChanged(int position);
  double StepSize() const;

  double FMin = 0;
  double FMax = 10;
  double FValue = 0;
  int FSteps = 10000;
  bool FUpdatingSlider = false;  // set while code moves the QSlider, so its signal is not taken as input
};
