#pragma once
// Locale settings for writing numbers and reading and writing dates: the separators, the short date
// pattern, the AM and PM texts and the two-digit-year window. Made from QLocale data; a value type.

#include <QChar>
#include <QLocale>
#include <QString>

struct TFormatSettings {
  QChar DecimalSeparator = u'.';
  QChar ThousandSeparator = u',';
  QChar DateSeparator = u'/';
  QChar TimeSeparator = u':';
  // A pattern such as "M/d/yyyy"; only the order of its letters d, m, y (e) matters when reading.
  QString ShortDateFormat = QStringLiteral("m/d/yy");
  QString TimeAMString = QStringLiteral("AM");
  QString TimePMString = QStringLiteral("PM");
  // Two-digit years fall into the hundred years that end this many years after the current year.
  int TwoDigitYearCenturyWindow = 50;

  // The settings of Locale. The date and time separators are the first punctuation in the locale's
  // short date and time patterns ("/" and ":" when a pattern has none). Any thread.
  static TFormatSettings FromLocale(const QLocale& Locale);
};

// The process's settings, made once from the user's locale (QLocale::system()) on first use and never
// changed afterwards. Any thread.
const TFormatSettings& ProcessFormatSettings();
