#pragma once
// Format: fills a pattern with a list of values of mixed types. A specifier is
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with the types (either case) d (signed decimal), u (unsigned decimal), x (hexadecimal, upper-case
// digits), f (fixed point, 2 decimals unless a precision is given) and s (text); "%%" writes "%".
// The index (0-based) picks the value for this and the following specifiers; the width pads with blanks,
// on the left unless "-" is given; the precision is the least count of digits for d, u and x, the count
// of decimals for f and the greatest count of characters for s. Any thread.

#include <QString>
#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>

#include "common/FormatSettings.h"

// One value for Format: a text, an integer or a floating-point number.
class TFormatArg {
 public:
  enum class TKind { Text, Integer, Float };

  TFormatArg(const QString& Value) : FKind(TKind::Text), FText(Value) {}
  // UTF-8 text.
  TFormatArg(const char* Value) : FKind(TKind::Text), FText(QString::fromUtf8(Value)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TFormatArg(T Value)
      : FKind(TKind::Integer),
        FBits(static_cast<std::uint64_t>(Value)),
        FSigned(std::is_signed_v<T>),
        FWide(sizeof(T) > 4) {}
  template <std::floating_point T>
  TFormatArg(T Value) : FKind(TKind::Float), FFloat(static_cast<double>(Value)) {}

  TKind Kind() const { return FKind; }
  const QString& Text() const { return FText; }
  double Float() const { return FFloat; }
  // The integer for "%d": negative only when it came from a signed type.
  QString SignedDecimal() const;
  // The integer's bits for "%u" and "%x": a negative value of up to 32 bits counts as 32-bit two's
  // complement, a wider one as 64-bit.
  std::uint64_t UnsignedBits() const;

 private:
  TKind FKind;
  QString FText;
  double FFloat = 0;
  std::uint64_t FBits = 0;
  bool FSigned = false;
  bool FWide = false;
};

// Fmt with its specifiers replaced by Args, numbers written with the separators of Settings. A specifier
// whose value has another kind, an unknown or unfinished specifier, or too few values raise EConvertError
// naming Fmt.
QString Format(const QString& Fmt, std::span<const TFormatArg> Args, const TFormatSettings& Settings);

// Format under the process's settings.
QString Format(const QString& Fmt, std::span<const TFormatArg> Args);
