/*
 * Converts the calibration grids between the settings file, the in-memory set and the text rows of
 * the list boxes. A load parses the stored lists into the set's cells and builds the rows from
 * them; a save goes from the cells back to the keys, with the window saying which of its lists
 * hold rows. Both find an input's cell and keys through the same mapping of input and microphone
 * slot, so they agree on where a grid lives. The unreadable marks link the two: a load sets them,
 * and the next save spares the keys of the marked grids.
 */
#include "calibration/grid_store.h"

#include "app/conversions.h"
#include "app/tun_grid_lists.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"

// The header's reference names are bound to members of this one object, so replacing its contents
// keeps them valid.
TunGridSet TunGrids;

// The unreadable marks stay too. A save after this finds empty cells and deletes the keys of the
// unmarked grids it covers, so save before clearing.
void TunGridSet::ClearCells()
{
    for (int r = 0; r < TunGridRowCount; ++r)
        for (int c = 0; c < TunLoadCount; ++c) {
            level[r][c].clear();
            pos[r][c].clear();
        }
}

QString TunInputLetter(int input, int micSlot)
{
    // Going through the cell first folds the microphone slots: slot 0 becomes 4 and gets the same
    // letter as 4.
    return TunInputLetter(TunInputGridCell(input, micSlot).slot);
}

TunInputCell TunInputGridCell(int input, int micSlot)
{
    // The braces give row, column, slot. For the microphone, slot 0 yields {1, 4, 4}; the line
    // input keeps column 0 although its slot is 2.
    switch (input) {
    case tiWave:
        return {grWaveRec, 0, 0};
    case tiMic: {
        const int slot = micSlot == MicSlotPlain ? MicSlotPlain : MicSlot20dB;
        return {grMic, slot, slot};
    }
    default:
        return {grLine, 0, 2};
    }
}

int TunRowInput(int row)
{
    return row == grWaveRec ? tiWave : row == grMic ? tiMic : tiLine;
}

QString TunInputRow(double db, int pos)
{
    return FormatNumber2(db) + QStringLiteral("db = ") + QString::number(pos);
}

QString TunOutputRow(double db, int pos)
{
    // The conversion works on a copy, so db is still the decibel value when it is formatted below.
    double mv = db;
    const QString mvText = ConvertLevel(mv, QStringLiteral("d"), RefLevel);
    return FormatNumber2(db) + QStringLiteral("db  [") + mvText + QStringLiteral("mv] = ")
        + QString::number(pos);
}

QStringList TunInputRows(const std::vector<double>& db, const std::vector<int>& pos)
{
    QStringList rows;
    // The shorter list sets the row count: 5 levels with 4 positions give 4 rows, and no index
    // runs past either list.
    const size_t n = std::min(db.size(), pos.size());
    for (size_t i = 0; i < n; ++i)
        rows.append(TunInputRow(db[i], pos[i]));
    return rows;
}

QStringList TunOutputRows(const std::vector<double>& db, const std::vector<int>& pos)
{
    QStringList rows;
    const size_t n = std::min(db.size(), pos.size());
    for (size_t i = 0; i < n; ++i)
        rows.append(TunOutputRow(db[i], pos[i]));
    return rows;
}

QString TunStepsLabel(int count)
{
    return QStringLiteral("шагов-") + QString::number(count);
}

int ParseStepValue(const QString& row)
{
    // In "-3,5db = 60000" the minus is followed by a digit, so "- " is not found; "= " is, and
    // skipping its two characters leaves "60000".
    qsizetype at = row.indexOf(QStringLiteral("- "));
    if (at < 0)
        at = row.indexOf(QStringLiteral("= "));
    // Without either marker the whole row is converted, as the row itself would be.
    const QString rest = at < 0 ? row : row.mid(at + 2);
    bool ok = false;
    const int v = kv::strToInt(rest, &ok);
    // A caller cannot tell a failed conversion from a genuine position 0.
    return ok ? v : 0;
}

namespace {

// One grid's two stored lists, parsed whole before anything is kept; a ragged pair is damaged.
TunGridStatus ReadGrid(const kv::IniFile& ini, const QString& section, const TunGridKeys& keys,
                       std::vector<double>& db, std::vector<int>& pos)
{
    TunStoredGrid g = ReadTunGridLists(ini, section, keys.db, keys.pos, TunRaggedRule::Damaged);
    // The cell is overwritten whatever the status, so a grid from an earlier load does not linger
    // under a new input.
    db = std::move(g.db);
    pos = std::move(g.pos);
    return g.status;
}

void WriteGrid(kv::IniTransaction& ini, const QString& section, const TunGridKeys& keys,
               const std::vector<double>& db, const std::vector<int>& pos)
{
    // Both lists are written with the same number of items, even if memory were ragged.
    const size_t n = std::min(db.size(), pos.size());
    QStringList dbItems, posItems;
    for (size_t i = 0; i < n; ++i) {
        dbItems.append(kv::floatToStr(db[i]));
        posItems.append(QString::number(pos[i]));
    }
    ini.WriteString(section, keys.db, PackList(dbItems));
    ini.WriteString(section, keys.pos, PackList(posItems));
}

} // namespace

// The input argument only picks the letter of the output grids; the input grids are read for all
// three inputs unless outputsOnly is set.
TunGridLoadResult LoadTunGrids(const kv::IniFile& ini, const QString& section, int input,
                               int micSlot, bool outputsOnly, TunGridSet& set)
{
    TunGridLoadResult res;
    if (!outputsOnly) {
        for (int in : {tiWave, tiMic, tiLine}) {
            const TunInputCell cell = TunInputGridCell(in, micSlot);
            const int row = cell.row;
            const int col = cell.column;
            const TunGridKeys keys = TunInputGridKeys(cell.slot);
            res.loaded[row] = true;
            // Cleared before each read, so a mark left by an earlier load does not outlast lists
            // that now read well.
            set.unreadable[row][col] = false;
            const TunGridStatus r = ReadGrid(ini, section, keys, set.level[row][col], set.pos[row][col]);
            if (r == TunGridStatus::Bad) {
                set.unreadable[row][col] = true;
                res.unreadable.append(keys.db);
                // Skipping the rest leaves the row list empty and oscDig and oscDb at their
                // previous values.
                continue;
            }
            if (r == TunGridStatus::None)
                continue; // oscdig_/oscdb_ keep their values
            res.rows[row] = TunInputRows(set.level[row][col], set.pos[row][col]);
            const int slot = cell.slot;
            set.oscDig[slot] = ini.ReadInteger(section, TunOscDigKey(slot), 0);
            set.oscDb[slot] = ini.ReadFloat(section, TunOscDbKey(slot), 0.0);
        }
    }

    const QString letter = TunInputLetter(input, micSlot);
    for (int row : {grMixer, grWavePl}) {
        res.loaded[row] = true;
        for (int r = 0; r < TunLoadCount; ++r) {
            const TunGridKeys keys = TunOutputGridKeys(row == grMixer, letter, r);
            set.unreadable[row][r] = false;
            const TunGridStatus g = ReadGrid(ini, section, keys, set.level[row][r], set.pos[row][r]);
            if (g == TunGridStatus::Bad) {
                set.unreadable[row][r] = true;
                res.unreadable.append(keys.db);
                continue;
            }
            if (g == TunGridStatus::None)
                continue;
            (row == grMixer ? res.hasMixer : res.hasWave)[r] = true;
            if (r == 0)
                res.rows[row] = TunOutputRows(set.level[row][r], set.pos[row][r]);
        }
    }
    // Read for every load, with or without a grid, so values of the previously loaded letter are
    // replaced.
    for (int r = 0; r < TunLoadCount; ++r) {
        set.genDig[r] = ini.ReadInteger(section, TunGenDigKey(letter, r), 32767);
        set.digMin[r] = ini.ReadInteger(section, TunDigMinKey(letter, r), 0);
    }
    return res;
}

TunGridSaveResult SaveTunGrids(kv::IniFile& file, const QString& section,
                               const TunGridSelection& sel, const TunGridListsShown& shown,
                               TunGridSet& set)
{
    // Every key of the save goes into one replace of the file; the unreadable marks change only
    // once it is written.
    kv::IniTransaction ini(file);
    TGridFlags unreadable = set.unreadable;
    TunGridSaveResult res;
    for (int in : {tiWave, tiMic, tiLine}) {
        const TunInputCell cell = TunInputGridCell(in, sel.micSlot);
        const int row = cell.row;
        const int col = cell.column;
        const TunGridKeys keys = TunInputGridKeys(cell.slot);
        const QString digKey = TunOscDigKey(cell.slot);
        const QString dbKey = TunOscDbKey(cell.slot);
        if (shown.hasRows[row] && !set.level[row][col].empty()) {
            WriteGrid(ini, section, keys, set.level[row][col], set.pos[row][col]);
            ini.WriteInteger(section, digKey, set.oscDig[cell.slot]);
            ini.WriteFloat(section, dbKey, set.oscDb[cell.slot]);
            unreadable[row][col] = false; // the damaged lists are gone from the file
        } else if (!unreadable[row][col]) {
            // The two osc keys go with the lists; a later load that finds no grid then keeps the
            // values in memory.
            ini.DeleteKey(section, keys.db);
            ini.DeleteKey(section, keys.pos);
            ini.DeleteKey(section, digKey);
            ini.DeleteKey(section, dbKey);
        }
    }

    // The output rows hold one input's grids, so the selection must name the input last loaded;
    // another letter would store these curves under the wrong input's keys.
    const QString letter = TunInputLetter(sel.input, sel.micSlot);
    const int r = sel.load;
    // A load outside 0..6, such as -1, saves the input grids only and asks for no mark to be
    // removed.
    if (r >= 0 && r < TunLoadCount) {
        bool keepLoadKeys = false; // an unreadable output grid keeps gendig_/digmin_ with it
        for (int row : {grMixer, grWavePl}) {
            const TunGridKeys keys = TunOutputGridKeys(row == grMixer, letter, r);
            if (shown.hasRows[row] && !set.level[row][r].empty()) {
                WriteGrid(ini, section, keys, set.level[row][r], set.pos[row][r]);
                unreadable[row][r] = false;
                continue;
            }
            (row == grMixer ? res.removeMixerMark : res.removeWaveMark) = true;
            // The window's mark is removed even here; only the stored keys are spared.
            if (unreadable[row][r]) {
                keepLoadKeys = true;
                continue;
            }
            ini.DeleteKey(section, keys.db);
            ini.DeleteKey(section, keys.pos);
        }
        const QString digKey = TunGenDigKey(letter, r);
        const QString minKey = TunDigMinKey(letter, r);
        // Mixer and wave share these two values, so one grid in memory is enough to write them.
        // With both empty and the mixer grid unreadable, keepLoadKeys leaves them in the file.
        if (!set.level[grWavePl][r].empty() || !set.level[grMixer][r].empty()) {
            ini.WriteInteger(section, digKey, set.genDig[r]);
            ini.WriteInteger(section, minKey, set.digMin[r]);
        } else if (!keepLoadKeys) {
            ini.DeleteKey(section, digKey);
            ini.DeleteKey(section, minKey);
        }
    }
    ini.Commit();
    set.unreadable = unreadable;
    return res;
}
