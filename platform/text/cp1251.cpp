#include "platform/text/cp1251.h"

namespace kv {
QString fromCp1251(const QByteArray& bytes) { return QString::fromLatin1(bytes); }
QString fromCp1251(const char* bytes, qsizetype length) { return QString::fromLatin1(bytes, length); }
QByteArray toCp1251(const QString& text) { return text.toLatin1(); }
char16_t fromCp1251Char(unsigned char byte) { return byte; }
char toCp1251Char(char16_t ch) { return char(ch); }
QString upperCase(const QString& text) { return text.toUpper(); }
QString lowerCase(const QString& text) { return text.toLower(); }
bool sameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
int compareText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive); }
unsigned char upperCp1251(unsigned char byte) { return byte; }
bool sameTextCp1251(const char* a, qsizetype aLength, const char* b, qsizetype bLength) { return false; }
} // namespace kv
