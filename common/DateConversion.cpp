#include "common/DateConversion.h"

#include "framework/Exceptions.h"

namespace {

enum class TDateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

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

// Reads one text from left to right; each Read moves Pos behind what it consumed.
class TDateTextScanner {
 public:
  TDateTextScanner(const QString& Text, const TFormatSettings& Settings) : Text_(Text), Settings_(Settings) {}

  qsizetype Pos = 0;

  bool AtEnd() const { return Pos >= Text_.size(); }
  void SkipBlanks() {
    while (!AtEnd() && Text_[Pos] == u' ') ++Pos;
  }
  bool SkipToFirstDigit() {
    while (!AtEnd() && !IsDigit(Text_[Pos])) ++Pos;
    return !AtEnd();
  }
  bool RestHoldsDigit() const {
    for (qsizetype i = Pos; i < Text_.size(); ++i) {
      if (IsDigit(Text_[i])) return true;
    }
    return false;
  }
  // Blanks, then Separator; false (nothing consumed) when it does not follow.
  bool ReadSeparator(QChar Separator) {
    const qsizetype start = Pos;
    SkipBlanks();
    if (!AtEnd() && Text_[Pos] == Separator) {
      ++Pos;
      return true;
    }
    Pos = start;
    return false;
  }
  // Blanks, then a number of one to four digits; Digits receives how many were written.
  bool ReadNumber(int& Value, int& Digits) {
    SkipBlanks();
    Value = 0;
    Digits = 0;
    while (!AtEnd() && IsDigit(Text_[Pos])) {
      if (++Digits > 4) return false;
      Value = Value * 10 + (Text_[Pos].unicode() - u'0');
      ++Pos;
    }
    return Digits > 0;
  }
  bool NextIsNumber() {
    const qsizetype start = Pos;
    SkipBlanks();
    const bool digit = !AtEnd() && IsDigit(Text_[Pos]);
    Pos = start;
    return digit;
  }
  // Blanks, then one of the texts, ignoring case.
  bool ReadWord(const QString& Word) {
    const qsizetype start = Pos;
    SkipBlanks();
    if (!Word.isEmpty() && QStringView(Text_).mid(Pos).startsWith(Word, Qt::CaseInsensitive)) {
      Pos += Word.size();
      return true;
    }
    Pos = start;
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
      if (!ReadSeparator(Settings_.DateSeparator) || !NextIsNumber()) break;
    }
    if (count < 2) return false;
    int year = CurrentYear;
    int month = 0;
    int day = 0;
    int yearDigits = 4;
    const TDateOrder order = DateOrderOf(Settings_.ShortDateFormat);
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
    if (yearDigits <= 2) {
      const int windowStart = CurrentYear - Settings_.TwoDigitYearCenturyWindow;
      year += windowStart / 100 * 100;
      if (year < windowStart) year += 100;
    }
    return TryEncodeDate(year, month, day, Date);
  }

  // A time of day that runs to the end of the text.
  bool ReadTimeToEnd(TDateTime& Time) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int digits = 0;
    if (!ReadNumber(hour, digits)) return false;
    if (ReadSeparator(Settings_.TimeSeparator)) {
      if (!ReadNumber(minute, digits)) return false;
      if (ReadSeparator(Settings_.TimeSeparator) && !ReadNumber(second, digits)) return false;
    }
    const bool am = ReadWord(Settings_.TimeAMString) || ReadWord(QStringLiteral("AM"));
    const bool pm = !am && (ReadWord(Settings_.TimePMString) || ReadWord(QStringLiteral("PM")));
    SkipBlanks();
    if (!AtEnd()) return false;
    if (am || pm) {
      if (hour < 1 || hour > 12) return false;
      hour = hour % 12 + (pm ? 12 : 0);
    }
    return TryEncodeTime(hour, minute, second, 0, Time);
  }

 private:
  const QString& Text_;
  const TFormatSettings& Settings_;
};

}  // namespace

bool TryTextToDate(const QString& Text, const TFormatSettings& Settings, int CurrentYear, TDateTime& Value) {
  TDateTextScanner scanner(Text, Settings);
  TDateTime date = 0;
  if (scanner.ReadDate(CurrentYear, date)) {
    TDateTime time = 0;
    if (scanner.RestHoldsDigit() && !scanner.ReadTimeToEnd(time)) return false;
    Value = ComposeDateTime(date, time);
    return true;
  }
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
