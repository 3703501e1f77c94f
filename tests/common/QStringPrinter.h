#pragma once
// Lets GoogleTest print a QString in failure messages as quoted UTF-8, with CR and LF made visible.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
  QString shown = text;
  shown.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
  *os << '"' << shown.toStdString() << '"';
}
