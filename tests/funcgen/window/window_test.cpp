// The function generator window through its handlers, on the simulated card.
#include "funcgen/fg_window.h"

#include "app/panel.h"
#include "app/state.h"
#include "funcgen/fg_play.h"
#include "funcgen/fg_logic.h"
#include "funcgen/fg_synth.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/time/timer.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QSlider>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

class FgWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::audio::Use(kv::audio::BackendKind::Sim);
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        // The line input's stored state at 1000 Hz (an empty file opens at 500 Hz).
        kvtest::writeFile("metrology.ini", "[Fg]\r\nTBfreq_2=2000\r\n");
        fg = std::make_unique<TFg>();
        fg->show();  // reads the buffer setting
        BufGen = 1;  // 1024 samples, 23 ms a buffer
    }

    void TearDown() override
    {
        fg->close();
        fg.reset();
        BufGen = 6;
    }

    void TypeFrequency(const QString& text)
    {
        fg->efreq->setText(text);  // the change handler filters it
        fg->EfreqKeyDown(13);
    }

    kv::ScopedScriptedDialogs dialogs;
    kv::SimCard* card = nullptr;
    std::unique_ptr<TFg> fg;
};

TEST_F(FgWindow, SettingsKeptPerCard)
{
    fg->FormKeyDown(FgKeyNextWave);
    fg->N8dClick();
    fg->Nbold->trigger();
    fg->move(140, 90);
    fg->close();
    const std::string ini = kvtest::readFile("metrology.ini");
    for (const char* line : {"[Fg]", "N16d=0", "Nbold=1", "Cfnt=15780518", "Cosc=255", "Ctx=-16777208", "Cviz=16711680"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

    TFg again;
    again.show();
    EXPECT_TRUE(again.N8d->isChecked());
    EXPECT_TRUE(again.Nbold->isChecked());
    EXPECT_EQ(BufGen, 6);  // no buffer setting stored: the default
    again.close();

    // Nothing is written once the card has failed.
    std::remove("metrology.ini");
    MixerError = true;
    TFg third;
    third.show();
    third.close();
    MixerError = false;
    EXPECT_EQ(kvtest::readFile("metrology.ini"), "");
}

TEST_F(FgWindow, OpensStopped)
{
    EXPECT_TRUE(FgOpen);
    EXPECT_EQ(fg->BstartTag, FgStopped);
    EXPECT_EQ(fg->TBfreq->value(), 2000);
    EXPECT_EQ(fg->efreq->text(), "1000");
    EXPECT_EQ(FgWave.load(), 0);
    EXPECT_EQ(fg->GBfreq->title(), "Св-ва сигнала [10-18000гц]");  // the stored range applied
    EXPECT_EQ(fg->Bstart->text(), "пуск");
    EXPECT_EQ(fg->windowTitle(), " Генератор [лин. вход]");  // the line input at first
    fg->close();
    EXPECT_FALSE(FgOpen);
}

struct RangeCase {
    const char* name;
    void (TFg::*click)();
    const char* caption;
    int max, position;
    const char* text;
    int tag;
};

TEST_F(FgWindow, Ranges)
{
    const RangeCase cases[] = {
        {"mid", &TFg::NmidClick, "Св-ва сигнала  [10-1800гц]", 3600, 200, "100", 1},
        {"min", &TFg::NminClick, "Св-ва сигнала   [10-180гц]", 360, 20, "10", 2},
        {"max", &TFg::NmaxClick, "Св-ва сигнала [10-18000гц]", 36000, 2000, "1000", 0},
    };
    for (const RangeCase& c : cases) {
        (fg.get()->*c.click)();
        EXPECT_EQ(fg->GBfreq->title(), QString::fromUtf8(c.caption)) << c.name;
        EXPECT_EQ(fg->TBfreq->maximum(), c.max) << c.name;
        EXPECT_EQ(fg->TBfreq->value(), c.position) << c.name;
        EXPECT_EQ(fg->efreq->text(), c.text) << c.name;
        EXPECT_EQ(FgFreq.load(), c.position / 2.0) << c.name;
        EXPECT_EQ(fg->NmaxTag, c.tag) << c.name;
    }
    // "V" cycles 10-18000 -> 10-1800 -> 10-180 -> 10-18000.
    for (int expected : {3600, 360, 36000}) {
        fg->FormKeyDown(FgKeyRange);
        EXPECT_EQ(fg->TBfreq->maximum(), expected);
    }
    EXPECT_TRUE(fg->Nmax->isChecked());
}

TEST_F(FgWindow, SliderInHalfHertz)
{
    fg->TBfreq->setValue(2001);
    EXPECT_EQ(FgFreq.load(), 1000.5);
    EXPECT_EQ(fg->efreq->text(), "1000,5");
    EXPECT_TRUE(fg->Ttest->Enabled());
    fg->efreq->setText("12");  // typing, no Enter: the box goes back after Ttest
    fg->TtestTimer();
    EXPECT_EQ(fg->efreq->text(), "1000,5");
    EXPECT_FALSE(fg->Ttest->Enabled());
}

struct TypedCase {
    const char* typed;
    int range;
    int position;
    const char* shown;
};

TEST_F(FgWindow, TypedFrequencies)
{
    const TypedCase cases[] = {
        {"1000,3", FgRangeMax, 2001, "1000,5"}, {"1000,5", FgRangeMax, 2001, "1000,5"},
        {"1000.7", FgRangeMax, 2001, "1000,5"}, {"7", FgRangeMax, 20, "10"},
        {"18001", FgRangeMax, 36000, "18000"},  {"5000", FgRangeMin, 360, "180"},
        {"440", FgRangeMid, 880, "440"},
    };
    for (const TypedCase& c : cases) {
        if (c.range == FgRangeMax)
            fg->NmaxClick();
        else if (c.range == FgRangeMid)
            fg->NmidClick();
        else
            fg->NminClick();
        TypeFrequency(QString::fromUtf8(c.typed));
        EXPECT_EQ(fg->TBfreq->value(), c.position) << c.typed;
        EXPECT_EQ(FgFreq.load(), c.position / 2.0) << c.typed;
        EXPECT_EQ(fg->efreq->text(), c.shown) << c.typed;
        EXPECT_EQ(fg->efreq->cursorPosition(), fg->efreq->text().size()) << c.typed;
    }
}

TEST_F(FgWindow, TypedTextThatIsNoNumber)
{
    kv::setTimeScale(50);  // the half-second pause
    struct Restore {
        ~Restore() { kv::setTimeScale(1); }
    } restore;
    fg->TBfreq->setValue(3000);
    fg->efreq->setText("abc");
    EXPECT_EQ(fg->efreq->text(), "");  // every letter led the text and went
    // The box reads "ошибка" while pending events are processed before the pause.
    QString during;
    QTimer::singleShot(0, fg.get(), [&] { during = fg->efreq->text(); });
    fg->EfreqKeyDown(13);
    EXPECT_EQ(during, "ошибка");
    EXPECT_EQ(fg->TBfreq->value(), 2000);
    EXPECT_EQ(FgFreq.load(), 1000.0);
    EXPECT_EQ(fg->efreq->text(), "1000");

    // With the range 10-180 Hz the slider stops at 180 Hz and the box follows it.
    fg->NminClick();
    fg->TBfreq->setValue(360);
    fg->efreq->setText("x");
    fg->EfreqKeyDown(13);
    EXPECT_EQ(fg->TBfreq->value(), 360);
    EXPECT_EQ(fg->efreq->text(), "180");
}

TEST_F(FgWindow, KeyStepsAccelerate)
{
    // Holding ">" from 1000 Hz: 2020 at once, then 2080, 2140, 2200, ... (band 2001.. steps 60)
    fg->FormKeyDown(FgKeyFreqUp);
    EXPECT_EQ(fg->TBfreq->value(), 2020);
    EXPECT_TRUE(fg->Tupdw->Enabled());
    EXPECT_EQ(fg->Tupdw->Interval(), 300);
    const int positions[] = {2080, 2140, 2200, 2260, 2320, 2380};
    const int intervals[] = {250, 250, 70, 70, 10, 10};
    for (int i = 0; i < 6; ++i) {
        fg->TupdwTimer();
        EXPECT_EQ(fg->TBfreq->value(), positions[i]) << i;
        EXPECT_EQ(fg->Tupdw->Interval(), intervals[i]) << i;
    }
    // While the key is held, the form's key-down handler is detached: "Z" starts nothing.
    QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : fg.get(), &z);
    EXPECT_EQ(fg->BstartTag, FgStopped);
    fg->FormKeyUp(FgKeyFreqUp);
    EXPECT_FALSE(fg->Tupdw->Enabled());
    EXPECT_EQ(fg->Tupdw->Interval(), 300);
    EXPECT_EQ(fg->Tupdw->Tag, 0);
    EXPECT_EQ(fg->GBfreqTag, 0);

    // "<" goes down, "N"/"M" step the raw level by its bands.
    fg->FormKeyDown(FgKeyFreqDown);
    EXPECT_EQ(fg->TBfreq->value(), 2320);
    fg->FormKeyUp(FgKeyFreqDown);
    fg->FormKeyDown(FgKeyLevelDown);
    EXPECT_EQ(fg->TBwav->value(), 65035);
    fg->FormKeyUp(FgKeyLevelDown);
    fg->FormKeyDown(FgKeyLevelUp);
    EXPECT_EQ(fg->TBwav->value(), 65535);
    fg->FormKeyUp(FgKeyLevelUp);
}

TEST_F(FgWindow, AutoRepeatedKeyEventsDoNotStopTheRepeat)
{
    auto send = [&](QEvent::Type type, bool autoRepeat) {
        QKeyEvent e(type, Qt::Key_Period, Qt::NoModifier, ".", autoRepeat);
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : fg.get();
        QApplication::sendEvent(to, &e);
    };
    send(QEvent::KeyPress, false);
    EXPECT_EQ(fg->TBfreq->value(), 2020);
    // X11 auto-repeat: release and press pairs while the key is held.
    for (int i = 0; i < 3; ++i) {
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    EXPECT_TRUE(fg->Tupdw->Enabled());
    EXPECT_EQ(fg->TBfreq->value(), 2020);  // the held key steps by the timer only
    fg->TupdwTimer();
    EXPECT_EQ(fg->TBfreq->value(), 2080);
    send(QEvent::KeyRelease, false);
    EXPECT_FALSE(fg->Tupdw->Enabled());
}

TEST_F(FgWindow, HeldKeyEndsWhenTheWindowLosesTheFocusOrCloses)
{
    for (bool closing : {false, true}) {
        fg->FormKeyDown(FgKeyFreqUp);
        ASSERT_TRUE(fg->Tupdw->Enabled());
        if (closing) {
            fg->close();
        } else {
            QEvent deactivate(QEvent::WindowDeactivate);
            QApplication::sendEvent(fg.get(), &deactivate);  // the release goes to another window
        }
        EXPECT_FALSE(fg->Tupdw->Enabled()) << closing;
        EXPECT_EQ(fg->Tupdw->Tag, 0) << closing;
        EXPECT_EQ(fg->Tupdw->Interval(), 300) << closing;
        fg->show();
        // The form's keys work again: "Z" starts.
        QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : fg.get(), &z);
        EXPECT_EQ(fg->BstartTag, FgRunning) << closing;
        ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
        fg->BstartClick();
        ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
    }
}

TEST_F(FgWindow, KeysFromTheFrequencyBox)
{
    auto press = [&](int key, const char* text) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, QString::fromUtf8(text));
        QApplication::sendEvent(QApplication::focusWidget(), &e);
        QKeyEvent r(QEvent::KeyRelease, key, Qt::NoModifier, QString::fromUtf8(text));
        QApplication::sendEvent(QApplication::focusWidget(), &r);
    };
    fg->activateWindow();
    ASSERT_TRUE(kvtest::waitUntil([&] { return fg->isActiveWindow(); }, 2000));
    fg->efreq->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), fg->efreq);
    // ">" in the box steps the slider; the key is not also typed into the box.
    press(Qt::Key_Period, ".");
    EXPECT_EQ(fg->TBfreq->value(), 2020);
    EXPECT_EQ(fg->efreq->text(), "1010");
    EXPECT_EQ(QApplication::focusWidget(), fg->TBfreq);
    // A digit on the slider takes the focus to the box and is typed there, at the end.
    press(Qt::Key_5, "5");
    EXPECT_EQ(QApplication::focusWidget(), fg->efreq);
    EXPECT_EQ(fg->efreq->text(), "10105");
    press(Qt::Key_Return, "\r");
    EXPECT_EQ(fg->TBfreq->value(), 20210);
}

// The form's keys go by their place: the same keys with a Cyrillic layout or Shift step alike.
// The keypad's decimal key is not the period or comma key: it types a decimal separator into
// the frequency box (shown as the comma), and the keypad's Enter takes the typed value.
TEST_F(FgWindow, KeysByPlaceAndTheKeypadDecimalKey)
{
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        int position;     // of the slider afterwards, from 2000
        const char* box;  // the frequency box afterwards, from "1000"
    } rows[] = {
        {"period", Qt::Key_Period, Qt::NoModifier, ".", 2020, "1010"},
        {"Yu", 0x042E, Qt::NoModifier, "ю", 2020, "1010"},
        {"greater", Qt::Key_Greater, Qt::ShiftModifier, ">", 2020, "1010"},
        {"comma", Qt::Key_Comma, Qt::NoModifier, ",", 1980, "990"},
        {"Be", 0x0411, Qt::NoModifier, "б", 1980, "990"},
        {"less", Qt::Key_Less, Qt::ShiftModifier, "<", 1980, "990"},
        {"keypad period", Qt::Key_Period, Qt::KeypadModifier, ".", 2000, "1000,"},
        {"keypad comma", Qt::Key_Comma, Qt::KeypadModifier, ",", 2000, "1000,"},
    };
    auto send = [](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const char* text) {
        QKeyEvent e(type, key, modifiers, QString::fromUtf8(text));
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    };
    fg->activateWindow();
    ASSERT_TRUE(kvtest::waitUntil([&] { return fg->isActiveWindow(); }, 2000));
    for (const Row& r : rows) {
        fg->TBfreq->setValue(2000);
        fg->TBfreqChange();  // the box shows the slider also when it did not move
        fg->efreq->setFocus();
        ASSERT_EQ(fg->efreq->text(), "1000") << r.name;
        send(QEvent::KeyPress, r.key, r.modifiers, r.text);
        send(QEvent::KeyRelease, r.key, r.modifiers, r.text);
        EXPECT_EQ(fg->TBfreq->value(), r.position) << r.name;
        EXPECT_EQ(fg->efreq->text(), QString::fromUtf8(r.box)) << r.name;
        EXPECT_FALSE(fg->Tupdw->Enabled()) << r.name;
    }
    // Typed on: keypad "5" and the keypad's Enter give 1000.5 Hz.
    send(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, "5");
    EXPECT_EQ(fg->efreq->text(), "1000,5");
    send(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r");
    EXPECT_EQ(fg->TBfreq->value(), 2001);
    EXPECT_EQ(FgFreq.load(), 1000.5);
}

TEST_F(FgWindow, QuickTapStepsOnce)
{
    fg->activateWindow();
    ASSERT_TRUE(kvtest::waitUntil([&] { return fg->isActiveWindow(); }, 2000));
    fg->efreq->setFocus();
    // Press and release already queued together: the release arrives, at the slider that
    // has the focus by then, while the key-down moves the focus.
    QApplication::postEvent(fg->TBfreq, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Period, Qt::NoModifier, "."));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Period, Qt::NoModifier, ".");
    QApplication::sendEvent(fg->efreq, &press);
    EXPECT_EQ(fg->TBfreq->value(), 2020);
    EXPECT_EQ(fg->efreq->text(), "1010");  // the key stepped; it typed nothing
    EXPECT_FALSE(fg->Tupdw->Enabled());
    EXPECT_EQ(fg->Tupdw->Tag, 0);
    EXPECT_EQ(fg->GBfreqTag, 0);
    QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z");
    QApplication::sendEvent(QApplication::focusWidget(), &z);
    EXPECT_EQ(fg->BstartTag, FgRunning);  // the form's keys are attached again
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
}

TEST_F(FgWindow, HeldStartKeyStartsOnce)
{
    auto send = [&](QEvent::Type type, bool autoRepeat) {
        QKeyEvent e(type, Qt::Key_Z, Qt::NoModifier, "z", autoRepeat);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : fg.get(), &e);
    };
    send(QEvent::KeyPress, false);
    EXPECT_EQ(fg->BstartTag, FgRunning);
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    for (int i = 0; i < 3; ++i) {  // the keyboard's own repeat while the key is held
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
    EXPECT_EQ(fg->BstartTag, FgRunning);
    send(QEvent::KeyPress, false);  // a new press stops
    EXPECT_EQ(fg->BstartTag, FgStopped);
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
}

TEST_F(FgWindow, UpDownButtonsRepeat)
{
    fg->UDfreqClick(false);
    fg->UDfreqMouseDown();
    EXPECT_EQ(fg->TBfreq->value(), 1980);
    fg->TupdwTimer();
    EXPECT_EQ(fg->TBfreq->value(), 1960);
    fg->UDfreqMouseUp();
    EXPECT_FALSE(fg->Tupdw->Enabled());
    EXPECT_EQ(fg->Tupdw->Interval(), 300);
}

TEST_F(FgWindow, WaveformChoice)
{
    fg->FormKeyDown(FgKeyPrevWave);  // nothing before the first item
    EXPECT_EQ(fg->CBwf->currentIndex(), 0);
    fg->FormKeyDown(FgKeyNextWave);
    EXPECT_EQ(fg->CBwf->currentIndex(), 1);
    EXPECT_EQ(FgWave.load(), FgTriangle);
    for (int i = 0; i < 5; ++i)
        fg->FormKeyDown(FgKeyNextWave);  // stops at the last
    EXPECT_EQ(fg->CBwf->currentIndex(), 4);
    EXPECT_EQ(FgWave.load(), FgNoise);
    // Noise: no frequency; the box stays empty also after Ttest; the keys move nothing.
    EXPECT_EQ(fg->efreq->text(), "");
    EXPECT_FALSE(fg->efreq->isEnabled());
    EXPECT_FALSE(fg->TBfreq->isEnabled());
    fg->TtestTimer();
    EXPECT_EQ(fg->efreq->text(), "");
    fg->FormKeyDown(FgKeyFreqUp);
    EXPECT_EQ(fg->TBfreq->value(), 2000);
    EXPECT_FALSE(fg->Tupdw->Enabled());
    fg->FormKeyDown(FgKeyPrevWave);
    EXPECT_TRUE(fg->efreq->isEnabled());
    EXPECT_EQ(fg->efreq->text(), "1000");
}

TEST_F(FgWindow, IconAndCursor)
{
    auto count = [](const QImage& img, QRgb c) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += (img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
        return n;
    };
    const QRgb graph = qRgb(255, 0, 0), background = qRgb(0xA6, 0xCA, 0xF0), cursor = qRgb(0, 0, 255);
    for (int index : {0, 1, 2, 3, 4}) {
        fg->CBwf->setCurrentIndex(index);
        fg->CBwfChange(fg->CBwf);
        EXPECT_GT(count(fg->IconImage(), graph), 20) << index;
    }
    fg->CBwf->setCurrentIndex(-1);
    fg->CBwfChange(fg->CBwf);
    const QImage& empty = fg->IconImage();
    EXPECT_EQ(count(empty, background), empty.width() * empty.height());

    fg->CBwf->setCurrentIndex(0);
    fg->CBwfChange(fg->CBwf);
    fg->Tfg->Tag = 0;
    fg->TfgTimer();
    EXPECT_EQ(fg->Tfg->Tag, 1);
    EXPECT_EQ(count(fg->IconImage(), cursor) >= fg->IconImage().height() - 2, true);
    fg->Tfg->Tag = fg->IconImage().width() - 1;
    fg->TfgTimer();
    EXPECT_EQ(fg->Tfg->Tag, 1);  // back to the left edge
}

// The cursor repaints only the columns it leaves and enters: what is on the screen is the icon
// with one cursor, no trail of old ones (thin and bold lines, and the wrap to the left edge).
TEST_F(FgWindow, CursorRepaintLeavesNoTrail)
{
    ASSERT_TRUE(kvtest::waitUntil([&] { return fg->windowHandle() && fg->windowHandle()->isExposed(); }));
    auto onScreen = [&] {
        QApplication::processEvents();
        const QPixmap window = fg->screen()->grabWindow(fg->winId());
        const QPoint at = fg->PBwf->mapTo(fg.get(), QPoint(0, 0));
        return window.toImage().copy(QRect(at, fg->PBwf->size())).convertToFormat(QImage::Format_RGB32);
    };
    for (bool bold : {false, true}) {
        if (fg->Nbold->isChecked() != bold)
            fg->Nbold->trigger();  // repaints the icon without the cursor
        for (int start : {5, fg->PBwf->width() - 3}) {
            fg->Tfg->Tag = start;
            for (int i = 0; i < 4; ++i)
                fg->TfgTimer();
            const QImage want = fg->IconImage().convertToFormat(QImage::Format_RGB32);
            const QImage shown = onScreen();
            ASSERT_FALSE(shown.isNull());
            EXPECT_EQ(shown, want) << "bold " << bold << " from " << start;
        }
    }
}

TEST_F(FgWindow, StartStopAndRefusedStart)
{
    fg->BstartClick();
    EXPECT_EQ(fg->BstartTag, FgRunning);
    EXPECT_EQ(fg->Bstart->text(), "Стоп");
    EXPECT_FALSE(fg->N16d->isEnabled());
    EXPECT_TRUE(fg->Tfg->Enabled());
    EXPECT_EQ(FgBits.load(), 16);
    EXPECT_EQ(FgAmplitude.load(), 21200.0);
    // Samples turned into bytes by the thread once it has opened the device.
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying && FgBufLen == 2048; }));

    fg->BstartClick();
    EXPECT_EQ(fg->BstartTag, FgStopped);
    EXPECT_EQ(fg->Bstart->text(), "Пуск");
    EXPECT_TRUE(fg->N16d->isEnabled());
    EXPECT_FALSE(fg->Tfg->Enabled());
    // The thread ends after the buffer that plays; until then a start is refused.
    if (FgPlaying) {
        fg->BstartClick();
        EXPECT_EQ(fg->BstartTag, FgStopped);
    }
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
    EXPECT_TRUE(dialogs->shown.empty());

    // 8 bit: the built-in amplitude scaled to the byte.
    fg->N8dClick();
    fg->BstartClick();
    EXPECT_EQ(FgBits.load(), 8);
    EXPECT_EQ(FgAmplitude.load(), 82.0);  // R(21200 * 127 / 32767)
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
}

TEST_F(FgWindow, BufferLengthFromTheSetting)
{
    struct Row {
        int bufGen;
        int bytes;  // 16 bit
    } rows[] = {{0, 1024}, {-3, 1024}, {2, 4096}, {43, 88064}, {2000000000, 88064}};
    for (const Row& r : rows) {
        BufGen = r.bufGen;
        fg->BstartClick();
        ASSERT_TRUE(kvtest::waitUntil([&] { return FgPlaying && FgBufLen == r.bytes; })) << r.bufGen;
        fg->BstartClick();
        ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); })) << r.bufGen;
    }
}

TEST_F(FgWindow, NothingSelectedStartsNothing)
{
    fg->CBwf->setCurrentIndex(-1);
    fg->CBwfChange(fg->CBwf);
    EXPECT_EQ(FgWave.load(), FgNoWave);
    fg->BstartClick();
    EXPECT_EQ(fg->BstartTag, FgStopped);
    EXPECT_FALSE(FgPlaying);
}

TEST_F(FgWindow, FailedOpenLeavesTheWindowStopped)
{
    kv::SimFaults faults;
    faults.waveOutOpen = true;
    card->SetFaults(faults);
    dialogs->holdMs = 150;  // the message holds its own event loop, as a real box does
    // A click while the box is up (external control, the panel's combined start): the thread
    // still holds the running flag, so it is a stop; the window ends up stopped either way.
    bool clicked = false, boxUp = false;
    QTimer::singleShot(50, fg.get(), [&] {
        clicked = true;
        boxUp = card->FaultsStruck() > 0 && dialogs->shown.empty() && FgPlaying;  // in the hold
        fg->Bstart->click();
    });
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([&] { return !dialogs->shown.empty() && !FgPlaying; }));
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{"Ошибка открытия звуковой карты"});
    EXPECT_GT(card->FaultsStruck(), 0);
    ASSERT_TRUE(kvtest::waitUntil([&] { return clicked; }));
    EXPECT_TRUE(boxUp);
    EXPECT_EQ(fg->BstartTag, FgStopped);
    EXPECT_EQ(fg->Bstart->text(), "Пуск");
    EXPECT_TRUE(fg->N16d->isEnabled());
    EXPECT_TRUE(fg->CBwf->isEnabled());
    EXPECT_FALSE(fg->Tfg->Enabled());

    // The card is back: the same window starts again.
    card->SetFaults({});
    fg->BstartClick();
    EXPECT_EQ(fg->BstartTag, FgRunning);
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
}

TEST_F(FgWindow, CloseWhilePlaying)
{
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    fg->close();
    EXPECT_FALSE(FgPlaying);  // the thread ended before the window finished closing
    EXPECT_FALSE(FgOpen);
    EXPECT_EQ(fg->BstartTag, FgStopped);

    // Closed at once after the start, perhaps before the thread's first step: it ends too.
    fg->show();
    fg->BstartClick();
    fg->close();
    EXPECT_FALSE(FgPlaying);
    EXPECT_EQ(fg->BstartTag, FgStopped);
    EXPECT_TRUE(dialogs->shown.empty());
}

// A settings file that cannot be written costs the settings, not the closing: the window
// closes all the way (the thread ended, FgOpen cleared) and the failure is reported.
TEST_F(FgWindow, UnwritableSettingsStillClose)
{
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
    std::filesystem::remove("metrology.ini");
    std::filesystem::create_directory("metrology.ini");
    fg->close();
    EXPECT_FALSE(FgOpen);
    EXPECT_FALSE(FgPlaying);
    EXPECT_FALSE(fg->isVisible());
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts()[0].contains("metrology.ini")) << dialogs->texts()[0].toStdString();
}

// The generator heard on the card: a 440 Hz triangle started from the window, as played.
TEST_F(FgWindow, TriangleOnTheSimulatedCard)
{
    fg->CBwf->setCurrentIndex(FgTriangle);
    fg->CBwfChange(fg->CBwf);
    TypeFrequency("440");
    card->StartRecording();
    fg->BstartClick();
    const std::size_t want = 3000;
    ASSERT_TRUE(kvtest::waitUntil([&] { return card->RecordedPcm().size() >= 2 * (want + 2048); }));
    fg->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return !FgPlaying.load(); }));
    card->StopRecording();
    const std::string pcm = card->RecordedPcm();

    std::vector<int> played;
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
        played.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) |
                                                   static_cast<std::uint8_t>(pcm[i + 1]) << 8));
    std::size_t first = 0;
    while (first < played.size() && played[first] == 0)
        ++first;  // silence between the open and the first buffer
    ASSERT_GE(played.size(), first + want);

    std::atomic<int> wave{FgTriangle};
    std::atomic<double> freq{440.0}, amp{21200.0};
    FgSynth synth;
    std::vector<std::uint8_t> expected(2 * want);
    synth.Fill({&wave, &freq, &amp, 44100.0}, expected.data(), want, 16);
    // First sample: R(step + 0.0011) with step = 21200 / (44100 / 440 / 4).
    EXPECT_EQ(played[first], 846);
    for (std::size_t i = 0; i < want; ++i) {
        const int e = static_cast<std::int16_t>(expected[2 * i] | expected[2 * i + 1] << 8);
        ASSERT_EQ(played[first + i], e) << "sample " << i;
    }
}

int OutBuffers(kv::SimCard* card)
{
    int n = 0;
    for (const auto& e : card->BufferLog())
        n += e.direction == kv::SimBufferLogEntry::Out;
    return n;
}

// While the close waits for the thread, events go on. Another close, a click on "Пуск" by
// the program (external control, the panel) and mouse clicks that arrive meanwhile must not
// run the handlers again: the close finishes once, without a "did not stop" warning, and
// nothing starts in the closed window. The card's clock is manual, so the thread is still
// playing when the second close comes.
TEST(FgWindowClose, SecondCloseAndClicksDuringTheWait)
{
    kv::ScopedScriptedDialogs dialogs;
    kv::SimOptions o;
    o.manualClock = true;
    kv::audio::InstallSim(o);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    ASSERT_NE(card, nullptr);
    TFg fg;
    fg.show();
    BufGen = 1;
    fg.BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([&] { return FgPlaying && OutBuffers(card) == 2; }));

    bool during = false, playingDuring = false;
    QTimer::singleShot(0, &fg, [&] {
        during = true;
        playingDuring = FgPlaying;
        fg.close();
        fg.Bstart->click();
        const QPoint at = fg.Bstart->rect().center();
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QApplication::postEvent(fg.Bstart, new QMouseEvent(t, at, fg.Bstart->mapToGlobal(at), Qt::LeftButton,
                                                               Qt::LeftButton, Qt::NoModifier));
        card->Advance(2048);  // the thread sees the stop after its buffer and ends
    });
    fg.close();
    EXPECT_TRUE(during);
    EXPECT_TRUE(playingDuring);
    EXPECT_FALSE(FgPlaying);
    EXPECT_FALSE(FgOpen);
    EXPECT_EQ(fg.BstartTag, FgStopped);
    EXPECT_TRUE(dialogs->shown.empty()) << dialogs->texts().front().toStdString();

    // The clicks held back during the wait arrive now, at a closed window: nothing starts.
    kvtest::waitUntil([] { return false; }, 100);
    EXPECT_FALSE(FgPlaying);
    EXPECT_EQ(fg.BstartTag, FgStopped);
    EXPECT_EQ(fg.Bstart->text(), "Пуск");
    BufGen = 6;
}

// The failed-open message comes while the window closes and holds its own event loop, as a
// real box does; a second close and a start in that loop change nothing.
TEST(FgWindowClose, FailedOpenMessageDuringTheClose)
{
    kv::ScopedScriptedDialogs dialogs;
    dialogs->holdMs = 200;
    kv::audio::Use(kv::audio::BackendKind::Sim);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    ASSERT_NE(card, nullptr);
    kv::SimFaults faults;
    faults.waveOutOpen = true;
    card->SetFaults(faults);
    TFg fg;
    fg.show();
    BufGen = 1;
    fg.BstartClick();
    bool during = false;
    QTimer::singleShot(60, &fg, [&] {
        during = true;
        fg.close();
        fg.Bstart->click();
    });
    fg.close();
    EXPECT_TRUE(during);
    EXPECT_FALSE(FgPlaying);
    EXPECT_FALSE(FgOpen);
    EXPECT_EQ(fg.BstartTag, FgStopped);
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{"Ошибка открытия звуковой карты"});
    EXPECT_EQ(card->FaultsStruck(), 1);  // no second start
    BufGen = 6;
}

// With the panel: the raw level slider drives the master control and holds the wave control
// at full scale; a start keeps the card's working state alive through the panel's timer.
TEST(FgWithPanel, RawLevelAndKeepAlive)
{
    kv::ScopedScriptedDialogs dialogs;
    kv::audio::Use(kv::audio::BackendKind::Sim);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    BufGen = 1;
    auto panel = std::make_unique<TF1>();
    F1 = panel.get();
    panel->show();
    ASSERT_FALSE(MixerError);
    {
        TFg fg;
        fg.show();
        BufGen = 1;
        fg.TBwav->setValue(40000);
        EXPECT_EQ(card->ControlValue(0, 0, -1, 0), 40000);  // Master Volume
        EXPECT_EQ(card->ControlValue(0, 0, 0, 0), 65535);   // Wave
        EXPECT_EQ(card->ControlValue(0, 0, -1, 1), 0);      // Master Mute off
        EXPECT_EQ(fg.CBdb->currentText(), "???");
        fg.TBwav->setValue(65535);
        EXPECT_EQ(fg.CBdb->currentText(), "0");

        panel->Tmreset->setEnabled(false);
        fg.BstartClick();
        EXPECT_TRUE(panel->Tmreset->Enabled());
        ASSERT_TRUE(kvtest::waitUntil([] { return FgPlaying.load(); }));
        fg.close();
        EXPECT_FALSE(FgPlaying);
        EXPECT_TRUE(dialogs->shown.empty());
    }
    panel.reset();
    F1 = nullptr;
    BufGen = 6;
}

}  // namespace
