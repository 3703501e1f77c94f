#include "player/SaitomatApplication.h"

#include <exception>

#include "common/SaitomatBasicUtilities.h"

TSaitomatApplication::TSaitomatApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TSaitomatApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException();
    return false;
  }
}

void TSaitomatApplication::ShowException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowMsg(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowMsg(QStringLiteral("Unbekannter Fehler"));
  }
}
