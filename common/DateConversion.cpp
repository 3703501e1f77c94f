/*
 * Parses date and time text in one left-to-right pass of TDateTextScanner, which holds only a read
 * position over references to the text and the settings. TryTextToDate first asks the scanner for
 * a date. When digits remain behind the date, it also asks for a time that must reach the end, and
 * joins the two with ComposeDateTime. When no date can be read, a fresh scanner reads the whole
 * text as a time. TextToDate wraps TryTextToDate and throws EConvertError instead of returning
 * false.
 */
#include "common/DateConversion.h"

#include "framework/Exceptions.h"

namespace {

enum class TDateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

// Only the first of the letters d, m, y or e decides, in either case: "dd.MM.yyyy" gives
// day-month-year and "M/d/yyyy" gives month-day-year; a pattern with none of them falls back to
// month-day-year.
TDateOrder DateOrderOf(const QString& ShortDateFormat) {
  for (QChar c : ShortDateFormat) {
    switch (c.toLower().unicode()) {
      case u'd':
        return TDateOrder::DayMonthYear;
      case u'm':
        return TDateOrder::MonthDayYear;
      case u'y':
      case u'e':
        return TDateOrder::YearMonthDay;
    }
  }
  return TDateOrder::MonthDayYear;
}

bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

// Reads one text from left to right; each Read moves FPos behind what it consumed.
class TDateTextScanner {
 public:
  // Only references are kept, so Text and Settings must outlive the scanner.
  TDateTextScanner(const QString& Text, const TFormatSettings& Settings) : FText(Text), FSettings(Settings) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  void SkipBlanks() {
    while (!AtEnd() && FText[FPos] == u' ') ++FPos;
  }
  bool SkipToFirstDigit() {
    while (!AtEnd() && !IsDigit(FText[FPos])) ++FPos;
    return !AtEnd();
  }
  bool RestHoldsDigit() const {
    for (qsizetype i = FPos; i < FText.size(); ++i) {
      if (IsDigit(FText[i])) return true;
    }
    return false;
  }
  // Blanks, then Separator; false (nothing consumed) when it does not follow.
  bool ReadSeparator(QChar Separator) {
    const qsizetype start = FPos;
    SkipBlanks();
    if (!AtEnd() && FText[FPos] == Separator) {
      ++FPos;
      return true;
    }
    FPos = start;
    return false;
  }
  // Blanks, then a number of one to four digits; Digits receives how many were written.
  bool ReadNumber(int& Value, int& Digits) {
    SkipBlanks();
    Value = 0;
    Digits = 0;
    while (!AtEnd() && IsDigit(FText[FPos])) {
      // A fifth digit fails this read and, with it, the whole date.
      if (++Digits > 4) return false;
      Value = Value * 10 + (FText[FPos].unicode() - u'0');
      ++FPos;
    }
    return Digits > 0;
  }
  bool NextIsNumber() {
    const qsizetype start = FPos;
    SkipBlanks();
    const bool digit = !AtEnd() && IsDigit(FText[FPos]);
    FPos = start;
    return digit;
  }
  // Blanks, then one of the texts, ignoring case.
  bool ReadWord(const QString& Word) {
    const qsizetype start = FPos;
    SkipBlanks();
    if (!Word.isEmpty() && QStringView(FText).mid(FPos).startsWith(Word, Qt::CaseInsensitive)) {
      FPos += Word.size();
      return true;
    }
    FPos = start;
    return false;
  }

  bool ReadDate(int CurrentYear, TDateTime& Date) {
    if (!SkipToFirstDigit()) return false;
    int numbers[3] = {};
    int digits[3] = {};
    int count = 0;
    while (count < 3) {
      if (!ReadNumber(numbers[count], digits[count])) return false;
      ++count;
      // Another number is tried only when a separator and then a digit follow. A separator behind
      // the last number stays consumed, and after the third number no separator is read at all.
      if (!ReadSeparator(FSettings.DateSeparator) || !NextIsNumber()) break;
    }
    if (count < 2) return false;
    int year = CurrentYear;
    int month = 0;
    int day = 0;
    int yearDigits = 4;
    const TDateOrder order = DateOrderOf(FSettings.ShortDateFormat);
    // With two numbers the year stays CurrentYear, and under year-month-day the numbers are still
    // read as month then day; "12/3" under month-day-year gives month 12, day 3.
    if (count == 2) {
      switch (order) {
        case TDateOrder::DayMonthYear:
          day = numbers[0];
          month = numbers[1];
          break;
        case TDateOrder::MonthDayYear:
        case TDateOrder::YearMonthDay:
          month = numbers[0];
          day = numbers[1];
          break;
      }
    } else {
      switch (order) {
        case TDateOrder::DayMonthYear:
          day = numbers[0];
          month = numbers[1];
          year = numbers[2];
          yearDigits = digits[2];
          break;
        case TDateOrder::MonthDayYear:
          month = numbers[0];
          day = numbers[1];
          year = numbers[2];
          yearDigits = digits[2];
          break;
        case TDateOrder::YearMonthDay:
          year = numbers[0];
          yearDigits = digits[0];
          month = numbers[1];
          day = numbers[2];
          break;
      }
    }
    // Example with CurrentYear 2000 and window 50: windowStart is 1950 and 1900 is added, so 75
    // becomes 1975, while 49 becomes 1949, which is below 1950 and so becomes 2049. Years written
    // with three or four digits skip this step.
    if (yearDigits <= 2) {
      const int windowStart = CurrentYear - FSettings.TwoDigitYearCenturyWindow;
      year += windowStart / 100 * 100;
      if (year < windowStart) year += 100;
    }
    // Fields such as month 13, or day 30 in month 2, make TryEncodeDate fail, and with it the
    // whole read.
    return TryEncodeDate(year, month, day, Date);
  }

  // A time of day that runs to the end of the text.
  bool ReadTimeToEnd(TDateTime& Time) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int digits = 0;
    if (!ReadNumber(hour, digits)) return false;
    if (ReadSeparator(FSettings.TimeSeparator)) {
      if (!ReadNumber(minute, digits)) return false;
      if (ReadSeparator(FSettings.TimeSeparator) && !ReadNumber(second, digits)) return false;
    }
    // The locale text is tried first, then the plain AM or PM, each ignoring case; an empty locale
    // text never matches. PM is looked for only when AM was not found.
    const bool am = ReadWord(FSettings.TimeAMString) || ReadWord(QStringLiteral("AM"));
    const bool pm = !am && (ReadWord(FSettings.TimePMString) || ReadWord(QStringLiteral("PM")));
    SkipBlanks();
    if (!AtEnd()) return false;
    if (am || pm) {
      if (hour < 1 || hour > 12) return false;
      // With AM or PM, 12 AM becomes hour 0, 12 PM stays 12 and 3 PM becomes 15; without them,
      // hours 0 to 23 pass straight to TryEncodeTime.
      hour = hour % 12 + (pm ? 12 : 0);
    }
    return TryEncodeTime(hour, minute, second, 0, Time);
  }

 private:
  qsizetype FPos = 0;
  const QString& FText;
  const TFormatSettings& FSettings;
};

}  // namespace

bool TryTextToDate(const QString& Text, const TFormatSettings& Settings, int CurrentYear, TDateTime& Value) {
  TDateTextScanner scanner(Text, Settings);
  TDateTime date = 0;
  if (scanner.ReadDate(CurrentYear, date)) {
    TDateTime time = 0;
    // Text behind the date that holds no digit is ignored and leaves the time at 0.
    if (scanner.RestHoldsDigit() && !scanner.ReadTimeToEnd(time)) return false;
    Value = ComposeDateTime(date, time);
    return true;
  }
  // The first scanner has been moved by the failed date read, so a fresh one restarts at position
  // 0; the time must then begin, after blanks, at the first character.
  TDateTextScanner timeScanner(Text, Settings);
  TDateTime time = 0;
  if (!timeScanner.ReadTimeToEnd(time)) return false;
  Value = time;
  return true;
}

TDateTime TextToDate(const QString& Text, const TFormatSettings& Settings, int CurrentYear) {
  TDateTime value = 0;
  if (!TryTextToDate(Text, Settings, CurrentYear, value))
    throw EConvertError(QStringLiteral("'%1' ist kein gültiges Datum").arg(Text).toStdString());
  return value;
}
