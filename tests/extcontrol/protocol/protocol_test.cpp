// External control through "cnt.txt" and "volt.txt": the real windows as the main block creates
// them on the simulated card, each tick run by hand (F1->TimcontrTimer()).
#include "app/forms.h"
#include "main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "extcontrol/control_files.h"
#include "extcontrol/ext_control.h"
#include "funcgen/fg_window.h"
#include "oscilloscope/osc_rules.h"
#include "oscilloscope/osc_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/ui/dialogs.h"
#include "proggen/prg_window.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// --- the text forms ---------------------------------------------------------------------------

struct TextCase {
    const char* bytes; // code page 1251 (written as escapes)
    int length;        // -1: up to the NUL
    const char* text;  // UTF-8
};

TEST(CommandText, BlanksLineBreaksAndCase)
{
    const TextCase cases[] = {
        {"  FPLST \r\n ", -1, "fplst"},
        {"fplst\r\nfplst\r\n", -1, "fplst\r\nfplst"},
        {"a\rb\nc\r\n\r\nd", -1, "a\r\nb\r\nc\r\n\r\nd"},
        {"\x01\t fMiX\x1f", -1, "fmix"},
        {"\x7f fwav\x7f\x02", -1, "fwav"},
        {"f\x7fwav", -1, "f\x7fwav"},
        {"\0fmix\0", 6, "fmix"},
        {"\r\n\r\n \t", -1, ""},
        {"", -1, ""},
        // Cyrillic keeps its case; only A-Z are lowered.
        {"PPROG_\xD2\xE5\xF1\xF2", -1, "pprog_Тест"},
        {"FCONF_\xF2\xC5\xD1\xD2", -1, "fconf_тЕСТ"},
        // A UTF-8 byte order mark reads as three letters of the code page: no command matches.
        {"\xEF\xBB\xBF" "fplst", -1, "п»їfplst"},
        // Blanks inside stay (an argument after "ovol_" may start with one).
        {"OVOL_ -3", -1, "ovol_ -3"},
    };
    for (const TextCase& c : cases) {
        const QByteArray bytes = c.length < 0 ? QByteArray(c.bytes) : QByteArray(c.bytes, c.length);
        EXPECT_EQ(extctl::CommandText(bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
}

TEST(CommandText, Integers)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"5", 5},           {" \t-3", -3},         {"+7", 7},          {"x", {}},
        {"", {}},           {" ", {}},             {"-", {}},          {"5 ", {}},
        {"5x", {}},         {"0x10", {}},          {"$10", {}},        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},           {"2147483648", {}}, {"-2147483649", {}},
        {"99999999999999999999999", {}},            {"\xd9\xa3", {}}, // an Arabic-Indic three
        {"007", 7},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(extctl::ParseInt(QString::fromUtf8(text)), expected) << text;
}

// --- the windows ------------------------------------------------------------------------------

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class Protocol : public testing::Test {
protected:
    void SetUp() override
    {
        MixerError = false;
        FgOpen = OscOpen = PrgOpen = false;
        ControlPath.clear();
        OscAmplitudeText.clear();
        MixerMap.Reset();
        kv::audio::InstallSim(kv::SimOptions{});
        CreateWindows();
        F1->show();
        settle();
        ASSERT_FALSE(MixerError);
        dir = kvtest::testDir();
    }
    void TearDown() override
    {
        for (kv::Form* f : {static_cast<kv::Form*>(Fg), static_cast<kv::Form*>(Fosc),
                            static_cast<kv::Form*>(Fprg)})
            if (f->isVisible())
                f->close();
        settle();
        DestroyWindows();
        settle();
        ControlPath.clear();
        OscAmplitudeText.clear();
    }

    fs::path cnt() const { return dir / "cnt.txt"; }
    fs::path volt() const { return dir / "volt.txt"; }
    // Writes the command (code page 1251 from UTF-8) and runs one tick.
    void command(const char* utf8)
    {
        kvtest::writeFile(cnt(), kv::toCp1251(QString::fromUtf8(utf8)).toStdString());
        F1->TimcontrTimer();
    }
    void commandBytes(const std::string& bytes)
    {
        kvtest::writeFile(cnt(), bytes);
        F1->TimcontrTimer();
    }
    // A program of the library: its file and its item in the list.
    void addProgram(const char* utf8Name)
    {
        const QString name = QString::fromUtf8(utf8Name);
        fs::create_directories(dir / "prog_txt");
        kvtest::writeFile(dir / "prog_txt" / (std::string(utf8Name) + "_" + std::to_string(Fprg->NclbTag) + ".txt"),
                          "S 1000\r\n");
        const QSignalBlocker block(Fprg->CBprg);
        Fprg->CBprg->addItem(name);
    }
    bool consumed() const { return fs::exists(cnt()) && fs::file_size(cnt()) == 0; }
    void openAll()
    {
        command("fopcl");
        command("oopcl");
        command("popcl");
        settle();
        ASSERT_TRUE(FgOpen && OscOpen && PrgOpen);
    }

    kv::ScopedScriptedDialogs dialogs;
    fs::path dir;
};

TEST_F(Protocol, SwitchingOnDeletesAStaleCommandAndTheFirstTickCreatesBothFilesEmpty)
{
    kvtest::writeFile(cnt(), "fopcl");
    kvtest::writeFile(volt(), "1 V\r\n");
    F1->NcontrClick();
    EXPECT_TRUE(F1->Ncontr->isChecked());
    EXPECT_TRUE(F1->Timcontr->Enabled());
    EXPECT_FALSE(fs::exists(cnt()));

    F1->TimcontrTimer();
    EXPECT_TRUE(consumed());
    EXPECT_EQ(kvtest::readFile(volt()), "");
    EXPECT_FALSE(FgOpen); // the stale command never ran

    // Switching off leaves both files as they are.
    kvtest::writeFile(cnt(), "fopcl");
    F1->NcontrClick();
    EXPECT_FALSE(F1->Ncontr->isChecked());
    EXPECT_FALSE(F1->Timcontr->Enabled());
    EXPECT_EQ(kvtest::readFile(cnt()), "fopcl");
}

TEST_F(Protocol, VoltFileFollowsTheReadoutAndIsReplacedNotFollowed)
{
    F1->TimcontrTimer(); // creates the files
    const std::pair<const char*, std::string> cases[] = {
        {"12,5 mV", "12,5 mV\r\n"}, {"перегрузка", "\xEF\xE5\xF0\xE5\xE3\xF0\xF3\xE7\xEA\xE0\r\n"},
        {"???", "???\r\n"},         {"", ""}};
    for (const auto& [readout, bytes] : cases) {
        OscAmplitudeText = QString::fromUtf8(readout);
        F1->TimcontrTimer();
        EXPECT_EQ(kvtest::readFile(volt()), bytes) << readout;
    }
    // A link named volt.txt is replaced by the file; its target stays untouched.
    kvtest::writeFile(dir / "elsewhere.txt", "keep");
    fs::remove(volt());
    fs::create_symlink(dir / "elsewhere.txt", volt());
    OscAmplitudeText = QStringLiteral("1 V");
    F1->TimcontrTimer();
    EXPECT_FALSE(fs::is_symlink(volt()));
    EXPECT_EQ(kvtest::readFile(volt()), "1 V\r\n");
    EXPECT_EQ(kvtest::readFile(dir / "elsewhere.txt"), "keep");
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
        files += e.path().filename().string().find(".tmp.") != std::string::npos;
    EXPECT_EQ(files, 0);
}

// A read-out the file already holds is not written again (same file, untouched); anything else
// in its place is replaced by the read-out, a link too.
TEST_F(Protocol, AnUnchangedReadoutLeavesTheVoltFileAlone)
{
    F1->TimcontrTimer(); // creates the files
    OscAmplitudeText = QStringLiteral("1 V");
    const std::string bytes = "1 V\r\n";
    auto inode = [this] {
        struct stat st {};
        return ::lstat(volt().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    struct Held {
        const char* name;
        std::string content; // what volt.txt holds before the tick
        bool kept;
    };
    const Held cases[] = {
        {"the read-out", bytes, true},
        {"other bytes of the same length", "2 V\r\n", false},
        {"the read-out and more", bytes + "x", false},
        {"a part of it", "1 V", false},
        {"nothing", "", false},
    };
    for (const Held& c : cases) {
        kvtest::writeFile(volt(), c.content);
        const auto before = inode();
        F1->TimcontrTimer();
        EXPECT_EQ(kvtest::readFile(volt()), bytes) << c.name;
        EXPECT_EQ(inode() == before, c.kept) << c.name;
    }
    // Empty read-out, empty file: left alone as well.
    OscAmplitudeText.clear();
    kvtest::writeFile(volt(), "");
    const auto empty = inode();
    F1->TimcontrTimer();
    EXPECT_EQ(inode(), empty);
    // A link to a file that holds the read-out is still replaced, its target untouched.
    OscAmplitudeText = QStringLiteral("1 V");
    kvtest::writeFile(dir / "same.txt", bytes);
    fs::remove(volt());
    fs::create_symlink(dir / "same.txt", volt());
    F1->TimcontrTimer();
    EXPECT_FALSE(fs::is_symlink(volt()));
    EXPECT_EQ(kvtest::readFile(volt()), bytes);
    EXPECT_EQ(kvtest::readFile(dir / "same.txt"), bytes);
    EXPECT_TRUE(consumed());
}

// A remembered file is checked by its stamp: a change in place with the same length (its time
// set back, as a copy tool may do) is still seen and the read-out written again.
TEST(MeasureFile, AChangeInPlaceIsSeen)
{
    const fs::path file = kvtest::testDir() / "volt.txt";
    const QString path = QString::fromStdString(file.string());
    extctl::MeasureFile measure(0); // trust a stamp at once
    kvtest::writeFile(file, "1 V\r\n");
    ASSERT_TRUE(measure.Write(path, "1 V\r\n")); // seen to hold it: remembered
    ASSERT_TRUE(measure.Write(path, "1 V\r\n"));
    {
        std::FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fputs("2 V\r\n", f);
        std::fclose(f);
        const struct timespec old[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    }
    ASSERT_TRUE(measure.Write(path, "1 V\r\n"));
    EXPECT_EQ(kvtest::readFile(file), "1 V\r\n");
    ASSERT_TRUE(measure.Write(path, "3 V\r\n"));
    EXPECT_EQ(kvtest::readFile(file), "3 V\r\n");
    fs::remove(file);
    ASSERT_TRUE(measure.Write(path, "3 V\r\n"));
    EXPECT_EQ(kvtest::readFile(file), "3 V\r\n") << "removed: written again";
}

TEST_F(Protocol, ADeletedCommandFileIsCreatedAgainWithAnEmptyVoltFile)
{
    OscAmplitudeText = QStringLiteral("3 mV");
    F1->TimcontrTimer();
    F1->TimcontrTimer();
    EXPECT_EQ(kvtest::readFile(volt()), "3 mV\r\n");
    fs::remove(cnt());
    F1->TimcontrTimer();
    EXPECT_TRUE(consumed());
    EXPECT_EQ(kvtest::readFile(volt()), "");
}

TEST_F(Protocol, AMissingFolderFailsSilentlyUntilItExists)
{
    const fs::path gone = dir / "gone";
    ControlPath = QString::fromStdString(gone.string());
    kvtest::writeFile(cnt(), "fopcl"); // in the default folder: not looked at
    F1->TimcontrTimer();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(kvtest::readFile(cnt()), "fopcl");
    EXPECT_TRUE(dialogs->shown.empty());

    fs::create_directory(gone);
    F1->TimcontrTimer();
    EXPECT_TRUE(fs::exists(gone / "cnt.txt"));
    EXPECT_TRUE(fs::exists(gone / "volt.txt"));
    kvtest::writeFile(gone / "cnt.txt", "fopcl");
    F1->TimcontrTimer();
    EXPECT_TRUE(FgOpen);
    EXPECT_EQ(fs::file_size(gone / "cnt.txt"), 0u);
}

TEST_F(Protocol, AnUnreadableCommandFileLeavesTheCommandForLaterTicks)
{
    // A FIFO (it must not hang the tick), a folder and a link are no command file.
    struct Case {
        const char* what;
        void (*make)(const fs::path& cnt, const fs::path& dir);
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& c, const fs::path&) { ASSERT_EQ(::mkfifo(c.c_str(), 0666), 0); }},
        {"folder", [](const fs::path& c, const fs::path&) { fs::create_directory(c); }},
        {"link", [](const fs::path& c, const fs::path& d) {
             kvtest::writeFile(d / "target.txt", "fopcl");
             fs::create_symlink(d / "target.txt", c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cnt());
        c.make(cnt(), dir);
        F1->TimcontrTimer();
        F1->TimcontrTimer();
        EXPECT_FALSE(FgOpen);
        EXPECT_TRUE(fs::exists(fs::symlink_status(cnt())));
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(cnt())));
    }
    EXPECT_EQ(kvtest::readFile(dir / "target.txt"), "fopcl");
    EXPECT_TRUE(dialogs->shown.empty());

    // Once it is a plain file again the command runs.
    fs::remove_all(cnt());
    command("fopcl");
    EXPECT_TRUE(FgOpen);
    EXPECT_TRUE(consumed());
}

// The two files against what another program may plant in their place. "volt.txt" is replaced
// only as a regular file or a link (never written through); "cnt.txt" is never replaced, and
// read and emptied only as a regular file of one name that may be written: a read-only one
// stays as it is, also for root, and its command does not run.
TEST_F(Protocol, WhatStandsInPlaceOfTheFilesDecides)
{
    using kvtest::Planted;
    const std::map<Planted, std::string> volts = {
        {Planted::LinkOutside, "replaced"}, {Planted::LinkToDevice, "replaced"}, {Planted::Fifo, "kept"},
        {Planted::HardLink, "replaced"},    {Planted::ReadOnly, "kept"},
    };
    const fs::path elsewhere = dir / "elsewhere";
    kvtest::RowFailures fail;
    for (const kvtest::PlantedCase& c : kvtest::PlantedCases) {
        fs::remove_all(elsewhere);
        fs::remove(volt());
        kvtest::writeFile(cnt(), "");
        kvtest::plant(c.kind, volt(), "old\r\n", elsewhere);
        OscAmplitudeText = QStringLiteral("1 V");
        F1->TimcontrTimer();
        const std::string now = kvtest::plantedOutcome(c.kind, volt(), "old\r\n", "1 V\r\n", elsewhere);
        if (now != volts.at(c.kind))
            fail(c, "volt.txt: " + now);
    }
    fs::remove(volt());
    for (const kvtest::PlantedCase& c : kvtest::PlantedCases) {
        fs::remove_all(elsewhere);
        kvtest::plant(c.kind, cnt(), "fopcl", elsewhere);
        F1->TimcontrTimer();
        F1->TimcontrTimer();
        const std::string now = kvtest::plantedOutcome(c.kind, cnt(), "fopcl", "", elsewhere);
        if (now != "kept")
            fail(c, "cnt.txt: " + now);
        if (FgOpen)
            fail(c, "cnt.txt: the command ran");
        fs::remove(cnt());
        if (FgOpen)
            command("fopcl");
    }
    EXPECT_EQ(fail.text(), "");
    EXPECT_TRUE(dialogs->shown.empty());
}

// A second name of another file: neither read nor emptied, as a link (that file went to 0
// bytes once); the command runs once the file has one name again.
TEST_F(Protocol, ACommandFileWithASecondNameIsLeftAsALinkIs)
{
    const std::string cases[] = {"fopcl", "fopcl" + std::string(100000 - 5, ' ')};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        fs::remove(cnt());
        kvtest::writeFile(dir / "other.txt", bytes);
        fs::create_hard_link(dir / "other.txt", cnt());
        F1->TimcontrTimer();
        F1->TimcontrTimer();
        EXPECT_FALSE(FgOpen);
        EXPECT_EQ(kvtest::readFile(dir / "other.txt"), bytes);
        EXPECT_EQ(kvtest::readFile(cnt()), bytes);
        fs::remove(dir / "other.txt");
    }
    F1->TimcontrTimer();
    EXPECT_TRUE(consumed()) << "one name again: the oversized file is emptied";
    command("fopcl");
    EXPECT_TRUE(FgOpen);
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST(MeasureFile, AFullDiskKeepsTheLastReadout)
{
    kvtest::expectOnSmallDisk(64, [&](const fs::path& disk) {
        const QString path = QString::fromStdString((disk / "volt.txt").string());
        std::string failures;
        extctl::MeasureFile measure;
        if (!measure.Write(path, "12,5 mV\r\n"))
            failures += "the first write failed\n";
        if (!kvtest::fillDisk(0))
            return failures + "could not fill the disk\n";
        if (measure.Write(path, "13 mV\r\n"))
            failures += "the write on the full disk reported success\n";
        if (kvtest::readFile("volt.txt") != "12,5 mV\r\n")
            failures += "the file changed\n";
        fs::remove("filler");
        if (!measure.Write(path, "13 mV\r\n") || kvtest::readFile("volt.txt") != "13 mV\r\n")
            failures += "the write after freeing the disk did not go through\n";
        int files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(disk))
            ++files;
        if (files != 1)
            failures += "a temporary file stayed behind\n";
        return failures;
    });
}

TEST(MeasureFile, AKilledWriteLeavesTheOldReadoutOrTheNewOne)
{
    const QString path = QString::fromStdString((kvtest::testDir() / "volt.txt").string());
    const QByteArray readouts[] = {"12,5 mV\r\n", "\xEF\xE5\xF0\xE5\xE3\xF0\xF3\xE7\xEA\xE0\r\n"};
    const kvtest::KillReport kills = kvtest::killDuringSaves(
        60, [&](int i) { extctl::ReplaceFile(path, readouts[i % 2]); },
        [&]() -> std::string {
            const QByteArray now = QByteArray::fromStdString(kvtest::readFile(path.toStdString()));
            if (now == readouts[0] || now == readouts[1])
                return "";
            return now.isEmpty() ? "empty" : "cut";
        });
    EXPECT_EQ(kills.rounds, 60);
    EXPECT_EQ(kills.wrong(), 0) << kills.summary();
}

TEST_F(Protocol, ACommandFileWithoutPermissionIsLeft)
{
    kvtest::writeFile(cnt(), "fopcl");
    fs::permissions(cnt(), fs::perms::owner_read); // readable, not writable: not even read
    {
        kvtest::ObeyPermissions obey; // root too, as every test phase here runs
        F1->TimcontrTimer();
    }
    EXPECT_FALSE(FgOpen);
    fs::permissions(cnt(), fs::perms::owner_read | fs::perms::owner_write);
    F1->TimcontrTimer();
    EXPECT_TRUE(FgOpen);
    EXPECT_TRUE(consumed());
}

TEST_F(Protocol, AnOversizedCommandFileIsNoCommandAndIsEmptied)
{
    const std::size_t limit = extctl::MaxCommandBytes;
    std::string exact = "fopcl" + std::string(limit - 5, ' ');
    commandBytes(exact);
    EXPECT_TRUE(FgOpen); // 64 KiB is still a command
    EXPECT_TRUE(consumed());

    commandBytes("fopcl" + std::string(limit - 4, ' '));
    EXPECT_TRUE(FgOpen); // one byte more: not carried out
    EXPECT_TRUE(consumed());
}

TEST_F(Protocol, ANewCommandWrittenDuringTheTickIsNotEmptied)
{
    command("popcl");
    addProgram("second");
    Fprg->Mprg->setPlainText(QStringLiteral("S 2000")); // unsaved: choosing another asks first
    // While the handler waits for the answer, the other program writes its next command.
    struct Writer : kv::ScriptedDialogs {
        fs::path file;
        bool yesNo(const QString& text, bool defaultYes, const QString& caption) override
        {
            kvtest::writeFile(file, "ovis");
            yesNoAnswers.push_back(false);
            return kv::ScriptedDialogs::yesNo(text, defaultYes, caption);
        }
    };
    auto writer = std::make_unique<Writer>();
    writer->file = cnt();
    auto previous = kv::setDialogs(std::move(writer));
    command("pprog_second");
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 1);
    EXPECT_EQ(kvtest::readFile(cnt()), "ovis"); // the new command survives for the next tick
    kv::setDialogs(std::move(previous));
}

TEST_F(Protocol, AFailingHandlerIsReportedOnceAndItsCommandConsumed)
{
    openAll();
    // An input change saves the settings first; a settings file that cannot be written makes
    // the handler throw.
    fs::remove(dir / "metrology.ini");
    fs::create_directory(dir / "metrology.ini");
    const int before = Fg->NclbTag;
    command("fmic");
    EXPECT_TRUE(consumed());
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_NE(dialogs->shown[0].text.indexOf(QStringLiteral("metrology.ini")), -1)
        << dialogs->shown[0].text.toStdString();
    EXPECT_EQ(Fg->NclbTag, before);
    F1->TimcontrTimer();
    F1->TimcontrTimer();
    EXPECT_EQ(dialogs->shown.size(), 1u);
}

// --- the groups -------------------------------------------------------------------------------

TEST_F(Protocol, OpenCloseRunsAlwaysTheRestOnlyWhileOpen)
{
    command("fplst");
    EXPECT_TRUE(consumed());
    EXPECT_FALSE(FgOpen);
    EXPECT_EQ(Fg->BstartTag, FgStopped);
    command("fopcl");
    EXPECT_TRUE(FgOpen);
    EXPECT_TRUE(Fg->isVisible());
    command("  FPLST \r\n");
    EXPECT_EQ(Fg->BstartTag, FgRunning);
    // The stop is refused until the playback thread has started, as a click would be.
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    command("fplst");
    EXPECT_EQ(Fg->BstartTag, FgStopped);
    command("fopcl");
    EXPECT_FALSE(FgOpen);

    // The same for the other two and their own commands.
    command("ovis");
    EXPECT_FALSE(Fosc->isVisible());
    command("oopcl");
    EXPECT_TRUE(OscOpen);
    command("ovis");
    EXPECT_FALSE(Fosc->isVisible());
    EXPECT_TRUE(OscOpen);
    command("ovis");
    EXPECT_TRUE(Fosc->isVisible());
    command("pvis");
    EXPECT_FALSE(Fprg->isVisible());
    command("popcl");
    EXPECT_TRUE(PrgOpen);
    // Closing by command asks nothing about an unsaved memo.
    Fprg->Mprg->setPlainText(QStringLiteral("S 1000"));
    command("popcl");
    EXPECT_FALSE(PrgOpen);
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(Protocol, TwoCommandsOnTwoLinesMatchNothing)
{
    openAll();
    command("fwav");
    ASSERT_TRUE(Fg->Nwave->isChecked());
    command("fmix\r\nfopcl\r\n");
    EXPECT_TRUE(Fg->Nwave->isChecked());
    EXPECT_TRUE(FgOpen);
    EXPECT_TRUE(consumed());
}

TEST_F(Protocol, NoCommandAndOtherFirstLetters)
{
    for (const char* c : {"", "   ", "xfopcl", "FOPCLX", "\xEF\xBB\xBF" "fopcl", "1", "п"}) {
        commandBytes(c);
        EXPECT_TRUE(consumed()) << c;
        EXPECT_FALSE(FgOpen) << c;
    }
}

TEST_F(Protocol, WaveformsAndConfigurationsByName)
{
    command("fopcl");
    const char* waves[] = {"fsin", "ftre", "frec", "fn+f", "fn"};
    for (int i = 4; i >= 0; --i) {
        command(waves[i]);
        EXPECT_EQ(Fg->CBwf->currentIndex(), i) << waves[i];
        EXPECT_EQ(Fg->CBwfTag, i) << waves[i];
    }
    {
        const QSignalBlocker block(Fg->CBwf);
        for (const char* n : {"Tone", "Тест", "FMIX", "fmix"})
            Fg->CBwf->addItem(QString::fromUtf8(n));
    }
    command("fwav");
    ASSERT_TRUE(Fg->Nwave->isChecked());
    // The name selects the first equal item; the shortened text then runs "fmix" too.
    command("fconf_fmix");
    EXPECT_EQ(Fg->CBwf->currentIndex(), 7);
    EXPECT_TRUE(Fg->Nmixer->isChecked());

    const std::pair<const char*, int> names[] = {
        {"fconf_tone", 5}, {"FCONF_TONE", 5}, {"fconf_тест", -1}, {"fconf_Тест", 6},
        {"fconf_синус", -1} /* the built-in waveforms are no configurations */, {"fconf_", -1},
        {"fconf_tone2", -1}};
    for (const auto& [cmd, index] : names) {
        command("fsin");
        command(cmd);
        EXPECT_EQ(Fg->CBwf->currentIndex(), index < 0 ? 0 : index) << cmd;
    }
    // With a configuration selected, frequency and level commands do nothing.
    command("fconf_tone");
    const int level = Fg->TBwav->value();
    command("fvol_-5");
    EXPECT_EQ(Fg->TBwav->value(), level);
}

TEST_F(Protocol, FrequencyCommandSwitchesToTheWideRange)
{
    command("fopcl");
    command("fsin");
    Fg->NminClick();
    ASSERT_FALSE(Fg->Nmax->isChecked());
    command("ffrec_5000");
    EXPECT_TRUE(Fg->Nmax->isChecked());
    EXPECT_DOUBLE_EQ(FgFreq, 5000.0);
    // A text the box cannot parse goes the way a typed one does: back to 1000 Hz.
    command("ffrec_x");
    EXPECT_DOUBLE_EQ(FgFreq, 1000.0);
}

TEST_F(Protocol, SlidersMoveRelativelyAndClamp)
{
    openAll();
    QSlider* s = Fosc->TBvol;
    s->setValue((s->minimum() + s->maximum()) / 2);
    const int mid = s->value();
    const std::pair<const char*, int> cases[] = {
        {"ovol_-3", mid - 3}, {"ovol_ 2", mid - 1}, {"ovol_x", mid - 1}, {"ovol_", mid - 1},
        {"ovol_2147483648", mid - 1}, {"ovol_2147483647", s->maximum()},
        {"ovol_-2147483648", s->minimum()}, {"ovol_99999999999", s->minimum()},
        {"xovol_5", s->minimum()}};
    for (const auto& [cmd, value] : cases) {
        command(cmd);
        EXPECT_EQ(s->value(), value) << cmd;
        EXPECT_TRUE(consumed()) << cmd;
    }
    // "ovol_" found later in the text cuts the front: "oo" + "vol_5" leaves "l_5".
    command("oovol_5");
    EXPECT_EQ(s->value(), s->minimum());

    Fosc->TBtpoint->setValue(0);
    command("odev_3");
    EXPECT_EQ(Fosc->TBtpoint->value(), 3);
    command("odev_1000");
    EXPECT_EQ(Fosc->TBtpoint->value(), Fosc->TBtpoint->maximum());

    command("fsin");
    Fg->TBwav->setValue(Fg->TBwav->minimum());
    command("fvol_4");
    EXPECT_EQ(Fg->TBwav->value(), Fg->TBwav->minimum() + 4);
    Fprg->TBwav->setValue(Fprg->TBwav->maximum());
    command("pvol_-2");
    EXPECT_EQ(Fprg->TBwav->value(), Fprg->TBwav->maximum() - 2);
}

TEST_F(Protocol, AttenuationOnlyWhileItsSliderIsShown)
{
    command("oopcl");
    const int before = Fosc->TBdb->value();
    const bool shown = Fosc->TBdb->isVisibleTo(Fosc);
    command("odb_-7");
    if (shown)
        EXPECT_EQ(Fosc->TBdb->value(), std::max(Fosc->TBdb->minimum(), before - 7));
    else
        EXPECT_EQ(Fosc->TBdb->value(), before);
    Fosc->GBdb->setVisible(!Fosc->GBdb->isVisibleTo(Fosc));
    const int now = Fosc->TBdb->value();
    command("odb_-7");
    if (Fosc->TBdb->isVisibleTo(Fosc))
        EXPECT_EQ(Fosc->TBdb->value(), std::max(Fosc->TBdb->minimum(), now - 7));
    else
        EXPECT_EQ(Fosc->TBdb->value(), now);
}

TEST_F(Protocol, OscilloscopeMenusAndRanges)
{
    command("oopcl");
    command("os_3");
    EXPECT_EQ(Fosc->Ns1Tag, 3);
    for (const char* c : {"os_9", "os_0", "os_-1", "os_x"}) {
        command(c);
        EXPECT_EQ(Fosc->Ns1Tag, 3) << c;
    }
    command("owgr_2");
    EXPECT_EQ(Fosc->Style.gridWidth, 2);
    command("owgr_0");
    command("owgr_5");
    EXPECT_EQ(Fosc->Style.gridWidth, 2);
    command("owlin_4");
    EXPECT_EQ(Fosc->OscTraceWidth, 4);
    command("owlin_0");
    EXPECT_EQ(Fosc->OscTraceWidth, 4);

    command("osum");
    EXPECT_TRUE(Fosc->Nsum->isChecked());
    const bool stab = Fosc->Ncorr->isChecked();
    command("ostab");
    EXPECT_NE(Fosc->Ncorr->isChecked(), stab);
    command("os-");
    EXPECT_EQ(Fosc->SyncMode, 2);
    command("os+");
    EXPECT_EQ(Fosc->SyncMode, 0);
}

TEST_F(Protocol, OscilloscopeWindowPlace)
{
    command("oopcl");
    command("oleft_-50");
    EXPECT_EQ(Fosc->x(), -50);
    command("otop_70");
    EXPECT_EQ(Fosc->y(), 70);
    EXPECT_EQ(Fosc->x(), -50);
    // The least size the window opens with; its layout alone would let the height go to 1.
    command("owid_1");
    EXPECT_EQ(Fosc->width(), std::max({osc::MinWindowWidth, Fosc->minimumWidth(), Fosc->minimumSizeHint().width()}));
    command("ohei_-5");
    EXPECT_EQ(Fosc->height(), std::max({osc::MinWindowHeight, Fosc->minimumHeight(), Fosc->minimumSizeHint().height()}));
    command("owid_2000000000");
    EXPECT_LE(Fosc->width(), 16384);
    command("owid_640");
    command("ohei_480");
    EXPECT_EQ(Fosc->size(), QSize(640, 480));
    command("oleft_9999999999");
    EXPECT_EQ(Fosc->x(), -50);
}

TEST_F(Protocol, PanelGroup)
{
    const QSignalBlocker block(F1->CBname);
    F1->CBname->setCurrentIndex(-1);
    command("gdev_1");
    EXPECT_EQ(F1->CBname->currentIndex(), -1);
    command("gdev_-1");
    EXPECT_EQ(F1->CBname->currentIndex(), -1);
    command("gdev_0");
    EXPECT_EQ(F1->CBname->currentIndex(), 0);

    // Hidden, and shown again: the panel's settings are loaded as at start (a show-at-start item
    // stored meanwhile opens its window), the toggles stay as they stand, and external control
    // is switched on afresh. The card is bound once: the mixer stays the same.
    kv::Mixer* mixer = F1->Mixer.get();
    F1->NcontrClick();
    command("gvis");
    EXPECT_FALSE(F1->isVisible());
    EXPECT_TRUE(F1->Timcontr->Enabled()) << "commands run while the panel is hidden";
    kvtest::writeFile("metrology.ini", "[F1" + F1->CardKey().toStdString() + "]\r\nNFprg=1\r\nNcontr=1\r\n");
    command("gvis");
    EXPECT_TRUE(F1->isVisible());
    EXPECT_TRUE(PrgOpen) << "the settings were not loaded again";
    EXPECT_EQ(F1->Mixer.get(), mixer);
    EXPECT_TRUE(F1->Ncontr->isChecked());
    EXPECT_TRUE(F1->Timcontr->Enabled());
    command("gvis");
    EXPECT_FALSE(F1->isVisible());
    command("gvis");
    EXPECT_TRUE(F1->isVisible());

    command("gclose");
    EXPECT_TRUE(consumed());
    EXPECT_FALSE(F1->isVisible());
    EXPECT_FALSE(F1->Timcontr->Enabled());
}

// The panel's toggles survive a hide and a show: what start-up switched on from the stored
// settings, and what the user changed since, stays as it stands and is saved so at exit.
TEST_F(Protocol, HidingAndShowingThePanelKeepsCombinedStartAndExternalControl)
{
    struct Case {
        const char* name;
        const char* stored; // the panel's keys before the start
        void (*meanwhile)(); // what the user does before the hide
        bool comb, comb1;
    };
    const Case cases[] = {
        {"stored Ncomb", "Ncomb=1", [] {}, true, false},
        {"stored Ncomb1", "Ncomb1=1", [] {}, false, true},
        {"both stored", "Ncomb=1\r\nNcomb1=1", [] {}, false, true},
        {"switched off in this run", "Ncomb=1", [] { F1->NcombClick(); }, false, false},
        {"switched on in this run", "", [] { F1->Ncomb1Click(); }, false, true},
    };
    const std::string section = "[F1" + F1->CardKey().toStdString() + "]\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh program that starts with these settings stored.
        F1->close();
        settle();
        DestroyWindows();
        settle();
        FgOpen = OscOpen = PrgOpen = false;
        MixerMap.Reset();
        kv::audio::InstallSim(kv::SimOptions{});
        kvtest::writeFile("metrology.ini", section + "Ncontr=1\r\n" + c.stored + "\r\n");
        CreateWindows();
        F1->show();
        settle();
        ASSERT_TRUE(F1->Ncontr->isChecked());
        c.meanwhile();

        command("gvis");
        command("gvis");
        ASSERT_TRUE(F1->isVisible());
        EXPECT_EQ(F1->Ncomb->isChecked(), c.comb);
        EXPECT_EQ(F1->Ncomb1->isChecked(), c.comb1);
        EXPECT_TRUE(F1->Ncontr->isChecked());
        EXPECT_TRUE(F1->Timcontr->Enabled());
        if (c.comb) {
            // The generator's start still starts the oscilloscope with it.
            command("fopcl");
            command("fplst");
            EXPECT_EQ(Fg->BstartTag, FgRunning);
            EXPECT_TRUE(OscOpen);
            EXPECT_EQ(Fosc->BBstartTag, bbRunning);
            ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
        }
        command("gclose");
        settle();
        kv::IniFile ini;
        const QString s = QStringLiteral("F1") + F1->CardKey();
        EXPECT_EQ(ini.ReadBool(s, QStringLiteral("Ncomb"), !c.comb), c.comb);
        EXPECT_EQ(ini.ReadBool(s, QStringLiteral("Ncomb1"), !c.comb1), c.comb1);
        EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("Ncontr"), false));
    }
}

TEST_F(Protocol, LoadAndInputItemsOnlyWhenEnabled)
{
    openAll();
    command("fsin");
    struct Case {
        const char* cmd;
        QAction* item;
    };
    for (int r = 0; r < FgLoadCount; ++r) {
        const char* cmds[] = {"frno", "fr10k", "fr1k5", "fr600", "fr150", "fr75", "fr50"};
        Fg->N_[r]->setEnabled(true);
        command(cmds[r]);
        EXPECT_EQ(Fg->NRnTag, r) << cmds[r];
    }
    Fg->N_[2]->setEnabled(false);
    command("fr1k5");
    EXPECT_EQ(Fg->NRnTag, FgLoadCount - 1);
    const char* prgLoads[] = {"prno", "pr10k", "pr1k5", "pr600", "pr150", "pr75", "pr50"};
    for (int r = PrgLoadCount - 1; r >= 0; --r) {
        const bool enabled = Fprg->N_[r]->isEnabled();
        const int before = Fprg->NrnTag;
        command(prgLoads[r]);
        EXPECT_EQ(Fprg->NrnTag, enabled ? r : before) << prgLoads[r];
    }
    // Inputs: the function generator's 0, 1, 2, 4 and the programmable generator's 0..3.
    const std::pair<const char*, int> fgInputs[] = {
        {"fmic", 1}, {"fmic20", 4}, {"fline", 2}, {"fwavin", 0}};
    for (const auto& [cmd, code] : fgInputs) {
        command(cmd);
        EXPECT_EQ(Fg->NclbTag, code) << cmd;
    }
    const std::pair<const char*, int> prgInputs[] = {
        {"pmic", 1}, {"pmic20", 3}, {"pline", 2}, {"pwavin", 0}};
    for (const auto& [cmd, code] : prgInputs) {
        command(cmd);
        EXPECT_EQ(Fprg->NclbTag, code) << cmd;
    }
    Fprg->Nclb_[1]->setEnabled(false);
    command("pmic");
    EXPECT_EQ(Fprg->NclbTag, 0);
    command("pwav");
    EXPECT_TRUE(Fprg->Nwave->isChecked());
    command("pmix");
    EXPECT_TRUE(Fprg->Nmixer->isChecked());
}

TEST_F(Protocol, ProgramsByNameAndLoadedText)
{
    command("popcl");
    {
        const QSignalBlocker block(Fprg->CBprg);
        Fprg->CBprg->setItemText(0, QStringLiteral("New"));
    }
    addProgram("Тест");
    addProgram("Sweep");
    command("pprog_sweep");
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 2);
    command("pprog_тест");
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 2);
    command("pprog_Тест");
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 1);
    command("pprog_new");
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 0);

    command("PLOAD_S 1000 1\r\nP 100\r\n");
    EXPECT_EQ(Fprg->MemoLines(), (QStringList{QStringLiteral("s 1000 1"), QStringLiteral("p 100")}));
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 0);
    command("pclear");
    EXPECT_TRUE(Fprg->Mprg->toPlainText().isEmpty());
}

// A handler that waits in a modal box lets ticks run; they must not run the same command again.
TEST_F(Protocol, ATickInsideAModalBoxReturnsAtOnce)
{
    command("popcl");
    addProgram("second");
    Fprg->Mprg->setPlainText(QStringLiteral("S 2000")); // unsaved: choosing another asks first
    struct Reentering : kv::ScriptedDialogs {
        int asked = 0;
        bool yesNo(const QString& text, bool defaultYes, const QString& caption) override
        {
            if (++asked == 1) { // the timer firing inside the box (once: a fault would recurse)
                F1->TimcontrTimer();
                F1->TimcontrTimer();
            }
            kv::ScriptedDialogs::yesNoAnswers.push_back(false);
            return kv::ScriptedDialogs::yesNo(text, defaultYes, caption);
        }
    };
    auto d = std::make_unique<Reentering>();
    Reentering* r = d.get();
    auto previous = kv::setDialogs(std::move(d));
    command("pprog_second");
    EXPECT_EQ(r->asked, 1);
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 1);
    EXPECT_TRUE(consumed());
    kv::setDialogs(std::move(previous));
}

TEST_F(Protocol, ModalBoxesWithTheTimerRunning)
{
    // Each box runs a nested loop as a real modal box does, and Timcontr really fires in it.
    dialogs->holdMs = 400;
    dialogs->yesNoAnswers.push_back(false);
    command("popcl");
    addProgram("second");
    Fprg->Mprg->setPlainText(QStringLiteral("S 2000"));
    F1->NcontrClick();
    kvtest::writeFile(cnt(), "pprog_second");
    ASSERT_TRUE(kvtest::waitUntil([&] { return consumed(); }));
    EXPECT_EQ(Fprg->CBprg->currentIndex(), 1);
    int asked = 0;
    for (const auto& s : dialogs->shown)
        asked += s.kind == kv::ScriptedDialogs::Kind::YesNo;
    EXPECT_EQ(asked, 1);
    F1->NcontrClick();
}

} // namespace
