// The eight windows as the main block creates them, on the simulated card: only the panel is
// shown, the panel's buttons reach the real windows, and closing the panel closes the open
// instruments, restores the card and saves the panel's settings.
#include "app/forms.h"
#include "main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/file/replace_file.h"
#include "platform/ini/ini_file.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Address = std::tuple<int, int, int, int>;

// A snapshot of the card's control values keyed by device, destination, connection and control.
// Two snapshots compare with ==, which also notices a control that appeared or vanished.
std::map<Address, int> cardValues()
{
    std::map<Address, int> out;
    for (const kv::SimControlState& c : kv::audio::CurrentSimCard()->Controls())
        out[{c.device, c.dest, c.conn, c.ctl}] = c.value;
    return out;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class MainBlock : public testing::Test {
protected:
    void SetUp() override
    {
        MixerError = false;
        FgOpen = OscOpen = PrgOpen = false;
        MixerMap.Reset();
        kv::SimOptions o;
        o.manualClock = true;
        kv::audio::InstallSim(o);
        // Must be taken before the windows exist, while the program has not yet touched the card;
        // the closing test compares against it.
        initial = cardValues();
        CreateWindows();
    }
    void TearDown() override
    {
        DestroyWindows();
        settle();
    }
    kv::ScopedScriptedDialogs dialogs;
    std::map<Address, int> initial;
};

struct WindowCase {
    FormKind kind;
    // Only names the window in failure messages; it is not compared with the object's own name.
    const char* objectName;
    const char* caption; // checked for the panel's own folders; the others own theirs
};

// In the order the main block creates them.
const WindowCase Windows[] = {
    {FormKind::F1, "F1", "  Панель управления "}, {FormKind::Fg, "Fg", nullptr},
    {FormKind::Fprg, "Fprg", nullptr},               {FormKind::Fosc, "Fosc", nullptr},
    {FormKind::Ftun, "Ftun", nullptr},               {FormKind::Fhlp, "Fhlp", "Помощь"},
    {FormKind::Fpath, "Fpath", "путь к файлу управления"}, {FormKind::Fabout, "Fabout", "  O программе"}};

TEST_F(MainBlock, OnlyThePanelIsShown)
{
    F1->show();
    settle();
    EXPECT_TRUE(F1->isVisible());
    EXPECT_EQ(F1->windowTitle(), QStringLiteral("  Панель управления "));
    for (const WindowCase& w : Windows) {
        // All eight windows must already exist here, though only the panel may be visible.
        kv::Form* f = FindForm(w.kind);
        ASSERT_NE(f, nullptr) << w.objectName;
        if (w.caption)
            EXPECT_EQ(f->windowTitle(), QString::fromUtf8(w.caption)) << w.objectName;
        EXPECT_EQ(f->isVisible(), w.kind == FormKind::F1) << w.objectName;
    }
    EXPECT_FALSE(MixerError);
}

TEST_F(MainBlock, ClosingThePanelClosesTheOpenInstrumentsAndRestoresTheCard)
{
    F1->show();
    settle();
    // Each panel button with the window it must open. The clicks go through the real buttons, so
    // their connections are tested too.
    const std::pair<QPushButton*, FormKind> buttons[] = {{F1->BBfgen, FormKind::Fg},
                                                         {F1->BBprgen, FormKind::Fprg},
                                                         {F1->BBosc, FormKind::Fosc},
                                                         {F1->BBtun, FormKind::Ftun}};
    for (const auto& [button, kind] : buttons) {
        kv::Form* f = FindForm(kind);
        ASSERT_NE(f, nullptr);
        button->click();
        settle();
        EXPECT_TRUE(f->isVisible()) << f->objectName().toStdString();
    }
    // Only three of the four opened windows have such a flag; Ftun is checked by visibility alone.
    EXPECT_TRUE(FgOpen);
    EXPECT_TRUE(OscOpen);
    EXPECT_TRUE(PrgOpen);

    // This one call has to close the instruments, put the card back and save the settings; the
    // test closes nothing else itself.
    F1->close();
    settle();
    EXPECT_FALSE(F1->isVisible());
    // Closing only hides the windows. They can still be looked up here, because DestroyWindows
    // runs later, in TearDown.
    for (const auto& [button, kind] : buttons)
        EXPECT_FALSE(FindForm(kind)->isVisible()) << FindForm(kind)->objectName().toStdString();
    EXPECT_FALSE(FgOpen);
    EXPECT_FALSE(OscOpen);
    EXPECT_FALSE(PrgOpen);
    // Every control must be back at its value from before the start, not just the ones the
    // instruments use.
    EXPECT_EQ(cardValues(), initial);
    // The section name is "F1" followed by the card's key, in which the brackets of "Sim Loopback
    // [virtual]" have become semicolons.
    EXPECT_TRUE(kv::IniFile().SectionExists(QStringLiteral("F1Sim Loopback ;virtual;")));
    EXPECT_FALSE(MixerError);
}

// A window's settings at its close are one replace of the file, so a kill never leaves some of
// them new and some old: the first close of each window, opened from the panel, then the
// panel's own.
TEST_F(MainBlock, EachWindowsCloseIsOneReplaceOfTheSettingsFile)
{
    F1->show();
    settle();
    const struct {
        const char* name;
        QPushButton* button;
        FormKind kind;
        long long replaces;
    } rows[] = {{"generator", F1->BBfgen, FormKind::Fg, 1},
                {"programmable generator", F1->BBprgen, FormKind::Fprg, 1},
                {"oscilloscope", F1->BBosc, FormKind::Fosc, 1},
                {"calibration (nothing changed)", F1->BBtun, FormKind::Ftun, 0},
                {"help", F1->BBhelp, FormKind::Fhlp, 0}};
    for (const auto& r : rows) {
        kv::Form* f = FindForm(r.kind);
        ASSERT_NE(f, nullptr) << r.name;
        r.button->click();
        settle();
        ASSERT_TRUE(f->isVisible()) << r.name;
        const long long before = kv::iniStoreCounts().replaces;
        f->close();
        settle();
        EXPECT_FALSE(f->isVisible()) << r.name;
        EXPECT_EQ(kv::iniStoreCounts().replaces - before, r.replaces) << r.name;
    }
    const long long before = kv::iniStoreCounts().replaces;
    F1->close();
    settle();
    EXPECT_EQ(kv::iniStoreCounts().replaces - before, 1) << "panel";
    EXPECT_TRUE(dialogs->shown.empty());
}

// Temporary files beside the settings file: one of a save killed in an earlier run (its
// process is gone, nobody holds it) and one of a second instance saving right now.
class MainBlockAfterAKilledSave : public MainBlock {
protected:
    void SetUp() override
    {
        kvtest::writeFile("metrology.ini", "[F1]\r\n");
        stale = "metrology.ini.tmp." + std::to_string(kvtest::deadPid()) + ".k1ll3d";
        kvtest::writeFile(stale, "[F1]\r\nhalf");
        live = std::make_unique<kvtest::HeldChild>([this] {
            live_name = "metrology.ini.tmp." + std::to_string(::getpid()) + ".s4v1ng";
            const int fd = ::open(live_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ::flock(fd, LOCK_EX);
        });
        ASSERT_TRUE(live->ok());
        live_name = "metrology.ini.tmp." + std::to_string(live->pid()) + ".s4v1ng";
        ASSERT_TRUE(std::filesystem::exists(live_name));
        MainBlock::SetUp();
    }
    std::string stale, live_name;
    std::unique_ptr<kvtest::HeldChild> live;
};

TEST_F(MainBlockAfterAKilledSave, TheStartRemovesTheDeadWritersFileOnly)
{
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live_name));
    EXPECT_EQ(kvtest::readFile("metrology.ini").substr(0, 6), "[F1]\r\n");
}

// Leftovers of saves killed in earlier runs, wherever the program saves: beside the settings
// file's target when it is a link (60 killed saves), the working file, "volt.txt", a program
// (also one of the longest names) and a help page; among them files of other makers that only
// look like temporary files, which stay.
class MainBlockAfterKilledSaves : public MainBlock {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directories("real");
        fs::create_directories("prog_txt");
        fs::create_directories("help_txt");
        kvtest::writeFile("real/settings.ini", "[F1]\r\n");
        fs::create_symlink("real/settings.ini", kv::SettingsFileName);
        const kvtest::KillReport kills = kvtest::killDuringSaves(
            60, [](int i) { kv::IniFile().WriteString("F1", "k", QString::number(i)); },
            [] { return kvtest::readFile("real/settings.ini").rfind("[F1]\r\nk=", 0) == 0 ? "" : "cut"; });
        ASSERT_EQ(kills.wrong(), 0) << kills.summary();
        for (const std::string& f : kvtest::filesIn("real"))
            killedLeft += f.find(".tmp.") != std::string::npos;

        const std::string dead = ".tmp." + std::to_string(kvtest::deadPid()) + ".";
        const std::string longName(240, 'p');
        ours = {"gen_temp.wav" + dead + "k1ll3d",
                "volt.txt" + dead + "k1ll3d",
                "prog_txt/p_2.txt" + dead + "k1ll3d",
                "prog_txt/" + kv::tempStem(QByteArray::fromStdString(longName + "_0.txt")).toStdString() + dead + "x",
                "help_txt/осциллограф.txt" + dead + "k1ll3d"};
        others = {"notes" + dead + "a",
                  "report.txt" + dead + "zz9",
                  "prog_txt/notes" + dead + "a",
                  "prog_txt/report.txt" + dead + "zz9",
                  "prog_txt/p_9.txt" + dead + "k1ll3d",
                  "prog_txt/New_2.txt" + dead + "k1ll3d",
                  "help_txt/notes" + dead + "a",
                  "help_txt/report.txt" + dead + "zz9",
                  "real/other.ini" + dead + "k1ll3d"};
        for (const auto& list : {ours, others})
            for (const std::string& f : list)
                kvtest::writeFile(f, "half");
        MainBlock::SetUp();
    }
    int killedLeft = 0;
    std::vector<std::string> ours, others;
};

TEST_F(MainBlockAfterKilledSaves, TheStartRemovesItsOwnLeftoversWhereverTheyAreAndNothingElse)
{
    EXPECT_GT(killedLeft, 0) << "no killed save left its file behind";
    std::vector<std::string> stayed, gone;
    for (const std::string& f : ours)
        if (std::filesystem::exists(f))
            stayed.push_back(f);
    for (const std::string& f : others)
        if (!std::filesystem::exists(f))
            gone.push_back(f);
    EXPECT_EQ(stayed, std::vector<std::string>{});
    EXPECT_EQ(gone, std::vector<std::string>{});
    std::set<std::string> inReal = kvtest::filesIn("real");
    inReal.erase(std::filesystem::path(others.back()).filename().string());
    EXPECT_EQ(inReal, std::set<std::string>{"settings.ini"});
    EXPECT_TRUE(std::filesystem::is_symlink(kv::SettingsFileName));
}

} // namespace
