#pragma once
// The application object and its default error report: the message of an exception that escapes an
// event handler is shown in a message box (ShowMsg), and the event loop goes on. While the object
// lives, ShowMsg shows its texts in a modal box with one button (the object sets it as the message
// hook and puts the previous hook back when it goes).
//
// The window's handlers are attached through ReportingExceptions, which reports at the handler's own
// frame: Qt's event delivery is built without exception support, so an exception unwinding through
// it skips Qt's cleanups (events leak, state is left half-changed). notify() catches whatever escapes
// elsewhere, as the last resort.
//
// UI thread only (created, run and destroyed on the program's main thread).

#include <QApplication>
#include <utility>

#include "common/SaitomatBasicUtilities.h"

class TSaitomatApplication : public QApplication {
 public:
  // Registers ShowMsg as the engine's default error report (errors raised on its worker threads).
  TSaitomatApplication(int& argc, char** argv);
  ~TSaitomatApplication() override;

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows the message of the exception that is being handled. Call from a catch block only.
  static void ShowException();

 private:
  TShowMsgHandler FPreviousShowMsg;
};

// handler wrapped so that an exception it raises is shown by the default error report.
template <typename Handler>
auto ReportingExceptions(Handler handler) {
  return [handler = std::move(handler)](auto&&... args) {
    try {
      handler(std::forward<decltype(args)>(args)...);
    } catch (...) {
      TSaitomatApplication::ShowException();
    }
  };
}
