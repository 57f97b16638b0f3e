#pragma once
// The function generator window's rules that need no window: the typed-frequency filter and
// conversion, the frequency ranges and the accelerating auto-repeat. Plain values in and out.
#include <QString>

// Slider positions are half-hertz units.
inline constexpr int FgPositionMin = 20;  // 10 Hz

// Frequency ranges (Nmax.Tag).
enum FgRange : int { FgRangeMax = 0, FgRangeMid = 1, FgRangeMin = 2 };

struct FgRangeInfo {
    const char* caption;  // GBfreq caption (the blanks before "[" differ on purpose)
    int maxPosition;      // TBfreq.Max
    int startPosition;    // position set when the range is chosen
};
const FgRangeInfo& FgRangeOf(int range);

// The typed-text filter of efreq: digits stay; the first other character becomes the comma
// unless it would lead the text; every further non-digit, and any non-digit in first place,
// goes. "1000.5" -> "1000,5", "ab1" -> "1", "1a2b" -> "1,2". *commaPlaced tells whether a
// character was turned into the comma (the caret then goes to the end).
QString FgFilterFreqText(const QString& text, bool* commaPlaced = nullptr);

// The slider position for a typed frequency text: a fraction other than 0 or 0.5 becomes 0.5,
// then twice the frequency truncated, within 20..36000 (clamped as a real number first, so any
// size of number is safe). False when the text is no number.
bool FgTypedPosition(const QString& text, int& position);

// One auto-repeat step of the frequency slider from position p (0 outside the bands).
int FgFreqStep(int p);
// One auto-repeat step of the level slider: by bands when it has no grid (Max 65535), else 1.
int FgLevelStep(int p, int max);
// Interval of the auto-repeat timer after `steps` steps, or 0 to leave it as it is.
int FgRepeatInterval(int steps);
