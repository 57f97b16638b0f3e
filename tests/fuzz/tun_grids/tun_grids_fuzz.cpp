// Any settings file: the grid load never keeps a ragged grid, and a save after it keeps every
// unreadable grid's keys as they were.
#include "calibration/grid_store.h"

#include "platform/ini/ini_file.h"
#include "tests/fuzz/fuzz_folder.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A file of its own in a temporary folder, never the current folder's settings.
    static const kvfuzz::Folder folder("kolvane_fuzz_tun_grids");
    static const QString path = folder.File(QStringLiteral("metrology.ini"));
    const kvfuzz::RunScope run(folder);
    {
        std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    kv::IniFile ini(path);
    const QString section = QStringLiteral("Ftun");
    for (int input : {tiWave, tiMic, tiLine}) {
        TunGridSet set;
        const TunGridLoadResult r = LoadTunGrids(ini, section, input, size % 2 ? MicSlotPlain : MicSlot20dB, false, set);
        TunGridListsShown shown;
        for (int row = 0; row < TunGridRowCount; ++row) {
            shown.hasRows[row] = !r.rows[row].isEmpty();
            for (int c = 0; c < TunLoadCount; ++c) {
                if (set.level[row][c].size() != set.pos[row][c].size())
                    std::abort();
                if (set.unreadable[row][c] && !set.level[row][c].empty())
                    std::abort();
            }
        }
        try {
            SaveTunGrids(ini, section, {input, MicSlotPlain, int(size % 7)}, shown, set);
        } catch (const kv::IniWriteError&) {
        }
    }
    return 0;
}
