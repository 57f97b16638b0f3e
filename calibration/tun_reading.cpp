#include "calibration/tun_reading.h"

#include <algorithm>
#include <cmath>

bool TunReadingFits(int amp, int ref, int noise, int step, bool boundFall)
{
    if (amp <= noise)
        return false; // the noise: no level at all
    if (ref <= 0)
        return true; // nothing to compare with
    const double slack = std::max({noise, step, 1});
    if (amp > ref * std::pow(10.0, TunRiseToleranceDb / 20.0) + slack)
        return false; // a rise
    if (boundFall && amp < ref * std::pow(10.0, -(TunRecordStepDb + TunMaxStepFallDb) / 20.0) - slack)
        return false; // a fall no fader step makes
    return true;
}

bool TunReadingSteady(int amp, int steadyAmp, int noise, int step)
{
    const double slack = std::max({noise, step, 1});
    return steadyAmp >= amp * std::pow(10.0, -TunSteadyToleranceDb / 20.0) - slack;
}

bool TunReadingUnresolved(int amp, int ref, int noise, int step)
{
    if (amp > noise || ref <= 0)
        return false;
    return ref * std::pow(10.0, -(TunRecordStepDb + TunMaxStepFallDb) / 20.0) <= noise + std::max(step, 1);
}

bool TunProbeUnresolved(int amp, int noise, int step) { return amp <= noise && step > 1; }

bool TunReadingAgrees(int amp, double expectedAmp, int sweptAmp, int noise, int step)
{
    if (!(expectedAmp > 0))
        return true; // nothing to hold it against
    const double slack = std::max({noise, step, 1});
    const double swept = sweptAmp > 0 ? expectedAmp * slack / sweptAmp : slack;
    const double tolerance = std::pow(10.0, TunCheckAgreementDb / 20.0);
    return amp <= expectedAmp * tolerance + slack + swept && amp >= expectedAmp / tolerance - slack - swept;
}

bool TunReadingFalls(int amp, int prevAmp, int noise, int step)
{
    return prevAmp <= 0 || amp <= prevAmp + std::max({noise, step, 1});
}

bool TunNoSignal(int amp, int noise, int step)
{
    return amp <= TunNoSignalFactor * std::max({noise, step, 1});
}
