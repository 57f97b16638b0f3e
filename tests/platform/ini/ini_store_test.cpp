// How the settings file survives a full disk and a program killed while it saves.
#include "platform/ini/ini_file.h"

#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const QString Panel = QStringLiteral("F1Sim Loopback ;virtual;");
const QString Calib = QStringLiteral("FtunSim Loopback ;virtual;");

// A settings file of at least `kb` KB: some panel keys and calibration grids.
std::string settingsOfSize(int kb)
{
    std::string s = "[" + Panel.toStdString() + "]\r\nNsize=10\r\nLeft=100\r\n\r\n[" +
                    Calib.toStdString() + "]\r\n";
    for (int i = 0; s.size() < size_t(kb) * 1024; ++i) {
        s += "mixer_w" + std::to_string(i) + "=";
        for (int k = 0; k < 60; ++k)
            s += "-" + std::to_string(k) + "," + std::to_string(i % 10) + "%&";
        s += "\r\n";
    }
    return s;
}

enum class Save { Write, Delete, Transaction };

// The write and the transaction add a "Caption" that settingsOfSize does not produce, so the file
// has to grow. The delete makes it shorter, yet on a full disk it must fail just the same. Running
// save again after a failure repeats the same change.
void save(Save how)
{
    switch (how) {
    case Save::Write:
        kv::IniFile().WriteString(Panel, "Caption", QString(300, u'z'));
        break;
    case Save::Delete:
        kv::IniFile().DeleteKey(Panel, "Left");
        break;
    case Save::Transaction: {
        kv::IniTransaction t;
        t.WriteString(Panel, "Caption", QString(300, u'z'));
        t.WriteInteger(Panel, "Nsize", 12);
        t.DeleteKey(Panel, "Left");
        t.Commit();
        break;
    }
    }
}

// The write and the transaction leave the same "Caption", so one check serves both.
bool saved(Save how)
{
    const kv::IniFile ini;
    return how == Save::Delete ? !ini.ValueExists(Panel, "Left")
                               : ini.ReadString(Panel, "Caption", "") == QString(300, u'z');
}

TEST(IniStore, FullDiskLeavesTheFileAsItWasAndReportsIt)
{
    struct Row { const char* name; int fileKB, freeKB; Save how; };
    const Row rows[] = {
        {"1 KB file, disk full, write", 1, 0, Save::Write},
        {"10 KB file, disk full, write", 10, 0, Save::Write},
        {"10 KB file, disk full, delete", 10, 0, Save::Delete},
        {"10 KB file, 8 KB free, write", 10, 8, Save::Write},
        {"10 KB file, 8 KB free, transaction", 10, 8, Save::Transaction},
        {"40 KB file, disk full, write", 40, 0, Save::Write},
        {"40 KB file, 24 KB free, write", 40, 24, Save::Write},
        {"40 KB file, 24 KB free, delete", 40, 24, Save::Delete},
        {"40 KB file, 24 KB free, transaction", 40, 24, Save::Transaction},
    };
    kvtest::expectOnSmallDisk(128, [&](const fs::path& disk) {
        kvtest::RowFailures fail;
        for (const Row& r : rows) {
            for (const auto& e : fs::directory_iterator(disk))
                fs::remove(e.path());
            const std::string before = settingsOfSize(r.fileKB);
            kvtest::writeFile(kv::SettingsFileName, before);
            if (!kvtest::fillDisk(r.freeKB)) {
                fail(r, "could not fill the disk");
                continue;
            }
            try {
                save(r.how);
                fail(r, "the save reported success");
            } catch (const kv::IniWriteError& e) {
                if (std::string(e.what()) != "Unable to write to metrology.ini")
                    fail(r, std::string("message: ") + e.what());
            }
            if (kvtest::readFile(kv::SettingsFileName) != before)
                fail(r, "the file changed (now " +
                            std::to_string(kvtest::readFile(kv::SettingsFileName).size()) + " bytes)");
            if (kvtest::filesIn(disk) != std::set<std::string>{kv::SettingsFileName, "filler"})
                fail(r, "a temporary file stayed behind");

            // With room again the same save goes through.
            fs::remove("filler");
            try {
                save(r.how);
                if (!saved(r.how))
                    fail(r, "the save after freeing the disk did not read back");
            } catch (const kv::IniWriteError&) {
                fail(r, "the save after freeing the disk failed");
            }
            if (kvtest::filesIn(disk) != std::set<std::string>{kv::SettingsFileName})
                fail(r, "a temporary file stayed behind after the second save");
        }
        return fail.text();
    });
}

TEST(IniStore, ReplaceFollowsALinkAndLeavesAReadOnlyFile)
{
    // A link stays a link; its target gets the new text.
    fs::create_directory("real");
    kvtest::writeFile("real/settings.ini", "[F1]\r\n");
    fs::create_symlink("real/settings.ini", kv::SettingsFileName);
    kv::IniFile().WriteString("F1", "a", "1");
    EXPECT_TRUE(fs::is_symlink(kv::SettingsFileName));
    EXPECT_EQ(kvtest::readFile("real/settings.ini"), "[F1]\r\na=1\r\n");
    EXPECT_EQ(kvtest::filesIn("real"), std::set<std::string>{"settings.ini"});

    // A new file is made as any other the program creates (0666 less the umask).
    const mode_t mask = ::umask(022);
    kv::IniFile(QStringLiteral("new.ini")).WriteString("F1", "a", "1");
    ::umask(mask);
    EXPECT_EQ(fs::status("new.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A file made read-only is not replaced.
    const std::string before = "[F1]\r\nkeep=1\r\n";
    kvtest::writeFile("readonly.ini", before);
    fs::permissions("readonly.ini", fs::perms::owner_read);
    {
        kvtest::ObeyPermissions obey;
        if (::faccessat(AT_FDCWD, "readonly.ini", W_OK, AT_EACCESS) == 0) {
            fs::permissions("readonly.ini", fs::perms::owner_read | fs::perms::owner_write);
            GTEST_SKIP() << "this process writes files whatever their permissions";
        }
        EXPECT_THROW(kv::IniFile(QStringLiteral("readonly.ini")).WriteString("F1", "a", "1"),
                     kv::IniWriteError);
    }
    EXPECT_EQ(kvtest::readFile("readonly.ini"), before);
    EXPECT_EQ(fs::status("readonly.ini").permissions() & fs::perms::all, fs::perms::owner_read);
}

// The settings file kept elsewhere through a link is the one link followed, and only to a
// regular file; a link to a device, a read-only file (also for root) is not replaced, and the
// write says so. A second name (hard link) is left with the old text: the file of this name is
// replaced as a whole. (A FIFO is refused by the reader before the writer sees it.)
TEST(IniStore, OnlyARegularFileIsReplacedAndALinkIsFollowedOnlyToOne)
{
    using kvtest::Planted;
    const std::map<Planted, std::pair<std::string, bool>> expected = {
        {Planted::LinkOutside, {"target written", true}},
        {Planted::LinkToDevice, {"kept", false}},
        {Planted::HardLink, {"replaced", true}},
        {Planted::ReadOnly, {"kept", false}},
    };
    const std::string old = "[F1]\r\n", fresh = "[F1]\r\na=1\r\n";
    kvtest::RowFailures fail;
    for (const kvtest::PlantedCase& c : kvtest::PlantedCases) {
        if (!expected.count(c.kind))
            continue;
        const auto& [outcome, written] = expected.at(c.kind);
        fs::remove_all("elsewhere");
        kvtest::plant(c.kind, kv::SettingsFileName, old, "elsewhere");
        if (c.kind == Planted::LinkToDevice && fs::is_fifo("elsewhere/metrology.ini.device"))
            continue; // no device nodes here, and a FIFO is the reader's
        bool threw = false;
        try {
            kv::IniFile().WriteString("F1", "a", "1");
        } catch (const kv::IniWriteError&) {
            threw = true;
        }
        const std::string now = kvtest::plantedOutcome(c.kind, kv::SettingsFileName, old, fresh, "elsewhere");
        if (now != outcome)
            fail(c, now);
        if (threw == written)
            fail(c, threw ? "the write failed" : "the write reported success");
        for (const char* folder : {".", "elsewhere"})
            for (const std::string& f : kvtest::filesIn(folder))
                if (f.find(".tmp.") != std::string::npos)
                    fail(c, "left " + f);
        fs::remove(kv::SettingsFileName);
    }
    EXPECT_EQ(fail.text(), "");
}

} // namespace
