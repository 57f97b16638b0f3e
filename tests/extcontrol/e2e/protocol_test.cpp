// The command file's rules seen from another program: the text forms a command may take, the
// command left from an earlier run, the control folder, a file that is not a command, a
// command whose handler fails, and the documented example scripts.
#include "tests/extcontrol/e2e/kit.h"
#include "tests/support/test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

const char* const MasterVolume = "Speakers / - / Master Volume";
const char* const WaveVolume = "Speakers / Wave / Volume";

// A few ticks for something that must NOT happen: ample for a 130 ms timer.
void severalTicks() { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); }

// Which output control the function generator's raw slider drives. A switch of the control puts
// the slider back to full, so both controls read full until it moves: a small move shows the
// one it drives, the other stays full.
std::string activeControl(Kit& kit)
{
    if (!kit.send("fvol_-100"))
        return "not consumed";
    const int m = kit.control(MasterVolume), w = kit.control(WaveVolume);
    return m == 65535 && w != 65535 ? "wave" : w == 65535 && m != 65535 ? "mixer" : "?";
}

TEST(ExtControlProtocol, TextForms)
{
    Kit kit;
    ASSERT_TRUE(kit.started());
    kit.send("fopcl");
    kit.send("fwav");
    ASSERT_EQ(activeControl(kit), "wave") << kit.control(MasterVolume) << " " << kit.control(WaveVolume);

    struct Form {
        const char* name;
        std::string bytes;
        const char* after; // the active control afterwards
    };
    const Form forms[] = {
        {"upper case, blanks, CR LF", "  FMIX \r\n", "mixer"},
        {"tab and control characters", "\t\x01\x1f" "fwav\x7f\x02\r\n", "wave"},
        {"CR alone", "fmix\r", "mixer"},
        {"LF alone, leading line breaks", "\n\n fwav\n", "wave"},
        {"two commands on two lines are none", "fmix\r\nfmix", "wave"},
        {"a UTF-8 byte order mark is text (cp1251) before the command", "\xEF\xBB\xBF" "fmix", "wave"},
        {"Cyrillic look-alike letters are no command", cp1251("fмix"), "wave"},
        {"a longer word is no exact command", "fmixx", "wave"},
        {"an unknown first letter runs nothing", "xfmix", "wave"},
        {"a NUL inside", std::string("fm\0ix", 5), "wave"},
        {"only blanks", "   \r\n", "wave"},
        {"mixed case", "fMiX", "mixer"},
    };
    for (const Form& f : forms) {
        EXPECT_TRUE(kit.send(f.bytes)) << f.name;
        EXPECT_EQ(activeControl(kit), f.after) << f.name;
    }
    // Larger than 64 KiB: emptied unread, though it starts with a command.
    kit.send(std::string("fwav") + std::string(70 * 1024, ' '));
    EXPECT_EQ(activeControl(kit), "mixer") << "an oversized file ran";
    // A file written over while the last is still waiting: the later one counts.
    kit.put("fwav");
    kit.put("fmix");
    ASSERT_TRUE(kit.emptied());
    EXPECT_EQ(activeControl(kit), "mixer");
}

TEST(ExtControlProtocol, CommandLeftFromAnEarlierRunIsNotCarriedOut)
{
    kvtest::writeFile("cnt.txt", "fopcl");
    kvtest::writeFile("volt.txt", "12 mV\r\n");
    {
        Kit kit;
        ASSERT_TRUE(kit.started());
        EXPECT_TRUE(kvtest::waitUntil([&] {
            return kvtest::readFile(kit.cnt()).empty() && kvtest::readFile(kit.volt()).empty();
        }, 20000)) << "switching on removes the old command; the first tick writes both files empty";
        // Deleted while running: made again.
        fs::remove(kit.cnt());
        EXPECT_TRUE(kit.ready());
        ASSERT_TRUE(kit.close());
    }
    EXPECT_TRUE(savedSection(FgSection).empty()) << "the stale fopcl opened the generator";
}

TEST(ExtControlProtocol, ControlFolderFromTheSettings)
{
    const fs::path ctl = kvtest::testDir() / "Контроль dir";
    fs::create_directories(ctl);
    KitOptions o;
    o.controlDir = ctl;
    o.panelLines = cp1251("Npath=" + ctl.string() + "\r\n");
    {
        Kit kit(o);
        ASSERT_TRUE(kit.started());
        EXPECT_FALSE(fs::exists("cnt.txt")) << "the files belong in the chosen folder";
        kit.send("fopcl");
        ASSERT_TRUE(kit.close());
    }
    EXPECT_FALSE(savedSection(FgSection).empty());
    EXPECT_EQ(savedSection(PanelSection)["Npath"], cp1251(ctl.string())) << "kept for the next run";
    EXPECT_TRUE(fs::exists(kvtest::testDir() / "metrology.ini")) << "the settings stay in the current folder";
}

TEST(ExtControlProtocol, MissingControlFolderRunsNothingUntilItExists)
{
    const fs::path ctl = kvtest::testDir() / "later";
    KitOptions o;
    o.controlDir = ctl;
    o.panelLines = "Npath=" + ctl.string() + "\r\n";
    o.waitReady = false;
    Kit kit(o);
    ASSERT_TRUE(kit.started());
    ASSERT_TRUE(kvtest::waitUntil([] { return fs::exists("state.txt"); }, 20000));
    severalTicks();
    EXPECT_FALSE(fs::exists(ctl));
    EXPECT_FALSE(fs::exists("cnt.txt"));
    EXPECT_EQ(kit.program().p.state(), QProcess::Running);
    fs::create_directories(ctl);
    ASSERT_TRUE(kit.ready()) << "the folder is used once it exists";
    EXPECT_TRUE(kit.send("fopcl"));
    ASSERT_TRUE(kit.close());
    EXPECT_FALSE(savedSection(FgSection).empty());
}

TEST(ExtControlProtocol, LinksAreNotFollowed)
{
    Kit kit;
    ASSERT_TRUE(kit.started());
    kvtest::writeFile("target.txt", "fopcl");
    fs::remove(kit.cnt());
    fs::create_symlink("target.txt", kit.cnt());
    severalTicks();
    EXPECT_EQ(kvtest::readFile("target.txt"), "fopcl") << "the link's target was emptied";
    fs::remove(kit.cnt());
    ASSERT_TRUE(kit.ready());
    ASSERT_TRUE(kit.close());
    EXPECT_TRUE(savedSection(FgSection).empty()) << "a command was read through the link";
}

// A start that fails (the card's output cannot be opened) reports once: the command is
// consumed, not repeated at every tick.
TEST(ExtControlProtocol, FailingCommandIsConsumedOnce)
{
    KitOptions o;
    o.env = {"KOLVANE_SIM_FAIL=out"};
    Kit kit(o);
    ASSERT_TRUE(kit.started());
    kit.send("fopcl");
    EXPECT_TRUE(kit.send("fplst"));
    severalTicks();
    kit.send("fsin"); // the protocol still runs
    const QString err = kit.program().errors();
    EXPECT_EQ(err.count(QStringLiteral("kolvane dialog")), 1) << err.toStdString();
    ASSERT_TRUE(kit.close());
}

// --- the example scripts of docs/extcontrol.md -------------------------------------------------

std::string docBlock(const std::string& lang)
{
    const std::string doc = kvtest::readFile(fs::path(KOLVANE_SOURCE_DIR) / "docs/extcontrol.md");
    const std::string open = "```" + lang + "\n";
    const size_t a = doc.find(open);
    if (a == std::string::npos)
        return {};
    const size_t b = doc.find("\n```", a + open.size());
    return doc.substr(a + open.size(), b - a - open.size() + 1);
}

bool have(const char* tool)
{
    QProcess p;
    p.start("sh", {"-c", QStringLiteral("command -v %1").arg(tool)});
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

// Runs the script with the folder and a command; its standard output.
std::string runScript(const QString& interpreter, const fs::path& script, const QString& command)
{
    QProcess p;
    p.start(interpreter, {QString::fromStdString(script.string()), QString::fromStdString(kvtest::testDir().string()), command});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().toStdString();
}

struct Script {
    const char* lang;
    const char* interpreter;
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.lang; }

class ExtControlScript : public testing::TestWithParam<Script> {};

TEST_P(ExtControlScript, DrivesTheProgramAndReadsTheMeasurement)
{
    if (!have(GetParam().interpreter))
        GTEST_SKIP() << GetParam().interpreter << " not available";
    const std::string code = docBlock(GetParam().lang);
    ASSERT_FALSE(code.empty()) << "no " << GetParam().lang << " example in docs/extcontrol.md";
    const fs::path script = kvtest::testDir() / (std::string("example.") + GetParam().lang);
    kvtest::writeFile(script, code);
    Kit kit;
    ASSERT_TRUE(kit.started());
    runScript(GetParam().interpreter, script, "oopcl");
    runScript(GetParam().interpreter, script, "oplst");
    ASSERT_TRUE(kvtest::waitUntil([&] { return !kvtest::readFile(kit.volt()).empty(); }, 20000));
    const std::string out = runScript(GetParam().interpreter, script, "osum");
    // The script prints the reading it found after its command was carried out.
    EXPECT_TRUE(std::regex_search(out, std::regex("(mV|V|\\?\\?\\?|перегрузка)\n?$"))) << out;
    runScript(GetParam().interpreter, script, "oplst");
    ASSERT_TRUE(kit.close());
    EXPECT_EQ(savedSection(OscSection)["pop6"], "1") << "osum reached the program";
}

const Script Scripts[] = {{"python", "python3"}, {"sh", "sh"}};
INSTANTIATE_TEST_SUITE_P(Docs, ExtControlScript, testing::ValuesIn(Scripts),
                         [](const testing::TestParamInfo<Script>& i) { return std::string(i.param.lang); });

} // namespace
