// The eight windows as the main block creates them, on the simulated card: only the panel is
// shown, the panel's buttons reach the real windows, and closing the panel closes the open
// instruments, restores the card and saves the panel's settings.
#include "app/forms.h"
#include "app/main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include <map>
#include <tuple>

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

} // namespace
