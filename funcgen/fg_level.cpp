#include "funcgen/fg_level.h"

#include "app/conversions.h"
#include "app/tun_grid_lists.h"
#include "funcgen/fg_synth.h"
#include "platform/ini/ini_file.h"

#include <algorithm>
#include <cmath>

bool FgKnownInput(int code) { return code == 0 || code == 1 || code == 2 || code == 4; }

// Codes such as 3 or -1 become 2. The switches below therefore reach their default branch for the
// line input alone.
int FgInputOrLine(int code) { return FgKnownInput(code) ? code : 2; }

QString FgWindowCaption(int code)
{
    switch (FgInputOrLine(code)) {
    case 0:
        return QStringLiteral(" Генератор [wave вход]");
    case 1:
        return QStringLiteral(" Генератор [микр. вход]");
    case 4:
        return QStringLiteral(" Генератор [микр. +20dB]");
    default:
        return QStringLiteral(" Генератор [лин. вход]");
    }
}

QString FgInputName(int code)
{
    switch (FgInputOrLine(code)) {
    case 0:
        return QStringLiteral("wave вход");
    case 1:
        return QStringLiteral("микрофонный вход");
    case 4:
        return QStringLiteral("микрофон +20dB вход");
    default:
        return QStringLiteral("линейный вход");
    }
}

void FgGridSet::Clear()
{
    for (auto& control : grid)
        for (FgGrid& g : control) {
            g.level.clear();
            g.pos.clear();
        }
    genDig.fill(FgDefaultGenDig);
}

const FgGrid& FgGridSet::of(int control, int load) const
{
    // One shared empty grid, so a bad index still yields a valid reference whose exists() is
    // false.
    static const FgGrid none;
    if (control < 0 || control > 1 || load < 0 || load >= FgLoadCount)
        return none;
    return grid[control][load];
}

FgGridSet FgReadGrids(kv::IniTransaction& ini, const QString& section, const QString& letter)
{
    FgGridSet set;
    // Each grid as stored, [control][load]: a ragged pair is reported, to be deleted.
    std::array<std::array<TunGridStatus, FgLoadCount>, 2> stored;
    for (int control : {FgMasterCtl, FgWaveCtl}) {
        for (int r = 0; r < FgLoadCount; ++r) {
            const TunGridKeys k = TunOutputGridKeys(control == FgMasterCtl, letter, r);
            TunStoredGrid g = ReadTunGridLists(ini, section, k.db, k.pos, TunRaggedRule::Report);
            stored[control][r] = g.status;
            if (g.status == TunGridStatus::None)
                continue;
            if (g.status == TunGridStatus::Ok) {
                set.grid[control][r].level = std::move(g.db);
                set.grid[control][r].pos = std::move(g.pos);
            }
            const int dig = ini.ReadInteger(section, TunGenDigKey(letter, r), FgDefaultGenDig);
            set.genDig[r] = std::clamp(dig, 0, 32767);
        }
    }
    for (int r = 0; r < FgLoadCount; ++r) {
        bool kept[2] = {false, false};
        bool dropped = false;
        for (int control : {FgMasterCtl, FgWaveCtl}) {
            const TunGridStatus st = stored[control][r];
            if (st == TunGridStatus::None)
                continue;
            if (st == TunGridStatus::Unequal) {
                const TunGridKeys k = TunOutputGridKeys(control == FgMasterCtl, letter, r);
                ini.DeleteKey(section, k.db);
                ini.DeleteKey(section, k.pos);
                dropped = true;
                continue;
            }
            kept[control] = true;  // stored, even when an item does not convert
        }
        // The amplitude belongs to both grids of the load: it goes only with the last of them.
        if (dropped && !kept[FgMasterCtl] && !kept[FgWaveCtl])
            ini.DeleteKey(section, TunGenDigKey(letter, r));
    }
    return set;
}

double FgWaveCorrection(int wave, int bits)
{
    switch (wave) {
    case FgTriangle:
        // A triangle's rms is its peak / sqrt 3, and 20 * log10(sqrt 2 / sqrt 3) is about -1.76
        // dB.
        return -1.8;
    case FgSquare:
        // A square's rms is its peak, a sine's the peak / sqrt 2.
        return 20.0 * std::log10(std::sqrt(2.0));
    case FgNoiseTone:
        return -2.0;
    case FgNoise:
        // Any width other than 16 bits takes the second value.
        return bits == 16 ? -1.0 : -3.25;
    default:
        return 0.0;
    }
}

QString FgDbItem(double g, double c)
{
    const double v = g + c;
    // The sign is tested on the unrounded sum; exactly 0 gets no plus.
    return v > 0 ? QStringLiteral("+") + FormatNumber2(v) : FormatNumber2(v);
}

QString FgMvRmsItem(double g, double c)
{
    double v = g + c;
    return ConvertLevel(v, QStringLiteral("d"), RefLevel);
}

QString FgMvAmplitudeItem(double g)
{
    // g / 20 turns decibels into a voltage ratio, so -20 dB is a tenth of RefLevel; 1.41, about
    // sqrt 2, turns a sine's rms into its peak.
    return FormatNumber2(RefLevel * std::pow(10.0, g / 20.0) * 1.41);
}

QString FgLevelCaption(bool master, bool grid, int load)
{
    static const char* const tails[FgLoadCount] = {" Rн-нет]", " Rн-10к]", " Rн-1,5к]", " Rн-600]",
                                                   " Rн-150]", " Rн-75]", " Rн-50]"};
    const QString word = master ? QStringLiteral(" [mixer") : QStringLiteral(" [wave");
    // Without a grid the load is ignored.
    if (!grid)
        return QStringLiteral("Ослаб. сигнала") + word + u']';
    // A load outside the table just closes the bracket: "Вых. уровень [mixer]".
    const QString tail = load >= 0 && load < FgLoadCount ? QString::fromUtf8(tails[load]) : QStringLiteral("]");
    return QStringLiteral("Вых. уровень") + word + tail;
}

double FgFingerprint(const std::vector<double>& level)
{
    // For both 4 and 5 levels this is index 2, and for one level index 0. An empty list has no
    // element to take, hence the marker value.
    return level.empty() ? FgNoFingerprint : level[level.size() / 2];
}

QStringList FgCheckFingerprints(kv::IniTransaction& ini, const QString& fgSection, int code,
                                const FgGridSet& grids)
{
    static const char* const loads[FgLoadCount] = {"без нагрузки", "10k", "1k5", "600", "150", "75", "50"};
    QStringList report;
    for (int control : {FgMasterCtl, FgWaveCtl}) {
        const QString name = control == FgMasterCtl ? QStringLiteral("mixer") : QStringLiteral("wave");
        for (int r = 0; r < FgLoadCount; ++r) {
            // The code goes in as passed, not through FgInputOrLine: master, code 4 and load 2
            // give "mixch42".
            const QString key = (control == FgMasterCtl ? QStringLiteral("mixch") : QStringLiteral("wavch"))
                              + QString::number(code) + QString::number(r);
            const FgGrid& g = grids.of(control, r);
            QString what;
            if (!g.level.empty()) {
                const double m = FgFingerprint(g.level);
                // A missing key reads as FgNoFingerprint, so a grid seen for the first time
                // differs and is reported as connected. The comparison is exact, without a
                // tolerance.
                if (ini.ReadFloat(fgSection, key, FgNoFingerprint) != m) {
                    ini.WriteFloat(fgSection, key, m);
                    what = QStringLiteral("подключение");
                }
            } else if (ini.ValueExists(fgSection, key)) {
                // Deleting the key makes the loss reported once; the next check finds neither grid
                // nor key.
                ini.DeleteKey(fgSection, key);
                what = QStringLiteral("удалена");
            }
            if (!what.isEmpty())
                report.append(QStringLiteral("регулятор \"") + name + QStringLiteral("\" - ")
                              + QString::fromUtf8(loads[r]) + QStringLiteral(" > ") + what + QStringLiteral("\n\r"));
        }
    }
    return report;
}

QString FgGridReport(int code, const QStringList& lines, bool withConfigs)
{
    // Joined without a separator because each line brings its own line end.
    QString text = QStringLiteral("Сетка выходных уровней имя - \"") + FgInputName(code)
                 + QStringLiteral("\":\n\rдиапазон R:\n\r") + lines.join(QString());
    if (withConfigs)
        text += QStringLiteral("все данные по конфигурациям будут удалены");
    return text;
}
