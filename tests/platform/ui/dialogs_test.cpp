#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using Kind = kv::ScriptedDialogs::Kind;

TEST(ScriptedDialogs, RecordsEveryDialogAndAnswersFromQueues)
{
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
    kv::Dialogs* before = &kv::dialogs();
    {
        kv::ScopedScriptedDialogs outer;
        {
            kv::ScopedScriptedDialogs inner;
            kv::dialogs().message(QStringLiteral("inner"));
            EXPECT_EQ(inner->shown.size(), 1u);
        }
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
    kv::setDialogs(std::move(previous));

    EXPECT_FALSE(yes);
    EXPECT_EQ(input, std::nullopt);
    EXPECT_EQ(font, std::nullopt);
    EXPECT_EQ(color, std::nullopt);
    EXPECT_NE(log.find("kolvane dialog error [Ошибка]: Ошибка доступа\\n\\rстрока 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Сохранить?"), std::string::npos) << log;
    EXPECT_NE(log.find("Название:"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

TEST(AutoDialogs, ChosenByEnvironment)
{
    const QByteArray saved = qgetenv("KOLVANE_DIALOGS");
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
    const Row rows[] = {
        {"std exception", [] { throw std::runtime_error("Нет файла"); }, QStringLiteral("Нет файла")},
        {"QString", [] { throw QStringLiteral("Текст"); }, QStringLiteral("Текст")},
        {"unknown type", [] { throw 42; }, QStringLiteral("Ошибка")},
        {"empty what", [] { throw std::runtime_error(""); }, QStringLiteral("Ошибка")},
    };
    for (const Row& r : rows) {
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
    EXPECT_TRUE(d->shown.empty());
    for (int i = 0; i < 100 && d->shown.empty(); ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(d->shown.size(), 1u);
    EXPECT_EQ(d->shown[0].text, QStringLiteral("из потока"));
}

TEST(Guard, FailingDialogServiceDoesNotEscape)
{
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

} // namespace
