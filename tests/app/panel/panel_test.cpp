// The panel window: its settings, buttons, menu and shut-down.
#include "panel_fixture.h"

#include "platform/ini/ini_file.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

using namespace paneltest;

namespace {

// Takes the full screen and not the area left by task bars, to match the size stored with the
// panel position.
QSize Screen()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

// "F1" followed by the card key, so each card has panel settings of its own.
const QString Section = QStringLiteral("F1Sim Loopback ;virtual;");

TEST_F(PanelFixture, FirstRunPlacesThePanelAtTenTen)
{
    ShowPanel();
    EXPECT_EQ(panel->pos(), QPoint(10, 10));
    // No stored position could be used, so the three flags for the instrument windows are raised
    // along with the default place.
    EXPECT_TRUE(ResetFgPos);
    EXPECT_TRUE(ResetPrgPos);
    EXPECT_TRUE(ResetOscPos);
    EXPECT_EQ(ProgramFontSize, 8);
    EXPECT_TRUE(panel->N8->isChecked());
    for (FormKind k : {FormKind::Fg, FormKind::Fprg, FormKind::Fosc})
        EXPECT_FALSE(Window(k)->isVisible());
    // Only the bare program name is kept, without its folder.
    EXPECT_FALSE(ExeName.isEmpty());
    EXPECT_FALSE(ExeName.contains('/'));
}

// Changes the settings through the panel's own handlers, checks what the exit wrote, and then
// starts a second panel on the same settings.
TEST_F(PanelFixture, SettingsRoundTrip)
{
    ShowPanel();
    panel->move(123, 77);
    panel->NoscClick();  // on, and shows the oscilloscope
    panel->NFprgClick();
    panel->Ncomb1Click();
    panel->NcontrClick();
    ControlPath = QStringLiteral("/tmp/ctl");
    panel->NsizeClick(11);
    ClosePanel();

    kv::IniFile ini;
    EXPECT_EQ(ini.ReadInteger(Section, "F1SX", 0), Screen().width());
    EXPECT_EQ(ini.ReadInteger(Section, "F1SY", 0), Screen().height());
    EXPECT_EQ(ini.ReadInteger(Section, "F1L", 0), 123);
    EXPECT_EQ(ini.ReadInteger(Section, "F1T", 0), 77);
    // The default is an empty string, which differs from both "0" and "1", so a key that was never
    // written cannot pass.
    EXPECT_EQ(ini.ReadString(Section, "Nosc", ""), "1");
    EXPECT_EQ(ini.ReadString(Section, "NFg", ""), "0");
    EXPECT_EQ(ini.ReadString(Section, "Ncomb1", ""), "1");
    EXPECT_EQ(ini.ReadString(Section, "Ncontr", ""), "1");
    EXPECT_EQ(ini.ReadString(Section, "Npath", ""), "/tmp/ctl");
    EXPECT_EQ(ini.ReadInteger(Section, "Nsize", 0), 11);
    // The comparison covers the order of the keys too. A new panel setting has to be added here
    // and to the count of twelve in PanelSettingsAreSavedInOneReplaceOfTheFile.
    EXPECT_EQ(ini.ReadSection(Section),
              (QStringList{"F1SX", "F1SY", "F1L", "F1T", "Nosc", "NFg", "NFprg", "Ncomb", "Ncomb1",
                           "Ncontr", "Npath", "Nsize"}));

    // Start resets the program state, including ControlPath and the font size, so the values
    // checked below can only have come from the settings.
    Start(kv::SimTree::Single);
    ShowPanel();
    EXPECT_EQ(panel->pos(), QPoint(123, 77));
    // The screen has the size stored a moment ago, so the stored positions count and the flags
    // stay down.
    EXPECT_FALSE(ResetFgPos);
    EXPECT_FALSE(ResetOscPos);
    EXPECT_TRUE(panel->Nosc->isChecked());
    EXPECT_TRUE(Window(FormKind::Fosc)->isVisible());
    EXPECT_TRUE(panel->NFprg->isChecked());
    EXPECT_TRUE(Window(FormKind::Fprg)->isVisible());
    EXPECT_FALSE(Window(FormKind::Fg)->isVisible());
    EXPECT_TRUE(panel->Ncomb1->isChecked());
    EXPECT_FALSE(panel->Ncomb->isChecked());
    EXPECT_TRUE(panel->Ncontr->isChecked());
    EXPECT_EQ(ControlPath, "/tmp/ctl");
    EXPECT_EQ(ProgramFontSize, 11);
    EXPECT_EQ(panel->NsizeTag, 11);
    EXPECT_TRUE(panel->N11->isChecked());
    EXPECT_EQ(panel->font().pointSize(), 11);
}

TEST_F(PanelFixture, SplitCardSettingsComeBackUnderTheSharedWords)
{
    // The card key "Sim Card " ends in a blank; the section must still be found again.
    Start(kv::SimTree::Split);
    ShowPanel();
    panel->move(66, 44);
    panel->NFgClick();
    ClosePanel();
    EXPECT_TRUE(kv::IniFile().SectionExists(QStringLiteral("F1Sim Card ")));

    Start(kv::SimTree::Split);
    ShowPanel();
    EXPECT_EQ(panel->pos(), QPoint(66, 44));
    EXPECT_TRUE(panel->NFg->isChecked());
    // A lost blank in the key would look like a first run: the panel at 10, 10 and this flag
    // raised.
    EXPECT_FALSE(ResetFgPos);
}

struct ScreenCase {
    const char* name;
    int dw, dh; // stored size minus the current one
    bool positionUsed;
};

// One pixel in either direction is enough to reject the position. "other_width" stores the current
// width plus 1 with the right height, and the panel still goes to 10, 10.
const ScreenCase ScreenCases[] = {
    {"same_screen", 0, 0, true},
    {"other_width", 1, 0, false},
    {"other_height", 0, -1, false},
    {"both_other", 200, 100, false},
};

class PanelScreen : public PanelFixture, public testing::WithParamInterface<ScreenCase> {};

TEST_P(PanelScreen, StoredPositionOnlyOnTheSameScreenSize)
{
    const ScreenCase& c = GetParam();
    // F1L and F1T are valid in every case, so only the stored screen size decides whether they are
    // used.
    WriteIni({"[" + Section + "]", QStringLiteral("F1SX=%1").arg(Screen().width() + c.dw),
              QStringLiteral("F1SY=%1").arg(Screen().height() + c.dh), "F1L=200", "F1T=150"});
    ShowPanel();
    EXPECT_EQ(panel->pos(), c.positionUsed ? QPoint(200, 150) : QPoint(10, 10));
    EXPECT_EQ(ResetFgPos, !c.positionUsed);
    EXPECT_EQ(ResetPrgPos, !c.positionUsed);
    EXPECT_EQ(ResetOscPos, !c.positionUsed);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelScreen, testing::ValuesIn(ScreenCases),
                         [](const testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

// The menu cannot produce this state, as each item clears the other, but edited settings can.
TEST_F(PanelFixture, BothCombinedItemsStoredLeaveOnlyTheSecond)
{
    WriteIni({"[" + Section + "]", "Ncomb=1", "Ncomb1=1"});
    ShowPanel();
    EXPECT_FALSE(panel->Ncomb->isChecked());
    EXPECT_TRUE(panel->Ncomb1->isChecked());
}

TEST_F(PanelFixture, StoredFontSizeOutsideTheRangeChangesNothing)
{
    // 13 is just above the largest size used in these tests, 0 is below the range, and "x" is no
    // number. Each round needs its own Start, since the start-up reads the settings once per
    // panel.
    for (const char* stored : {"13", "0", "x"}) {
        Start(kv::SimTree::Single);
        WriteIni({"[" + Section + "]", QStringLiteral("Nsize=") + stored});
        ShowPanel();
        EXPECT_EQ(ProgramFontSize, 8) << stored;
        EXPECT_EQ(panel->NsizeTag, 8) << stored;
        EXPECT_TRUE(panel->N8->isChecked()) << stored;
    }
}

TEST_F(PanelFixture, WindowsShownAtStartOpenBeforeTheStoredFontSize)
{
    WriteIni({"[" + Section + "]", "NFg=1", "Nsize=12"});
    ShowPanel();
    EXPECT_TRUE(Window(FormKind::Fg)->isVisible());
    // The window recorded 8 when it was shown, although 12 was stored. The start-up thus shows the
    // windows first and applies the font size afterwards.
    EXPECT_EQ(Window(FormKind::Fg)->fontSizeAtShow, 8);
    EXPECT_EQ(ProgramFontSize, 12);
    EXPECT_EQ(panel->font().pointSize(), 12) << "the panel applies it at the end of the start-up";
}

TEST_F(PanelFixture, ShowAtStartItemsToggleAndOnlyOpen)
{
    ShowPanel();
    panel->NFgClick();
    EXPECT_TRUE(panel->NFg->isChecked());
    EXPECT_TRUE(Window(FormKind::Fg)->isVisible());
    panel->NFgClick();
    EXPECT_FALSE(panel->NFg->isChecked());
    EXPECT_TRUE(Window(FormKind::Fg)->isVisible()) << "turning it off leaves the window open";
}

TEST_F(PanelFixture, CombinedItemsExcludeEachOther)
{
    ShowPanel();
    panel->NcombClick();
    EXPECT_TRUE(panel->Ncomb->isChecked());
    panel->Ncomb1Click();
    EXPECT_TRUE(panel->Ncomb1->isChecked());
    EXPECT_FALSE(panel->Ncomb->isChecked());
    panel->Ncomb1Click();
    EXPECT_FALSE(panel->Ncomb1->isChecked());
    EXPECT_FALSE(panel->Ncomb->isChecked());
    // Through the menu the item's own toggle is the handler's.
    panel->Ncomb->trigger();
    // If Qt and the handler both toggled the item, the two changes would cancel out and it would
    // still be off here.
    EXPECT_TRUE(panel->Ncomb->isChecked());
    panel->Ncomb->trigger();
    EXPECT_FALSE(panel->Ncomb->isChecked());
}

TEST_F(PanelFixture, FontItemsSetTheProgramFontSize)
{
    ShowPanel();
    // Starting from 0, which is no font size, a hook that was not called shows up.
    int tunCopy = 0, helpCopy = 0;
    Hooks().TunTraceFontSize = [&tunCopy](int s) { tunCopy = s; };
    Hooks().HelpProgramFontSize = [&helpCopy](int s) { helpCopy = s; };
    panel->N10->trigger();
    EXPECT_EQ(tunCopy, 10);
    EXPECT_EQ(helpCopy, 10);
    EXPECT_EQ(ProgramFontSize, 10);
    EXPECT_EQ(panel->NsizeTag, 10);
    EXPECT_TRUE(panel->N10->isChecked());
    EXPECT_FALSE(panel->N8->isChecked());
    EXPECT_EQ(panel->CBname->font().pointSize(), 10);
}

// The click is a pointer to a member function, so one test body can drive all the buttons.
struct ButtonCase {
    const char* name;
    void (TF1::*click)();
    FormKind window;
    bool restoresMinimised;
};

// The windows differ in what a click does when they are minimised: the first two are closed, the
// other three are brought back.
const ButtonCase ButtonCases[] = {
    {"fgen", &TF1::BBfgenClick, FormKind::Fg, false},
    {"osc", &TF1::BBoscClick, FormKind::Fosc, false},
    {"prgen", &TF1::BBprgenClick, FormKind::Fprg, true},
    {"tun", &TF1::BBtunClick, FormKind::Ftun, true},
    {"help", &TF1::BBhelpClick, FormKind::Fhlp, true},
};

class PanelButtons : public PanelFixture, public testing::WithParamInterface<ButtonCase> {};

TEST_P(PanelButtons, OpenCloseAndMinimised)
{
    const ButtonCase& c = GetParam();
    ShowPanel();
    StandIn* w = Window(c.window);
    (panel.get()->*c.click)();
    EXPECT_TRUE(w->isVisible());
    (panel.get()->*c.click)();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->closes, 1);

    (panel.get()->*c.click)();
    // Qt still counts a minimised window as visible, so a button that looked only at visibility
    // would close it.
    w->showMinimized();
    ASSERT_TRUE(w->isMinimized());
    (panel.get()->*c.click)();
    if (c.restoresMinimised) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isMinimized());
        // The count still stands at 1, which shows that the window was restored and not closed and
        // opened again.
        EXPECT_EQ(w->closes, 1);
    } else {
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->closes, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelButtons, testing::ValuesIn(ButtonCases),
                         [](const testing::TestParamInfo<ButtonCase>& i) { return std::string(i.param.name); });

// --- shut-down -------------------------------------------------------------------------------

TEST_F(PanelFixture, ShutDownClosesOpenInstrumentsVisibleOrHidden)
{
    ShowPanel();
    Window(FormKind::Fg)->show();
    Window(FormKind::Fg)->hide(); // hidden without closing: still open
    // Hiding leaves the open flag set, and this flag is what tells the shut-down that an invisible
    // window still has to be closed.
    ASSERT_TRUE(FgOpen);
    Window(FormKind::Ftun)->show();
    Window(FormKind::Fhlp)->show();
    ClosePanel();
    EXPECT_EQ(Window(FormKind::Fg)->closes, 1);
    EXPECT_FALSE(FgOpen);
    EXPECT_EQ(Window(FormKind::Ftun)->closes, 1);
    EXPECT_EQ(Window(FormKind::Fosc)->closes, 0) << "not open: not closed";
    EXPECT_EQ(Window(FormKind::Fprg)->closes, 0);
    EXPECT_EQ(Window(FormKind::Fhlp)->closes, 0) << "the help window goes with the application";
}

TEST_F(PanelFixture, FailingCloseHandlerSkipsNeitherRestoreNorSettings)
{
    ShowPanel();
    Window(FormKind::Fosc)->show();
    // The exception leaves the close handler in the middle of the shut-down. The other window, the
    // card values and the settings must all still get their turn.
    Window(FormKind::Fosc)->throwOnClose = true;
    Window(FormKind::Fg)->show();
    ClosePanel();
    EXPECT_EQ(Window(FormKind::Fosc)->closes, 1);
    EXPECT_FALSE(Window(FormKind::Fosc)->isVisible());
    EXPECT_EQ(Window(FormKind::Fg)->closes, 1);
    EXPECT_EQ(CardValues(), initial);
    EXPECT_TRUE(kv::IniFile().SectionExists(Section));
    EXPECT_TRUE(dialogs.value()->shown.empty()) << "swallowed without a message";
}

TEST_F(PanelFixture, ShutDownRunsOnce)
{
    ShowPanel();
    ClosePanel();
    EXPECT_EQ(CardValues(), initial);
    // Changed after the first shut-down, so a second restore would show by overwriting 4242 with
    // the saved value.
    Card().SetControlValue(0, 0, -1, 0, 4242);
    // Removed for the same reason: a second save would create it again, and ReadIni gives an empty
    // string for a missing file.
    std::remove(kv::SettingsFileName);
    panel->show();
    ClosePanel();
    EXPECT_EQ((CardValues()[{0, 0, -1, 0}]), 4242);
    EXPECT_TRUE(ReadIni().empty());
}

TEST_F(PanelFixture, UnwritableSettingsFileIsSwallowedAtExit)
{
    ShowPanel();
    // Created only after the start-up, so that just the save at exit runs into it. A folder blocks
    // the write for every user, while removed write permission would not stop root.
    std::filesystem::create_directory(kv::SettingsFileName); // a folder in the file's place
    ClosePanel();
    EXPECT_EQ(CardValues(), initial);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(dialogs.value()->shown.empty()) << "swallowed without a message";
}

// How many times the settings file was replaced (renamed into place) in the test's folder.
class ReplaceCounter {
public:
    // Non-blocking, so that reading an empty queue returns at once and ends the loop in Replaces
    // instead of hanging the test.
    ReplaceCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            // The temporary file's move out of its name comes between two moves into the
            // settings file's, so the kernel cannot merge those as repeats.
            inotify_add_watch(fd_, ".", IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~ReplaceCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // Drains the waiting events and returns the total since construction. Reading removes the
    // events, so the count is kept in a member and a second call does not start from zero.
    int Replaces()
    {
        // The records are read in place through a cast, so the buffer needs the alignment of the
        // event type.
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            // One read can deliver several records of different length.
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // The name is padded with zero bytes, and building a string from the pointer stops
                // at the first of them. Other files moved in the folder are not counted.
                if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::string(e->name) == kv::SettingsFileName)
                    ++count_;
                // len covers the name with its padding, so this step lands exactly on the next
                // record.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

TEST_F(PanelFixture, PanelSettingsAreSavedInOneReplaceOfTheFile)
{
    // A section of another window, which has to survive the replacement of the whole content.
    WriteIni({"[Ftun" + SingleCardKey() + "]", "keep=1"});
    ShowPanel();
    // Watching starts after the start-up, so only replacements made by the save below are counted.
    ReplaceCounter counter;
    ASSERT_TRUE(counter.Ok());
    // Saves directly instead of closing the panel, which keeps the other work of the shut-down out
    // of the count.
    panel->SavePanelSettings();
    EXPECT_EQ(counter.Replaces(), 1) << "twelve keys, one replace: a failure half-way loses none";
    EXPECT_EQ(kv::IniFile().ReadSection(Section).size(), 12);
    EXPECT_EQ(kv::IniFile().ReadString("Ftun" + SingleCardKey(), "keep", ""), "1");
}

} // namespace
