#pragma once
// Drives a modal dialog that a call under test shows and waits on: the call's own event loop runs a
// timer that hands the application's active modal widget to Act, until Act answers that it is done.
//
//   TModalDialogDriver answer([](QWidget* modal) { ...click a button...; return true; });
//   InputBox(...);  // returns once the dialog is answered
//
// UI thread only; header-only (Qt Widgets).

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

class TModalDialogDriver {
 public:
  explicit TModalDialogDriver(std::function<bool(QWidget* modal)> act) : FAct(std::move(act)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && FAct(modal)) FTimer.stop();
    });
    FTimer.start(10);
  }

  bool Done() const { return !FTimer.isActive(); }

 private:
  std::function<bool(QWidget*)> FAct;
  QTimer FTimer;
};
