/*
 * Converts text between 8-bit code page bytes and UTF-16, and folds letter case for both forms.
 * Everything derives from kHigh: on first use, tables() builds the reverse map and then the byte
 * case maps from it. The QString case functions go through mapCase, while the byte functions read
 * the upper map directly, so names in a file's raw bytes can be compared without decoding them.
 */
#include "platform/text/cp1251.h"

#include <QChar>

#include <array>
#include <cstdint>

namespace kv {
namespace {

// Bytes 0x80..0xFF of code page 1251; 0x98 is unassigned and kept as U+0098.
constexpr char16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Built once: Unicode -> byte (0 = not in the page, except U+0000 itself), and the byte case maps.
struct Tables {
    // Has an entry for each 16-bit value, so any char16_t can index it without a range check.
    std::array<std::uint8_t, 0x10000> toByte{};
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};

    // The first loop must finish before the second starts, because caseOf looks up the other-case
    // letter in toByte.
    Tables()
    {
        for (int b = 0; b < 256; ++b)
            toByte[b < 0x80 ? b : kHigh[b - 0x80]] = std::uint8_t(b);
        for (int b = 0; b < 256; ++b) {
            const char16_t c = b < 0x80 ? char16_t(b) : kHigh[b - 0x80];
            // Byte 0xE0 is U+0430, its capital U+0410 is byte 0xC0, so upper[0xE0] = 0xC0. Byte
            // 0xB5 (U+00B5) has its capital outside the page and maps to itself.
            upper[b] = caseOf(b, QChar::toUpper(c));
            lower[b] = caseOf(b, QChar::toLower(c));
        }
    }
    // The byte of the other case, or the byte itself when the page lacks it.
    unsigned char caseOf(int b, char32_t other) const
    {
        if (other > 0xFFFF)
            return (unsigned char)b;
        const std::uint8_t ob = toByte[other];
        // A zero entry means absent, except for U+0000, whose byte really is 0.
        return (ob != 0 || other == 0) ? ob : (unsigned char)b;
    }
};

const Tables& tables()
{
    // Built on the first call, so initialisation order between source files does not matter.
    static const Tables t;
    return t;
}

// The ASCII test comes first because U+0000 has a zero entry and would otherwise count as absent.
bool inPage(char16_t c)
{
    return c < 0x80 || tables().toByte[c] != 0;
}

// Changes each UTF-16 unit in place, so the length stays the same. Surrogates are left alone,
// since half a pair has no case of its own.
QString mapCase(const QString& text, bool up)
{
    const Tables& t = tables();
    QString r = text;
    for (QChar& qc : r) {
        const char16_t c = qc.unicode();
        if (inPage(c)) {
            const unsigned char b = c < 0x80 ? (unsigned char)c : t.toByte[c];
            qc = QChar(fromCp1251Char(up ? t.upper[b] : t.lower[b]));
        } else if (!qc.isSurrogate()) {
            // Outside the page: Unicode's simple one-to-one mapping.
            const char32_t m = up ? QChar::toUpper(char32_t(c)) : QChar::toLower(char32_t(c));
            if (m <= 0xFFFF)
                qc = QChar(char16_t(m));
        }
    }
    return r;
}

} // namespace

char16_t fromCp1251Char(unsigned char byte)
{
    return byte < 0x80 ? char16_t(byte) : kHigh[byte - 0x80];
}

char toCp1251Char(char16_t ch)
{
    if (ch < 0x80)
        return char(ch);
    // ASCII, including U+0000, has already returned, so 0 here can only mean unmappable.
    const std::uint8_t b = tables().toByte[ch];
    return b != 0 ? char(b) : '?';
}

QString fromCp1251(const char* bytes, qsizetype length)
{
    QString r(length, Qt::Uninitialized);
    QChar* out = r.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = QChar(fromCp1251Char((unsigned char)bytes[i]));
    return r;
}

QString fromCp1251(const QByteArray& bytes)
{
    return fromCp1251(bytes.constData(), bytes.size());
}

QByteArray toCp1251(const QString& text)
{
    // One byte per UTF-16 unit is the upper bound; each surrogate pair needs one less, hence the
    // final truncate.
    QByteArray r(text.size(), Qt::Uninitialized);
    char* out = r.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character, so one "?".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        out[n++] = toCp1251Char(c.unicode());
    }
    r.truncate(n);
    return r;
}

QString upperCase(const QString& text) { return mapCase(text, true); }
QString lowerCase(const QString& text) { return mapCase(text, false); }

bool sameText(const QString& a, const QString& b)
{
    // Comparing sizes first is a valid shortcut because upper-casing never changes the length.
    return a.size() == b.size() && compareText(a, b) == 0;
}

int compareText(const QString& a, const QString& b)
{
    // The order is by code unit, not alphabetical: U+0401 sorts before U+0410.
    return upperCase(a).compare(upperCase(b), Qt::CaseSensitive);
}

unsigned char upperCp1251(unsigned char byte)
{
    return tables().upper[byte];
}

bool sameTextCp1251(const char* a, qsizetype aLength, const char* b, qsizetype bLength)
{
    if (aLength != bLength)
        return false;
    // Indexes are cast to unsigned char because a plain char of 0x80 or above may be negative.
    const auto& up = tables().upper;
    for (qsizetype i = 0; i < aLength; ++i)
        if (a[i] != b[i] && up[(unsigned char)a[i]] != up[(unsigned char)b[i]])
            return false;
    return true;
}

} // namespace kv
