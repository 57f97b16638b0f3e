// Starts the real program on the simulated card and looks at what it leaves behind: the card's
// control values (the simulation's state file), its settings file and its exit.
#include "tests/support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

class Program {
public:
    explicit Program(const QStringList& env)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("KOLVANE_DIALOGS", "auto");
        e.insert("KOLVANE_AUDIO", "sim");
        e.insert("KOLVANE_SIM_STATE", QString::fromStdString((kvtest::testDir() / "state.txt").string()));
        for (const QString& kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(QString::fromStdString(kvtest::testDir().string()));
        p.start(QStringLiteral(KOLVANE_EXE), {});
        started = p.waitForStarted(10000);
    }
    ~Program()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    // Polls until pred holds or the time is up.
    template <class Pred>
    bool waitFor(Pred pred, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }
    QProcess p;
    bool started = false;
};

std::string stateFile() { return kvtest::readFile(kvtest::testDir() / "state.txt"); }

TEST(E2E, StartsOnTheSimulatedCardInTheWorkingState)
{
    Program prog({});
    ASSERT_TRUE(prog.started);
    // The working state is written one control at a time: wait for all of it.
    const char* const lines[] = {"D0 Speakers / - / Master Volume = 65535", "D0 Speakers / - / Bass = 32768",
                                 "D0 Speakers / - / Digital Only = 0", "D0 Speakers / Line In / Mute = 1",
                                 "D0 Recording / - / Recording Source = 2",
                                 "D0 Recording / Wave Out Mix / Volume = 65535"};
    const bool working = prog.waitFor([&lines] {
        const std::string s = stateFile();
        for (const char* l : lines)
            if (s.find(l) == std::string::npos)
                return false;
        return true;
    });
    EXPECT_TRUE(working) << stateFile();
    EXPECT_EQ(prog.p.state(), QProcess::Running) << "the panel stays open";
}

TEST(E2E, FatalMixerFailureEndsTheProgramWithoutSaving)
{
    const std::string ini = "[F1Sim Loopback ;virtual;]\r\nF1L=44\r\nF1T=55\r\n";
    kvtest::writeFile("metrology.ini", ini);
    Program prog({"KOLVANE_SIM_FAIL=mixer:4"});
    ASSERT_TRUE(prog.started);
    ASSERT_TRUE(prog.p.waitForFinished(15000)) << "the program must end by itself";
    EXPECT_EQ(prog.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(prog.p.exitCode(), 0);
    const QString err = QString::fromUtf8(prog.p.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("Ошибка доступа к управлению звуковой карты.")), 1) << err.toStdString();
    EXPECT_EQ(kvtest::readFile("metrology.ini"), ini);
}

TEST(E2E, WithoutACardThePanelStaysInItsReducedState)
{
    Program prog({"KOLVANE_AUDIO=none"});
    ASSERT_TRUE(prog.started);
    EXPECT_FALSE(prog.p.waitForFinished(400)) << "the panel stays open";
    const QString err = QString::fromUtf8(prog.p.readAllStandardError());
    EXPECT_FALSE(err.contains("kolvane dialog")) << "no message: " << err.toStdString();
    EXPECT_FALSE(std::filesystem::exists("metrology.ini"));
}

} // namespace
