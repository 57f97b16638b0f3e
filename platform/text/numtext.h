#pragma once
// Number texts: a decimal comma always, whatever the system locale; rounding half to even.
#include <QString>

#include <stdexcept>

namespace kv {

// Rounds to the nearest integer, halves to even (std::nearbyint in the default rounding mode).
double roundHalfEven(double x);

// The general float text: the shortest form with at most 15 significant digits, decimal comma,
// no trailing zeros. Fixed notation while the decimal exponent allows it (0,0001 .. 15 integer
// digits), otherwise "1,5E-7" / "1E15" (no "+", no leading exponent zeros). Never "-0".
// Not-a-number and infinities give "NAN", "INF", "-INF".
QString floatToStr(double x);

// Parses a float text: optional blanks around, optional sign, digits with an optional decimal
// comma (",5" and "5," read), optional exponent "E"/"e" with optional sign. A point, thousands
// separators, hexadecimal, "INF" and "NAN" are refused. *ok (when given) tells success;
// on failure the result is 0.
double strToFloat(const QString& text, bool* ok = nullptr);

// Parses a 32-bit integer text: optional leading blanks, optional sign, then decimal digits, or
// hexadecimal after "$", "0x" or "0X" (up to 8 digits, read as the 32-bit pattern: "$FF000008"
// is -16777208). Nothing may follow. Decimal values outside the 32-bit range are refused.
// *ok (when given) tells success; on failure the result is 0.
int strToInt(const QString& text, bool* ok = nullptr);

// The conversions of the run-time library that raise; their messages name the text.
struct ConvertError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
double strToFloatOrThrow(const QString& text); // "'x' is not a valid floating point value"
int strToIntOrThrow(const QString& text);      // "'x' is not a valid integer value"

} // namespace kv
