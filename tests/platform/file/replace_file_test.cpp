// The one writer of the files the program replaces: a full disk leaves the file as it was and
// says so, links and read-only files, the folder maker, and the clean-up of the temporary files
// killed saves leave behind.
#include "platform/file/replace_file.h"

#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>
#include <span>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Text of `kb` KB that shows where it was cut.
std::string textOf(int kb, char tag)
{
    std::string s;
    for (int line = 0; s.size() < size_t(kb) * 1024; ++line)
        s += tag + std::to_string(line) + std::string(50, tag) + "\r\n";
    return s;
}

TEST(ReplaceFile, AFullDiskLeavesTheFileAsItWasAndSaysSo)
{
    struct Row {
        const char* name;
        int oldKB; // 0: no file before
        int newKB;
        int freeKB;
        bool streamed; // through FileReplacement in small writes
    };
    const Row rows[] = {
        {"2 KB over 1 KB, disk full", 1, 2, 0, false},
        {"8 KB over 2 KB, 4 KB free", 2, 8, 4, false},
        {"40 KB over 2 KB, 24 KB free", 2, 40, 24, false},
        {"40 KB over 40 KB, 24 KB free, streamed", 40, 40, 24, true},
        {"40 KB, no file before, 8 KB free", 0, 40, 8, false},
    };
    kvtest::expectOnSmallDisk(160, [&](const fs::path& disk) {
        kvtest::RowFailures fail;
        const QString path = QStringLiteral("file.txt");
        for (const Row& r : rows) {
            for (const auto& e : fs::directory_iterator(disk))
                fs::remove(e.path());
            const std::string before = r.oldKB ? textOf(r.oldKB, 'o') : std::string();
            if (r.oldKB)
                kvtest::writeFile("file.txt", before);
            const QByteArray after = QByteArray::fromStdString(textOf(r.newKB, 'n'));
            if (!kvtest::fillDisk(r.freeKB)) {
                fail(r, "could not fill the disk");
                continue;
            }
            const auto save = [&](kv::WriteFailure* why) {
                if (!r.streamed)
                    return kv::replaceFile(path, after, {}, why);
                kv::FileReplacement w(path);
                bool ok = w.Open();
                for (qsizetype at = 0; ok && at < after.size(); at += 1000)
                    ok = w.Write(after.constData() + at, std::min<qsizetype>(1000, after.size() - at));
                ok = ok && w.Commit();
                *why = w.Failure();
                return ok;
            };
            kv::WriteFailure why;
            if (save(&why))
                fail(r, "the save reported success");
            const QString expected = r.oldKB ? QStringLiteral("нет места на диске, файл остался прежним")
                                             : QStringLiteral("нет места на диске, файл не создан");
            if (why.error != ENOSPC || why.Text() != expected)
                fail(r, "said \"" + why.Text().toStdString() + "\"");
            if (r.oldKB ? kvtest::readFile("file.txt") != before : fs::exists("file.txt"))
                fail(r, "the file changed");
            const std::set<std::string> left{r.oldKB ? "file.txt" : "filler", "filler"};
            if (kvtest::filesIn(disk) != left)
                fail(r, "a temporary file stayed behind");

            fs::remove("filler");
            if (!save(&why) || kvtest::readFile("file.txt") != after.toStdString())
                fail(r, "the save after freeing the disk did not go through");
            if (kvtest::filesIn(disk) != std::set<std::string>{"file.txt"})
                fail(r, "a temporary file stayed behind after the second save");
        }
        return fail.text();
    });
}

TEST(ReplaceFile, LinksAndReadOnlyFiles)
{
    kvtest::writeFile("target.txt", "old");
    fs::create_symlink("target.txt", "followed.txt");
    fs::create_symlink("target.txt", "replaced.txt");
    ASSERT_TRUE(kv::replaceFile(QStringLiteral("followed.txt"), "new"));
    EXPECT_TRUE(fs::is_symlink("followed.txt"));
    EXPECT_EQ(kvtest::readFile("target.txt"), "new");
    ASSERT_TRUE(kv::replaceFile(QStringLiteral("replaced.txt"), "own",
                                {kv::Durability::Unsynced, kv::LinkHandling::ReplaceLink}));
    EXPECT_FALSE(fs::is_symlink("replaced.txt"));
    EXPECT_EQ(kvtest::readFile("replaced.txt"), "own");
    EXPECT_EQ(kvtest::readFile("target.txt"), "new");

    kvtest::writeFile("readonly.txt", "keep");
    fs::permissions("readonly.txt", fs::perms::owner_read);
    kvtest::ObeyPermissions obey;
    if (::faccessat(AT_FDCWD, "readonly.txt", W_OK, AT_EACCESS) == 0)
        GTEST_SKIP() << "this process writes files whatever their permissions";
    kv::WriteFailure why;
    EXPECT_FALSE(kv::replaceFile(QStringLiteral("readonly.txt"), "new", {}, &why));
    EXPECT_EQ(why.Text(), QStringLiteral("нет прав на запись, файл остался прежним"));
    EXPECT_EQ(kvtest::readFile("readonly.txt"), "keep");
    EXPECT_EQ(kvtest::filesIn("."), (std::set<std::string>{"followed.txt", "readonly.txt", "replaced.txt", "target.txt"}));
}

// Whatever stands at the name, the writer replaces a regular file only, and through a link only
// where links are followed and lead to a regular file; a refusal says why and leaves all as it
// was. Read-only is the file's mode, also for root (the suite runs as root in CI).
TEST(ReplaceFile, OnlyARegularFileIsReplacedAndALinkIsFollowedOnlyToOne)
{
    const char* const notRegular = "не является обычным файлом, файл остался прежним";
    const char* const readOnly = "нет прав на запись, файл остался прежним";
    struct Row {
        kvtest::Planted kind;
        kv::LinkHandling links;
        const char* outcome;
        const char* said; // nullptr: replaced
    };
    using kvtest::Planted;
    using L = kv::LinkHandling;
    const Row rows[] = {
        {Planted::LinkOutside, L::ReplaceTarget, "target written", nullptr},
        {Planted::LinkToDevice, L::ReplaceTarget, "kept", notRegular},
        {Planted::Fifo, L::ReplaceTarget, "kept", notRegular},
        {Planted::HardLink, L::ReplaceTarget, "replaced", nullptr},
        {Planted::ReadOnly, L::ReplaceTarget, "kept", readOnly},
        {Planted::LinkOutside, L::ReplaceLink, "replaced", nullptr},
        {Planted::LinkToDevice, L::ReplaceLink, "replaced", nullptr},
        {Planted::Fifo, L::ReplaceLink, "kept", notRegular},
        {Planted::HardLink, L::ReplaceLink, "replaced", nullptr},
        {Planted::ReadOnly, L::ReplaceLink, "kept", readOnly},
    };
    fs::create_directory("dir");
    std::string failures;
    for (const Row& r : rows) {
        const std::string name = std::string(kvtest::PlantedCases[int(r.kind)].name)
                                 + (r.links == L::ReplaceTarget ? ", links followed" : ", links replaced");
        fs::remove_all("elsewhere");
        kvtest::plant(r.kind, "dir/f.txt", "old", "elsewhere");
        kv::WriteFailure why;
        const bool ok = kv::replaceFile(QStringLiteral("dir/f.txt"), "new", {kv::Durability::Synced, r.links}, &why);
        const std::string outcome = kvtest::plantedOutcome(r.kind, "dir/f.txt", "old", "new", "elsewhere");
        if (outcome != r.outcome)
            failures += name + ": " + outcome + "\n";
        if (ok != (r.said == nullptr) || (r.said && why.Text() != QString::fromUtf8(r.said)))
            failures += name + ": " + (ok ? "reported success" : "said \"" + why.Text().toStdString() + "\"") + "\n";
        for (const char* folder : {"dir", "elsewhere"})
            for (const std::string& f : kvtest::filesIn(folder))
                if (f.find(".tmp.") != std::string::npos)
                    failures += name + ": a temporary file stayed in " + folder + "\n";
        fs::remove("dir/f.txt");
    }
    EXPECT_EQ(failures, "");

    // A folder, also behind a followed link, is named as such.
    fs::create_directory("dir/folder");
    fs::create_symlink("folder", "dir/to_folder");
    for (const char* name : {"dir/folder", "dir/to_folder"}) {
        kv::WriteFailure why;
        EXPECT_FALSE(kv::replaceFile(QString::fromLatin1(name), "new", {}, &why)) << name;
        EXPECT_EQ(why.Text(), QStringLiteral("на месте файла стоит папка, файл остался прежним")) << name;
    }
    EXPECT_TRUE(fs::is_directory("dir/folder"));
    EXPECT_TRUE(fs::is_symlink("dir/to_folder"));
}

// Every name the file system takes gets its temporary file beside it, however long: the part
// of the name in the temporary name is shortened (a hash and the name's end) when the suffix
// would not fit, and the clean-up still knows it.
TEST(ReplaceFile, ALongNameStillHasItsTemporaryFileWithinTheLimit)
{
    struct Row {
        const char* name;
        std::string file;
    };
    const std::string ya = "\xd1\x8f"; // "я", two bytes
    std::string cyr255;
    while (cyr255.size() + 2 <= 249)
        cyr255 += ya;
    cyr255 = "x" + cyr255 + "_2.txt"; // 1 + 248 + 6 = 255 bytes, the end cut between characters
    const Row rows[] = {
        {"226 bytes", std::string(220, 'a') + "_2.txt"},
        {"227 bytes", std::string(221, 'a') + "_2.txt"},
        {"250 bytes", std::string(244, 'b') + "_2.txt"},
        {"255 bytes", std::string(249, 'c') + "_2.txt"},
        {"255 bytes of two-byte characters", cyr255},
    };
    fs::create_directory("long");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_LE(r.file.size(), size_t(NAME_MAX));
        const QString path = QStringLiteral("long/") + QString::fromUtf8(r.file);
        kv::WriteFailure why;
        EXPECT_TRUE(kv::replaceFile(path, "one", {}, &why)) << why.Text().toStdString();
        kv::FileReplacement w(path);
        ASSERT_TRUE(w.Open()) << w.Failure().Text().toStdString();
        std::set<std::string> temps = kvtest::filesIn("long");
        temps.erase(r.file);
        ASSERT_EQ(temps.size(), 1u);
        const std::string temp = *temps.begin();
        EXPECT_LE(temp.size(), size_t(NAME_MAX));
        const QByteArray stem = QByteArray::fromStdString(temp.substr(0, temp.rfind(".tmp.")));
        EXPECT_EQ(stem, kv::tempStem(QByteArray::fromStdString(r.file)));
        const kv::StemName shown = kv::stemName(stem);
        EXPECT_EQ(shown.whole, r.file.size() <= 226);
        EXPECT_TRUE(QByteArray::fromStdString(r.file).endsWith(shown.name));
        EXPECT_TRUE(QString::fromUtf8(shown.name).toUtf8() == shown.name) << "cut inside a character";
        ASSERT_TRUE(w.Write("two") && w.Commit());
        EXPECT_EQ(kvtest::readFile(fs::path("long") / r.file), "two");
        EXPECT_EQ(kvtest::filesIn("long").count(r.file), 1u);
        fs::remove(fs::path("long") / r.file);
    }
    // Two long names that differ only at the start have stems of their own.
    EXPECT_NE(kv::tempStem(QByteArray(240, 'a') + "_1.txt"), kv::tempStem("b" + QByteArray(239, 'a') + "_1.txt"));
}

TEST(ReplaceFile, MakeFolderNamesWhatStandsInTheWay)
{
    EXPECT_EQ(kv::makeFolder(QStringLiteral("a/b/c")), 0);
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    EXPECT_EQ(kv::makeFolder(QStringLiteral("a/b/c")), 0);
    kvtest::writeFile("f", "");
    EXPECT_EQ(kv::makeFolder(QStringLiteral("f")), ENOTDIR);
    EXPECT_EQ(kv::makeFolder(QStringLiteral("f/x")), ENOTDIR);
    EXPECT_EQ(kv::fileErrorText(ENOTDIR), QStringLiteral("на месте папки стоит файл"));
}

// A save of `path` that stops half-way, in the process calling it.
void halfASave(const char* path)
{
    auto* w = new kv::FileReplacement(QString::fromLatin1(path)); // never destroyed: as if killed
    if (w->Open())
        w->Write("half");
}

std::set<std::string> tempsOf(const std::string& name)
{
    std::set<std::string> out;
    for (const std::string& f : kvtest::filesIn("."))
        if (f.rfind(name + ".tmp.", 0) == 0)
            out.insert(f);
    return out;
}

TEST(StaleTemps, OnlyTheFilesOfWritersThatAreGoneAreRemoved)
{
    kvtest::writeFile("metrology.ini", "[F1]\r\n");
    // Killed during a save.
    {
        kvtest::HeldChild killed([] { halfASave("metrology.ini"); });
        ASSERT_TRUE(killed.ok());
    }
    const std::set<std::string> dead = tempsOf("metrology.ini");
    ASSERT_EQ(dead.size(), 1u);
    // Another instance in the middle of its save.
    kvtest::HeldChild live([] { halfASave("other.ini"); });
    ASSERT_TRUE(live.ok());
    ASSERT_EQ(tempsOf("other.ini").size(), 1u);
    EXPECT_NE(tempsOf("other.ini").begin()->find("." + std::to_string(live.pid()) + "."), std::string::npos);
    // A writer whose process this one cannot see (another pid namespace): a dead-looking pid,
    // but somebody holds the lock.
    const std::string hidden = "hidden.ini.tmp.999999999.abc";
    kvtest::writeFile(hidden, "half");
    kvtest::HeldChild holder([&] {
        const int fd = ::open(hidden.c_str(), O_RDONLY);
        ::flock(fd, LOCK_EX);
    });
    ASSERT_TRUE(holder.ok());
    // This process's own save in progress.
    kv::FileReplacement own(QStringLiteral("own.ini"));
    ASSERT_TRUE(own.Open());
    // Names of other makers, and a folder of our form.
    for (const char* name : {"metrology.ini.tmp.abc", "a.tmp.", "a.tmp.12", "a.tmp.x.y", "a.tmp.12.A"})
        kvtest::writeFile(name, "x");
    fs::create_directory("b.tmp.999999998.abc");

    const std::set<std::string> before = kvtest::filesIn(".");
    // Every stem is taken for one of the program's here: the form, the lock and the process decide.
    const auto any = [](const QByteArray&) { return true; };
    EXPECT_EQ(kv::removeStaleTemps(QStringLiteral("."), any), 1);
    std::set<std::string> expected = before;
    expected.erase(*dead.begin());
    EXPECT_EQ(kvtest::filesIn("."), expected);

    // Once the other instance is killed too, its file goes at the next clean-up; the live ones
    // stay until they are done.
    live.kill();
    EXPECT_EQ(kv::removeStaleTemps(QStringLiteral("."), any), 1);
    EXPECT_TRUE(tempsOf("other.ini").empty());
    EXPECT_TRUE(fs::exists(hidden));
    EXPECT_EQ(tempsOf("own.ini").size(), 1u);
    ASSERT_TRUE(own.Write("whole") && own.Commit());
    EXPECT_EQ(kvtest::readFile("own.ini"), "whole");
    holder.kill();
    EXPECT_EQ(kv::removeStaleTemps(QStringLiteral("."), any), 1);
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_EQ(kv::removeStaleTemps(QStringLiteral("no such folder"), any), 0);
}

// The leftovers of one file: beside it, and beside its link's target only where the writer
// follows the link; other names of the temporary form stay.
TEST(StaleTemps, OfOneFileBesideItAndBesideAFollowedLinksTarget)
{
    const std::string dead = ".tmp." + std::to_string(kvtest::deadPid()) + ".k1ll3d";
    fs::create_directory("elsewhere");
    kvtest::writeFile("elsewhere/kept.ini", "");
    kvtest::writeFile("elsewhere/read.txt", "");
    fs::create_symlink("elsewhere/kept.ini", "followed.ini");
    fs::create_symlink("elsewhere/read.txt", "replaced.txt");
    const std::string leftovers[] = {"followed.ini" + dead, "elsewhere/kept.ini" + dead, "replaced.txt" + dead};
    const std::string others[] = {"elsewhere/read.txt" + dead, "followed.ini.old" + dead, "elsewhere/kept" + dead};
    for (const auto& list : {std::span<const std::string>(leftovers), std::span<const std::string>(others)})
        for (const std::string& f : list)
            kvtest::writeFile(f, "half");
    EXPECT_EQ(kv::removeStaleTempsOf(QStringLiteral("followed.ini"), kv::LinkHandling::ReplaceTarget), 2);
    EXPECT_EQ(kv::removeStaleTempsOf(QStringLiteral("replaced.txt"), kv::LinkHandling::ReplaceLink), 1);
    for (const std::string& f : leftovers)
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const std::string& f : others)
        EXPECT_TRUE(fs::exists(f)) << f;
}

} // namespace
