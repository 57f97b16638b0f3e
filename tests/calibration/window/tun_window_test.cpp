// The calibration window through its handlers, on the simulated card bound by the panel.
#include "calibration/tun_window.h"

#include "app/font_size.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>

namespace {

const QString Section = QStringLiteral("FtunSim Loopback ;virtual;");

// Dialog texts as one readable line, for comparing.
std::string Texts(const std::vector<QString>& texts)
{
    QStringList l(texts.begin(), texts.end());
    return l.join(QStringLiteral(" | ")).toStdString();
}

// Recording destination of the simulated card: selection control and the source volumes.
constexpr int RecDest = 1;
int Selection(kv::SimCard* c) { return c->ControlValue(0, RecDest, -1, 0).value_or(-9); }

class TunWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::setTimeScale(10);
        kv::audio::InstallSim(kv::SimOptions{});
        card = kv::audio::CurrentSimCard();
        InvertMic20dB[0] = 0;
        EnteredLevel = 775.0;
        TunAmplitude = 32767.0;
        TunGenCorrection = 0;
    }
    void Open()
    {
        ASSERT_TRUE(kvtest::openTunWindows()) << "the mixer did not open";
    }
    void TearDown() override
    {
        kvtest::closeTunWindows();
        kv::setTimeScale(1);
    }
    void UseFixture()
    {
        std::filesystem::copy_file(kvtest::dataDir() / "calibration" / "metrology.ini", "metrology.ini");
    }

    kv::SimCard* card = nullptr;
    kv::ScopedScriptedDialogs dialogs;
};

TEST_F(TunWindowTest, OpeningAppliesTheLineInput)
{
    UseFixture();
    Open();
    EXPECT_EQ(Ftun->RBwaveTag, tiLine);
    EXPECT_TRUE(Ftun->RBline->isChecked());
    EXPECT_EQ(Selection(card), 2);
    EXPECT_EQ(card->ControlValue(0, RecDest, 2, 0).value(), 65535);
    EXPECT_EQ(Ftun->TBosc->minimum(), 0) << "the line grid puts the slider in grid mode";
    EXPECT_EQ(Ftun->TBosc->maximum(), 2);
    EXPECT_EQ(Ftun->TBosc->value(), 0);
    EXPECT_EQ(Ftun->LBline->count(), 3);
    EXPECT_EQ(Ftun->LBlineTag, TunListState::Complete);
    EXPECT_EQ(Ftun->LBmixer->item(1)->text(), QStringLiteral("-3,01db  [548,03mv] = 64000"));
    EXPECT_EQ(Ftun->Lmixer->text(), QStringLiteral("шагов-3"));
    EXPECT_EQ(Ftun->CBR->itemText(0), QStringLiteral("без нагрузки [mixer] [wave]"));
    EXPECT_EQ(Ftun->CBR->itemText(3), QStringLiteral("600 ом [mixer]"));
    EXPECT_EQ(Ftun->CBR->itemText(6), QStringLiteral("50 ом [wave]"));
    EXPECT_EQ(Ftun->CBR->currentIndex(), 0);
    EXPECT_DOUBLE_EQ(TunAmplitude.load(), 31000.0) << "gendig_l0 sets the amplitude sliders";
    EXPECT_TRUE(Ftun->windowTitle().contains(QStringLiteral("Sim Loopback [virtual]")));
}

TEST_F(TunWindowTest, TraceTextsFollowTheProgramFontSize)
{
    Open();
    const int before = ProgramFontSize;
    EXPECT_EQ(Ftun->TraceFontSize, before);
    ProgramFontSize = before == 11 ? 10 : 11;
    F1->ApplyFontToAllForms(); // a new size chosen on the panel while the window is open
    EXPECT_EQ(Ftun->TraceFontSize, ProgramFontSize);
    ProgramFontSize = before;
}

TEST_F(TunWindowTest, InputChoiceWritesTheRecordingSelection)
{
    UseFixture();
    Open();
    struct Case {
        const char* name;
        QRadioButton* TFtun::*button;
        int tag, selection, volumeConn;
        bool loadChoice;
    } cases[] = {
        {"microphone", &TFtun::RBmic, tiMic, 1, 1, true},
        {"wave", &TFtun::RBwave, tiWave, 0, 0, false},
        {"line", &TFtun::RBline, tiLine, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(card->SetControlValue(0, RecDest, c.volumeConn, 0, 30000));
        (Ftun->*c.button)->setChecked(true); // runs its click handler
        EXPECT_EQ(Ftun->RBwaveTag, c.tag);
        EXPECT_EQ(Selection(card), c.selection);
        // Every input of the fixture has a grid: the slider shows a step and the control is on it.
        const TunInputCell cell = TunInputGridCell(c.tag, Ftun->CB20dbTag);
        const std::vector<int>& pos = TunGrids.pos[cell.row][cell.column];
        ASSERT_EQ(Ftun->TBosc->maximum(), int(pos.size()) - 1);
        ASSERT_GE(Ftun->TBosc->value(), 0);
        EXPECT_EQ(card->ControlValue(0, RecDest, c.volumeConn, 0).value(), pos[Ftun->TBosc->value()]);
        EXPECT_EQ(Ftun->CBR->isEnabled(), c.loadChoice);
        EXPECT_TRUE(Ftun->Labmic->font().bold() == (c.tag == tiMic));
    }
    EXPECT_TRUE(dialogs->texts().empty());
}

TEST_F(TunWindowTest, InputChoiceWithoutGridsShowsTheControl)
{
    Open();
    Ftun->TBosc->setValue(-65535);
    // With the slider at its lower end the choice shows the control and writes nothing; with
    // the slider elsewhere the load first puts it there, which sets the new input to 65535.
    struct Case {
        int conn;
        QRadioButton* TFtun::*button;
        int slider, control;
    } cases[] = {{1, &TFtun::RBmic, -30000, 30000}, {0, &TFtun::RBwave, -65535, 65535}, {2, &TFtun::RBline, -30000, 30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conn);
        ASSERT_TRUE(card->SetControlValue(0, RecDest, c.conn, 0, 30000));
        (Ftun->*c.button)->setChecked(true);
        EXPECT_EQ(Ftun->TBosc->minimum(), -65535);
        EXPECT_EQ(Ftun->TBosc->value(), c.slider);
        EXPECT_EQ(card->ControlValue(0, RecDest, c.conn, 0).value(), c.control);
    }
}

TEST_F(TunWindowTest, Plus20dBSwitchWithAndWithoutInversion)
{
    UseFixture();
    for (int invert : {0, 1}) {
        SCOPED_TRACE(invert ? "inverted" : "plain");
        InvertMic20dB[0] = static_cast<unsigned char>(invert);
        if (!F1) {
            F1 = new TF1;
            F1->show();
            Ftun = new TFtun;
        }
        ASSERT_TRUE(card->SetControlValue(0, RecDest, 1, 1, invert ? 0 : 1)); // reads as "on"
        Ftun->show();
        EXPECT_TRUE(Ftun->CB20db->isChecked());
        EXPECT_EQ(Ftun->CB20dbTag, MicSlot20dB);
        EXPECT_EQ(Ftun->LBmic->count(), 3) << "mic_4 is the grid of the switched slot";

        Ftun->CB20db->setChecked(false);
        EXPECT_EQ(card->ControlValue(0, RecDest, 1, 1).value(), invert ? 1 : 0);
        EXPECT_EQ(Ftun->CB20dbTag, MicSlotPlain);
        EXPECT_EQ(Ftun->LBmic->count(), 2) << "mic_1";
        EXPECT_EQ(Ftun->Labmic->text(), QStringLiteral("микр. вх."));
        Ftun->CB20db->setChecked(true);
        EXPECT_EQ(card->ControlValue(0, RecDest, 1, 1).value(), invert ? 0 : 1);
        EXPECT_EQ(Ftun->Labmic->text(), QStringLiteral("микр.+20dB"));
        Ftun->close();
    }
}

TEST_F(TunWindowTest, LevelEntryInMillivoltsAndDecibels)
{
    Open();
    struct Case {
        const char* name;
        bool db;
        const char* typed;
        const char* shown;
        double level;
    } cases[] = {
        {"minus refused in mV", false, "-5", "5", 5.0},
        {"minus kept in dB", true, "-5", "-5", -5.0},
        {"decimal comma", false, "12,5", "12,5", 12.5},
        {"letters dropped", false, "1a2", "12", 12.0},
        {"empty is 775 mV", false, "", "", 775.0},
        {"lone minus is 0 dB", true, "-", "-", 0.0},
        {"empty is 0 dB", true, "", "", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const QSignalBlocker b(c.db ? static_cast<QObject*>(Ftun->RBdb) : Ftun->RBmv);
            (c.db ? Ftun->RBdb : Ftun->RBmv)->setChecked(true);
        }
        Ftun->Elevel->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(Ftun->Elevel->text(), QString::fromUtf8(c.shown));
        EXPECT_DOUBLE_EQ(EnteredLevel, c.level);
    }
    // A text that is no number yet keeps the previous level.
    Ftun->Elevel->setText(QStringLiteral("-3"));
    Ftun->Elevel->setText(QStringLiteral("-,"));
    EXPECT_DOUBLE_EQ(EnteredLevel, -3.0);
    EXPECT_TRUE(dialogs->texts().empty());

    // Switching the unit converts the entered level.
    Ftun->RBmv->setChecked(true);
    EXPECT_NEAR(EnteredLevel, 548.658, 0.001);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("548,66"));
    Ftun->Elevel->setText(QStringLiteral("775"));
    Ftun->RBdb->setChecked(true);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("0"));
    EXPECT_DOUBLE_EQ(EnteredLevel, 0.0);
}

// Typed on the keyboard, a decimal point is the decimal separator: the meter's 763.62 is
// 763,62 mV, not 76362.
TEST_F(TunWindowTest, TypedDecimalPointInTheLevelEntry)
{
    Open();
    struct Case {
        bool db;
        const char* typed;
        const char* shown;
        double level;
    } cases[] = {
        {false, "763.62", "763,62", 763.62},
        {true, "-3.5", "-3,5", -3.5},
        {false, "1.2.3", "1,23", 1.23},
        {false, "0,5.", "0,5", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        (c.db ? Ftun->RBdb : Ftun->RBmv)->click();
        Ftun->Elevel->clear();
        QTest::keyClicks(Ftun->Elevel, QString::fromUtf8(c.typed));
        EXPECT_EQ(Ftun->Elevel->text(), QString::fromUtf8(c.shown));
        EXPECT_DOUBLE_EQ(EnteredLevel, c.level);
    }
    // The keypad's decimal key types a point or a comma by the keyboard's locale: both count.
    Ftun->RBmv->click();
    Ftun->Elevel->clear();
    QTest::keyClicks(Ftun->Elevel, QStringLiteral("12"));
    QTest::keyClick(Ftun->Elevel, Qt::Key_Period, Qt::KeypadModifier);
    QTest::keyClicks(Ftun->Elevel, QStringLiteral("5"));
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("12,5"));
    EXPECT_DOUBLE_EQ(EnteredLevel, 12.5);
    EXPECT_TRUE(dialogs->texts().empty()) << Texts(dialogs->texts());
}

TEST_F(TunWindowTest, ClickingTheCheckedUnitAgainKeepsTheLevel)
{
    Open();
    Ftun->Elevel->setText(QStringLiteral("500"));
    Ftun->RBmv->click(); // a user click on the unit already checked
    EXPECT_DOUBLE_EQ(EnteredLevel, 500.0);
    EXPECT_EQ(Ftun->Elevel->text(), QStringLiteral("500"));
    Ftun->RBdb->click();
    EXPECT_NEAR(EnteredLevel, -3.807, 0.001);
    const QString db = Ftun->Elevel->text();
    Ftun->RBdb->click();
    EXPECT_NEAR(EnteredLevel, -3.807, 0.001);
    EXPECT_EQ(Ftun->Elevel->text(), db);
    Ftun->RBmv->click();
    EXPECT_NEAR(EnteredLevel, 500.0, 0.01);
}

TEST_F(TunWindowTest, CalibrateRefusesALevelNoCardGivesInEitherUnit)
{
    Open();
    const QString range = QStringLiteral(" звуковая карта дать не может.\n\r"
                                         "Допустимо от 1 mV до 24000 mV (от -57,78 dB до 29,81 dB).\n\r"
                                         "Проверьте единицы измерения (mV или dB)");
    struct Case {
        bool db;
        const char* typed;
        const char* shown; // the level as the message names it; nullptr: taken
    } cases[] = {
        {true, "1000", "1000 dB"},  // a meter reading in mV left in the dB entry
        {true, "30", "30 dB"},
        {true, "-60", "-60 dB"},
        {false, "25000", "25000 mV"},
        {false, "0,5", "0,5 mV"},
        {true, "29,82", "29,82 dB"},   // 24005 mV
        {true, "-57,79", "-57,79 dB"}, // 0,9993 mV
        {false, "24000,01", "24000,01 mV"},
        {false, "0,99", "0,99 mV"},
        {true, "29,8", nullptr},
        {true, "-57,7", nullptr},
        {false, "24000", nullptr},
        {false, "1", nullptr},
    };
    QString refusal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs->shown.clear();
        kvtest::typeLevel(c.db, QString::fromUtf8(c.typed));
        Ftun->Proc.TunBaseDb = 99;
        Ftun->SBsaveClick();
        if (c.shown) {
            if (!dialogs->texts().empty())
                refusal = dialogs->texts().back();
            EXPECT_EQ(Texts(dialogs->texts()),
                      (QStringLiteral("Уровень выходного сигнала ") + QString::fromUtf8(c.shown) + range).toStdString());
            EXPECT_EQ(Ftun->Proc.TunBaseDb, 99) << "nothing is taken";
        } else {
            EXPECT_TRUE(dialogs->texts().empty()) << Texts(dialogs->texts());
            EXPECT_NE(Ftun->Proc.TunBaseDb, 99);
        }
    }
    // Every figure the refusal names is a level it takes, typed in its own unit.
    const QRegularExpression figures(QStringLiteral("от (\\S+) mV до (\\S+) mV \\(от (\\S+) dB до (\\S+) dB\\)"));
    const QRegularExpressionMatch named = figures.match(refusal);
    ASSERT_TRUE(named.hasMatch());
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(named.captured(i).toStdString());
        dialogs->shown.clear();
        kvtest::typeLevel(i > 2, named.captured(i));
        Ftun->Proc.TunBaseDb = 99;
        Ftun->SBsaveClick();
        EXPECT_TRUE(dialogs->texts().empty()) << Texts(dialogs->texts());
        EXPECT_NE(Ftun->Proc.TunBaseDb, 99);
    }
}

// The room a line edit gives its text before it scrolls it (QLineEdit's paint rule: the contents
// rect less its text margins and 2 px each side; the text, its cursor and the font's overhangs).
int TextRoom(const QLineEdit* e)
{
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
    return r.width() - 2 * 2;
}

int TextNeeds(const QLineEdit* e, const QString& text)
{
    const QFontMetrics fm(e->font());
    return fm.horizontalAdvance(text) + 1 + std::max(0, -fm.minLeftBearing()) + std::max(0, -fm.minRightBearing());
}

// The level entry shows a level whole, the first digit included, at every program font size: the
// no-load reading every first calibration types ("1000,00"), the largest level it takes with a
// meter's two decimals, and the lowest in dB.
TEST_F(TunWindowTest, TheLevelEntryShowsTheWidestLevelWholeAtEveryFontSize)
{
    const int before = ProgramFontSize;
    const QStringList levels = {QStringLiteral("1000,00"), QStringLiteral("24000,00"), QStringLiteral("-57,78")};
    Open();
    for (int size = ProgramFontSizeMin; size <= ProgramFontSizeMax; ++size) {
        SCOPED_TRACE(size);
        ProgramFontSize = size;
        // Opened at this size, and changed to it while open.
        kvtest::closeTunWindow();
        F1->ApplyFontToAllForms();
        kvtest::openTunWindow();
        for (bool reopened : {true, false}) {
            SCOPED_TRACE(reopened ? "opened at the size" : "the size chosen while open");
            if (!reopened) {
                ProgramFontSize = size == ProgramFontSizeMax ? ProgramFontSizeMin : ProgramFontSizeMax;
                F1->ApplyFontToAllForms();
                QApplication::processEvents();
                ProgramFontSize = size;
                F1->ApplyFontToAllForms();
            }
            QApplication::processEvents();
            ASSERT_EQ(Ftun->Elevel->font().pointSize(), size);
            for (const QString& level : levels) {
                Ftun->Elevel->setText(level);
                EXPECT_LE(TextNeeds(Ftun->Elevel, level), TextRoom(Ftun->Elevel)) << level.toStdString();
            }
        }
    }
    // With KOLVANE_SCREENSHOT_LEVEL set (under xvfb-run with QT_QPA_PLATFORM=xcb): the entry at
    // the largest size, holding the no-load reading.
    if (const QByteArray path = qgetenv("KOLVANE_SCREENSHOT_LEVEL"); !path.isEmpty()) {
        Ftun->Elevel->setText(QStringLiteral("1000,00"));
        Ftun->raise();
        kvtest::waitUntil([] { return false; }, 300);
        EXPECT_TRUE(Ftun->Panel1->grab().save(QString::fromLocal8Bit(path)));
    }
    ProgramFontSize = before;
    F1->ApplyFontToAllForms();
}

TEST_F(TunWindowTest, CorrectionsFoldIntoTheStoredAmplitudes)
{
    UseFixture();
    Open();
    Ftun->SBsave->setEnabled(true); // as the procedure does once it may calibrate
    Ftun->PCdevChange();
    ASSERT_TRUE(Ftun->SEosc->isEnabled());
    ASSERT_TRUE(Ftun->SEgen->isEnabled());
    EXPECT_EQ(Ftun->Lnamin->text(), QStringLiteral("коррекция для  \"лин. вх.\""));
    EXPECT_EQ(Ftun->Lnamout->text(), QStringLiteral("коррекция сетка \"без нагрузки\""));

    Ftun->SEosc->setValue(100);
    Ftun->SEgen->setValue(50);
    EXPECT_EQ(TunGenCorrection, 50);
    Ftun->BcorsaveClick();
    EXPECT_EQ(TunOscDig[2], 20900);
    EXPECT_EQ(TunGenDig[0], 31050);
    EXPECT_DOUBLE_EQ(TunAmplitude.load(), 31050.0);
    EXPECT_EQ(Ftun->SEosc->value(), 0);
    EXPECT_EQ(Ftun->SEgen->value(), 0);
    EXPECT_EQ(TunGenCorrection, 0);
    kv::IniFile ini;
    EXPECT_EQ(ini.ReadInteger(Section, "oscdig_2", 0), 20900);
    EXPECT_EQ(ini.ReadInteger(Section, "gendig_l0", 0), 31050);
    EXPECT_EQ(ini.ReadString(Section, "mixer_l0", ""), QStringLiteral("0,5%&-3,01%&-6%&"));

    // A correction beyond full scale is refused.
    Ftun->SetAmplitudeSlidersForTest(32700);
    Ftun->SEgen->setValue(200);
    EXPECT_EQ(Ftun->SEgen->value(), 67);
    EXPECT_EQ(TunGenCorrection, 67);

    // The amplitude raised after the correction was set: the stored amplitude stops at full scale.
    Ftun->SetAmplitudeSlidersForTest(32767);
    EXPECT_EQ(TunGenCorrection, 67);
    Ftun->BcorsaveClick();
    EXPECT_EQ(TunGenDig[0], 32767);
    EXPECT_DOUBLE_EQ(TunAmplitude.load(), 32767.0);
    EXPECT_EQ(ini.ReadInteger(Section, "gendig_l0", 0), 32767);
}

TEST_F(TunWindowTest, CableDrawingShowsTheLoadAndTheCalibratedLoads)
{
    UseFixture();
    Open();
    auto dark = [](const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 100; };
    auto green = [](const QImage& img, int x, int y) {
        const QColor c = img.pixelColor(x, y);
        return c.green() > 100 && c.red() < 60 && c.blue() < 60;
    };
    struct Case {
        int load, contactX;
    } cases[] = {{0, 250}, {3, 145}, {6, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        Ftun->CBR->setCurrentIndex(c.load);
        const QImage img = Ftun->PntB->grab().toImage();
        ASSERT_EQ(img.size(), QSize(537, 259));
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(dark(img, 35 * i + 5, 27), 35 * i + 5 == c.contactX) << "contact " << i;
    }
    // Loads 0, 3 and 6 of the line input have output grids: contacts 7, 4 and 1 are green.
    const QImage img = Ftun->PntB->grab().toImage();
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(green(img, 35 * i + 5, 58), i == 7 || i == 4 || i == 1) << "contact " << i;
}

TEST_F(TunWindowTest, UncalibratedCorrectionPage)
{
    Open();
    Ftun->PCdevChange();
    EXPECT_FALSE(Ftun->SEgen->isEnabled());
    EXPECT_EQ(Ftun->Lnamin->text(), QStringLiteral("отключено"));
    Ftun->SBsave->setEnabled(true);
    Ftun->PCdevChange();
    EXPECT_EQ(Ftun->Lnamin->text(), QStringLiteral("не откалибровано"));
    EXPECT_FALSE(Ftun->Bcorsave->isEnabled());
}

TEST_F(TunWindowTest, CloseWhileRunning)
{
    UseFixture();
    Open();
    Ftun->SBstartClick();
    EXPECT_EQ(Ftun->SBstart->text(), QStringLiteral("стоп"));
    ASSERT_TRUE(kvtest::waitUntil([] { return TunGenRunning && TunOscRunning; }));
    ASSERT_TRUE(kvtest::waitUntil([] { return TunMeasuredAmp > 1 || TunDrawIndex >= 0; }));
    Ftun->close();
    EXPECT_TRUE(TunRig::Idle());
    EXPECT_EQ(Ftun->SBstartTag, TunRunTag::Stopped);
    EXPECT_EQ(Ftun->SBstart->text(), QStringLiteral("пуск"));
    EXPECT_TRUE(TunLevelGrid[grLine][0].empty()) << "closing empties the grids";
    EXPECT_EQ(Ftun->Tag, 0);
    Ftun->FormClose(); // a second close finds nothing to do
    EXPECT_TRUE(dialogs->texts().empty());
}

TEST_F(TunWindowTest, FailedOpenShowsStartAgain)
{
    Open();
    dialogs->holdMs = 100; // the box stays open while the tone thread runs on
    for (bool failOut : {false, true}) {
        SCOPED_TRACE(failOut ? "output busy" : "input busy");
        dialogs->shown.clear();
        kv::SimFaults f;
        f.waveOutOpen = failOut;
        f.waveInOpen = !failOut;
        card->SetFaults(f);
        Ftun->SBstartClick();
        ASSERT_TRUE(kvtest::waitUntil([&] { return !dialogs->shown.empty() && Ftun->SBstartTag == TunRunTag::Stopped; }));
        ASSERT_TRUE(kvtest::waitUntil([] { return TunRig::Idle(); }));
        EXPECT_EQ(Ftun->SBstart->text(), QStringLiteral("пуск"));
        EXPECT_EQ(Texts(dialogs->texts()), Texts({TunOpenErrorText}));
    }
    card->SetFaults({});
    Ftun->close();
    EXPECT_FALSE(Ftun->isVisible());
    EXPECT_EQ(dialogs->texts().size(), 1u);
}

// Boxes that stay open for the given times, one after the other (then holdMs), as a user
// answers the box on top first and the one below it later.
class HeldBoxes : public kv::ScriptedDialogs {
public:
    std::deque<int> holds;
    void message(const QString& text, kv::MessageKind kind, const QString& caption) override
    {
        if (!holds.empty()) {
            holdMs = holds.front();
            holds.pop_front();
        }
        ScriptedDialogs::message(text, kind, caption);
    }
};

TEST_F(TunWindowTest, BothDevicesBusyWithBoxesThatStayOpen)
{
    // The generator and the oscilloscope hold both devices: each rig thread shows its box, the
    // second one while the first is still open, and the first is answered last.
    Open();
    auto owned = std::make_unique<HeldBoxes>();
    HeldBoxes& boxes = *owned;
    boxes.holds = {600, 50};
    boxes.holdMs = 50;
    auto previous = kv::setDialogs(std::move(owned));
    kv::SimFaults f;
    f.waveOutOpen = true;
    f.waveInOpen = true;
    card->SetFaults(f);
    Ftun->SBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([&] { return boxes.texts().size() >= 2 && TunRig::Idle(); }, 20000));
    ASSERT_TRUE(kvtest::waitUntil([&] { return Ftun->SBstartTag == TunRunTag::Stopped; }));
    EXPECT_EQ(Ftun->SBstart->text(), QStringLiteral("пуск"));
    Ftun->close(); // nothing of the run is left to wait for
    EXPECT_EQ(Texts(boxes.texts()), Texts({TunOpenErrorText, TunOpenErrorText}))
        << "no time-out box: both threads ended once their boxes were closed";
    EXPECT_GE(card->FaultsStruck(), 2);

    // The devices free again: a new run starts.
    card->SetFaults({});
    Ftun->show();
    Ftun->SBstartClick();
    EXPECT_TRUE(kvtest::waitUntil([] { return TunGenRunning && TunOscRunning; }));
    Ftun->close();
    EXPECT_TRUE(TunRig::Idle());
    EXPECT_EQ(boxes.texts().size(), 2u);
    kv::setDialogs(std::move(previous));
}

TEST_F(TunWindowTest, UnreadableGridIsNamedAndKept)
{
    UseFixture();
    kv::IniFile ini;
    ini.WriteString(Section, "mixer_l3", "-1%&-4.5%&");
    dialogs->holdMs = 50; // the opening goes on under the open box
    Open();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts()[0].contains(QStringLiteral("mixer_l3")));
    EXPECT_EQ(Ftun->CBR->itemText(3), QStringLiteral("600 ом"));
    const std::string before = kvtest::readFile("metrology.ini");
    Ftun->CBR->setCurrentIndex(3);
    Ftun->CBRChange();
    Ftun->SaveGrids();
    EXPECT_EQ(kvtest::readFile("metrology.ini"), before);
}

} // namespace

namespace {

// The looped-back tone drawn on the trace. With KOLVANE_SCREENSHOT set (run under xvfb-run
// with QT_QPA_PLATFORM=xcb) the whole window is saved there: docs/calibration.png.
TEST_F(TunWindowTest, TraceOfTheLoopedBackTone)
{
    UseFixture();
    F1 = new TF1;
    F1->show();
    for (int ctl : {0, 1})
        for (int conn : {-1, 0}) // master and wave at maximum, not muted
            ASSERT_TRUE(card->SetControlValue(0, 0, conn, ctl, ctl == 0 ? 65535 : 0));
    ASSERT_TRUE(card->SetControlValue(0, RecDest, 2, 0, 62000)); // line record volume
    Ftun = new TFtun;
    Ftun->show();
    Ftun->PCdev->setCurrentIndex(0);
    Ftun->SBstartClick();
    // The rig alone: the procedure held, the tone and the record volume set by hand.
    Ftun->Tary.setEnabled(false);
    Ftun->SetAmplitudeSlidersForTest(20000);
    ASSERT_TRUE(card->SetControlValue(0, RecDest, 2, 0, 62000));
    ASSERT_TRUE(kvtest::waitUntil([] { return TunMeasuredAmp > 1000; }));
    // A few more frames, so that the trace shows the settled tone.
    qint64 last = Ftun->PBosc->Frame.cacheKey();
    int frames = 0;
    ASSERT_TRUE(kvtest::waitUntil([&] {
        if (Ftun->PBosc->Frame.cacheKey() != last) {
            last = Ftun->PBosc->Frame.cacheKey();
            ++frames;
        }
        return frames >= 3;
    }));

    // The trace spans most of the box: dark pixels near its top and its bottom rows.
    const QImage frame = Ftun->PBosc->Frame;
    int top = frame.height(), bottom = -1;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 40; x < frame.width(); ++x)
            if (qGray(frame.pixel(x, y)) < 100) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_LE(top, 8);
    EXPECT_GE(bottom, frame.height() - 8);
    EXPECT_NEAR(TunMeasuredAmp, 20000 * std::pow(10.0, -1.5 * (31 - 62000 / 2048) / 20.0), 300);

    if (const QByteArray path = qgetenv("KOLVANE_SCREENSHOT"); !path.isEmpty()) {
        Ftun->raise();
        kvtest::waitUntil([] { return false; }, 300); // the window manager shows it
        EXPECT_TRUE(Ftun->grab().save(QString::fromLocal8Bit(path)));
    }
    Ftun->close();
    EXPECT_TRUE(TunRig::Idle());
}

} // namespace
