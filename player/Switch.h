#pragma once
// An on/off switch: a check box without text whose OnSwitch event runs whenever it is switched, by
// the user or by code.
//
// UI thread only.

#include <QCheckBox>

#include "player/ControlEvent.h"

class TSwitch : public QCheckBox {
 public:
  explicit TSwitch(QWidget* parent);

  bool IsChecked() const { return isChecked(); }
  void SetIsChecked(bool checked) { setChecked(checked); }

  // Runs after every change of IsChecked; may be empty.
  TControlEvent OnSwitch;
};
