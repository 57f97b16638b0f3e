#pragma once
// Code page 1251 at the file boundary, and the letter case rules of the program.
// Text lives in QString; every file the program reads or writes is 8-bit code page 1251.
#include <QByteArray>
#include <QString>

namespace kv {

// Bytes of code page 1251 to Unicode. Every byte maps (the one unassigned byte 0x98 to U+0098),
// so any file reads, and fromCp1251(toCp1251(x)) gives x back for any text the page can hold.
QString fromCp1251(const QByteArray& bytes);
QString fromCp1251(const char* bytes, qsizetype length);

// Unicode to code page 1251; a character the page does not have becomes "?".
QByteArray toCp1251(const QString& text);

// One character either way; fromCp1251Char never fails, toCp1251Char gives '?' when unmappable.
char16_t fromCp1251Char(unsigned char byte);
char toCp1251Char(char16_t ch);

// Upper and lower case of Latin and Cyrillic (including Ё, Ў, Є, Ї, І, Ґ, Ђ, Љ, ...), one
// character for one character. A letter whose other case the code page lacks stays as it is,
// so the case change of a text the page can hold is again a text the page can hold.
QString upperCase(const QString& text);
QString lowerCase(const QString& text);

// Case-insensitive comparison in the sense of upperCase; otherwise exact (blanks count).
bool sameText(const QString& a, const QString& b);
// <0, 0, >0 on the upper-cased texts, in UTF-16 order.
int compareText(const QString& a, const QString& b);

// The same case rules on code page 1251 bytes (the settings file compares its names this way).
unsigned char upperCp1251(unsigned char byte);
bool sameTextCp1251(const char* a, qsizetype aLength, const char* b, qsizetype bLength);

} // namespace kv
