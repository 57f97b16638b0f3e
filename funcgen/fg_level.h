#pragma once
// The function generator's output level without the window: the output grids of one
// calibration input as read from section "Ftun" + CardKey, the waveform corrections, the texts
// of the level lists and the level group's caption, and the grid fingerprints kept in section
// "Fg" + CardKey. Main thread only; plain values in and out apart from the settings transaction.
#include "app/tun_keys.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace kv {
class IniTransaction;
}

inline constexpr int FgLoadCount = 7;          // LoadRange 0..6
inline constexpr int FgDefaultGenDig = 21200;  // DigitalAmplitude when no grid gives one
inline constexpr double FgNoFingerprint = 1000.011;

// The two output controls the level slider can drive.
enum FgControl : int { FgMasterCtl = 0, FgWaveCtl = 1 };

// Calibration inputs by their code (Nclb.Tag): 0 wave, 1 microphone, 2 line, 4 microphone
// with +20 dB. Any other code is taken as the line input, the first-open default.
bool FgKnownInput(int code);
int FgInputOrLine(int code);
QString FgWindowCaption(int code);  // " Генератор [лин. вход]"
QString FgInputName(int code);      // "линейный вход", as the grid report names it

// One output grid: dB re 775 mV of each step (index 0 = least attenuation) and the control
// position of that step. A grid exists when it has positions; both lists are then equally long.
struct FgGrid {
    std::vector<double> level;
    std::vector<int> pos;
    bool exists() const { return !pos.empty(); }
};

struct FgGridSet {
    std::array<std::array<FgGrid, FgLoadCount>, 2> grid;  // [FgControl][load]
    std::array<int, FgLoadCount> genDig{};                 // amplitude the load's grids were measured at

    FgGridSet() { Clear(); }
    void Clear();
    const FgGrid& of(int control, int load) const;  // an empty grid for a load out of range
};

// Reads the output grids of the input `letter` from `section` (prefixes "mixer_", "mixerpos_",
// "wavepl_", "waveplpos_" + letter + load). A grid whose two lists differ in length has both its
// keys deleted through `ini` (the caller commits), and with them "gendig_" of the load unless
// the load's other grid is still stored and needs it. A grid with an item that does not convert
// is absent in memory; its keys stay. gendig_ is read for a load with any list, clamped to
// 0..32767; 21200 otherwise.
FgGridSet FgReadGrids(kv::IniTransaction& ini, const QString& section, const QString& letter);

// dB added to a grid level for the waveform (the rms of the waveform against a sine of the same
// peak). `wave` is the waveform of the selected item, `bits` the sample width.
double FgWaveCorrection(int wave, int bits);

// The level lists' items for a grid level g (dB) with the correction c: the dB item ("+" before
// a positive value), the rms mV item, and the amplitude mV item (peak, the same for every
// waveform, so without the correction).
QString FgDbItem(double g, double c);
QString FgMvRmsItem(double g, double c);
QString FgMvAmplitudeItem(double g);

// The level group's caption: "Ослаб. сигнала [mixer]" without a grid, "Вых. уровень [wave
// Rн-600]" with one.
QString FgLevelCaption(bool master, bool grid, int load);

// The fingerprint of a grid's level list: the level at index size / 2.
double FgFingerprint(const std::vector<double>& level);

// Compares the grids of input `code` with the fingerprints "mixch"/"wavch" + code + load of
// `fgSection`, writes the new ones and deletes those of vanished grids through `ini`; returns the
// report lines, each ending in LF CR (empty: nothing changed).
QStringList FgCheckFingerprints(kv::IniTransaction& ini, const QString& fgSection, int code,
                                const FgGridSet& grids);
// The whole message for report lines; `withConfigs` adds the line that announces the deletion of
// the configurations.
QString FgGridReport(int code, const QStringList& lines, bool withConfigs);
