#pragma once
// The small text routines the program shares, the four per-locale date parsers with their start-up
// self-test, and the text-file reader. Positions are 1-based UTF-16 code-unit indices; every copy follows
// one rule: a start below 1 counts as 1, a start beyond the end or a negative count gives "", a count
// past the end stops at the end. The routines keep no state, leave their arguments unchanged and may run
// on any thread at the same time (the searches need the upper-case table of FastStrings.h filled, which
// the program's start does first). Nothing is caught here: every failure reaches the caller.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <functional>
#include <optional>
#include <span>

#include "common/DateTimeUtils.h"
#include "common/TextFormat.h"

// Source with every occurrence of OldPattern replaced (FastReplace).
QString ReplaceString(const QString& Source, const QString& OldPattern, const QString& NewPattern,
                      bool CaseSensitive);

// The text behind the first Mark; "" when Mark does not occur (StrContains decides, with its ASCII-only
// case rule).
QString CopyAfter(const QString& Source, const QString& Mark, bool CaseSensitive);

// The text behind the last Mark, comparing exactly. An absent Mark is not tested for: the copy then starts
// at the length of Mark (at 1 when 0). An empty Source raises SmartPosBack's "StartPos <=0" Exception.
QString CopyAfterLast(const QString& Source, const QString& Mark);

// The text in front of the last Mark, comparing exactly; "" when Mark does not occur. An empty Source
// raises as CopyAfterLast.
QString CopyBeforeLast(const QString& Source, const QString& Mark);

// The text in front of the first Mark; "" when Mark does not occur.
QString CopyBefore(const QString& Source, const QString& Mark, bool CaseSensitive);

// The text between the first StartMark and the first EndMark behind it; "" when either is missing, the
// whole rest behind StartMark when EndMark is empty.
QString CopyBetween(const QString& Source, const QString& StartMark, const QString& EndMark,
                    bool CaseSensitive);

// Mark occurs in Source; ignoring case lower-cases only A to Z. Empty strings give false.
bool StrContains(const QString& Source, const QString& Mark, bool CaseSensitive);

// Source without its last Count code units; all of it when Count <= 0.
QString CutLastChars(const QString& Source, int Count);

// "dd.mm.yyyy hh:nn:ss" with the process's time separator in place of each ":". 0.0 is written as 3.0
// (2 January 1900). Raises EConvertError for values outside years 1 to 9999.
QString DateTimeToText(TDateTime Value);
// The same with the time separator of Settings.
QString DateTimeToText(TDateTime Value, const TFormatSettings& Settings);

// Fmt with the tokens "#now" (the current local date-time as DateTimeToText writes it), "^" (CR LF),
// "#s" ("'%s'"), "#f" ("'%.2f'") and "§s" ("N'%s'") replaced ignoring case, in that order; then, when
// Args is not empty, Format with Args under the process's separators, of which DecimalSep and ThousandSep
// replace the ones that are not NUL. With no Args the text is returned unexpanded. A specifier that does
// not match its value, or too few values, raise EConvertError.
QString FormatWithTokens(const QString& Fmt, std::span<const TFormatArg> Args, QChar DecimalSep,
                         QChar ThousandSep);

// Date parsers, one per locale; each raises EConvertError naming the text when it holds no date.
// "de-DE" and "fr-FR" as the locale data give them; "en-US" with the pattern "M/d/yyyy" and "/";
// "es-ES" with "d-M-yyyy" and "-". The year of dates written as day and month and the two-digit-year window
// come from the system clock, or from CurrentYear.
TDateTime StrToDateDE(const QString& Text);
TDateTime StrToDateFR(const QString& Text);
TDateTime StrToDateEN(const QString& Text);
TDateTime StrToDateES(const QString& Text);
TDateTime StrToDateDE(const QString& Text, int CurrentYear);
TDateTime StrToDateFR(const QString& Text, int CurrentYear);
TDateTime StrToDateEN(const QString& Text, int CurrentYear);
TDateTime StrToDateES(const QString& Text, int CurrentYear);

// The four parsers the self-test runs against one another.
using TDateParser = std::function<TDateTime(const QString&)>;
struct TDateParsers {
  TDateParser DE;
  TDateParser FR;
  TDateParser EN;
  TDateParser ES;
};

// Runs Check; an Exception it raises (any type derived from Exception) appends Label, ": ", the message
// and one CR to Error and is not passed on. Other exceptions pass.
void RunCheck(const QString& Label, const std::function<void()>& Check, QString& Error);

// The start-up self-test: 20 checks that parse equal and different dates with the four parsers. Raises
// Exception "Folgende DatumsUmwandlungen gehen schief! ", two CRs and one line per failed check. Called
// once on the start-up thread before any window; the program does not start when it raises.
void TestStrToDate();
// The same over other parsers.
void TestStrToDate(const TDateParsers& Parsers);

// The encodings LoadTextFromFile can be told to use; Ansi is the 8-bit code page Windows-1252.
enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// Reads the whole file into Text, its lines (split at CR LF, CR or LF) each ending in CR LF, the last one
// too; an empty file gives "". Without Encoding a byte-order mark decides (UTF-8, UTF-16 LE, UTF-16 BE)
// and is skipped, and a file without one is read as Windows-1252; with Encoding its own byte-order mark is
// skipped when present. Raises EFOpenError ("Datei %s kann nicht geöffnet werden. %s") or EReadError;
// Text is then unchanged.
void LoadTextFromFile(const QString& FileName, QString& Text,
                      std::optional<TTextEncoding> Encoding = std::nullopt);

// The text of the file as UTF-8, decoded as LoadTextFromFile decodes it without Encoding, its line ends
// left as they are: a UTF-8 file with a byte-order mark comes back as its bytes after the mark, with
// no copy. Raises as LoadTextFromFile does, and EReadError "Datei %s ist größer als %s." naming the file
// and MaxSize when it holds more than MaxSize bytes; no more than MaxSize + 1 bytes are read.
QByteArray LoadUtf8FromFile(const QString& FileName, qint64 MaxSize);

// A byte count for messages: "4 MiB" or "1 KiB" when it is a whole number of them, else "1500 Bytes".
QString ByteSizeText(qint64 Size);
