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
#include <string>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Address = std::tuple<int, int, int, int>;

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
    EXPECT_TRUE(FgOpen);
    EXPECT_TRUE(OscOpen);
    EXPECT_TRUE(PrgOpen);

    F1->close();
    settle();
    EXPECT_FALSE(F1->isVisible());
    for (const auto& [button, kind] : buttons)
        EXPECT_FALSE(FindForm(kind)->isVisible()) << FindForm(kind)->objectName().toStdString();
    EXPECT_FALSE(FgOpen);
    EXPECT_FALSE(OscOpen);
    EXPECT_FALSE(PrgOpen);
    EXPECT_EQ(cardValues(), initial);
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
        const pid_t gone = ::fork();
        if (gone == 0)
            ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        stale = "metrology.ini.tmp." + std::to_string(gone) + ".k1ll3d";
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

} // namespace
