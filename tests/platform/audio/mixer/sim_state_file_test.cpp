// The simulated card's state file on a full disk and under a kill: it keeps the last state it
// held whole, and standard error says so once.
#include "platform/audio/audio_system.h"
#include "platform/audio/mixer.h"
#include "platform/audio/sim_card.h"
#include "tests/support/file_faults.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <span>

#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using namespace kv;

// Changes the simulated card's master volume through a Mixer and examines what is then under the
// state file's name and what was said about it. Spk and Own are the first two arguments of the
// control calls; with control 0 they address the value that the file lists as Master Volume.
// Warnings reach the tests through Qt's message handler, which appends them to a global list, so a
// test clears the list, installs the collector, makes its calls and puts the old handler back.
// File names are relative, so the current folder decides which files a test touches.
enum { Spk = 0, Own = -1 };

// A card without a clock thread, so that forked children have all of it.
std::unique_ptr<Mixer> cardWithStateFile(const char* file)
{
    SimOptions o;
    o.manualClock = true;
    o.stateFile = file;
    // The card has to be installed first, since CreateMixer takes no options of its own.
    audio::InstallSim(o);
    return audio::CreateMixer();
}

QStringList g_warnings;
void collectWarning(QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings << text; }

TEST(SimStateFile, AFullDiskKeepsTheLastStateAndSaysSoOnce)
{
    // The body collects its failures as text and returns them instead of using EXPECT; an empty
    // string means that nothing went wrong.
    kvtest::expectOnSmallDisk(64, [&](const fs::path& disk) {
        std::string failures;
        auto mixer = cardWithStateFile("state.txt");
        // The reference for the comparison after the failed writes. The check for the initial 1000
        // matters because a missing file could read as empty both times and pass as unchanged.
        const std::string before = kvtest::readFile("state.txt");
        if (before.find("Master Volume = 1000\n") == std::string::npos)
            failures += "no state written at the start\n";
        if (!kvtest::fillDisk(0))
            return failures + "could not fill the disk\n";
        g_warnings.clear();
        const QtMessageHandler old = qInstallMessageHandler(collectWarning);
        // Two different values, so two changed states meet the full disk. The list must still hold
        // exactly one warning, not one for each write.
        mixer->SetControlValue(Spk, Own, 0, 65535);
        mixer->SetControlValue(Spk, Own, 0, 30000);
        qInstallMessageHandler(old);
        if (kvtest::readFile("state.txt") != before)
            failures += "the file changed (now " + std::to_string(kvtest::readFile("state.txt").size()) + " bytes)\n";
        if (g_warnings != QStringList{QStringLiteral("KOLVANE_SIM_STATE: \"state.txt\" not written, it keeps its "
                                                     "earlier state: No space left on device")})
            failures += "warned: " + g_warnings.join('|').toStdString() + "\n";
        // With the space back, a further change must reach the file: the earlier failures may not
        // stop later writes.
        fs::remove("filler");
        mixer->SetControlValue(Spk, Own, 0, 20000);
        if (kvtest::readFile("state.txt").find("Master Volume = 20000\n") == std::string::npos)
            failures += "the write after freeing the disk did not go through\n";
        if (kvtest::filesIn(disk) != std::set<std::string>{"state.txt"})
            failures += "a temporary file stayed behind\n";
        mixer.reset();
        return failures;
    });
}

// A link of the state file's name is replaced, never written through (as the meter file's); a
// FIFO or a read-only file in its place is left alone, and standard error says why.
TEST(SimStateFile, OnlyARegularFileIsReplacedAndALinkIsNotFollowed)
{
    auto mixer = cardWithStateFile("state.txt");
    ASSERT_TRUE(mixer->SetControlValue(Spk, Own, 0, 65535));
    // The whole text for volume 65535. The write under test sets the same volume, so a successful
    // replacement must give exactly these bytes.
    const std::string fresh = kvtest::readFile("state.txt");
    kvtest::RowFailures fail;
    for (const kvtest::PlantedCase& c : kvtest::PlantedCases) {
        const auto [outcome, cause] = kvtest::expectedWhereLinksAreReplaced(c.kind);
        fs::remove("state.txt");
        // The name is free at this point, so the write goes through. It also moves the volume off
        // 65535, which makes the write under test a change, and rows with a cause expect their
        // warning afresh from this same mixer.
        ASSERT_TRUE(mixer->SetControlValue(Spk, Own, 0, 1000)); // a state that writes again
        fs::remove_all("elsewhere");
        kvtest::plant(c.kind, "state.txt", "old", "elsewhere");
        g_warnings.clear();
        const QtMessageHandler old = qInstallMessageHandler(collectWarning);
        mixer->SetControlValue(Spk, Own, 0, 65535);
        qInstallMessageHandler(old);
        const std::string now = kvtest::plantedOutcome(c.kind, "state.txt", "old", fresh, "elsewhere");
        if (now != outcome)
            fail(c, now);
        // Without a cause the expected list is empty, so an unneeded warning fails the row too.
        const QStringList said =
            cause ? QStringList{QStringLiteral("KOLVANE_SIM_STATE: \"state.txt\" not written, it keeps its earlier state: ")
                                + (c.kind == kvtest::Planted::Fifo ? "not a regular file" : "Permission denied")}
                  : QStringList{};
        if (g_warnings != said)
            fail(c, "warned: " + g_warnings.join('|').toStdString());
        for (const std::string& f : kvtest::filesIn("."))
            if (f.find(".tmp.") != std::string::npos)
                fail(c, "left " + f);
    }
    EXPECT_EQ(fail.text(), "");
    fs::remove("state.txt");
    mixer.reset();
}

// A write killed in an earlier run leaves its temporary file beside the state or the meter file;
// the next card removes those, and only those.
TEST(SimStateFile, TheCardRemovesTheLeftoversOfItsProbeFilesOnly)
{
    // Comes after the full file name: with process number 4711, the state file's leftover would be
    // probes/state.txt.tmp.4711.k1ll3d.
    const std::string dead = ".tmp." + std::to_string(kvtest::deadPid()) + ".k1ll3d";
    fs::create_directory("probes");
    const std::string ours[] = {"probes/state.txt" + dead, "probes/meter.txt" + dead};
    // Three near misses that must survive: another file's leftover in the same folder, a name that
    // merely begins with the state file's name, and the right name in a different folder.
    const std::string others[] = {"probes/notes" + dead, "probes/state.txt.bak" + dead, "state.txt" + dead};
    // The arrays have different lengths and therefore different types; spans let one loop run over
    // both.
    for (const auto& list : {std::span<const std::string>(ours), std::span<const std::string>(others)})
        for (const std::string& f : list)
            kvtest::writeFile(f, "half");
    SimOptions o;
    o.manualClock = true;
    o.stateFile = "probes/state.txt";
    o.meterFile = "probes/meter.txt";
    // No mixer is created and no control is written, so installing the card must be enough to
    // remove the leftovers.
    audio::InstallSim(o);
    for (const std::string& f : ours)
        EXPECT_FALSE(fs::exists(f)) << f;
    for (const std::string& f : others)
        EXPECT_TRUE(fs::exists(f)) << f;
    audio::InstallSim(SimOptions{});
}

TEST(SimStateFile, AKilledWriteLeavesTheOldStateOrTheNewOne)
{
    auto mixer = cardWithStateFile("state.txt");
    const int volumes[] = {1000, 65535};
    std::string states[2];
    // Records the complete text for each volume. These two texts are the only contents accepted
    // after a kill.
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(mixer->SetControlValue(Spk, Own, 0, volumes[k]));
        states[k] = kvtest::readFile("state.txt");
    }
    // The volume alternates with i: 0 gives 1000 and 1 gives 65535. The loop above ended at 65535,
    // so the first save is already a change.
    const kvtest::KillReport kills = kvtest::killDuringSaves(
        60, [&](int i) { mixer->SetControlValue(Spk, Own, 0, volumes[i % 2]); },
        [&]() -> std::string {
            const std::string now = kvtest::readFile("state.txt");
            if (now == states[0] || now == states[1])
                return "";
            return now.empty() ? "empty" : "cut";
        });
    // Makes sure that the rounds took place; zero wrong results would mean nothing if no write had
    // been killed.
    EXPECT_EQ(kills.rounds, 60);
    EXPECT_EQ(kills.wrong(), 0) << kills.summary();
    mixer.reset();
}

// A state file that is a FIFO or a device is not the card's state: the card starts from its
// initial values at once (no wait for a writer, no reading without end), says so once, and
// never puts a file in its place, also at later control writes.
TEST(SimStateFile, AFifoOrADeviceIsNeitherReadNorReplaced)
{
    struct Row {
        const char* name;
        // Returns 0 on success; otherwise errno still holds the reason when the row is reported.
        int (*make)();
        fs::file_type type;
    };
    const Row rows[] = {
        {"FIFO", [] { return ::mkfifo("state.txt", 0666); }, fs::file_type::fifo},
        {"link to a zero device",
         [] {
             // Creating a device node usually needs privileges on Linux. Where they are lacking,
             // the row fails with the system's reason.
             if (::mknod("zero", S_IFCHR | 0666, makedev(1, 5)) != 0)
                 return -1;
             return ::symlink("zero", "state.txt");
         },
         fs::file_type::character},
    };
    // A card that waited for a FIFO's writer would hang, so the work runs in a child with a time
    // limit. The changes of folder stay in the child as well.
    const kvtest::ChildReport report = kvtest::runInChildWithin(20, [&] {
        kvtest::RowFailures fail;
        for (const Row& r : rows) {
            fs::create_directory(r.name);
            fs::current_path(r.name);
            if (r.make() != 0) {
                fail(r, std::string("cannot make it here: ") + std::strerror(errno));
                // Goes back before the next row; otherwise its folder would be created inside this
                // one.
                fs::current_path("..");
                continue;
            }
            g_warnings.clear();
            const QtMessageHandler old = qInstallMessageHandler(collectWarning);
            auto mixer = cardWithStateFile("state.txt");
            // A missing value becomes -1, which cannot be mistaken for the initial 1000.
            const int value = mixer->GetControlValue(Spk, Own, 0).value_or(-1);
            // The later control write, made while warnings are still collected: it may neither add
            // a second one nor replace the file.
            mixer->SetControlValue(Spk, Own, 0, 30000);
            mixer.reset();
            qInstallMessageHandler(old);
            if (value != 1000)
                fail(r, "master volume " + std::to_string(value) + " at the start");
            if (g_warnings != QStringList{QStringLiteral("KOLVANE_SIM_STATE: \"state.txt\" not read and not written: not "
                                                         "a regular file (a FIFO, a device or a folder); the card starts "
                                                         "from its initial values")})
                fail(r, "warned: " + g_warnings.join('|').toStdString());
            // fs::status follows links, so an intact link reports the character device behind it,
            // while a state file put in its place would report a regular file.
            if (fs::status("state.txt").type() != r.type)
                fail(r, "replaced");
            // The FIFO stands alone in its folder, while the other row has both the link and the
            // node it points to.
            if (kvtest::filesIn(".").size() != (r.type == fs::file_type::fifo ? 1u : 2u))
                fail(r, "a file was left beside it");
            fs::current_path("..");
        }
        return fail.text();
    });
    EXPECT_EQ(report.text, "");
}

} // namespace
