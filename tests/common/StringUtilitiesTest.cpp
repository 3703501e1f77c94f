/*
 * Tests the string helpers. These cover the Copy routines that cut text around a mark,
 * StrContains, CutLastChars and ReplaceString, plus DateTimeToText and FormatWithTokens. U turns
 * UTF-8 literals into QString. WithTimeSeparator builds default format settings that differ only
 * in the time separator. Several cases pin down behaviour that comes from the shared upper-case
 * table or from SmartPosBack, whose error text the empty-text test expects.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/FormatSettings.h"
#include "common/StringUtilities.h"
#include "framework/Exceptions.h"
#include "tests/common/QStringPrinter.h"

namespace {

// CopyAfterLast and CopyBeforeLast on an empty text raise this SmartPosBack message.
const char kBackPosTooSmall[] =
    "Problem: SmartPosBack wurde mit StartPos <=0 aufgerufen. Bitte Ravo oder Kelmo informieren!";

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

TFormatSettings WithTimeSeparator(QChar separator) {
  TFormatSettings settings;
  settings.TimeSeparator = separator;
  return settings;
}

}  // namespace

TEST(StringUtilities, CopyRoutinesFollowTheirMarkRules) {
  struct Case {
    const char* routine;
    QString result;
    const char* expected;
  };
  // A missing mark gives "" for CopyAfter, CopyBefore and CopyBeforeLast, but not for
  // CopyAfterLast. CopyBetween needs the start mark and searches the end mark only after it, so
  // "1.2:3.4" gives "3". An empty end mark takes the rest.
  const Case cases[] = {
      {"CopyAfter", CopyAfter("a:b", ":", true), "b"},
      {"CopyAfter", CopyAfter("a:b", "x", true), ""},
      {"CopyAfter", CopyAfter("a:b", "", true), ""},
      {"CopyAfter", CopyAfter("aXbxc", "x", false), "bxc"},
      {"CopyAfter", CopyAfter("a:b:c", ":", true), "b:c"},
      {"CopyAfter", CopyAfter("aÄb", "ä", false), ""},  // StrContains lower-cases ASCII only
      {"CopyAfterLast", CopyAfterLast("a_3", "_"), "3"},
      {"CopyAfterLast", CopyAfterLast("a_1_12", "_"), "12"},
      {"CopyAfterLast", CopyAfterLast("ab", "_"), "ab"},
      {"CopyAfterLast", CopyAfterLast("abc", "xy"), "bc"},
      {"CopyAfterLast", CopyAfterLast("abc", ""), "abc"},
      {"CopyAfterLast", CopyAfterLast("aXb", "x"), "aXb"},  // always exact
      {"CopyBeforeLast", CopyBeforeLast("a/b", "/"), "a"},
      {"CopyBeforeLast", CopyBeforeLast("a/b/c", "/"), "a/b"},
      {"CopyBeforeLast", CopyBeforeLast("ab", "/"), ""},
      {"CopyBefore", CopyBefore("1:2", ":", true), "1"},
      {"CopyBefore", CopyBefore("1:2", "x", true), ""},
      {"CopyBefore", CopyBefore("1:2:3", ":", true), "1"},
      {"CopyBefore", CopyBefore("aÄb", "ä", false), "a"},  // no StrContains test: the table decides
      {"CopyBetween", CopyBetween(":2.", ":", ".", true), "2"},
      {"CopyBetween", CopyBetween("1:2", ":", ".", true), ""},
      {"CopyBetween", CopyBetween("1:2", ":", "", true), "2"},
      {"CopyBetween", CopyBetween("1.5", ":", ".", true), ""},
      {"CopyBetween", CopyBetween("1.2:3.4", ":", ".", true), "3"},
      {"CopyBetween", CopyBetween("<A>x</a>", "<a>", "</A>", false), "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, U(c.expected)) << c.routine << " -> " << c.expected;
}

TEST(StringUtilities, CopyAfterLastAndBeforeLastOfAnEmptyTextRaiseTheSearchError) {
  // Both routines have the same signature, so they fit one braced list of function pointers.
  for (auto copy : {CopyAfterLast, CopyBeforeLast}) {
    try {
      copy("", "_");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), kBackPosTooSmall);
    }
  }
}

// Only ASCII letters are folded, so "Ä" never matches "ä". An empty search text gives false.
TEST(StringUtilities, StrContainsLowerCasesOnlyAsciiLetters) {
  EXPECT_TRUE(StrContains("AB", "ab", false));
  EXPECT_FALSE(StrContains("AB", "ab", true));
  EXPECT_FALSE(StrContains(U("Ä"), U("ä"), false));
  EXPECT_FALSE(StrContains(U("Ä"), U("ä"), true));
  EXPECT_TRUE(StrContains("xaBcx", "AbC", false));
  EXPECT_FALSE(StrContains("abc", "", false));
  EXPECT_FALSE(StrContains("", "a", true));
}

// Counts of zero or below, the smallest int included, leave the text unchanged. Counts at or above
// the length give an empty text.
TEST(StringUtilities, CutLastCharsAndReplaceString) {
  EXPECT_EQ(CutLastChars("abc", 1), "ab");
  EXPECT_EQ(CutLastChars("abc", 3), "");
  EXPECT_EQ(CutLastChars("abc", 5), "");
  EXPECT_EQ(CutLastChars("abc", 0), "abc");
  EXPECT_EQ(CutLastChars("abc", -1), "abc");
  EXPECT_EQ(CutLastChars("abc", std::numeric_limits<int>::min()), "abc");
  EXPECT_EQ(ReplaceString("aXx", "x", "-", false), "a--");
  EXPECT_EQ(ReplaceString("aXx", "x", "-", true), "aX-");
}

TEST(DateTimeToText, WritesDayMonthYearAndTimeWithTheTimeSeparator) {
  struct Case {
    TDateTime value;
    QChar separator;
    const char* expected;
  };
  // The fraction gives the time of day, also for negative values, so -1.25 shows 06:00:00. A value
  // a tiny step below the next day rounds up to that day's midnight. The accepted range runs from
  // -693593 to 2958465.99999999.
  const Case cases[] = {
      {0.0, u':', "02.01.1900 00:00:00"},
      {3.0, u':', "02.01.1900 00:00:00"},
      {1.5, u':', "31.12.1899 12:00:00"},
      {-1.25, u':', "29.12.1899 06:00:00"},
      {43132.75, u':', "01.02.2018 18:00:00"},
      {43132.75, u'.', "01.02.2018 18.00.00"},
      {-693593.0, u':', "01.01.0001 00:00:00"},
      {2958465.99999999, u':', "31.12.9999 23:59:59"},
      {43132.999999999, u':', "02.02.2018 00:00:00"},  // rounds to the next midnight
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeToText(c.value, WithTimeSeparator(c.separator)), U(c.expected)) << c.value;
  // The overload without settings uses the process settings, so the expected text is built from
  // their separator.
  const QChar sep = ProcessFormatSettings().TimeSeparator;
  EXPECT_EQ(DateTimeToText(1.5), QStringLiteral("31.12.1899 12") + sep + "00" + sep + "00");
}

TEST(DateTimeToText, ValuesOutsideTheCalendarRaiseAConversionError) {
  // NaN, infinity, and values just past either end of that range raise EConvertError.
  for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       2958466.0, -693594.0, 1e300}) {
    EXPECT_THROW(DateTimeToText(value), EConvertError) << value;
  }
}

TEST(FormatWithTokens, ReplacesTokensIgnoringCaseThenFormatsTheArguments) {
  const QChar nul(u'\0');
  struct Case {
    const char* fmt;
    std::vector<TFormatArg> args;
    QChar decimal;
    const char* expected;
  };
  // The tokens #s and §s become a quoted %s, §s with an N prefix; #f becomes a quoted %.2f, and ^
  // becomes CR LF, all ignoring case. With no arguments, only the tokens are replaced, so %s and
  // %% stay as written.
  const Case cases[] = {
      {"#s", {"x"}, nul, "'x'"},
      {"#S", {"x"}, nul, "'x'"},
      {"§s", {"x"}, nul, "N'x'"},
      {"§S", {"x"}, nul, "N'x'"},
      {"#s", {}, nul, "'%s'"},
      {"100%% #F", {}, nul, "100%% '%.2f'"},
      {"#f", {1.5}, u',', "'1,50'"},
      {"#f", {1.5}, u'.', "'1.50'"},
      {"a^b", {}, nul, "a\r\nb"},
      {"#s=#f", {"#s", 2.0}, u'.', "'#s'='2.00'"},  // values are never searched for tokens
      {"http://%s/Songs.json", {"127.0.0.1:8080"}, nul, "http://127.0.0.1:8080/Songs.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatWithTokens(U(c.fmt), c.args, c.decimal, nul), U(c.expected)) << c.fmt;
}

TEST(FormatWithTokens, NowBecomesTheCurrentLocalDateTimeText) {
  // Now may tick during the call, so either of the texts taken before and after is accepted.
  const QString before = DateTimeToText(Now());
  const QString text = FormatWithTokens("[#NOW]", {}, QChar(u'\0'), QChar(u'\0'));
  const QString after = DateTimeToText(Now());
  EXPECT_TRUE(text == "[" + before + "]" || text == "[" + after + "]") << text.toStdString();
}

TEST(FormatWithTokens, MismatchedOrMissingArgumentsRaiseAFormatError) {
  const std::vector<TFormatArg> number = {1};
  const std::vector<TFormatArg> text = {"x"};
  // Text for #f, a number for #s, or too few arguments for the tokens raise EConvertError.
  EXPECT_THROW(FormatWithTokens("#s", number, QChar(u'\0'), QChar(u'\0')), EConvertError);
  EXPECT_THROW(FormatWithTokens("#f", text, QChar(u'\0'), QChar(u'\0')), EConvertError);
  EXPECT_THROW(FormatWithTokens("#s #s", text, QChar(u'\0'), QChar(u'\0')), EConvertError);
}
