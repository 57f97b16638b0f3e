#include "proggen/synth.h"

#include "app/tonestep.h"

#include "app/random.h"
#include "platform/text/numtext.h"
#include "proggen/wavfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace prg {

namespace {

// Largest DigitalAmplitude; keeps a wild grid value from overflowing the sums.
constexpr double kMaxAmplitude = 32767.0;

// Output block: samples reach the file about 2000 bytes at a time.
constexpr int kBlockBytes = 2000;
constexpr int kBlockFlushAfter = 1994;

double R(double x)
{
    return std::nearbyint(x);
}

struct Command {
    QChar Form;
    double Freq = 0;
    double Level = 0;
    int Duration = 0;
};

// The fields of one list entry, read back through the checker so that lists that did not come
// from a checked program cannot ask for absurd lengths or amplitudes.
bool readCommand(const CommandLists& lists, int q, const LevelRef& ref, Command& out)
{
    const QString& form = lists.CmdForm[q];
    if (form.size() != 1)
        return false;
    const QString text = form + lists.CmdFreq[q] + u'_' + lists.CmdLevel[q] + u'_'
        + lists.CmdDuration[q];
    if (!CheckCommand(text, ref).Text.isEmpty())
        return false;
    out.Form = form[0];
    out.Freq = kv::strToInt(lists.CmdFreq[q]);
    out.Level = kv::strToFloat(lists.CmdLevel[q]);
    out.Duration = kv::strToInt(lists.CmdDuration[q]);
    return true;
}

QStringView segmentOf(const QString& index)
{
    const qsizetype comma = index.indexOf(u',');
    return QStringView(index).left(comma < 0 ? index.size() : comma);
}

bool appendSegment(WorkFile& file, const std::vector<std::int64_t>& samples, int bits)
{
    char block[kBlockBytes];
    int pending = 0;
    for (const std::int64_t s : samples) {
        if (bits == 16) {
            const auto v = static_cast<std::uint16_t>(s); // the low 16 bits
            block[pending++] = static_cast<char>(v & 0xFF);
            block[pending++] = static_cast<char>(v >> 8);
        } else {
            block[pending++] = static_cast<char>((static_cast<std::uint8_t>(s) + 128) & 0xFF);
        }
        if (pending > kBlockFlushAfter) {
            if (!file.Append(block, static_cast<std::size_t>(pending)))
                return false;
            pending = 0;
        }
    }
    if (pending > 0 && !file.Append(block, static_cast<std::size_t>(pending)))
        return false;
    return PatchWavHeader(file, 1, bits) >= 0;
}

// Sine, square and triangle through the shared quarter-period stepping; each command starts a
// new wave at quarter 1. Costs one sine or cosine per sample of a sine.
std::int64_t addTone(std::vector<std::int64_t>& samples, ToneWave wave, double freq, double a)
{
    const double q = QuarterLength(Rate, freq);
    const double step = wave == ToneWave::Triangle ? TriangleStep(a, q) : AngleStep(q);
    std::int64_t peak = 0;
    std::int64_t* out = samples.data();
    ToneStep tone;
    tone.Restart(kToneStartCarry);
    tone.Run(samples.size(), wave, step, [a] { return a; },
             [&](std::size_t i, int quarter, double x, double amp) {
                 out[i] += ToneValue(wave, quarter, x, amp);
                 peak = std::max(peak, std::abs(out[i]));
             });
    return peak;
}

} // namespace

int SegmentLength(int durationMs)
{
    return static_cast<int>(R(durationMs * 44.1));
}

double CommandAmplitude(QChar form, double levelDb, const LevelRef& ref, int bits)
{
    const double top = ref.MaxLevelDb + FormCorrection(form, ref.Bits);
    double a = ref.GenDig * std::pow(10.0, (levelDb - top) / 20.0);
    a = std::clamp(a, -kMaxAmplitude, kMaxAmplitude);
    if (bits != 16)
        a = R(a * 127.0 / 32767.0);
    return a;
}

std::int64_t AddSignal(std::vector<std::int64_t>& samples, QChar form, double frequency,
                       double amplitude)
{
    if (frequency == 0)
        return 0;
    if (form == u'N') {
        const int top = static_cast<int>(R(amplitude)) + 1;
        std::int64_t peak = 0;
        for (std::int64_t& s : samples) {
            const int d = RandomU(5);
            if (d == 0)
                continue;
            if (d <= 2)
                s += RandomU(top);
            else
                s -= RandomU(top);
            peak = std::max(peak, std::abs(s));
        }
        return peak;
    }
    switch (form.unicode()) {
    case u'S': return addTone(samples, ToneWave::Sine, frequency, amplitude);
    case u'R': return addTone(samples, ToneWave::Square, frequency, amplitude);
    case u'T':
        // A triangle's samples never exceed R(A), so up to half a step it is silence. Walking
        // it would cost: a quarter of no amplitude never ends, and a tiny one (a wild grid
        // maximum) spends billions of steps wearing down the start carry.
        return amplitude > 0.5 ? addTone(samples, ToneWave::Triangle, frequency, amplitude) : 0;
    default: return 0;
    }
}

QString WriteFailedMessage(const kv::WriteFailure& failure)
{
    return QStringLiteral("Не удалось записать рабочий файл генератора \"") + WorkFileName
        + QStringLiteral("\"") + QStringLiteral("\n\r") + failure.Text();
}

QString BusyMessage(int bits)
{
    // The 16-bit text keeps the program's misspelling "закройтие".
    return QStringLiteral("Рабочий файл генератора \"") + WorkFileName
        + QStringLiteral("\" занят другим приложением") + QStringLiteral("\n\r")
        + (bits == 16 ? QStringLiteral("закройтие") : QStringLiteral("закройте"))
        + QStringLiteral(" стороннюю программу и нажмите \"Пуск\"");
}

SynthResult Synthesize(CommandLists& lists, const LevelRef& ref, const QString& path, int bits)
{
    SynthResult result;
    std::vector<std::int64_t> samples;
    auto finish = [&](bool ok, QString message) {
        lists.clear();
        result.Ok = ok;
        result.Message = std::move(message);
        return result;
    };

    // The new file is made beside the old one and takes its place once whole: a full disk or a
    // failed write leaves the old file, which the user is told.
    WorkFile file;
    const auto failed = [&] {
        return finish(false, file.Busy() ? BusyMessage(bits) : WriteFailedMessage(file.Failure()));
    };
    if (!file.Open(path, WorkFile::Mode::Replace))
        return failed();
    const WavHeaderBytes empty = MakeWavHeader(1, bits, 0);
    if (!file.WriteAt(0, empty.data(), empty.size()))
        return failed();

    const int n = lists.size();
    if (lists.CmdForm.size() != n || lists.CmdFreq.size() != n || lists.CmdLevel.size() != n
        || lists.CmdDuration.size() != n)
        return finish(false, ErrParse.toString());

    bool inSum = false;
    double sumAmplitude = 0; // a: the loudest command of the sum
    std::int64_t sumPeak = 0; // p: the largest sample seen while adding
    for (int q = 0; q < n; ++q) {
        const QStringView segment = segmentOf(lists.CmdIndex[q]);
        const QStringView next = q + 1 < n ? segmentOf(lists.CmdIndex[q + 1]) : QStringView();
        Command c;
        if (!readCommand(lists, q, ref, c))
            return finish(false, ErrParse.toString());
        const double a = CommandAmplitude(c.Form, c.Level, ref, bits);

        bool first = false;
        if (!inSum && segment == next) {
            inSum = true;
            first = true;
        }
        if (inSum) {
            if (first) {
                samples.assign(static_cast<std::size_t>(SegmentLength(c.Duration)), 0);
                sumAmplitude = 0;
                sumPeak = 0;
            }
            // A silent command does not make the sum louder.
            if (c.Freq != 0)
                sumAmplitude = std::max(sumAmplitude, a);
            sumPeak = std::max(sumPeak, AddSignal(samples, c.Form, c.Freq, a));
            if (segment != next) {
                inSum = false;
                if (sumPeak > 0 && sumAmplitude > 0) {
                    const double divisor = static_cast<double>(sumPeak) / sumAmplitude;
                    for (std::int64_t& s : samples)
                        s = static_cast<std::int64_t>(R(static_cast<double>(s) / divisor));
                }
            }
        } else {
            samples.assign(static_cast<std::size_t>(SegmentLength(c.Duration)), 0);
            AddSignal(samples, c.Form, c.Freq, a);
        }
        if (!inSum && !appendSegment(file, samples, bits))
            return failed();
    }
    if (!file.Commit())
        return failed();
    return finish(true, {});
}

} // namespace prg
