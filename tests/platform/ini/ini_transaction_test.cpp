/*
 * Checks kv::IniTransaction against single writes through kv::IniFile: the bytes they leave, what
 * reads see in between, and how often the file is replaced. A transaction gathers writes and
 * deletes in memory, where its own reads find them, and the file gets them together at Commit().
 * Without that call they are dropped; after a failed one they stay pending and can be committed
 * again. A replacement shows in two ways, in the running totals of iniStoreCounts(), which are
 * compared as differences, and in the inode number, which changes when a new file takes the name.
 */
#include "platform/ini/ini_file.h"

#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kvtest::ObeyPermissions;

// Both are sections of the sample settings.ini, where the tests below find Nsize=10 in the first
// and gentun_w0m, gentunpos_w0m and late in the second.
const QString Panel = QStringLiteral("F1Sim Loopback ;virtual;");
const QString Calib = QStringLiteral("FtunSim Loopback ;virtual;");

// One call, kept as data so that the same list can be run on both kinds of target. The value is
// text whatever the kind, and apply() converts it: "5" becomes the integer 5, and for Bool
// anything but "1" is false. Delete needs no value, and Erase neither key nor value.
struct Op {
    enum Kind { Str, Int, Bool, Float, Delete, Erase } kind;
    QString section, key = {}, value = {};
};

// The same call on a single-write IniFile or on a transaction.
template <class Target>
void apply(Target& t, const Op& op)
{
    switch (op.kind) {
    case Op::Str: t.WriteString(op.section, op.key, op.value); break;
    case Op::Int: t.WriteInteger(op.section, op.key, op.value.toInt()); break;
    case Op::Bool: t.WriteBool(op.section, op.key, op.value == "1"); break;
    case Op::Float: t.WriteFloat(op.section, op.key, op.value.toDouble()); break;
    case Op::Delete: t.DeleteKey(op.section, op.key); break;
    case Op::Erase: t.EraseSection(op.section); break;
    }
}

ino_t inodeOf(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

long long replaces()
{
    return kv::iniStoreCounts().replaces;
}

TEST(IniTransaction, GivesTheSameBytesAsTheSameSingleWrites)
{
    struct Sequence { const char* name; std::vector<Op> ops; };
    // Several names are respelled in another case (NSIZE, RUEN, the upper-case Calib) to hit
    // entries that already exist. Calib + "buf" begins with the name of the section just erased,
    // so matching a section by its prefix would mix the two up.
    const Sequence sequences[] = {
        {"existing and new keys, new sections",
         {{Op::Str, Panel, "NSIZE", "12"}, {Op::Int, Panel, "Top", "5"}, {Op::Bool, "Fosc", "Ncomb", "1"},
          {Op::Float, "Fosc", "Level", "-12.25"}, {Op::Str, "Fg", "x", "1"}, {Op::Str, "Fosc", "y", "2"}}},
        {"delete a key and write it back",
         {{Op::Delete, Calib, "gentun_w0m"}, {Op::Str, Calib.toUpper(), "gentun_w0m", "1%&2%&"}}},
        {"erase a section and build it again",
         {{Op::Erase, Calib}, {Op::Str, Calib, "new", "1"}, {Op::Int, Calib + "buf", "BufGen", "7"},
          {Op::Str, Calib, "late", "again"}}},
        {"write then delete",
         {{Op::Str, "ruen", "x", "1"}, {Op::Delete, "ruen", "x"}, {Op::Delete, "RUEN", "RU"},
          {Op::Erase, "ruen"}}},
        {"cyrillic names, line breaks, unmappable characters",
         {{Op::Str, QStringLiteral("fgзвуковая карта ;usb;"), "CBname", QStringLiteral("Меандр")},
          {Op::Str, QStringLiteral("Новая"), QStringLiteral("КЛЮЧ"), "a\r\nb"},
          {Op::Str, "ruen", "jp", QStringLiteral("日本")}}},
        {"the same value again, and deletes of nothing",
         {{Op::Str, Panel, "Nsize", "10"}, {Op::Delete, "none", "x"}, {Op::Erase, "none"}}},
        {"first of duplicate keys, key of a later duplicate section",
         {{Op::Str, "F1", "a", "9"}, {Op::Str, "F1", "c", "8"}, {Op::Delete, "F1", "b"}}},
    };
    for (const char* start : {"settings.ini", "malformed.ini", ""}) {
        for (const Sequence& seq : sequences) {
            const std::string what = std::string(seq.name) + " on " + (*start ? start : "no file");
            for (const char* dir : {"single", "together"}) {
                fs::remove_all(dir);
                fs::create_directory(dir);
                // With an empty start nothing is copied, and both sides begin without a settings
                // file.
                if (*start)
                    fs::copy_file(kvtest::dataDir() / "ini" / start, fs::path(dir) / kv::SettingsFileName);
            }
            kv::IniFile single(QStringLiteral("single/metrology.ini"));
            for (const Op& op : seq.ops)
                apply(single, op);
            kv::IniTransaction together(QStringLiteral("together/metrology.ini"));
            for (const Op& op : seq.ops)
                apply(together, op);
            together.Commit();
            // (Where the changes cancel out on a missing file, the single writes leave an empty
            // file and the transaction none; both read the same.)
            EXPECT_EQ(kvtest::readFile("together/metrology.ini"), kvtest::readFile("single/metrology.ini"))
                << what;
        }
    }
}

TEST(IniTransaction, ReadsSeeItsPendingChangesAndTheFileOnlyAfterCommit)
{
    kvtest::writeFile(kv::SettingsFileName, kvtest::readFile(kvtest::dataDir() / "ini" / "settings.ini"));
    const std::string before = kvtest::readFile(kv::SettingsFileName);
    // Made before the commit and used on both sides of it: it has to return 10 first and 12
    // afterwards, so its reads must follow the file.
    const kv::IniFile file;
    kv::IniTransaction t;
    t.WriteInteger(Panel, "Nsize", 12);
    t.WriteBool(Panel, "Flag", false);
    t.WriteFloat(Panel, "Level", -0.5);
    t.WriteString("Fosc", "New", "x");
    t.DeleteKey(Calib, "late");
    t.EraseSection("ruen");

    // The defaults differ from the values written (0 against 12, true against false, 0 against
    // -0.5), so a read that missed the pending change would be noticed.
    EXPECT_EQ(t.ReadInteger(Panel, "NSIZE", 0), 12);
    EXPECT_FALSE(t.ReadBool(Panel, "Flag", true));
    EXPECT_EQ(t.ReadFloat(Panel, "Level", 0), -0.5);
    EXPECT_EQ(t.ReadString("fosc", "new", ""), "x");
    EXPECT_TRUE(t.SectionExists("Fosc"));
    EXPECT_FALSE(t.ValueExists(Calib, "late"));
    EXPECT_EQ(t.ReadSection(Calib), (QStringList{"gentun_w0m", "gentunpos_w0m"}));
    EXPECT_FALSE(t.SectionExists("ruen"));
    // The file is untouched until Commit().
    EXPECT_EQ(kvtest::readFile(kv::SettingsFileName), before);
    EXPECT_EQ(file.ReadInteger(Panel, "Nsize", 0), 10);
    EXPECT_TRUE(file.SectionExists("ruen"));

    t.Commit();
    EXPECT_EQ(file.ReadInteger(Panel, "Nsize", 0), 12);
    EXPECT_EQ(file.ReadString("Fosc", "New", ""), "x");
    EXPECT_FALSE(file.ValueExists(Calib, "late"));
    EXPECT_FALSE(file.SectionExists("ruen"));
}

TEST(IniTransaction, WithoutCommitNothingChanges)
{
    const std::string before = "[F1]\r\na=1\r\n";
    kvtest::writeFile(kv::SettingsFileName, before);
    const ino_t inode = inodeOf(kv::SettingsFileName);
    const long long replaced = replaces();
    {
        // The inner scope matters: the checks after it must run once the destructor has, to show
        // that it does not commit.
        kv::IniTransaction t;
        t.WriteString("F1", "a", "2");
        t.EraseSection("F1");
        t.WriteString("Fg", "b", "3");
    }
    EXPECT_EQ(kvtest::readFile(kv::SettingsFileName), before);
    EXPECT_EQ(inodeOf(kv::SettingsFileName), inode);
    EXPECT_EQ(replaces(), replaced);

    {
        kv::IniTransaction t(QStringLiteral("missing.ini"));
        t.WriteString("F1", "a", "2");
    }
    EXPECT_FALSE(fs::exists("missing.ini"));
}

TEST(IniTransaction, EachCommitReplacesTheFileOnceAndOnlyWhenItChanges)
{
    kvtest::writeFile(kv::SettingsFileName, "[F1]\r\nNsize=10\r\n");
    const kv::IniStoreCounts start = kv::iniStoreCounts();
    ino_t inode = inodeOf(kv::SettingsFileName);

    kv::IniTransaction t;
    for (int i = 0; i < 20; ++i)
        t.WriteInteger("Fg", QStringLiteral("Key%1").arg(i), i);
    t.Commit();
    const kv::IniStoreCounts first = kv::iniStoreCounts();
    EXPECT_EQ(first.replaces - start.replaces, 1);
    EXPECT_EQ(first.fsyncs - start.fsyncs, 2); // the new file and its folder
    // The new file exists beside the old one until it takes the name, so the two cannot share an
    // inode number.
    EXPECT_NE(inodeOf(kv::SettingsFileName), inode);
    EXPECT_EQ(kv::IniFile().ReadInteger("Fg", "Key19", 0), 19);

    // Writing what is already there and deleting what is not: nothing is written.
    inode = inodeOf(kv::SettingsFileName);
    // The same transaction goes on after its commit and now compares with what it wrote: Key3 is
    // already 3 from the loop, and Nsize is 10 from the starting text.
    t.WriteInteger("Fg", "Key3", 3);
    t.WriteInteger("F1", "Nsize", 10);
    t.DeleteKey("Fg", "none");
    t.EraseSection("none");
    t.Commit();
    t.Commit();
    EXPECT_EQ(replaces(), first.replaces);
    EXPECT_EQ(inodeOf(kv::SettingsFileName), inode);

    // Later changes take another Commit(), and only they are the difference.
    t.WriteInteger("Fg", "Key3", 33);
    t.DeleteKey("Fg", "Key4");
    t.Commit();
    EXPECT_EQ(replaces(), first.replaces + 1);
    EXPECT_EQ(kv::IniFile().ReadInteger("Fg", "Key3", 0), 33);
    EXPECT_FALSE(kv::IniFile().ValueExists("Fg", "Key4"));

    // A transaction that changes nothing on a missing file creates none.
    kv::IniTransaction(QStringLiteral("missing.ini")).Commit();
    EXPECT_FALSE(fs::exists("missing.ini"));

    // The same 20 writes made singly replace the file 20 times.
    const long long before = replaces();
    kv::IniFile single;
    for (int i = 0; i < 20; ++i)
        single.WriteInteger("Fosc", QStringLiteral("Key%1").arg(i), i);
    // None of these keys is in the file beforehand, so each write changes the text and costs a
    // replacement of its own.
    EXPECT_EQ(replaces() - before, 20);
}

TEST(IniTransaction, FailuresAreReportedAndKeepTheFile)
{
    // Starting on a path whose folder is missing does not throw; the failure comes at Commit().
    kv::IniTransaction nowhere(QStringLiteral("no/such/folder/metrology.ini"));
    nowhere.WriteString("F1", "a", "1");
    try {
        nowhere.Commit();
        ADD_FAILURE() << "a commit into a missing folder must fail";
    } catch (const kv::IniWriteError& e) {
        EXPECT_STREQ(e.what(), "Unable to write to no/such/folder/metrology.ini");
    }

    const std::string before = "[F1]\r\nkeep=1\r\n";
    fs::create_directory("locked");
    const fs::path file = fs::path("locked") / kv::SettingsFileName;
    const QString name = QString::fromStdString(file.string());
    kvtest::writeFile(file, before);
    kv::IniTransaction t(name);
    t.WriteString("F1", "a", "1");
    // Takes away the right to create entries in the folder, while the file itself stays readable
    // and writable. The commit must still fail, because it needs a new file beside the old one.
    // The transaction has read its starting text before this.
    fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
    {
        ObeyPermissions obey;
        // AT_EACCESS asks with the effective identity, which is what file operations use. If the
        // folder is still writable, the expected failure cannot be produced and the test is
        // skipped.
        if (::faccessat(AT_FDCWD, "locked", W_OK, AT_EACCESS) != 0) {
            // The folder is read-only for us: the commit fails and the file stays.
            EXPECT_THROW(t.Commit(), kv::IniWriteError);
            // Leaves the file without read permission. Starting from an empty text instead of
            // throwing would lose keep=1 at the next commit.
            fs::permissions(file, fs::perms::owner_write);
            // A file that cannot be read is not started from.
            EXPECT_THROW(kv::IniTransaction{name}, kv::IniWriteError);
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        } else {
            // GTEST_SKIP() returns from the test, so the permissions have to be given back first.
            fs::permissions("locked", fs::perms::owner_all);
            GTEST_SKIP() << "this process writes files whatever their permissions";
        }
    }
    fs::permissions("locked", fs::perms::owner_all);
    EXPECT_EQ(kvtest::readFile(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator("locked"), fs::directory_iterator()), 1);

    // The changes are still pending: once the folder is writable the commit goes through.
    t.Commit();
    EXPECT_EQ(kvtest::readFile(file), "[F1]\r\nkeep=1\r\na=1\r\n");
}

} // namespace
