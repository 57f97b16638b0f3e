#include "funcgen/fg_synth.h"

#include "app/random.h"

namespace {

inline void Put16(std::uint8_t* p, std::int32_t v)
{
    const auto w = static_cast<std::uint16_t>(v);  // the low 16 bits
    p[0] = static_cast<std::uint8_t>(w & 0xFF);
    p[1] = static_cast<std::uint8_t>(w >> 8);
}

// The noise magnitudes: r = R(A) as a signed 16-bit value, b = R(A) as an unsigned byte.
inline int Mag16(double a) { return Low16(RoundTone(a)); }
inline int Mag8(double a) { return Low8(RoundTone(a)); }

}  // namespace

void FgSynth::Fill(const FgSynthInputs& in, std::uint8_t* out, std::size_t samples, int bits)
{
    const bool wide = bits == 16;
    int wave = in.wave->load(std::memory_order_relaxed);
    if (wave > FgNoise || wave < 0) {
        wave = FgSine;
        in.wave->store(FgSine, std::memory_order_relaxed);
    }

    if (wave == FgNoise) {
        // No period: the stepping state is left as it is; any other waveform restarts later.
        recordedWave = FgNoise;
        for (std::size_t i = 0; i < samples; ++i) {
            const double a = in.amplitude->load(std::memory_order_relaxed);
            const int d = RandomU(5);
            if (wide) {
                const int r = Mag16(a);
                const std::int32_t v = d == 0 ? r : (d <= 2 ? RandomU(r + 1) : -RandomU(r + 1));
                Put16(out + 2 * i, v);
            } else {
                const int b = Mag8(a);
                // d = 0 gives the byte b itself, below the midpoint: the level lists allow
                // for the lower noise level of 8-bit noise.
                const std::int32_t v = d == 0 ? b : (d <= 2 ? 128 + RandomU(b + 1) : 128 - RandomU(b + 1));
                out[i] = Low8(v);
            }
        }
        return;
    }

    const double freq = in.freq->load(std::memory_order_relaxed);
    const auto shape = static_cast<ToneWave>(wave);
    const double q = QuarterLength(in.rate, freq);
    const double step = shape == ToneWave::Triangle
                            ? TriangleStep(in.amplitude->load(std::memory_order_relaxed), q)
                            : AngleStep(q);
    if (wave != recordedWave || freq != recordedFreq) {
        tone.Restart(kToneStartCarry);
        recordedWave = wave;
        recordedFreq = freq;
    }

    auto amplitude = [&] { return in.amplitude->load(std::memory_order_relaxed); };
    if (wide) {
        tone.Run(samples, shape, step, amplitude, [&](std::size_t i, int quarter, double x, double a) {
            std::int32_t v;
            if (shape == ToneWave::NoiseTone)
                v = QuarterSign(quarter) * RandomU(Mag16(a) + 1);
            else
                v = ToneValue(shape, quarter, x, a);
            Put16(out + 2 * i, v);
        });
    } else {
        tone.Run(samples, shape, step, amplitude, [&](std::size_t i, int quarter, double x, double a) {
            std::int32_t v;
            if (shape == ToneWave::NoiseTone)
                v = 128 + QuarterSign(quarter) * RandomU(Mag8(a) + 1);
            else
                v = ToneByteValue(shape, quarter, x, a);
            out[i] = Low8(v);
        });
    }
}
