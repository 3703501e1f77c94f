#pragma once
// A tab control whose tabs can be hidden and whose own area (the strip beside the tabs) raises a click
// event. A hidden tab never shows its page: when it stays the current tab because no other tab is
// visible, its page is hidden as well, so the controls of a template tab never appear.
//
// UI thread only.

#include <QTabWidget>

#include "player/ControlEvent.h"

class TTabControl : public QTabWidget {
 public:
  explicit TTabControl(QWidget* parent);

  // Shows or hides the tab of page; Qt moves the current tab to a visible one when it can.
  void SetTabVisible(QWidget* page, bool visible);
  bool IsTabVisible(QWidget* page) const;

  // Runs on a left-button click on the tab control itself (not on a tab or a page); may be empty.
  TControlEvent OnClick;

 protected:
  void tabInserted(int index) override;
  void tabRemoved(int index) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void HideCurrentPageWhenItsTabIsHidden();

  bool FPressed = false;
};
