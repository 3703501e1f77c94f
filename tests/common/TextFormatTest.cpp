/*
 * Tests Format, a printf-like formatter over a vector of TFormatArg. FormatC runs each case with a
 * comma as decimal separator, so the output shows the separator comes from the settings. The tests
 * cover the output of each specifier, the error messages that quote the pattern, and how
 * non-finite and extreme doubles are written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/TextFormat.h"
#include "framework/Exceptions.h"
#include "tests/common/QStringPrinter.h"

namespace {

// All settings other than the decimal separator keep their defaults.
QString FormatC(const char* fmt, const std::vector<TFormatArg>& args) {
  TFormatSettings settings;
  settings.DecimalSeparator = u',';
  return Format(QString::fromUtf8(fmt), args, settings);
}

}  // namespace

TEST(Format, WritesEachSpecifierAsTheRunTimeDoes) {
  struct Case {
    const char* fmt;
    std::vector<TFormatArg> args;
    const char* expected;
  };
  // %u and %x show a negative int as 32 bits and a negative 64-bit value as 64 bits. A precision
  // on %d pads with zeros after the sign. In "%1:s %0:s %s", the plain %s continues after the last
  // index used and gives "b". 9.96 with %.1f carries over to 10,0.
  const Case cases[] = {
      {"%s - %u - %x", {"Fehler", 255, 255}, "Fehler - 255 - FF"},
      {"%s - %u - %x", {"e", -1, -1}, "e - 4294967295 - FFFFFFFF"},
      {"%u %X", {std::int64_t{-1}, std::int64_t{-2}}, "18446744073709551615 FFFFFFFFFFFFFFFE"},
      {"%d|%5d|%-5d|%.3d", {-7, 42, 42, -5}, "-7|   42|42   |-005"},
      {"%d", {std::uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {"%.2f|%f|%.0f|%.1f", {1.5, 2.0, 2.5, -0.04}, "1,50|2,00|3|0,0"},
      {"%.2f %.2f", {0.125, 2.675}, "0,13 2,67"},  // halves away from zero; 2.675 lies below 2.675
      {"%.2f", {-1234567.891}, "-1234567,89"},
      {"%8.3f|%-6.1f|", {3.14159, 2.0}, "   3,142|2,0   |"},
      {"%.1f", {9.96}, "10,0"},
      {"%s|%.2s|%4s|%-4s|", {"abc", "abc", "ab", "ab"}, "abc|ab|  ab|ab  |"},
      {"%1:s %0:s %s", {"a", "b", "c"}, "b a b"},
      {"100%% %s", {"x"}, "100% x"},
      {"%S/%D", {"x", 3}, "x/3"},
      {"ohne", {}, "ohne"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatC(c.fmt, c.args), QString::fromUtf8(c.expected)) << c.fmt;
}

TEST(Format, MismatchedUnknownOrMissingArgumentsRaiseAFormatErrorNamingThePattern) {
  struct Case {
    const char* fmt;
    std::vector<TFormatArg> args;
    const char* message;
  };
  // A type mismatch, an unknown letter, a trailing lone % or an oversized width give one message.
  // Too few arguments or an index past the end give the other.
  const Case cases[] = {
      {"%d", {"x"}, "Format '%d' ungültig oder nicht mit dem Argument vereinbar"},
      {"%s", {1}, "Format '%s' ungültig oder nicht mit dem Argument vereinbar"},
      {"%.2f", {1}, "Format '%.2f' ungültig oder nicht mit dem Argument vereinbar"},
      {"%x", {1.0}, "Format '%x' ungültig oder nicht mit dem Argument vereinbar"},
      {"%q", {1}, "Format '%q' ungültig oder nicht mit dem Argument vereinbar"},
      {"abc%", {1}, "Format 'abc%' ungültig oder nicht mit dem Argument vereinbar"},
      {"%999999999d", {1}, "Format '%999999999d' ungültig oder nicht mit dem Argument vereinbar"},
      {"%s %s", {"a"}, "Kein Argument für Format '%s %s'"},
      {"%5:s", {"a"}, "Kein Argument für Format '%5:s'"},
  };
  for (const Case& c : cases) {
    try {
      FormatC(c.fmt, c.args);
      ADD_FAILURE() << c.fmt << " raised nothing";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// NaN and the infinities become upper-case words. The smallest denormal rounds to zero, and 1e21
// is written in full digits without an exponent.
TEST(Format, NonFiniteNumbersAreWrittenAsWords) {
  EXPECT_EQ(
      FormatC("%f %f %f", {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}),
      QStringLiteral("NAN INF -INF"));
  EXPECT_EQ(FormatC("%.1f", {std::numeric_limits<double>::denorm_min()}), QStringLiteral("0,0"));
  EXPECT_EQ(FormatC("%.0f", {1e21}), QStringLiteral("1000000000000000000000"));
}
