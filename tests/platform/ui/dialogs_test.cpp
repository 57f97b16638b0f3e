/*
 * Tests the replaceable dialog service and the error guard that reports through it. Calls go
 * through `kv::dialogs()`, and a test installs its own service either with a scoped scripted one
 * or by handing one to `kv::setDialogs()` and giving the returned previous one back afterwards.
 * That service is shared by the whole process, so a test that leaves its own installed changes the
 * tests after it. The Qt dialogs are instead called directly on a local object; since they block,
 * the code that answers them is armed on a timer before each call.
 */
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"

#include "platform/ui/controls.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include <stdexcept>
#include <thread>

namespace {

using Kind = kv::ScriptedDialogs::Kind;

TEST(ScriptedDialogs, RecordsEveryDialogAndAnswersFromQueues)
{
    // Each answer queue is consumed from the front, one entry per call of its kind, so the order
    // of the calls below must match the order queued here. A queued `std::nullopt` plays a
    // cancelled input.
    kv::ScopedScriptedDialogs d;
    d->yesNoAnswers = {false, true};
    d->inputAnswers = {QStringLiteral("Синус 1"), std::nullopt};
    const kv::FontChoice font{QStringLiteral("DejaVu Sans"), 12, 0x0000FF, 1 | 4};
    d->fontAnswers = {font};
    d->colorAnswers = {0x00FF00};

    kv::Dialogs& s = kv::dialogs();
    s.message(QStringLiteral("Готово"));
    EXPECT_FALSE(s.yesNo(QStringLiteral("Удалить?")));
    EXPECT_TRUE(s.yesNo(QStringLiteral("Ещё раз?")));
    EXPECT_EQ(s.inputLine(QStringLiteral("Имя"), QStringLiteral("Название:"), {}), QStringLiteral("Синус 1"));
    EXPECT_EQ(s.inputLine(QStringLiteral("Имя"), QStringLiteral("Снова:"), {}), std::nullopt);
    EXPECT_EQ(s.chooseFont({}), font);
    EXPECT_EQ(s.chooseColor(0), 0x00FF00);

    // A font dialog has no text and is recorded as an empty string. A colour dialog is recorded by
    // the colour it was opened with, in decimal, hence "0" and not the 0x00FF00 it answered.
    const std::vector<QString> expected = {
        QStringLiteral("Готово"), QStringLiteral("Удалить?"), QStringLiteral("Ещё раз?"),
        QStringLiteral("Название:"), QStringLiteral("Снова:"), QString(), QStringLiteral("0")};
    EXPECT_EQ(d->texts(), expected);
    EXPECT_EQ(d->shown[0].kind, Kind::Message);
    EXPECT_EQ(d->shown[1].kind, Kind::YesNo);
    EXPECT_EQ(d->shown[3].kind, Kind::Input);
    EXPECT_EQ(d->shown[3].caption, QStringLiteral("Имя"));
    EXPECT_EQ(d->shown[5].kind, Kind::Font);
    EXPECT_EQ(d->shown[6].kind, Kind::Color);
}

TEST(ScriptedDialogs, EmptyQueuesGiveTheDefaults)
{
    // With nothing queued, `yesNo` returns its default argument, which is true when left out. The
    // other dialogs behave as cancelled: `inputLine` gives nothing even though it was passed the
    // initial text "init".
    kv::ScopedScriptedDialogs d;
    kv::Dialogs& s = kv::dialogs();
    EXPECT_TRUE(s.yesNo(QStringLiteral("a")));
    EXPECT_FALSE(s.yesNo(QStringLiteral("b"), false));
    EXPECT_EQ(s.inputLine({}, QStringLiteral("c"), QStringLiteral("init")), std::nullopt);
    EXPECT_EQ(s.chooseFont({}), std::nullopt);
    EXPECT_EQ(s.chooseColor(5), std::nullopt);
}

TEST(ScriptedDialogs, ScopeRestoresThePreviousService)
{
    // Only the address is kept, to check at the end that the very same service object is back.
    kv::Dialogs* before = &kv::dialogs();
    {
        kv::ScopedScriptedDialogs outer;
        {
            kv::ScopedScriptedDialogs inner;
            kv::dialogs().message(QStringLiteral("inner"));
            EXPECT_EQ(inner->shown.size(), 1u);
        }
        // If the inner scope had not put the outer service back, this message would not be
        // recorded in `outer`; the count of 1 also shows that the inner message did not reach it.
        kv::dialogs().message(QStringLiteral("outer"));
        EXPECT_EQ(outer->shown.size(), 1u);
    }
    EXPECT_EQ(&kv::dialogs(), before);
}

TEST(AutoDialogs, LogEachTextOnOneLineAndAnswerDefaults)
{
    // CTest runs with KOLVANE_DIALOGS=auto; make sure of it whatever the caller's environment.
    auto previous = kv::setDialogs(kv::makeAutoDialogs());
    kv::Dialogs& s = kv::dialogs();
    testing::internal::CaptureStderr();
    s.message(QStringLiteral("Ошибка доступа\n\rстрока 2"), kv::MessageKind::Error);
    const bool yes = s.yesNo(QStringLiteral("Сохранить?"), false);
    const auto input = s.inputLine(QStringLiteral("Имя"), QStringLiteral("Название:"), QStringLiteral("x"));
    const auto font = s.chooseFont({QStringLiteral("Arial"), 8, 0, 0});
    const auto color = s.chooseColor(255);
    const std::string log = testing::internal::GetCapturedStderr();
    // The auto service comes back as the return value and is dropped here, so `s` must not be used
    // past this line.
    kv::setDialogs(std::move(previous));

    EXPECT_FALSE(yes);
    EXPECT_EQ(input, std::nullopt);
    EXPECT_EQ(font, std::nullopt);
    EXPECT_EQ(color, std::nullopt);
    // The line breaks of the message are logged as visible escapes, a backslash followed by n or
    // r, so a text of two lines still takes one log line.
    EXPECT_NE(log.find("kolvane dialog error [Ошибка]: Ошибка доступа\\n\\rстрока 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Сохранить?"), std::string::npos) << log;
    EXPECT_NE(log.find("Название:"), std::string::npos) << log;
    // Five dialogs were shown, so five newlines: an unescaped break in a text would make it more.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

TEST(AutoDialogs, ChosenByEnvironment)
{
    const QByteArray saved = qgetenv("KOLVANE_DIALOGS");
    // `qgetenv` gives an empty array both for an unset variable and for one set to nothing, so
    // this flag is needed to restore the right state.
    const bool wasSet = qEnvironmentVariableIsSet("KOLVANE_DIALOGS");
    qputenv("KOLVANE_DIALOGS", "auto");
    auto previous = kv::setDialogs(nullptr); // back to the default choice, made on next use
    testing::internal::CaptureStderr();
    kv::dialogs().message(QStringLiteral("unattended"));
    const std::string log = testing::internal::GetCapturedStderr();
    kv::setDialogs(std::move(previous));
    if (wasSet)
        qputenv("KOLVANE_DIALOGS", saved);
    else
        qunsetenv("KOLVANE_DIALOGS");
    EXPECT_NE(log.find("unattended"), std::string::npos);
}

// ---- the error guard ----

TEST(Guard, ReportsEscapingExceptionsAndGoesOn)
{
    struct Row {
        const char* name;
        void (*raise)();
        QString shown;
    };
    // The last two rows have no usable text, a thrown int and an empty `what()`, and both fall
    // back to the general "Ошибка".
    const Row rows[] = {
        {"std exception", [] { throw std::runtime_error("Нет файла"); }, QStringLiteral("Нет файла")},
        {"QString", [] { throw QStringLiteral("Текст"); }, QStringLiteral("Текст")},
        {"unknown type", [] { throw 42; }, QStringLiteral("Ошибка")},
        {"empty what", [] { throw std::runtime_error(""); }, QStringLiteral("Ошибка")},
    };
    for (const Row& r : rows) {
        // A new recorder for each row keeps the count at exactly one dialog per exception.
        kv::ScopedScriptedDialogs d;
        EXPECT_FALSE(kv::guarded(r.raise)) << r.name;
        ASSERT_EQ(d->shown.size(), 1u) << r.name;
        EXPECT_EQ(d->shown[0].text, r.shown) << r.name;
        EXPECT_EQ(d->shown[0].messageKind, kv::MessageKind::Error) << r.name;
    }
    kv::ScopedScriptedDialogs d;
    EXPECT_TRUE(kv::guarded([] {}));
    EXPECT_TRUE(d->shown.empty());
}

TEST(Guard, ErrorFromWorkerIsShownOnMainThreadLater)
{
    kv::ScopedScriptedDialogs d;
    std::thread([] { kv::reportError(QStringLiteral("из потока")); }).join();
    // The worker has already been joined, yet nothing is shown: the report waits until the main
    // thread processes events, which `waitUntil` does below.
    EXPECT_TRUE(d->shown.empty());
    ASSERT_TRUE(kvtest::waitUntil([&d] { return !d->shown.empty(); }));
    ASSERT_EQ(d->shown.size(), 1u);
    EXPECT_EQ(d->shown[0].text, QStringLiteral("из потока"));
}

TEST(Guard, FailingDialogServiceDoesNotEscape)
{
    // The guard reports the first exception through this service, which throws in turn. `guarded`
    // must still return false, and the original text must end up on stderr.
    struct Broken : kv::ScriptedDialogs {
        void message(const QString&, kv::MessageKind, const QString&) override { throw 1; }
    };
    auto previous = kv::setDialogs(std::make_unique<Broken>());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kv::guarded([] { throw std::runtime_error("first"); }));
    const std::string log = testing::internal::GetCapturedStderr();
    kv::setDialogs(std::move(previous));
    EXPECT_NE(log.find("first"), std::string::npos);
}

// ---- the Qt dialogs, driven by a timer that answers the modal window ----

namespace qt_dialogs {

// Calls act(modal) once a modal window other than `besides` is up.
void whenModal(std::function<void(QWidget*)> act, QWidget* besides = nullptr)
{
    // Allocated on the heap because this function returns before the dialog opens; the timer
    // disposes of itself once it has found its window. Call this before the blocking dialog call,
    // whose event loop is what makes the timer fire.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act), besides] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || m == besides)
            return;
        // Stopped before `act` runs, because `act` may open another dialog whose nested loop would
        // otherwise fire this timer again.
        poll->stop();
        // A direct delete would destroy the running lambda together with `act`. The deferred one
        // takes effect only after control is back in the loop that called this handler.
        poll->deleteLater();
        act(m);
    });
    poll->start(5);
}

// Searches all descendants and returns the first whose text matches exactly, or null when there is
// none.
QAbstractButton* buttonWithText(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(QtDialogs, MessageBoxShowsTheTextWithQtLineBreaks)
{
    auto d = kv::makeQtDialogs();
    QString seen;
    whenModal([&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        ASSERT_TRUE(box);
        seen = box->text();
        box->accept();
    });
    // Blocks until the box is accepted, so `seen` is filled in when it returns. The pair "\n\r"
    // has to reach Qt as a single "\n".
    d->message(QStringLiteral("строка 1\n\rстрока 2"), kv::MessageKind::Warning);
    EXPECT_EQ(seen, QStringLiteral("строка 1\nстрока 2"));
}

TEST(QtDialogs, YesNoAnswersWithTheButtonPressed)
{
    auto d = kv::makeQtDialogs();
    for (const bool pressYes : {true, false}) {
        whenModal([&](QWidget* m) {
            QAbstractButton* b = buttonWithText(m, pressYes ? QStringLiteral("Да") : QStringLiteral("Нет"));
            ASSERT_TRUE(b);
            b->click();
        });
        EXPECT_EQ(d->yesNo(QStringLiteral("Удалить?")), pressYes);
    }
}

TEST(QtDialogs, InputLineReturnsTheTextOrNothingOnCancel)
{
    auto d = kv::makeQtDialogs();
    whenModal([](QWidget* m) {
        auto* in = qobject_cast<QInputDialog*>(m);
        ASSERT_TRUE(in);
        // Differs from the initial "Старая", so the result can only come from the edited field.
        in->setTextValue(QStringLiteral("Новая"));
        in->accept();
    });
    EXPECT_EQ(d->inputLine(QStringLiteral("Имя"), QStringLiteral("Название:"), QStringLiteral("Старая")),
              QStringLiteral("Новая"));
    whenModal([](QWidget* m) { static_cast<QDialog*>(m)->reject(); });
    EXPECT_EQ(d->inputLine(QStringLiteral("Имя"), QStringLiteral("Название:"), {}), std::nullopt);
}

TEST(QtDialogs, FontDialogAlsoChoosesTheColour)
{
    auto d = kv::makeQtDialogs();
    const kv::FontChoice initial{QStringLiteral("DejaVu Sans"), 11, kv::cl::Black, kv::fsItalic};
    whenModal([](QWidget* fontDialog) {
        // Press "Цвет...", pick red in the colour dialog, then accept the font dialog.
        whenModal([fontDialog](QWidget* colorDialog) {
            auto* c = qobject_cast<QColorDialog*>(colorDialog);
            ASSERT_TRUE(c);
            c->setCurrentColor(QColor(255, 0, 0));
            c->accept();
            // Deferred by a zero timer so that the colour dialog can close and hand over its
            // colour before the font dialog is accepted.
            QTimer::singleShot(0, fontDialog, [fontDialog] { static_cast<QDialog*>(fontDialog)->accept(); });
        }, fontDialog);
        // The wait for the colour dialog is armed above, before this click opens it. It skips
        // `fontDialog`, which is still the active modal window until then.
        QAbstractButton* pick = buttonWithText(fontDialog, QStringLiteral("Цвет..."));
        ASSERT_TRUE(pick);
        pick->click();
    });
    const auto chosen = d->chooseFont(initial);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->color, kv::cl::Red);
    EXPECT_EQ(chosen->size, 11);
    EXPECT_EQ(chosen->style, kv::fsItalic);

    whenModal([](QWidget* m) { static_cast<QDialog*>(m)->reject(); });
    EXPECT_EQ(d->chooseFont(initial), std::nullopt);
}

// OK without a change gives back the font the dialog was given, also one that is not installed
// here (the dialog can only show a substitute for it).
TEST(QtDialogs, FontDialogOkWithoutAChangeKeepsTheFont)
{
    auto d = kv::makeQtDialogs();
    const kv::FontChoice fonts[] = {
        {QStringLiteral("Courier New"), 10, kv::cl::WindowText, 0},
        {QStringLiteral("DejaVu Sans Mono"), 13, kv::cl::Blue, kv::fsBold | kv::fsUnderline},
        {QStringLiteral("No Such Font Here"), 9, kv::cl::Black, kv::fsItalic},
    };
    for (const kv::FontChoice& initial : fonts) {
        QString shown;
        whenModal([&](QWidget* m) {
            // The modal window holds the `QFontDialog` as a child, so a cast of the window itself
            // would not find it.
            if (auto* f = m->findChild<QFontDialog*>())
                shown = f->currentFont().family();
            static_cast<QDialog*>(m)->accept();
        });
        const auto chosen = d->chooseFont(initial);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->name, initial.name);
        EXPECT_EQ(chosen->size, initial.size) << initial.name.toStdString();
        EXPECT_EQ(chosen->color, initial.color) << initial.name.toStdString();
        EXPECT_EQ(chosen->style, initial.style) << initial.name.toStdString();
        // It starts on the family the font is drawn with, not on the application's font.
        EXPECT_EQ(shown, QFontInfo(kv::toQFont(initial.name, initial.size, initial.style)).family())
            << initial.name.toStdString();
    }
}

TEST(QtDialogs, ColourDialogReturnsBgr)
{
    auto d = kv::makeQtDialogs();
    whenModal([](QWidget* m) {
        auto* c = qobject_cast<QColorDialog*>(m);
        ASSERT_TRUE(c);
        c->setCurrentColor(QColor(0x10, 0x20, 0x30));
        c->accept();
    });
    // Red sits in the low byte: 0x10, 0x20, 0x30 for red, green, blue gives 0x302010.
    EXPECT_EQ(d->chooseColor(kv::cl::White), 0x302010);
}

} // namespace qt_dialogs


// A held dialog runs the event loop as a real modal box does: timers fire inside it and the
// answer comes only after the hold.
TEST(HeldDialogs, RunNestedLoopBeforeAnswering)
{
    // Holds a factory, so each service is made just before it is installed.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<kv::Dialogs>()> make;
    };
    const Case cases[] = {
        {"modal auto", [] { return kv::makeModalAutoDialogs(80); }},
        {"scripted", [] {
             auto d = std::make_unique<kv::ScriptedDialogs>();
             d->holdMs = 80;
             d->yesNoAnswers = {false};
             return std::unique_ptr<kv::Dialogs>(std::move(d));
         }},
    };
    for (const Case& c : cases) {
        auto previous = kv::setDialogs(c.make());
        int ticks = 0;
        QTimer t;
        QObject::connect(&t, &QTimer::timeout, [&ticks] { ++ticks; });
        t.start(10);
        testing::internal::CaptureStderr();
        kv::dialogs().message(QStringLiteral("Ошибка открытия звуковой карты"));
        // No events are processed between the two dialogs, so ticks counted after this point come
        // from the loop inside `yesNo`.
        const int afterMessage = ticks;
        const bool answer = kv::dialogs().yesNo(QStringLiteral("Удалить?"), true);
        testing::internal::GetCapturedStderr();
        kv::setDialogs(std::move(previous));
        // An 80 ms hold leaves room for about eight ticks of 10 ms; asking for two allows for a
        // slow machine.
        EXPECT_GE(afterMessage, 2) << c.name;
        EXPECT_GT(ticks, afterMessage) << c.name;
        // The modal auto service returns the default it was passed, true, while the scripted one
        // returns its queued false.
        EXPECT_EQ(answer, std::string(c.name) == "modal auto") << c.name;
    }
}

TEST(HeldDialogs, ModeComesFromTheEnvironment)
{
    qputenv("KOLVANE_DIALOGS", "modal");
    qputenv("KOLVANE_DIALOGS_HOLD_MS", "30");
    auto d = kv::makeDefaultDialogs();
    // The environment is changed back before `d` is used, so the ticks counted below show that the
    // mode was settled when `d` was made.
    qputenv("KOLVANE_DIALOGS", "auto");
    qunsetenv("KOLVANE_DIALOGS_HOLD_MS");
    int ticks = 0;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&ticks] { ++ticks; });
    t.start(5);
    testing::internal::CaptureStderr();
    d->message(QStringLiteral("x"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GE(ticks, 1);
    EXPECT_NE(log.find("x"), std::string::npos);
}

} // namespace
