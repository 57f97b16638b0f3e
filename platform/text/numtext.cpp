#include "platform/text/numtext.h"

#include <cmath>

namespace kv {
double roundHalfEven(double x) { return std::nearbyint(x); }
QString floatToStr(double x) { return QString::number(x); }
double strToFloat(const QString& text, bool* ok) { if (ok) *ok = false; return 0; }
int strToInt(const QString& text, bool* ok) { if (ok) *ok = false; return 0; }
double strToFloatOrThrow(const QString& text) { return 0; }
int strToIntOrThrow(const QString& text) { return 0; }
} // namespace kv
