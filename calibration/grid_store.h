#pragma once
// The calibration grids in memory and their storage in section "Ftun" + CardKey of
// "metrology.ini": the format the function generator, the oscilloscope and the programmable
// generator read. Pure logic on plain values; the calibration window (TFtun::LoadGrids,
// TFtun::SaveGrids) moves the results into and out of its list boxes. Main thread only.
//
// Rows of TunLevelGrid / TunPosGrid: 0 wave input, 1 microphone input (column = microphone slot
// 1 or 4), 2 line input, 3 mixer output, 4 wave output (columns = LoadRange 0..6). Rows 3 and 4
// hold the output grids of the window's current input only.
#include "app/tun_keys.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace kv {
class IniFile;
}

inline constexpr int TunGridRowCount = 5;
inline constexpr int TunLoadCount = 7;

enum TunGridRow : int { grWaveRec = 0, grMic = 1, grLine = 2, grMixer = 3, grWavePl = 4 };

// InputCode of the window's current input (RBwave.Tag) and the microphone slot (CB20db.Tag).
enum TunInput : int { tiWave = 0, tiMic = 1, tiLine = 2 };
inline constexpr int MicSlotPlain = 1;
inline constexpr int MicSlot20dB = 4;

using TLevelGrid = std::array<std::array<std::vector<double>, TunLoadCount>, TunGridRowCount>;
using TPosGrid = std::array<std::array<std::vector<int>, TunLoadCount>, TunGridRowCount>;
using TGridFlags = std::array<std::array<bool, TunLoadCount>, TunGridRowCount>;

// Everything the grid store owns. The program has one (TunGrids); tests make their own.
struct TunGridSet {
    TLevelGrid level;                 // dB of each step; an empty cell has no grid
    TPosGrid pos;                     // control position of each step, same length
    std::array<int, 5> oscDig{};      // oscdig_: AGC amplitude per input slot ([3] is AgcTarget)
    std::array<double, 5> oscDb{};    // oscdb_: input level that reads as oscDig at maximum
    std::array<int, TunLoadCount> genDig{32767, 32767, 32767, 32767, 32767, 32767, 32767};
    std::array<int, TunLoadCount> digMin{};
    // A grid whose stored lists could not be read: absent in memory, and its keys are left as
    // they are in the file by the next save (a damaged grid is not turned into a deletion).
    TGridFlags unreadable{};

    void ClearCells(); // empties every cell (closing the window); the scalars stay
};

extern TunGridSet TunGrids;
// The unit variables under the names the calibration code uses.
inline TLevelGrid& TunLevelGrid = TunGrids.level;
inline TPosGrid& TunPosGrid = TunGrids.pos;
inline std::array<int, 5>& TunOscDig = TunGrids.oscDig;
inline std::array<double, 5>& TunOscDb = TunGrids.oscDb;
inline std::array<int, TunLoadCount>& TunGenDig = TunGrids.genDig;
inline std::array<int, TunLoadCount>& TunDigMin = TunGrids.digMin;

// Which input a save or a load concerns.
struct TunGridSelection {
    int input = tiLine;          // RBwave.Tag
    int micSlot = MicSlotPlain;  // CB20db.Tag
    int load = 0;                // CBR.ItemIndex
};

// The letter of the window's input: "w", "m", "20m" (microphone with any slot but 1), "l".
QString TunInputLetter(int input, int micSlot);

// Where an input's grid lives: its row and column of TunLevelGrid / TunPosGrid and its slot of
// TunOscDig / TunOscDb (oscdig_, oscdb_). Wave: row 0, column 0, slot 0; microphone: row 1,
// column and slot the microphone slot (any slot but 1 counts as the +20 dB one, as the letter
// does); line and anything else: row 2, column 0, slot 2.
struct TunInputCell {
    int row = grLine;
    int column = 0;
    int slot = 2;
    bool operator==(const TunInputCell&) const = default;
};
TunInputCell TunInputGridCell(int input, int micSlot);
// The input whose grid a row 0..2 holds (the row of TunInputGridCell).
int TunRowInput(int row);

// List-box rows of a stored or complete grid:
//   input:  "-3,5db = 60000"
//   output: "-3,01db  [548,03mv] = 64000"
QString TunInputRow(double db, int pos);
QString TunOutputRow(double db, int pos);
QStringList TunInputRows(const std::vector<double>& db, const std::vector<int>& pos);
QStringList TunOutputRows(const std::vector<double>& db, const std::vector<int>& pos);
// "шагов-" + count.
QString TunStepsLabel(int count);

// The control position of a list row: the text after the first "- " or, without one, after the
// first "= "; 0 when that text is not an integer.
int ParseStepValue(const QString& row);

// What a load gives the window.
struct TunGridLoadResult {
    // Rows of each list (index TunGridRow; output lists for the selected load), empty = no grid.
    std::array<QStringList, TunGridRowCount> rows;
    // Which lists were touched by this load (the input lists stay as they are with OutputsOnly).
    std::array<bool, TunGridRowCount> loaded{};
    // Per load: the current input has a mixer / wave output grid (the CBR marks).
    std::array<bool, TunLoadCount> hasMixer{};
    std::array<bool, TunLoadCount> hasWave{};
    // Human names of the grids that could not be read, e.g. "mixer_l3" (its dB-list key).
    QStringList unreadable;
};

// Reads the grids of the current input into the set. Each grid is parsed whole before it is
// kept: a grid whose items do not convert, whose two lists differ in length, or whose position
// list stands without a dB list is absent and marked unreadable. Missing keys are never an
// error: no grid; oscdig_/oscdb_ keep their values when the input has no grid; gendig_ 32767,
// digmin_ 0. The selected load of the result is 0, as after every load in the window.
TunGridLoadResult LoadTunGrids(const kv::IniFile& ini, const QString& section, int input,
                               int micSlot, bool outputsOnly, TunGridSet& set);

// Which lists of the window hold rows when it saves (the list-box test comes first: a grid
// whose list was emptied is deleted even when its array still holds data).
struct TunGridListsShown {
    std::array<bool, TunGridRowCount> hasRows{};
};

// What a save gives the window: the CBR marks of the selected load to remove.
struct TunGridSaveResult {
    bool removeMixerMark = false;
    bool removeWaveMark = false;
};

// Writes the window's grids: the three input grids (the microphone of the current slot only)
// and the two output grids of the selected load with their gendig_/digmin_; deletes the keys of
// each of these grids that is absent, except a grid marked unreadable, whose keys stay. A grid
// written over an unreadable one is unreadable no more. The other loads, letters and
// microphone slot are not touched. All of it is one replace of the file: a save that cannot be
// written throws kv::IniWriteError and leaves the file and the set as they were.
TunGridSaveResult SaveTunGrids(kv::IniFile& ini, const QString& section,
                               const TunGridSelection& sel, const TunGridListsShown& shown,
                               TunGridSet& set);
