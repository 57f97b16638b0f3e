// The function generator's output level from hand-written calibration grids in "metrology.ini":
// what it reads, deletes and shows, the control values it writes to the simulated card, and the
// level the card's meter measures at every step.
#include "funcgen/fg_window.h"

#include "app/conversions.h"
#include "app/panel.h"
#include "app/state.h"
#include "funcgen/fg_level.h"
#include "funcgen/fg_play.h"
#include "funcgen/fg_synth.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSlider>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The card's controls as the simulated card numbers them.
int Master(kv::SimCard* c) { return c->ControlValue(0, 0, -1, 0).value_or(-1); }
int Wave(kv::SimCard* c) { return c->ControlValue(0, 0, 0, 0).value_or(-1); }

std::string Packed(const std::vector<std::string>& items)
{
    std::string s;
    for (const auto& i : items)
        s += i + "%&";
    return s;
}

QStringList Items(const QComboBox* b)
{
    QStringList l;
    for (int i = 0; i < b->count(); ++i)
        l.append(b->itemText(i));
    return l;
}

class FgLevel : public ::testing::Test {
protected:
    void SetUp() override { Start(kv::SimOptions{}); }

    void Start(const kv::SimOptions& o)
    {
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        panel = std::make_unique<TF1>();
        F1 = panel.get();
        panel->show();
        ASSERT_FALSE(MixerError);
        ftun = (QStringLiteral("Ftun") + panel->CardKey()).toStdString();
        fgSection = (QStringLiteral("Fg") + panel->CardKey()).toStdString();
    }

    void TearDown() override
    {
        if (fg)
            fg->close();
        fg.reset();
        panel.reset();
        F1 = nullptr;
        BufGen = 6;
    }

    // The calibration section written by hand, one "key=value" a line; `fgLines` for the
    // generator's own section.
    void WriteIni(const std::vector<std::string>& lines, const std::vector<std::string>& fgLines = {})
    {
        std::string text = "[" + ftun + "]\r\n";
        for (const auto& l : lines)
            text += l + "\r\n";
        if (!fgLines.empty()) {
            text += "[" + fgSection + "]\r\n";
            for (const auto& l : fgLines)
                text += l + "\r\n";
        }
        kvtest::writeFile("metrology.ini", text);
    }

    bool IniHas(const std::string& line) const
    {
        return kvtest::readFile("metrology.ini").find(line + "\r\n") != std::string::npos;
    }

    void Open()
    {
        fg = std::make_unique<TFg>();
        fg->show();
    }

    void Reopen()
    {
        fg->close();
        fg.reset();
        dialogs->shown.clear();
        Open();
    }

    kv::ScopedScriptedDialogs dialogs;
    kv::SimCard* card = nullptr;
    std::unique_ptr<TF1> panel;
    std::unique_ptr<TFg> fg;
    std::string ftun, fgSection;
};

TEST_F(FgLevel, OneStepGridIsAGrid)
{
    WriteIni({"mixer_l0=" + Packed({"-2,5"}), "mixerpos_l0=" + Packed({"50000"}), "gendig_l0=22100"});
    Open();
    EXPECT_TRUE(fg->GridMode());
    EXPECT_EQ(fg->TBwav->maximum(), 0);
    EXPECT_EQ(Items(fg->CBdb), QStringList{"-2,5"});
    EXPECT_EQ(Items(fg->CBmv), QStringList{"581,17"});  // 775 x 10^(-2.5/20)
    EXPECT_EQ(fg->CBdb->currentIndex(), 0);
    EXPECT_EQ(fg->GBwav->title(), "Вых. уровень [mixer Rн-нет]");
    EXPECT_EQ(fg->windowTitle(), " Генератор [лин. вход]");
    EXPECT_EQ(Master(card), 50000);
    EXPECT_EQ(Wave(card), 65535);
    EXPECT_EQ(FgAmplitude.load(), 22100.0);
    // The state file's probe shows the same values.
    EXPECT_TRUE(card->StateText().contains("D0 Speakers / - / Master Volume = 50000"));
    EXPECT_TRUE(card->StateText().contains("D0 Speakers / Wave / Volume = 65535"));
    EXPECT_TRUE(fg->N_[0]->isEnabled() && fg->N_[0]->isChecked());
    for (int r = 1; r < FgLoadCount; ++r)
        EXPECT_FALSE(fg->N_[r]->isEnabled() || fg->No[r]->isEnabled()) << r;
}

TEST_F(FgLevel, NoGridIsRaw)
{
    WriteIni({});
    Open();
    EXPECT_FALSE(fg->GridMode());
    EXPECT_EQ(fg->TBwav->maximum(), 65535);
    EXPECT_EQ(fg->TBwav->value(), 65535);
    EXPECT_EQ(Items(fg->CBmv), QStringList{"???"});
    EXPECT_EQ(Items(fg->CBdb), QStringList{"0"});
    EXPECT_EQ(fg->GBwav->title(), "Ослаб. сигнала [mixer]");
    fg->TBwav->setValue(30000);
    EXPECT_EQ(Master(card), 30000);
    EXPECT_EQ(Wave(card), 65535);
    EXPECT_EQ(fg->CBdb->currentText(), "???");
    fg->NmixerClick(fg->Nwave);
    EXPECT_EQ(fg->GBwav->title(), "Ослаб. сигнала [wave]");
    fg->TBwav->setValue(20000);
    EXPECT_EQ(Wave(card), 20000);
    EXPECT_EQ(Master(card), 65535);
    EXPECT_EQ(FgAmplitude.load(), 21200.0);
    EXPECT_TRUE(dialogs->shown.empty());
}

// Lists of unequal length: both keys of that grid go, and gendig_ with them only when the
// load's other grid is not stored either.
TEST_F(FgLevel, UnequalListsAreDeleted)
{
    WriteIni({"mixer_l3=" + Packed({"-1", "-2", "-3"}), "mixerpos_l3=" + Packed({"65535", "60000"}),
              "wavepl_l3=" + Packed({"-4", "-5"}), "waveplpos_l3=" + Packed({"64000", "50000"}), "gendig_l3=20000",
              "mixer_l5=" + Packed({"-1", "-2"}), "mixerpos_l5=" + Packed({"65535"}), "gendig_l5=19000",
              "mixer_l0=" + Packed({"-0,5", "-2"}), "mixerpos_l0=" + Packed({"65000", "40000"})});
    Open();
    for (const char* gone : {"mixer_l3=", "mixerpos_l3=", "mixer_l5=", "mixerpos_l5=", "gendig_l5="})
        EXPECT_FALSE(kvtest::readFile("metrology.ini").find(gone) != std::string::npos) << gone;
    EXPECT_TRUE(IniHas("gendig_l3=20000"));
    EXPECT_TRUE(IniHas("waveplpos_l3=64000%&50000%&"));
    EXPECT_TRUE(IniHas("mixer_l0=-0,5%&-2%&"));
    EXPECT_FALSE(fg->Grids().of(FgMasterCtl, 3).exists());
    EXPECT_FALSE(fg->Grids().of(FgMasterCtl, 5).exists());
    EXPECT_FALSE(fg->N_[3]->isEnabled());
    EXPECT_EQ(fg->GBwav->title(), "Вых. уровень [mixer Rн-нет]");
    // The wave control: load 0 has no wave grid, so the first load that has one is chosen.
    fg->NmixerClick(fg->Nwave);
    EXPECT_EQ(fg->NRnTag, 3);
    EXPECT_TRUE(fg->N_[3]->isChecked() && fg->No[3]->isChecked());
    EXPECT_FALSE(fg->N_[0]->isEnabled() || fg->N_[0]->isChecked());
    EXPECT_EQ(fg->GBwav->title(), "Вых. уровень [wave Rн-600]");
    EXPECT_EQ(Items(fg->CBdb), (QStringList{"-4", "-5"}));
    EXPECT_EQ(Wave(card), 64000);
    EXPECT_EQ(Master(card), 65535);
    EXPECT_EQ(FgAmplitude.load(), 20000.0);
}

// An item that does not convert: that grid alone is absent, its keys stay, nothing aborts.
TEST_F(FgLevel, ItemThatDoesNotConvertLeavesThatGridAbsent)
{
    struct Row {
        const char* name;
        std::vector<std::string> levels, positions;
    } rows[] = {
        {"decimal point", {"-3.5", "-5"}, {"60000", "50000"}},
        {"letter in a position", {"-3,5", "-5"}, {"60000", "5e4"}},
        {"empty level item", {"", "-5"}, {"60000", "50000"}},
        {"trailing text", {"-3,5", "-5 dB"}, {"60000", "50000"}},
    };
    for (const Row& r : rows) {
        WriteIni({"mixer_l0=" + Packed(r.levels), "mixerpos_l0=" + Packed(r.positions),
                  "wavepl_l0=" + Packed({"-1", "-7"}), "waveplpos_l0=" + Packed({"65000", "30000"})});
        Open();
        EXPECT_FALSE(fg->GridMode()) << r.name;
        EXPECT_EQ(fg->GBwav->title(), "Ослаб. сигнала [mixer]") << r.name;
        EXPECT_EQ(Items(fg->CBmv), QStringList{"???"}) << r.name;
        EXPECT_TRUE(IniHas("mixerpos_l0=" + Packed(r.positions))) << r.name;
        // The other grid of the load is read as usual.
        fg->NmixerClick(fg->Nwave);
        EXPECT_TRUE(fg->GridMode()) << r.name;
        EXPECT_EQ(Items(fg->CBdb), (QStringList{"-1", "-7"})) << r.name;
        EXPECT_EQ(Wave(card), 65000) << r.name;
        fg->close();
        fg.reset();
    }
}

TEST_F(FgLevel, GenDigClampedWhenRead)
{
    struct Row {
        const char* stored;
        double amp16, amp8;
    } rows[] = {{"40000", 32767, 127}, {"-5", 0, 0}, {"abc", 21200, 82}, {"30000", 30000, 116}};
    for (const Row& r : rows) {
        WriteIni({"mixer_l0=" + Packed({"-1"}), "mixerpos_l0=" + Packed({"65535"}), std::string("gendig_l0=") + r.stored});
        Open();
        EXPECT_EQ(FgAmplitude.load(), r.amp16) << r.stored;
        fg->N8dClick();
        fg->NmixerClick(fg->Nmixer);
        EXPECT_EQ(FgAmplitude.load(), r.amp8) << r.stored;
        EXPECT_EQ(FgBits.load(), 8);
        fg->N16dClick();
        fg->close();
        fg.reset();
    }
}

// Several loads and inputs: the load items select among the grids read; an input change reads
// that input's grids and names it in the window caption.
TEST_F(FgLevel, LoadsAndInputs)
{
    std::vector<std::string> lines;
    for (int r = 0; r < FgLoadCount; ++r) {
        lines.push_back("mixer_l" + std::to_string(r) + "=" + Packed({"-" + std::to_string(r) + ",5", "-20"}));
        lines.push_back("mixerpos_l" + std::to_string(r) + "=" + Packed({std::to_string(60000 + r), "10000"}));
        lines.push_back("gendig_l" + std::to_string(r) + "=" + std::to_string(20000 + r));
    }
    for (const std::string& l : {"mixer_m4=" + Packed({"-30", "-40", "-50"}), "mixerpos_m4=" + Packed({"61000", "51000", "41000"}),
                                 std::string("gendig_m4=15000"), "wavepl_20m1=" + Packed({"-60"}),
                                 "waveplpos_20m1=" + Packed({"33333"}), std::string("gendig_20m1=9000")})
        lines.push_back(l);
    WriteIni(lines);
    Open();
    const char* tails[FgLoadCount] = {"Rн-нет]", "Rн-10к]", "Rн-1,5к]", "Rн-600]", "Rн-150]", "Rн-75]", "Rн-50]"};
    for (int r = FgLoadCount - 1; r >= 0; --r) {
        fg->NRnClick(r % 2 ? fg->No[r] : fg->N_[r]);  // both menus alike
        EXPECT_EQ(fg->GBwav->title(), QStringLiteral("Вых. уровень [mixer ") + QString::fromUtf8(tails[r])) << r;
        EXPECT_TRUE(fg->N_[r]->isChecked() && fg->No[r]->isChecked()) << r;
        EXPECT_EQ(fg->CBdb->itemText(0), "-" + QString::number(r) + ",5") << r;
        EXPECT_EQ(Master(card), 60000 + r) << r;
        EXPECT_EQ(FgAmplitude.load(), 20000.0 + r) << r;
    }
    fg->NRnClick(fg->N_[3]);
    fg->TBwav->setValue(0);  // the second step
    EXPECT_EQ(Master(card), 10000);
    EXPECT_EQ(fg->CBmv->currentIndex(), 1);

    fg->NclbClick(fg->Nclb_1);
    EXPECT_EQ(fg->NclbTag, 1);
    EXPECT_TRUE(fg->Nclb_1->isChecked());
    EXPECT_EQ(fg->windowTitle(), " Генератор [микр. вход]");
    EXPECT_EQ(fg->NRnTag, 4);  // load 3 has no grid for this input
    EXPECT_EQ(fg->GBwav->title(), "Вых. уровень [mixer Rн-150]");
    EXPECT_EQ(Items(fg->CBdb), (QStringList{"-30", "-40", "-50"}));
    EXPECT_EQ(Master(card), 61000);
    EXPECT_EQ(FgAmplitude.load(), 15000.0);
    for (int r = 0; r < FgLoadCount; ++r)
        EXPECT_EQ(fg->N_[r]->isEnabled(), r == 4) << r;

    fg->NclbClick(fg->Nclb_4);
    EXPECT_EQ(fg->windowTitle(), " Генератор [микр. +20dB]");
    EXPECT_FALSE(fg->GridMode());  // the master control has no grid for this input
    fg->NmixerClick(fg->Nwave);
    EXPECT_EQ(fg->GBwav->title(), "Вых. уровень [wave Rн-10к]");
    EXPECT_EQ(Wave(card), 33333);
    EXPECT_EQ(FgAmplitude.load(), 9000.0);

    fg->NclbClick(fg->Nclb_0);
    EXPECT_EQ(fg->windowTitle(), " Генератор [wave вход]");
    EXPECT_EQ(fg->GBwav->title(), "Ослаб. сигнала [mixer]");  // this input's own state: master
    EXPECT_EQ(FgAmplitude.load(), 21200.0);

    // The input is kept over a close.
    fg->NclbClick(fg->Nclb_1);
    Reopen();
    EXPECT_TRUE(IniHas("Nclb=1"));
    EXPECT_EQ(fg->windowTitle(), " Генератор [микр. вход]");
    EXPECT_EQ(fg->GBwav->title(), "Вых. уровень [mixer Rн-150]");
}

// An input change saves the old input's part first: when that cannot be written the failure is
// reported and the window stays on its input, menu included.
TEST_F(FgLevel, UnwritableSettingsKeepTheInput)
{
    WriteIni({"mixer_l0=" + Packed({"-1", "-2"}), "mixerpos_l0=" + Packed({"65535", "40000"})}, {"mixch20=-2"});
    Open();
    std::filesystem::rename("metrology.ini", "kept.ini");
    std::filesystem::create_directory("metrology.ini");
    fg->Nclb_1->trigger();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts()[0].contains("metrology.ini")) << dialogs->texts()[0].toStdString();
    EXPECT_EQ(fg->NclbTag, 2);
    EXPECT_TRUE(fg->Nclb_2->isChecked());
    EXPECT_FALSE(fg->Nclb_1->isChecked());
    EXPECT_EQ(fg->windowTitle(), " Генератор [лин. вход]");
    EXPECT_TRUE(fg->GridMode());
    std::filesystem::remove("metrology.ini");
    std::filesystem::rename("kept.ini", "metrology.ini");
}

TEST_F(FgLevel, ListTextsAndCorrections)
{
    WriteIni({"mixer_l0=" + Packed({"1,5", "-10", "-0,004"}), "mixerpos_l0=" + Packed({"65535", "40000", "30000"})});
    Open();
    struct Row {
        int wave;
        bool eightBit;
        QStringList db;
    } rows[] = {
        {FgSine, false, {"+1,5", "-10", "0"}},
        {FgTriangle, false, {"-0,3", "-11,8", "-1,8"}},
        {FgSquare, false, {"+4,51", "-6,99", "+3,01"}},
        {FgNoiseTone, false, {"-0,5", "-12", "-2"}},
        {FgNoise, false, {"+0,5", "-11", "-1"}},
        {FgNoise, true, {"-1,75", "-13,25", "-3,25"}},
    };
    for (const Row& r : rows) {
        r.eightBit ? fg->N8dClick() : fg->N16dClick();  // rebuilds the lists while noise is selected
        fg->CBwf->setCurrentIndex(r.wave);
        fg->CBwfChange(fg->CBwf);
        EXPECT_EQ(Items(fg->CBdb), r.db) << r.wave << " " << r.eightBit;
    }
    fg->N16dClick();
    EXPECT_EQ(fg->CBdb->itemText(1), "-11");  // the width change rebuilt the noise lists

    // rms: the corrected level in mV; amplitude: the peak, the same for every waveform.
    fg->CBwf->setCurrentIndex(FgTriangle);
    fg->CBwfChange(fg->CBwf);
    fg->TBwav->setValue(1);  // step 1
    EXPECT_EQ(fg->CBmv->itemText(1), "199,21");  // 775 x 10^(-11.8/20)
    fg->BamplClick();
    EXPECT_EQ(fg->Lmv->text(), "mV ампл.");
    EXPECT_EQ(fg->CBmv->itemText(1), "345,56");  // 775 x 10^(-10/20) x 1.41
    EXPECT_EQ(fg->CBmv->currentIndex(), 1);
    EXPECT_EQ(Items(fg->CBdb), (QStringList{"-0,3", "-11,8", "-1,8"}));  // untouched
    fg->CBwf->setCurrentIndex(FgSine);
    fg->CBwfChange(fg->CBwf);
    EXPECT_EQ(fg->CBmv->itemText(1), "345,56");
    fg->BamplClick();
    EXPECT_EQ(fg->Lmv->text(), "mV ср.кв.");
    EXPECT_EQ(fg->CBmv->itemText(1), "245,08");

    // Choosing a list item moves the slider, which sets the control.
    fg->CBdb->setCurrentIndex(2);
    fg->CBdbChange();
    EXPECT_EQ(fg->TBwav->value(), 0);
    EXPECT_EQ(Master(card), 30000);
    EXPECT_EQ(fg->CBmv->currentIndex(), 2);
    fg->CBmv->setCurrentIndex(0);
    fg->CBmvChange();
    EXPECT_EQ(Master(card), 65535);
    EXPECT_EQ(fg->CBdb->currentIndex(), 0);
}

// The fingerprints: grids met the first time are reported as connected, a changed one again,
// a vanished one as removed; configurations then go.
TEST_F(FgLevel, FingerprintsReportChangedGrids)
{
    WriteIni({"mixer_l0=" + Packed({"-1", "-2", "-3", "-4"}), "mixerpos_l0=" + Packed({"65535", "60000", "50000", "40000"}),
              "wavepl_l6=" + Packed({"-5", "-6", "-7", "-8", "-9"}),
              "waveplpos_l6=" + Packed({"65535", "60000", "50000", "40000", "30000"})});
    Open();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "Сетка выходных уровней имя - \"линейный вход\":\n\rдиапазон R:\n\r"
                                   "регулятор \"mixer\" - без нагрузки > подключение\n\r"
                                   "регулятор \"wave\" - 50 > подключение\n\r");
    EXPECT_TRUE(IniHas("mixch20=-3"));  // index 4 div 2
    EXPECT_TRUE(IniHas("wavch26=-7"));  // index 5 div 2
    Reopen();
    EXPECT_TRUE(dialogs->shown.empty());

    fg->close();
    fg.reset();
    {
        kv::IniTransaction ini;
        const QString ftunQ = QString::fromStdString(ftun), fgQ = QString::fromStdString(fgSection);
        ini.WriteString(ftunQ, "mixer_l0", "-1%&-2%&-3,25%&-4%&");
        ini.DeleteKey(ftunQ, "wavepl_l6");
        ini.DeleteKey(ftunQ, "waveplpos_l6");
        ini.WriteString(fgQ, "CBwf_2", "синус%&треугольник%&прямоугольник%&шум + F%&шум%&cfgA%&cfgB%&");
        ini.WriteInteger(fgQ, "NmaxcfgA_2", 1);
        ini.WriteInteger(fgQ, "NRncfgB_2", 2);
        ini.Commit();
    }
    Open();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "Сетка выходных уровней имя - \"линейный вход\":\n\rдиапазон R:\n\r"
                                   "регулятор \"mixer\" - без нагрузки > подключение\n\r"
                                   "регулятор \"wave\" - 50 > удалена\n\r"
                                   "все данные по конфигурациям будут удалены");
    EXPECT_EQ(fg->CBwf->count(), 5);
    EXPECT_EQ(fg->CBwf->currentIndex(), 0);
    EXPECT_TRUE(IniHas("mixch20=-3,25"));
    const std::string ini = kvtest::readFile("metrology.ini");
    for (const char* gone : {"wavch26", "NmaxcfgA_2", "NRncfgB_2", "cfgA%&"})
        EXPECT_EQ(ini.find(gone), std::string::npos) << gone;
}

// Grid mode whose step has no position for the load: the box, and the configurations go.
TEST_F(FgLevel, StepWithoutPositionShowsTheBox)
{
    WriteIni({"mixer_l0=" + Packed({"-1", "-2"}), "mixerpos_l0=" + Packed({"65535", "40000"})},
             {"CBwf_2=" + Packed({"синус", "треугольник", "прямоугольник", "шум + F", "шум", "cfgA"}), "mixch20=-2"});
    Open();
    ASSERT_TRUE(dialogs->shown.empty());
    ASSERT_EQ(fg->CBwf->count(), 6);
    fg->NRnTag = 2;  // a load without a grid, as a stored state could name it
    fg->TBwav->setValue(0);
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "Ошибка данных списка конфигураций\n\rвсе данные по конфигурациям будут удалены");
    EXPECT_EQ(fg->CBwf->count(), 5);
    EXPECT_EQ(fg->CBwf->currentIndex(), 0);
    EXPECT_FALSE(fg->GridMode());  // the lists were rebuilt for that load
    EXPECT_EQ(Master(card), 65535);
    EXPECT_EQ(Wave(card), 65535);
}

// Playing on a calibrated step; an input change while it plays keeps the thread running with
// the new input's amplitude. With KOLVANE_SCREENSHOT set (under xvfb-run with
// QT_QPA_PLATFORM=xcb) the window is saved there: docs/funcgen_level.png.
TEST_F(FgLevel, PlaysOnACalibratedStep)
{
    WriteIni({"mixer_l3=" + Packed({"-3,15", "-4,65", "-6,15", "-7,65", "-9,15", "-10,65", "-12,15"}),
              "mixerpos_l3=" + Packed({"64511", "62463", "60415", "58367", "56319", "54271", "52223"}),
              "gendig_l3=22100", "mixer_m3=" + Packed({"-23,15"}), "mixerpos_m3=" + Packed({"64511"}),
              "gendig_m3=2210"},
             {"N16d=1", "mixch23=-7,65", "mixch13=-23,15"});
    card->SetLoad(3);
    Open();
    BufGen = 1;
    EXPECT_EQ(fg->NRnTag, 3);
    fg->TBwav->setValue(fg->TBwav->maximum() - 5);
    EXPECT_EQ(fg->CBdb->currentText(), "-10,65");
    EXPECT_EQ(fg->CBmv->currentText(), "227,41");
    EXPECT_EQ(Master(card), 54271);
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    EXPECT_EQ(FgAmplitude.load(), 22100.0);
    // Two whole meter blocks after the start: the last one holds the tone alone.
    const int64_t started = card->SamplePosition();
    ASSERT_TRUE(kvtest::waitUntil([&] { return card->SamplePosition() > started + 3 * 4410; }));
    EXPECT_NEAR(20 * std::log10(card->MeterMv() / 775.0), -10.65, 0.1);
    if (const QByteArray path = qgetenv("KOLVANE_SCREENSHOT"); !path.isEmpty()) {
        fg->raise();
        kvtest::waitUntil([] { return false; }, 300);  // the window manager shows it
        EXPECT_TRUE(fg->grab().save(QString::fromLocal8Bit(path)));
    }
    fg->NclbClick(fg->Nclb_1);
    EXPECT_TRUE(FgPlaying);
    EXPECT_EQ(fg->BstartTag, FgRunning);
    EXPECT_EQ(FgAmplitude.load(), 2210.0);
    EXPECT_EQ(Master(card), 64511);
    EXPECT_TRUE(dialogs->shown.empty());  // both fingerprints were known
    fg->close();
    EXPECT_FALSE(FgPlaying);
}

// The level the generator shows against the card's meter, at every step of grids computed from
// the simulated card's fader law (-1.5 dB per 2048, full-scale sine 1000 mV rms at no load,
// 150 Ohm source), for both controls, loads none and 600 Ohm, sine and square, 16 and 8 bit.
class FgLevelMeasured : public FgLevel {
protected:
    void SetUp() override
    {
        kv::SimOptions o;
        o.manualClock = true;
        Start(o);
    }

    int Written() const
    {
        int n = 0;
        for (const auto& e : card->BufferLog())
            n += e.direction == kv::SimBufferLogEntry::Out;
        return n;
    }

    // Plays `chunks` buffers of 1024 samples, each refilled by the thread before the next.
    void Play(int chunks)
    {
        for (int i = 0; i < chunks; ++i) {
            const int before = Written();
            card->Advance(1024);
            ASSERT_TRUE(kvtest::waitUntil([&] { return Written() == before + 1; }));
        }
    }
};

double DbText(const QString& t)
{
    QString s = t;
    s.replace(u',', u'.');
    return s.toDouble();
}

TEST_F(FgLevelMeasured, EveryStepMeasuresWhatItShows)
{
    constexpr int genDig = 22100;
    std::vector<std::string> lines;
    for (int load : {0, 3}) {
        const double r = kv::SimLoadOhms[load];
        const double divider = r == 0 ? 1.0 : r / (r + kv::SimSourceOhms);
        std::vector<std::string> levels, positions;
        for (int k = 31; k >= 0; --k) {  // index 0 = the fader's top band
            const double mv = 1000.0 * genDig / 32767.0 * std::pow(10.0, -1.5 * (31 - k) / 20.0) * divider;
            levels.push_back(kv::floatToStr(20.0 * std::log10(mv / 775.0)).toStdString());
            positions.push_back(std::to_string(2048 * k + 1023));
        }
        for (const char* p : {"mixer", "wavepl"}) {
            lines.push_back(std::string(p) + "_l" + std::to_string(load) + "=" + Packed(levels));
            lines.push_back(std::string(p) + "pos_l" + std::to_string(load) + "=" + Packed(positions));
        }
        lines.push_back("gendig_l" + std::to_string(load) + "=" + std::to_string(genDig));
    }
    WriteIni(lines);
    Open();
    BufGen = 1;
    double worst = 0;
    int measured = 0;
    for (bool eightBit : {false, true}) {
        eightBit ? fg->N8dClick() : fg->N16dClick();
        for (int wave : {FgSine, FgSquare}) {
            fg->CBwf->setCurrentIndex(wave);
            fg->CBwfChange(fg->CBwf);
            card->ClearBufferLog();
            fg->BstartClick();
            ASSERT_TRUE(kvtest::waitUntil([&] { return FgPlaying && Written() == 2; }));
            for (QAction* control : {fg->Nmixer, fg->Nwave}) {
                fg->NmixerClick(control);
                for (int load : {0, 3}) {
                    card->SetLoad(load);
                    fg->NRnClick(fg->N_[load]);
                    ASSERT_EQ(fg->TBwav->maximum(), 31);
                    for (int pos = 31; pos >= 0; --pos) {
                        fg->TBwav->setValue(pos);
                        Play(9);  // the meter's last whole 100 ms block is at the new level
                        const double shownDb = DbText(fg->CBdb->currentText());
                        const double shownMv = DbText(fg->CBmv->currentText());
                        const double meterDb = 20.0 * std::log10(card->MeterMv() / 775.0);
                        const std::string where = "bits " + std::to_string(eightBit ? 8 : 16) + " wave " + std::to_string(wave)
                                                + " " + control->text().toStdString() + " load " + std::to_string(load)
                                                + " step " + std::to_string(31 - pos);
                        EXPECT_NEAR(meterDb, shownDb, 0.1) << where;
                        EXPECT_NEAR(20.0 * std::log10(card->MeterMv() / shownMv), 0.0, 0.1) << where;
                        worst = std::max(worst, std::abs(meterDb - shownDb));
                        ++measured;
                    }
                }
            }
            fg->BstartClick();
            card->Advance(2048);
            ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying; }));
        }
    }
    EXPECT_EQ(measured, 2 * 2 * 2 * 2 * 32);
    std::printf("steps measured: %d, largest difference %.3f dB\n", measured, worst);
}

}  // namespace
