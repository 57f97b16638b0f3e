// The function generator's saved states: the input's default state, named configurations with
// the oscilloscope's sliders, their menu items, the grid-change report, and what the settings
// file holds, checked in its own text.
#include "funcgen/fg_config.h"
#include "funcgen/fg_window.h"

#include "app/forms.h"
#include "app/panel.h"
#include "app/state.h"
#include "funcgen/fg_synth.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/ui/dialogs.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSlider>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

QStringList Items(const QComboBox* b)
{
    QStringList l;
    for (int i = 0; i < b->count(); ++i)
        l.append(b->itemText(i));
    return l;
}

const QStringList kBuiltIn{"синус", "треугольник", "прямоугольник", "шум + F", "шум"};

// ---------------------------------------------------------------------------------------
// Rules without the window

TEST(FgConfigRules, NamesRefusedWithAReason)
{
    struct Case {
        const char* name;
        bool refused;
    };
    const Case cases[] = {
        {"т_1000_-6dB", false}, {"my config 2", false}, {"a;b", false},  {"Ёлка", false},
        {"", true},             {" lead", true},        {"a%b", true},   {"a&b", true},
        {"a=b", true},          {"[a", true},           {"a]", true},    {"a\nb", true},
        {"a\rb", true},         {"a\tb", true},         {"漢字", true},  // not in the file's code page
    };
    for (const Case& c : cases) {
        const QString why = FgNameRefusal(QString::fromUtf8(c.name));
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.name;
    }
    EXPECT_TRUE(FgNameRefusal("a=b").contains("="));
}

TEST(FgConfigRules, WholeNamesWithoutRegardToCase)
{
    const QStringList items = kBuiltIn + QStringList{"с_1000_-10dB_old", "Cfg"};
    EXPECT_EQ(FgFindName(items, "с_1000_-10dB", 5), -1);  // a part of a name is no match
    EXPECT_EQ(FgFindName(items, "С_1000_-10DB_OLD", 5), 5);
    EXPECT_EQ(FgFindName(items, "cfg"), 6);
    EXPECT_EQ(FgFindName(items, "синус", 5), -1);
    EXPECT_EQ(FgFindName(items, "СИНУС"), 0);
}

TEST(FgConfigRules, StoredListAndProposedNames)
{
    // The first five places are the built-ins' whatever they hold; then repeats, built-in
    // names, empty and unusable names go.
    EXPECT_EQ(FgStoredConfigNames(QStringList{"x", "y", "z", "u", "v", "A", "шум", "", "a", "b=c", " d", "B"}),
              (QStringList{"A", "B"}));
    EXPECT_EQ(FgStoredConfigNames(QStringList{"синус"}), QStringList{});
    EXPECT_EQ(FgProposedName("синус", false, "1000", "-10", "dB"), "с_1000_-10dB");
    EXPECT_EQ(FgProposedName("шум", false, "", "-10", "dB"), "ш__-10dB");
    EXPECT_EQ(FgProposedName("шF_500_0dB", true, "700", "+1,5", "dB"), "шF_700_+1,5dB");
    EXPECT_EQ(FgStateSuffix(true, "синус", 4), "_4");
    EXPECT_EQ(FgStateSuffix(false, "cfg", 0), "cfg_0");
}

// ---------------------------------------------------------------------------------------
// The window on the simulated card, with the oscilloscope's sliders faked through the hooks

struct FakeOsc {
    int db = -1, vol = 5, sweep = 7;  // TBdb hidden
    std::vector<std::array<int, 3>> sets;
};

class FgConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::audio::InstallSim(kv::SimOptions{});
        panel = std::make_unique<TF1>();
        F1 = panel.get();
        panel->show();
        ASSERT_FALSE(MixerError);
        fgSection = QStringLiteral("Fg") + panel->CardKey();
        ftunSection = QStringLiteral("Ftun") + panel->CardKey();
        Hooks().OscGetControls = [this](int& db, int& vol, int& sweep) {
            db = osc.db;
            vol = osc.vol;
            sweep = osc.sweep;
        };
        Hooks().OscSetControls = [this](int db, int vol, int sweep) { osc.sets.push_back({db, vol, sweep}); };
    }

    void TearDown() override
    {
        if (fg)
            fg->close();
        fg.reset();
        Hooks().OscGetControls = nullptr;
        Hooks().OscSetControls = nullptr;
        OscOpen = false;
        panel.reset();
        F1 = nullptr;
        BufGen = 6;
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

    // A master grid for the line input without load whose triangle items are -4, -6, -10 dB.
    void WriteGrid(const QString& levels = QStringLiteral("-2,2%&-4,2%&-8,2%&"))
    {
        kv::IniTransaction ini;
        ini.WriteString(ftunSection, "mixer_l0", levels);
        ini.WriteString(ftunSection, "mixerpos_l0", "65535%&50000%&40000%&");
        ini.WriteFloat(fgSection, "mixch20", -4.2);  // seen before: no report
        ini.Commit();
    }

    void Write(const std::vector<std::pair<const char*, const char*>>& keys)
    {
        kv::IniTransaction ini;
        for (const auto& [k, v] : keys)
            ini.WriteString(fgSection, QString::fromUtf8(k), QString::fromUtf8(v));
        ini.Commit();
    }

    QString FileText() const { return kv::fromCp1251(QByteArray::fromStdString(kvtest::readFile("metrology.ini"))); }
    bool Has(const QString& line) const { return FileText().contains(line + "\r\n"); }
    bool HasKey(const QString& key) const { return FileText().contains("\n" + key + "="); }

    void Select(int index)
    {
        fg->CBwf->setCurrentIndex(index);
        fg->CBwfChange(fg->CBwf);
    }

    kv::ScopedScriptedDialogs dialogs;
    std::unique_ptr<TF1> panel;
    std::unique_ptr<TFg> fg;
    QString fgSection, ftunSection;
    FakeOsc osc;
};

TEST_F(FgConfig, FirstOpenWithAnEmptyFileAndTheKeysItWrites)
{
    Open();
    EXPECT_EQ(fg->NclbTag, 2);
    EXPECT_TRUE(fg->Nclb_2->isChecked());
    EXPECT_TRUE(fg->N16d->isChecked());
    EXPECT_EQ(Items(fg->CBwf), kBuiltIn);
    EXPECT_EQ(fg->CBwf->currentIndex(), 0);
    EXPECT_EQ(fg->pos(), QPoint(20, 20));
    EXPECT_EQ(fg->TBfreq->value(), 1000);
    EXPECT_EQ(fg->TBfreq->maximum(), 36000);
    EXPECT_EQ(fg->efreq->text(), "500");
    EXPECT_FALSE(fg->Nsavosc->isEnabled());  // the oscilloscope is closed
    fg->TBfreq->setValue(3001);
    fg->NmidClick();  // range 1 sets 200
    fg->TBfreq->setValue(301);
    fg->NmixerClick(fg->Nwave);
    fg->TBwav->setValue(40000);
    fg->close();
    const QString key = fgSection;
    for (const char* line : {"Nclb=2", "Fgl=20", "Fgt=20", "N16d=1", "Cfnt=15780518", "Cosc=255", "Ctx=-16777208",
                             "Cviz=16711680", "Nbold=0", "CBwf_2=синус%&треугольник%&прямоугольник%&шум + F%&шум%&",
                             "CBwfind_2=0", "Nmax_2=1", "TBfreq_2=301", "Nmixer_2=0", "TBwavwv_2=40000", "NRn_2=0"})
        EXPECT_TRUE(Has(QString::fromUtf8(line))) << line << "\n" << FileText().toStdString();
    for (const char* absent : {"wf_2", "TBwavmx_2", "dtdb_2", "dtvol_2", "dtpnt_2"})
        EXPECT_FALSE(HasKey(QString::fromLatin1(absent))) << absent;

    Open();
    EXPECT_EQ(fg->NmaxTag, 1);
    EXPECT_TRUE(fg->Nmid->isChecked());
    EXPECT_EQ(fg->TBfreq->value(), 301);
    EXPECT_EQ(fg->efreq->text(), "150,5");
    EXPECT_TRUE(fg->Nwave->isChecked());
    EXPECT_EQ(fg->TBwav->value(), 40000);
}

// Save on the triangle, save again, load, rename and delete, with the oscilloscope's sliders.
TEST_F(FgConfig, SaveRenameLoadAndDeleteWithTheOscilloscope)
{
    WriteGrid();
    OscOpen = true;
    Open();
    ASSERT_TRUE(dialogs->shown.empty()) << dialogs->texts()[0].toStdString();
    EXPECT_TRUE(fg->Nsavosc->isEnabled());
    Select(1);
    fg->TBfreq->setValue(2000);
    fg->CBdb->setCurrentIndex(1);
    fg->CBdbChange();
    ASSERT_EQ(fg->CBdb->currentText(), "-6");
    fg->NsavClick(fg->Nsavosc);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].caption, "Сохранение");
    EXPECT_EQ(dialogs->shown[0].text, "Имя конфигурации");
    // Unattended input answers cancel: the input's default state is saved, nothing is added.
    EXPECT_EQ(fg->CBwf->count(), 5);
    EXPECT_TRUE(Has("TBfreq_2=2000"));

    dialogs->inputAnswers.push_back(QString("  т_1000_-6dB "));
    fg->NsavClick(fg->Nsavosc);
    ASSERT_EQ(fg->CBwf->count(), 6);
    EXPECT_EQ(fg->CBwf->currentIndex(), 5);
    EXPECT_EQ(fg->CBwf->itemText(5), "т_1000_-6dB");
    EXPECT_FALSE(fg->TBfreq->isEnabled());  // plays as stored
    EXPECT_FALSE(fg->Nsav->isEnabled());
    for (const char* line : {"CBwf_2=синус%&треугольник%&прямоугольник%&шум + F%&шум%&т_1000_-6dB%&", "wfт_1000_-6dB_2=1",
                             "Nmaxт_1000_-6dB_2=0", "TBfreqт_1000_-6dB_2=2000", "Nmixerт_1000_-6dB_2=1",
                             "TBwavmxт_1000_-6dB_2=1", "NRnт_1000_-6dB_2=0", "dtvolт_1000_-6dB_2=5",
                             "dtpntт_1000_-6dB_2=7"})
        EXPECT_TRUE(Has(QString::fromUtf8(line))) << line << "\n" << FileText().toStdString();
    EXPECT_FALSE(HasKey("dtdbт_1000_-6dB_2"));  // TBdb hidden

    // The same settings again: that configuration, without a question.
    Select(1);
    osc.db = 3;
    fg->TBfreq->setValue(2000);
    fg->CBdb->setCurrentIndex(1);
    fg->CBdbChange();
    dialogs->shown.clear();
    fg->NsavClick(fg->Nsavosc);
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(fg->CBwf->count(), 6);
    EXPECT_EQ(fg->CBwf->currentIndex(), 5);
    EXPECT_TRUE(Has("dtdbт_1000_-6dB_2=3"));

    // Loading it elsewhere: frequency, level step and the oscilloscope's positions.
    Select(0);
    fg->TBfreq->setValue(5000);
    fg->TBwav->setValue(2);
    osc.sets.clear();
    fg->CBwf->setCurrentIndex(4);
    fg->FormKeyDown(FgKeyNextWave);
    ASSERT_EQ(fg->CBwf->currentIndex(), 5);
    EXPECT_EQ(fg->TBfreq->value(), 2000);
    EXPECT_EQ(fg->CBdb->currentText(), "-6");
    EXPECT_EQ(FgWave.load(), 1);
    EXPECT_EQ(osc.sets, (std::vector<std::array<int, 3>>{{3, 5, 7}}));

    // Rename: the menu's question, refused names asked again, then the keys move.
    dialogs->shown.clear();
    dialogs->inputAnswers = {QString("синус"), QString("a=b"), QString(""), QString("Мой тр")};
    fg->NrenameClick();
    const std::vector<QString> texts = dialogs->texts();
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(dialogs->shown[0].caption, "Переименование");
    EXPECT_EQ(texts[0], "Новое имя конфигурации");
    EXPECT_EQ(texts[1], FgNameTakenMessage());
    EXPECT_EQ(texts[3], FgNameRefusal("a=b"));
    EXPECT_EQ(fg->CBwf->itemText(5), "Мой тр");
    EXPECT_FALSE(FileText().contains("т_1000_-6dB"));
    for (const char* line : {"CBwf_2=синус%&треугольник%&прямоугольник%&шум + F%&шум%&Мой тр%&", "wfМой тр_2=1",
                             "TBfreqМой тр_2=2000", "dtdbМой тр_2=3", "dtpntМой тр_2=7"})
        EXPECT_TRUE(Has(QString::fromUtf8(line))) << line;

    // With the oscilloscope closed its stored positions move along instead of being lost.
    OscOpen = false;
    dialogs->inputAnswers = {QString("Второй")};
    fg->NrenameClick();
    for (const char* line : {"dtdbВторой_2=3", "dtvolВторой_2=5", "dtpntВторой_2=7"})
        EXPECT_TRUE(Has(QString::fromUtf8(line))) << line;
    // ... and with it open again, its current positions are taken.
    OscOpen = true;
    osc.db = -1;
    osc.vol = 9;
    dialogs->inputAnswers = {QString("Третий")};
    fg->NrenameClick();
    EXPECT_TRUE(Has(QString::fromUtf8("dtvolТретий_2=9")));
    EXPECT_FALSE(HasKey(QString::fromUtf8("dtdbТретий_2")));

    // Delete: "синус" with the input's default state, the keys and the list entry gone.
    Write({{"TBfreq_2", "1234"}});
    fg->NdelClick();
    EXPECT_EQ(Items(fg->CBwf), kBuiltIn);
    EXPECT_EQ(fg->CBwf->currentIndex(), 0);
    EXPECT_EQ(fg->TBfreq->value(), 1234);
    EXPECT_TRUE(fg->TBfreq->isEnabled());
    EXPECT_FALSE(FileText().contains(QString::fromUtf8("Третий")));
}

// Whole names: a configuration whose name merely contains the proposal is not saved over.
TEST_F(FgConfig, ProposalMatchesWholeNamesOnly)
{
    Write({{"CBwf_2", "синус%&треугольник%&прямоугольник%&шум + F%&шум%&с_500_0dB_old%&"},
           {"TBfreqс_500_0dB_old_2", "777"}});
    Open();
    dialogs->inputAnswers = {QString("с_500_0dB_OLD"), QString("a%b"), std::nullopt};
    fg->NsavClick(fg->Nsav);  // the proposal с_500_0dB is asked for
    const std::vector<QString> texts = dialogs->texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], FgNameTakenMessage());  // the same name in other letter case
    EXPECT_EQ(texts[3], FgNameRefusal("a%b"));
    EXPECT_EQ(fg->CBwf->count(), 6);
    EXPECT_EQ(fg->CBwf->currentIndex(), 0);
    EXPECT_TRUE(Has(QString::fromUtf8("TBfreqс_500_0dB_old_2=777")));
}

// "X" and "C" between two configurations of different ranges and output controls.
TEST_F(FgConfig, EachConfigurationAppliesItsRangeAndControl)
{
    Write({{"CBwf_2", "синус%&треугольник%&прямоугольник%&шум + F%&шум%&A%&B%&"},
           {"wfA_2", "2"}, {"NmaxA_2", "1"}, {"TBfreqA_2", "300"}, {"NmixerA_2", "1"}, {"TBwavmxA_2", "30000"},
           {"wfB_2", "3"}, {"NmaxB_2", "2"}, {"TBfreqB_2", "50"}, {"NmixerB_2", "0"}, {"TBwavwvB_2", "20000"},
           {"CBwfind_2", "5"}});
    Open();
    EXPECT_EQ(fg->CBwf->currentIndex(), 5);
    struct Expect {
        int index, range, max, freq;
        bool master;
        int level, wave;
    };
    const Expect at[] = {{5, 1, 3600, 300, true, 30000, 2}, {6, 2, 360, 50, false, 20000, 3},
                         {5, 1, 3600, 300, true, 30000, 2}};
    for (int step = 0; step < 3; ++step) {
        const Expect& e = at[step];
        if (step == 1)
            fg->FormKeyDown(FgKeyNextWave);
        if (step == 2)
            fg->FormKeyDown(FgKeyPrevWave);
        ASSERT_EQ(fg->CBwf->currentIndex(), e.index) << step;
        EXPECT_EQ(fg->NmaxTag, e.range) << step;
        EXPECT_EQ(fg->TBfreq->maximum(), e.max) << step;
        EXPECT_EQ(fg->TBfreq->value(), e.freq) << step;
        EXPECT_EQ(fg->Nmixer->isChecked(), e.master) << step;
        EXPECT_EQ(fg->TBwav->value(), e.level) << step;
        EXPECT_EQ(FgWave.load(), e.wave) << step;
        EXPECT_EQ(fg->CBwfTag, e.wave) << step;
        // Locked: only its own range and control stay enabled.
        EXPECT_EQ(fg->Nmid->isEnabled(), e.range == 1) << step;
        EXPECT_EQ(fg->Nmin->isEnabled(), e.range == 2) << step;
        EXPECT_FALSE(fg->Nmax->isEnabled()) << step;
        EXPECT_EQ(fg->Nwave->isEnabled(), !e.master) << step;
        EXPECT_FALSE(fg->TBwav->isEnabled()) << step;
    }
    // Without the oscilloscope open its sliders are not touched.
    EXPECT_TRUE(osc.sets.empty());
}

// Re-saving a noise + F configuration with the oscilloscope keeps the "F" and takes the
// oscilloscope's current positions.
TEST_F(FgConfig, ResavingKeepsTheNoiseToneLetter)
{
    Write({{"CBwf_2", "синус%&треугольник%&прямоугольник%&шум + F%&шум%&шF_700_0dB%&"}, {"wfшF_700_0dB_2", "3"},
           {"TBfreqшF_700_0dB_2", "1400"}, {"dtvolшF_700_0dB_2", "1"}, {"dtpntшF_700_0dB_2", "2"},
           {"CBwfind_2", "5"}});
    OscOpen = true;
    Open();
    EXPECT_EQ(osc.sets, (std::vector<std::array<int, 3>>{{-1, 1, 2}}));
    fg->NsavClick(fg->Nsavosc);
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(fg->CBwf->itemText(5), "шF_700_0dB");
    for (const char* line : {"wfшF_700_0dB_2=3", "dtvolшF_700_0dB_2=5", "dtpntшF_700_0dB_2=7"})
        EXPECT_TRUE(Has(QString::fromUtf8(line))) << line << "\n" << FileText().toStdString();
}

// The menus: the configuration items by what exists and is selected, the oscilloscope item by
// the panel's service while the window shows.
TEST_F(FgConfig, MenuItems)
{
    Open();
    fg->PMenuPopup();
    EXPECT_FALSE(fg->Ndelall->isEnabled());
    EXPECT_FALSE(fg->Nrename->isEnabled());
    EXPECT_FALSE(fg->Ndel->isEnabled());
    panel->EnableFgSaveOsc(true);
    EXPECT_TRUE(fg->Nsavosc->isEnabled());
    dialogs->inputAnswers = {QString("one")};
    fg->NsavClick(fg->Nsav);
    fg->PMenuPopup();
    EXPECT_TRUE(fg->Ndelall->isEnabled());
    EXPECT_TRUE(fg->Nrename->isEnabled());
    EXPECT_TRUE(fg->Ndel->isEnabled());
    Select(2);
    fg->PMenuPopup();
    EXPECT_TRUE(fg->Nrename->isEnabled());  // they keep their state on a built-in waveform
    fg->NrenameClick();                     // and do nothing there
    fg->NdelClick();
    EXPECT_EQ(fg->CBwf->count(), 6);
    fg->Ndelall->trigger();
    EXPECT_EQ(Items(fg->CBwf), kBuiltIn);
    EXPECT_FALSE(FileText().contains("one"));
    panel->EnableFgSaveOsc(false);
    EXPECT_FALSE(fg->Nsavosc->isEnabled());
    fg->close();
    panel->EnableFgSaveOsc(true);  // not showing: no effect
    EXPECT_FALSE(fg->Nsavosc->isEnabled());
    OscOpen = true;
    fg->show();
    EXPECT_TRUE(fg->Nsavosc->isEnabled());

    // Once, by hand: KOLVANE_SCREENSHOT=<file> saves the window with its menu open.
    if (const char* shot = std::getenv("KOLVANE_SCREENSHOT")) {
        dialogs->inputAnswers = {QString("с_500_0dB")};
        fg->NsavClick(fg->Nsav);
        fg->PMenu->popup(fg->mapToGlobal(QPoint(10, 10)));
        kvtest::waitUntil([] { return false; }, 300);
        QPixmap window = fg->grab();
        QPixmap menu = fg->PMenu->grab();
        QPixmap both(window.width() + menu.width(), std::max(window.height(), menu.height()));
        both.fill(Qt::white);
        QPainter p(&both);
        p.drawPixmap(0, 0, window);
        p.drawPixmap(window.width(), 0, menu);
        p.end();
        both.save(QString::fromLocal8Bit(shot));
        fg->PMenu->hide();
    }
}

// A grid re-calibrated while configurations exist, opened with one of them selected: the report,
// the configurations gone, "синус" with the input's default state.
TEST_F(FgConfig, GridChangeDeletesTheInputsConfigurations)
{
    WriteGrid();
    Write({{"CBwf_2", "синус%&треугольник%&прямоугольник%&шум + F%&шум%&A%&"}, {"TBfreqA_2", "300"},
           {"wfA_2", "1"}, {"TBfreq_2", "4000"}, {"CBwfind_2", "5"},
           {"CBwf_1", "синус%&треугольник%&прямоугольник%&шум + F%&шум%&M%&"}, {"TBfreqM_1", "900"}});
    {
        kv::IniTransaction ini;
        ini.WriteString(ftunSection, "mixer_l0", "-2%&-4,5%&-8%&");  // calibrated anew
        ini.Commit();
    }
    Open();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "Сетка выходных уровней имя - \"линейный вход\":\n\rдиапазон R:\n\r"
                                   "регулятор \"mixer\" - без нагрузки > подключение\n\r"
                                   "все данные по конфигурациям будут удалены");
    EXPECT_EQ(Items(fg->CBwf), kBuiltIn);
    EXPECT_EQ(fg->CBwf->currentIndex(), 0);
    EXPECT_EQ(fg->TBfreq->value(), 4000);
    EXPECT_EQ(FgWave.load(), 0);
    EXPECT_EQ(fg->CBwfTag, 0);
    EXPECT_EQ(fg->CBdb->itemText(1), "-4,5");  // sine lists, not the triangle's
    EXPECT_TRUE(Has("mixch20=-4,5"));
    EXPECT_FALSE(HasKey("TBfreqA_2"));
    EXPECT_FALSE(HasKey("wfA_2"));
    // Another input's configurations are not touched.
    EXPECT_TRUE(Has("TBfreqM_1=900"));
    Reopen();
    EXPECT_TRUE(dialogs->shown.empty());
}

// Each input keeps its own default state; an input change stores the old one first.
TEST_F(FgConfig, DefaultStatePerInput)
{
    Open();
    fg->TBfreq->setValue(3000);
    fg->NclbClick(fg->Nclb_1);
    EXPECT_EQ(fg->TBfreq->value(), 1000);
    EXPECT_TRUE(Has("TBfreq_2=3000"));
    fg->TBfreq->setValue(700);
    fg->NclbClick(fg->Nclb_2);
    EXPECT_EQ(fg->TBfreq->value(), 3000);
    EXPECT_TRUE(Has("TBfreq_1=700"));
}

// Stored values that are no numbers, out of range, or names no key can hold read sensibly.
TEST_F(FgConfig, BadStoredValues)
{
    struct Case {
        const char* nclb;
        const char* index;
    };
    for (const Case c : {Case{"7", "99"}, Case{"abc", "x"}, Case{"-1", "-3"}, Case{"3", "5"}}) {
        std::remove("metrology.ini");
        Write({{"Nclb", c.nclb}, {"CBwfind_2", c.index}, {"Nmax_2", "9"}, {"TBfreq_2", "1e3"}, {"NRn_2", "-3"},
               {"Nmixer_2", "zz"}, {"TBwavmx_2", "99999"}, {"Fgl", "q"}, {"N16d", "?"}, {"Cfnt", "$FF"}});
        Open();
        EXPECT_EQ(fg->NclbTag, 2) << c.nclb;
        EXPECT_TRUE(fg->Nclb_2->isChecked()) << c.nclb;
        EXPECT_EQ(fg->windowTitle(), " Генератор [лин. вход]");
        EXPECT_EQ(fg->CBwf->currentIndex(), 0) << c.index;
        EXPECT_EQ(fg->NmaxTag, 0);
        EXPECT_EQ(fg->TBfreq->value(), 1000);
        EXPECT_EQ(fg->NRnTag, 0);
        EXPECT_TRUE(fg->Nmixer->isChecked());
        EXPECT_EQ(fg->TBwav->value(), 65535);
        EXPECT_EQ(fg->x(), 20);
        EXPECT_TRUE(fg->N16d->isChecked());
        fg->close();
        EXPECT_TRUE(Has("Cfnt=255")) << FileText().toStdString();  // "$FF" is hexadecimal
        EXPECT_TRUE(Has("Nclb=2"));
        fg.reset();
    }

    // The list: repeats, built-in names and names no key can hold are dropped; a name without
    // keys and a configuration with a waveform out of range play as the sine at the defaults.
    std::remove("metrology.ini");
    Write({{"CBwf_2", "синус%&треугольник%&прямоугольник%&шум + F%&шум%&A%&шум%&a%&b=c%&[s]%&Z%&"},
           {"wfZ_2", "17"}, {"NmaxZ_2", "2"}, {"CBwfind_2", "6"}});
    Open();
    EXPECT_EQ(Items(fg->CBwf), (kBuiltIn + QStringList{"A", "Z"}));
    EXPECT_EQ(fg->CBwf->currentIndex(), 6);
    EXPECT_EQ(FgWave.load(), FgSine);
    EXPECT_EQ(fg->NmaxTag, 2);
    EXPECT_EQ(fg->TBfreq->value(), 20);  // Max 360 div 36 would be 10: the slider's floor
    fg->FormKeyDown(FgKeyPrevWave);
    EXPECT_EQ(fg->CBwf->currentIndex(), 5);
    EXPECT_EQ(FgWave.load(), FgSine);
    EXPECT_EQ(fg->TBfreq->value(), 1000);
}

// A close killed at any moment: the file holds all of one close's keys (the window's and its
// default state's) or all of the one before, never some of each. A card without a clock
// thread, so that the forked children have all of it.
TEST(FgClose, AKilledCloseLeavesAllOfItOrNoneOfIt)
{
    kv::ScopedScriptedDialogs dialogs;
    kv::SimOptions o;
    o.manualClock = true;
    kv::audio::InstallSim(o);
    auto panel = std::make_unique<TF1>();
    F1 = panel.get();
    panel->show();
    ASSERT_FALSE(MixerError);
    const QString section = QStringLiteral("Fg") + panel->CardKey();
    auto fg = std::make_unique<TFg>();
    // Close number i: the place from the window's keys, frequency and control from its state.
    auto close = [&](int i) {
        fg->show();
        const int k = i % 400;
        fg->move(100 + k, 200 + k);
        fg->TBfreq->setValue(1000 + k);
        fg->NmixerClick(k % 2 ? fg->Nwave : fg->Nmixer);
        fg->close();
    };
    const kvtest::KillReport kills = kvtest::killDuringSaves(
        100, close, [&]() -> std::string {
            const kv::IniFile ini;
            const int k = ini.ReadInteger(section, "Fgl", -1) - 100;
            if (k < 0)
                return "no close in the file";
            const bool whole = ini.ReadInteger(section, "Fgt", -1) == 200 + k
                               && ini.ReadInteger(section, "TBfreq_2", -1) == 1000 + k
                               && ini.ReadInteger(section, "Nmixer_2", -1) == (k % 2 ? 0 : 1)
                               && ini.ValueExists(section, "CBwf_2") && ini.ValueExists(section, "CBwfind_2");
            return whole ? "" : "keys of two closes";
        });
    std::printf("kills during the generator's close:\n%s", kills.summary().c_str());
    EXPECT_EQ(kills.rounds, 100);
    EXPECT_EQ(kills.wrong(), 0) << kills.summary();
    fg.reset();
    panel.reset();
    F1 = nullptr;
}

}  // namespace
