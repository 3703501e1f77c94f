/*
 * Derives TFormatSettings from a QLocale, keeping each field's default where the locale supplies
 * nothing, and caches the system locale's settings for the process.
 */
#include "common/FormatSettings.h"

namespace {

// The first character of Pattern that is neither a field letter, a quote nor a blank, or Fallback.
QChar FirstSeparatorIn(const QString& Pattern, QChar Fallback) {
  for (QChar c : Pattern) {
    // Letters, quotes and blanks are skipped, so "dd.MM.yyyy" yields '.'; a pattern made only of
    // those yields Fallback.
    if (!c.isLetter() && c != u'\'' && c != u' ') return c;
  }
  return Fallback;
}

QChar FirstUnitOr(const QString& Text, QChar Fallback) {
  return Text.isEmpty() ? Fallback : Text.front();
}

}  // namespace

TFormatSettings TFormatSettings::FromLocale(const QLocale& Locale) {
  TFormatSettings settings;
  settings.DecimalSeparator = FirstUnitOr(Locale.decimalPoint(), u'.');
  settings.ThousandSeparator = FirstUnitOr(Locale.groupSeparator(), u',');
  const QString shortDate = Locale.dateFormat(QLocale::ShortFormat);
  if (!shortDate.isEmpty()) settings.ShortDateFormat = shortDate;
  settings.DateSeparator = FirstSeparatorIn(shortDate, u'/');
  settings.TimeSeparator = FirstSeparatorIn(Locale.timeFormat(QLocale::ShortFormat), u':');
  if (!Locale.amText().isEmpty()) settings.TimeAMString = Locale.amText();
  if (!Locale.pmText().isEmpty()) settings.TimePMString = Locale.pmText();
  return settings;
}

const TFormatSettings& ProcessFormatSettings() {
  // A function-local static is initialised once, even when first calls run concurrently, so later
  // changes to the system locale are not seen.
  static const TFormatSettings settings = TFormatSettings::FromLocale(QLocale::system());
  return settings;
}
