// External control from outside the program: the real executable on the simulated card,
// driven through "cnt.txt" as another program would (temporary file, rename, wait until
// emptied).
//   - latency from the rename to "cnt.txt" emptied, over 200 commands ("fmix"/"fwav" in turn);
//   - latency from the rename of "fplst" to the generator's output opening at the card (the
//     PCM tap file appears), over 40 starts;
//   - the idle tick's CPU share: user + system time of the process over a quiet stretch.
// Goals: worst latency under 260 ms, idle under 0.1 % of one core. Exit 1 off target.
// KOLVANE_BENCH_SECONDS sets the quiet stretch (20 s when unset).
#include "tests/support/program_runner.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

template <class Pred> bool waitFor(Pred pred, int limitMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

bool isEmptyFile(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec) && fs::file_size(p, ec) == 0 && !ec;
}

// Renames the command into place; the time of the rename.
Clock::time_point put(const fs::path& dir, const std::string& command)
{
    writeFile(dir / "cnt.tmp", command);
    const auto t = Clock::now();
    fs::rename(dir / "cnt.tmp", dir / "cnt.txt");
    return t;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median, worst;
};
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.empty() ? 0 : v[v.size() / 2], v.empty() ? 0 : v.back()};
}

// utime + stime of the process in clock ticks.
long long cpuTicks(qint64 pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    const size_t close = s.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            ut = std::atoll(field.c_str());
        if (i == 15)
            st = std::atoll(field.c_str());
    }
    return ut + st;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    writeFile(dir / "metrology.ini", "[F1Sim Loopback ;virtual;]\r\nNcontr=1\r\n");
    const fs::path tap = dir / "tap.wav";
    kvtest::Program prog(QStringLiteral(KOLVANE_EXE), {"KOLVANE_SIM_TAP_PCM=" + QString::fromStdString(tap.string())}, dir);
    if (!prog.started || !waitFor([&] { return fs::exists(dir / "cnt.txt"); }, 20000)) {
        std::fprintf(stderr, "the program did not start its external control\n");
        return 1;
    }
    auto send = [&](const std::string& c) {
        const auto t0 = put(dir, c);
        if (!waitFor([&] { return isEmptyFile(dir / "cnt.txt"); }, 20000))
            return -1.0;
        return ms(Clock::now() - t0);
    };
    send("fopcl");

    std::vector<double> consumed;
    for (int i = 0; i < 200; ++i) {
        const double t = send(i % 2 ? "fmix" : "fwav");
        if (t < 0) {
            std::fprintf(stderr, "command %d not consumed\n", i);
            return 1;
        }
        consumed.push_back(t);
    }

    std::vector<double> toTone;
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        fs::remove(tap, ec);
        const auto t0 = put(dir, "fplst");
        if (!waitFor([&] { return fs::exists(tap); }, 20000)) {
            std::fprintf(stderr, "no tone after start %d\n", i);
            return 1;
        }
        toTone.push_back(ms(Clock::now() - t0));
        waitFor([&] { return isEmptyFile(dir / "cnt.txt"); }, 20000);
        send("fplst");
    }
    send("fopcl");

    const char* secEnv = std::getenv("KOLVANE_BENCH_SECONDS");
    const double seconds = secEnv ? std::max(1.0, std::atof(secEnv)) : 20.0;
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the closing settles
    const long long c0 = cpuTicks(prog.pid());
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long c1 = cpuTicks(prog.pid());
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    const double idlePct = 100.0 * double(c1 - c0) / double(::sysconf(_SC_CLK_TCK)) / wall;

    put(dir, "gclose");
    prog.p.waitForFinished(20000);

    const Stats a = stats(consumed), b = stats(toTone);
    std::printf("command emptied (200):   median %.1f ms, worst %.1f ms (goal worst < 260 ms)\n", a.median, a.worst);
    std::printf("fplst to output open (40): median %.1f ms, worst %.1f ms (goal worst < 260 ms)\n", b.median, b.worst);
    std::printf("idle CPU over %.0f s:      %.3f %% of one core (goal < 0.1 %%, tick resolution %.3f %%)\n", wall,
                idlePct, 100.0 / double(::sysconf(_SC_CLK_TCK)) / wall);
    return a.worst < 260 && b.worst < 260 && idlePct < 0.1 ? 0 : 1;
}
