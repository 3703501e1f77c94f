/*
 * Forwards QCheckBox::toggled to OnSwitch, so changes made by code also run it.
 */
#include "player/Switch.h"

TSwitch::TSwitch(QWidget* parent) : QCheckBox(parent) {
  connect(this, &QCheckBox::toggled, this, [this] {
    if (OnSwitch) OnSwitch(this);
  });
}
