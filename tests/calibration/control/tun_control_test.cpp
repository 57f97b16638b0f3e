// The control-assignment editor of the calibration window on the simulated card's trees: lists,
// assignments, the stored section, the rebinding, live feedback and the confirmation.
#include "calibration/tun_window.h"

#include "app/conversions.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QApplication>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Control item texts: name, dots up to the column, suffix.
QString Item(const QString& name, bool fader, int column)
{
    const int len = int(name.size()) + 1;
    return name + QString(len <= column + 1 ? column - len + 2 : 0, u'.') +
           (fader ? QStringLiteral("..tuning") : QStringLiteral("..on/off"));
}

QStringList Texts(const kv::ListBox* list)
{
    QStringList l;
    for (int i = 0; i < list->count(); ++i)
        l.append(list->item(i)->text());
    return l;
}

std::vector<int> CheckedRows(const kv::ListBox* list)
{
    std::vector<int> rows;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            rows.push_back(i);
    return rows;
}

// A press and release of the left button on the check box of an item, where the list's style
// draws it.
void PressCheckBox(kv::ListBox* list, int row)
{
    QListWidgetItem* it = list->item(row);
    list->scrollToItem(it);
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    opt.rect = list->visualItemRect(it);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.checkState = it->checkState();
    opt.text = it->text();
    opt.font = list->font();
    opt.fontMetrics = QFontMetrics(list->font());
    const QPoint at = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list).center();
    const QPoint global = list->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
}

bool Enabled(const kv::ListBox* list, int row)
{
    return list->item(row)->flags() & Qt::ItemIsUserCheckable;
}

// The file's section as text, from its header to the next one.
QString SectionText(const QString& section)
{
    const QString all = kv::fromCp1251(QByteArray::fromStdString(kvtest::readFile("metrology.ini")));
    const qsizetype at = all.indexOf(u'[' + section + u']');
    if (at < 0)
        return {};
    const qsizetype end = all.indexOf(QStringLiteral("\r\n["), at);
    return end < 0 ? all.mid(at) : all.mid(at, end + 2 - at);
}

// Names of one tree as the editor's items show them.
struct TreeNames {
    kv::SimTree tree;
    const char* label;
    QString master, bass, treble, digital, wave, mic, line; // playback
    QString recWave, recMic, recLine;
    int column; // longest raw item (name and marker) up to 25
};

TreeNames English(kv::SimTree t, const char* label)
{
    return {t, label, "Master Volume", "Bass", "Treble", "Digital Only", "Wave", "Microphone", "Line In",
            "Wave Out Mix", "Microphone", "Line In", 14};
}

TreeNames Russian()
{
    return {kv::SimTree::Cyrillic, "cyrillic", QStringLiteral("Общая громкость"), QStringLiteral("Низкие"),
            QStringLiteral("Высокие"), QStringLiteral("Только цифровой"), QStringLiteral("Звук"),
            QStringLiteral("Микрофон"), QStringLiteral("Линейный вход"), QStringLiteral("Громкость звука"),
            QStringLiteral("Микрофон"), QStringLiteral("Линейный вход"), 16};
}

// Playback rows of the simulated tree: own controls (the master mute is never listed), then
// the three lines; recording: the three lines (the selection control is no item).
enum PlayRow { pMaster, pBass, pTreble, pDigital, pWave, pMic, pLine };
enum RecRow { rWave, rMic, rLine };

class TunControlTest : public ::testing::Test {
protected:
    void SetUp() override { kv::setTimeScale(10); }
    void Open(kv::SimTree tree)
    {
        kv::SimOptions o;
        o.tree = tree;
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        ASSERT_TRUE(kvtest::openTunWindows()) << "the mixer did not open";
    }
    void TearDown() override
    {
        kvtest::closeTunWindows();
        kv::setTimeScale(1);
    }
    void Enter() { Ftun->PCtun->setCurrentIndex(int(TunPage::Controls)); }
    void Leave() { Ftun->PCtun->setCurrentIndex(int(TunPage::Help)); }
    void Role(int role)
    {
        Ftun->CByes->setCurrentIndex(role);
        Ftun->CByesChange(); // as the user's choice
    }
    // A click on the check box of an item: the item is selected first, then its box toggles.
    void Click(kv::ListBox* list, int row)
    {
        list->setItemIndex(row);
        if (list == Ftun->CLByes)
            Ftun->CLByesClick();
        else
            Ftun->CLBnoClick();
        QListWidgetItem* it = list->item(row);
        it->setCheckState(it->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    QString Section() const { return QStringLiteral("Ftunhand") + CardKeyFromName(F1->CardName); }

    kv::SimCard* card = nullptr;
    kv::ScopedScriptedDialogs dialogs;
};

// A manual assignment made in the editor is stored in exactly its keys and is in force from
// the rebinding on, on every tree of the simulated card.
TEST_F(TunControlTest, AssignmentIsStoredAndBoundOnEveryTree)
{
    for (const TreeNames& t : {English(kv::SimTree::Single, "single"), English(kv::SimTree::Split, "split"), Russian()}) {
        SCOPED_TRACE(t.label);
        Open(t.tree);
        Enter();
        const int c = t.column;
        ASSERT_EQ(Texts(Ftun->CLByes),
                  (QStringList{Item(t.master, true, c), Item(t.bass, true, c), Item(t.treble, true, c),
                               Item(t.digital, false, c), Item(t.wave, true, c), Item(t.mic, true, c),
                               Item(t.line, true, c)}));
        EXPECT_EQ(Ftun->CBnamewav->itemText(0), F1->CardName);
        EXPECT_EQ(CheckedRows(Ftun->CLByes), std::vector<int>{pMaster});
        // The working state's own off set is shown, by the items' controls.
        EXPECT_EQ(CheckedRows(Ftun->CLBno), (std::vector<int>{pBass, pTreble, pDigital, pMic, pLine}));

        // "wave" onto the microphone line; its own item can no longer be held off.
        Role(1);
        EXPECT_EQ(CheckedRows(Ftun->CLByes), std::vector<int>{pWave});
        Click(Ftun->CLByes, pMic);
        EXPECT_EQ(MixerMap.At(mrPlayWaveConn), 1);
        EXPECT_EQ(MixerMap.At(mrPlayWaveVolume), 0);
        EXPECT_EQ(CheckedRows(Ftun->CLByes), std::vector<int>{pMic});
        EXPECT_FALSE(Enabled(Ftun->CLBno, pMic));
        EXPECT_FALSE(Enabled(Ftun->CLBno, pMaster)) << "the other role's control";
        EXPECT_TRUE(Enabled(Ftun->CLBno, pWave));
        // The digital-only switch is held on instead of off.
        Ftun->CLBno->setItemIndex(pDigital);
        Ftun->CLBnoClick();
        ASSERT_TRUE(Ftun->ChBno->isEnabled());
        Ftun->ChBno->setChecked(true);

        // Recording: the line input role onto the microphone line.
        Ftun->RBrec->setChecked(true);
        EXPECT_EQ(Texts(Ftun->CLByes), (QStringList{Item(t.recWave, true, c), Item(t.recMic, true, c),
                                                    Item(t.recLine, true, c)}));
        EXPECT_EQ(Ftun->CLBno->count(), 0);
        EXPECT_EQ(Ftun->GByes->title(), QStringLiteral("активные элементы управления   <RECORD>"));
        Click(Ftun->CLByes, rMic);
        EXPECT_EQ(MixerMap.At(mrRecLineInConn), 1);

        dialogs->yesNoAnswers = {true};
        Leave();
        const QString cardName = F1->CardName;
        ASSERT_EQ(dialogs->texts().size(), 1u);
        EXPECT_EQ(dialogs->texts()[0], QStringLiteral("Сохранить изменения:\n\r") + cardName +
                                           QStringLiteral("\n\rв спике активных элементов управления play\n\r"
                                                          "в спике активных элементов управления record\n\r"
                                                          "в сосоянии отключенных переключателей\n\r"));
        const QString digital = Item(t.digital, false, c) + u'P';
        const QString off = Item(t.bass, true, c) + QStringLiteral("P%&") + Item(t.treble, true, c) +
                            QStringLiteral("P%&") + digital + QStringLiteral("%&") + Item(t.line, true, c) +
                            QStringLiteral("P%&");
        EXPECT_EQ(SectionText(Section()), u'[' + Section() + QStringLiteral("]\r\n") +
                                              QStringLiteral("arpl=0%&-1%&1%&0%&\r\n"
                                                             "arrec=1%&0%&1%&1%&0%&0%&0%&\r\n") +
                                              QStringLiteral("off=") + off + QStringLiteral("\r\nstate=") + digital +
                                              QStringLiteral("%&\r\ninvert=0\r\n"));

        // In force: the rebinding read it, and the card is held as it says.
        EXPECT_TRUE(HandConfigLoaded[0]);
        EXPECT_EQ(MixerMap.At(mrPlayWaveConn), 1);
        EXPECT_EQ(MixerMap.At(mrRecLineInConn), 1);
        EXPECT_EQ(OffList[0], off);
        const int playDev = MixerMap.PlayMixerId();
        EXPECT_EQ(card->ControlValue(playDev, 0, -1, 2).value(), 0x8000) << "bass";
        EXPECT_EQ(card->ControlValue(playDev, 0, -1, 4).value(), 1) << "digital only held on";
        EXPECT_EQ(card->ControlValue(playDev, 0, 2, 0).value(), 0x8000) << "playback line";
        EXPECT_EQ(card->ControlValue(playDev, 0, 2, 1).value(), 1) << "playback line muted";
        EXPECT_EQ(card->ControlValue(playDev, 0, 1, 0).value(), 0xFFFF) << "the microphone line plays wave";

        // Entering again shows the stored assignment and asks nothing when leaving.
        Enter();
        EXPECT_EQ(CheckedRows(Ftun->CLByes), std::vector<int>{pMaster});
        EXPECT_EQ(CheckedRows(Ftun->CLBno), (std::vector<int>{pBass, pTreble, pDigital, pLine}));
        Leave();
        EXPECT_EQ(dialogs->texts().size(), 1u);
        TearDown();
        std::remove("metrology.ini");
        dialogs->shown.clear();
        kv::setTimeScale(10);
    }
}

TEST_F(TunControlTest, ConfirmationYesSavesNoRestores)
{
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Open(kv::SimTree::Single);
        Enter();
        Role(1);
        Click(Ftun->CLByes, pLine); // "wave" onto the line input
        ASSERT_EQ(MixerMap.At(mrPlayWaveConn), 2);
        // The first assignment turned the shown off set into the off list and the snapshot.
        EXPECT_FALSE(Ftun->HandOffList.isEmpty());
        EXPECT_EQ(Ftun->HandConfigSnapshot.off, Ftun->HandOffList);
        dialogs->yesNoAnswers = {yes};
        Ftun->ConfirmHandConfigChanges(1);
        ASSERT_EQ(dialogs->texts().size(), 1u);
        EXPECT_TRUE(dialogs->texts()[0].endsWith(QStringLiteral("\n\rв спике активных элементов управления play\n\r")));
        EXPECT_EQ(MixerMap.At(mrPlayWaveConn), yes ? 2 : 0);
        EXPECT_EQ(MixerMap.At(mrPlayWaveVolume), 0);
        EXPECT_EQ(kv::IniFile().SectionExists(Section()), yes);
        Ftun->ConfirmHandConfigChanges(1);
        EXPECT_EQ(dialogs->texts().size(), 1u) << "nothing differs any more";
        Leave();
        EXPECT_EQ(HandConfigLoaded[0], yes);
        EXPECT_EQ(MixerMap.At(mrPlayWaveConn), yes ? 2 : 0);
        TearDown();
        std::remove("metrology.ini");
        dialogs->shown.clear();
        kv::setTimeScale(10);
    }
}

// Changed role entries with an empty off list are an assignment of their own.
TEST_F(TunControlTest, RolesWithAnEmptyOffListAreSaved)
{
    Open(kv::SimTree::Single);
    Enter();
    for (int row : {pBass, pTreble, pDigital, pMic, pLine})
        Click(Ftun->CLBno, row); // nothing held off
    Ftun->RBrec->setChecked(true);
    Click(Ftun->CLByes, rWave); // the line input role onto "Wave Out Mix"
    ASSERT_TRUE(Ftun->HandOffList.isEmpty());
    Ftun->Bsavtun->click();
    EXPECT_EQ(SectionText(Section()),
              u'[' + Section() + QStringLiteral("]\r\narpl=0%&-1%&0%&0%&\r\narrec=1%&0%&1%&0%&0%&0%&0%&\r\n"
                                                "off=\r\nstate=\r\ninvert=0\r\n"));
    Leave();
    EXPECT_TRUE(dialogs->texts().empty());
    EXPECT_EQ(MixerMap.At(mrRecLineInConn), 0);
}

// Slider and box follow the card when a control is moved elsewhere, and drive it.
TEST_F(TunControlTest, LiveFeedbackFromTheCard)
{
    Open(kv::SimTree::Single);
    Enter();
    ASSERT_EQ(Ftun->CLByes->ItemIndex(), pMaster);
    EXPECT_EQ(Ftun->TByes->value(), -0xFFFF) << "the working state's master";
    ASSERT_TRUE(card->SetControlValue(0, 0, -1, 0, 12345));
    EXPECT_TRUE(kvtest::waitUntil([&] { return Ftun->TByes->value() == -12345; }));
    ASSERT_TRUE(card->SetControlValue(0, 0, -1, 1, 1)); // master mute
    EXPECT_TRUE(kvtest::waitUntil([&] { return Ftun->ChByes->isChecked(); }));

    Ftun->TByes->setValue(-30000);
    EXPECT_EQ(card->ControlValue(0, 0, -1, 0).value(), 30000);
    Ftun->ChByes->setChecked(false);
    EXPECT_EQ(card->ControlValue(0, 0, -1, 1).value(), 0);
    // With KOLVANE_SCREENSHOT set (under xvfb-run with QT_QPA_PLATFORM=xcb) the window is saved.
    if (const QByteArray path = qgetenv("KOLVANE_SCREENSHOT"); !path.isEmpty()) {
        Ftun->raise();
        kvtest::waitUntil([] { return false; }, 300); // the window manager shows it
        EXPECT_TRUE(Ftun->grab().save(QString::fromLocal8Bit(path)));
    }

    // The digital-only switch is the item's own control (not the one at its list position).
    Ftun->CLByes->setItemIndex(pDigital);
    Ftun->CLByesClick();
    EXPECT_FALSE(Ftun->TByes->isVisible());
    const int treble = card->ControlValue(0, 0, -1, 3).value();
    ASSERT_TRUE(card->SetControlValue(0, 0, -1, 4, 1));
    EXPECT_TRUE(kvtest::waitUntil([&] { return Ftun->ChByes->isChecked(); }));
    Ftun->ChByes->setChecked(false);
    EXPECT_EQ(card->ControlValue(0, 0, -1, 4).value(), 0);
    EXPECT_EQ(card->ControlValue(0, 0, -1, 3).value(), treble);

    // Role mode: the slider drives the role's control whatever item is selected.
    Role(1);
    Ftun->ChBtun->setChecked(true);
    EXPECT_FALSE(Ftun->CLByes->isEnabled());
    ASSERT_TRUE(card->SetControlValue(0, 0, 0, 0, 22222)); // playback wave
    EXPECT_TRUE(kvtest::waitUntil([&] { return Ftun->TByes->value() == -22222; }));
    Ftun->TByes->setValue(-40000);
    EXPECT_EQ(card->ControlValue(0, 0, 0, 0).value(), 40000);

    // Recording +20 dB role with the invert flag: the box shows and writes the inverse.
    Ftun->ChBtun->setChecked(false);
    Ftun->RBrec->setChecked(true);
    Role(3);
    EXPECT_EQ(Texts(Ftun->CLByes), QStringList{Item("+20dB Boost", false, 14)});
    EXPECT_EQ(CheckedRows(Ftun->CLByes), std::vector<int>{0});
    Ftun->ChBinv->setChecked(true);
    EXPECT_EQ(Ftun->HandInvertMic20dB, 1);
    ASSERT_TRUE(card->SetControlValue(0, 1, 1, 1, 0));
    EXPECT_TRUE(kvtest::waitUntil([&] { return Ftun->ChByes->isChecked(); }));
    ASSERT_TRUE(card->SetControlValue(0, 1, 1, 1, 1));
    EXPECT_TRUE(kvtest::waitUntil([&] { return !Ftun->ChByes->isChecked(); }));
    dialogs->yesNoAnswers = {false};
    Leave();
}

// A click on the check box of another item reads that item's control back, as a click on its
// text does: the slider and "off" never show the previous item's values.
TEST_F(TunControlTest, ACheckBoxClickReadsTheItemBack)
{
    Open(kv::SimTree::Single);
    Enter();
    Role(1);
    ASSERT_EQ(Ftun->CLByes->ItemIndex(), pWave);
    ASSERT_EQ(Ftun->TByes->value(), -0xFFFF) << "the working state's wave";
    ASSERT_TRUE(card->SetControlValue(0, 0, 2, 0, 1234)); // playback line volume, muted by the working state
    PressCheckBox(Ftun->CLByes, pLine);
    EXPECT_EQ(CheckedRows(Ftun->CLByes), std::vector<int>{pLine}) << "the press and release hit the box";
    EXPECT_EQ(Ftun->CLByes->ItemIndex(), pLine);
    EXPECT_EQ(MixerMap.At(mrPlayWaveConn), 2);
    EXPECT_EQ(Ftun->TByes->value(), -1234);
    EXPECT_TRUE(Ftun->ChByes->isChecked()) << "the line is muted";
    // Moving the slider now starts from the line's own value.
    Ftun->TByes->setValue(-1300);
    EXPECT_EQ(card->ControlValue(0, 0, 2, 0).value(), 1300);
    dialogs->yesNoAnswers = {false};
    Leave();
}

// Whatever roles the editor moved, kept or declined, the card is back at its values from before
// the program started once the program has ended.
TEST_F(TunControlTest, EveryChangedControlIsRestoredAtExit)
{
    for (const TreeNames& t : {English(kv::SimTree::Single, "single"), English(kv::SimTree::Split, "split"), Russian()}) {
        SCOPED_TRACE(t.label);
        kv::SimOptions o;
        o.tree = t.tree;
        kv::audio::InstallSim(o);
        card = kv::audio::CurrentSimCard();
        const QString initial = card->StateText();
        kvtest::openPanel();
        ASSERT_FALSE(MixerError);
        kvtest::openTunWindow();

        // Kept: "wave" onto the microphone, recording line input onto the microphone too.
        Enter();
        Role(1);
        Click(Ftun->CLByes, pMic);
        Ftun->TByes->setValue(-12000);
        Ftun->RBrec->setChecked(true);
        Click(Ftun->CLByes, rMic);
        Ftun->Bsavtun->click();
        Leave();
        ASSERT_TRUE(HandConfigLoaded[0]);
        EXPECT_EQ(card->ControlValue(MixerMap.PlayMixerId(), 0, 0, 0).value(), 2000)
            << "the wave line lost its role at the rebinding and is back already";
        // Declined: "wave" onto the line input.
        Enter();
        Role(1);
        Click(Ftun->CLByes, pLine);
        Ftun->TByes->setValue(-3000);
        dialogs->yesNoAnswers = {false};
        Leave();
        // Kept again: "mixer" onto the bass control.
        Enter();
        Role(0);
        Click(Ftun->CLByes, pBass);
        Ftun->Bsavtun->click();
        Leave();

        kvtest::closeTunWindow();
        F1->close();
        EXPECT_EQ(card->StateText().toStdString(), initial.toStdString());
        delete F1;
        F1 = nullptr;
        std::remove("metrology.ini");
        dialogs->shown.clear();
    }
}

// Playback entries kept while the recording side is edited are stored once each, also when
// a loaded list holds them already.
TEST_F(TunControlTest, OffEntriesAreKeptOnce)
{
    Open(kv::SimTree::Single);
    Enter();
    Role(1);
    Click(Ftun->CLByes, pWave); // the assigned item: stays checked, nothing changes
    EXPECT_EQ(CheckedRows(Ftun->CLByes), std::vector<int>{pWave});
    const QString playOff = Ftun->HandOffList;
    ASSERT_EQ(UnpackList(playOff).size(), 5);
    Ftun->Bsavtun->click();
    Leave();
    Enter();
    ASSERT_EQ(Ftun->HandOffList, playOff);
    Ftun->RBrec->setChecked(true);
    EXPECT_EQ(UnpackList(Ftun->PlayOffStash).size(), 5);
    Role(3);
    ASSERT_EQ(Texts(Ftun->CLByes), QStringList{Item("+20dB Boost", false, 14)});
    Click(Ftun->CLByes, 0); // rebuilds the off list from the list and the stash
    EXPECT_EQ(Ftun->HandOffList, playOff);
    // The role's own switch can never be held off.
    EXPECT_FALSE(Enabled(Ftun->CLBno, 0));
    Click(Ftun->CLBno, 0);
    EXPECT_EQ(CheckedRows(Ftun->CLBno), std::vector<int>{});
    EXPECT_EQ(Ftun->HandOffList, playOff);
    Leave();
    EXPECT_TRUE(dialogs->texts().empty());
    EXPECT_EQ(OffList[0], playOff);
}

TEST_F(TunControlTest, AutomaticSetUpErasesTheAssignment)
{
    Open(kv::SimTree::Single);
    Enter();
    Role(1);
    Click(Ftun->CLByes, pLine);
    Ftun->Bsavtun->click();
    Leave();
    ASSERT_TRUE(HandConfigLoaded[0]);
    ASSERT_EQ(MixerMap.At(mrPlayWaveConn), 2);

    Enter();
    Ftun->Bauto->click();
    EXPECT_FALSE(kv::IniFile().SectionExists(Section()));
    EXPECT_FALSE(HandConfigLoaded[0]);
    EXPECT_EQ(MixerMap.At(mrPlayWaveConn), 0) << "bound automatically";
    EXPECT_TRUE(Ftun->RBplay->isChecked());
    EXPECT_EQ(CheckedRows(Ftun->CLBno), (std::vector<int>{pBass, pTreble, pDigital, pMic, pLine}));
    EXPECT_EQ(card->ControlValue(0, 0, 2, 0).value(), 0) << "the working state's playback line";
    Leave();
    EXPECT_TRUE(dialogs->texts().empty()) << "nothing left to confirm";
    EXPECT_FALSE(kv::IniFile().SectionExists(Section()));
}

// A stored key is taken whole or not at all: a wrong count, an item that is no integer, or a
// pair that names no control (or the selection control as a volume) leaves the role entries.
TEST_F(TunControlTest, StoredKeysAreTakenWholeOrNotAtAll)
{
    Open(kv::SimTree::Single);
    Enter();
    const int bound[] = {MixerMap.At(mrPlayWaveConn), MixerMap.At(mrRecWaveConn), MixerMap.At(mrRecWaveVolume)};
    struct Case {
        const char* arpl;
        const char* arrec;
        bool playTaken, recTaken;
    } cases[] = {
        {"0%&-1%&2%&0%&", "1%&0%&1%&2%&0%&2%&0%&", true, true},
        {"0%&-1%&2%&", "1%&0%&1%&2%&0%&2%&", false, false},
        {"0%&-1%&2%&0%&0%&", "1%&0%&1%&2%&0%&2%&0%&0%&", false, false},
        {"0%&-1%&x%&0%&", "1%&0%&1%&2%&0%&2%&q%&", false, false},
        {"0%&-1%&7%&0%&", "1%&0%&1%&2%&5%&2%&0%&", false, false},
        {"0%&-1%&2%&9%&", "1%&0%&1%&2%&0%&-2%&0%&", false, false}, // the recording source selection
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arpl);
        kv::IniFile ini;
        ini.WriteString(Section(), "arpl", c.arpl);
        ini.WriteString(Section(), "arrec", c.arrec);
        Ftun->LoadHandConfig();
        EXPECT_EQ(MixerMap.At(mrPlayWaveConn), c.playTaken ? 2 : bound[0]);
        EXPECT_EQ(MixerMap.At(mrRecWaveConn), c.recTaken ? 2 : bound[1]);
        EXPECT_EQ(MixerMap.At(mrRecWaveVolume), c.recTaken ? 0 : bound[2]);
        MixerMap.At(mrPlayWaveConn) = bound[0];
        MixerMap.At(mrRecWaveConn) = bound[1];
        MixerMap.At(mrRecWaveVolume) = bound[2];
    }
    kv::IniFile().EraseSection(Section());
    Leave();
}

TEST_F(TunControlTest, TabIsRefusedWhileACalibrationRuns)
{
    Open(kv::SimTree::Single);
    Ftun->SBstartTag = TunRunTag::Running;
    Enter();
    EXPECT_EQ(Ftun->PCtun->currentIndex(), int(TunPage::In));
    EXPECT_EQ(Ftun->PCtunTag, TunSpecialPage::None);
    EXPECT_EQ(Ftun->CLByes->count(), 0);
    Ftun->SBstartTag = TunRunTag::Stopped;
    Enter();
    EXPECT_FALSE(Ftun->SBstart->isEnabled()) << "the calibration controls are locked";
    Leave();
    EXPECT_TRUE(Ftun->SBstart->isEnabled());
}

} // namespace
