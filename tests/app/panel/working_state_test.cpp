// The working state, its restore, the mixer services, the keep-alive tick and the fatal mixer
// path, on the simulated card.
#include "panel_fixture.h"

#include "platform/ini/ini_file.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QLabel>
#include <QPushButton>

using namespace paneltest;

namespace {

// One simulated card tree and where its recording destination sits. On the single card that is
// device 0, destination 1; on the split one it is destination 0 of a second device, so the
// recording line volume is {0, 1, 2, 0} in one and {1, 0, 2, 0} in the other.
struct StateCase {
    const char* name;
    kv::SimTree tree;
    int recDevice, recDest;
    bool waveInput; // the recording wave source is bound
};

const StateCase StateCases[] = {
    {"single", kv::SimTree::Single, 0, 1, true},
    {"split", kv::SimTree::Split, 1, 0, true},
    {"cyrillic", kv::SimTree::Cyrillic, 0, 1, true},
};

// The controls the working state writes, with their values; every other control keeps its own.
std::map<Address, int> WorkingChanges(const StateCase& c)
{
    const int rd = c.recDevice, r = c.recDest;
    std::map<Address, int> m{
        {{0, 0, -1, 0}, 0xFFFF}, // master volume
        {{0, 0, -1, 1}, 0},      // master mute
        {{0, 0, -1, 2}, 0x8000}, // bass
        {{0, 0, -1, 3}, 0x8000}, // treble
        {{0, 0, -1, 4}, 0},      // digital only
        {{0, 0, 0, 0}, 0xFFFF},  // wave
        {{0, 0, 0, 1}, 0},
        {{0, 0, 1, 0}, 0},       // playback microphone volume 0, muted
        {{0, 0, 1, 1}, 1},
        {{0, 0, 2, 0}, 0},       // playback line volume 0, muted
        {{0, 0, 2, 1}, 1},
        {{rd, r, 1, 0}, 0xFFFF}, // recording microphone
        {{rd, r, 1, 1}, 0},      // +20 dB off
        {{rd, r, 2, 0}, 0xFFFF}, // recording line
        // The line input selected; "not selected" for the microphone and the wave input
        // changes nothing, so exactly one source stays selected.
        {{rd, r, -1, 0}, 2},
    };
    // Left out of the map, the recording wave volume would be expected to keep its initial value.
    if (c.waveInput)
        m[{rd, r, 0, 0}] = 0xFFFF;
    return m;
}

// Runs the panel fixture once per row of StateCases.
class WorkingStateTrees : public PanelFixture, public testing::WithParamInterface<StateCase> {
protected:
    // Replaces the base SetUp instead of extending it, so the row's tree is the one card installed
    // and initial is taken from it.
    void SetUp() override { Start(GetParam().tree); }
};

// The expected state is the snapshot from before the start-up with the working changes laid over
// it. Comparing whole maps also catches a write to a control that should have been left alone,
// both after the start-up and after the close.
TEST_P(WorkingStateTrees, LandsOnTheBoundControlsAndIsUndoneAtExit)
{
    ShowPanel();
    ASSERT_FALSE(MixerError);
    std::map<Address, int> expected = initial;
    for (const auto& [a, v] : WorkingChanges(GetParam())) {
        // operator[] would quietly insert an address the tree does not have; this check names the
        // wrong row instead of leaving a puzzling map difference.
        ASSERT_TRUE(expected.count(a)) << "no such control";
        expected[a] = v;
    }
    EXPECT_EQ(CardValues(), expected);

    ClosePanel();
    EXPECT_EQ(CardValues(), initial);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->Mixer, nullptr);
}

// The row's name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Sim, WorkingStateTrees, testing::ValuesIn(StateCases),
                         [](const testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

TEST_F(PanelFixture, InvertedBoostSwitchIsWrittenOnInTheWorkingState)
{
    // The start-up reads this section, so it has to be in the file before the panel is shown.
    WriteIni({"[FtunhandSim Loopback ;virtual;]", "invert=1"});
    ShowPanel();
    EXPECT_EQ(InvertMic20dB[0], 1);
    // The boost is wanted off (0) and the flag is 1, so 0 xor 1 = 1 is what the card must hold.
    EXPECT_EQ((CardValues()[{0, 1, 1, 1}]), 1) << "off xor inverted";
}

TEST_F(PanelFixture, ShowingThePanelAgainDoesNotBindAgain)
{
    ShowPanel();
    panel->hide();
    panel->show();
    // A second binding would have saved the working state as the values to restore.
    ClosePanel();
    EXPECT_EQ(CardValues(), initial);
}

TEST_F(PanelFixture, RestoreSkipsValuesThatWereNeverRead)
{
    ShowPanel();
    // A role lost between binding and exit (as the control editor can do): its saved values
    // stay -2 and must not be written back as anything.
    MixerMap.At(mrSavPlayLineVolume) = -2;
    MixerMap.At(mrSavPlayLineMute) = -2;
    MixerMap.At(mrSavPlayBass) = -2;
    // The controls still come back, as every control the program wrote does.
    ClosePanel();
    // A non-const copy, because operator[] needs one. It would insert 0 for a missing address and
    // so satisfy the mute check below; the final comparison with initial catches that.
    auto v = CardValues();
    EXPECT_EQ((v[{0, 0, 2, 0}]), 50000) << "back from its working value";
    EXPECT_EQ((v[{0, 0, 2, 1}]), 0);
    EXPECT_EQ((v[{0, 0, -1, 2}]), 100);
    EXPECT_EQ(v, initial);
}

// --- the mixer services -----------------------------------------------------------------------

TEST_F(PanelFixture, ServicesSkipAbsentEntries)
{
    ShowPanel();
    const auto before = CardValues();
    // -2 marks an absent entry in any of the three positions and comes back as the result. It
    // differs from -1, which as a connection means the destination's own controls.
    EXPECT_EQ(panel->GetMixerControlValue(-2, -1, 0), -2);
    EXPECT_EQ(panel->GetMixerControlValue(0, -2, 0), -2);
    EXPECT_EQ(panel->GetMixerControlValue(0, -1, -2), -2);
    // Here the address is valid and the value is -2: a value that was not read must not be written
    // either.
    panel->SetMixerControlValue(0, -1, 0, -2);
    panel->SetMixerControlValue(-2, -1, 0, 5);
    EXPECT_FALSE(panel->SetLineVolume(0, -2, 5, 0));
    EXPECT_FALSE(panel->SetLineVolume(-2, 0, 5, 0));
    // The flag is seeded with true here and with false below, so a call that stored a fixed answer
    // would fail one of the two checks.
    bool mute = true;
    panel->GetLineMute(0, -2, mute);
    EXPECT_TRUE(mute) << "keeps the caller's value";
    mute = false;
    panel->GetLineMute(-2, 0, mute);
    EXPECT_FALSE(mute);
    panel->SetLineMute(0, -2, true);
    EXPECT_EQ(CardValues(), before);
    // An absent entry is a normal case: no error state and no message, unlike an index past the
    // end of a line, which ends the program.
    EXPECT_FALSE(MixerError);
    EXPECT_TRUE(dialogs.value()->shown.empty());
}

TEST_F(PanelFixture, ServicesReadAndWriteTheSelectedDevice)
{
    ShowPanel();
    // The services take destination, connection and control but no device, so the device has to be
    // selected first.
    panel->SelectMixer(MixerMap.PlayMixerId());
    panel->SetMixerControlValue(0, 1, 0, 12345);
    EXPECT_EQ(panel->GetMixerControlValue(0, 1, 0), 12345);
    // The last argument is the mute. The working state left this line at volume 0 and muted (1),
    // so both 777 and 0 are real changes.
    EXPECT_TRUE(panel->SetLineVolume(0, 2, 777, 0));
    EXPECT_EQ((CardValues()[{0, 0, 2, 0}]), 777);
    EXPECT_EQ((CardValues()[{0, 0, 2, 1}]), 0);
    bool mute = true;
    panel->GetLineMute(0, 2, mute);
    EXPECT_FALSE(mute);
    // A recording source without a mute control: its "mute" is the selection.
    panel->SetLineMute(1, 1, true);
    // The selection control holds the connection number of the chosen source: it goes from 2, the
    // line input of the working state, to 1, the microphone.
    EXPECT_EQ((CardValues()[{0, 1, -1, 0}]), 1);
    panel->GetLineMute(1, 1, mute);
    EXPECT_TRUE(mute);
    panel->SetLineMute(1, 1, false);
    EXPECT_EQ((CardValues()[{0, 1, -1, 0}]), 1) << "\"not selected\" changes nothing";
    EXPECT_FALSE(MixerError);
}

// --- the fatal mixer path -------------------------------------------------------------------

TEST_F(PanelFixture, ControlIndexPastTheLineEndsTheProgram)
{
    ShowPanel();
    // Written after the start-up, so the text read back next is the reference: a save on the way
    // out would show up as a difference.
    WriteIni({"[F1Sim Loopback ;virtual;]", "Nosc=1"});
    const std::string ini = ReadIni();
    Window(FormKind::Fg)->show();
    // The valid indexes are 0 and 1, so 2 is the first one past the end. The caller still gets -2,
    // but this time the fatal path has run before the return.
    EXPECT_EQ(panel->GetMixerControlValue(0, 2, 2), -2); // "Line In" has two controls
    EXPECT_TRUE(MixerError);
    EXPECT_EQ(dialogs.value()->texts(), std::vector<QString>{"Ошибка доступа к управлению звуковой карты.\r\n"});
    EXPECT_FALSE(Window(FormKind::Fg)->isVisible());
    EXPECT_TRUE(panel->isVisible()) << "closes only after the caller has returned";
    // After the failure the services do nothing.
    const auto after = CardValues();
    panel->SetMixerControlValue(0, -1, 0, 1);
    EXPECT_EQ(panel->GetMixerControlValue(0, -1, 0), -2);
    EXPECT_EQ(CardValues(), after);
    // The panel's close was queued by the fatal path and runs here.
    ProcessEvents();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(dialogs.value()->texts().size(), 1u) << "the path runs once";
    EXPECT_EQ(ReadIni(), ini) << "nothing saved";
}

TEST_F(PanelFixture, InjectedMixerFailureWhileRunningClosesEverything)
{
    ShowPanel();
    WriteIni({"[F1Sim Loopback ;virtual;]", "F1L=33"});
    const std::string ini = ReadIni();
    Window(FormKind::Fosc)->show();
    Window(FormKind::Fprg)->show();
    // With nothing running, a tick switches the timer off by itself; a playing generator keeps the
    // tick on its normal course.
    FgPlaying = true;
    panel->Tmreset->setEnabled(true);
    kv::SimFaults f;
    f.mixerAccess = true;
    // Set after the start-up has finished, so the first access to fail is one made by the tick.
    Card().SetFaults(f);

    // The tick is called directly, so the test does not wait for the timer. It reaches the card
    // because it reapplies the defaults.
    panel->TmresetTimer();
    EXPECT_TRUE(MixerError);
    EXPECT_GE(Card().FaultsStruck(), 1);
    EXPECT_FALSE(panel->Tmreset->Enabled());
    EXPECT_FALSE(panel->Timcontr->Enabled());
    // Fosc and Fprg were shown above, Fg and Ftun were not; the count of close handler runs covers
    // the two that visibility alone cannot tell apart.
    for (FormKind k : {FormKind::Fosc, FormKind::Fg, FormKind::Fprg, FormKind::Ftun}) {
        EXPECT_FALSE(Window(k)->isVisible());
        EXPECT_GE(Window(k)->closes, 1) << "closed whether shown or not";
    }
    EXPECT_FALSE(OscOpen);
    EXPECT_FALSE(PrgOpen);
    ASSERT_EQ(dialogs.value()->texts().size(), 1u);
    EXPECT_EQ(dialogs.value()->texts()[0], QStringLiteral("Ошибка доступа к управлению звуковой карты.\r\n"));
    ProcessEvents();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->Mixer, nullptr);
    EXPECT_EQ(ReadIni(), ini);
}

TEST_F(PanelFixture, InjectedMixerFailureDuringStartUp)
{
    kv::SimFaults f;
    f.mixerAccess = true;
    f.mixerAccessAfter = 3; // binding starts reading, then the card fails
    // Must come before the panel is shown, since the binding happens during the start-up.
    Card().SetFaults(f);
    ShowPanel();
    EXPECT_TRUE(MixerError);
    EXPECT_EQ(dialogs.value()->texts().size(), 1u);
    ProcessEvents();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(ReadIni().empty()) << "no settings written";
}

TEST_F(PanelFixture, MixerFailureDuringTheRestoreSavesNothing)
{
    ShowPanel();
    kv::SimFaults f;
    f.mixerAccess = true;
    // Placed between a good start-up and the close, so the restore is what meets the failure. The
    // test writes no settings itself, so an empty file afterwards means that the close saved none.
    Card().SetFaults(f);
    ClosePanel();
    EXPECT_TRUE(MixerError);
    EXPECT_EQ(dialogs.value()->texts().size(), 1u);
    EXPECT_TRUE(ReadIni().empty());
    EXPECT_FALSE(panel->isVisible());
}

// --- the keep-alive timer --------------------------------------------------------------------

TEST_F(PanelFixture, KeepAliveReappliesDefaultsBlinksAndStopsWhenNothingRuns)
{
    ShowPanel();
    // Three controls are moved away from their working values. The tick must bring back the first
    // two, 5 to 0x8000 and 999 to 0, and leave the master at 100.
    Card().SetControlValue(0, 0, -1, 2, 5);  // bass moved
    Card().SetControlValue(0, 0, 1, 0, 999); // playback microphone up
    Card().SetControlValue(0, 0, -1, 0, 100); // master: the instruments set it themselves
    OscCapturing = true;
    panel->Tmreset->setEnabled(true);
    // Lets pending layout work finish, so that a size change seen after the tick comes from the
    // tick.
    ProcessEvents();
    const QSize size = panel->size();
    panel->TmresetTimer();
    ProcessEvents();
    EXPECT_EQ(panel->size(), size) << "the blinking dot must not resize the panel";
    auto v = CardValues();
    EXPECT_EQ((v[{0, 0, -1, 2}]), 0x8000);
    EXPECT_EQ((v[{0, 0, 1, 0}]), 0);
    EXPECT_EQ((v[{0, 0, -1, 0}]), 100);
    EXPECT_TRUE(panel->Lres->isVisible());
    EXPECT_TRUE(panel->Tmreset->Enabled());
    // The dot changes over on each of these two ticks: shown after the first, hidden after the
    // second.
    panel->TmresetTimer();
    EXPECT_FALSE(panel->Lres->isVisible()) << "blinks";

    OscCapturing = false;
    TunOscRunning = true; // the calibration counts as running
    panel->TmresetTimer();
    EXPECT_TRUE(panel->Tmreset->Enabled());
    TunOscRunning = false;
    // No running flag is set any more, so this tick switches the timer off and must leave the dot
    // hidden.
    panel->TmresetTimer();
    EXPECT_FALSE(panel->Tmreset->Enabled());
    EXPECT_FALSE(panel->Lres->isVisible());
}

TEST_F(PanelFixture, KeepAliveTellsWhetherTheOscilloscopeCanBeSeen)
{
    ShowPanel();
    // Keeps the tick from taking the path where nothing runs. OscWindowVisible is brought up to
    // date by the tick, so every change of a window below is followed by one.
    FgPlaying = true;
    panel->TmresetTimer();
    EXPECT_FALSE(OscWindowVisible) << "oscilloscope hidden";
    Window(FormKind::Fosc)->show();
    panel->TmresetTimer();
    EXPECT_TRUE(OscWindowVisible);
    panel->showMinimized();
    panel->TmresetTimer();
    EXPECT_FALSE(OscWindowVisible) << "panel minimised";
    // Ends the minimised state first, so that the next check depends on the panel being hidden and
    // on nothing else.
    panel->showNormal();
    panel->hide();
    panel->TmresetTimer();
    EXPECT_FALSE(OscWindowVisible) << "panel hidden";
    FgPlaying = false;
}

TEST_F(PanelFixture, ControlChangeReachesTheCalibrationEditorOnlyWhenItIsShown)
{
    ShowPanel();
    int calls = 0;
    Hooks().TunMixerControlChange = [&calls] { ++calls; };
    panel->AttachMixerControlChange(true);
    panel->SetMixerControlValue(0, -1, 2, 1);
    // Queued work runs before the count is read, so a notification delivered late would also break
    // the zero.
    ProcessEvents();
    EXPECT_EQ(calls, 0) << "calibration window hidden";
    Window(FormKind::Ftun)->show();
    // The value differs from the 1 written before, so the control really changes again.
    panel->SetMixerControlValue(0, -1, 2, 2);
    ProcessEvents();
    EXPECT_GE(calls, 1);
}

// --- no card ---------------------------------------------------------------------------------

TEST_F(PanelFixture, NoCardAtAll)
{
    // SetUp has already started on the single card; this second start replaces it with a system
    // that has no device.
    Start(kv::SimTree::NoDevice);
    ShowPanel();
    EXPECT_TRUE(MixerError);
    ASSERT_EQ(panel->CBname->count(), 1);
    EXPECT_EQ(panel->CBname->currentText(), QStringLiteral("Нет звуковых карт"));
    EXPECT_EQ(panel->CardKey(), QStringLiteral("Нет звуковых карт"));
    for (QPushButton* b : {panel->BBfgen, panel->BBprgen, panel->BBosc, panel->BBtun})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(panel->BBhelp->isEnabled());
    panel->BBhelpClick();
    EXPECT_TRUE(Window(FormKind::Fhlp)->isVisible());
    // MixerError is set here without the message that the fatal path shows; the text in the card
    // list tells the user instead.
    EXPECT_TRUE(dialogs.value()->shown.empty()) << "no message";
    // The right mouse button opens no menu.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers the event before it returns, so the menu can be checked at once.
    QCoreApplication::sendEvent(panel.get(), &e);
    EXPECT_FALSE(panel->PMF1->isVisible());
    ClosePanel();
    EXPECT_TRUE(ReadIni().empty()) << "nothing saved";
}

TEST_F(PanelFixture, WithACardTheRightMouseButtonOpensTheMenu)
{
    ShowPanel();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(panel.get(), &e);
    // The menu is still open after sendEvent has returned, so showing it does not block the
    // caller.
    EXPECT_TRUE(panel->PMF1->isVisible());
    panel->PMF1->hide();
}

} // namespace
