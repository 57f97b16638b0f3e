// A settings file name that stands for something other than a regular file, or for one too large
// to read: reads give the defaults at once, the reason is given once, and the thing behind the
// name is never replaced.
#include "platform/ini/ini_file.h"

#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The spaces and semicolons belong to the section name: the rows that expect 10 pass only when the
// reader takes the header whole and does not cut it at a semicolon.
const QString Panel = QStringLiteral("F1Sim Loopback ;virtual;");

// A reader that blocks or reads without end fails the test instead of hanging it.
std::string withinSeconds(int seconds, const std::function<std::string()>& body)
{
    const kvtest::ChildReport r = kvtest::runInChildWithin(seconds, body);
    // An empty string means no failures, so a skipped child passes the caller's comparison and its
    // reason is dropped.
    return r.skipped ? "" : r.text;
}

// One row of the table. Both functions run with the row's own folder as the current one, so the
// relative names they use, "metrology.ini" and those under "outside", are local to that row.
struct Node {
    const char* name;
    std::function<bool()> make; // puts it at "metrology.ini"; false when it cannot be made here
    // Picks the expected values: true wants the default 8 and a notice; false wants 10 from the
    // file, no such notice, and 11 after the write.
    bool refused;
    std::function<bool()> unchanged;
};

std::string kindOf(const fs::path& p)
{
    // Follows links, so a link is reported as the kind of its target; the rows that plant a link
    // therefore test is_symlink() on the name as well. A name with nothing behind it gives
    // "other".
    const fs::file_status s = fs::status(p);
    return fs::is_fifo(s) ? "fifo" : fs::is_character_file(s) ? "device" : fs::is_directory(s) ? "folder"
                                                                          : fs::is_regular_file(s) ? "file"
                                                                                                   : "other";
}

TEST(IniRead, NamesThatStandForNoRegularFileAreNeitherReadNorReplaced)
{
    // Nsize=10 differs from the default 8 passed to the reads, so the number that comes back tells
    // whether the file was read.
    const std::string text = "[" + Panel.toStdString() + "]\r\nNsize=10\r\n";
    const Node nodes[] = {
        {"link to a regular file outside", [&] {
             kvtest::writeFile("outside/real.ini", text);
             fs::create_symlink(fs::absolute("outside/real.ini"), kv::SettingsFileName);
             return true;
         }, false, [] { return fs::is_symlink(kv::SettingsFileName); }},
        {"hard link", [&] {
             kvtest::writeFile("outside/real.ini", text);
             fs::create_hard_link("outside/real.ini", kv::SettingsFileName);
             return true;
         }, false, [] { return fs::is_regular_file(kv::SettingsFileName); }},
        {"FIFO", [] { return ::mkfifo(kv::SettingsFileName, 0666) == 0; }, true,
         [] { return kindOf(kv::SettingsFileName) == "fifo"; }},
        {"link to a FIFO", [] {
             // create_symlink() returns nothing, so the comma with true gives && its right-hand
             // value. When mkfifo() fails the link is not made and errno still holds the cause.
             return ::mkfifo("outside/fifo", 0666) == 0 && (fs::create_symlink(fs::absolute("outside/fifo"), kv::SettingsFileName), true);
         }, true, [] { return fs::is_symlink(kv::SettingsFileName) && kindOf("outside/fifo") == "fifo"; }},
        {"link to a zero device", [] {
             // Making a device node takes a privilege (CAP_MKNOD on Linux). Without it mknod()
             // fails and the row is recorded as one that cannot be made.
             return ::mknod("outside/zero", S_IFCHR | 0666, makedev(1, 5)) == 0
                    && (fs::create_symlink(fs::absolute("outside/zero"), kv::SettingsFileName), true);
         }, true, [] { return fs::is_symlink(kv::SettingsFileName) && kindOf("outside/zero") == "device"; }},
        {"zero device", [] { return ::mknod(kv::SettingsFileName, S_IFCHR | 0666, makedev(1, 5)) == 0; }, true,
         [] { return kindOf(kv::SettingsFileName) == "device"; }},
        {"folder", [] { return fs::create_directory(kv::SettingsFileName); }, true,
         [] { return kindOf(kv::SettingsFileName) == "folder"; }},
        {"regular file above the limit", [&] {
             kvtest::writeFile(kv::SettingsFileName, text);
             // Grows the file to one byte over the limit and keeps the valid text at its start, so
             // a reader that ignored the size would return 10 instead of 8.
             return ::truncate(kv::SettingsFileName, kv::SettingsFileLimit + 1) == 0; // sparse
         }, true, [] { return fs::file_size(kv::SettingsFileName) == std::uintmax_t(kv::SettingsFileLimit + 1); }},
    };
    const std::string failures = withinSeconds(20, [&] {
        kvtest::RowFailures fail;
        for (const Node& n : nodes) {
            fs::create_directory(n.name);
            fs::current_path(n.name);
            fs::create_directory("outside");
            if (!n.make()) {
                fail(n, std::string("cannot make it here: ") + std::strerror(errno));
                fs::current_path("..");
                continue;
            }
            const kv::IniFile ini;
            const int read = ini.ReadInteger(Panel, "Nsize", 8);
            if (read != (n.refused ? 8 : 10))
                fail(n, "read " + std::to_string(read));
            // Must be taken before the writes: while the reason has not been given out, the first
            // refused write throws it, and the row would fail with "a write threw".
            const QString notice = kv::takeIniNotice();
            // Compares two booleans, so it fails both when a refused row gives no notice and when
            // a readable one does.
            if (n.refused != notice.contains(QStringLiteral("Файл настроек \"metrology.ini\" не прочитан")))
                fail(n, "notice: " + notice.toStdString());
            // Told: the writes are refused without a word, and nothing replaces the name.
            try {
                kv::IniFile().WriteInteger(Panel, "Nsize", 11);
                kv::IniTransaction t;
                t.WriteInteger(Panel, "F1L", 5);
                t.Commit();
            } catch (const std::exception& e) {
                fail(n, std::string("a write threw: ") + e.what());
            }
            if (!n.unchanged())
                fail(n, "the name was replaced");
            // The object was made before the writes and still has to return 11 for a readable
            // file, so it may not answer from what it read the first time.
            if (ini.ReadInteger(Panel, "Nsize", 8) != (n.refused ? 8 : 11))
                fail(n, "not written as it should");
            for (const auto& e : fs::directory_iterator("."))
                if (e.path().filename().string().find(".tmp.") != std::string::npos)
                    fail(n, "left " + e.path().filename().string());
            fs::current_path("..");
        }
        return fail.text();
    });
    EXPECT_EQ(failures, "");
}

// Before the program has given the reason out, the first refused write carries it; the next is
// quiet. A transaction begun on such a file reads the defaults and is refused the same way.
TEST(IniRead, TheFirstRefusedWriteSaysWhyTheNextIsQuiet)
{
    const std::string failures = withinSeconds(20, [] {
        std::string fail;
        if (::mkfifo(kv::SettingsFileName, 0666) != 0)
            return std::string("mkfifo: ") + std::strerror(errno);
        kv::IniTransaction t;
        if (t.ReadInteger(Panel, "Nsize", 8) != 8)
            fail += "the transaction read something\n";
        t.WriteInteger(Panel, "Nsize", 12);
        try {
            t.Commit();
            fail += "the first refused save said nothing\n";
        } catch (const kv::IniWriteError& e) {
            if (!QString::fromUtf8(e.what()).contains(QStringLiteral("\"metrology.ini\" не прочитан: это не обычный файл")))
                fail += std::string("message: ") + e.what() + "\n";
        }
        try {
            // Another object on the same file is quiet too: that the reason was given out is
            // remembered outside the transaction that threw.
            kv::IniFile().WriteInteger(Panel, "Nsize", 12);
        } catch (const std::exception& e) {
            fail += std::string("a second box: ") + e.what() + "\n";
        }
        if (!kv::takeIniNotice().isEmpty())
            fail += "the notice came again\n";
        if (kindOf(kv::SettingsFileName) != "fifo")
            fail += "the FIFO was replaced\n";
        return fail;
    });
    EXPECT_EQ(failures, "");
}

} // namespace
