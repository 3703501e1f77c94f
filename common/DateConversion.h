#pragma once
// Reading a date, optionally followed by a time of day, from a text under locale settings:
// - The order of day, month and year comes from the first of the letters d, m, y or e (either case) in
//   the short date pattern: d gives day-month-year, m month-day-year, y or e year-month-day, none
//   month-day-year.
// - Characters in front of the first digit are skipped. Two or three numbers of one to four digits
//   follow, separated by exactly the date separator, blanks allowed in front of numbers and separators,
//   a separator allowed behind the last number. Two numbers are day and month (day first) or month and
//   day (otherwise) of the current year.
// - A year of one or two digits falls into the window: with B = current year - window, the year gets the
//   hundreds of B added, and 100 more when it is then still below B. Longer years are taken as written.
// - Behind the date, text without digits is ignored; otherwise a time of day must follow:
//   hours [sep minutes [sep seconds]] with the time separator, then optionally the AM or PM text.
// - A text whose date cannot be read is read as a time of day alone, on day 0.
// The current year is passed in, so callers decide where it comes from. Any thread.

#include <QString>

#include "common/DateTimeUtils.h"
#include "common/FormatSettings.h"

// False when Text holds no date (or time) under these rules; Value is then left alone.
bool TryTextToDate(const QString& Text, const TFormatSettings& Settings, int CurrentYear, TDateTime& Value);

// As TryTextToDate; raises EConvertError naming Text when it holds no date.
TDateTime TextToDate(const QString& Text, const TFormatSettings& Settings, int CurrentYear);
