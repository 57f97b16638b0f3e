// A whole calibration in the real window on the simulated card, in real time at a time scale:
// line input, no load, default buffers, from "пуск" to "завершена". The same calibration runs
// at each scale asked, each in its own fresh folder, and the grids of each run's
// "metrology.ini" are set against the reference run's (the scale-1 one when there is one).
// Target: scale 20 under 15 s, grids of the same length and within 0.1 dB of scale 1.
//
//   bench_calibration_window [--scales 20,1] [--quick]
//     --scales: the runs, in order; "S/B" runs scale S with a tone buffer setting B (BufTunGen)
//     --quick:  scale 20 alone (the scale-1 run takes about three minutes)
//     --keep:   keep every run's folder (a failed run's is always kept)
#include "calibration/tun_window.h"

#include "app/buffer_rule.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double TargetSeconds = 15;
constexpr double TargetDb = 0.1;
bool KeepFolders = false;

struct GridKeys {
    const char* name;
    const char* db;
    const char* pos;
};
// The input's grid and the two output grids of the load.
const GridKeys Grids[] = {
    {"line", "line", "linepos"},
    {"mixer_l0", "mixer_l0", "mixerpos_l0"},
    {"wavepl_l0", "wavepl_l0", "waveplpos_l0"},
};
constexpr int GridCount = int(std::size(Grids));

using Grid = kvtest::CalibrationGrid;

struct RunSetting {
    double scale = 1;
    int bufTunGen = 3;
};

struct RunResult {
    RunSetting setting;
    bool ok = false;
    QString failure;
    double settleS = 0; // "пуск" to the AGC settled
    double totalS = 0;  // "пуск" to "завершена"
    Grid grids[GridCount];
    std::unique_ptr<QTemporaryDir> dir;
};

Grid ReadGrid(const GridKeys& k) { return kvtest::readGrid(QString::fromLatin1(k.db), QString::fromLatin1(k.pos)); }

void CloseWindows()
{
    kvtest::closeTunWindows();
    QCoreApplication::processEvents();
}

// One calibration in a fresh folder, set up as the whole-calibration suite does.
RunResult Calibrate(const RunSetting& setting)
{
    RunResult r;
    r.setting = setting;
    r.dir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(r.dir->path());
    // The scale-1 run takes about three minutes; give every step ample room.
    const int limitMs = int(600000 / setting.scale) + 30000;

    kvtest::CalibrationDriver run(setting.scale, limitMs);
    run.start();
    kv::ScopedScriptedDialogs dialogs;
    BufTunGen = setting.bufTunGen;
    kvtest::openPanel();
    auto fail = [&](const QString& what) {
        r.failure = what + QStringLiteral(" (status: \"") + (Ftun ? Ftun->Linf1->text() : QString()) + u'"' +
                    (dialogs->texts().empty() ? QString() : QStringLiteral(", dialog: \"") + dialogs->texts().front() + u'"') +
                    u')';
    };
    if (MixerError) {
        fail(QStringLiteral("the mixer did not open"));
    } else {
        kvtest::openTunWindow();
        QCoreApplication::processEvents();

        const QString failure = run.run();
        r.settleS = run.settledS;
        if (!failure.isEmpty()) {
            fail(failure);
        } else {
            r.totalS = run.finishedS;
            r.ok = dialogs->texts().empty();
            if (!r.ok)
                fail(QStringLiteral("finished with a dialog"));
        }
        // The run goes on to the next preparation: stop it and let the rig's threads end.
        run.stop(10000);
    }
    CloseWindows();
    for (int i = 0; i < GridCount; ++i)
        r.grids[i] = ReadGrid(Grids[i]);
    if (!r.ok || KeepFolders)
        r.dir->setAutoRemove(false);
    kv::setTimeScale(1);
    BufTunGen = 3;
    QDir::setCurrent(QDir::tempPath());
    return r;
}

QString Label(const RunSetting& s)
{
    return QStringLiteral("scale %1, BufTunGen %2").arg(s.scale).arg(s.bufTunGen);
}

// The run against the reference: lengths and the largest step-by-step dB difference per grid.
// The dB lists hold the fader's own steps, so a sweep that skipped a step shifts the rest of its
// list by a step; the steps of the reference the run lacks, and the largest position difference
// between steps of the same level, tell that apart from a level measured wrong. True when
// within the target.
bool Compare(const RunResult& run, const RunResult& ref)
{
    bool lengths = true;
    double worst = 0;
    for (int i = 0; i < GridCount; ++i) {
        const Grid& a = run.grids[i];
        const Grid& b = ref.grids[i];
        const bool sameLength = a.db.size() == b.db.size() && a.pos.size() == b.pos.size() && !a.db.empty();
        lengths = lengths && sameLength;
        double d = 0;
        const size_t n = std::min(a.db.size(), b.db.size());
        for (size_t j = 0; j < n; ++j)
            d = std::max(d, std::fabs(a.db[j] - b.db[j]));
        worst = std::max(worst, d);
        // Matched in order: a grid's last level repeats (the fader's bottom step and 0).
        int missing = 0, posDiff = 0;
        auto from = a.db.begin();
        for (size_t j = 0; j < b.db.size(); ++j) {
            const auto hit = std::find_if(from, a.db.end(), [&](double v) { return std::fabs(v - b.db[j]) <= TargetDb; });
            if (hit == a.db.end()) {
                ++missing;
                continue;
            }
            const size_t k = size_t(hit - a.db.begin());
            if (k < a.pos.size() && j < b.pos.size())
                posDiff = std::max(posDiff, std::abs(a.pos[k] - b.pos[j]));
            from = hit + 1;
        }
        std::printf("    %-10s %3zu vs %3zu steps%s, max |dB diff| %.4f; reference steps missing %d, "
                    "max position diff %d\n",
                    Grids[i].name, a.db.size(), b.db.size(), sameLength ? "" : " (length differs)", d, missing, posDiff);
    }
    const bool within = lengths && worst <= TargetDb;
    std::printf("  against %s: grids %s in length, max |dB diff| %.4f dB%s\n", qPrintable(Label(ref.setting)),
                lengths ? "identical" : "NOT identical", worst, within ? "" : "  ** over target **");
    return within;
}

bool ParseRuns(const char* text, std::vector<RunSetting>& runs)
{
    for (const QString& item : QString::fromLocal8Bit(text).split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u'/');
        bool ok1 = true, ok2 = true;
        RunSetting s;
        s.scale = parts[0].toDouble(&ok1);
        if (parts.size() > 1)
            s.bufTunGen = parts[1].toInt(&ok2);
        if (!ok1 || !ok2 || parts.size() > 2 || !(s.scale > 0) || s.scale > 1000 || s.bufTunGen < 1 ||
            s.bufTunGen > kv::MaxBufferSetting)
            return false;
        runs.push_back(s);
    }
    return !runs.empty();
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KOLVANE_AUDIO", "sim", 0);
    setenv("KOLVANE_DIALOGS", "auto", 0);
    kv::Application app(argc, argv);

    std::vector<RunSetting> runs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--keep")) {
            KeepFolders = true;
        } else if (!std::strcmp(argv[i], "--quick")) {
            runs = {RunSetting{20, 3}};
        } else if (!std::strcmp(argv[i], "--scales") && i + 1 < argc) {
            runs.clear();
            if (!ParseRuns(argv[++i], runs)) {
                std::fprintf(stderr, "bad --scales \"%s\": e.g. 20,1 or 20,20/8,1\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--scales 20,1 | 20/8,...] [--quick] [--keep]\n", argv[0]);
            return 2;
        }
    }
    if (runs.empty())
        runs = {RunSetting{20, 3}, RunSetting{1, 3}};

    std::vector<RunResult> results;
    for (const RunSetting& s : runs) {
        std::printf("calibration, line input, no load, %s ...\n", qPrintable(Label(s)));
        std::fflush(stdout);
        results.push_back(Calibrate(s));
        const RunResult& r = results.back();
        if (r.ok)
            std::printf("  %s: %.2f s wall (AGC settled after %.2f s)%s%s%s\n", qPrintable(Label(s)), r.totalS,
                        r.settleS, s.scale >= 20 && r.totalS >= TargetSeconds ? "  ** over target **" : "",
                        KeepFolders ? "; folder: " : "", KeepFolders ? qPrintable(r.dir->path()) : "");
        else
            std::printf("  %s: FAILED: %s; folder kept: %s\n", qPrintable(Label(s)), qPrintable(r.failure),
                        qPrintable(r.dir->path()));
        std::fflush(stdout);
    }

    // The reference: the first scale-1 run, else the first run.
    const auto ref = std::find_if(results.begin(), results.end(), [](const RunResult& r) { return r.setting.scale == 1; });
    const RunResult& reference = ref != results.end() ? *ref : results.front();
    bool allOk = true;
    std::printf("summary (target: scale 20 under %.0f s, grids identical in length, within %.1f dB of scale 1)\n",
                TargetSeconds, TargetDb);
    for (const RunResult& r : results) {
        allOk = allOk && r.ok;
        std::printf("  %-24s %s\n", qPrintable(Label(r.setting)),
                    r.ok ? qPrintable(QStringLiteral("%1 s").arg(r.totalS, 0, 'f', 2)) : "failed");
        if (results.size() == 1)
            for (int i = 0; i < GridCount; ++i)
                std::printf("    %-10s %3zu steps\n", Grids[i].name, r.grids[i].db.size());
        else if (&r != &reference && !Compare(r, reference))
            allOk = false;
    }
    // 1 when a run failed or missed the grid target (the time is only reported).
    return allOk ? 0 : 1;
}
