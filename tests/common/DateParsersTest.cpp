/*
 * Tests the locale date parsers, the pattern-driven TextToDate family and the TestStrToDate
 * self-test, which runs its checks over a set of parsers and raises one Exception listing every
 * failed check. The parsers take the current year as an argument, so each case fixes the year, and
 * with it the two-digit-year window, instead of depending on the clock. SelfTestMessage turns the
 * self-test's outcome into a comparable string, and kHead with Line rebuilds the exact report
 * expected.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/DateConversion.h"
#include "common/StringUtilities.h"
#include "framework/Exceptions.h"
#include "tests/common/QStringPrinter.h"

namespace {

// A TryEncodeDate refusal becomes a test failure, so a mistyped expected date shows up instead of
// silently comparing against 0.
TDateTime Date(int year, int month, int day) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, value));
  return value;
}

TDateTime Time(int hour, int minute, int second) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeTime(hour, minute, second, 0, value));
  return value;
}

TDateParsers ParsersIn(int year) {
  return {[year](const QString& t) { return StrToDateDE(t, year); },
          [year](const QString& t) { return StrToDateFR(t, year); },
          [year](const QString& t) { return StrToDateEN(t, year); },
          [year](const QString& t) { return StrToDateES(t, year); }};
}

// The message TestStrToDate raises over these parsers, "" when it raises nothing.
std::string SelfTestMessage(const TDateParsers& parsers) {
  // Only the Exception family is caught. The typeid check then demands that exact class, so a
  // subclass such as EConvertError escaping the self-test fails here.
  try {
    TestStrToDate(parsers);
  } catch (const Exception& e) {
    EXPECT_EQ(typeid(e), typeid(Exception));
    return e.what();
  }
  return {};
}

// Every self-test report starts with this heading, followed by one Line entry per failed check.
const std::string kHead = "Folgende DatumsUmwandlungen gehen schief! \r\r";

// One report entry: the check's label and message, the source file and the position the self-test
// reports for that check, and a closing "\r".
std::string Line(const char* label, const char* message, int line) {
  return std::string(label) + ": " + message + " (common/StringUtilities.cpp, Zeile " + std::to_string(line) +
         ")\r";
}

// The pattern starts with 'd', which gives day-month-year order, and '.' is the separator the
// parser splits on.
TFormatSettings GermanSettings() {
  TFormatSettings settings;
  settings.ShortDateFormat = QStringLiteral("dd.MM.yy");
  settings.DateSeparator = u'.';
  return settings;
}

}  // namespace

TEST(DateParsers, ReadTheSameTextInTheirOwnLocalesOrder) {
  EXPECT_EQ(StrToDateDE("1.2.2018"), Date(2018, 2, 1));
  EXPECT_EQ(StrToDateEN("2/1/2018"), Date(2018, 2, 1));
  EXPECT_EQ(StrToDateEN("1/2/2018"), Date(2018, 1, 2));
  EXPECT_EQ(StrToDateFR("1/2/2018"), Date(2018, 2, 1));
  EXPECT_EQ(StrToDateES("11-12-2018"), Date(2018, 12, 11));
  EXPECT_EQ(StrToDateDE("31.12.18", 2026), Date(2018, 12, 31));
}

// The window runs from the current year minus 50 to plus 49. In 2026 that is 1976–2075, so 76
// gives 1976 and 75 gives 2075. In 2069 it is 2019–2118, so 18 gives 2118.
TEST(DateParsers, TwoDigitYearsFollowTheWindowOfTheCurrentYear) {
  EXPECT_EQ(StrToDateEN("02/01/18", 2026), Date(2018, 2, 1));
  EXPECT_EQ(StrToDateEN("02/01/18", 2068), Date(2018, 2, 1));
  EXPECT_EQ(StrToDateEN("02/01/18", 2069), Date(2118, 2, 1));
  EXPECT_EQ(StrToDateEN("02/01/76", 2026), Date(1976, 2, 1));
  EXPECT_EQ(StrToDateEN("02/01/75", 2026), Date(2075, 2, 1));
  EXPECT_EQ(StrToDateEN("02/01/018", 2026), Date(18, 2, 1));  // three digits: as written
}

// The error quotes the input unchanged, including the empty text, with no trimming or normalising.
TEST(DateParsers, WrongSeparatorOrNoDateRaisesAConversionErrorNamingTheText) {
  struct Case {
    TDateTime (*parser)(const QString&);
    const char* text;
  };
  const Case cases[] = {
      {StrToDateES, "11/12/2018"}, {StrToDateDE, "31.02.2018"}, {StrToDateDE, "kein Datum"},
      {StrToDateDE, ""},           {StrToDateEN, "13/1/2018"},  {StrToDateDE, "1.2.20180"},
  };
  for (const Case& c : cases) {
    try {
      c.parser(QString::fromUtf8(c.text));
      ADD_FAILURE() << c.text << " was read";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' ist kein gültiges Datum");
    }
  }
}

TEST(DateConversion, FollowsTheRulesForNumbersSeparatorsBlanksAndTimes) {
  struct Case {
    const char* text;
    TDateTime expected;
  };
  const Case cases[] = {
      {"1.2.2018", Date(2018, 2, 1)},
      {" 1 . 2 .2018", Date(2018, 2, 1)},  // blanks in front of numbers and separators
      {"am 1.2.2018", Date(2018, 2, 1)},   // text in front of the first digit
      {"1.2.2018.", Date(2018, 2, 1)},     // a separator behind the last number
      {"1.2.", Date(2026, 2, 1)},          // two numbers: the current year
      {"29.2.2028", Date(2028, 2, 29)},
      {"1.2.2018 abends", Date(2018, 2, 1)},  // text without digits behind the date
      {"1.2.2018 13:45", Date(2018, 2, 1) + Time(13, 45, 0)},
      {"1.2.2018 1:45:30 PM", Date(2018, 2, 1) + Time(13, 45, 30)},
      {"1.2.2018 12 am", Date(2018, 2, 1)},
      {"13:45", Time(13, 45, 0)},  // no date: a time alone on day 0
      {"7", Time(7, 0, 0)},
      {"1.1.1899 06:00", Date(1899, 1, 1) - Time(6, 0, 0)},  // before day 0 the time counts down
  };
  // 2026 supplies the year when the text holds only two numbers.
  for (const Case& c : cases) {
    TDateTime value = -1;
    EXPECT_TRUE(TryTextToDate(QString::fromUtf8(c.text), GermanSettings(), 2026, value)) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
  for (const char* text : {"29.2", "1.2.2018 13:45 Uhr", "1.2.2018 24:00", "1.2.2018 13 PM", "1.2.2018 x 12",
                           "12345.1.2018", "1/2/2018", "0.1.2018", "1.13.2018"}) {
    // A failed conversion must leave the output untouched, which the -1 sentinel checks.
    TDateTime value = -1;
    EXPECT_FALSE(TryTextToDate(QString::fromUtf8(text), GermanSettings(), 2026, value)) << text;
    EXPECT_EQ(value, -1) << text;
  }
}

// Quoted literals such as 'Tag' are skipped when looking for the first of d, M and y. The "-" case
// shows that a pattern with no field letter reads month first.
TEST(DateConversion, OrderComesFromTheFirstFieldLetterOfTheShortDatePattern) {
  struct Case {
    const char* pattern;
    const char* text;
    TDateTime expected;
  };
  const Case cases[] = {
      {"yyyy-MM-dd", "2018-2-1", Date(2018, 2, 1)},  {"yyyy-MM-dd", "2-1", Date(2026, 2, 1)},
      {"'Tag' d-M-y", "1-2-2018", Date(2018, 2, 1)}, {"M-d-yy", "2-1-2018", Date(2018, 2, 1)},
      {"-", "2-1-2018", Date(2018, 2, 1)},           {"dd-MM", "1-2", Date(2026, 2, 1)},
  };
  for (const Case& c : cases) {
    TFormatSettings settings;
    settings.ShortDateFormat = QString::fromUtf8(c.pattern);
    settings.DateSeparator = u'-';
    EXPECT_EQ(TextToDate(QString::fromUtf8(c.text), settings, 2026), c.expected) << c.pattern;
  }
}

// With no argument the self-test uses the real parsers. It passes for both 2026 and 2068 because
// each window still maps 18 to 2018.
TEST(TestStrToDate, AllTwentyChecksPassWithThisSystemsLocaleData) {
  EXPECT_NO_THROW(TestStrToDate());
  EXPECT_EQ(SelfTestMessage(ParsersIn(2026)), "");
  EXPECT_EQ(SelfTestMessage(ParsersIn(2068)), "");
}

// From 2069, "18" falls outside the window's 2018 century, so the ten checks whose results depend
// on the two-digit year disagree. They are reported in check order.
TEST(TestStrToDate, FromTheYear2069OnTheTenMixedYearChecksFail) {
  const std::string expected =
      kHead + Line("StrToDateEN", "DE <> EN", 3264) + Line("StrToDateEN", "DE <> EN", 3266) +
      Line("StrToDateEN", "DE <> EN", 3267) + Line("StrToDateFR", "DE <> FR", 3271) +
      Line("StrToDateFR", "DE <> FR", 3273) + Line("StrToDateFR", "DE <> FR", 3274) +
      Line("StrToDateES", "DE <> ES", 3278) + Line("StrToDateES", "DE <> ES", 3279) +
      Line("StrToDateEN+StrToDateFR", "EN <> FR", 3284) + Line("StrToDateEN+StrToDateFR", "EN <> FR", 3285);
  EXPECT_EQ(SelfTestMessage(ParsersIn(2069)), expected);
}

TEST(TestStrToDate, OneBrokenParserCaseGivesExactlyOneLine) {
  TDateParsers parsers = ParsersIn(2026);
  // German misreads "1.02.2018", which only check 8 uses.
  parsers.DE = [](const QString& t) { return StrToDateDE(t == "1.02.2018" ? "2.1.2018" : t, 2026); };
  EXPECT_EQ(SelfTestMessage(parsers), kHead + Line("StrToDateFR", "DE <> FR", 3271));

  // A conversion error is recorded the same way, with its own message.
  parsers = ParsersIn(2026);
  // The Spanish parser rejects slash text, so this check raises EConvertError. Its message
  // replaces the comparison message.
  parsers.FR = [](const QString& t) { return t == "01/2/18" ? StrToDateES(t, 2026) : StrToDateFR(t, 2026); };
  EXPECT_EQ(SelfTestMessage(parsers), kHead + "StrToDateFR: '01/2/18' ist kein gültiges Datum\r");

  // The different-dates check fails when both read the same.
  parsers = ParsersIn(2026);
  // Other checks also fail once EN reads like FR, so the test only searches for the "EN = FR"
  // entry rather than matching the whole report.
  parsers.EN = parsers.FR;
  const std::string message = SelfTestMessage(parsers);
  EXPECT_NE(message.find(Line("StrToDateEN+StrToDateFR", "EN = FR", 3282)), std::string::npos);
}

// RunCheck appends "label: message\r" for Exception-family failures and adds nothing for a passing
// check. Any other exception passes through and leaves the error text unchanged.
TEST(RunCheck, RecordsExceptionFamilyFailuresAndPassesOthers) {
  QString error;
  RunCheck(
      "A", [] {}, error);
  RunCheck(
      "B", [] { throw EConvertError("kaputt"); }, error);
  RunCheck(
      "C", [] { throw Exception("weg"); }, error);
  EXPECT_EQ(error, QStringLiteral("B: kaputt\rC: weg\r"));
  EXPECT_THROW(RunCheck(
                   "D", [] { throw std::logic_error("other"); }, error),
               std::logic_error);
  EXPECT_EQ(error, QStringLiteral("B: kaputt\rC: weg\r"));

  TDateParsers parsers = ParsersIn(2026);
  // The self-test likewise lets non-Exception errors escape instead of recording them.
  parsers.DE = [](const QString&) -> TDateTime { throw std::bad_alloc(); };
  EXPECT_THROW(TestStrToDate(parsers), std::bad_alloc);
}
