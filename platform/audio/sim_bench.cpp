// The simulated bench as a technician reaches it while the program runs: the switches of the
// bench file (load, cable) and the reference meter's display in the meter file.
#include "platform/audio/glue.h"
#include "platform/audio/sim_card_impl.h"
#include "platform/file/regular_file.h"
#include "platform/file/replace_file.h"

#include <cmath>
#include <cstring>

namespace kv {
namespace sim {

bool ParseLoad(const QString& text, int* load)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < 0 || v >= SimLoadCount)
        return false;
    *load = v;
    return true;
}

bool ParseCable(const QString& text, SimCable* cable)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("line"))
        *cable = SimCable::Line;
    else if (t == QLatin1String("mic"))
        *cable = SimCable::Mic;
    else if (t == QLatin1String("none"))
        *cable = SimCable::None;
    else
        return false;
    return true;
}

BenchSwitches ParseBench(const QByteArray& text, QStringList* problems)
{
    BenchSwitches b;
    int lineNo = 0;
    for (const QString& raw : QString::fromUtf8(text).split('\n')) {
        ++lineNo;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        auto ignore = [&](const QString& why) {
            problems->append(QStringLiteral("line %1 \"%2\" ignored: %3").arg(lineNo).arg(line.left(200), why));
        };
        const int eq = line.indexOf('=');
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1);
        if (eq < 0) {
            ignore(QStringLiteral("expected load=<0..6> or cable=<line|mic|none>"));
        } else if (key == QLatin1String("load")) {
            int load = 0;
            if (ParseLoad(value, &load))
                b.load = load;
            else
                ignore(QString::fromLatin1(LoadExpected));
        } else if (key == QLatin1String("cable")) {
            SimCable cable = SimCable::Line;
            if (ParseCable(value, &cable))
                b.cable = cable;
            else
                ignore(QString::fromLatin1(CableExpected));
        } else {
            ignore(QStringLiteral("no such switch (load, cable)"));
        }
    }
    return b;
}

QByteArray MeterText(double mv)
{
    QByteArray t = QByteArray::number(std::isfinite(mv) ? mv : 0.0, 'f', 2);
    t.replace('.', ',');
    return t + " mV rms\n";
}

namespace {

// How often the bench thread looks at the bench file, and how many of its looks make one
// reading of the meter file: a switch is felt within 50 ms, the display changes four times a
// second, as a bench meter's does. Both in card time (divided by the time scale).
constexpr int BenchPollMs = 50;
constexpr int MeterEveryPolls = 5;
// A bench file is a few lines; anything longer is not one.
constexpr qint64 BenchFileLimit = 64 * 1024;

} // namespace
} // namespace sim

using namespace kv::sim;

void SimCard::Impl::startBenchThread()
{
    if (options.benchFile.empty() && options.meterFile.empty())
        return;
    // The bench as it stands at start, before any sound: the file, then the display.
    pollBenchFile();
    writeMeterFile();
    benchThread = std::thread([this] { benchLoop(); });
}

void SimCard::Impl::stopBenchThread()
{
    {
        std::lock_guard lk(benchLock);
        benchStop = true;
    }
    benchWake.notify_all();
    if (benchThread.joinable())
        benchThread.join();
}

void SimCard::Impl::benchLoop()
{
    for (int tick = 1;; ++tick) {
        {
            std::unique_lock lk(benchLock);
            const auto period = std::chrono::duration<double, std::milli>(BenchPollMs / audio::detail::TimeScale());
            if (benchWake.wait_for(lk, period, [this] { return benchStop; }))
                return;
        }
        pollBenchFile();
        if (tick % MeterEveryPolls == 0)
            writeMeterFile();
    }
}

void SimCard::Impl::pollBenchFile()
{
    if (options.benchFile.empty())
        return;
    auto problem = [this](const QString& why) {
        // Said once for as long as it lasts, not at every look.
        if (why != benchProblem)
            qWarning("KOLVANE_SIM_BENCH: %s: %s", options.benchFile.c_str(), qPrintable(why));
        benchProblem = why;
    };
    // Non-blocking, and only a regular file is read: a FIFO or a device of that name must not
    // hold this thread (nor the program's exit, which joins it).
    const RegularFileBytes read = readRegularFile(QString::fromStdString(options.benchFile), BenchFileLimit);
    switch (read.refusal) {
    case FileRefusal::None:
        break;
    case FileRefusal::Missing: // not there (yet): the bench stays as it is
        benchProblem.clear();
        return;
    case FileRefusal::NotRegular:
        problem(QStringLiteral("not a regular file; ignored"));
        return;
    case FileRefusal::TooLarge:
        problem(QStringLiteral("longer than %1 bytes; ignored").arg(BenchFileLimit));
        return;
    case FileRefusal::Failed:
        problem(QString::fromLocal8Bit(std::strerror(read.error)));
        return;
    }
    const QByteArray& text = read.bytes;
    benchProblem.clear();
    if (text == benchText)
        return;
    benchText = text;
    QStringList problems;
    const BenchSwitches b = ParseBench(text, &problems);
    for (const QString& p : problems)
        qWarning("KOLVANE_SIM_BENCH: %s", qPrintable(p));
    if (b.load)
        setLoad(*b.load);
    if (b.cable)
        setCable(*b.cable);
}

void SimCard::Impl::writeMeterFile()
{
    if (options.meterFile.empty())
        return;
    double mv = 0;
    bool playing = false;
    {
        std::lock_guard lk(lock);
        catchUp();
        mv = meterMv;
        playing = out.open;
    }
    const QByteArray text = MeterText(mv);
    // Rewritten while the output plays, so that its time shows the display is live; once
    // silent, only when the reading changes.
    if (!playing && text == meterText)
        return;
    const bool written = replaceFile(QString::fromStdString(options.meterFile), text,
                                     {Durability::Unsynced, LinkHandling::ReplaceLink});
    if (!written && !meterFailed)
        qWarning("KOLVANE_SIM_METER: %s: cannot be written", options.meterFile.c_str());
    meterFailed = !written;
    if (written)
        meterText = text;
}

} // namespace kv
