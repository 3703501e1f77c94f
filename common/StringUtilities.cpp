/*
 * Implements the shared text routines. The copy routines find a mark with StrContains, SmartPos or
 * SmartPosBack and cut the result through one 1-based Copy helper. Each date parser builds locale
 * settings and hands the text to TextToDate; the self-test runs a table of parser pairs through
 * RunCheck and gathers every failure into one exception. The file reader reads the bytes under an
 * optional limit and takes the encoding from the argument or the byte-order mark. It then either
 * decodes to a QString with CR LF lines or re-encodes to UTF-8 for the JSON parser.
 */
#include "common/StringUtilities.h"

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QStringView>
#include <algorithm>
#include <array>
#include <utility>

#include "common/DateConversion.h"
#include "common/FastStrings.h"
#include "common/FileErrors.h"
#include "framework/Exceptions.h"

namespace {

// The copy rule of every routine here, positions 1-based.
QString Copy(const QString& Source, qsizetype Index, qsizetype Count) {
  // QString::mid takes 0-based positions and already stops a count past the end, so only the start
  // needs clamping and shifting. An empty Source always gives "", because 1 > 0.
  if (Index < 1) Index = 1;
  if (Index > Source.size() || Count < 0) return QString();
  return Source.mid(Index - 1, Count);
}

// Only A to Z are folded, so "Ä" and "ä" stay different when case is ignored; both sides go
// through this before the case-sensitive contains below.
QString AsciiLower(const QString& Text) {
  QString lower = Text;
  for (QChar& c : lower) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return lower;
}

}  // namespace

QString ReplaceString(const QString& Source, const QString& OldPattern, const QString& NewPattern,
                      bool CaseSensitive) {
  return FastReplace(Source, OldPattern, NewPattern, CaseSensitive);
}

QString CopyAfter(const QString& Source, const QString& Mark, bool CaseSensitive) {
  // SmartPos is asked only after this test, so an absent or empty Mark gives "" here. Example:
  // CopyAfter("key=val", "=") finds p = 4 and copies from 5 on, giving "val".
  if (!StrContains(Source, Mark, CaseSensitive)) return QString();
  const int p = SmartPos(Mark, Source, CaseSensitive, 1);
  return Copy(Source, p + Mark.size(), Source.size());
}

QString CopyAfterLast(const QString& Source, const QString& Mark) {
  // The search runs backwards from the last code unit, so the last occurrence wins.
  const int p = SmartPosBack(Mark, Source, true, static_cast<int>(Source.size()));
  return Copy(Source, p + Mark.size(), Source.size());
}

QString CopyBeforeLast(const QString& Source, const QString& Mark) {
  const int p = SmartPosBack(Mark, Source, true, static_cast<int>(Source.size()));
  // An absent Mark leaves a position whose count p - 1 is negative, so Copy returns "". Example:
  // "a/b/c" with "/" gives p = 4 and copies 3 units, giving "a/b".
  return Copy(Source, 1, p - 1);
}

QString CopyBefore(const QString& Source, const QString& Mark, bool CaseSensitive) {
  const int p = SmartPos(Mark, Source, CaseSensitive, 1);
  return Copy(Source, 1, p - 1);
}

QString CopyBetween(const QString& Source, const QString& StartMark, const QString& EndMark,
                    bool CaseSensitive) {
  // EndMark is searched only in the text behind StartMark, so an EndMark that stands before
  // StartMark does not count. Example: "x]a[b]c" with "[" and "]" gives behindStart "b]c" and then
  // "b".
  if (!StrContains(Source, StartMark, CaseSensitive)) return QString();
  const QString behindStart = CopyAfter(Source, StartMark, CaseSensitive);
  if (EndMark.isEmpty()) return behindStart;
  if (!StrContains(behindStart, EndMark, CaseSensitive)) return QString();
  return CopyBefore(behindStart, EndMark, CaseSensitive);
}

bool StrContains(const QString& Source, const QString& Mark, bool CaseSensitive) {
  // QString::contains reports an empty needle as found; this test makes an empty Mark absent,
  // which the Copy routines above rely on.
  if (Source.isEmpty() || Mark.isEmpty()) return false;
  if (CaseSensitive) return Source.contains(Mark, Qt::CaseSensitive);
  return AsciiLower(Source).contains(AsciiLower(Mark), Qt::CaseSensitive);
}

QString CutLastChars(const QString& Source, int Count) {
  // A negative Count makes the length exceed the size, and mid stops at the end, so all of Source
  // is kept; a Count larger than the size makes the count negative, giving "". Example: "abc" with
  // 1 gives "ab".
  return Copy(Source, 1, Source.size() - Count);
}

QString DateTimeToText(TDateTime Value) {
  return DateTimeToText(Value, ProcessFormatSettings());
}

QString DateTimeToText(TDateTime Value, const TFormatSettings& Settings) {
  // DecodeDateTime does the calendar arithmetic and its range check; every field is then padded
  // with zeros, the year to four digits.
  const TDateTimeParts t = DecodeDateTime(Value == 0.0 ? 3.0 : Value);
  const auto digits = [](int number, int width) {
    return QString::number(number).rightJustified(width, u'0');
  };
  return digits(t.Day, 2) + u'.' + digits(t.Month, 2) + u'.' + digits(t.Year, 4) + u' ' + digits(t.Hour, 2) +
         Settings.TimeSeparator + digits(t.Minute, 2) + Settings.TimeSeparator + digits(t.Second, 2);
}

QString FormatWithTokens(const QString& Fmt, std::span<const TFormatArg> Args, QChar DecimalSep,
                         QChar ThousandSep) {
  // The copy keeps the process settings as they are while the two separators are swapped in for
  // this call only.
  TFormatSettings settings = ProcessFormatSettings();
  if (DecimalSep != QChar(u'\0')) settings.DecimalSeparator = DecimalSep;
  if (ThousandSep != QChar(u'\0')) settings.ThousandSeparator = ThousandSep;
  // The current time is taken on every call, even when Fmt holds no "#now".
  const QString now = DateTimeToText(Now());
  QString text = ReplaceString(Fmt, QStringLiteral("#now"), now, false);
  // The tokens turn into "%s" and "%.2f" specifiers for Format. A literal percent sign in Fmt must
  // therefore be written "%%" whenever Args is given.
  text = ReplaceString(text, QStringLiteral("^"), QStringLiteral("\r\n"), false);
  text = ReplaceString(text, QStringLiteral("#s"), QStringLiteral("'%s'"), false);
  text = ReplaceString(text, QStringLiteral("#f"), QStringLiteral("'%.2f'"), false);
  text = ReplaceString(text, QStringLiteral("§s"), QStringLiteral("N'%s'"), false);
  // Without Args the specifiers made from the tokens are left in the text as they stand: "#s"
  // comes back as "'%s'".
  if (Args.empty()) return text;
  return Format(text, Args, settings);
}

namespace {

TFormatSettings LocaleSettings(const char* LocaleName) {
  return TFormatSettings::FromLocale(QLocale(QString::fromLatin1(LocaleName)));
}

TFormatSettings EnglishSettings() {
  // The locale's date pattern and separator are replaced after the locale data is read, so the
  // parse does not depend on what the Qt locale data holds for them.
  TFormatSettings settings = LocaleSettings("en-US");
  settings.ShortDateFormat = QStringLiteral("M/d/yyyy");
  settings.DateSeparator = u'/';
  return settings;
}

TFormatSettings SpanishSettings() {
  TFormatSettings settings = LocaleSettings("es-ES");
  settings.ShortDateFormat = QStringLiteral("d-M-yyyy");
  settings.DateSeparator = u'-';
  return settings;
}

// The source file the self-test's failure lines name, as the project names it.
constexpr const char* kSelfTestSource = "common/StringUtilities.cpp";

// One self-test case. Left and Right are member pointers that pick which parser of a TDateParsers
// reads LeftText and RightText. Equal says whether the two results must be the same date. Message,
// the source name and Line form the failure text.
struct TDateCheck {
  const char* Label;
  TDateParser TDateParsers::*Left;
  const char* LeftText;
  TDateParser TDateParsers::*Right;
  const char* RightText;
  bool Equal;
  const char* Message;
  int Line;
};

constexpr auto DE = &TDateParsers::DE;
constexpr auto FR = &TDateParsers::FR;
constexpr auto EN = &TDateParsers::EN;
constexpr auto ES = &TDateParsers::ES;

// Most cases pair the German parser with another one on the same date. The last four pit EN
// against FR: "1/2/2018" must parse to different dates (2 January against 1 February), and the
// swapped spellings must agree. The two-digit years are read through the CurrentYear window, so
// those cases need it to place 18 in 2018.
const std::array<TDateCheck, 20> kDateChecks = {{
    {"StrToDateEN", DE, "1.2.2018", EN, "2/1/2018", true, "DE <> EN", 3263},
    {"StrToDateEN", DE, "1.2.2018", EN, "02/01/18", true, "DE <> EN", 3264},
    {"StrToDateEN", DE, "31.12.2018", EN, "12/31/2018", true, "DE <> EN", 3265},
    {"StrToDateEN", DE, "31.12.18", EN, "12/31/2018", true, "DE <> EN", 3266},
    {"StrToDateEN", DE, "31.12.2018", EN, "12/31/18", true, "DE <> EN", 3267},
    {"StrToDateEN", DE, "31.12.18", EN, "12/31/18", true, "DE <> EN", 3268},
    {"StrToDateFR", DE, "1.2.2018", FR, "1/2/2018", true, "DE <> FR", 3270},
    {"StrToDateFR", DE, "1.02.2018", FR, "01/2/18", true, "DE <> FR", 3271},
    {"StrToDateFR", DE, "31.12.2018", FR, "31/12/2018", true, "DE <> FR", 3272},
    {"StrToDateFR", DE, "31.12.18", FR, "31/12/2018", true, "DE <> FR", 3273},
    {"StrToDateFR", DE, "31.12.2018", FR, "31/12/18", true, "DE <> FR", 3274},
    {"StrToDateFR", DE, "31.12.18", FR, "31/12/18", true, "DE <> FR", 3275},
    {"StrToDateES", DE, "11.12.2018", ES, "11-12-2018", true, "DE <> ES", 3277},
    {"StrToDateES", DE, "11.12.18", ES, "11-12-2018", true, "DE <> ES", 3278},
    {"StrToDateES", DE, "11.12.2018", ES, "11-12-18", true, "DE <> ES", 3279},
    {"StrToDateES", DE, "11.12.18", ES, "11-12-18", true, "DE <> ES", 3280},
    {"StrToDateEN+StrToDateFR", EN, "1/2/2018", FR, "1/2/2018", false, "EN = FR", 3282},
    {"StrToDateEN+StrToDateFR", EN, "02/01/2018", FR, "1/2/2018", true, "EN <> FR", 3283},
    {"StrToDateEN+StrToDateFR", EN, "01/02/2018", FR, "2/1/18", true, "EN <> FR", 3284},
    {"StrToDateEN+StrToDateFR", EN, "1/2/18", FR, "02/01/2018", true, "EN <> FR", 3285},
}};

}  // namespace

// These overloads take the year from the clock; the self-test goes through them.
TDateTime StrToDateDE(const QString& Text) {
  return StrToDateDE(Text, CurrentYear());
}
TDateTime StrToDateFR(const QString& Text) {
  return StrToDateFR(Text, CurrentYear());
}
TDateTime StrToDateEN(const QString& Text) {
  return StrToDateEN(Text, CurrentYear());
}
TDateTime StrToDateES(const QString& Text) {
  return StrToDateES(Text, CurrentYear());
}

// The locale settings are built anew on every call, so each parse gets its own copy.
TDateTime StrToDateDE(const QString& Text, int CurrentYear) {
  return TextToDate(Text, LocaleSettings("de-DE"), CurrentYear);
}
TDateTime StrToDateFR(const QString& Text, int CurrentYear) {
  return TextToDate(Text, LocaleSettings("fr-FR"), CurrentYear);
}
TDateTime StrToDateEN(const QString& Text, int CurrentYear) {
  return TextToDate(Text, EnglishSettings(), CurrentYear);
}
TDateTime StrToDateES(const QString& Text, int CurrentYear) {
  return TextToDate(Text, SpanishSettings(), CurrentYear);
}

// Failures of different checks are separated by a single CR, which TestStrToDate puts after a
// header in its one exception.
void RunCheck(const QString& Label, const std::function<void()>& Check, QString& Error) {
  try {
    Check();
  } catch (const Exception& e) {
    Error += Label + QStringLiteral(": ") + QString::fromUtf8(e.what()) + u'\r';
  }
}

void TestStrToDate() {
  TestStrToDate(TDateParsers{
      [](const QString& t) { return StrToDateDE(t); }, [](const QString& t) { return StrToDateFR(t); },
      [](const QString& t) { return StrToDateEN(t); }, [](const QString& t) { return StrToDateES(t); }});
}

// Every check runs even after one fails, so the final message lists all broken conversions, not
// just the first.
void TestStrToDate(const TDateParsers& Parsers) {
  QString error;
  for (const TDateCheck& check : kDateChecks) {
    RunCheck(
        QString::fromLatin1(check.Label),
        [&] {
          // The member pointer selects the parser field, which is then called; a parser that
          // raises is reported by RunCheck under the check's label.
          const TDateTime left = (Parsers.*check.Left)(QString::fromLatin1(check.LeftText));
          const TDateTime right = (Parsers.*check.Right)(QString::fromLatin1(check.RightText));
          if ((left == right) != check.Equal) {
            // The message comes out as the check's Message followed by the source name and Line in
            // parentheses.
            const TFormatArg args[] = {check.Message, kSelfTestSource, check.Line};
            throw EAssertionFailed(Format(QStringLiteral("%s (%s, Zeile %d)"), args).toStdString());
          }
        },
        error);
  }
  // One exception carries every failure; with no failures the test returns quietly.
  if (!error.isEmpty())
    throw Exception((QStringLiteral("Folgende DatumsUmwandlungen gehen schief! \r\r") + error).toStdString());
}

namespace {

// Windows-1252 where it differs from Latin-1 (bytes 0x80 to 0x9F); its five unassigned bytes map to the
// control characters of the same value, as Windows decodes them.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes outside 0x80 to 0x9F keep their value as the code point, which is Latin-1; only that range
// goes through the table. One byte always gives one code unit, so the text can be sized up front
// and filled in place.
QString DecodeWindows1252(QByteArrayView Bytes) {
  QString text(Bytes.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < Bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(Bytes[i]);
    text[i] = QChar(b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : char16_t(b));
  }
  return text;
}

// A trailing odd byte cannot form a code unit and becomes U+FFFD.
QString DecodeUtf16(QByteArrayView Bytes, bool BigEndian) {
  QString text;
  text.reserve(Bytes.size() / 2 + 1);
  // Each pair of bytes becomes one UTF-16 code unit; surrogate halves are copied as they are, so a
  // valid pair stays a pair in the QString. Example: little-endian bytes 0x41 0x00 give 0x0041,
  // "A".
  for (qsizetype i = 0; i + 1 < Bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(Bytes[i]);
    const auto second = static_cast<unsigned char>(Bytes[i + 1]);
    text += QChar(BigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first));
  }
  if (Bytes.size() % 2 != 0) text += QChar(QChar::ReplacementCharacter);
  return text;
}

// Ansi has no mark; its empty view lets MarkSize return 0 and keeps it out of mark detection.
QByteArrayView ByteOrderMarkOf(TTextEncoding Encoding) {
  switch (Encoding) {
    case TTextEncoding::Ansi:
      return {};
    case TTextEncoding::Utf8:
      return "\xEF\xBB\xBF";
    case TTextEncoding::Utf16LE:
      return "\xFF\xFE";
    case TTextEncoding::Utf16BE:
      return "\xFE\xFF";
  }
  // Reached only by a value outside the four enumerators.
  return {};
}

QString Decode(QByteArrayView Bytes, TTextEncoding Encoding) {
  switch (Encoding) {
    case TTextEncoding::Ansi:
      return DecodeWindows1252(Bytes);
    case TTextEncoding::Utf8:
      return QString::fromUtf8(Bytes);
    case TTextEncoding::Utf16LE:
      return DecodeUtf16(Bytes, false);
    case TTextEncoding::Utf16BE:
      return DecodeUtf16(Bytes, true);
  }
  return QString();
}

// Every line, the last one too, ends in CR LF; a lone CR or LF counts as a line end.
QString WithCrLfLines(const QString& Text) {
  QString lines;
  lines.reserve(Text.size() + Text.size() / 8 + 2);
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const QChar c = Text[i];
    if (c == u'\r' || c == u'\n') {
      lines += QStringLiteral("\r\n");
      if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
    } else {
      lines += c;
    }
  }
  if (!lines.isEmpty() && !lines.endsWith(QStringLiteral("\r\n"))) lines += QStringLiteral("\r\n");
  return lines;
}

// The file's bytes, at most MaxSize of them (no limit when negative).
QByteArray ReadFileBytes(const QString& FileName, qint64 MaxSize) {
  QFile file(FileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError(QStringLiteral("Datei %1 kann nicht geöffnet werden. %2")
                          .arg(FileName, file.errorString())
                          .toStdString());
  const qint64 size = file.size();
  // A limit is enforced before reading when the reported size already exceeds it; such a file is
  // not read at all.
  const bool tooLarge = MaxSize >= 0 && size > MaxSize;
  QByteArray bytes;
  if (MaxSize < 0) {
    // A negative MaxSize means no limit, which is what LoadTextFromFile asks for.
    bytes = file.readAll();
  } else if (!tooLarge) {
    // A read allocates all it asks for, so it asks for what the file holds, not for the limit: a buffer
    // of the limit for each small file costs more than parsing it. The byte past the size shows a file
    // that grew since, or a device that tells no size (a pipe, a file under /proc); it is then read on
    // up to one byte more than allowed.
    bytes = file.read(size + 1);
    // Reading a byte past the reported size shows there is more, so the rest is read up to the
    // limit. Together that is at most MaxSize + 1 bytes, enough for the check below to see the
    // overflow. Example: a pipe reporting size 0 under a 4 MiB limit yields one byte, then up to 4
    // MiB more.
    if (bytes.size() == size + 1 && size < MaxSize) bytes += file.read(MaxSize - size);
  }
  // A read error is reported before the size check, so an unreadable file never shows up as too
  // large.
  if (file.error() != QFileDevice::NoError)
    throw EReadError(QStringLiteral("Datei %1 kann nicht gelesen werden. %2")
                         .arg(FileName, file.errorString())
                         .toStdString());
  // Both the reported size and the bytes actually read are checked, because a file that grows
  // while being read passes the first test.
  if (tooLarge || (MaxSize >= 0 && bytes.size() > MaxSize))
    throw EReadError(
        QStringLiteral("Datei %1 ist größer als %2.").arg(FileName, ByteSizeText(MaxSize)).toStdString());
  return bytes;
}

// The encoding that LoadTextFromFile uses: the one given, else the byte-order mark's, else Ansi.
TTextEncoding EncodingOf(QByteArrayView Bytes, std::optional<TTextEncoding> Encoding) {
  // A given encoding wins even when the bytes carry a different mark; MarkSize then strips only
  // the given one's mark, and any other mark stays in the text.
  if (Encoding) return *Encoding;
  for (TTextEncoding marked : {TTextEncoding::Utf8, TTextEncoding::Utf16LE, TTextEncoding::Utf16BE})
    if (Bytes.startsWith(ByteOrderMarkOf(marked))) return marked;
  return TTextEncoding::Ansi;
}

qsizetype MarkSize(QByteArrayView Bytes, TTextEncoding Encoding) {
  const QByteArrayView mark = ByteOrderMarkOf(Encoding);
  return !mark.isEmpty() && Bytes.startsWith(mark) ? mark.size() : 0;
}

// Windows-1252 to UTF-8 in one pass; text that is all ASCII is handed back as it is.
QByteArray Windows1252ToUtf8(QByteArray Bytes) {
  const auto high = [](char b) { return static_cast<unsigned char>(b) >= 0x80; };
  if (std::none_of(Bytes.cbegin(), Bytes.cend(), high)) return Bytes;
  QByteArray utf8;
  // Reserving half again covers text whose high bytes are a minority; the array grows past that
  // when needed.
  utf8.reserve(Bytes.size() + Bytes.size() / 2);
  for (const char byte : std::as_const(Bytes)) {
    const auto b = static_cast<unsigned char>(byte);
    const char16_t c = b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : char16_t(b);
    // Every code unit from the table or Latin-1 lies below 0x10000, so one to three UTF-8 bytes
    // suffice. Example: byte 0xE9 gives 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | c >> 6);
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | c >> 12);
      utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

}  // namespace

void LoadTextFromFile(const QString& FileName, QString& Text, std::optional<TTextEncoding> Encoding) {
  const QByteArray bytes = ReadFileBytes(FileName, -1);
  const TTextEncoding encoding = EncodingOf(bytes, Encoding);
  // Text is assigned only after reading and decoding succeed, so a raise leaves it as it was.
  Text = WithCrLfLines(Decode(QByteArrayView(bytes).sliced(MarkSize(bytes, encoding)), encoding));
}

QByteArray LoadUtf8FromFile(const QString& FileName, qint64 MaxSize) {
  QByteArray bytes = ReadFileBytes(FileName, MaxSize);
  const TTextEncoding encoding = EncodingOf(bytes, std::nullopt);
  switch (encoding) {
    case TTextEncoding::Ansi:
      // Ansi also covers every file without a byte-order mark, so UTF-8 text without a mark is
      // re-encoded byte by byte as Windows-1252.
      return Windows1252ToUtf8(std::move(bytes));
    case TTextEncoding::Utf8:
      // The array is this function's own, so removing the mark moves the bytes in place.
      return bytes.remove(0, MarkSize(bytes, encoding));
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
      // UTF-16 goes through a QString and is re-encoded; a trailing odd byte reaches the UTF-8 as
      // U+FFFD.
      return Decode(QByteArrayView(bytes).sliced(MarkSize(bytes, encoding)), encoding).toUtf8();
  }
  return {};
}

// The larger unit is tried first. Example: 4 << 20 gives "4 MiB", 2048 gives "2 KiB", 1536 gives
// "1536 Bytes", and 0 or a negative count stays in Bytes.
QString ByteSizeText(qint64 Size) {
  if (Size > 0 && Size % (1 << 20) == 0) return QStringLiteral("%1 MiB").arg(Size >> 20);
  if (Size > 0 && Size % (1 << 10) == 0) return QStringLiteral("%1 KiB").arg(Size >> 10);
  return QStringLiteral("%1 Bytes").arg(Size);
}
