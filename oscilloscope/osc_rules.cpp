/*
 * Turns slider positions, stored settings and window places into usable values, and builds the
 * window caption. Each function works from its arguments alone. SweepFromSlider produces the Sweep
 * that MsPerDivision and SamplesPerDivision take; those two still raise a step below 1 to 1,
 * because a Sweep can also be filled in directly.
 */
#include "oscilloscope/osc_rules.h"

#include "app/buffer_rule.h"

#include <algorithm>

namespace osc {

Sweep SweepFromSlider(int position)
{
    const int p = std::clamp(position, SweepSliderMin, SweepSliderMax);
    // Step 1 occurs only at position 0: position 1 already gives 2 pixels per sample, and -1 gives
    // 2 samples per pixel.
    if (p > 0)
        return {true, p + 1};
    if (p == 0)
        return {true, 1};
    return {false, 1 - p};
}

double MsPerDivision(int px, const Sweep& sweep)
{
    const double ms = px / 44.0;
    const int step = std::max(1, sweep.step);
    // 44 pixels are 1 ms at step 1; step 4 makes that 0.25 ms in normal sweep and 4 ms in strobe.
    return sweep.normal ? ms / step : ms * step;
}

double SamplesPerDivision(int px, const Sweep& sweep)
{
    const int step = std::max(1, sweep.step);
    return sweep.normal ? static_cast<double>(px) / step : static_cast<double>(px) * step;
}

QString Caption(CaptionInput input, bool mic20db, bool eightBit, bool uncalibrated)
{
    QString in;
    switch (input) {
    case CaptionInput::Microphone:
        in = QStringLiteral("[Микрофон ") + (mic20db ? QStringLiteral("+20db ") : QString());
        break;
    case CaptionInput::Line:
        in = QStringLiteral("[Лин. вх. ");
        break;
    case CaptionInput::Wave:
        in = QStringLiteral("[Wave вх. ");
        break;
    }
    QString caption = QStringLiteral("Осцилограф ") + in +
                      (eightBit ? QStringLiteral(" 8x44100]") : QStringLiteral(" 16x44100]"));
    if (uncalibrated)
        caption += QStringLiteral(" не откалиброван");
    return caption;
}

StoredSettings ClampStored(StoredSettings s, QSize screen)
{
    const int maxW = screen.width() > 0 ? screen.width() : s.width;
    const int maxH = screen.height() > 0 ? screen.height() : s.height;
    // The inner max keeps the upper bound from dropping below the lower one, where std::clamp is
    // undefined: a screen 150 wide still gives 200.
    s.width = std::clamp(s.width, MinWindowWidth, std::max(MinWindowWidth, maxW));
    s.height = std::clamp(s.height, MinWindowHeight, std::max(MinWindowHeight, maxH));
    s.textSize = std::clamp(s.textSize, 1, 200);
    s.textStyle &= 15; // bold, italic, underline, strike-out
    s.gridWidth = std::clamp(s.gridWidth, 1, 4);
    s.lineWidth = std::clamp(s.lineWidth, 1, 4);
    s.syncLevel = std::clamp(s.syncLevel, 1, 8);
    s.meanCount = std::clamp(s.meanCount, 1, 11);
    s.bufOsc = std::clamp(s.bufOsc, 0, kv::MaxBufferSetting);
    return s;
}

bool PlaceReachable(const QRect& window, const QVector<QRect>& screens)
{
    if (window.isEmpty())
        return false;
    const int needW = std::min(GrabWidth, window.width());
    const int needH = std::min(GrabHeight, window.height());
    for (const QRect& screen : screens) {
        // Screens are judged one at a time: 30 pixels on each of two do not add up to the 40
        // needed.
        const QRect on = window.intersected(screen);
        if (on.width() >= needW && on.height() >= needH)
            return true;
    }
    return false;
}

} // namespace osc
