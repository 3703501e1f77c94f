/*
 * Implements the position searches and the replacement over UTF-16 code units. Forward
 * case-insensitive search and FastReplace share ScanForward, which takes the upper-case mapping as
 * a parameter. SmartPosIgnoreCase passes the table, while FastReplace passes the direct QChar
 * conversion and so does not depend on InitUpperCaseTable. Backward search has its own loop.
 * Internal 0-based results become 1-based by adding 1, which turns -1 into 0 for not found.
 */
#include "common/FastStrings.h"

#include <QChar>
#include <QStringView>
#include <algorithm>
#include <mutex>

#include "framework/Exceptions.h"

namespace {

// Written once by InitUpperCaseTable() before other threads exist; read-only afterwards.
TUpperCaseTable gUpperCaseTable{};
std::once_flag gUpperCaseTableOnce;

char16_t UpperOf(char16_t c) {
  return QChar(c).toUpper().unicode();
}

// The 0-based start of the first occurrence of search in source at or after from, comparing the
// upper-case forms that upper gives, or -1. Every candidate is tried in turn.
template <typename Upper>
qsizetype ScanForward(QStringView search, QStringView source, qsizetype from, Upper upper) {
  const qsizetype n = search.size();
  // The loop stops once fewer than n units remain, so a search longer than the source returns -1
  // without reading past its end.
  for (qsizetype p = from; source.size() - p >= n; ++p) {
    qsizetype j = 0;
    while (j < n && upper(search[j].unicode()) == upper(source[p + j].unicode())) ++j;
    if (j == n) return p;
  }
  return -1;
}

// Searches on an unfilled table would match everything; that is a start-up order fault of the program.
void RequireFilledTable() {
  // A filled table maps 'a' to 'A'; any other value there means InitUpperCaseTable has not run.
  if (gUpperCaseTable[u'a'] != u'A')
    throw EAssertionFailed("FastStrings: UpperCaseTable used before InitUpperCaseTable()");
}

}  // namespace

const TUpperCaseTable& UpperCaseTable = gUpperCaseTable;

void MakeUpperCaseTable(TUpperCaseTable& Table) {
  for (std::size_t c = 0; c < Table.size(); ++c) Table[c] = UpperOf(static_cast<char16_t>(c));
}

void InitUpperCaseTable() {
  std::call_once(gUpperCaseTableOnce, [] { MakeUpperCaseTable(gUpperCaseTable); });
}

int SmartPos(const QString& SearchStr, const QString& SourceStr, bool CaseSensitive, int StartPos) {
  if (SearchStr.isEmpty() || SourceStr.isEmpty()) return 0;
  if (StartPos <= 0)
    throw Exception(
        "Problem: SmartPos wurde mit BackWardsSearch und StartPos <=0 aufgerufen. Bitte Ravo oder Kelmo "
        "informieren!");
  if (StartPos > SourceStr.size())
    throw Exception(
        "Problem: SmartPos wurde mit StartPos > length(SourceStr) aufgerufen. Bitte Ravo oder Kelmo "
        "informieren!");
  // Example: "b" in "abcb" from StartPos 3 searches from index 2, finds index 3 and returns 4.
  if (CaseSensitive) return static_cast<int>(SourceStr.indexOf(SearchStr, StartPos - 1) + 1);
  return SmartPosIgnoreCase(SearchStr, SourceStr, StartPos);
}

int SmartPosIgnoreCase(const QString& SearchStr, const QString& SourceStr, int StartPos) {
  if (SourceStr.isEmpty() || SearchStr.isEmpty() || StartPos <= 0) return 0;
  RequireFilledTable();
  const auto upper = [](char16_t c) { return gUpperCaseTable[c]; };
  return static_cast<int>(ScanForward(SearchStr, SourceStr, StartPos - 1, upper) + 1);
}

int SmartPosBack(const QString& SearchStr, const QString& SourceStr, bool CaseSensitive, int StartPos) {
  if (StartPos <= 0)
    throw Exception(
        "Problem: SmartPosBack wurde mit StartPos <=0 aufgerufen. Bitte Ravo oder Kelmo informieren!");
  if (StartPos > SourceStr.size())
    throw Exception(
        "Problem: SmartPosBack wurde mit StartPos > length(SourceStr) aufgerufen. Bitte Ravo oder Kelmo "
        "informieren!");
  if (SearchStr.isEmpty()) return 0;
  // Example: "cb" in "abcb" gives 0 for StartPos 3, because "abc" lacks it, and gives 3 for
  // StartPos 4.
  if (CaseSensitive) {
    // Only occurrences that lie wholly within the first StartPos units count.
    return static_cast<int>(QStringView(SourceStr).left(StartPos).lastIndexOf(SearchStr) + 1);
  }
  return SmartPosBackIgnoreCase(SearchStr, SourceStr, StartPos);
}

int SmartPosBackIgnoreCase(const QString& SearchStr, const QString& SourceStr, int StartPos) {
  if (SourceStr.isEmpty() || SearchStr.isEmpty() || StartPos <= 0) return 0;
  RequireFilledTable();
  const qsizetype end = std::min<qsizetype>(StartPos, SourceStr.size());
  const qsizetype n = SearchStr.size();
  // Starting at end - n keeps each candidate wholly before end. When the search is longer than
  // that, p starts negative and the loop yields 0.
  for (qsizetype p = end - n; p >= 0; --p) {
    qsizetype j = 0;
    while (j < n && gUpperCaseTable[SearchStr[j].unicode()] == gUpperCaseTable[SourceStr[p + j].unicode()])
      ++j;
    if (j == n) return static_cast<int>(p + 1);
  }
  return 0;
}

QString FastReplace(const QString& Source, const QString& OldPattern, const QString& NewPattern,
                    bool CaseSensitive) {
  if (Source.isEmpty() || OldPattern.isEmpty()) return Source;
  const auto find = [&](qsizetype from) {
    if (CaseSensitive) return Source.indexOf(OldPattern, from);
    return ScanForward(OldPattern, Source, from, UpperOf);
  };
  QString result;
  qsizetype copied = 0;
  // Each search resumes in Source at copied, just behind the last replaced occurrence, so matches
  // never overlap.
  for (qsizetype p = find(0); p >= 0; p = find(copied)) {
    result += QStringView(Source).mid(copied, p - copied);
    result += NewPattern;
    copied = p + OldPattern.size();
  }
  // With no occurrence, Source itself is returned rather than a rebuilt copy.
  if (copied == 0) return Source;
  result += QStringView(Source).mid(copied);
  return result;
}
