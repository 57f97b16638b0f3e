// Every command of the command file, carried out by the real program and seen from outside:
// the windows' settings saved when they close, the simulated card's controls, the generator's
// tone at the card's output, "volt.txt" and the programmable generator's "gen_temp.wav".
// One program run per group; each run takes many commands.
#include "oscilloscope/osc_rules.h"
#include "tests/extcontrol/e2e/kit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The commands of each group; each group's test checks that it has exercised all of its own.
const std::set<std::string> PanelCommands = {"gclose", "gvis", "gdev_"};
const std::set<std::string> FgCommands = {"fopcl", "fvis", "fplst", "fsin", "ftre", "frec", "fn+f", "fn",
                                          "fconf_", "ffrec_", "fvol_", "fmix", "fwav", "frno", "fr10k", "fr1k5",
                                          "fr600", "fr150", "fr75", "fr50", "fmic", "fmic20", "fline", "fwavin"};
const std::set<std::string> OscCommands = {"oopcl", "ovis", "oplst", "odb_", "ovol_", "odev_", "ostab",
                                           "osum", "osam", "otim", "opnt", "oln", "omic", "oline", "owav",
                                           "omic20", "ozr", "os+", "os0", "os-", "oinv", "os_", "oleft_",
                                           "otop_", "ohei_", "owid_", "owgr_", "owlin_"};
const std::set<std::string> PrgCommands = {"popcl", "pvis", "pplst", "pprog_", "pload_", "pclear", "pvol_",
                                           "pmix", "pwav", "prno", "pr10k", "pr1k5", "pr600", "pr150", "pr75",
                                           "pr50", "pmic", "pmic20", "pline", "pwavin"};

std::set<std::string>& covered()
{
    static std::set<std::string> s;
    return s;
}
bool cover(Kit& kit, const std::string& command, const std::string& literal)
{
    covered().insert(literal);
    return kit.send(command);
}
bool cover(Kit& kit, const std::string& command) { return cover(kit, command, command); }
void expectAllCovered(const std::set<std::string>& group)
{
    for (const std::string& c : group)
        EXPECT_TRUE(covered().count(c)) << c << " not exercised";
}

const char* const MasterVolume = "Speakers / - / Master Volume";
const char* const WaveVolume = "Speakers / Wave / Volume";
const char* const RecSource = "Recording / - / Recording Source";
const char* const MicBoost = "Recording / Microphone / +20dB Boost";
const char* const LineRecVolume = "Recording / Line In / Volume";

// The 16-bit samples written to the card's output since its last open.
std::vector<int16_t> tapSamples(const fs::path& tap)
{
    const std::string b = kvtest::readFile(tap);
    std::vector<int16_t> s;
    for (size_t i = 44; i + 1 < b.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, b.data() + i, 2);
        s.push_back(v);
    }
    return s;
}

// Rising zero crossings per second over the samples.
double toneHz(const std::vector<int16_t>& s)
{
    int rising = 0;
    for (size_t i = 1; i < s.size(); ++i)
        rising += s[i - 1] < 0 && s[i] >= 0;
    return s.empty() ? 0 : rising * 44100.0 / double(s.size());
}

bool waitTone(const fs::path& tap, size_t samples)
{
    return kvtest::waitUntil([&] { return tapSamples(tap).size() >= samples; }, 20000);
}

// The output has stopped: nothing written to the card for half a second. A start sent
// before the generator's thread has ended would be refused.
bool waitOutputStopped(const fs::path& tap)
{
    std::uintmax_t last = std::uintmax_t(-1);
    auto since = std::chrono::steady_clock::now();
    return kvtest::waitUntil([&] {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(tap, ec);
        const auto now = std::chrono::steady_clock::now();
        if (size != last) {
            last = size;
            since = now;
        }
        return now - since >= std::chrono::milliseconds(500);
    }, 20000);
}

// --- panel group -------------------------------------------------------------------------------

// The controls the panel's binding saves at start and restores at exit.
std::map<std::string, int> boundControls(const Kit& kit)
{
    std::map<std::string, int> out;
    for (const char* name : {MasterVolume, WaveVolume, RecSource, MicBoost, LineRecVolume})
        out[name] = kit.control(name);
    return out;
}

TEST(ExtControlCommands, PanelGroup)
{
    // The card as the program leaves it after a plain run: the values found at start.
    std::map<std::string, int> restored;
    {
        Kit kit;
        ASSERT_TRUE(kit.started());
        ASSERT_TRUE(kit.close());
        restored = boundControls(kit);
    }
    {
        Kit kit;
        ASSERT_TRUE(kit.started());
        // The card box has one item: 0 selects it, the rest do nothing; none may stop the
        // protocol (only consumption is visible from outside).
        for (const char* c : {"gdev_0", "gdev_ 0", "gdev_1", "gdev_-1", "gdev_x", "gdev_99999999999"})
            cover(kit, c, "gdev_");
        // A show-at-start item written into the settings file meanwhile: hiding loads nothing,
        // showing again loads the settings as the start-up does and opens the window.
        auto storeShowAtStart = [] {
            const std::string ini = kvtest::readFile("metrology.ini");
            kvtest::writeFile("metrology.ini", ini + "[" + PanelSection + "]\r\nNcontr=1\r\nNFprg=1\r\n");
        };
        storeShowAtStart();
        cover(kit, "gvis");
        // Hidden: the programmable generator's group runs nothing, since nothing opened it.
        const int wave = kit.control(WaveVolume);
        EXPECT_TRUE(kit.send("pvol_-20000"));
        EXPECT_EQ(kit.control(WaveVolume), wave) << "hiding the panel opened a window";
        // Commands still run while the panel is hidden.
        EXPECT_TRUE(kit.send("fopcl"));
        EXPECT_TRUE(kit.send("fwav"));
        EXPECT_TRUE(kit.send("fvol_-20000"));
        EXPECT_NE(kit.control(WaveVolume), wave) << "a command did not run while the panel was hidden";
        EXPECT_TRUE(kit.send("fopcl"));
        storeShowAtStart(); // the generator's close has rewritten the file meanwhile
        cover(kit, "gvis");
        // Shown again: the stored "Ncontr" toggled external control off, the show switched it
        // on afresh, so the commands go on.
        EXPECT_TRUE(kit.send("oopcl")) << "external control stopped after the panel was shown again";
        covered().insert("gclose");
        ASSERT_TRUE(kit.close());
        EXPECT_EQ(kvtest::readFile(kit.cnt()), "") << "gclose is consumed";
        // The card is bound once: at exit it gets the values found at start, not the working state.
        EXPECT_EQ(boundControls(kit), restored);
    }
    // The generator was opened and closed again (saved), the oscilloscope and the programmable
    // generator (opened by the settings loaded at the second show) open at the end.
    EXPECT_FALSE(savedSection(FgSection).empty());
    EXPECT_FALSE(savedSection(OscSection).empty());
    EXPECT_FALSE(savedSection(PrgSection).empty()) << "showing the panel again loaded no settings";
    EXPECT_EQ(savedSection(PanelSection)["Ncontr"], "1");
    expectAllCovered(PanelCommands);
}

// --- function generator group ------------------------------------------------------------------

TEST(ExtControlCommands, FunctionGeneratorGroup)
{
    const fs::path tap = kvtest::testDir() / "tap.wav";
    KitOptions o;
    o.env = {"KOLVANE_SIM_TAP_PCM=" + QString::fromStdString(tap.string())};
    // Two stored configurations after the five waveforms: one with a Cyrillic capital, one
    // named like a command.
    o.moreIni = cp1251("[" + FgSection + "]\r\nCBwf_2=синус%&треугольник%&прямоугольник%&шум + F%&шум%&Настройка%&fmix%&\r\n");
    Kit kit(o);
    ASSERT_TRUE(kit.started());

    // Closed: only the open-close command runs.
    cover(kit, "fplst");
    EXPECT_FALSE(fs::exists(tap)) << "fplst ran with the window closed";
    cover(kit, "fopcl");

    struct Wave {
        const char* cmd;
        const char* index;
    };
    for (const Wave& w : {Wave{"ftre", "1"}, Wave{"frec", "2"}, Wave{"fn+f", "3"}, Wave{"fn", "4"}, Wave{"fsin", "0"}}) {
        cover(kit, w.cmd);
        EXPECT_EQ(closeAndReadBack(kit, "fopcl", FgSection)["CBwfind_2"], w.index) << w.cmd;
    }
    // Names: Latin without regard to case, Cyrillic exactly.
    cover(kit, cp1251("fconf_настройка"), "fconf_");
    EXPECT_EQ(closeAndReadBack(kit, "fopcl", FgSection)["CBwfind_2"], "0") << "Cyrillic matched without its capital";
    kit.send(cp1251("FCONF_Настройка"));
    EXPECT_EQ(closeAndReadBack(kit, "fopcl", FgSection)["CBwfind_2"], "5");

    // Raw level: the slider drives the active output control, the other stays at full.
    cover(kit, "fwav");
    const int wave = kit.control(WaveVolume);
    EXPECT_EQ(kit.control(MasterVolume), 65535);
    // A stored configuration is selected: the level slider does not move.
    cover(kit, "fvol_-1000", "fvol_");
    EXPECT_EQ(kit.control(WaveVolume), wave) << "fvol_ moved with a configuration selected";
    // "fconf_fmix" selects the configuration and then runs "fmix" on what is left.
    kit.send("fconf_fmix");
    EXPECT_EQ(kit.control(WaveVolume), 65535) << "fmix after fconf_";
    covered().insert("fmix");
    EXPECT_EQ(closeAndReadBack(kit, "fopcl", FgSection)["CBwfind_2"], "6");
    kit.send("fsin");
    kit.send("fmix");
    const int master = kit.control(MasterVolume);
    ASSERT_GT(master, 2000);
    kit.send("fvol_-1000");
    EXPECT_EQ(kit.control(MasterVolume), master - 1000);
    kit.send("fvol_ 400");
    EXPECT_EQ(kit.control(MasterVolume), master - 600);
    for (const char* bad : {"fvol_x", "fvol_2147483648", "fvol_-99999999999999999999", "fvol_", "fvol_1.5"})
        kit.send(bad);
    EXPECT_EQ(kit.control(MasterVolume), master - 600) << "an argument that does not convert moved the slider";
    kit.send("fvol_-2147483648");
    EXPECT_EQ(kit.control(MasterVolume), 0) << "clamped at the slider's minimum";
    kit.send("fvol_ 70000");
    EXPECT_EQ(kit.control(MasterVolume), 65535) << "clamped at the slider's maximum";
    kit.send("fwav");
    EXPECT_EQ(kit.control(MasterVolume), 65535);
    EXPECT_EQ(kit.control(WaveVolume), 65535);
    kit.send("fvol_-30000");
    EXPECT_EQ(kit.control(WaveVolume), 35535);
    kit.send("fmix");

    // Without a calibration every load item is disabled: the loads do nothing.
    const int before = kit.control(MasterVolume);
    for (const char* c : {"frno", "fr10k", "fr1k5", "fr600", "fr150", "fr75", "fr50"})
        cover(kit, c);
    EXPECT_EQ(kit.control(MasterVolume), before);

    // A typed frequency, then start: the tone at the card's output.
    cover(kit, "ffrec_ 440", "ffrec_");
    cover(kit, "fplst");
    ASSERT_TRUE(waitTone(tap, 22050)) << "no tone at the output";
    EXPECT_NEAR(toneHz(tapSamples(tap)), 440.0, 10.0);
    kit.send("fplst");
    ASSERT_TRUE(waitOutputStopped(tap));
    kit.send("ffrec_1000");
    kit.send("fplst");
    ASSERT_TRUE(kvtest::waitUntil([&] {
        const auto s = tapSamples(tap);
        return s.size() >= 22050 && std::abs(toneHz(s) - 1000.0) < 20.0;
    }, 20000)) << toneHz(tapSamples(tap));
    kit.send("fplst");

    // Inputs: each saved as the window's input code.
    struct Input {
        const char* cmd;
        const char* code;
    };
    for (const Input& i : {Input{"fmic", "1"}, Input{"fmic20", "4"}, Input{"fwavin", "0"}, Input{"fline", "2"}}) {
        cover(kit, i.cmd);
        EXPECT_EQ(closeAndReadBack(kit, "fopcl", FgSection)["Nclb"], i.code) << i.cmd;
    }

    // Hidden, the window is not showing: "fopcl" shows it again instead of closing it (no
    // save). The panel's close closes a hidden window too, which saves it.
    kit.send("ftre");
    cover(kit, "fvis");
    kit.send("fopcl");
    EXPECT_EQ(savedSection(FgSection)["CBwfind_2"], "0") << "fopcl closed a hidden window";
    kit.send("ftre");
    kit.send("fvis");
    ASSERT_TRUE(kit.close());
    EXPECT_EQ(savedSection(FgSection)["CBwfind_2"], "1") << "a hidden window was not closed and saved at exit";
    expectAllCovered(FgCommands);
}

// --- oscilloscope group ------------------------------------------------------------------------

TEST(ExtControlCommands, OscilloscopeGroup)
{
    Kit kit;
    ASSERT_TRUE(kit.started());
    cover(kit, "oplst");
    EXPECT_EQ(kvtest::readFile(kit.volt()), "") << "the oscilloscope started while closed";
    cover(kit, "oopcl");

    // Sliders move relative to where they are and stop at their ends.
    auto saved = [&] { return closeAndReadBack(kit, "oopcl", OscSection); };
    auto num = [](const std::string& s) { return std::atoi(s.c_str()); };
    auto s0 = saved();
    cover(kit, "ovol_ 5", "ovol_");
    auto s1 = saved();
    EXPECT_EQ(num(s1["TBvol"]), num(s0["TBvol"]) + 5);
    kit.send("ovol_-3");
    kit.send("ovol_x");
    EXPECT_EQ(num(saved()["TBvol"]), num(s0["TBvol"]) + 2);
    kit.send("ovol_999999");
    EXPECT_EQ(saved()["TBvol"], "1000");
    kit.send("ovol_-999999");
    cover(kit, "odev_ 3", "odev_");
    EXPECT_EQ(num(saved()["TBtpoint"]), num(s0["TBtpoint"]) + 3);
    kit.send("odev_-100");
    EXPECT_EQ(saved()["TBtpoint"], "-21");

    // The dB slider, shown on an uncalibrated input, is the line's record volume.
    kit.send("oline");
    const int rec = kit.control(LineRecVolume);
    cover(kit, "odb_1000", "odb_");
    EXPECT_EQ(kit.control(LineRecVolume), rec - 1000) << "before " << rec;
    kit.send("odb_ -2000");
    EXPECT_EQ(kit.control(LineRecVolume), std::min(rec + 1000, 65535));

    // Inputs: the card's recording source; the boost switch.
    struct Source {
        const char* cmd;
        int source;
    };
    for (const Source& s : {Source{"omic", 1}, Source{"owav", 0}, Source{"oline", 2}}) {
        cover(kit, s.cmd);
        EXPECT_EQ(kit.control(RecSource), s.source) << s.cmd;
    }
    const int boost = kit.control(MicBoost);
    cover(kit, "omic20");
    EXPECT_EQ(kit.control(MicBoost), 1 - boost);

    // Menu items: each one's checked state saved with the window (pop + its place in the menu).
    struct Item {
        const char* cmd;
        const char* key;
        bool toggle; // else a radio item: checked afterwards
    };
    const Item items[] = {{"os0", "pop1", false},  {"ostab", "pop4", true},  {"os-", "pop2", false},
                          {"os+", "pop0", false},  {"osum", "pop6", false},  {"otim", "pop8", false},
                          {"osam", "pop7", false}, {"opnt", "pop10", false}, {"oln", "pop11", false},
                          {"ozr", "pop18", true},  {"oinv", "pop32", true}};
    for (const Item& i : items) {
        const std::string was = savedSection(OscSection)[i.key];
        cover(kit, i.cmd);
        const std::string now = saved()[i.key];
        if (i.toggle)
            EXPECT_NE(now, was) << i.cmd;
        else
            EXPECT_EQ(now, "1") << i.cmd;
    }

    // Numbered items: in range they act, outside nothing.
    cover(kit, "os_3", "os_");
    EXPECT_EQ(saved()["Ns1pop"], "3");
    kit.send("os_9");
    kit.send("os_0");
    EXPECT_EQ(saved()["Ns1pop"], "3");
    cover(kit, "owgr_3", "owgr_");
    cover(kit, "owlin_4", "owlin_");
    auto w = saved();
    EXPECT_EQ(w["Wgrid"], "3");
    EXPECT_EQ(w["Wline"], "4");
    kit.send("owgr_0");
    kit.send("owlin_5");
    w = saved();
    EXPECT_EQ(w["Wgrid"], "3");
    EXPECT_EQ(w["Wline"], "4");

    // The window's place and size: given values; the size kept between the window's minimum
    // and 16384.
    cover(kit, "oleft_-50", "oleft_");
    cover(kit, "otop_ 120", "otop_");
    cover(kit, "owid_500", "owid_");
    cover(kit, "ohei_400", "ohei_");
    auto g = saved();
    EXPECT_EQ(g["Fl"], "-50");
    EXPECT_EQ(g["Ft"], "120");
    EXPECT_EQ(g["Fw"], "500");
    EXPECT_EQ(g["Fh"], "400");
    kit.send("owid_2147483647");
    kit.send("ohei_1");
    g = saved();
    EXPECT_EQ(g["Fw"], "16384");
    EXPECT_EQ(num(g["Fh"]), osc::MinWindowHeight) << "not the window's minimum";

    // Running: the amplitude read-out in "volt.txt", kept after the stop.
    kit.send("oline");
    cover(kit, "oplst");
    ASSERT_TRUE(kvtest::waitUntil([&] { return !kvtest::readFile(kit.volt()).empty(); }, 20000));
    const std::string v = kvtest::readFile(kit.volt());
    EXPECT_EQ(v.substr(v.size() - 2), "\r\n");
    EXPECT_EQ(v.find("\r\n"), v.size() - 2) << "one line";
    kit.send("oplst");
    EXPECT_FALSE(kvtest::readFile(kit.volt()).empty()) << "the last reading is kept";

    // Hidden: "oopcl" shows it again (no save); the panel's close closes and saves it.
    kit.send("owgr_2");
    cover(kit, "ovis");
    kit.send("oopcl");
    EXPECT_EQ(savedSection(OscSection)["Wgrid"], "3") << "oopcl closed a hidden window";
    kit.send("ovis");
    ASSERT_TRUE(kit.close());
    EXPECT_EQ(savedSection(OscSection)["Wgrid"], "2") << "a hidden window was not closed and saved at exit";
    expectAllCovered(OscCommands);
}

// --- programmable generator group --------------------------------------------------------------

TEST(ExtControlCommands, ProgrammableGeneratorGroup)
{
    KitOptions o;
    o.moreIni = cp1251("[" + PrgSection + "]\r\nCBprg_2=New%&Tone%&Тон%&\r\n");
    fs::create_directories("prog_txt");
    kvtest::writeFile("prog_txt/Tone_2.txt", "S440_0_200\r\n");
    kvtest::writeFile("prog_txt/Тон_2.txt", "S880_0_200\r\n");
    Kit kit(o);
    ASSERT_TRUE(kit.started());
    const fs::path work = kvtest::testDir() / "gen_temp.wav";

    cover(kit, "pplst");
    EXPECT_FALSE(fs::exists(work)) << "pplst ran with the window closed";
    cover(kit, "popcl");
    auto saved = [&] { return closeAndReadBack(kit, "popcl", PrgSection); };

    // A program sent over two lines, lower-cased: synthesised into the working file.
    cover(kit, "pload_s1000_0_300=\r\nT2000_-6_300", "pload_");
    cover(kit, "pplst");
    ASSERT_TRUE(kvtest::waitUntil([&] { return kvtest::readFile(work).size() > 44 + 4000; }, 20000));
    const size_t firstSize = kvtest::readFile(work).size();
    kit.send("pplst");

    // Cleared: nothing to play, the working file stays as it was.
    cover(kit, "pclear");
    kit.send("pplst");
    EXPECT_EQ(kvtest::readFile(work).size(), firstSize);
    kit.send("pplst");

    // Programs by name: Latin letters in any case, Cyrillic exactly, item 0 as "new".
    cover(kit, "pprog_TONE", "pprog_");
    EXPECT_EQ(saved()["Cbind_2"], "1");
    kit.send(cp1251("pprog_тон"));
    EXPECT_EQ(saved()["Cbind_2"], "1") << "Cyrillic matched without its capital";
    kit.send(cp1251("pprog_Тон"));
    EXPECT_EQ(saved()["Cbind_2"], "2");
    kit.send("pprog_new");
    EXPECT_EQ(saved()["Cbind_2"], "0");
    kit.send("pprog_nothing");
    EXPECT_EQ(saved()["Cbind_2"], "0");

    // Output control and the raw slider, saved per program.
    cover(kit, "pwav");
    cover(kit, "pvol_-100", "pvol_");
    auto s = saved();
    EXPECT_EQ(s["NmixerNew_2"], "0");
    EXPECT_EQ(s["TBwavwvNew_2"], "65435");
    cover(kit, "pmix");
    kit.send("pvol_ -70000");
    s = saved();
    EXPECT_EQ(s["NmixerNew_2"], "1");
    EXPECT_EQ(s["TBwavmxNew_2"], "0");

    // Without a calibration every load item is disabled.
    for (const char* c : {"pr10k", "pr1k5", "pr600", "pr150", "pr75", "pr50", "prno"})
        cover(kit, c);
    EXPECT_EQ(saved()["NrnNew_2"], "0");

    struct Input {
        const char* cmd;
        const char* code;
    };
    for (const Input& i : {Input{"pmic", "1"}, Input{"pmic20", "3"}, Input{"pwavin", "0"}, Input{"pline", "2"}}) {
        cover(kit, i.cmd);
        EXPECT_EQ(saved()["Nclb"], i.code) << i.cmd;
    }

    // Hidden, "popcl" shows it again rather than closing; the panel's close closes and saves it.
    kit.send("pmic");
    cover(kit, "pvis");
    kit.send("popcl");
    EXPECT_EQ(savedSection(PrgSection)["Nclb"], "2") << "popcl closed a hidden window";
    kit.send("pmic");
    kit.send("pvis");
    ASSERT_TRUE(kit.close());
    EXPECT_EQ(savedSection(PrgSection)["Nclb"], "1") << "a hidden window was not closed and saved at exit";
    expectAllCovered(PrgCommands);
}

TEST(ExtControlCommands, TheGroupsTogetherExerciseAll75)
{
    std::set<std::string> all;
    for (const auto* g : {&PanelCommands, &FgCommands, &OscCommands, &PrgCommands})
        all.insert(g->begin(), g->end());
    EXPECT_EQ(PanelCommands.size(), 3u);
    EXPECT_EQ(FgCommands.size(), 24u);
    EXPECT_EQ(OscCommands.size(), 28u);
    EXPECT_EQ(PrgCommands.size(), 20u);
    EXPECT_EQ(all.size(), 75u);
}

} // namespace
