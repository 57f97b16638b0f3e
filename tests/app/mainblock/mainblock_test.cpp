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
};

const WindowCase Windows[] = {{FormKind::F1, "F1"},     {FormKind::Fg, "Fg"},     {FormKind::Fprg, "Fprg"},
                              {FormKind::Fosc, "Fosc"}, {FormKind::Ftun, "Ftun"}, {FormKind::Fhlp, "Fhlp"},
                              {FormKind::Fpath, "Fpath"}, {FormKind::Fabout, "Fabout"}};

TEST_F(MainBlock, OnlyThePanelIsShown)
{
    F1->show();
    settle();
    EXPECT_TRUE(F1->isVisible());
    EXPECT_EQ(F1->windowTitle(), QStringLiteral("  Панель управления "));
    for (const WindowCase& w : Windows) {
        kv::Form* f = FindForm(w.kind);
        if (!f)
            continue; // that subsystem is not in this build yet
        EXPECT_EQ(f->isVisible(), w.kind == FormKind::F1) << w.objectName;
    }
    ASSERT_NE(FindForm(FormKind::Fhlp), nullptr);
    EXPECT_EQ(FindForm(FormKind::Fhlp)->windowTitle(), QStringLiteral("Помощь"));
    EXPECT_EQ(FindForm(FormKind::Fpath)->windowTitle(), QStringLiteral("путь к файлу управления"));
    EXPECT_EQ(FindForm(FormKind::Fabout)->windowTitle(), QStringLiteral("  O программе"));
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
        if (!f)
            continue;
        button->click();
        settle();
        EXPECT_TRUE(f->isVisible()) << f->objectName().toStdString();
    }
    if (FindForm(FormKind::Fg))
        EXPECT_TRUE(FgOpen);

    F1->close();
    settle();
    EXPECT_FALSE(F1->isVisible());
    for (const auto& [button, kind] : buttons)
        if (kv::Form* f = FindForm(kind))
            EXPECT_FALSE(f->isVisible()) << f->objectName().toStdString();
    EXPECT_FALSE(FgOpen);
    EXPECT_FALSE(OscOpen);
    EXPECT_FALSE(PrgOpen);
    EXPECT_EQ(cardValues(), initial);
    EXPECT_TRUE(kv::IniFile().SectionExists(QStringLiteral("F1Sim Loopback ;virtual;")));
    EXPECT_FALSE(MixerError);
}

} // namespace
