// Starts the real program on the simulated card and looks at what it leaves behind: the card's
// control values (the simulation's state file), its settings file and its exit.
#include "tests/support/program_runner.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The real executable, built with the suite.
struct Program : kvtest::Program {
    explicit Program(const QStringList& env) : kvtest::Program(QStringLiteral(KOLVANE_EXE), env) {}
};

std::string stateFile() { return kvtest::readFile(kvtest::testDir() / "state.txt"); }

// The working state is written one control at a time: true once all of it is there.
bool waitForWorkingState()
{
    const char* const lines[] = {"D0 Speakers / - / Master Volume = 65535", "D0 Speakers / - / Bass = 32768",
                                 "D0 Speakers / - / Digital Only = 0", "D0 Speakers / Line In / Mute = 1",
                                 "D0 Recording / - / Recording Source = 2",
                                 "D0 Recording / Wave Out Mix / Volume = 65535"};
    return kvtest::waitUntil([&lines] {
        const std::string s = stateFile();
        for (const char* l : lines)
            if (s.find(l) == std::string::npos)
                return false;
        return true;
    }, 10000);
}

// The simulated card's values before the program touched it, in the state file's order.
const std::vector<std::string> InitialState = {
    "D0 Speakers / - / Master Volume = 1000",      "D0 Speakers / - / Master Mute = 1",
    "D0 Speakers / - / Bass = 100",                "D0 Speakers / - / Treble = 200",
    "D0 Speakers / - / Digital Only = 1",          "D0 Speakers / Wave / Volume = 2000",
    "D0 Speakers / Wave / Mute = 0",               "D0 Speakers / Microphone / Volume = 40000",
    "D0 Speakers / Microphone / Mute = 0",         "D0 Speakers / Line In / Volume = 50000",
    "D0 Speakers / Line In / Mute = 0",            "D0 Recording / - / Recording Source = 1",
    "D0 Recording / Wave Out Mix / Volume = 5000", "D0 Recording / Microphone / Volume = 3000",
    "D0 Recording / Microphone / +20dB Boost = 1", "D0 Recording / Line In / Volume = 4000"};

std::vector<std::string> stateLines()
{
    std::vector<std::string> out;
    const std::string s = stateFile();
    size_t from = 0;
    while (from < s.size()) {
        size_t to = s.find('\n', from);
        if (to == std::string::npos)
            to = s.size();
        std::string line = s.substr(from, to - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
        from = to + 1;
    }
    return out;
}

// Every key the panel writes, in its section of the settings file.
void expectPanelSettingsSaved()
{
    const std::string ini = kvtest::readFile("metrology.ini");
    const std::string header = "[F1Sim Loopback ;virtual;]\r\n";
    const size_t at = ini.find(header);
    ASSERT_NE(at, std::string::npos) << ini;
    const std::string section = ini.substr(at + header.size(), ini.find("\r\n[", at + header.size()) - at - header.size());
    for (const char* key : {"F1SX=", "F1SY=", "F1L=", "F1T=", "Nosc=", "NFg=", "NFprg=", "Ncomb=", "Ncomb1=",
                            "Ncontr=", "Npath=", "Nsize=8"})
        EXPECT_NE(section.find(key), std::string::npos) << key << " in " << section;
}

TEST(E2E, StartsOnTheSimulatedCardInTheWorkingState)
{
    Program prog({});
    ASSERT_TRUE(prog.started);
    EXPECT_TRUE(waitForWorkingState()) << stateFile();
    EXPECT_EQ(prog.p.state(), QProcess::Running) << "the panel stays open";
}

struct SignalCase {
    const char* name;
    int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class E2ESignal : public testing::TestWithParam<SignalCase> {};

// Ctrl+C in the terminal, a kill, a closed terminal: the same close as the panel's close box.
TEST_P(E2ESignal, EndsInOrderAsClosingThePanelDoes)
{
    Program prog({});
    ASSERT_TRUE(prog.started);
    ASSERT_TRUE(waitForWorkingState()) << stateFile();
    ASSERT_TRUE(prog.signal(GetParam().sig));
    ASSERT_TRUE(prog.p.waitForFinished(15000)) << "the program must end by itself";
    EXPECT_EQ(prog.p.exitStatus(), QProcess::NormalExit) << "not killed by the signal";
    EXPECT_EQ(prog.p.exitCode(), 0);
    EXPECT_EQ(stateLines(), InitialState) << "the card gets its values back";
    expectPanelSettingsSaved();
}

const SignalCase SignalCases[] = {{"Interrupt", SIGINT}, {"Terminate", SIGTERM}, {"HangUp", SIGHUP}};
INSTANTIATE_TEST_SUITE_P(Signals, E2ESignal, testing::ValuesIn(SignalCases),
                         [](const testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

TEST(E2E, FurtherSignalsDuringTheCloseWaitForIt)
{
    // The instruments open at start, so that the close has windows to take down.
    kvtest::writeFile("metrology.ini", "[F1Sim Loopback ;virtual;]\r\nNosc=1\r\nNFg=1\r\nNFprg=1\r\n");
    Program prog({});
    ASSERT_TRUE(prog.started);
    ASSERT_TRUE(waitForWorkingState()) << stateFile();
    ASSERT_TRUE(prog.signal(SIGINT));
    // Once the restore has begun, signal again and again until the program is gone.
    kvtest::waitUntil([] { return stateFile().find("Master Volume = 65535") == std::string::npos; }, 10000);
    int sent = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGINT, SIGTERM, SIGHUP})
        sent += prog.signal(sig) ? 1 : 0;
    ASSERT_TRUE(prog.p.waitForFinished(15000)) << "the program must end by itself";
    EXPECT_EQ(prog.p.exitStatus(), QProcess::NormalExit) << "not killed by a further signal (" << sent << " sent)";
    EXPECT_EQ(prog.p.exitCode(), 0);
    EXPECT_EQ(stateLines(), InitialState);
    expectPanelSettingsSaved();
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
