// SIGINT, SIGTERM and SIGHUP close the program through the panel's close, from the top of the
// main loop only: the eight real windows on the simulated card, the loop run as main() runs it.
#include "main/shutdown_signals.h"
#include "main/windows.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/ui/dialogs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Address = std::tuple<int, int, int, int>;

std::map<Address, int> cardValues()
{
    std::map<Address, int> out;
    for (const kv::SimControlState& c : kv::audio::CurrentSimCard()->Controls())
        out[{c.device, c.dest, c.conn, c.ctl}] = c.value;
    return out;
}

const Address MasterVolume{0, 0, -1, 0};
const QString PanelSection = QStringLiteral("F1Sim Loopback ;virtual;");

// Runs the main loop as main() does until the panel's close ends it; false when it did not
// end within the limit (the close never came).
bool runMainLoop(int limitMs = 10000)
{
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(limitMs);
    const int rc = QCoreApplication::exec();
    return !timedOut && rc == 0;
}

class ShutdownSignalsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test may run as a background job that inherited SIGINT ignored; the handlers
        // keep an ignored signal ignored, so give the signals their default first (once: the
        // handlers go in with the first ShutdownSignals and stay).
        static const bool defaults = [] {
            for (int s : {SIGINT, SIGTERM, SIGHUP})
                std::signal(s, SIG_DFL);
            return true;
        }();
        (void)defaults;
        MixerError = false;
        FgOpen = OscOpen = PrgOpen = false;
        MixerMap.Reset();
    }
    void Start(kv::SimTree tree = kv::SimTree::Single)
    {
        kv::SimOptions o;
        o.tree = tree;
        o.manualClock = true;
        kv::audio::InstallSim(o);
        if (tree != kv::SimTree::NoDevice)
            initial = cardValues();
        CreateWindows();
    }
    void TearDown() override
    {
        DestroyWindows();
        QCoreApplication::processEvents();
    }
    kv::ScopedScriptedDialogs dialogs;
    std::map<Address, int> initial;
};

TEST_F(ShutdownSignalsTest, SignalInsideAModalBoxClosesOnceItsHandlerHasReturned)
{
    Start();
    F1->show();
    kvtest::waitUntil([] { return F1->isVisible(); });
    const std::map<Address, int> working = cardValues();
    ASSERT_NE(working, initial);
    dialogs->holdMs = 100;

    std::vector<std::string> order;
    kv::ShutdownSignals shutdown([&order] {
        order.push_back("close");
        F1->close();
    });
    QTimer::singleShot(0, [&order, &working] {
        std::raise(SIGINT);
        kv::dialogs().message(QStringLiteral("box")); // its nested loop sees the signal
        // The handler goes on after the box with everything still in place.
        EXPECT_TRUE(F1->isVisible());
        EXPECT_EQ(cardValues(), working);
        order.push_back("handler done");
    });
    ASSERT_TRUE(runMainLoop());
    EXPECT_EQ(order, (std::vector<std::string>{"handler done", "close"}));
    EXPECT_EQ(shutdown.Received(), 1);
    EXPECT_FALSE(F1->isVisible());
    EXPECT_EQ(cardValues(), initial);
    EXPECT_TRUE(kv::IniFile().SectionExists(PanelSection));
}

TEST_F(ShutdownSignalsTest, SignalAnswersABoxThatWaitsForSomebody)
{
    Start();
    F1->show();
    kvtest::waitUntil([] { return F1->isVisible(); });
    std::unique_ptr<kv::Dialogs> scripted = kv::setDialogs(kv::makeQtDialogs());
    std::optional<bool> answer;
    kv::ShutdownSignals shutdown([] { F1->close(); });
    QTimer::singleShot(0, [&answer] {
        std::raise(SIGTERM);
        // A real box: it would wait for a click for as long as it takes.
        answer = kv::dialogs().yesNo(QStringLiteral("box"), true);
    });
    const bool ended = runMainLoop();
    kv::setDialogs(std::move(scripted));
    ASSERT_TRUE(ended);
    EXPECT_EQ(answer, std::optional<bool>(false)) << "answered as its Escape key does";
    EXPECT_EQ(cardValues(), initial);
    EXPECT_TRUE(kv::IniFile().SectionExists(PanelSection));
}

TEST_F(ShutdownSignalsTest, SignalDuringTheStartUpsBoxClosesAfterTheStartUp)
{
    // A manual assignment that does not fit the card: the start-up shows a box while it binds.
    kvtest::writeFile(kv::SettingsFileName,
                      "[FtunhandSim Loopback ;virtual;]\r\narrec=1%&0%&1%&3%&0%&0%&0%&\r\noff=\r\n");
    Start();
    dialogs->holdMs = 100;
    int masterAtClose = -1;
    kv::ShutdownSignals shutdown([&masterAtClose] {
        masterAtClose = cardValues()[MasterVolume];
        F1->close();
    });
    QTimer::singleShot(0, [] {
        std::raise(SIGTERM); // before the panel is shown
        F1->show();
    });
    ASSERT_TRUE(runMainLoop());
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(dialogs->shown[0].text.startsWith(QStringLiteral("Ошибка загрузки данных:")));
    // Closed inside the box, the start-up would have put the card into the working state after
    // the restore and left it there.
    EXPECT_EQ(masterAtClose, 65535) << "the close came after the whole start-up";
    EXPECT_EQ(cardValues(), initial);
    EXPECT_TRUE(kv::IniFile().SectionExists(PanelSection));
}

TEST_F(ShutdownSignalsTest, SecondSignalDuringTheCloseStartsNoSecondClose)
{
    Start();
    F1->show();
    kvtest::waitUntil([] { return F1->isVisible(); });
    int closes = 0;
    kv::ShutdownSignals* self = nullptr;
    kv::ShutdownSignals shutdown([&closes, &self] {
        ++closes;
        // Another signal while the close runs and processes events, as its waits do.
        std::raise(SIGHUP);
        kvtest::waitUntil([&self] { return self->Received() == 2; }, 2000);
        F1->close();
    });
    self = &shutdown;
    QTimer::singleShot(0, [] { std::raise(SIGINT); });
    ASSERT_TRUE(runMainLoop());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(shutdown.Received(), 2);
    EXPECT_EQ(cardValues(), initial);
    EXPECT_TRUE(kv::IniFile().SectionExists(PanelSection));
}

TEST_F(ShutdownSignalsTest, WithoutACardTheSignalEndsTheProgramAndSavesNothing)
{
    Start(kv::SimTree::NoDevice);
    F1->show();
    kvtest::waitUntil([] { return F1->isVisible(); });
    ASSERT_TRUE(MixerError);
    kv::ShutdownSignals shutdown([] { F1->close(); });
    QTimer::singleShot(0, [] { std::raise(SIGINT); });
    ASSERT_TRUE(runMainLoop());
    EXPECT_FALSE(F1->isVisible());
    EXPECT_FALSE(std::filesystem::exists(kv::SettingsFileName));
}

} // namespace
