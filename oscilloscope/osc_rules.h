#pragma once
// The oscilloscope window's plain rules: the sweep slider, the caption, the stored settings'
// ranges and whether a stored place can still be reached. Values in, values out.
#include <QRect>
#include <QString>
#include <QVector>

namespace osc {

// TBtpoint's range.
inline constexpr int SweepSliderMin = -21;
inline constexpr int SweepSliderMax = 20;

// What the sweep slider sets: normal (stretched) sweep with `step` pixels per sample, or strobe
// with `step` samples per pixel.
struct Sweep {
    bool normal = true;
    int step = 1;
    bool operator==(const Sweep&) const = default;
};

// p > 0: normal, p + 1 pixels per sample; 0: one pixel per sample; p < 0: strobe, 1 - p samples
// per pixel. Positions beyond the slider's range count as its ends.
Sweep SweepFromSlider(int position);

// Milliseconds per division of px pixels (44 samples per ms, as the texts count them).
double MsPerDivision(int px, const Sweep& sweep);

// Samples one division of px pixels shows.
double SamplesPerDivision(int px, const Sweep& sweep);

// The input the caption names.
enum class CaptionInput { Microphone, Line, Wave };

// "Осцилограф [Лин. вх.  16x44100]", with "+20db " after "Микрофон " when the switch is on and
// " не откалиброван" at the end while the input is uncalibrated.
QString Caption(CaptionInput input, bool mic20db, bool eightBit, bool uncalibrated);

// Values of section "Fosc" + CardKey (and "bfosc") as read; ClampStored brings each into the
// range the window can use.
struct StoredSettings {
    int width = 500;
    int height = 240;
    int textSize = 8;
    int textStyle = 0;
    int gridWidth = 1;
    int lineWidth = 1;
    int syncLevel = 1; // Ns1pop
    int meanCount = 1; // Nm1pop
    int bufOsc = 2;    // bfosc
    bool operator==(const StoredSettings&) const = default;
};

inline constexpr int MinWindowWidth = 200;
inline constexpr int MinWindowHeight = 120;

// screen: the size the window may take at most (the available screen); an empty one limits
// nothing but the minimum.
StoredSettings ClampStored(StoredSettings s, QSize screen);

// Least part of a window that must lie on one screen's available area for the user to get hold
// of it (and drag it back).
inline constexpr int GrabWidth = 40;
inline constexpr int GrabHeight = 20;

// True when the window's rectangle overlaps one of the screens' available areas by at least
// GrabWidth x GrabHeight (or by the whole window where it is smaller than that).
bool PlaceReachable(const QRect& window, const QVector<QRect>& screens);

} // namespace osc
