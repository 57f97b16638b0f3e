#include "platform/audio/sim_chain.h"

#include <algorithm>

namespace kv::sim {

double FaderDb(int v)
{
    v = std::clamp(v, 0, 65535);
    return -1.5 * (31 - v / 2048);
}

double FaderGain(int v) { return std::pow(10.0, FaderDb(v) / 20.0); }

double LoadFactor(int load)
{
    if (load <= 0 || load >= SimLoadCount)
        return 1.0;
    double r = SimLoadOhms[load];
    return r / (r + SimSourceOhms);
}

ChainGains ComputeGains(const ChainControls& c)
{
    ChainGains g;
    double wave = c.waveMute ? 0.0 : FaderGain(c.waveVolume);
    double master = c.masterMute ? 0.0 : FaderGain(c.masterVolume);
    g.jack = wave * master * VoltsPerLsb;
    g.load = g.jack * LoadFactor(c.load);
    // Only the selected source reaches the converter; an analogue input sees the load voltage
    // when the cable goes to it (or the external signal in its place).
    double perJackUnit = 0; // converter LSB per output LSB at the jack (VoltsPerLsb cancels)
    switch (c.select) {
    case 0: // "Wave Out Mix": the digital wave mix before the master and the jack
        g.inFromOut = wave * FaderGain(c.recWaveVolume);
        return g;
    case 1:
        if (c.cable == SimCable::Mic)
            perJackUnit = (c.recMicBoost ? BoostFactor : 1.0) / MicFullScaleVolts * FaderGain(c.recMicVolume);
        break;
    case 2:
        if (c.cable == SimCable::Line)
            perJackUnit = 1.0 / LineFullScaleVolts * FaderGain(c.recLineVolume);
        break;
    default:
        break;
    }
    if (c.externalInput)
        g.inFromExt = perJackUnit / VoltsPerLsb;
    else
        g.inFromOut = wave * master * LoadFactor(c.load) * perJackUnit;
    return g;
}

double RunBlock(const ChainGains& g, const int* out, const float* ext, int n, float* loadVolts, double* convIn)
{
    double sumSq = 0;
    for (int i = 0; i < n; ++i) {
        double s = out ? double(out[i]) : 0.0;
        double v = s * g.load;
        sumSq += v * v;
        if (loadVolts)
            loadVolts[i] = float(v);
        if (convIn)
            convIn[i] = s * g.inFromOut + (ext ? double(ext[i]) * g.inFromExt : 0.0);
    }
    return sumSq;
}

} // namespace kv::sim
