// The oscilloscope window: menus, keys, texts, settings round trip.
#include "osc_fixture.h"

#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "oscilloscope/osc_shared.h"
#include "platform/ini/ini_file.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include <limits>

// Runs the real oscilloscope window on the simulated card and checks what menus, keys and sliders
// do to its widgets, to the shared Osc variables and to the settings file. The fixture gives each
// test a new window that is not yet shown. The settings are loaded by the show inside open(), so a
// test that needs stored values writes them before that call. close() saves them, after which a
// test can read the file directly or open the same window again. The fixture also leaves the mixer
// unbound, so the window comes up uncalibrated unless a test arranges otherwise.
class OscWindow : public OscFixture {};

namespace {
// Plain name because no panel is bound; with a bound panel the card key follows "Fosc" in the
// section name.
const QString Section = QStringLiteral("Fosc");
}

TEST_F(OscWindow, FirstOpeningDefaults)
{
    // Must be raised before the show: the opening consumes the request and lowers the flag again.
    // It puts the window at 40, 40, whereas a stored place that lies on no screen gives 60, 60.
    ResetOscPos = true;
    open();
    EXPECT_TRUE(OscOpen.load());
    EXPECT_TRUE(w->Nline->isChecked());
    EXPECT_TRUE(w->Nzero->isChecked());
    EXPECT_TRUE(w->Nstmax->isChecked());
    EXPECT_FALSE(w->Ncorr->isEnabled()); // no stabilisation with sync +
    EXPECT_TRUE(w->Nauto->isChecked());
    EXPECT_TRUE(w->Ngrlin->isChecked());
    EXPECT_TRUE(w->N16d->isChecked());
    EXPECT_TRUE(w->Ns[1]->isChecked());
    // The level is ten times the number of the chosen Ns item, so item 1 gives 10. Nm1Tag is the
    // number of readings averaged, so 1 means no averaging.
    EXPECT_EQ(OscSyncLevel.load(), 10);
    EXPECT_EQ(w->Nm1Tag, 1);
    EXPECT_EQ(w->size(), QSize(500, 240));
    EXPECT_EQ(w->pos(), QPoint(40, 40));
    EXPECT_FALSE(ResetOscPos);
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Осцилограф [Лин. вх.  16x44100] не откалиброван"));
    EXPECT_EQ(BufOsc, 2);
}

TEST_F(OscWindow, ScaleTextsOfTheWindow)
{
    open();
    // The uncalibrated panel takes 185 pixels of the width, which leaves a screen 254 wide; the
    // calibrated panel takes only 134.
    w->resize(185 + 254, 214);
    settle();
    ASSERT_EQ(w->PBgraf->size(), QSize(254, 214));
    EXPECT_EQ(w->PxPerDiv, 31);
    EXPECT_EQ(w->HalfDivs, 4);
    EXPECT_EQ(w->Texts.time, QString::fromUtf8(" ms/дел - 0,704 (1419,гц)"));
    EXPECT_EQ(w->Texts.volts, QString::fromUtf8(" V/дел - ???"));
    // Three samples per pixel make a division last three times as long: 0.704 ms becomes about
    // 2.11 ms, and the frequency beside it falls from 1419 to about 473 Hz.
    w->TBtpoint->setValue(-2); // strobe, 3 samples per pixel
    settle();
    EXPECT_EQ(w->Texts.time, QString::fromUtf8(" ms/дел - 2,113 (473,1гц strobed3)"));
    // Uncalibrated scale: a division is position x 100 sample units.
    w->TBvol->setValue(31);
    // OscScale is in sample units per pixel: position 31 makes a division 3100 units, and 3100 /
    // 31 pixels = 100.
    EXPECT_DOUBLE_EQ(OscScale.load(), 100.0);
    w->Ntxt->trigger();
    settle();
    EXPECT_EQ(w->Texts.timeY, -1);
}

TEST_F(OscWindow, SweepSlider)
{
    open();
    struct Row {
        int p;
        bool normal;
        int step;
    };
    // The sign selects the sweep and the distance from zero, plus one, gives the step: 20 is a
    // normal sweep of step 21, -21 a strobed one of step 22. Zero counts as normal with step 1, so
    // strobing begins at step 2.
    for (const Row& r : {Row{20, true, 21}, Row{1, true, 2}, Row{0, true, 1}, Row{-1, false, 2}, Row{-21, false, 22}}) {
        w->TBtpoint->setValue(r.p);
        EXPECT_EQ(OscSweepNormal.load(), r.normal) << r.p;
        EXPECT_EQ(OscSweepStep.load(), r.step) << r.p;
    }
    // A double click on the screen resets the sweep just as the V key does.
    w->PBgrafDblClick();
    EXPECT_EQ(w->TBtpoint->value(), 0);
}

TEST_F(OscWindow, SyncAndStabilisation)
{
    open();
    // Nst0 selects sync mode 1, the mode in which stabilisation can be chosen. Nstmax is mode 0
    // and Nstmin mode 2.
    w->Nst0Click();
    EXPECT_TRUE(w->Ncorr->isEnabled());
    w->NcorrClick();
    EXPECT_TRUE(w->Ncorr->isChecked());
    // The wish is kept apart from the check mark. Sync + unchecks and disables Ncorr but leaves
    // N1Tag alone, which is how the mark can return at the next Nst0Click.
    EXPECT_EQ(w->N1Tag, StabiliseWish::Wanted);
    w->NstmaxClick();
    EXPECT_FALSE(w->Ncorr->isEnabled());
    EXPECT_FALSE(w->Ncorr->isChecked());
    EXPECT_EQ(w->SyncMode, 0);
    w->NstminClick();
    EXPECT_EQ(w->SyncMode, 2);
    EXPECT_TRUE(w->Nstmin->isChecked());
    EXPECT_FALSE(w->Nstmax->isChecked());
    w->Nst0Click(); // the wish survives sync + and -
    EXPECT_TRUE(w->Ncorr->isChecked());
    EXPECT_EQ(OscMenu.syncMode.load(), 1);
    EXPECT_TRUE(OscMenu.stabilise.load());
    w->Ns1Click(w->Ns[5]);
    EXPECT_EQ(OscSyncLevel.load(), 50);
    EXPECT_TRUE(w->Ns[5]->isChecked());
    EXPECT_FALSE(w->Ns[1]->isChecked());
    w->Ns1Click(w->Ns0); // the sub-menu itself does nothing
    EXPECT_EQ(w->Ns1Tag, 5);
    w->NinvClick();
    EXPECT_EQ(OscInvert.load(), -1);
}

// trigger() follows the path of a real menu click, where Qt flips a checkable item before its
// handler runs. The handlers also flip the item when called directly, as the round trip does with
// NzeroClick. The two must add up to one change: a second flip would leave the item as it was.
TEST_F(OscWindow, UserClickOnAnItemRunsItsHandlerOnce)
{
    open();
    const bool before = w->Nzero->isChecked();
    w->Nzero->trigger(); // as from the menu
    EXPECT_NE(w->Nzero->isChecked(), before);
    EXPECT_EQ(OscMenu.autoZero.load(), w->Nzero->isChecked());
    w->Nsum->trigger();
    EXPECT_TRUE(w->Nsum->isChecked());
    EXPECT_FALSE(w->Nauto->isChecked());
    w->Nsum->trigger(); // a radio item stays checked
    EXPECT_TRUE(w->Nsum->isChecked());
}

TEST_F(OscWindow, Keys)
{
    open();
    ASSERT_FALSE(w->GBdb->isHidden()); // uncalibrated
    // On the uncalibrated panel N and M move the slider by 10, from 1 to 11 and back.
    w->FormKeyDown(Qt::Key_N);
    EXPECT_EQ(w->TBvol->value(), 11);
    w->FormKeyDown(Qt::Key_M);
    EXPECT_EQ(w->TBvol->value(), 1);
    const int db = w->TBdb->value();
    // X has to come before C: with nothing stored the slider stands at its minimum, and C could
    // not lower it from there.
    w->FormKeyDown(Qt::Key_X);
    EXPECT_EQ(w->TBdb->value(), db + 200);
    w->FormKeyDown(Qt::Key_C);
    EXPECT_EQ(w->TBdb->value(), db);
    w->FormKeyDown(Qt::Key_Comma);
    EXPECT_EQ(w->TBtpoint->value(), 1);
    w->FormKeyDown(Qt::Key_Period);
    // The second press takes the slider from 0 to -1, so the key crosses from the normal sweep
    // into the strobed one without stopping at zero.
    w->FormKeyDown(Qt::Key_Period);
    EXPECT_EQ(w->TBtpoint->value(), -1);
    w->FormKeyDown(Qt::Key_V);
    EXPECT_EQ(w->TBtpoint->value(), 0);
    // Calibrated layout: X and C do nothing, N and M step by one.
    w->SetPanelLayout(2);
    w->FormKeyDown(Qt::Key_N);
    EXPECT_EQ(w->TBvol->value(), 2);
    w->FormKeyDown(Qt::Key_X);
    EXPECT_EQ(w->TBdb->value(), db);
}

// Keys as they arrive from the keyboard: by their place, whichever layout types on them.
TEST_F(OscWindow, KeysFromTheKeyboardInEitherLayout)
{
    open();
    ASSERT_FALSE(w->GBdb->isHidden()); // uncalibrated
    struct Case {
        const char* name;
        // Qt gives a letter key the code of its capital letter, so one physical key arrives with a
        // different code in each layout. Cyrillic С (0x0421) looks like Latin C but is a separate
        // code that happens to share its key.
        int key;       // what the layout types on that key
        int tpoint;    // TBtpoint afterwards (from 0)
        int vol;       // TBvol afterwards (from 1)
        int dbStep;    // TBdb change
    };
    const Case cases[] = {
        {"comma", Qt::Key_Comma, 1, 1, 0},      {"Cyrillic Б", 0x0411, 1, 1, 0},
        {"period", Qt::Key_Period, -1, 1, 0},   {"Cyrillic Ю", 0x042E, -1, 1, 0},
        {"N", Qt::Key_N, 0, 11, 0},             {"Cyrillic Т", 0x0422, 0, 11, 0},
        {"X", Qt::Key_X, 0, 1, 200},            {"Cyrillic Ч", 0x0427, 0, 1, 200},
        {"C", Qt::Key_C, 0, 1, -200},           {"Cyrillic С", 0x0421, 0, 1, -200},
    };
    for (const Case& c : cases) {
        w->TBtpoint->setValue(0);
        w->TBvol->setValue(1);
        // Well inside the range, so that two steps of 200 either way are not cut off at an end.
        w->TBdb->setValue(-30000);
        // Each key goes to a slider and to the window itself, because a focused slider must not
        // keep the key for its own use. The sliders are not reset in between, so each press is
        // measured against the values just before it: N takes TBvol from 1 to 11, then to 21, a
        // change of 10 both times.
        for (QObject* target : {static_cast<QObject*>(w->TBvol), static_cast<QObject*>(w)}) {
            const int tp = w->TBtpoint->value(), vol = w->TBvol->value(), db = w->TBdb->value();
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            // sendEvent delivers at once and does not take ownership, so an event on the stack is
            // enough.
            QCoreApplication::sendEvent(target, &press);
            EXPECT_EQ(w->TBtpoint->value() - tp, c.tpoint) << c.name;
            EXPECT_EQ(w->TBvol->value() - vol, c.vol - 1) << c.name;
            EXPECT_EQ(w->TBdb->value() - db, c.dbStep) << c.name;
        }
    }
    // V (Cyrillic М) back to one pixel per sample; Z (Cyrillic Я) starts.
    w->TBtpoint->setValue(5);
    QKeyEvent em(QEvent::KeyPress, 0x041C, Qt::NoModifier);
    QCoreApplication::sendEvent(w->TBtpoint, &em);
    EXPECT_EQ(w->TBtpoint->value(), 0);
    QKeyEvent ya(QEvent::KeyPress, 0x042F, Qt::NoModifier);
    QCoreApplication::sendEvent(w->BBstart, &ya);
    EXPECT_EQ(w->BBstartTag, bbRunning);
    // BBstartTag changes with the key press, but the capture starts later. Waiting for it makes
    // the second press stop a run that is really in progress.
    ASSERT_TRUE(kvtest::waitUntil([this] { return OscCapturing.load(); }));
    QCoreApplication::sendEvent(w->BBstart, &ya);
    EXPECT_EQ(w->BBstartTag, bbStopped);
    ASSERT_TRUE(kvtest::waitUntil([] { return !OscCapturing.load(); }));
}

// The menu choices are moved away from those of a first opening, so finding them again after the
// second open() shows that they came from the file. Reading the file in between tells an error in
// saving from one in loading.
TEST_F(OscWindow, SettingsRoundTrip)
{
    open();
    w->Nst0Click();
    w->NcorrClick();
    w->NsumClick();
    w->NgrpntClick();
    w->NzeroClick(); // off again
    w->NgrClick();
    w->N8dClick();
    w->NinvClick();
    w->Ns1Click(w->Ns[3]);
    w->NmeanClick(w->Nm[7]);
    w->NwgClick(2);
    w->NwlClick(3);
    w->Style.windowColor = 0x102030;
    w->OscTraceColor = 0x00FF00;
    w->Style.textName = QStringLiteral("DejaVu Sans");
    w->Style.textStyle = 3;
    w->TBtpoint->setValue(-4);
    w->TBvol->setValue(77);
    w->TBdb->setValue(-1234);
    w->resize(600, 300);
    w->move(100, 80);
    close();

    const kv::IniFile ini;
    struct Key {
        int item;
        bool checked;
    };
    // Every Tag-1 item is stored; the others are not.
    const Key keys[] = {{0, false}, {1, true},  {2, false}, {4, true},  {6, true},  {7, false},
                        {8, false}, {10, true}, {11, false}, {14, true}, {18, false}, {21, true},
                        {22, false}, {24, false}, {25, true}, {32, true}};
    // The default "x" matches neither "1" nor "0", so a missing key fails the check instead of
    // passing as an unchecked item.
    for (const Key& k : keys)
        EXPECT_EQ(ini.ReadString(Section, QStringLiteral("pop%1").arg(k.item), "x"), k.checked ? "1" : "0") << k.item;
    for (int notStored : {3, 5, 9, 12, 17, 19, 23, 26, 27, 28, 29, 30, 31, 33})
        EXPECT_FALSE(ini.ValueExists(Section, QStringLiteral("pop%1").arg(notStored))) << notStored;
    // The stabilisation wish is stored as a number, 2 for wanted, and not as the check mark of
    // Ncorr.
    EXPECT_EQ(ini.ReadInteger(Section, "pop34", -1), 2);
    EXPECT_EQ(ini.ReadInteger(Section, "Ns1pop", -1), 3);
    EXPECT_EQ(ini.ReadInteger(Section, "Nm1pop", -1), 7);
    EXPECT_EQ(ini.ReadInteger(Section, "Fw", -1), 600);
    EXPECT_EQ(ini.ReadInteger(Section, "Wgrid", -1), 2);
    EXPECT_EQ(ini.ReadInteger(Section, "TBdb", 0), -1234);
    // The save unchecked every stored item.
    EXPECT_FALSE(w->Nst0->isChecked());
    EXPECT_FALSE(w->Nline->isChecked());

    open();
    EXPECT_TRUE(w->Nst0->isChecked());
    EXPECT_FALSE(w->Nstmax->isChecked());
    EXPECT_TRUE(w->Ncorr->isChecked());
    EXPECT_TRUE(w->Nsum->isChecked());
    EXPECT_TRUE(w->Ngrpnt->isChecked());
    EXPECT_FALSE(w->Nzero->isChecked());
    EXPECT_TRUE(w->Ngr->isChecked());
    EXPECT_TRUE(w->N8d->isChecked());
    EXPECT_TRUE(w->Nline->isChecked());
    EXPECT_EQ(OscInvert.load(), -1);
    EXPECT_EQ(OscSyncLevel.load(), 30);
    EXPECT_TRUE(w->Nm[7]->isChecked());
    EXPECT_TRUE(w->Nwg[2]->isChecked());
    EXPECT_EQ(w->Style.gridWidth, 2);
    EXPECT_EQ(w->OscTraceWidth, 3);
    EXPECT_EQ(w->Style.windowColor, 0x102030);
    EXPECT_EQ(w->OscTraceColor, 0x00FF00);
    EXPECT_EQ(w->Style.textName, "DejaVu Sans");
    EXPECT_EQ(w->Style.textStyle, 3);
    EXPECT_EQ(w->TBtpoint->value(), -4);
    EXPECT_EQ(w->TBvol->value(), 77);
    EXPECT_EQ(w->TBdb->value(), -1234);
    EXPECT_EQ(w->size(), QSize(600, 300));
    EXPECT_EQ(w->pos(), QPoint(100, 80));
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Осцилограф [Лин. вх.  8x44100] не откалиброван"));
}

// Numbers past an end are brought to that end: sync item 12 becomes 8 (level 80), averaging 0
// becomes 1, grid width 9 becomes 4 and trace width -1 becomes 1. The place is treated
// differently: it is replaced by the default, not moved to the nearest edge.
TEST_F(OscWindow, StoredValuesOutsideTheirRangeAreClamped)
{
    kv::IniFile ini;
    ini.WriteInteger(Section, "Ns1pop", 12);
    ini.WriteInteger(Section, "Nm1pop", 0);
    ini.WriteInteger(Section, "Wgrid", 9);
    ini.WriteInteger(Section, "Wline", -1);
    ini.WriteInteger(Section, "Fw", 100000);
    ini.WriteInteger(Section, "Fh", 3);
    ini.WriteInteger(Section, "Fl", -70000);
    ini.WriteInteger(Section, "Ft", 90000);
    // The buffer setting lives in a section of its own, yet the opening of this window reads and
    // limits it: 99 becomes 43.
    ini.WriteInteger(QStringLiteral("Ftunbuf"), "bfosc", 99);
    open();
    EXPECT_EQ(w->pos(), QPoint(60, 60)); // a place on no screen
    EXPECT_EQ(w->Ns1Tag, 8);
    EXPECT_TRUE(w->Ns[8]->isChecked());
    EXPECT_EQ(OscSyncLevel.load(), 80);
    EXPECT_EQ(w->Nm1Tag, 1);
    EXPECT_EQ(w->Style.gridWidth, 4);
    EXPECT_TRUE(w->Nwg[4]->isChecked());
    EXPECT_EQ(w->OscTraceWidth, 1);
    // The resulting width is not fixed here; the check only shows that the stored 100000 was not
    // taken as it stands.
    EXPECT_LE(w->width(), 100000 - 1);
    EXPECT_GE(w->height(), 120);
    EXPECT_EQ(BufOsc, 43);
}

// A stored place partly off the screen is kept (the window can still be grabbed); one that
// leaves too little of it on any screen opens at the default place.
TEST_F(OscWindow, StoredPlaceIsKeptWhileTheWindowCanBeGrabbed)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect avail = screen->availableGeometry();
    struct Row {
        const char* name;
        QPoint stored;
        QPoint opened;
    };
    // The window is 500 x 240. At 50 pixels left of the screen 450 columns stay visible, and at
    // bottom - 100 there are 101 rows, so both places are kept. At left - 490 only 10 columns
    // remain, which is too few, and the window opens at 60, 60.
    const Row rows[] = {
        {"50 px left of the screen", {avail.left() - 50, 60}, {avail.left() - 50, 60}},
        {"hanging over the bottom", {100, avail.bottom() - 100}, {100, avail.bottom() - 100}},
        {"all but 10 px left of the screen", {avail.left() - 490, 60}, {60, 60}},
        {"below the screen", {100, avail.bottom() + 10}, {60, 60}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        kv::IniFile ini;
        // close() at the end of each round saves the window's own place and size, so all four
        // values are written afresh for every row.
        ini.WriteInteger(Section, "Fw", 500);
        ini.WriteInteger(Section, "Fh", 240);
        ini.WriteInteger(Section, "Fl", r.stored.x());
        ini.WriteInteger(Section, "Ft", r.stored.y());
        open();
        // Within the offscreen platform's window frame of the place asked for.
        EXPECT_LE((w->pos() - r.opened).manhattanLength(), 4) << w->pos().x() << ", " << w->pos().y();
        close();
    }
}

TEST_F(OscWindow, StabilisationWishSurvivesSyncPlus)
{
    kv::IniFile ini;
    // The file asks for sync + and for stabilisation, which cannot both be in force. The load must
    // keep the wish without showing it, until Nst0Click makes it possible.
    ini.WriteBool(Section, "pop0", true);
    ini.WriteInteger(Section, "pop34", 2);
    open();
    EXPECT_TRUE(w->Nstmax->isChecked());
    EXPECT_FALSE(w->Ncorr->isChecked());
    w->Nst0Click();
    EXPECT_TRUE(w->Ncorr->isChecked());
}

TEST_F(OscWindow, TitleRemovedLaterWhenSavedThatWay)
{
    kv::IniFile ini;
    ini.WriteBool(Section, "pop20", true);
    ini.WriteBool(Section, "pop14", true);
    open();
    // The click during the load only starts the 200 ms timer.
    EXPECT_TRUE(w->Timtutle->Enabled() || w->Nhead->isChecked());
    ASSERT_TRUE(kvtest::waitUntil([this] { return w->Nhead->isChecked(); }, 2000));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->Timtutle->Enabled());
}

TEST_F(OscWindow, TitleChangeStillWaitingIsSavedAtClose)
{
    kv::IniFile ini;
    ini.WriteBool(Section, "pop20", true);
    ini.WriteBool(Section, "pop14", true);
    open();
    // A precondition for the rest: had the timer already fired, the close would have no waiting
    // change to save.
    ASSERT_TRUE(w->Timtutle->Enabled());
    close(); // before the 200 ms are up
    // Nhead is not yet checked when the save happens, so the save has to count the waiting change
    // as well, or the stored choice would be lost. The timer is stopped so that it cannot fire on
    // a closed window.
    EXPECT_EQ(kv::IniFile().ReadString(Section, "pop20", "x"), "1");
    EXPECT_FALSE(w->Timtutle->Enabled());
    EXPECT_FALSE(w->Nhead->isChecked());
}

// The menu's states stay right over openings when the settings file cannot be written.
TEST_F(OscWindow, UnwritableSettingsDoNotFlipTheToggles)
{
    // A directory of that name blocks the file. mkdir fails if the name is taken, so the assertion
    // also shows that no settings file was there before.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("metrology.ini"))); // neither readable nor writable
    open();
    ASSERT_TRUE(w->Nzero->isChecked()); // first run: automatic offset on
    ASSERT_TRUE(w->Nline->isChecked());
    close();
    // The items are unchecked at close even though nothing could be written. That lets the second
    // opening apply the first-run defaults from a clean state instead of flipping them.
    EXPECT_FALSE(w->Nzero->isChecked());
    open();
    EXPECT_TRUE(w->Nzero->isChecked());
    EXPECT_TRUE(w->Nline->isChecked());
}

TEST_F(OscWindow, NothingSavedAfterAMixerError)
{
    open();
    // Raised only after a normal opening, so that the missing section can be put down to the
    // close.
    MixerError = true;
    close();
    EXPECT_FALSE(kv::IniFile().SectionExists(Section));
    MixerError = false;
}

TEST_F(OscWindow, ARepaintDoesNotRebuildTheGrid)
{
    open();
    ASSERT_EQ(w->PgrafTag, GridRebuild::Done);
    w->PBgraf->repaint();
    // Lets queued events run first, so that a rebuild requested by the repaint would show up in
    // the tag or in the timer.
    QCoreApplication::processEvents();
    EXPECT_EQ(w->PgrafTag, GridRebuild::Done);
    EXPECT_FALSE(w->Timosc->Enabled());
}

TEST_F(OscWindow, AScaleThatIsNoNumberKeepsThePreviousOne)
{
    // SetScale is static and writes the shared OscScale, so the window need not be shown. Zero is
    // refused along with the infinities and NaN.
    TFosc::SetScale(12.5);
    for (double bad : {0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
        TFosc::SetScale(bad);
    EXPECT_DOUBLE_EQ(OscScale.load(), 12.5);
}

TEST_F(OscWindow, InputsSelectTheRecordingSourceOnTheCard)
{
    // The real panel binds the simulated card; the window then drives its recording side.
    auto panel = std::make_unique<TF1>();
    // F1 only points at the panel; the unique_ptr owns it.
    F1 = panel.get();
    panel->show();
    settle();
    ASSERT_FALSE(MixerError.load());
    open();
    ASSERT_TRUE(w->Nline->isChecked());
    EXPECT_TRUE(w->NWave->isEnabled());
    EXPECT_TRUE(w->N20db->isEnabled());
    // Recording destination 1: selection control 0 names the connection (0 wave, 1 mic, 2 line).
    EXPECT_EQ(card->ControlValue(0, 1, -1, 0), 2);
    // The stored slider position (none yet: the minimum) went to the line's record volume.
    EXPECT_EQ(w->TBdb->value(), -65535);
    // The slider holds the volume negated, so its minimum of -65535 is full record volume.
    EXPECT_EQ(card->ControlValue(0, 1, 2, 0), 65535);

    // Set before the click to show the direction: choosing an input brings the slider to the
    // card's volume, while the opening sent the slider's position to the card.
    card->SetControlValue(0, 1, 1, 0, 3000);
    w->NmicClick();
    EXPECT_EQ(card->ControlValue(0, 1, -1, 0), 1);
    EXPECT_EQ(w->TBdb->value(), -3000);
    w->TBdb->setValue(-12345);
    EXPECT_EQ(card->ControlValue(0, 1, 1, 0), 12345);
    // If the switch were missing, -1 would make the expected value 2, which an on/off switch does
    // not return, so the check would fail.
    const int boost = card->ControlValue(0, 1, 1, 1).value_or(-1);
    w->N20dbClick();
    EXPECT_EQ(card->ControlValue(0, 1, 1, 1), 1 - boost);
    EXPECT_EQ(w->windowTitle().startsWith(QString::fromUtf8("Осцилограф [Микрофон ")), true);

    w->NWaveClick();
    EXPECT_EQ(card->ControlValue(0, 1, -1, 0), 0);
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Осцилограф [Wave вх.  16x44100] не откалиброван"));
    // The window closes first, while the panel it works with still exists.
    close();
    panel->close();
    QCoreApplication::processEvents();
    // The panel is freed at the end of this scope, before TearDown deletes the window, so the
    // global pointer must be cleared by then.
    F1 = nullptr;
}

TEST_F(OscWindow, ACardWithoutWaveControlOrBoostSwitch)
{
    // No panel binding here: every role of the card binding table is absent.
    MixerMap.Reset();
    // The stored choices ask for both items that this card cannot offer. The load has to pass over
    // them and fall back to the line input, so that one input is still selected.
    kv::IniFile ini;
    ini.WriteBool(Section, "pop15", true); // "Wave вход"
    ini.WriteBool(Section, "pop16", true); // "+20db микрофон"
    ini.WriteBool(Section, "pop13", false);
    open();
    EXPECT_FALSE(w->NWave->isEnabled());
    EXPECT_FALSE(w->NWave->isChecked());
    EXPECT_TRUE(w->Nline->isChecked());
    EXPECT_FALSE(w->N20db->isEnabled());
    EXPECT_FALSE(w->N20db->isChecked());
}
