// The calibration window's extra-settings tab: buffer sizes, calibration time and bit depths,
// on the simulated card bound by the panel, with real instrument windows where they run.
#include "calibration/tun_window.h"

#include "app/forms.h"
#include "app/panel.h"
#include "app/state.h"
#include "funcgen/fg_window.h"
#include "oscilloscope/osc_window.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The header as it stands in the file, brackets included, so that a test can paste it into a
// settings file or compare the whole file text with it.
const std::string Section = "[FtunSim Loopback ;virtual;buf]";
const QString Card = QStringLiteral("Sim Loopback [virtual]");

// Each test opens the panel and the calibration window itself, through Open, so that it can first
// write the settings file the window reads when shown.
class TunExtraTest : public ::testing::Test {
protected:
    // The simulated card goes in before any window exists, because the panel binds to whatever
    // card it finds when it opens. The buffer sizes and the time factor are process-wide
    // variables, so they are set again here for each test.
    void SetUp() override
    {
        kv::setTimeScale(10);
        kv::audio::InstallSim(kv::SimOptions{});
        card = kv::audio::CurrentSimCard();
        // Slider positions, not sample counts: 6 stands for 6144 samples, 2 for 2048 and 3 for
        // 3072. These are also the values the tests expect as defaults.
        BufGen = 6, BufOsc = 2, BufPrg = 6, BufTunGen = 3, BufTunOsc = 2;
        TunTimeFactor = 1;
        OscWindowVisible = true;
    }
    // The panel comes first and must have opened its mixer, since the calibration window works on
    // the card the panel has bound. A failed assertion here returns from this helper only, not
    // from the calling test.
    void Open()
    {
        F1 = new TF1;
        F1->show();
        ASSERT_FALSE(MixerError);
        Ftun = new TFtun;
        Ftun->show();
        Ftun->PCtun->setCurrentIndex(int(TunPage::Extra));
    }
    void TearDown() override
    {
        // The window leaves the settings tab before it closes, because closing on that tab may ask
        // about unsaved changes. The dialogs member still lives at this point, so a question
        // raised here goes to the script and not to the screen.
        if (Ftun) {
            Ftun->PCtun->setCurrentIndex(int(TunPage::Help));
            Ftun->close();
            delete Ftun;
            Ftun = nullptr;
        }
        if (fg)
            fg->close();
        // The instruments go before the panel, and the shared Fosc pointer and the hooks are
        // cleared along with them, because both refer to objects this fixture owns.
        fg.reset();
        if (osc)
            osc->close();
        osc.reset();
        Fosc = nullptr;
        Hooks() = FormHooks{};
        delete F1;
        F1 = nullptr;
        kv::setTimeScale(1);
    }
    // The instrument windows with the start hooks the panel's click services use.
    void OpenFg()
    {
        fg = std::make_unique<TFg>();
        fg->show();
        // The hooks look fg up through the fixture at each call, so they may be used only while
        // the window exists. TearDown replaces the whole hook set.
        Hooks().FgStartClick = [this] { fg->BstartClick(); };
        Hooks().FgStartTag = [this] { return fg->BstartTag; };
    }
    void OpenOsc()
    {
        osc = std::make_unique<TFosc>();
        // Fosc only points at the window; osc owns it.
        Fosc = osc.get();
        osc->show();
        Hooks().OscStartClick = [this] { osc->BBstartClick(); };
        Hooks().OscStartTag = [this] { return osc->BBstartTag; };
    }
    // A buffer of that direction and size has reached the card since the log was cleared.
    bool Logged(kv::SimBufferLogEntry::Direction d, int samples, int bits = 16)
    {
        // The log holds bytes, so the sample count is converted first: 6144 samples of 16 bits are
        // 12288 bytes, and 3072 samples of 8 bits are 3072 bytes. The bit depth is compared too,
        // because different formats can give the same byte count.
        for (const auto& e : card->BufferLog())
            if (e.direction == d && e.bytes == uint32_t(samples * bits / 8) && e.bits == bits)
                return true;
        return false;
    }
    // The tests compare the complete text, so a stray key or a changed order of keys fails as well
    // as a wrong value. An empty string means nothing was saved.
    std::string Ini() { return kvtest::readFile("metrology.ini"); }

    // Not owned; SetUp takes it from the installed simulation.
    kv::SimCard* card = nullptr;
    // Answers are queued before the call that asks, and each dialog's text is recorded in shown.
    kv::ScopedScriptedDialogs dialogs;
    std::unique_ptr<TFg> fg;
    std::unique_ptr<TFosc> osc;
};

TEST(TunExtraTexts, SizeAndLatencyOfASliderPosition)
{
    // A position is n x 1024 samples, except that 0 means 512. The latency is samples / 44.1
    // rounded to whole milliseconds: 3072 / 44.1 = 69.7 gives 70 and 44032 / 44.1 = 998.5 (998.46)
    // gives 998. Positions outside 0 to 43 take the nearest end, as -3 and 99 show.
    const struct {
        int n;
        const char* size;
        const char* latency;
    } cases[] = {{-3, "512 x 2 кб", "12 ms"},    {0, "512 x 2 кб", "12 ms"},     {1, "1024 x 2 кб", "23 ms"},
                 {2, "2048 x 2 кб", "46 ms"},    {3, "3072 x 2 кб", "70 ms"},    {6, "6144 x 2 кб", "139 ms"},
                 {21, "21504 x 2 кб", "488 ms"}, {43, "44032 x 2 кб", "998 ms"}, {99, "44032 x 2 кб", "998 ms"}};
    for (const auto& c : cases) {
        const auto [size, latency] = TFtun::FormatBufferSize(c.n);
        EXPECT_EQ(size.toStdString(), c.size) << c.n;
        EXPECT_EQ(latency.toStdString(), c.latency) << c.n;
    }
}

// With KOLVANE_SCREENSHOT set (run under xvfb-run with QT_QPA_PLATFORM=xcb) the window is saved
// there on this tab: docs/calibration-extra-tab.png.
TEST_F(TunExtraTest, TabShowsTheSettingsAndFollowsItsSliders)
{
    Open();
    if (const QByteArray path = qgetenv("KOLVANE_SCREENSHOT"); !path.isEmpty()) {
        Ftun->raise();
        kvtest::waitUntil([] { return false; }, 300); // the window manager shows it
        EXPECT_TRUE(Ftun->grab().save(QString::fromLocal8Bit(path)));
    }
    // Opening fills the labels from the values SetUp chose, as no settings file exists yet:
    // position 3 reads 3072, position 6 reads 139 ms and position 2 reads 46 ms.
    EXPECT_EQ(Ftun->Lbftung1->text(), QStringLiteral("3072 x 2 кб"));
    EXPECT_EQ(Ftun->Lbftung2->text(), QStringLiteral("70 ms"));
    EXPECT_EQ(Ftun->Lbfgf2->text(), QStringLiteral("139 ms"));
    EXPECT_EQ(Ftun->Lbfosc2->text(), QStringLiteral("46 ms"));
    EXPECT_EQ(Ftun->TBbfprg->minimum(), 1);
    EXPECT_EQ(Ftun->TBbftunos->maximum(), 21);
    EXPECT_EQ(Ftun->Linfbf->text(), QStringLiteral("Настройка  -  ") + Card);
    Ftun->TBbfgf->setValue(0);
    EXPECT_EQ(Ftun->Lbfgf1->text(), QStringLiteral("512 x 2 кб"));
    EXPECT_EQ(Ftun->Lbfgf2->text(), QStringLiteral("12 ms"));
    // This slider starts at 1, so Qt raises the requested 0 to 1; the half-size 512 buffer cannot
    // be chosen for it.
    Ftun->TBbfprg->setValue(0);
    EXPECT_EQ(Ftun->TBbfprg->value(), 1);
    // Moving a slider updates its labels at once, while the shared variable waits for an apply or
    // a save.
    EXPECT_EQ(BufGen, 6) << "a slider alone changes no setting";
    EXPECT_EQ(Ftun->GBosc->title(), QStringLiteral("осциллограма сигнала  [16 бит]"));
    EXPECT_EQ(Ftun->GBlevel->title(), QStringLiteral("уровень выход. сигнала  [16 бит]"));
    EXPECT_FALSE(Ftun->RGrus->isEnabled());
}

TEST_F(TunExtraTest, StoredValuesAreClampedToTheirSliders)
{
    // Four sizes lie outside their sliders or do not parse: 99 becomes 43, -4 becomes 0, 0 becomes
    // 1 for the slider that starts at 1, and 22 becomes 21. The time 7 becomes 3. RBosc16 is left
    // out to show that a missing bit depth means 16.
    kvtest::writeFile("metrology.ini", Section + "\r\nbfgen=99\r\nbfosc=-4\r\nbfprg=0\r\nbftung=22\r\n"
                                                 "bftunos=junk\r\ntimetun=7\r\nRBgen16=0\r\n");
    Open();
    EXPECT_EQ(BufGen, 43);
    EXPECT_EQ(BufOsc, 0);
    EXPECT_EQ(BufPrg, 1);
    EXPECT_EQ(BufTunGen, 21);
    EXPECT_EQ(BufTunOsc, 2) << "a value that does not parse is the default";
    EXPECT_EQ(TunTimeFactor, 3);
    // The buttons are indexed from zero and the factor from one, so factor 3 checks item 2.
    EXPECT_TRUE(Ftun->RGtimeItems[2]->isChecked());
    EXPECT_EQ(Ftun->TBbfgf->value(), 43);
    EXPECT_EQ(Ftun->Lbftung2->text(), QStringLiteral("488 ms"));
    EXPECT_TRUE(Ftun->RBgen8->isChecked());
    EXPECT_TRUE(Ftun->RBosc16->isChecked());
    EXPECT_EQ(Ftun->GBlevel->title(), QStringLiteral("уровень выход. сигнала  [8 бит]"));

    kvtest::writeFile("metrology.ini", Section + "\r\ntimetun=0\r\n");
    // The settings are read again on the open window, this time to check the lower end of the time
    // factor: 0 becomes 1.
    Ftun->LoadExtraSettings();
    EXPECT_EQ(TunTimeFactor, 1);
    EXPECT_TRUE(Ftun->RGtimeItems[0]->isChecked());
    // The comparison uses the clamped value, so a file that holds 0 while the window shows 1 does
    // not count as a user's change.
    Ftun->ConfirmExtraSettings();
    EXPECT_TRUE(dialogs->shown.empty()) << "clamped values are no change to confirm";
}

TEST_F(TunExtraTest, OnlyTheChangedTimeIsListedAndWritten)
{
    // The card has no section yet, so the save has to append one and leave the foreign section
    // alone.
    kvtest::writeFile("metrology.ini", "[other]\r\nkeep=1\r\n");
    Open();
    Ftun->RGtimeItems[1]->setChecked(true);
    EXPECT_EQ(TunTimeFactor, 1) << "the choice takes effect when saved";
    dialogs->yesNoAnswers.push_back(true);
    Ftun->ConfirmExtraSettings();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text,
              QStringLiteral("Сохранить изменения:\n\r") + Card + QStringLiteral("\n\rВремени калибровки\n\r"));
    // Only the changed key is written, and the new section is set off from the previous one by an
    // empty line. The other settings stay out of the file and keep following the defaults.
    EXPECT_EQ(Ini(), "[other]\r\nkeep=1\r\n\r\n" + Section + "\r\ntimetun=2\r\n");
    EXPECT_EQ(TunTimeFactor, 2);
    EXPECT_EQ(Ftun->BapllyTag, 0);

    // Nothing left to confirm.
    Ftun->ConfirmExtraSettings();
    EXPECT_EQ(dialogs->shown.size(), 1u);
}

TEST_F(TunExtraTest, DecliningAnApplyRestoresThePreApplySettings)
{
    Open();
    Ftun->TBbfgf->setValue(2);
    Ftun->TBbftunos->setValue(5);
    Ftun->RBosc8->setChecked(true);
    // Apply copies the slider positions into the shared variables and sets the tag to 1, but
    // writes nothing to the file.
    Ftun->BapllyClick();
    EXPECT_EQ(BufGen, 2);
    EXPECT_EQ(BufTunOsc, 5);
    EXPECT_EQ(Ftun->BapllyTag, 1);
    dialogs->yesNoAnswers.push_back(false);
    Ftun->ConfirmExtraSettings();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    // The sizes are listed although the variables already equal the sliders, so the comparison is
    // made against the values from before the apply. The bit depth is listed with its new value,
    // the sizes by name alone.
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Сохранить изменения:\n\r") + Card
                                          + QStringLiteral("\n\rРазмера буфера функционального генератора\n\r"
                                                           "Размера буфера осцилографа калибровки\n\r"
                                                           "Разрядность осциллографа калибровки - 8 бит\n\r"));
    // Declining undoes the apply in every place it reached: the variables, the sliders, the radio
    // buttons and the titles. The tag returns to 0, so a later question starts from these values.
    EXPECT_EQ(BufGen, 6);
    EXPECT_EQ(BufTunOsc, 2);
    EXPECT_EQ(Ftun->BapllyTag, 0);
    EXPECT_EQ(Ftun->TBbfgf->value(), 6);
    EXPECT_EQ(Ftun->TBbftunos->value(), 2);
    EXPECT_TRUE(Ftun->RBosc16->isChecked());
    EXPECT_EQ(Ftun->GBosc->title(), QStringLiteral("осциллограма сигнала  [16 бит]"));
    EXPECT_EQ(Ini(), "") << "nothing written";
}

TEST_F(TunExtraTest, SavingAfterAnApplyWritesTheAppliedSizes)
{
    Open();
    Ftun->TBbfprg->setValue(9);
    Ftun->TBbftunG->setValue(0);
    Ftun->BapllyClick();
    Ftun->BbfsavClick();
    // The keys come out in the save's own order, bftung before bfprg, although the sliders were
    // moved the other way round.
    EXPECT_EQ(Ini(), Section + "\r\nbftung=0\r\nbfprg=9\r\n");
    EXPECT_EQ(BufPrg, 9);
    EXPECT_EQ(BufTunGen, 0);
    EXPECT_EQ(Ftun->BapllyTag, 0);

    // The next opening reads them back.
    Ftun->close();
    // The variables are put back to the defaults by hand, so the 9 and the 0 seen after the window
    // is shown again can only have come from the file.
    BufPrg = 6, BufTunGen = 3;
    Ftun->show();
    EXPECT_EQ(BufPrg, 9);
    EXPECT_EQ(Ftun->TBbftunG->value(), 0);
    EXPECT_EQ(Ftun->Lbftung1->text(), QStringLiteral("512 x 2 кб"));
}

TEST_F(TunExtraTest, DefaultsEraseTheSectionAndListTheStoredBitDepths)
{
    kvtest::writeFile("metrology.ini", Section + "\r\nbfgen=12\r\ntimetun=3\r\nRBgen16=0\r\nRBosc16=0\r\n"
                                                 "[other]\r\nkeep=1\r\n");
    Open();
    EXPECT_EQ(BufGen, 12);
    // The reset takes effect at once and without a question: the card's section leaves the file,
    // and the variables and controls return to the defaults.
    Ftun->BbfresetClick();
    EXPECT_EQ(Ini(), "[other]\r\nkeep=1\r\n");
    EXPECT_EQ(BufGen, 6);
    EXPECT_EQ(TunTimeFactor, 1);
    EXPECT_EQ(Ftun->TBbfgf->value(), 6);
    EXPECT_TRUE(Ftun->RGtimeItems[0]->isChecked());
    EXPECT_TRUE(Ftun->RBgen16->isChecked());
    EXPECT_TRUE(Ftun->RBosc16->isChecked());

    // Sizes and time are settled by the reset and no longer listed, but the bit depths went from
    // the stored 8 to 16 and still count as changes. Answering yes brings the erased section back
    // with just these two keys.
    dialogs->yesNoAnswers.push_back(true);
    Ftun->ConfirmExtraSettings();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text, QStringLiteral("Сохранить изменения:\n\r") + Card
                                          + QStringLiteral("\n\rРазрядность сигнала генератора калибровки - 16 бит\n\r"
                                                           "Разрядность осциллографа калибровки - 16 бит\n\r"));
    EXPECT_EQ(Ini(), "[other]\r\nkeep=1\r\n\r\n" + Section + "\r\nRBgen16=1\r\nRBosc16=1\r\n");
}

TEST_F(TunExtraTest, ClosingOnTheTabConfirmsUnlessTheMixerFailed)
{
    Open();
    Ftun->Tbfosc->setValue(7);
    dialogs->yesNoAnswers.push_back(false);
    Ftun->close();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    // Only the end of the text is compared, which is enough to show that the oscilloscope size is
    // the last change listed.
    EXPECT_TRUE(dialogs->shown[0].text.endsWith(QStringLiteral("Размера буфера осцилографа\n\r")));
    EXPECT_EQ(BufOsc, 2);

    // Closing hides the window without destroying it, so the same object is shown again and needs
    // the tab selected again.
    Ftun->show();
    Ftun->PCtun->setCurrentIndex(int(TunPage::Extra));
    // The declined question took the first change back, so the slider is moved again; without a
    // pending change the silent close below would prove nothing.
    Ftun->Tbfosc->setValue(7);
    // The flag is process-wide and is put back straight after the close, so that the teardown runs
    // with a working mixer.
    MixerError = true;
    Ftun->close();
    MixerError = false;
    EXPECT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(Ini(), "");
}

TEST_F(TunExtraTest, ApplyRestartsRunningInstrumentsWithTheNewSizes)
{
    Open();
    OpenFg();
    OpenOsc();
    fg->BstartClick();
    osc->BBstartClick();
    F1->Ncomb->setChecked(true); // after the starts: each would start the other
    // Both instruments must have delivered buffers of the old sizes, 6 x 1024 out and 2 x 1024 in,
    // or the apply would not be tested on running ones.
    ASSERT_TRUE(kvtest::waitUntil([&] { return Logged(kv::SimBufferLogEntry::Out, 6144) && Logged(kv::SimBufferLogEntry::In, 2048); }));

    Ftun->TBbfgf->setValue(2);
    Ftun->Tbfosc->setValue(4);
    // Cleared before the click and not after it, since the restarted instruments may log their
    // first buffers while the click is still being handled.
    card->ClearBufferLog();
    Ftun->BapllyClick();
    // With the combined switch on, a click on one instrument would also act on the other, and a
    // separate stop and start of each could not work. Apply therefore switches it off.
    EXPECT_FALSE(F1->Ncomb->isChecked()) << "combined start and stop stays off";
    EXPECT_FALSE(F1->Ncomb1->isChecked());
    EXPECT_TRUE(kvtest::waitUntil([&] { return Logged(kv::SimBufferLogEntry::Out, 2048); }));
    EXPECT_TRUE(kvtest::waitUntil([&] { return Logged(kv::SimBufferLogEntry::In, 4096); }));
    EXPECT_EQ(fg->BstartTag, FgRunning);
    EXPECT_EQ(osc->BBstartTag, bbRunning);
    EXPECT_TRUE(dialogs->shown.empty()) << dialogs->texts().size();

    // The start button is a toggle, so this second click stops each instrument before the windows
    // are destroyed.
    fg->BstartClick();
    osc->BBstartClick();
}

TEST_F(TunExtraTest, ApplyLeavesStoppedInstrumentsAndACalibrationWithAWindowOpen)
{
    Open();
    // The generator window is opened but never started; its presence alone is what keeps the
    // calibration from being restarted.
    OpenFg();
    Ftun->SBstartClick();
    // Both halves of the calibration have to be running, otherwise a stopped state after the apply
    // would show nothing.
    ASSERT_TRUE(kvtest::waitUntil([] { return TunGenRunning.load() && TunOscRunning.load(); }));
    Ftun->TBbfgf->setValue(3);
    Ftun->BapllyClick();
    EXPECT_EQ(BufGen, 3);
    EXPECT_EQ(fg->BstartTag, FgStopped) << "a stopped generator is not started";
    EXPECT_EQ(Ftun->SBstartTag, TunRunTag::Stopped) << "with an instrument window open the run is not restarted";
}

TEST_F(TunExtraTest, ApplyWithNoInstrumentOpenRestartsTheCalibration)
{
    Open();
    Ftun->SBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([&] { return Logged(kv::SimBufferLogEntry::Out, 3072); }));
    Ftun->TBbftunG->setValue(5);
    Ftun->TBbftunos->setValue(1);
    card->ClearBufferLog();
    Ftun->BapllyClick();
    // Checked without waiting: the stop and the new start both happen inside the click.
    EXPECT_EQ(Ftun->SBstartTag, TunRunTag::Running);
    EXPECT_TRUE(kvtest::waitUntil([&] { return Logged(kv::SimBufferLogEntry::Out, 5 * 1024) && Logged(kv::SimBufferLogEntry::In, 1024); }));
    // The old run had ended before the new one wrote: no old size after the first new one.
    bool restarted = false;
    for (const auto& e : card->BufferLog()) {
        if (e.direction != kv::SimBufferLogEntry::Out)
            continue;
        // Sizes are in bytes here: a new buffer is 5 x 1024 x 2 = 10240 and an old one 3072 x 2 =
        // 6144. Once a new one has been seen, an old one means that two runs overlapped.
        restarted = restarted || e.bytes == 5 * 1024 * 2;
        EXPECT_FALSE(restarted && e.bytes == 3072 * 2) << "at sample " << e.samplePosition;
    }
    EXPECT_EQ(Ftun->PCtun->currentIndex(), int(TunPage::Extra)) << "the start keeps the tab";
}

TEST_F(TunExtraTest, TheNextCalibrationUsesTheChosenBitDepths)
{
    Open();
    Ftun->RBgen8->setChecked(true);
    Ftun->RBosc8->setChecked(true);
    // The titles follow the buttons at once, while the formats used by the calibration change only
    // with the next start.
    EXPECT_EQ(Ftun->GBosc->title(), QStringLiteral("осциллограма сигнала  [8 бит]"));
    EXPECT_EQ(Ftun->GBlevel->title(), QStringLiteral("уровень выход. сигнала  [8 бит]"));
    // The start runs the page change once, which leaves the page and so asks to save the choice.
    dialogs->yesNoAnswers.push_back(true);
    Ftun->SBstartClick();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(dialogs->shown[0].text.contains(QStringLiteral("Разрядность сигнала генератора калибровки - 8 бит")));
    EXPECT_TRUE(dialogs->shown[0].text.contains(QStringLiteral("Разрядность осциллографа калибровки - 8 бит")));
    EXPECT_EQ(TunGenBits.load(), 8);
    EXPECT_EQ(TunOscBits.load(), 8);
    // The sizes in samples stay at 3072 and 2048; only the bytes per sample are halved.
    EXPECT_TRUE(kvtest::waitUntil([&] { return Logged(kv::SimBufferLogEntry::Out, 3072, 8) && Logged(kv::SimBufferLogEntry::In, 2048, 8); }));
    Ftun->SBstartClick();
    // The stop click only asks the run to end, so the test waits until the card is no longer in
    // use before it finishes.
    ASSERT_TRUE(Ftun->WaitRigEnded());
    EXPECT_EQ(Ini(), "[FtunSim Loopback ;virtual;buf]\r\nRBgen16=0\r\nRBosc16=0\r\n");
}

// The programmable generator through the click services, and a generator that does not stop.
TEST_F(TunExtraTest, ApplyRestartsTheProgrammableGeneratorAndGivesUpOnOneThatHangs)
{
    Open();
    int prgClicks = 0;
    // Stands in for the generator window: each click flips the playing flag, as a real start
    // button would, so apply sees the stop it waits for.
    Hooks().PrgStartClick = [&] {
        ++prgClicks;
        PrgPlaying = !PrgPlaying;
    };
    PrgOpen = true;
    PrgPlaying = true;
    Ftun->TBbfprg->setValue(12);
    Ftun->BapllyClick();
    // One click to stop and one to start again, which leaves the generator playing as before.
    EXPECT_EQ(prgClicks, 2);
    EXPECT_TRUE(PrgPlaying.load());
    EXPECT_EQ(BufPrg, 12);

    int fgClicks = 0;
    // The counter never clears FgPlaying, so apply has to give up waiting. A second click would be
    // wrong there, as it might act as another stop and not as a start.
    Hooks().FgStartClick = [&] { ++fgClicks; }; // the stop never comes
    FgOpen = true;
    FgPlaying = true;
    prgClicks = 0;
    Ftun->BapllyClick();
    EXPECT_EQ(fgClicks, 1) << "no second click on a generator that still plays";
    EXPECT_EQ(prgClicks, 2) << "the others are still restarted";
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(dialogs->shown[0].text.startsWith(QStringLiteral("Функциональный генератор не остановился")));
    // These flags are process-wide and no real window stands behind them, so they are cleared for
    // the teardown and the next test.
    FgOpen = PrgOpen = false;
    FgPlaying = PrgPlaying = false;
}

} // namespace
