// Opening an instrument reads dozens of keys, each through a fresh read of "metrology.ini".
// Here: 200 keys from a settings file of about 100 KB holding every calibration grid of four
// inputs, seven loads and two output controls. Goal: the 200 reads under 50 ms.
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
    return 0;
}
