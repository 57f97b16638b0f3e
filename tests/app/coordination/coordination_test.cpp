// The panel's coordination of the instruments on the real windows and the simulated card:
// combined start and stop in both directions and with both generators, a start the other side
// refuses, the oscilloscope's sliders, closing the instruments.
#include "app/forms.h"
#include "main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "calibration/tun_rig.h"
#include "calibration/tun_window.h"
#include "funcgen/fg_window.h"
#include "oscilloscope/osc_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "proggen/prg_window.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>

#include <functional>

namespace {

// Fixture that builds the full set of windows on the simulated card for each test and takes them
// down again. The flags, the buffer counts and the mixer map are globals that outlive a test, so
// SetUp resets what an earlier test may have left and TearDown puts the buffer counts back to 6, 2
// and 6.
class Coordination : public testing::Test {
protected:
    void SetUp() override
    {
        MixerError = false;
        FgOpen = OscOpen = PrgOpen = false;
        MixerMap.Reset();
        // The backend is chosen before the windows exist, so whatever they ask of the card while
        // being created goes to the simulated one.
        kv::audio::Use(kv::audio::BackendKind::Sim);
        CreateWindows();
        F1->show();
        settle();
        BufGen = BufOsc = BufPrg = 1; // short buffers: stops take effect soon
    }
    void TearDown() override
    {
        // The instruments close before the panel. FindForm may give null, and hidden windows are
        // skipped.
        for (kv::Form* f : {FindForm(FormKind::Fg), FindForm(FormKind::Fosc), FindForm(FormKind::Fprg)})
            if (f && f->isVisible())
                f->close();
        // A stop takes effect with a delay, so the windows are destroyed only after this wait for
        // the sound flags to fall.
        kvtest::waitUntil([] { return !FgPlaying && !OscCapturing && !PrgPlaying; });
        F1->close();
        DestroyWindows();
        settle();
        BufGen = 6;
        BufOsc = 2;
        BufPrg = 6;
    }
    // Runs the event queue five times, so that events posted by other events are handled too. It
    // does not wait for the sound threads; waitUntil is for that.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // The casts are unchecked: each kind must belong to the type named here, and the result is
    // usable only between CreateWindows and DestroyWindows.
    static TFg* fg() { return static_cast<TFg*>(FindForm(FormKind::Fg)); }
    static TFosc* osc() { return static_cast<TFosc*>(FindForm(FormKind::Fosc)); }
    static TFprg* prg() { return static_cast<TFprg*>(FindForm(FormKind::Fprg)); }

    // Message boxes are recorded in shown, where the tests look for them.
    kv::ScopedScriptedDialogs dialogs;
};

TEST_F(Coordination, GeneratorStartsAndStopsTheOscilloscope)
{
    F1->NcombClick();
    ASSERT_TRUE(F1->Ncomb->isChecked());
    fg()->show();
    ASSERT_FALSE(osc()->isVisible());

    // One click must move both tags before it returns, so they are checked at once. The playing
    // and capturing flags follow later and are waited for.
    fg()->BstartClick();
    EXPECT_TRUE(osc()->isVisible()); // opened for the combined start
    EXPECT_EQ(osc()->BBstartTag, bbRunning);
    EXPECT_EQ(fg()->BstartTag, FgRunning);
    EXPECT_EQ(F1->NcombTag, 0);
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying && OscCapturing; }));
    EXPECT_TRUE(F1->IsFgPlaying());
    EXPECT_TRUE(F1->IsOscRunning());

    fg()->BstartClick();
    EXPECT_EQ(fg()->BstartTag, FgStopped);
    EXPECT_EQ(osc()->BBstartTag, bbStopped);
    EXPECT_TRUE(kvtest::waitUntil([] { return !FgPlaying && !OscCapturing; }));
}

TEST_F(Coordination, OscilloscopeStartsAndStopsTheGenerator)
{
    F1->NcombClick();
    osc()->show();
    ASSERT_FALSE(fg()->isVisible());

    osc()->BBstartClick();
    EXPECT_TRUE(fg()->isVisible());
    EXPECT_EQ(fg()->BstartTag, FgRunning);
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying && OscCapturing; }));

    F1->ClickOscStart(); // the panel's click service runs the same handler
    EXPECT_EQ(osc()->BBstartTag, bbStopped);
    EXPECT_EQ(fg()->BstartTag, FgStopped);
    EXPECT_TRUE(kvtest::waitUntil([] { return !FgPlaying && !OscCapturing; }));
}

TEST_F(Coordination, WithoutTheItemEachRunsAlone)
{
    osc()->show();
    fg()->show();
    F1->ClickFgStart();
    EXPECT_EQ(fg()->BstartTag, FgRunning);
    EXPECT_EQ(osc()->BBstartTag, bbStopped);
    // load() is needed because the lambda's return type is deduced: returning the bare atomic
    // would mean copying it, which does not compile. Where two flags are joined with &&, the
    // result is already a bool.
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    F1->ClickFgStart();
    EXPECT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
}

TEST_F(Coordination, ProgrammableGeneratorWithTheOscilloscope)
{
    F1->Ncomb1Click();
    ASSERT_TRUE(F1->Ncomb1->isChecked());
    // Ncomb and Ncomb1 are separate items. With Ncomb unchecked, the coupling seen below can come
    // only from Ncomb1.
    ASSERT_FALSE(F1->Ncomb->isChecked());
    prg()->show();
    // REPEAT keeps the program going, so the stop checked at the end comes from the oscilloscope
    // and not from the program running out.
    prg()->Mprg->setPlainText(QStringLiteral("S1000_0_500\nREPEAT"));
    F1->ClickPrgStart();
    // On failure the last message box gives the reason. The empty check comes first because back()
    // on an empty list is undefined.
    ASSERT_EQ(prg()->BstartTag, 1) << (dialogs->shown.empty() ? "" : dialogs->shown.back().text.toStdString());
    EXPECT_TRUE(osc()->isVisible());
    EXPECT_EQ(osc()->BBstartTag, bbRunning);
    ASSERT_TRUE(kvtest::waitUntil([] { return PrgPlaying && OscCapturing; }));
    EXPECT_TRUE(F1->IsPrgPlaying());

    // Stopping the oscilloscope stops the generator.
    osc()->BBstartClick();
    EXPECT_EQ(prg()->BstartTag, 0);
    EXPECT_TRUE(kvtest::waitUntil([] { return !PrgPlaying && !OscCapturing; }));
}

TEST_F(Coordination, ProgramPlayedToItsEndStopsTheOscilloscope)
{
    F1->Ncomb1Click();
    prg()->show();
    // Without REPEAT the program ends by itself; no button is clicked after the start.
    prg()->Mprg->setPlainText(QStringLiteral("S1000_0_10"));
    prg()->BstartClick();
    ASSERT_EQ(prg()->BstartTag, 1);
    ASSERT_EQ(osc()->BBstartTag, bbRunning);
    // Each poll also runs the event loop, so anything the program's end posts to this thread gets
    // its turn. The lambda needs no capture because osc() is static.
    ASSERT_TRUE(kvtest::waitUntil([] {
        QCoreApplication::processEvents();
        return osc()->BBstartTag == bbStopped;
    }));
    EXPECT_EQ(prg()->BstartTag, 0);
    EXPECT_TRUE(kvtest::waitUntil([] { return !PrgPlaying && !OscCapturing; }));
}

TEST_F(Coordination, RefusedStartLeavesTheTagsDifferent)
{
    F1->Ncomb1Click();
    prg()->show();
    prg()->Mprg->setPlainText(QStringLiteral("THIS IS NO PROGRAM"));
    osc()->show();
    osc()->BBstartClick();
    EXPECT_TRUE(prg()->isVisible());
    EXPECT_EQ(prg()->BstartTag, 0); // the checker refused it
    // The refusal does not roll the oscilloscope back: it keeps capturing alone, its tag at
    // bbRunning while the generator's is 0.
    EXPECT_EQ(osc()->BBstartTag, bbRunning);
    EXPECT_EQ(F1->Ncomb1Tag, 0);
    ASSERT_TRUE(kvtest::waitUntil([] { return OscCapturing.load(); }));
    // With the tags unequal, this click must stop the oscilloscope only. A handler that merely
    // toggled both sides would try to start the generator here.
    osc()->BBstartClick();
    EXPECT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
    EXPECT_FALSE(PrgPlaying);
}

TEST_F(Coordination, OscilloscopeSliders)
{
    osc()->show();
    settle();
    int db = 0, vol = 0, sweep = 0;
    // The attenuation slider shows only while the input is uncalibrated.
    F1->GetOscControls(db, vol, sweep);
    // A hidden attenuation slider is reported as -1, whatever value it holds.
    EXPECT_EQ(db, osc()->GBdb->isHidden() ? -1 : osc()->TBdb->value());
    EXPECT_EQ(vol, osc()->TBvol->value());
    EXPECT_EQ(sweep, osc()->TBtpoint->value());

    const int before[] = {osc()->TBdb->value(), osc()->TBvol->value(), osc()->TBtpoint->value()};
    // For SetOscControls -1 means "leave this slider alone", so three of them change nothing, and
    // -1, 7, 3 below moves only the last two.
    F1->SetOscControls(-1, -1, -1);
    EXPECT_EQ(osc()->TBdb->value(), before[0]);
    EXPECT_EQ(osc()->TBvol->value(), before[1]);
    EXPECT_EQ(osc()->TBtpoint->value(), before[2]);

    F1->SetOscControls(-1, 7, 3);
    EXPECT_EQ(osc()->TBvol->value(), 7);
    EXPECT_EQ(osc()->TBtpoint->value(), 3);

    // Hidden and shown by hand, so both cases are tested whatever the calibration state. The same
    // -100 is ignored first and taken once the group is back.
    osc()->GBdb->hide();
    F1->SetOscControls(-100, -1, -1);
    EXPECT_EQ(osc()->TBdb->value(), before[0]); // hidden: not set
    F1->GetOscControls(db, vol, sweep);
    EXPECT_EQ(db, -1);
    osc()->GBdb->show();
    F1->SetOscControls(-100, -1, -1);
    EXPECT_EQ(osc()->TBdb->value(), -100);
}

TEST_F(Coordination, CloseInstrumentsClosesOnlyTheOpenOnes)
{
    osc()->show();
    settle();
    ASSERT_TRUE(OscOpen);
    F1->CloseInstruments();
    EXPECT_FALSE(osc()->isVisible());
    EXPECT_FALSE(OscOpen);
    EXPECT_FALSE(fg()->isVisible());
    EXPECT_FALSE(prg()->isVisible());

    // The second round opens the two windows the first left closed, while the oscilloscope stays
    // closed.
    fg()->show();
    prg()->show();
    F1->CloseInstruments();
    EXPECT_FALSE(fg()->isVisible());
    EXPECT_FALSE(prg()->isVisible());
    EXPECT_FALSE(FgOpen || PrgOpen || OscOpen);
}

// Closing waits for the window's sound threads the same real time at every time scale: at a
// time scale of 20 (where a scaled 5 s would be 250 ms) a card that stands still for 300 ms and
// then plays on is waited for by each of the four windows, with no "did not stop" message.
class CloseWait : public testing::Test {
protected:
    void SetUp() override
    {
        // The scale is global to the process: it is set before the card and windows are made, and
        // TearDown returns it to 1.
        kv::setTimeScale(20);
        MixerError = false;
        FgOpen = OscOpen = PrgOpen = false;
        MixerMap.Reset();
        kv::SimOptions o;
        o.manualClock = true; // the card answers only when the test moves its clock
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        CreateWindows();
        F1->show();
        BufGen = BufOsc = BufPrg = 1;
    }
    void TearDown() override
    {
        // With a manual clock no sound ends unless the card is advanced. The timer lives until
        // TearDown returns, so it covers both the panel's close and DestroyWindows.
        QTimer clock; // whatever is still playing ends
        QObject::connect(&clock, &QTimer::timeout, [this] { card->Advance(441); });
        clock.start(2);
        F1->close();
        DestroyWindows();
        BufGen = 6;
        BufOsc = 2;
        BufPrg = 6;
        kv::setTimeScale(1);
    }

    kv::ScopedScriptedDialogs dialogs;
    // Borrowed from the audio system after InstallSim; the fixture does not free it.
    kv::SimCard* card = nullptr;
};

TEST_F(CloseWait, SameRealBoundAtEveryTimeScale)
{
    ASSERT_NE(card, nullptr);
    struct Case {
        const char* name;
        kv::Form* form;
        std::function<void()> start;
        std::function<bool()> running;
    } cases[] = {
        {"function generator", Fg, [] { Fg->BstartClick(); }, [] { return FgPlaying.load(); }},
        {"programmable generator", Fprg,
         [] {
             Fprg->Mprg->setPlainText(QStringLiteral("S1000_0_500\nREPEAT"));
             // SavedText is made equal to the editor's text, so the program does not count as
             // changed when the window closes; this test accepts no message box at all.
             Fprg->SavedText = Fprg->Mprg->toPlainText();
             Fprg->BstartClick();
         },
         [] { return PrgPlaying.load(); }},
        {"oscilloscope", Fosc, [] { Fosc->BBstartClick(); }, [] { return OscCapturing.load(); }},
        {"calibration", Ftun, [] { Ftun->SBstartClick(); }, [] { return !TunRig::Idle(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.form->show();
        c.start();
        // Two logged buffers show that sound is really under way before the card is left standing
        // still.
        ASSERT_TRUE(kvtest::waitUntil([&] { return c.running() && card->BufferLog().size() >= 2; }));
        QTimer clock;
        clock.setInterval(2);
        QObject::connect(&clock, &QTimer::timeout, [this] { card->Advance(441); });
        // The clock starts from inside close(), whose wait has to run the event loop for the
        // timers to fire. With clock as context, the shot is dropped if the clock is destroyed
        // first.
        QTimer::singleShot(300, &clock, [&clock] { clock.start(); });
        c.form->close();
        clock.stop();
        // Checked without waiting: close() itself must have seen the sound end.
        EXPECT_FALSE(c.running());
        EXPECT_TRUE(dialogs->shown.empty()) << dialogs->shown.front().text.toStdString();
        dialogs->shown.clear();
        // Otherwise this case's entries would satisfy the next one's wait for two buffers.
        card->ClearBufferLog();
    }
}

} // namespace
