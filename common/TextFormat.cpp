/*
 * Formats values through a printf-like pattern. Format walks the pattern one character at a time
 * and parses each specifier, which has the form of an optional index and ":", an optional "-",
 * width, "." precision and a type letter. It takes the arguments in order, checks each one's kind
 * against the letter, builds the field and pads it with spaces. Fixed-point numbers are written
 * from their exact binary expansion and rounded in the digits, so the result does not depend on
 * the platform's printf.
 */
#include "common/TextFormat.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "framework/Exceptions.h"

namespace {

// Widths, precisions and indices above this are treated as a broken pattern rather than a request
// for megabytes of padding.
constexpr int kMaxNumberInSpecifier = 1 << 16;
// Fractional digits that write every double exactly (2^-1074 is the smallest one).
constexpr int kExactFractionDigits = 1074;

[[noreturn]] void RaiseInvalid(const QString& Fmt) {
  throw EConvertError(
      QStringLiteral("Format '%1' ungültig oder nicht mit dem Argument vereinbar").arg(Fmt).toStdString());
}

[[noreturn]] void RaiseMissing(const QString& Fmt) {
  throw EConvertError(QStringLiteral("Kein Argument für Format '%1'").arg(Fmt).toStdString());
}

// Digits increased by one in their last place, carrying to the left ("99" gives "100").
void IncrementDigits(std::string& digits) {
  // The point is skipped so that the carry runs across it. Example: "0.99" gives "1.00", and "9.9"
  // gives "10.0".
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it == '.') continue;
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Value with Decimals digits behind DecimalSeparator, rounded half away from zero from its exact binary
// value; no minus sign when the rounded value is zero.
QString FixedText(double Value, int Decimals, QChar DecimalSeparator) {
  if (std::isnan(Value)) return QStringLiteral("NAN");
  if (std::isinf(Value)) return Value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
  // 400 characters hold the integer part of the largest double and the point. The fraction always
  // gets 1074 digits, which is exact for every double.
  char exact[400 + kExactFractionDigits];
  const auto written = std::to_chars(exact, exact + sizeof exact, std::fabs(Value), std::chars_format::fixed,
                                     kExactFractionDigits);
  std::string digits(exact, written.ptr);
  const std::size_t point = digits.find('.');
  const std::size_t kept = std::min<std::size_t>(Decimals, kExactFractionDigits);
  // The first dropped digit decides the rounding. Because the digits are exact, 2.675 (stored just
  // below it) gives "2.67" with 2 decimals.
  const bool roundUp = kept < kExactFractionDigits && digits[point + 1 + kept] >= '5';
  digits.resize(Decimals == 0 ? point : point + 1 + kept);
  if (roundUp) IncrementDigits(digits);
  digits.append(static_cast<std::size_t>(Decimals) - kept, '0');
  // A value that rounds to all zeros loses its sign: -0.001 with 2 decimals gives "0.00".
  const bool zero = digits.find_first_not_of("0.") == std::string::npos;
  QString text = QString::fromLatin1(digits);
  if (Decimals > 0) text.replace(text.size() - Decimals - 1, 1, DecimalSeparator);
  if (Value < 0 && !zero) text.prepend(u'-');
  return text;
}

// Digits with leading zeros up to MinDigits; a minus sign stays in front.
QString WithMinDigits(QString Digits, int MinDigits) {
  const bool negative = Digits.startsWith(u'-');
  const qsizetype count = Digits.size() - (negative ? 1 : 0);
  // Example: "-5" with 3 digits gives "-005".
  if (count < MinDigits) Digits.insert(negative ? 1 : 0, QString(MinDigits - count, u'0'));
  return Digits;
}

// Reads the decimal number at Fmt[Pos], if any, and moves Pos behind it.
std::optional<int> ReadNumber(const QString& Fmt, qsizetype& Pos) {
  if (Pos >= Fmt.size() || Fmt[Pos] < u'0' || Fmt[Pos] > u'9') return std::nullopt;
  int value = 0;
  while (Pos < Fmt.size() && Fmt[Pos] >= u'0' && Fmt[Pos] <= u'9') {
    value = value * 10 + (Fmt[Pos].unicode() - u'0');
    // The limit is checked on each digit, so a long digit string raises before the int can
    // overflow.
    if (value > kMaxNumberInSpecifier) RaiseInvalid(Fmt);
    ++Pos;
  }
  return value;
}

}  // namespace

QString TFormatArg::SignedDecimal() const {
  return FSigned ? QString::number(static_cast<std::int64_t>(FBits)) : QString::number(FBits);
}

std::uint64_t TFormatArg::UnsignedBits() const {
  const bool negative = FSigned && static_cast<std::int64_t>(FBits) < 0;
  // A negative value that is not wide keeps only its low 32 bits: -1 gives 4294967295 for %u and
  // "FFFFFFFF" for %x.
  return negative && !FWide ? FBits & 0xFFFFFFFFu : FBits;
}

QString Format(const QString& Fmt, std::span<const TFormatArg> Args, const TFormatSettings& Settings) {
  QString result;
  std::size_t next = 0;
  qsizetype pos = 0;
  while (pos < Fmt.size()) {
    const QChar c = Fmt[pos++];
    if (c != u'%') {
      result += c;
      continue;
    }
    if (pos < Fmt.size() && Fmt[pos] == u'%') {
      result += u'%';
      ++pos;
      continue;
    }
    std::optional<int> width = ReadNumber(Fmt, pos);
    // A number followed by ":" is an argument index, not a width. Example: "%1:s" takes Args[1],
    // and later specifiers go on from Args[2].
    if (width && pos < Fmt.size() && Fmt[pos] == u':') {
      next = static_cast<std::size_t>(*width);
      ++pos;
      width.reset();
    }
    bool leftAlign = false;
    // The "-" is only taken before a width; "%5-s" ends up with "-" as its type letter and raises.
    if (!width && pos < Fmt.size() && Fmt[pos] == u'-') {
      leftAlign = true;
      ++pos;
    }
    if (!width) width = ReadNumber(Fmt, pos);
    std::optional<int> precision;
    if (pos < Fmt.size() && Fmt[pos] == u'.') {
      ++pos;
      // A point without digits means precision 0.
      precision = ReadNumber(Fmt, pos).value_or(0);
    }
    if (pos >= Fmt.size()) RaiseInvalid(Fmt);
    const char16_t type = Fmt[pos++].toLower().unicode();
    if (type != u'd' && type != u'u' && type != u'x' && type != u'f' && type != u's') RaiseInvalid(Fmt);
    if (next >= Args.size()) RaiseMissing(Fmt);
    const TFormatArg& arg = Args[next++];

    QString field;
    const bool wantsInteger = type == u'd' || type == u'u' || type == u'x';
    if (wantsInteger) {
      if (arg.Kind() != TFormatArg::TKind::Integer) RaiseInvalid(Fmt);
      if (type == u'd') field = arg.SignedDecimal();
      if (type == u'u') field = QString::number(arg.UnsignedBits());
      if (type == u'x') field = QString::number(arg.UnsignedBits(), 16).toUpper();
      // The precision of an integer is its minimum digit count, not a cut.
      field = WithMinDigits(field, precision.value_or(0));
    } else if (type == u'f') {
      if (arg.Kind() != TFormatArg::TKind::Float) RaiseInvalid(Fmt);
      // Without a precision, floats get 2 decimals.
      field = FixedText(arg.Float(), precision.value_or(2), Settings.DecimalSeparator);
    } else {
      if (arg.Kind() != TFormatArg::TKind::Text) RaiseInvalid(Fmt);
      field = precision ? arg.Text().left(*precision) : arg.Text();
    }
    // The width only pads, never truncates: "%2d" with 12345 gives all five digits.
    const int padding = width.value_or(0) - static_cast<int>(field.size());
    if (padding > 0) {
      if (leftAlign)
        field.append(QString(padding, u' '));
      else
        field.prepend(QString(padding, u' '));
    }
    result += field;
  }
  return result;
}

QString Format(const QString& Fmt, std::span<const TFormatArg> Args) {
  return Format(Fmt, Args, ProcessFormatSettings());
}
