// A program killed while it saves: the file stays whole, and keys saved together stay together.
#include "platform/ini/ini_file.h"

#include "platform/text/numtext.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

const QString Calib = QStringLiteral("FtunSim Loopback ;virtual;");
const QString Db = QStringLiteral("mixer_w0");
const QString Pos = QStringLiteral("mixerpos_w0");

// A calibration grid of save number i: the dB list and the positions list both start with i
// and hold 1 + i % 37 items, so a pair from two different saves shows.
int gridSize(int i)
{
    return 1 + i % 37;
}

void saveGrid(int i, bool oneTransaction)
{
    QString db = QString::number(i) + "%&";
    QString pos = db;
    for (int k = 1; k < gridSize(i); ++k) {
        db += kv::floatToStr(-0.5 * k) + "%&";
        pos += QString::number(65535 - 800 * k) + "%&";
    }
    if (oneTransaction) {
        kv::IniTransaction t;
        t.WriteString(Calib, Db, db);
        t.WriteString(Calib, Pos, pos);
        t.Commit();
    } else {
        kv::IniFile ini;
        ini.WriteString(Calib, Db, db);
        ini.WriteString(Calib, Pos, pos);
    }
}

// The other settings around the grid, which every save must carry along.
std::string otherSettings()
{
    std::string s;
    for (const char* form : {"F1", "Fg", "Fosc", "Fprg"}) {
        s += std::string("[") + form + "Sim Loopback ;virtual;]\r\n";
        for (int i = 0; i < 150; ++i)
            s += "Setting" + std::to_string(i) + "=" + std::to_string(i * 37) + "\r\n";
        s += "\r\n";
    }
    return s;
}

struct Outcome {
    kvtest::KillReport kills;
    int tempLeft = 0; // temporary files the killed saves left behind
};

Outcome killWhileSaving(bool oneTransaction, int kills)
{
    const std::string others = otherSettings();
    kvtest::writeFile(kv::SettingsFileName, others);
    saveGrid(0, true);
    Outcome out;
    out.kills = kvtest::killDuringSaves(
        kills, [&](int i) { saveGrid(i, oneTransaction); },
        [&]() -> std::string {
            const kv::IniFile ini;
            const QStringList db = ini.ReadString(Calib, Db, "").split("%&", Qt::SkipEmptyParts);
            const QStringList pos = ini.ReadString(Calib, Pos, "").split("%&", Qt::SkipEmptyParts);
            const auto whole = [](const QStringList& list) {
                return !list.isEmpty() && list.size() == gridSize(list.front().toInt());
            };
            const std::string text = kvtest::readFile(kv::SettingsFileName);
            if (!whole(db) || !whole(pos) || text.compare(0, others.size(), others) != 0)
                return "broken";
            return db.front() != pos.front() ? "the pair disagrees" : "";
        });
    for (const auto& e : fs::directory_iterator(fs::current_path()))
        if (e.path().filename() != kv::SettingsFileName) {
            ++out.tempLeft;
            fs::remove(e.path());
        }
    return out;
}

TEST(IniCrash, KilledDuringATransactionTheFileIsWholeAndThePairAgrees)
{
    const Outcome out = killWhileSaving(true, 200);
    EXPECT_EQ(out.kills.rounds, 200);
    EXPECT_EQ(out.kills.wrong(), 0) << out.kills.summary();
    std::printf("kills during transactions:\n%s%d temporary files left\n", out.kills.summary().c_str(),
                out.tempLeft);
}

// The same pair as two single writes: each file is whole, but a kill between the two writes
// leaves the lists from different saves. This is why the windows save through a transaction.
TEST(IniCrash, KilledBetweenTwoSingleWritesThePairDisagrees)
{
    const Outcome out = killWhileSaving(false, 200);
    EXPECT_EQ(out.kills.rounds, 200);
    const auto disagreeing = out.kills.found.find("the pair disagrees");
    ASSERT_NE(disagreeing, out.kills.found.end()) << out.kills.summary();
    EXPECT_EQ(out.kills.wrong(), disagreeing->second) << out.kills.summary(); // never broken
    std::printf("kills during single writes:\n%s%d temporary files left\n", out.kills.summary().c_str(),
                out.tempLeft);
}

} // namespace
