#pragma once
// Searching a UTF-16 text forwards or backwards from a position, exactly or ignoring case, and
// replacing every occurrence of a pattern. Positions are 1-based code-unit indices, 0 means not found;
// surrogate pairs are two units like any others.
//
// Ignoring case goes through UpperCaseTable: one upper-case code unit per code unit, so a comparison
// costs two table reads and no allocation. The table is filled once by InitUpperCaseTable() on the
// start-up thread before any other thread exists and before any search runs; afterwards it is only
// read, so every function here may run on any thread at the same time without a lock.

#include <QString>
#include <array>

using TUpperCaseTable = std::array<char16_t, 65536>;

// Read-only view of the process's table; all zero until InitUpperCaseTable() has run.
extern const TUpperCaseTable& UpperCaseTable;

// Fills Table with the upper-case form of every single code unit (QChar::toUpper); units without a
// single-unit upper-case form keep their own value. Any thread, on a table of the caller's.
void MakeUpperCaseTable(TUpperCaseTable& Table);

// Fills UpperCaseTable. Called once at program start, before any window or other thread; further
// calls do nothing.
void InitUpperCaseTable();

// The first occurrence of SearchStr that begins at or after StartPos, or 0. Empty strings give 0
// whatever StartPos is; otherwise StartPos <= 0 or > length(SourceStr) raises Exception.
int SmartPos(const QString& SearchStr, const QString& SourceStr, bool CaseSensitive, int StartPos);

// The last occurrence of SearchStr that ends at or before StartPos, or 0. StartPos <= 0 or
// > length(SourceStr) raises Exception (so an empty SourceStr always raises); an empty SearchStr gives 0.
int SmartPosBack(const QString& SearchStr, const QString& SourceStr, bool CaseSensitive, int StartPos);

// The forward scan of SmartPos through UpperCaseTable; 0 for empty strings or StartPos <= 0.
int SmartPosIgnoreCase(const QString& SearchStr, const QString& SourceStr, int StartPos);

// The backward scan of SmartPosBack through UpperCaseTable; 0 for empty strings or StartPos <= 0.
// A StartPos beyond the end of SourceStr counts as its length.
int SmartPosBackIgnoreCase(const QString& SearchStr, const QString& SourceStr, int StartPos);

// Source with every occurrence of OldPattern replaced by NewPattern, found left to right without overlap;
// inserted text is never searched again. Ignoring case compares the same per-unit upper-case mapping as
// the table; copied parts keep their case. An empty Source or OldPattern gives Source unchanged.
QString FastReplace(const QString& Source, const QString& OldPattern, const QString& NewPattern,
                    bool CaseSensitive);
