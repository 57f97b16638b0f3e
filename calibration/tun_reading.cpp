#include "calibration/tun_reading.h"

#include <algorithm>
#include <cmath>

namespace {

// A reading's own uncertainty: the noise floor or the capture's step, whichever is larger.
double slackOf(int noise, int step) { return std::max({noise, step, 1}); }

// The ratio of the largest fall one fader step makes below the last row.
double largestStepFall() { return std::pow(10.0, -(TunRecordStepDb + TunMaxStepFallDb) / 20.0); }

} // namespace

bool TunReadingFits(int amp, int ref, int noise, int step, bool boundFall)
{
    if (amp <= noise)
        return false; // the noise: no level at all
    if (ref <= 0)
        return true; // nothing to compare with
    const double slack = slackOf(noise, step);
    if (amp > ref * std::pow(10.0, TunRiseToleranceDb / 20.0) + slack)
        return false; // a rise
    if (boundFall && amp < ref * largestStepFall() - slack)
        return false; // a fall no fader step makes
    return true;
}

bool TunReadingSteady(int amp, int steadyAmp, int noise, int step)
{
    const double slack = slackOf(noise, step);
    return steadyAmp >= amp * std::pow(10.0, -TunSteadyToleranceDb / 20.0) - slack;
}

bool TunReadingUnresolved(int amp, int ref, int noise, int step)
{
    if (amp > noise || ref <= 0)
        return false;
    return ref * largestStepFall() <= noise + std::max(step, 1);
}

bool TunProbeUnresolved(int amp, int noise, int step) { return amp <= noise && step > 1; }

bool TunReadingAgrees(int amp, double expectedAmp, int sweptAmp, int noise, int step)
{
    if (!(expectedAmp > 0))
        return true; // nothing to hold it against
    const double slack = slackOf(noise, step);
    const double swept = sweptAmp > 0 ? expectedAmp * slack / sweptAmp : slack;
    const double tolerance = std::pow(10.0, TunCheckAgreementDb / 20.0);
    return amp <= expectedAmp * tolerance + slack + swept && amp >= expectedAmp / tolerance - slack - swept;
}

bool TunReadingFalls(int amp, int prevAmp, int noise, int step)
{
    return prevAmp <= 0 || amp <= prevAmp + slackOf(noise, step);
}

bool TunNoSignal(int amp, int noise, int step)
{
    return amp <= TunNoSignalFactor * slackOf(noise, step);
}
