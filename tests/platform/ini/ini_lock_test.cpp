// Two instances in one folder saving at once: one lock across each save's read, change and
// replace, so that neither undoes the other and a reader never sees the file go back.
#include "platform/ini/ini_file.h"

#include "platform/file/file_lock.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const QString Panel = QStringLiteral("F1Sim Loopback ;virtual;");
constexpr int SavesPerRound = 5;

// One instance's saves of round r: its own keys only, generation r * 10 + j, as a window's
// transaction and as a single write in turn.
void saveAsInstance(const QString& who, int round)
{
    for (int j = 1; j <= SavesPerRound; ++j) {
        const int gen = round * 10 + j;
        if (j % 2) {
            kv::IniTransaction t;
            t.WriteInteger(Panel, who + "_gen", gen);
            t.WriteInteger(Panel, who + "_left", gen + 1);
            t.WriteInteger(Panel, who + "_top", gen + 2);
            t.Commit();
        } else {
            kv::IniFile().WriteInteger(Panel, who + "_gen", gen);
        }
    }
}

// Forks an instance that waits until the write end of `go` closes, then saves; its pid.
pid_t startInstance(const QString& who, int round, const int go[2])
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(go[1]);
    char c;
    while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
    }
    try {
        saveAsInstance(who, round);
    } catch (...) {
        ::_exit(2);
    }
    ::_exit(0);
}

TEST(IniLock, TwoInstancesSavingAtOnceNeverUndoEachOther)
{
    // Other settings around the keys, carried along by every save.
    std::string others;
    for (int i = 0; i < 400; ++i)
        others += "Setting" + std::to_string(i) + "=" + std::to_string(i * 37) + "\r\n";
    kvtest::writeFile(kv::SettingsFileName, "[Fg]\r\n" + others);

    constexpr int Rounds = 40;
    int lost = 0, back = 0, reads = 0, failedSaves = 0;
    for (int round = 1; round <= Rounds; ++round) {
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t a = startInstance("A", round, go);
        const pid_t b = startInstance("B", round, go);
        ::close(go[0]);
        ::close(go[1]); // both start
        int seenA = 0, seenB = 0, running = 2;
        while (running > 0) {
            const kv::IniFile ini;
            const int nowA = ini.ReadInteger(Panel, "A_gen", 0), nowB = ini.ReadInteger(Panel, "B_gen", 0);
            ++reads;
            if (nowA < seenA || nowB < seenB)
                ++back;
            seenA = std::max(seenA, nowA);
            seenB = std::max(seenB, nowB);
            int status = 0;
            while (running > 0) {
                const pid_t done = ::waitpid(-1, &status, WNOHANG);
                if (done <= 0)
                    break;
                if (done == a || done == b) {
                    --running;
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        ++failedSaves;
                }
            }
        }
        const kv::IniFile ini;
        const int last = round * 10 + SavesPerRound;
        for (const char* who : {"A", "B"})
            lost += ini.ReadInteger(Panel, QString::fromLatin1(who) + "_gen", 0) != last
                    || ini.ReadInteger(Panel, QString::fromLatin1(who) + "_top", 0) != last + 2;
        if (kvtest::readFile(kv::SettingsFileName).find(others) == std::string::npos)
            ADD_FAILURE() << "round " << round << ": the other settings were not carried along";
    }
    std::printf("two instances, %d rounds of %d saves each: %d last saves lost, %d of %d reads went back, "
                "%d instances failed\n",
                Rounds, SavesPerRound, lost, back, reads, failedSaves);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(failedSaves, 0);
}

// A holder that hangs costs a save after a bounded wait, with a clear message and the file as it
// was; once the kernel has dropped the lock of the killed holder, saving works again. The lock
// lies beside the file that is replaced: a link's target's folder.
TEST(IniLock, AStuckHolderFailsTheSaveInTimeAndAKilledOneFreesIt)
{
    fs::create_directory("outside");
    kvtest::writeFile("outside/real.ini", "[F1]\r\na=1\r\n");
    fs::create_symlink(fs::absolute("outside/real.ini"), kv::SettingsFileName);
    kv::setIniLockWaitMs(300);
    {
        kvtest::HeldChild holder([] { new kv::ReplaceLock(QStringLiteral("outside/real.ini")); });
        ASSERT_TRUE(holder.ok());
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                kv::IniFile().WriteString("F1", "a", "2");
                ADD_FAILURE() << "saved past a held lock";
            } catch (const kv::IniWriteError& e) {
                EXPECT_STREQ(e.what(), "Unable to write to metrology.ini: файл занят другой программой");
            }
        }
        // A read does not wait for writers.
        EXPECT_EQ(kv::IniFile().ReadString("F1", "a", ""), "1");
        holder.kill();
    }
    kv::IniFile().WriteString("F1", "a", "3");
    kv::setIniLockWaitMs(kv::ReplaceLockWaitMs);
    EXPECT_EQ(kvtest::readFile("outside/real.ini"), "[F1]\r\na=3\r\n");
    EXPECT_TRUE(fs::is_symlink(kv::SettingsFileName));
}

} // namespace
