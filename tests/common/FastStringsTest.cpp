/*
 * Tests the UTF-16 search and replace routines: the shared upper-case table, SmartPos and
 * SmartPosBack with their 1-based results and 0 for no match, the IgnoreCase variants, and
 * FastReplace. A global test environment fills the upper-case table before the first test, because
 * every case-insensitive path reads it. Start positions that fail the checks are tested through
 * ExceptionMessageOf. It compares the text of the raised exception with fixed strings and also
 * requires that the dynamic type be exactly Exception.
 */
#include <gtest/gtest.h>

#include "common/FastStrings.h"
#include "framework/Exceptions.h"
#include "tests/common/QStringPrinter.h"

namespace {

// The program fills the table at start-up; this test program does the same before any test runs.
class UpperCaseTableEnvironment : public ::testing::Environment {
 public:
  // SetUp runs once before any test, so every test, including the table test, sees a filled table.
  void SetUp() override { InitUpperCaseTable(); }
};
// The pointer is kept only so that registration happens during static initialisation; GoogleTest
// owns the environment afterwards.
[[maybe_unused]] ::testing::Environment* const gUpperCaseTableEnvironment =
    ::testing::AddGlobalTestEnvironment(new UpperCaseTableEnvironment);

// The messages are compared in full, so any change to the library's wording must be made here too.
const std::string kPosTooSmall =
    "Problem: SmartPos wurde mit BackWardsSearch und StartPos <=0 aufgerufen. Bitte Ravo oder Kelmo "
    "informieren!";
const std::string kPosTooLarge =
    "Problem: SmartPos wurde mit StartPos > length(SourceStr) aufgerufen. Bitte Ravo oder Kelmo informieren!";
const std::string kBackPosTooSmall =
    "Problem: SmartPosBack wurde mit StartPos <=0 aufgerufen. Bitte Ravo oder Kelmo informieren!";
const std::string kBackPosTooLarge =
    "Problem: SmartPosBack wurde mit StartPos > length(SourceStr) aufgerufen. Bitte Ravo oder Kelmo "
    "informieren!";

// The message of the Exception (exactly that type) that call raises.
template <typename Call>
std::string ExceptionMessageOf(Call call) {
  try {
    call();
  } catch (const Exception& e) {
    // typeid on the caught reference gives the dynamic type, so a derived exception is caught but
    // still fails here.
    EXPECT_EQ(typeid(e), typeid(Exception));
    return e.what();
  }
  // This is reached only when call returned normally. The empty result then also fails the
  // caller's comparison.
  ADD_FAILURE() << "no exception";
  return {};
}

}  // namespace

// The table works on single UTF-16 units. A character whose upper case needs two units, and a lone
// surrogate unit, map to themselves. Rebuilding into a zeroed table must equal the global one, so
// MakeUpperCaseTable needs no prior state.
TEST(UpperCaseTable, MapsEachUnitToItsSingleUnitUpperCase) {
  EXPECT_EQ(UpperCaseTable[u'a'], u'A');
  EXPECT_EQ(UpperCaseTable[u'Z'], u'Z');
  EXPECT_EQ(UpperCaseTable[u'7'], u'7');
  EXPECT_EQ(UpperCaseTable[0], 0);
  EXPECT_EQ(UpperCaseTable[u'ä'], u'Ä');
  EXPECT_EQ(UpperCaseTable[u'ß'], u'ß');      // its upper case is two units: kept
  EXPECT_EQ(UpperCaseTable[0xD83D], 0xD83D);  // surrogate
  TUpperCaseTable again{};
  MakeUpperCaseTable(again);
  EXPECT_EQ(again, UpperCaseTable);
}

// An empty search text or an empty source gives 0 before the start check, so starts such as -1 or
// 99 raise nothing here.
TEST(SmartPos, EmptyStringsGiveZeroBeforeStartPosIsChecked) {
  for (int start : {-1, 0, 1, 99}) {
    for (bool exact : {true, false}) {
      EXPECT_EQ(SmartPos("", "abc", exact, start), 0);
      EXPECT_EQ(SmartPos("a", "", exact, start), 0);
    }
  }
}

// Start 0 or below gives the "too small" text, and start 4 in "abc" gives the "too large" one. A
// start equal to the length is allowed, as the next test shows.
TEST(SmartPos, StartPosOutsideTheTextRaisesTheFixedMessages) {
  for (bool exact : {true, false}) {
    EXPECT_EQ(ExceptionMessageOf([&] { SmartPos("b", "abc", exact, 0); }), kPosTooSmall);
    EXPECT_EQ(ExceptionMessageOf([&] { SmartPos("b", "abc", exact, -5); }), kPosTooSmall);
    EXPECT_EQ(ExceptionMessageOf([&] { SmartPos("b", "abc", exact, 4); }), kPosTooLarge);
  }
}

TEST(SmartPos, FindsTheFirstOccurrenceFromStartPosInBothModes) {
  struct Case {
    const char16_t* search;
    const char16_t* source;
    bool exact;
    int start;
    int expected;
  };
  // Traces: "B" in "abcb" ignoring case from 3 skips the b at 2 and gives 4; exact, it gives 0.
  // "ä" matches "Ä" only through the table. A search longer than the source gives 0.
  const Case cases[] = {
      {u"b", u"abc", true, 3, 0},  {u"b", u"abc", false, 3, 0},    {u"B", u"abcb", false, 3, 4},
      {u"B", u"abcb", true, 1, 0}, {u"bc", u"abc", true, 3, 0},    {u"bc", u"abc", false, 3, 0},
      {u"bc", u"abc", true, 2, 2}, {u"BC", u"abc", false, 1, 2},   {u"ä", u"XÄY", false, 1, 2},
      {u"ä", u"XÄY", true, 1, 0},  {u"abcd", u"abc", false, 1, 0}, {u"c", u"abc", true, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmartPos(QString::fromUtf16(c.search), QString::fromUtf16(c.source), c.exact, c.start),
              c.expected)
        << QString::fromUtf16(c.search).toStdString() << " in " << QString::fromUtf16(c.source).toStdString()
        << " from " << c.start << (c.exact ? " exact" : " ignoring case");
  }
}

// A match must end at or before start. In "abab", "ab" up to 4 gives 3, up to 3 gives 1 because
// the second match ends at 4, and up to 1 gives 0 because even the first ends at 2. An empty
// search gives 0.
TEST(SmartPosBack, FindsTheLastOccurrenceEndingAtOrBeforeStartPos) {
  struct Case {
    const char* search;
    const char* source;
    bool exact;
    int start;
    int expected;
  };
  const Case cases[] = {
      {"ab", "abab", true, 4, 3},  {"ab", "abab", true, 3, 1},  {"ab", "abab", true, 1, 0},
      {"AB", "abab", false, 4, 3}, {"AB", "abab", false, 3, 1}, {"AB", "abab", false, 1, 0},
      {"AB", "abab", true, 4, 0},  {"", "abab", true, 4, 0},    {"", "abab", false, 2, 0},
      {"abc", "ab", false, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmartPosBack(c.search, c.source, c.exact, c.start), c.expected)
        << c.search << " in " << c.source << " to " << c.start << (c.exact ? " exact" : " ignoring case");
  }
}

// Unlike SmartPos, the start is checked even when the texts are empty, so ("", "", 1) still raises
// "too large".
TEST(SmartPosBack, StartPosOutsideTheTextRaisesEvenForAnEmptySource) {
  for (bool exact : {true, false}) {
    EXPECT_EQ(ExceptionMessageOf([&] { SmartPosBack("a", "", exact, 0); }), kBackPosTooSmall);
    EXPECT_EQ(ExceptionMessageOf([&] { SmartPosBack("", "", exact, 1); }), kBackPosTooLarge);
    EXPECT_EQ(ExceptionMessageOf([&] { SmartPosBack("a", "abc", exact, 4); }), kBackPosTooLarge);
  }
}

// These variants limit the start instead of raising. Backward from 50 in "xab" searches the whole
// text and finds 2; forward from 50 finds nothing.
TEST(SmartPosBackIgnoreCase, StartPosBeyondTheEndSearchesTheWholeText) {
  EXPECT_EQ(SmartPosBackIgnoreCase("AB", "xab", 50), 2);
  EXPECT_EQ(SmartPosBackIgnoreCase("AB", "xab", 0), 0);
  EXPECT_EQ(SmartPosIgnoreCase("AB", "xab", 50), 0);
}

TEST(FastReplace, ReplacesLeftToRightWithoutOverlapOrRescanning) {
  struct Case {
    const char16_t* source;
    const char16_t* oldPattern;
    const char16_t* newPattern;
    bool exact;
    const char16_t* expected;
  };
  // "aaa" with "aa" replaced at 1 resumes at 3 and gives "ba". An empty old pattern leaves the
  // source unchanged. Ignoring case compares unit by unit through the table, so "ß" never equals
  // "SS".
  const Case cases[] = {
      {u"aXx", u"x", u"-", false, u"a--"},          {u"aXx", u"x", u"-", true, u"aX-"},
      {u"aaa", u"aa", u"b", true, u"ba"},           {u"aaa", u"AA", u"b", false, u"ba"},
      {u"abc", u"", u"-", false, u"abc"},           {u"", u"a", u"-", false, u""},
      {u"xax", u"a", u"aa", true, u"xaax"},         // inserted text is not searched again
      {u"Straße", u"SSE", u"-", false, u"Straße"},  // per-unit mapping: ß stays one unit
      {u"ÄrgerÄ", u"ä", u"ae", false, u"aergerae"}, {u"abc", u"abc", u"", true, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FastReplace(QString::fromUtf16(c.source), QString::fromUtf16(c.oldPattern),
                          QString::fromUtf16(c.newPattern), c.exact),
              QString::fromUtf16(c.expected))
        << QString::fromUtf16(c.source).toStdString();
  }
}
