/*
 * Converts between calendar fields and the shared day-count value by offsetting std::chrono's day
 * count since 1970 by kDaysTo1970, in both directions. Encoding checks its fields and reports
 * failure through the return value, while DecodeDateTime throws EConvertError. Now and CurrentYear
 * read Qt's local clock.
 */
#include "common/DateTimeUtils.h"

#include <QDateTime>
#include <chrono>
#include <cmath>

#include "framework/Exceptions.h"

namespace {

constexpr double kMSecsPerDay = 86400000.0;
// Days from 30 December 1899 to 1 January 1970, the epoch of the system clock's days.
constexpr int kDaysTo1970 = 25569;
// 1 January 0001 and 31 December 9999 as date-time values.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

}  // namespace

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value) {
  using namespace std::chrono;
  // The range checks come before the chrono date is built, so each field fits its type. date.ok()
  // then rejects days the month lacks, such as day 31 of month 4, or day 29 of month 2 outside
  // leap years.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > 31) return false;
  const year_month_day date{year(Year), month(static_cast<unsigned>(Month)), day(static_cast<unsigned>(Day))};
  if (!date.ok()) return false;
  // 1 January 1970 gives a sys_days count of 0, and hence the value 25569.
  Value = static_cast<double>(sys_days(date).time_since_epoch().count() + kDaysTo1970);
  return true;
}

bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Value) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MilliSecond < 0 ||
      MilliSecond > 999)
    return false;
  // 06:00 is 21600000 ms, a quarter of kMSecsPerDay, and so gives 0.25.
  Value = (((Hour * 60 + Minute) * 60 + Second) * 1000 + MilliSecond) / kMSecsPerDay;
  return true;
}

TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
  return Date < 0 ? Date - Time : Date + Time;
}

TDateTimeParts DecodeDateTime(TDateTime Value) {
  using namespace std::chrono;
  // The negated form also rejects NaN. The lower bound lies one day below kMinDateTime, so
  // fractions of that first day, such as -693593.5, pass.
  if (!(Value > kMinDateTime - 1 && Value < kMaxDateTime))
    throw EConvertError("Ungültiges Argument für Datum und Uhrzeit: " + std::to_string(Value));
  auto dayNumber = static_cast<long>(std::trunc(Value));
  // The fraction is taken without its sign because of the sign rule: -1.25 gives day -1 and
  // 21600000 ms, which is 06:00.
  auto msOfDay = static_cast<long>(std::llround(std::fabs(Value - std::trunc(Value)) * kMSecsPerDay));
  if (msOfDay >= static_cast<long>(kMSecsPerDay)) {  // rounded up to the next midnight
    msOfDay = 0;
    ++dayNumber;
  }
  const year_month_day date{sys_days(days(dayNumber - kDaysTo1970))};
  TDateTimeParts parts;
  parts.Year = static_cast<int>(date.year());
  parts.Month = static_cast<int>(static_cast<unsigned>(date.month()));
  parts.Day = static_cast<int>(static_cast<unsigned>(date.day()));
  parts.Hour = static_cast<int>(msOfDay / 3600000);
  parts.Minute = static_cast<int>(msOfDay / 60000 % 60);
  parts.Second = static_cast<int>(msOfDay / 1000 % 60);
  parts.MilliSecond = static_cast<int>(msOfDay % 1000);
  // This check runs after the midnight carry, which can push a value just below kMaxDateTime into
  // year 10000.
  if (parts.Year < 1 || parts.Year > 9999)
    throw EConvertError("Ungültiges Argument für Datum und Uhrzeit: " + std::to_string(Value));
  return parts;
}

TDateTime Now() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate date = now.date();
  TDateTime day = 0;
  TryEncodeDate(date.year(), date.month(), date.day(), day);
  return ComposeDateTime(day, now.time().msecsSinceStartOfDay() / kMSecsPerDay);
}

int CurrentYear() {
  return QDate::currentDate().year();
}
