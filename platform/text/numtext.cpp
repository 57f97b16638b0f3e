/*
 * Turns numbers into text with a decimal comma and back, with the same result in any locale. The
 * parsers scan the text by hand, return 0 and report failure through the optional ok flag; the
 * OrThrow variants turn that flag into a ConvertError. What floatToStr writes, strToFloat can
 * read, except for NAN and the infinities, which it refuses.
 */
#include "platform/text/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv {

double roundHalfEven(double x)
{
    // Follows the current floating-point rounding mode; in the default mode ties go to even, so
    // 2.5 gives 2 and 3.5 gives 4.
    return std::nearbyint(x);
}

QString floatToStr(double x)
{
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (x == 0)
        return QStringLiteral("0"); // also -0

    // 15 significant digits, correctly rounded: "d.dddddddddddddde[+-]xx".
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    std::string digits;
    digits.reserve(15);
    const char* p = buf;
    // Collecting just the digits skips the decimal separator, which snprintf takes from the
    // locale.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    // Taken from the printed text, so a carry in rounding is included: 0.9999999999999999 prints
    // as 1.00000000000000e+00 and gives "1".
    const int e10 = *p == 'e' ? std::atoi(p + 1) : 0; // x = d.ddd * 10^e10
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (x < 0)
        out += '-';
    const int n = int(digits.size());
    // Fixed notation while there are at most 15 integer digits and no more than three zeros
    // after the comma; exponent form beyond.
    if (e10 + 1 > 15 || e10 + 1 < -3) {
        // 1e15 has e10 = 15 and becomes "1E15", and 0.00001 becomes "1E-5", while 0.0001 stays
        // fixed as "0,0001".
        out += digits[0];
        if (n > 1) {
            out += ',';
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(e10);
    } else if (e10 >= 0) {
        // Pads with zeros up to the units place: 1200 has digits "12" and e10 = 3, which gives
        // "1200".
        for (int i = 0; i <= e10; ++i)
            out += i < n ? digits[i] : '0';
        if (n > e10 + 1) {
            out += ',';
            out.append(digits, e10 + 1, std::string::npos);
        }
    } else {
        out += "0,";
        // For 0.05, e10 is -2, so one zero goes in before the digit: "0,05".
        out.append(std::size_t(-e10 - 1), '0');
        out += digits;
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

namespace {

bool isBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

} // namespace

double strToFloat(const QString& text, bool* ok)
{
    // Cleared first, so every early return below reports failure. A caller passing null cannot
    // tell a failure from a real 0.
    if (ok)
        *ok = false;
    qsizetype i = 0, end = text.size();
    while (i < end && isBlank(text.at(i)))
        ++i;
    while (end > i && isBlank(text.at(end - 1)))
        --end;

    // Rebuilt in the C form for from_chars, which is locale-free.
    std::string c;
    c.reserve(std::size_t(end - i) + 1);
    bool negative = false;
    if (i < end && (text.at(i) == u'+' || text.at(i) == u'-')) {
        // The sign is kept out of the rebuilt text, because from_chars does not accept a leading
        // plus.
        negative = text.at(i) == u'-';
        ++i;
    }
    int mantissaDigits = 0;
    int integerDigits = 0; // significant digits before the comma (for the underflow test)
    bool seenNonZero = false;
    while (i < end && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9') {
        const char d = char(text.at(i).unicode());
        c += d;
        seenNonZero = seenNonZero || d != '0';
        // Leading zeros do not count: "007" has one integer digit here.
        if (seenNonZero)
            ++integerDigits;
        ++mantissaDigits;
        ++i;
    }
    int leadingFractionZeros = 0;
    if (i < end && text.at(i) == u',') {
        c += '.';
        ++i;
        while (i < end && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9') {
            const char d = char(text.at(i).unicode());
            if (!seenNonZero && d == '0')
                ++leadingFractionZeros;
            seenNonZero = seenNonZero || d != '0';
            c += d;
            ++mantissaDigits;
            ++i;
        }
    }
    // Digits on one side of the comma are enough: ",5" and "5," pass, a lone "," does not.
    if (mantissaDigits == 0)
        return 0;
    long long exponent = 0;
    if (i < end && (text.at(i) == u'E' || text.at(i) == u'e')) {
        c += 'e';
        ++i;
        bool expNegative = false;
        if (i < end && (text.at(i) == u'+' || text.at(i) == u'-')) {
            expNegative = text.at(i) == u'-';
            c += char(text.at(i).unicode());
            ++i;
        }
        const qsizetype expStart = i;
        while (i < end && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9') {
            c += char(text.at(i).unicode());
            // Capped so that a long run of digits cannot overflow; this copy serves just the range
            // decision below, and from_chars gets all the digits.
            if (exponent < 100000)
                exponent = exponent * 10 + (text.at(i).unicode() - '0');
            ++i;
        }
        if (i == expStart)
            return 0;
        if (expNegative)
            exponent = -exponent;
    }
    // Leftover characters refuse the whole text, so "1.5" with a point fails.
    if (i != end)
        return 0;

    double v = 0;
    const auto [ptr, ec] = std::from_chars(c.data(), c.data() + c.size(), v);
    if (ptr != c.data() + c.size())
        return 0;
    // from_chars reports too large and too small with the same code, so the decimal position of
    // the first significant digit decides. "1E400" gives 400 + 1 = 401 and is refused;
    // "0,001E-400" gives -400 - 2 = -402 and reads as 0.
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as 0 (the run-time library does the same); too large is refused.
        const long long magnitude = seenNonZero
            ? exponent + (integerDigits > 0 ? integerDigits : -leadingFractionZeros)
            : 0;
        if (seenNonZero && magnitude > 0)
            return 0;
        v = 0;
    } else if (ec != std::errc()) {
        return 0;
    }
    if (ok)
        *ok = true;
    return negative ? -v : v;
}

int strToInt(const QString& text, bool* ok)
{
    if (ok)
        *ok = false;
    qsizetype i = 0;
    const qsizetype end = text.size();
    // Only leading blanks are skipped; a trailing one fails in the digit loop.
    while (i < end && (text.at(i) == u' ' || text.at(i) == u'\t'))
        ++i;
    bool negative = false;
    if (i < end && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    bool hex = false;
    if (i < end && text.at(i) == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < end && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    }
    // Refuses empty text as well as a bare sign, "$" or "0x".
    if (i == end)
        return 0;
    std::uint64_t v = 0;
    for (; i < end; ++i) {
        const char16_t c = text.at(i).unicode();
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        v = v * (hex ? 16 : 10) + std::uint64_t(d);
        // Checked after each digit, so v never exceeds 32 bits before the next multiplication and
        // the 64-bit value cannot wrap.
        if (v > 0xFFFFFFFFull)
            return 0;
    }
    std::int64_t r;
    if (hex) {
        // The 32-bit pattern: "$FF000008" is a system colour, -16777208.
        std::uint32_t u = std::uint32_t(v);
        // Negated as unsigned, where wrapping is defined: "-$1" becomes 0xFFFFFFFF and reads as
        // -1.
        if (negative)
            u = 0u - u;
        r = std::int32_t(u);
    } else {
        // Negating in 64 bits before the range test lets "-2147483648" through while "2147483648"
        // is refused.
        r = negative ? -std::int64_t(v) : std::int64_t(v);
        if (r < INT32_MIN || r > INT32_MAX)
            return 0;
    }
    if (ok)
        *ok = true;
    return int(r);
}

double strToFloatOrThrow(const QString& text)
{
    bool ok = false;
    const double v = strToFloat(text, &ok);
    // The flag decides, not the value, since 0 is also a valid result.
    if (!ok)
        throw ConvertError("'" + text.toStdString() + "' is not a valid floating point value");
    return v;
}

int strToIntOrThrow(const QString& text)
{
    bool ok = false;
    const int v = strToInt(text, &ok);
    if (!ok)
        throw ConvertError("'" + text.toStdString() + "' is not a valid integer value");
    return v;
}

} // namespace kv
