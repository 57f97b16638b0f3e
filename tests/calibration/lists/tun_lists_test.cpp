// The calibration window's grid lists on the simulated card: rows set the card's controls (read
// back from the card's state file), the load choice, the deletions, "автозамер", the input
// slider's two modes, the measured level text and the window's placement.
#include "calibration/tun_window.h"

#include "app/font_size.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/time/time_scale.h"
#include "platform/time/timer.h"
#include "platform/ui/dialogs.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <filesystem>

// Readable failure messages.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Each card has its own section in metrology.ini. The deletion tests read its keys directly, so
// they check what reached the disk and not what the window remembers.
const QString Section = QStringLiteral("FtunSim Loopback ;virtual;");
// A relative name: SetUp hands the same one to the simulated card, so the card writes and
// StateValue reads in the test's working directory.
const QString StateFile = QStringLiteral("state.txt");

// Paths of the simulated card's controls in its state file.
const char* const MasterVolume = "Speakers / - / Master Volume";
const char* const MasterMute = "Speakers / - / Master Mute";
const char* const WaveVolume = "Speakers / Wave / Volume";
const char* const WaveMute = "Speakers / Wave / Mute";
const char* const LineRecVolume = "Recording / Line In / Volume";

// A control's value as the card last wrote it to its state file; -1 when it is not there.
int StateValue(const char* path)
{
    // Opened afresh on every call, so a reading always reflects the card's last write and nothing
    // is cached between two expectations.
    QFile f(StateFile);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The closing " = " is part of the match, so a path that merely begins another control's path
    // cannot match that longer one.
    const QString prefix = QStringLiteral("D0 ") + QString::fromUtf8(path) + QStringLiteral(" = ");
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).toInt();
    return -1;
}

// A user's left click on a row of a list box.
void ClickRow(kv::ListBox* list, int row)
{
    // The point is in viewport coordinates, which is why both events go to the viewport and not to
    // the list. The row has to exist already.
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The button that caused the event is the left one, but none is held any more, so the state of
    // held buttons is NoButton here and LeftButton in the press.
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the list's handlers have run by the time ClickRow
    // returns and a test may read the state file at once.
    QApplication::sendEvent(list->viewport(), &press);
    QApplication::sendEvent(list->viewport(), &release);
}

// Copies the entries out so that a whole combo box is compared in one expectation, order and count
// included.
QStringList Items(const QComboBox* c)
{
    QStringList l;
    for (int i = 0; i < c->count(); ++i)
        l.append(c->itemText(i));
    return l;
}

// The same for a list box; an empty list gives an empty QStringList, which equals the {} in the
// load table.
QStringList Rows(const kv::ListBox* l)
{
    QStringList r;
    for (int i = 0; i < l->count(); ++i)
        r.append(l->item(i)->text());
    return r;
}

// Fixture for tests that need the window on a simulated card. SetUp installs the card and resets
// the globals, Open brings up the windows, and TearDown closes them before it restores the font
// size and the time scale. Tests call Open themselves because some prepare things differently
// first.
class TunListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Time runs scaled during a test; TearDown sets the scale back to 1 so that it does not
        // leak into later tests of the same process.
        kv::setTimeScale(10);
        kv::SimOptions o;
        // Must be set before InstallSim takes the options, or StateValue would find no file and
        // return -1.
        o.stateFile = StateFile.toStdString();
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        // These are globals that outlive a window, so a value left by one test would otherwise
        // become the starting point of the next.
        InvertMic20dB[0] = 0;
        EnteredLevel = 775.0;
        TunAmplitude = 32767.0;
        TunGenCorrection = 0;
        TunMeasuredAmp = 1;
        // Saved because LargestFontOpensCentredWithWholeTabs raises it; TearDown puts it back.
        fontBefore = ProgramFontSize;
    }
    void Open(bool fixture = true)
    {
        // The grids have to be on disk before the windows open, since the tests expect filled
        // lists right after Open. copy_file fails when the target exists, so a test needs a
        // working directory without metrology.ini and can call Open with the fixture once.
        if (fixture)
            std::filesystem::copy_file(kvtest::dataDir() / "calibration" / "metrology.ini", "metrology.ini");
        ASSERT_TRUE(kvtest::openTunWindows()) << "the mixer did not open";
    }
    void TearDown() override
    {
        // The windows go first, while the font size and time scale they ran with still hold.
        kvtest::closeTunWindows();
        ProgramFontSize = fontBefore;
        kv::setTimeScale(1);
    }
    // "автозамер" becomes usable once "калибровать" may be pressed.
    void EnableAutoVolt()
    {
        Ftun->SBsave->setEnabled(true);
        // Called by hand because enabling the button does not by itself re-evaluate the box; the
        // assertion then stops a test from checking a box that is still disabled.
        Ftun->PCdevChange();
        ASSERT_TRUE(Ftun->CBautovolt->isEnabled());
    }

    // Taken from CurrentSimCard after the installation and not released here. Tests use it to move
    // a control without going through the window.
    kv::SimCard* card = nullptr;
    // Replaces real message boxes for the length of a test: answers are queued in it, and the
    // texts shown can be counted afterwards.
    kv::ScopedScriptedDialogs dialogs;
    int fontBefore = 8;
};

// --- output rows ----------------------------------------------------------------------------

TEST_F(TunListsTest, OutputRowSetsItsStepAndTheOtherControlToMaximum)
{
    Open();
    int chosen = 0;
    Ftun->OnStepChosen = [&] { ++chosen; };
    // A row holds the level in dB, the same level in mV and, after "=", the control position. The
    // mV follow from 775 mV at 0 dB: 775 x 10^(0.5/20) = 820.92.
    ASSERT_EQ(Rows(Ftun->LBmixer), (QStringList{"0,5db  [820,92mv] = 65535", "-3,01db  [548,03mv] = 64000",
                                                "-6db  [388,42mv] = 60000"}));
    // Moves the tone well away from 31000, so that the value expected after the click can only
    // come from the row's handler.
    Ftun->SetAmplitudeSlidersForTest(1000);

    ClickRow(Ftun->LBmixer, 2);
    EXPECT_EQ(StateValue(MasterVolume), 60000);
    // Only one output attenuates at a time: the clicked list sets its step, while the other list
    // returns to row 0, whose position is 65535 here.
    EXPECT_EQ(StateValue(WaveVolume), 65535);
    EXPECT_EQ(Ftun->LBwavepl->ItemIndex(), 0);
    EXPECT_EQ(chosen, 1);
    EXPECT_DOUBLE_EQ(TunAmplitude.load(), 31000.0) << "the tone back at gendig_l0";
    EXPECT_EQ(Ftun->TBgnrid->value(), 31000);

    // The same rule in the other direction: the mixer, left at 60000 by the previous click, has to
    // come back to its first row.
    ClickRow(Ftun->LBwavepl, 1);
    EXPECT_EQ(StateValue(WaveVolume), 63000);
    EXPECT_EQ(StateValue(MasterVolume), 65535);
    EXPECT_EQ(Ftun->LBmixer->ItemIndex(), 0);
    EXPECT_EQ(chosen, 2);

    // A row whose position is no number sets the control to 0.
    Ftun->LBmixer->item(1)->setText(QStringLiteral("-3,01db  [548,03mv] = x"));
    ClickRow(Ftun->LBmixer, 1);
    EXPECT_EQ(StateValue(MasterVolume), 0);
}

TEST_F(TunListsTest, ChoosingAnEmptyOutputListOpensBothOutputs)
{
    Open();
    Ftun->CBR->setCurrentIndex(3); // 600 Ohm: a mixer grid, no wave grid
    Ftun->CBRChange();
    ASSERT_EQ(Ftun->LBwavepl->count(), 0);
    // Both outputs are first put at low positions, so the 65535 readings below must come from the
    // click.
    F1->SelectMixer(MixerMap.PlayMixerId());
    F1->SetLineVolume(MixerMap.At(mrPlayDest), -1, 1000, 1);
    F1->SetLineVolume(MixerMap.At(mrPlayDest), MixerMap.At(mrPlayWaveConn), 2000, 1);
    // The handler is called directly because an empty list has no row for ClickRow to hit.
    Ftun->LBwaveplClick();
    EXPECT_EQ(StateValue(MasterVolume), 65535);
    EXPECT_EQ(StateValue(MasterMute), 0);
    EXPECT_EQ(StateValue(WaveVolume), 65535);
    EXPECT_EQ(StateValue(WaveMute), 0);
    EXPECT_DOUBLE_EQ(TunAmplitude.load(), 30000.0) << "gendig_l3";
}

// --- input rows and the slider's modes ---------------------------------------------------

TEST_F(TunListsTest, InputRowMakesItsInputCurrentAndSetsTheStep)
{
    Open();
    // Starts from the microphone so that a click in the line list really has to change the input.
    Ftun->RBmic->setChecked(true);
    ASSERT_EQ(Ftun->RBwaveTag, tiMic);
    int chosen = 0;
    Ftun->OnStepChosen = [&] { ++chosen; };

    // One click works in steps: the line input becomes current, the slider goes to the row's
    // number, and the slider's step 2 is written as the stored position 58000.
    ClickRow(Ftun->LBline, 2);
    EXPECT_TRUE(Ftun->RBline->isChecked());
    EXPECT_EQ(Ftun->RBwaveTag, tiLine);
    EXPECT_EQ(Ftun->TBosc->value(), 2);
    EXPECT_EQ(StateValue(LineRecVolume), 58000);
    EXPECT_EQ(Ftun->LBline->ItemIndex(), 2);

    // The input is already the line one now, so this click changes the step alone.
    ClickRow(Ftun->LBline, 1);
    EXPECT_EQ(Ftun->TBosc->value(), 1);
    EXPECT_EQ(StateValue(LineRecVolume), 62000);
    // OnStepChosen reports output rows only. Input rows reach the procedure through the slider, so
    // a call here would mean a second reset.
    EXPECT_EQ(chosen, 0) << "the slider's own handler resets the controllers for input steps";

    // The minimum-amplitude search keeps the input and puts the slider back to its lower end.
    Ftun->TaryTag = TunState::tsMinAmpSearch;
    // Row 2 of another input's list tests two refusals at once: the input must not change to wave,
    // and the step must not be taken over.
    ClickRow(Ftun->LBwaverec, 2);
    EXPECT_EQ(Ftun->RBwaveTag, tiLine);
    EXPECT_FALSE(Ftun->RBwave->isChecked());
    EXPECT_EQ(Ftun->LBwaverec->ItemIndex(), 0);
    EXPECT_EQ(Ftun->TBosc->value(), 0);
    // The slider moved from 1 to 0, yet the control stays at step 1's 62000: during this search
    // the move back writes nothing.
    EXPECT_EQ(StateValue(LineRecVolume), 62000) << "the search's input control is left alone";
}

// --- the procedure behind the lists ---------------------------------------------------------

TEST_F(TunListsTest, RowsTheSliderAndTheAgcBoxRestartTheControllers)
{
    Open();
    TunProcedure& p = Ftun->Proc;
    // Puts the direction bookkeeping into a state that a restart has to clear. Called before each
    // action, because the previous action has already cleared it.
    auto counting = [&p] {
        p.TunDirChanges = 3;
        p.TunRising = true;
        p.TunFalling = false;
    };
    // True only after a full reset: no direction changes counted and neither direction flag set.
    auto fresh = [&p] { return p.TunDirChanges == 0 && !p.TunRising && !p.TunFalling; };

    counting();
    ClickRow(Ftun->LBmixer, 1);
    EXPECT_TRUE(fresh()) << "an output step";
    EXPECT_EQ(StateValue(MasterVolume), 64000);

    counting();
    ClickRow(Ftun->LBline, 2);
    EXPECT_TRUE(fresh()) << "an input step, through the slider";
    EXPECT_EQ(StateValue(LineRecVolume), 58000);

    // "вкл. АРУ" checked by the user: the input back at its first step, the first mixer step.
    if (Ftun->CBary->isChecked())
        Ftun->CBary->click();
    counting();
    // click() and not setChecked(), so that the box's clicked handler runs as for a user. The box
    // was unchecked above if need be, since a click would otherwise switch it off.
    Ftun->CBary->click();
    ASSERT_TRUE(Ftun->CBary->isChecked());
    EXPECT_TRUE(fresh());
    EXPECT_EQ(Ftun->Linf1->text(), QStringLiteral("Регулировка входного ослабления, ждите"));
    // The slider stood at step 2 (58000) from the line row and the mixer at row 1 (64000), so the
    // three values at maximum below show that both were moved.
    EXPECT_EQ(Ftun->TBosc->value(), 0);
    EXPECT_EQ(StateValue(LineRecVolume), 65535);
    EXPECT_EQ(Ftun->LBmixer->ItemIndex(), 0);
    EXPECT_EQ(StateValue(MasterVolume), 65535);
    EXPECT_EQ(StateValue(WaveVolume), 65535);

    // The minimum search holds the slider: a move goes back and writes nothing.
    p.TaryTag = TunState::tsMinAmpSearch;
    counting();
    // The request for step 2 is undone by the slider's own handler.
    Ftun->TBosc->setValue(2);
    EXPECT_EQ(Ftun->TBosc->value(), 0);
    EXPECT_EQ(StateValue(LineRecVolume), 65535);
    // The count set above survives, so a refused move does not restart the controllers either.
    EXPECT_EQ(p.TunDirChanges, 3);

    // Choosing a load sends the running procedure back to its preparation.
    p.TaryTag = TunState::tsAgc;
    Ftun->CBR->setCurrentIndex(3);
    Ftun->CBRChange();
    EXPECT_EQ(p.TaryTag, TunState::tsRestart);
    EXPECT_TRUE(p.TdbTag);
}

TEST_F(TunListsTest, SliderModeFollowsTheGridOfTheInputGiven)
{
    Open();
    int moves = 0;
    // Counts real value changes. QSlider emits nothing when the value stays the same, which is why
    // the cases below first move the slider off its target.
    QObject::connect(Ftun->TBosc, &QSlider::valueChanged, Ftun, [&] { ++moves; });
    struct Case {
        const char* name;
        int input, min, max;
    } cases[] = {
        {"line grid of three steps", tiLine, 0, 2},
        {"microphone slot 1, two steps", tiMic, 0, 1},
        {"wave grid of three steps", tiWave, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1 lies inside all three ranges, so setting the new range does not clamp the value; the
        // single change counted later is the move to step 0.
        Ftun->TBosc->setValue(1);
        // Cleared after the preparing move, which may itself have been counted.
        moves = 0;
        Ftun->UpdateOscSliderMode(c.input);
        EXPECT_EQ(Ftun->TBosc->minimum(), c.min);
        EXPECT_EQ(Ftun->TBosc->maximum(), c.max);
        EXPECT_EQ(Ftun->TBosc->value(), 0);
        EXPECT_EQ(moves, 1) << "the moved slider runs its handler once";
    }
    // Grid mode: a step's stored position, its row selected; past the last step the last one.
    Ftun->UpdateOscSliderMode(tiLine);
    // The result is the position stored for the step, and looking it up also selects the row in
    // the list.
    EXPECT_EQ(Ftun->GridStepToControl(tiLine, 1), 62000);
    EXPECT_EQ(Ftun->LBline->ItemIndex(), 1);
    // The sign is dropped before the lookup: -2 is step 2, hence 58000. Step 7 is past the end and
    // gives the last of the three steps as well.
    EXPECT_EQ(Ftun->GridStepToControl(tiLine, -2), 58000);
    EXPECT_EQ(Ftun->GridStepToControl(tiLine, 7), 58000);

    // Raw mode once the grid is gone: the slider's magnitude is the control value.
    TunLevelGrid[grLine][0].clear();
    // Levels and positions are parallel arrays for one input cell, so they are emptied together.
    TunPosGrid[grLine][0].clear();
    moves = 0;
    Ftun->UpdateOscSliderMode(tiLine);
    // The range is negative so that the slider's lower end, -65535, stands for the full control
    // value 65535 and its upper end for 0.
    EXPECT_EQ(Ftun->TBosc->minimum(), -65535);
    EXPECT_EQ(Ftun->TBosc->maximum(), 0);
    EXPECT_EQ(Ftun->TBosc->value(), -65535);
    // The slider stood at 0, which is still inside the new range, so only the jump to -65535
    // counts.
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(Ftun->GridStepToControl(tiLine, -30000), 30000);
    EXPECT_EQ(Ftun->InputLevelText(tiLine), QString()) << "no level without a grid";
}

TEST_F(TunListsTest, ChoosingAnInputPutsTheSliderOnTheStepAtOrBelowTheControl)
{
    Open();
    struct Case {
        const char* name;
        // The line grid's positions are 65535, 62000 and 58000. A control at 60000 lies between
        // steps 1 and 2 and goes to step 2, which then writes 58000.
        int from, control, step, written;
    } cases[] = {
        {"between two steps: the lower one", 0, 60000, 2, 58000},
        {"exactly on a step", 0, 62000, 1, 62000},
        {"below every step: the last one", 0, 1000, 2, 58000},
        {"at the first step", 0, 65535, 0, 65535},
        // The grid load first takes the slider to step 0, which writes 65535.
        {"slider elsewhere", 2, 60000, 0, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Without the blocker the slider's handler would write a step to the control here.
            // With "from" at 0 the later move to step 0 changes nothing either, so the value set
            // on the card survives until it is read.
            const QSignalBlocker b(Ftun->TBosc);
            Ftun->TBosc->setValue(c.from);
        }
        // Set on the card itself, past the window, as if another program had moved the control.
        ASSERT_TRUE(card->SetControlValue(0, 1, 2, 0, c.control));
        // Called directly because the line input may already be the checked one, and then checking
        // it again would signal nothing.
        Ftun->RBlineClick();
        EXPECT_EQ(Ftun->TBosc->value(), c.step);
        EXPECT_EQ(StateValue(LineRecVolume), c.written);
    }
}

// --- the measured level ---------------------------------------------------------------------

TEST_F(TunListsTest, MeasuredLevelTextAndOverload)
{
    Open(); // line input: oscdig_2 21000, oscdb_2 1,25; steps 0, -0,75, -1,5 dB
    struct Case {
        const char* name;
        // With A as the AGC amplitude less the correction, the level is 1.25 dB + 20 lg(amp / A)
        // less the step's own dB. Step 2 is -1.5 dB, so 1.25 + 1.5 = 2.75. With correction 1000, A
        // is 20000 and 20 lg(21000 / 20000) = 0.42, which gives 1.67 dB.
        int step, amp, correction;
        const char* text;
    } cases[] = {
        {"at the AGC point", 0, 21000, 0, "1,25db = 894,96mv"},
        {"a lower step reads higher", 2, 21000, 0, "2,75db = 1063,66mv"},
        {"exactly Round(A x 1,14) is no overload", 0, 23940, 0, "2,39db = 1020,25mv"},
        {"one more is", 0, 23941, 0, "перегрузка"},
        {"the correction lowers A", 0, 21000, 1000, "1,67db = 939,7mv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ftun->TBosc->setValue(c.step);
        Ftun->SEosc->setValue(c.correction);
        // Overload begins above 21000 x 1.14 = 23940. That amplitude still reads 1.25 + 1.14 =
        // 2.39 dB, and 23941 gives the overload text.
        TunMeasuredAmp = c.amp;
        EXPECT_EQ(Ftun->InputLevelText(tiLine), QString::fromUtf8(c.text));
    }
    // A correction beyond the AGC amplitude divides by 1.
    TunOscDig[2] = 500;
    // 500 - 600 would be negative, so A becomes 1. Amplitude 1 then gives the ratio 1 and the
    // plain 1.25 dB, while the limit Round(1.14) = 1 makes amplitude 2 an overload.
    Ftun->SEosc->setValue(600);
    Ftun->TBosc->setValue(0);
    TunMeasuredAmp = 1;
    EXPECT_EQ(Ftun->InputLevelText(tiLine), QStringLiteral("1,25db = 894,96mv"));
    TunMeasuredAmp = 2;
    EXPECT_EQ(Ftun->InputLevelText(tiLine), QStringLiteral("перегрузка"));
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("0,5")) << "without \"автозамер\" the entry stays";
}

TEST_F(TunListsTest, AutoVoltFillsTheLevelEntry)
{
    Open();
    // Has to come before the box is checked, because the box is disabled until calibration may be
    // pressed.
    EnableAutoVolt();
    Ftun->CBautovolt->setChecked(true);
    Ftun->TBosc->setValue(0);
    TunMeasuredAmp = 21000;
    {
        // Keeps the unit button's own handler from running, so that the entry below is filled by
        // InputLevelText alone.
        const QSignalBlocker b(Ftun->RBmv);
        Ftun->RBmv->setChecked(true);
    }
    Ftun->InputLevelText(tiLine);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("894,96"));
    // The entered level is the rounded number shown in the entry, so both agree to two decimals;
    // the tolerance covers only the binary representation.
    EXPECT_NEAR(EnteredLevel, 894.96, 1e-9);
    {
        const QSignalBlocker b(Ftun->RBdb);
        Ftun->RBdb->setChecked(true);
    }
    Ftun->TBosc->setValue(2);
    // The unit chosen decides what goes into the entry: with dB selected, the level is stored as
    // 2.75 and not as millivolts.
    Ftun->InputLevelText(tiLine);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("2,75"));
    EXPECT_DOUBLE_EQ(EnteredLevel, 2.75);
    // 30000 is above the limit of 23940. The entry is emptied, so that no stale level from the
    // previous measurement remains.
    TunMeasuredAmp = 30000;
    EXPECT_EQ(Ftun->InputLevelText(tiLine), QStringLiteral("перегрузка"));
    EXPECT_EQ(Ftun->Elevel->text(), QString()) << "overload empties the entry";
}

TEST_F(TunListsTest, AutoVoltAppliesTheBaseStepWithANotice)
{
    Open();
    EnableAutoVolt();
    // Selects a row other than 0, so that the return to the base step can be seen.
    Ftun->LBmixer->setItemIndex(2);
    Ftun->CBautovolt->setChecked(true); // applies row 0 of the mixer list
    EXPECT_EQ(Ftun->LBmixer->ItemIndex(), 0);
    EXPECT_EQ(StateValue(MasterVolume), 65535);
    EXPECT_EQ(Ftun->Lm0->text(), QStringLiteral("блокировано"));
    EXPECT_TRUE(Ftun->Lm0->font().bold());
    EXPECT_EQ(Ftun->Lmixer->text(), QStringLiteral("вкл. \"автозамер\""));
    // The wave list was already on its first row, so it gets no notice yet and keeps its step
    // count.
    EXPECT_EQ(Ftun->Lwavepl->text(), QStringLiteral("шагов-2"));
    EXPECT_TRUE(Ftun->Timautovolt->Enabled());

    // A chosen wave step is refused as well; both notices end together.
    ClickRow(Ftun->LBwavepl, 1);
    // The click selected row 1 first; the handler puts the selection and the control back to the
    // base step.
    EXPECT_EQ(Ftun->LBwavepl->ItemIndex(), 0);
    EXPECT_EQ(StateValue(WaveVolume), 65535);
    EXPECT_EQ(Ftun->Lw1->text(), QStringLiteral("блокировано"));
    EXPECT_EQ(Ftun->Lwavepl->text(), QStringLiteral("вкл. \"автозамер\""));
    // The timer's handler is called directly, so the test does not wait for the notice to run out.
    Ftun->TimautovoltTimer();
    EXPECT_FALSE(Ftun->Timautovolt->Enabled());
    EXPECT_EQ(Ftun->Lm0->text(), QStringLiteral("mixer"));
    EXPECT_EQ(Ftun->Lw1->text(), QStringLiteral("wave"));
    EXPECT_EQ(Ftun->Lmixer->text(), QStringLiteral("шагов-3"));
    EXPECT_EQ(Ftun->Lwavepl->text(), QStringLiteral("шагов-2"));
    EXPECT_FALSE(Ftun->Lmixer->font().bold());

    // A load chosen under the notice: each caption comes back as that load's.
    Ftun->CBR->setCurrentIndex(3); // mixer only
    Ftun->CBRChange();
    // Changing the load applies the base step again, and that raises the notice on the mixer list.
    // The wave list has no rows for this load, so its caption stays empty.
    EXPECT_EQ(Ftun->Lmixer->text(), QStringLiteral("вкл. \"автозамер\""));
    EXPECT_EQ(Ftun->Lwavepl->text(), QString());
    Ftun->TimautovoltTimer();
    // The 600 Ohm mixer grid has two steps. A caption remembered from before the load change would
    // have said three.
    EXPECT_EQ(Ftun->Lmixer->text(), QStringLiteral("шагов-2"));
    EXPECT_EQ(Ftun->Lwavepl->text(), QString()) << "not the caption of the load shown before";

    // Unchecking does nothing.
    ClickRow(Ftun->LBmixer, 1);
    // The refused click has raised the notice once more; unchecking the box neither removes it nor
    // applies a step.
    Ftun->CBautovolt->setChecked(false);
    EXPECT_EQ(Ftun->Lmixer->text(), QStringLiteral("вкл. \"автозамер\""));
}

// --- the load ---------------------------------------------------------------------------------

TEST_F(TunListsTest, LoadChoiceShowsThatLoadsGrids)
{
    Open();
    // A marker in the load that has no grids: it must be replaced by 0 when that load is chosen.
    TunDigMin[5] = 77;
    struct Case {
        const char* name;
        int load;
        QStringList mixer, wave;
        const char* level;
        bool db;
        double amplitude;
    } cases[] = {
        {"600 Ohm: mixer only", 3, {"-1db  [690,72mv] = 65535", "-4,5db  [461,64mv] = 61000"}, {}, "-1", true, 30000},
        {"50 Ohm: wave only", 6, {}, {"-8db  [308,53mv] = 65535"}, "-8", true, 29000},
        {"75 Ohm: no grid", 5, {}, {}, "775", false, 32767},
        {"no load: both", 0, {"0,5db  [820,92mv] = 65535", "-3,01db  [548,03mv] = 64000", "-6db  [388,42mv] = 60000"},
         {"0,2db  [793,05mv] = 65535", "-2db  [615,6mv] = 63000"}, "0,5", true, 31000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are set to values that the load change has to overwrite, because an earlier case
        // has already left them at the expected result.
        Ftun->TaryTag = TunState::tsAgc;
        Ftun->TdbTag = false;
        Ftun->CBR->setCurrentIndex(c.load);
        Ftun->CBRChange();
        EXPECT_EQ(Rows(Ftun->LBmixer), c.mixer);
        EXPECT_EQ(Rows(Ftun->LBwavepl), c.wave);
        EXPECT_EQ(Ftun->LBmixerTag, c.mixer.isEmpty() ? TunListState::Empty : TunListState::Complete);
        EXPECT_EQ(Ftun->Lmixer->text(), c.mixer.isEmpty() ? QString() : TunStepsLabel(int(c.mixer.size())));
        EXPECT_EQ(Ftun->Lwavepl->text(), c.wave.isEmpty() ? QString() : TunStepsLabel(int(c.wave.size())));
        // Expected in every case, even where the list is empty: an output without a grid is opened
        // fully.
        EXPECT_EQ(StateValue(MasterVolume), 65535);
        EXPECT_EQ(StateValue(WaveVolume), 65535) << "the first wave step is 65535 in every grid";
        // The first level of the mixer grid comes first, then that of the wave grid, and with
        // neither the entry is 775 mV. With no load both exist, so 0,5 is shown and not 0,2.
        EXPECT_EQ(Ftun->Elevel->text(), QString::fromUtf8(c.level));
        EXPECT_EQ(Ftun->RBdb->isChecked(), c.db);
        EXPECT_DOUBLE_EQ(TunAmplitude.load(), c.amplitude);
        EXPECT_EQ(Ftun->TaryTag, TunState::tsRestart);
        EXPECT_TRUE(Ftun->TdbTag);
        // "-" first, then the procedure's status for a new load with the card's name.
        EXPECT_EQ(Ftun->Linf1->text(), QStringLiteral(" Калибровка  - Sim Loopback [virtual]"));
        EXPECT_EQ(Ftun->Linf2->text(), Ftun->Linf1->text());
    }
    EXPECT_EQ(TunDigMin[5], 0) << "a load without grids has no minimum amplitude";
    // Load 0 was the last case, so the entered level is now its first mixer level.
    EXPECT_DOUBLE_EQ(EnteredLevel, 0.5) << "entry 0 at full precision";
    EXPECT_EQ(TunDigMin[3], 1200);
}

// --- the pop-up menu and deleting -----------------------------------------------------------

TEST_F(TunListsTest, MenuTextsAndWhatCanBeDeleted)
{
    Open();
    // The handler is called directly in place of opening a menu; it rebuilds the texts and the
    // enabled states from the current input, slot and load.
    Ftun->PMtunPopup();
    EXPECT_EQ(Ftun->Nmixer->text(), QStringLiteral("очистить MIXER выход,  R=без нагрузки [mixer] [wave],  калибровка ЛИН. входа"));
    EXPECT_EQ(Ftun->Nwavepl->text(), QStringLiteral("очистить WAVE выход,  R=без нагрузки [mixer] [wave],  калибровка ЛИН. входа"));
    for (QAction* a : {Ftun->Nwaverec, Ftun->Nmic, Ftun->Nline, Ftun->Nmixer, Ftun->Nwavepl, Ftun->Nall})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

    // The wave input has input grids but no output grid of any load: nothing to erase shown.
    Ftun->RBwave->setChecked(true);
    Ftun->PMtunPopup();
    EXPECT_EQ(Ftun->Nmixer->text(), QStringLiteral("очистить MIXER выход,  R=без нагрузки,  калибровка WAVE входа"));
    // Output grids belong to the input they were calibrated with, so switching to the wave input
    // leaves nothing to delete for this load, though the line input's grids are still there.
    EXPECT_FALSE(Ftun->Nmixer->isEnabled());
    EXPECT_FALSE(Ftun->Nwavepl->isEnabled());
    EXPECT_FALSE(Ftun->Nall->isEnabled());
    EXPECT_TRUE(Ftun->Nwaverec->isEnabled());

    Ftun->CB20db->setChecked(true);
    Ftun->RBmic->setChecked(true);
    // The load is changed after the input and the +20 dB box, so that the grids loaded are those
    // of the +20 dB microphone slot.
    Ftun->CBR->setCurrentIndex(2);
    Ftun->CBRChange();
    Ftun->PMtunPopup();
    EXPECT_EQ(Ftun->Nmic->text(), QStringLiteral("удалить калибровку МИКРОФОННОГО входа +20dB"));
    EXPECT_EQ(Ftun->Nmixer->text(), QStringLiteral("очистить MIXER выход,  R=1500ом [mixer],  калибровка МИКР. входа +20dB"));
    EXPECT_TRUE(Ftun->Nall->isEnabled());
    // Only the box changes here; the menu texts are compared again after another popup, since that
    // is when they are built.
    Ftun->CB20db->setChecked(false);
    Ftun->PMtunPopup();
    EXPECT_EQ(Ftun->Nmic->text(), QStringLiteral("удалить калибровку МИКРОФОННОГО входа"));
    EXPECT_TRUE(Ftun->Nmixer->text().endsWith(QStringLiteral(",  калибровка МИКР. входа")));
}

TEST_F(TunListsTest, DeletingOutputGridsOneByOne)
{
    Open();
    kv::IniFile ini;
    // Selecting a row alone is followed by the click handler, which lowers the master; its return
    // to 65535 after the deletion is then visible.
    Ftun->LBmixer->setItemIndex(2);
    Ftun->LBmixerClick(); // the master at 60000
    Ftun->Nmixer->trigger();
    EXPECT_FALSE(ini.ValueExists(Section, "mixer_l0"));
    EXPECT_FALSE(ini.ValueExists(Section, "mixerpos_l0"));
    EXPECT_EQ(ini.ReadString(Section, "wavepl_l0", ""), QStringLiteral("0,2%&-2%&"));
    // gendig_l0 and digmin_l0 are shared by the mixer and wave grids of a load, so they stay while
    // one of the two remains and go with the second.
    EXPECT_EQ(ini.ReadInteger(Section, "gendig_l0", 0), 31000) << "the wave grid keeps its amplitude";
    EXPECT_EQ(ini.ReadInteger(Section, "digmin_l0", -1), 0);
    EXPECT_EQ(ini.ReadString(Section, "mixer_l3", ""), QStringLiteral("-1%&-4,5%&")) << "other loads stay";
    EXPECT_EQ(Ftun->CBR->itemText(0), QStringLiteral("без нагрузки [wave]"));
    EXPECT_EQ(Ftun->CBR->currentIndex(), 0);
    EXPECT_EQ(Ftun->LBmixer->count(), 0);
    EXPECT_EQ(Ftun->Lmixer->text(), QString());
    EXPECT_EQ(Ftun->LBmixerTag, TunListState::Empty);
    EXPECT_TRUE(TunLevelGrid[grMixer][0].empty());
    EXPECT_EQ(TunGenDig[0], 31000);
    EXPECT_EQ(StateValue(MasterVolume), 65535);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("0,2")) << "the level of the wave grid now";

    Ftun->Nwavepl->trigger();
    for (const char* gone : {"wavepl_l0", "waveplpos_l0", "gendig_l0", "digmin_l0"})
        EXPECT_FALSE(ini.ValueExists(Section, gone)) << gone;
    EXPECT_EQ(Ftun->CBR->itemText(0), QStringLiteral("без нагрузки"));
    // With both grids gone the generator falls back to 32767, which the two sliders show as 32000
    // + 767.
    EXPECT_EQ(TunGenDig[0], 32767);
    EXPECT_EQ(Ftun->TBgnrid->value(), 32000);
    EXPECT_EQ(Ftun->TBgnpun->value(), 767);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("775"));
    EXPECT_TRUE(Ftun->RBmv->isChecked());
    EXPECT_DOUBLE_EQ(EnteredLevel, 775.0);
    EXPECT_EQ(Ftun->TaryTag, TunState::tsRestart) << "from the opening; deleting outputs does not restart";

    // The wave grid deleted first leaves " [mixer]" alone.
    Ftun->CBR->setCurrentIndex(3);
    Ftun->CBRChange();
    // Replaces the restart state left by the load change, so that a restart caused by the deletion
    // itself would show.
    Ftun->TaryTag = TunState::tsAgc;
    Ftun->NwaveplClick();
    EXPECT_EQ(Ftun->CBR->itemText(3), QStringLiteral("600 ом [mixer]"));
    EXPECT_EQ(Ftun->TaryTag, TunState::tsAgc);
    EXPECT_TRUE(ini.ValueExists(Section, "mixer_l3"));
    // Deleting a single grid asks nothing; only deleting everything does.
    EXPECT_TRUE(dialogs->texts().empty());
}

TEST_F(TunListsTest, DeletingInputGrids)
{
    Open();
    kv::IniFile ini;
    Ftun->TaryTag = TunState::tsAgc;
    // The current input is the line one, so removing the wave grid does not disturb the running
    // procedure.
    Ftun->Nwaverec->trigger(); // not the current input
    EXPECT_FALSE(ini.ValueExists(Section, "waverec"));
    EXPECT_FALSE(ini.ValueExists(Section, "oscdig_0"));
    EXPECT_EQ(Ftun->TaryTag, TunState::tsAgc);
    EXPECT_EQ(Ftun->LBwaverec->count(), 0);
    EXPECT_EQ(Ftun->Lwaverec->text(), QString());
    EXPECT_EQ(TunOscDig[0], 20000) << "kept in memory, only its key goes";

    Ftun->Nline->trigger();
    for (const char* gone : {"line", "linepos", "oscdig_2", "oscdb_2"})
        EXPECT_FALSE(ini.ValueExists(Section, gone)) << gone;
    // This time the current input lost its grid, so the procedure has to start over and the slider
    // switches to raw control values.
    EXPECT_EQ(Ftun->TaryTag, TunState::tsRestart);
    EXPECT_EQ(Ftun->TBosc->minimum(), -65535) << "no line grid: raw mode";

    // The +20 dB microphone slot: only its own keys go.
    Ftun->CB20db->setChecked(true);
    // Makes sure the +20 dB slot is the one shown; without the +20 dB the microphone list has two
    // steps.
    ASSERT_EQ(Ftun->LBmic->count(), 3);
    Ftun->Nmic->trigger();
    EXPECT_FALSE(ini.ValueExists(Section, "mic_4"));
    EXPECT_FALSE(ini.ValueExists(Section, "oscdb_4"));
    EXPECT_EQ(ini.ReadString(Section, "mic_1", ""), QStringLiteral("0%&-6,25%&"));
    EXPECT_EQ(ini.ReadInteger(Section, "oscdig_1", 0), 15000);
    EXPECT_EQ(ini.ReadString(Section, "mixer_l0", ""), QStringLiteral("0,5%&-3,01%&-6%&"));
}

TEST_F(TunListsTest, DeletingAllCalibrationDataAsksFirst)
{
    Open();
    dialogs->holdMs = 50; // the confirmation runs its own loop, as a real box does
    const std::string before = kvtest::readFile("metrology.ini");
    // Answers are taken from this list in place of a user; "no" must leave the file identical byte
    // for byte.
    dialogs->yesNoAnswers = {false};
    Ftun->Nall->trigger();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, kv::ScriptedDialogs::Kind::YesNo);
    EXPECT_EQ(kvtest::readFile("metrology.ini"), before);
    EXPECT_EQ(Ftun->LBline->count(), 3);

    // A load other than the first, so that the return of the combo box to entry 0 can be seen.
    Ftun->CBR->setCurrentIndex(3);
    Ftun->CBRChange();
    dialogs->yesNoAnswers = {true};
    Ftun->Nall->trigger();
    kv::IniFile ini;
    EXPECT_FALSE(ini.SectionExists(Section)) << "every input letter and load, not only those shown";
    // These section names differ from the calibration section only by a suffix or a prefix, so
    // they show that the name is matched exactly.
    EXPECT_EQ(ini.ReadInteger("FtunSim Loopback ;virtual;buf", "buftungen", 0), 3);
    EXPECT_EQ(ini.ReadInteger("F1Sim Loopback ;virtual;", "size", 0), 9);
    for (kv::ListBox* l : {Ftun->LBwaverec, Ftun->LBmic, Ftun->LBline, Ftun->LBmixer, Ftun->LBwavepl})
        EXPECT_EQ(l->count(), 0);
    for (QLabel* l : {Ftun->Lwaverec, Ftun->Lmic, Ftun->Lline, Ftun->Lmixer, Ftun->Lwavepl})
        EXPECT_EQ(l->text(), QString());
    // The marks such as " [mixer]" have gone from the texts of all loads, not just from that of
    // the load shown.
    EXPECT_EQ(Items(Ftun->CBR), (QStringList{"без нагрузки", "10000 ом", "1500ом", "600 ом", "150 ом", "75 ом", "50 ом"}));
    EXPECT_EQ(Ftun->CBR->currentIndex(), 0);
    for (int r = 0; r < TunLoadCount; ++r) {
        EXPECT_EQ(TunGenDig[r], 32767);
        EXPECT_EQ(TunDigMin[r], 0);
    }
    EXPECT_EQ(Ftun->TBgnrid->value(), 32000);
    EXPECT_EQ(Ftun->TBgnpun->value(), 767);
    EXPECT_EQ(Ftun->TBosc->minimum(), -65535);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("775"));
    EXPECT_EQ(Ftun->TaryTag, TunState::tsRestart);
    Ftun->PMtunPopup();
    EXPECT_FALSE(Ftun->Nall->isEnabled());

    // Nothing comes back: a save and a reload find an empty section.
    Ftun->SaveGrids();
    // Had the grids stayed in memory, the save just before would have written them back and this
    // load would fill the lists.
    Ftun->LoadGrids(false);
    EXPECT_EQ(Ftun->LBline->count(), 0);
    // The save may create the section, as long as it holds no key.
    EXPECT_FALSE(ini.SectionExists(Section) && !ini.ReadSection(Section).isEmpty());
    EXPECT_EQ(dialogs->texts().size(), 2u);
}

// --- placement and the largest font ---------------------------------------------------------

TEST(TunPlacement, CentredAndKeptOnTheScreen)
{
    struct Case {
        const char* name;
        QSize frame;
        QRect screen;
        // The offset is half the free space added to the screen's origin: (1920 - 1000) / 2 = 460,
        // and on the second screen 1920 + (1600 - 1000) / 2 = 2220. A negative half, as in (800 -
        // 900) / 2, is raised to the origin, so the title bar stays reachable.
        QPoint at;
    } cases[] = {
        {"fits", {1000, 800}, {0, 0, 1920, 1080}, {460, 140}},
        {"second screen with a panel on top", {1000, 800}, {1920, 30, 1600, 1170}, {2220, 215}},
        {"taller than the screen", {1000, 900}, {0, 0, 1280, 800}, {140, 0}},
        {"larger both ways", {1000, 900}, {0, 24, 800, 576}, {0, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TunCentredPos(c.frame, c.screen), c.at);
    }
}

// A page that makes the window larger: the window is moved (and, larger than the screen, cut
// down) to lie on the screen again.
TEST(TunPlacement, KeptOnTheScreenWhenItGrows)
{
    struct Case {
        const char* name;
        QRect frame;
        QRect screen;
        // A window past an edge is moved back by the excess and keeps its size: 1400 - 1262 = 138
        // and 1000 - 600 = 400. Only a frame larger than the screen is cut to it.
        QRect kept;
    } cases[] = {
        {"on the screen", {162, 175, 1076, 650}, {0, 0, 1400, 1000}, {162, 175, 1076, 650}},
        {"grown past the right edge", {162, 175, 1262, 650}, {0, 0, 1400, 1000}, {138, 175, 1262, 650}},
        {"grown past the bottom", {10, 500, 800, 600}, {0, 0, 1400, 1000}, {10, 400, 800, 600}},
        {"second screen with a panel on top", {3400, 0, 400, 300}, {1920, 30, 1600, 1170}, {3120, 30, 400, 300}},
        {"larger than the screen", {50, 40, 1262, 900}, {0, 0, 1024, 768}, {0, 0, 1024, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TunKeptOnScreen(c.frame, c.screen), c.kept);
    }
}

TEST_F(TunListsTest, LargestFontOpensCentredWithWholeTabs)
{
    // Open is not used because the font size has to be applied between creating the main window
    // and creating this one.
    std::filesystem::copy_file(kvtest::dataDir() / "calibration" / "metrology.ini", "metrology.ini");
    F1 = new TF1;
    F1->show();
    ProgramFontSize = ProgramFontSizeMax;
    F1->ApplyFontToAllForms();
    Ftun = new TFtun;
    Ftun->show();
    QScreen* screen = Ftun->screen();
    ASSERT_NE(screen, nullptr);
    // frameGeometry includes the window manager's frame and availableGeometry leaves out panels,
    // so the whole window is centred in the usable area.
    EXPECT_EQ(Ftun->pos(), TunCentredPos(Ftun->frameGeometry().size(), screen->availableGeometry()));
    // Every opening is centred again, wherever the window was moved before.
    Ftun->move(300, 200);
    Ftun->close();
    Ftun->show();
    EXPECT_EQ(Ftun->pos(), TunCentredPos(Ftun->frameGeometry().size(), screen->availableGeometry()));
    for (QTabWidget* tabs : {Ftun->PCtun, Ftun->PCdev}) {
        const QTabBar* bar = tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i) {
            SCOPED_TRACE(bar->tabText(i).toStdString());
            // A tab bar that is too narrow scrolls and leaves tabs partly outside its own
            // rectangle; the check after this one catches texts that were shortened.
            EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << "the tab is cut off";
            EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)));
        }
    }
    // The drawing's labels keep the size its fixed geometry was laid out for.
    const QFont drawing = Ftun->PntB->font();
    // The text has to fit between fixed pixel positions: 258 - 90 = 168 pixels here and 35 - 4 =
    // 31 in the next line.
    EXPECT_LE(QFontMetrics(drawing).horizontalAdvance(QStringLiteral("----ЗВУКОВАЯ КАРТА----")), 258 - 90);
    EXPECT_LE(QFontMetrics(drawing).horizontalAdvance(QStringLiteral("1,5k")), 35 - 4);

    // With KOLVANE_SCREENSHOT_DIR set (under xvfb-run with QT_QPA_PLATFORM=xcb) the pages are
    // saved there.
    if (const QByteArray dir = qgetenv("KOLVANE_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // The condition is never true, so this simply runs for the whole time and lets the window
        // be painted before it is grabbed.
        kvtest::waitUntil([] { return false; }, 300);
        for (int page : {0, 1, 2}) {
            Ftun->PCtun->setCurrentIndex(page);
            kvtest::waitUntil([] { return false; }, 100);
            Ftun->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/calibration_font12_page%1.png").arg(page));
        }
    }
}

} // namespace
