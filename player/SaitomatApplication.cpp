/*
 * Routes the framework's messages and error reports into Qt message boxes while the application
 * object lives; the destructor clears the error report and restores the previous message handler.
 */
#include "player/SaitomatApplication.h"

#include <QMessageBox>
#include <exception>
#include <string>

#include "framework/DefaultErrorReport.h"

namespace {

// Returns when the user has closed the box.
void ShowMessageBox(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Saitomat"), text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

TSaitomatApplication::TSaitomatApplication(int& argc, char** argv)
    : QApplication(argc, argv), FPreviousShowMsg(SetShowMsgHandler(ShowMessageBox)) {
  SetDefaultErrorReport([](const std::string& message) { ShowMsg(QString::fromStdString(message)); });
}

TSaitomatApplication::~TSaitomatApplication() {
  SetDefaultErrorReport(nullptr);
  SetShowMsgHandler(std::move(FPreviousShowMsg));
}

bool TSaitomatApplication::notify(QObject* receiver, QEvent* event) {
  // An exception escaping any event handler is shown to the user and the event counts as
  // unhandled, instead of propagating through Qt's event loop.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException();
    return false;
  }
}

void TSaitomatApplication::ShowException() {
  try {
    // Rethrows the exception currently being handled, so this may only be called from inside a
    // catch block.
    throw;
  } catch (const std::exception& e) {
    ShowMsg(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowMsg(QStringLiteral("Unbekannter Fehler"));
  }
}
