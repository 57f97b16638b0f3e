// A program killed while it saves: the file stays whole, and keys saved together stay together.
#include "platform/ini/ini_file.h"

#include "platform/text/numtext.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <random>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const QString Calib = QStringLiteral("FtunSim Loopback ;virtual;");
const QString Db = QStringLiteral("mixer_w0");
const QString Pos = QStringLiteral("mixerpos_w0");

// A calibration grid of save number i: the dB list and the positions list both start with i
// and hold 1 + i % 37 items, so a pair from two different saves shows.
int gridSize(int i)
{
    return 1 + i % 37;
}

void saveGrid(int i, bool oneTransaction)
{
    QString db = QString::number(i) + "%&";
    QString pos = db;
    for (int k = 1; k < gridSize(i); ++k) {
        db += kv::floatToStr(-0.5 * k) + "%&";
        pos += QString::number(65535 - 800 * k) + "%&";
    }
    if (oneTransaction) {
        kv::IniTransaction t;
        t.WriteString(Calib, Db, db);
        t.WriteString(Calib, Pos, pos);
        t.Commit();
    } else {
        kv::IniFile ini;
        ini.WriteString(Calib, Db, db);
        ini.WriteString(Calib, Pos, pos);
    }
}

// The child: saves grid after grid until killed; tells the parent once two are saved.
[[noreturn]] void saveForever(bool oneTransaction, int readyFd)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    try {
        for (int i = 1; i < 1000000; ++i) {
            saveGrid(i, oneTransaction);
            if (i == 2) {
                const char c = 1;
                if (::write(readyFd, &c, 1) != 1)
                    ::_exit(3);
                ::close(readyFd);
            }
        }
    } catch (...) {
        ::_exit(2);
    }
    ::_exit(0);
}

// The other settings around the grid, which every save must carry along.
std::string otherSettings()
{
    std::string s;
    for (const char* form : {"F1", "Fg", "Fosc", "Fprg"}) {
        s += std::string("[") + form + "Sim Loopback ;virtual;]\r\n";
        for (int i = 0; i < 150; ++i)
            s += "Setting" + std::to_string(i) + "=" + std::to_string(i * 37) + "\r\n";
        s += "\r\n";
    }
    return s;
}

struct Outcome {
    int kills = 0;
    int disagreeing = 0; // the two lists from different saves
    int broken = 0;      // a list not whole, or other settings lost
    int tempLeft = 0;    // temporary files a killed save left behind
};

Outcome killWhileSaving(bool oneTransaction, int kills)
{
    const std::string others = otherSettings();
    kvtest::writeFile(kv::SettingsFileName, others);
    saveGrid(0, true);
    // Kill moments spread over about two saves, however fast or slow this disk is.
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 4; ++i)
        saveGrid(i, oneTransaction);
    const int spreadUs = int(std::clamp<qint64>(clock.nsecsElapsed() / 1000 / 2, 200, 50000));

    std::mt19937 rng(20261226);
    std::uniform_int_distribution<int> delayUs(0, spreadUs);
    Outcome out;
    for (; out.kills < kills; ++out.kills) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            saveForever(oneTransaction, fds[1]);
        }
        ::close(fds[1]);
        char c = 0;
        const bool ready = ::read(fds[0], &c, 1) == 1;
        ::close(fds[0]);
        if (ready)
            ::usleep(useconds_t(delayUs(rng)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        const kv::IniFile ini;
        const QStringList db = ini.ReadString(Calib, Db, "").split("%&", Qt::SkipEmptyParts);
        const QStringList pos = ini.ReadString(Calib, Pos, "").split("%&", Qt::SkipEmptyParts);
        const auto whole = [](const QStringList& list) {
            return !list.isEmpty() && list.size() == gridSize(list.front().toInt());
        };
        const std::string text = kvtest::readFile(kv::SettingsFileName);
        if (!ready || !whole(db) || !whole(pos) || text.compare(0, others.size(), others) != 0)
            ++out.broken;
        else if (db.front() != pos.front())
            ++out.disagreeing;
    }
    for (const auto& e : fs::directory_iterator(fs::current_path()))
        if (e.path().filename() != kv::SettingsFileName) {
            ++out.tempLeft;
            fs::remove(e.path());
        }
    return out;
}

TEST(IniCrash, KilledDuringATransactionTheFileIsWholeAndThePairAgrees)
{
    const Outcome out = killWhileSaving(true, 200);
    EXPECT_EQ(out.kills, 200);
    EXPECT_EQ(out.broken, 0);
    EXPECT_EQ(out.disagreeing, 0);
    std::printf("%d kills during transactions: %d broken, %d pairs disagreeing, %d temporary "
                "files left\n", out.kills, out.broken, out.disagreeing, out.tempLeft);
}

// The same pair as two single writes: each file is whole, but a kill between the two writes
// leaves the lists from different saves. This is why the windows save through a transaction.
TEST(IniCrash, KilledBetweenTwoSingleWritesThePairDisagrees)
{
    const Outcome out = killWhileSaving(false, 200);
    EXPECT_EQ(out.kills, 200);
    EXPECT_EQ(out.broken, 0);
    EXPECT_GT(out.disagreeing, 0);
    std::printf("%d kills during single writes: %d broken, %d pairs disagreeing, %d temporary "
                "files left\n", out.kills, out.broken, out.disagreeing, out.tempLeft);
}

} // namespace
