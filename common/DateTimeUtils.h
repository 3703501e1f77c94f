#pragma once
// The date-time value the helpers share: days since 30 December 1899 00:00 as a double, the time of day
// as the fraction (1.0 is one day). Dates before that day are negative; their fraction counts forwards
// from midnight all the same (-1.25 is 29 December 1899, 06:00). Years 1 to 9999 of the proleptic
// Gregorian calendar. Plain functions without state: any thread.

#include <QString>

using TDateTime = double;

// A date-time taken apart, each field as written on a calendar and a clock.
struct TDateTimeParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MilliSecond = 0;
};

// False when the numbers form no calendar date of years 1 to 9999.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value);

// False when the numbers form no time of day (hours 0..23, minutes and seconds 0..59, ms 0..999).
bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Value);

// A date joined with a time of day (a fraction 0 <= Time < 1), honouring the sign rule above.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);

// Takes Value apart, rounded to the millisecond. Raises EConvertError for NaN, infinities and values
// outside years 1 to 9999.
TDateTimeParts DecodeDateTime(TDateTime Value);

// The current local date and time of the system clock.
TDateTime Now();

// The current local year of the system clock.
int CurrentYear();
