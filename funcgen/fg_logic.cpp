/*
 * Turns typed frequency text into slider positions and gives the step sizes for moving the
 * sliders. Positions count half-hertz, so 36000 is 18000 Hz. The functions keep no state between
 * calls.
 */
#include "funcgen/fg_logic.h"

#include "platform/text/numtext.h"

#include <cmath>

const FgRangeInfo& FgRangeOf(int range)
{
    static const FgRangeInfo ranges[] = {
        {"Св-ва сигнала [10-18000гц]", 36000, 2000},
        {"Св-ва сигнала  [10-1800гц]", 3600, 200},
        {"Св-ва сигнала   [10-180гц]", 360, 20},
    };
    // An unknown range falls back to the widest one.
    return ranges[range >= 0 && range <= 2 ? range : 0];
}

QString FgFilterFreqText(const QString& text, bool* commaPlaced)
{
    QString out;
    bool comma = false, placed = false;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            out += c;
        } else if (!out.isEmpty() && !comma) {
            // The first non-digit after a digit becomes the comma and later ones are dropped:
            // "1.5.2" gives "1,52", ".5" gives "5".
            comma = true;
            placed = placed || c != u',';
            out += u',';
        }
    }
    if (commaPlaced)
        *commaPlaced = placed;
    return out;
}

bool FgTypedPosition(const QString& text, int& position)
{
    bool ok = false;
    double f = kv::strToFloat(text, &ok);
    if (!ok || std::isnan(f))
        return false;
    const double whole = std::trunc(f);
    const double frac = f - whole;
    // Any other fraction becomes one half: 100.2 turns into 100.5, position 201.
    if (frac != 0.0 && frac != 0.5)
        f = whole + 0.5;
    double p = std::trunc(2.0 * f);
    // Limited while still a double, since converting a huge value to int would be undefined.
    if (p > 36000.0)
        p = 36000.0;
    if (p < FgPositionMin)
        p = FgPositionMin;
    position = static_cast<int>(p);
    return true;
}

int FgFreqStep(int p)
{
    if (p >= 20 && p <= 400)
        return 10;
    if (p >= 401 && p <= 2000)
        return 20;
    if (p >= 2001 && p <= 10000)
        return 60;
    if (p >= 10001 && p <= 20000)
        return 100;
    if (p >= 20001 && p <= 36000)
        return 200;
    // Outside 20..36000 there is no step.
    return 0;
}

int FgLevelStep(int p, int max)
{
    // The bands apply just to a slider with the full 16-bit span; others move by 1.
    if (max != 65535)
        return 1;
    if (p >= 0 && p <= 400)
        return 10;
    if (p >= 401 && p <= 2000)
        return 20;
    if (p >= 2001 && p <= 10000)
        return 60;
    if (p >= 10001 && p <= 20000)
        return 100;
    if (p >= 20001 && p <= 36000)
        return 200;
    if (p >= 36001 && p <= 65535)
        return 500;
    return 0;
}

int FgRepeatInterval(int steps)
{
    // Other counts, odd ones included, give 0.
    switch (steps) {
    case 2: return 250;
    case 4: return 70;
    case 6: return 10;
    default: return 0;
    }
}
