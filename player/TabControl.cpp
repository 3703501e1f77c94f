#include "player/TabControl.h"

#include <QMouseEvent>

TTabControl::TTabControl(QWidget* parent) : QTabWidget(parent) {
  // Connected after QTabWidget's own handler, which shows the new current page first.
  connect(this, &QTabWidget::currentChanged, this, [this] { HideCurrentPageWhenItsTabIsHidden(); });
}

void TTabControl::SetTabVisible(QWidget* page, bool visible) {
  const int index = indexOf(page);
  setTabVisible(index, visible);
  if (visible) {
    if (index == currentIndex()) page->show();
  } else {
    HideCurrentPageWhenItsTabIsHidden();
  }
}

bool TTabControl::IsTabVisible(QWidget* page) const {
  return isTabVisible(indexOf(page));
}

void TTabControl::HideCurrentPageWhenItsTabIsHidden() {
  // The page the stack shows, also when no tab is current (every tab hidden).
  QWidget* page = currentWidget();
  if (page != nullptr && !isTabVisible(indexOf(page))) page->hide();
}

// Removing a tab lets the page stack show another page after currentChanged was handled.
void TTabControl::tabInserted(int index) {
  QTabWidget::tabInserted(index);
  HideCurrentPageWhenItsTabIsHidden();
}

void TTabControl::tabRemoved(int index) {
  QTabWidget::tabRemoved(index);
  HideCurrentPageWhenItsTabIsHidden();
}

void TTabControl::mousePressEvent(QMouseEvent* event) {
  // Presses that a tab or a page left unhandled arrive here too; only the own area counts.
  if (childAt(event->position().toPoint()) != nullptr) {
    event->ignore();
    return;
  }
  FPressed = event->button() == Qt::LeftButton;
  event->accept();
}

void TTabControl::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  FPressed = false;
  event->accept();
  if (click && OnClick) OnClick(this);
}
