#include "oscilloscope/osc_level.h"

#include "app/conversions.h"
#include "app/tun_grid_lists.h"
#include "app/tun_keys.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"

#include <algorithm>
#include <cmath>

namespace osc {

namespace {

constexpr double Sqrt2 = 1.4142135623730951;

// A ragged pair is cut to the shorter list; a grid with an item that is not a number, even one
// past the shorter list, is left empty.
InputGrid readGrid(const kv::IniFile& ini, const QString& section, const TunGridKeys& keys)
{
    InputGrid g;
    TunStoredGrid s = ReadTunGridLists(ini, section, keys.db, keys.pos, TunRaggedRule::Cut);
    if (s.status == TunGridStatus::Ok) {
        g.db = std::move(s.db);
        g.pos = std::move(s.pos);
    }
    return g;
}

} // namespace

int InputRowSlot(int row) { return TunListedInputCode(row); }

InputGrids ReadInputGrids(const kv::IniFile& ini, const QString& section)
{
    InputGrids grids;
    for (int row = 0; row < InputRowCount; ++row)
        grids[row] = readGrid(ini, section, TunInputGridKeys(InputRowSlot(row)));
    for (int row = 0; row < InputRowCount; ++row) {
        InputGrid& g = grids[row];
        if (g.empty())
            continue;
        const int slot = InputRowSlot(row);
        g.oscDb = ini.ReadFloat(section, TunOscDbKey(slot), 0.0);
        g.oscDig = ini.ReadInteger(section, TunOscDigKey(slot), 0);
    }
    return grids;
}

double MvPerDivision(int position, bool mic20db)
{
    static constexpr double Mv[10] = {10000, 5000, 2000, 1000, 500, 200, 100, 50, 20, 10};
    const double mv = Mv[std::clamp(position, 1, 10) - 1];
    return mic20db ? mv / 10 : mv;
}

std::optional<CalibratedStep> ChooseCalibratedStep(const InputGrid& grid, double mvPerDiv,
                                                   int halfDivs, int pxPerDiv)
{
    const size_t n = std::min(grid.db.size(), grid.pos.size());
    if (n == 0 || halfDivs <= 0 || pxPerDiv <= 0)
        return std::nullopt;
    // One division, and a signal filling half the screen height, as rms levels re 775 mV.
    const double a = 20 * std::log10((mvPerDiv / Sqrt2) / RefLevel);
    const double b = 20 * std::log10((halfDivs * mvPerDiv / Sqrt2) / RefLevel);
    const size_t last = n >= 2 ? n - 2 : 0; // the last step of a grid is never chosen
    size_t i = 0;
    while (i < last && b + grid.db[i] > grid.oscDb)
        ++i;
    CalibratedStep s;
    s.index = static_cast<int>(i);
    s.stepDb = grid.db[i];
    s.position = std::clamp(grid.pos[i], 0, 65535);
    s.scale = grid.oscDig * std::pow(10.0, (a + s.stepDb - grid.oscDb) / 20) / pxPerDiv;
    return s;
}

bool Overloaded(int amplitude, int oscDig)
{
    return amplitude > kv::roundHalfEven(oscDig * 1.14);
}

double ReadingMv(int amplitude, const InputGrid& grid, double stepDb)
{
    double v = 20 * std::log10(static_cast<double>(amplitude) / grid.oscDig) + grid.oscDb - stepDb;
    ConvertLevel(v, QStringLiteral("d"), RefLevel); // mV rms
    // Peak by the factor 1.41, as the read-out has always shown it (the scale uses the root of 2).
    return v * 1.41;
}

QString AmplitudeText(double mv)
{
    if (mv > 1000)
        return FormatNumber2(mv / 1000) + QStringLiteral(" V");
    return FormatNumber2(mv) + QStringLiteral(" mV");
}

} // namespace osc
