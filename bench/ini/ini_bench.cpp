// Opening an instrument reads dozens of keys, each through a fresh read of "metrology.ini".
// Here: 200 keys from a settings file of about 100 KB holding every calibration grid of four
// inputs, seven loads and two output controls. Goal: the 200 reads under 50 ms.
// Closing the program saves about 20 keys: as 20 single writes (each reads, replaces and syncs
// the whole file) against one transaction of 20 writes, on a settings file of 50 MB.
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

const QString Card = QStringLiteral("Sim Loopback ;virtual;");
const char* const Letters[] = {"w", "m", "l", "20m"};

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QList<QPair<QString, QString>> keys; // the 200 (section, key) pairs an opening reads
    qint64 bytes = 0;
};

QString grid(int steps, double top)
{
    QString s;
    for (int i = 0; i < steps; ++i)
        s += kv::floatToStr(top - i * 0.5137 - i * i * 1e-4 / 3) + QStringLiteral("%&");
    return s;
}

QString positions(int steps)
{
    QString s;
    for (int i = 0; i < steps; ++i)
        s += QString::number(65535 - i * 800) + QStringLiteral("%&");
    return s;
}

Fixture& fixture()
{
    static Fixture f = [] {
        Fixture f;
        f.path = f.dir.filePath(QString::fromLatin1(kv::SettingsFileName));
        // Written as one text (the program would write it key by key; that is not measured).
        QByteArray text;
        const auto section = [&](const QString& name) { text += "[" + name.toLatin1() + "]\r\n"; };
        const auto value = [&](const QString& key, const QString& v) {
            text += key.toLatin1() + "=" + v.toLatin1() + "\r\n";
        };
        for (const char* form : {"F1", "Fg", "Fosc", "Fprg"}) {
            section(form + Card);
            for (int i = 0; i < 60; ++i)
                value(QStringLiteral("Setting%1").arg(i), QString::number(i * 37));
            text += "\r\n";
        }
        section("Ftun" + Card);
        for (const char* letter : Letters)
            for (int load = 0; load < 7; ++load)
                for (const char* control : {"mixer_", "wavepl_"}) {
                    const QString key = control + QString::fromLatin1(letter) + QString::number(load);
                    value(key, grid(80, -load * 1.3));
                    value(QString(key).replace("_", "pos_"), positions(80));
                }
        for (int load = 0; load < 7; ++load)
            value(QStringLiteral("gendig_%1").arg(load), "22100");
        text += "\r\n";
        section("Ftun" + Card + "buf");
        value("BufGen", "6");
        QFile out(f.path);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            std::abort();
        f.bytes = text.size();

        // What the instruments read when they open: every grid and position list, the
        // amplitudes, and window settings of the four sections.
        for (const char* letter : Letters)
            for (int load = 0; load < 7; ++load)
                for (const char* key : {"mixer_", "mixerpos_", "wavepl_", "waveplpos_"})
                    f.keys.append({"Ftun" + Card, key + QString::fromLatin1(letter) + QString::number(load)});
        for (int load = 0; load < 7; ++load)
            f.keys.append({"Ftun" + Card, QStringLiteral("gendig_%1").arg(load)});
        for (int i = 0; f.keys.size() < 200; ++i)
            f.keys.append({QString::fromLatin1(i % 2 ? "Fosc" : "Fg") + Card,
                           QStringLiteral("Setting%1").arg(i % 60)});
        return f;
    }();
    return f;
}

qint64 readAll(const Fixture& f)
{
    qint64 chars = 0;
    for (const auto& [section, key] : f.keys)
        chars += kv::IniFile(f.path).ReadString(section, key, QString()).size(); // fresh read each
    return chars;
}

void BM_Read200Keys(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll(f));
    state.counters["keys"] = double(f.keys.size());
    state.counters["file_KB"] = double(f.bytes) / 1024;
}
BENCHMARK(BM_Read200Keys)->Unit(benchmark::kMillisecond);

void BM_WriteOneKey(benchmark::State& state)
{
    const Fixture& f = fixture();
    kv::IniFile ini(f.path);
    int i = 0;
    for (auto _ : state)
        ini.WriteInteger("Fg" + Card, "Setting0", i++ % 2);
}
BENCHMARK(BM_WriteOneKey)->Unit(benchmark::kMillisecond);

// A settings file of 50 MB: the windows' sections first, then calibration grids.
struct BigFixture {
    QTemporaryDir dir;
    QString path;
    qint64 bytes = 0;
};

BigFixture& bigFixture()
{
    static BigFixture f = [] {
        BigFixture f;
        f.path = f.dir.filePath(QString::fromLatin1(kv::SettingsFileName));
        QByteArray text;
        text.reserve(51 << 20);
        for (const char* form : {"F1", "Fg", "Fosc", "Fprg"}) {
            text += "[" + (form + Card).toLatin1() + "]\r\n";
            for (int i = 0; i < 60; ++i)
                text += "Setting" + QByteArray::number(i) + "=" + QByteArray::number(i * 37) + "\r\n";
            text += "\r\n";
        }
        const QByteArray line = grid(80, -1.3).toLatin1();
        for (int n = 0; text.size() < (50 << 20); ++n) {
            if (n % 1000 == 0)
                text += "\r\n[Ftun" + Card.toLatin1() + QByteArray::number(n / 1000) + "]\r\n";
            text += "mixer_w" + QByteArray::number(n) + "=" + line + "\r\n";
        }
        QFile out(f.path);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            std::abort();
        f.bytes = text.size();
        return f;
    }();
    return f;
}

struct CloseResult {
    double ms = -1;
    double fsyncs = 0;
};
CloseResult singleResult, transactionResult;

// The close's 20 keys, with values that differ from the last run so that every write changes.
template <class Target>
void writeCloseKeys(Target& t, int run)
{
    for (int i = 0; i < 20; ++i)
        t.WriteInteger("Fg" + Card, QStringLiteral("Setting%1").arg(i), run * 100 + i);
}

void runClose(benchmark::State& state, bool oneTransaction, CloseResult* result)
{
    const BigFixture& f = bigFixture();
    static int run = 0;
    long long fsyncs = 0;
    double ms = 0;
    for (auto _ : state) {
        ++run;
        const kv::IniStoreCounts before = kv::iniStoreCounts();
        const auto t0 = std::chrono::steady_clock::now();
        if (oneTransaction) {
            kv::IniTransaction t(f.path);
            writeCloseKeys(t, run);
            t.Commit();
        } else {
            kv::IniFile ini(f.path);
            writeCloseKeys(ini, run);
        }
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        fsyncs += kv::iniStoreCounts().fsyncs - before.fsyncs;
    }
    const double n = double(state.iterations());
    state.counters["fsyncs"] = double(fsyncs) / n;
    state.counters["file_MB"] = double(f.bytes) / (1 << 20);
    *result = {ms / n, double(fsyncs) / n};
}

void BM_Close20SingleWrites(benchmark::State& state)
{
    runClose(state, false, &singleResult);
}
BENCHMARK(BM_Close20SingleWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Close20WritesInOneTransaction(benchmark::State& state)
{
    runClose(state, true, &transactionResult);
}
BENCHMARK(BM_Close20WritesInOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The figure of the goal, once more on its own: one opening's 200 reads.
    const Fixture& f = fixture();
    const auto t0 = std::chrono::steady_clock::now();
    const qint64 chars = readAll(f);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("settings file: %lld keys from %.0f KB, each through a fresh read: %.2f ms total "
                "(goal under 50 ms) %s; %lld characters read\n",
                (long long)f.keys.size(), double(f.bytes) / 1024, ms, ms < 50 ? "met" : "MISSED",
                (long long)chars);
    if (singleResult.ms >= 0 && transactionResult.ms >= 0)
        std::printf("closing save of 20 keys into a %.0f MB settings file: 20 single writes %.0f ms "
                    "and %.0f fsyncs; one transaction %.0f ms and %.0f fsyncs\n",
                    double(bigFixture().bytes) / (1 << 20), singleResult.ms, singleResult.fsyncs,
                    transactionResult.ms, transactionResult.fsyncs);
    return 0;
}
