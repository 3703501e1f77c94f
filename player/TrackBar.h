#pragma once
// A horizontal slider whose minimum, maximum and value are real numbers, with an OnChange event that
// runs whenever the value changes, be it by the user or by code. The value is kept as a double, so
// whole sample positions up to 2^53 are held exactly; the underlying QSlider only draws it. A range
// that is a whole number from 10000 to INT_MAX is drawn one slider step per unit, so dragging picks
// whole positions; other ranges are drawn in 10000 steps.
//
// A value change repaints the slider only when its handle moves: a song's position changes some 43
// times a second, while the handle of a slider some hundred pixels wide over minutes of samples moves
// a pixel every few hundred milliseconds, and the slider draws nothing else that follows the value.
//
// UI thread only.

#include <QRect>
#include <QSlider>
#include <QStyleOptionSlider>
#include <utility>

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

  // The first and the last value around the present one whose handle the slider draws where it draws
  // the present one's (the handle never moves back as the value grows); the present value alone before
  // the slider was first painted.
  std::pair<double, double> ValuesWithTheSameHandle() const;

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect HandleRect(const QStyleOptionSlider& option) const;
  int SliderPosition() const;
  double ValueAt(int position) const;
  void UpdateSlider();
  void SliderValueChanged(int position);
  double StepSize() const;

  double FMin = 0;
  double FMax = 10;
  double FValue = 0;
  int FSteps = 10000;
  bool FUpdatingSlider = false;  // set while code moves the QSlider, so its signal is not taken as input
  // The last paint's style option, and where it drew the handle (empty before the first paint). A value
  // change asks the style where the handle goes in that option with the new value.
  QStyleOptionSlider FPainted;
  QRect FPaintedHandle;
};
