#include "tests/extcontrol/e2e/kit.h"

#include "platform/text/cp1251.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

// Generous: a busy machine may hold a tick back, but a command is never lost.
constexpr int WaitMs = 20000;
constexpr int TimeScale = 4;

std::string cp1251(const std::string& utf8)
{
    return kv::toCp1251(QString::fromUtf8(utf8)).toStdString();
}

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". A repeated key keeps its last
// value; a missing section gives an empty map.
std::map<std::string, std::string> iniSection(const std::string& ini, const std::string& section)
{
    std::map<std::string, std::string> out;
    std::istringstream in(ini);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // getline removes only the LF. A CR left behind would spoil the header comparison and
        // stick to every value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inside && eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::map<std::string, std::string> savedSection(const std::string& section)
{
    return iniSection(kvtest::readFile(kvtest::testDir() / "metrology.ini"), section);
}

// The offscreen platform's default screen, without its made-up 2 px window frame: with the
// frame it pushes a window whose left edge is off the screen 2 px to the right at every move or
// resize, so "oleft_-50" could not be seen as -50. A real window system keeps the place.
const char* const OffscreenConfig =
    R"({"windowFrameMargins": false, "screens": [{"name": "OffscreenScreen", "x": 0, "y": 0,)"
    R"( "width": 800, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

Kit::Kit(const KitOptions& o) : dir_(o.controlDir.empty() ? kvtest::testDir() : o.controlDir)
{
    kvtest::writeFile(kvtest::testDir() / "metrology.ini",
                      "[" + PanelSection + "]\r\nNcontr=1\r\n" + o.panelLines + o.moreIni);
    const fs::path platform = kvtest::testDir() / "offscreen.json";
    kvtest::writeFile(platform, OffscreenConfig);
    // The program's timers and the card's clock four times faster: the 130 ms tick and the
    // generators' buffers keep every ratio, and a suite that waits on them takes a quarter.
    QStringList env{"QT_QPA_PLATFORM=offscreen:configfile=" + QString::fromStdString(platform.string()),
                    "KOLVANE_TIME_SCALE=" + QString::number(TimeScale)};
    env += o.env;
    prog_ = std::make_unique<kvtest::Program>(QStringLiteral(KOLVANE_EXE), env);
    if (o.waitReady)
        EXPECT_TRUE(ready()) << "no command file in " << dir_;
}

// Ends the program also when a failed ASSERT left the test early.
Kit::~Kit()
{
    if (prog_->running())
        close();
}

bool Kit::ready()
{
    return kvtest::waitUntil([this] { return fs::exists(cnt()) && fs::exists(volt()); }, WaitMs);
}

void Kit::put(const std::string& bytes)
{
    // In the same folder as cnt.txt, so the rename swaps in a complete file and no half-written
    // command can be read.
    const fs::path tmp = dir_ / "cnt.tmp";
    kvtest::writeFile(tmp, bytes);
    fs::rename(tmp, cnt());
}

bool Kit::emptied()
{
    return kvtest::waitUntil([this] {
        // The error_code overloads turn a file that vanishes between the two calls into another
        // try instead of an exception.
        std::error_code ec;
        return fs::exists(cnt(), ec) && fs::file_size(cnt(), ec) == 0 && !ec;
    }, WaitMs);
}

bool Kit::send(const std::string& bytes)
{
    put(bytes);
    const bool ok = emptied();
    EXPECT_TRUE(ok) << "\"" << bytes.substr(0, 80) << "\" was not consumed";
    return ok;
}

int Kit::control(const std::string& name) const
{
    const std::string s = kvtest::readFile(kvtest::testDir() / "state.txt");
    const std::string key = "D0 " + name + " = ";
    const size_t at = s.find(key);
    if (at == std::string::npos)
        return -100000;
    // atoi stops at the first character after the number, so the rest of the state file does no
    // harm.
    return std::atoi(s.c_str() + at + key.size());
}

bool Kit::close()
{
    if (!prog_->running())
        return true;
    // put, not send: the awaited result is the end of the process, not an emptied file.
    put("gclose");
    const bool ended = prog_->p.waitForFinished(WaitMs);
    EXPECT_TRUE(ended) << "gclose did not end the program";
    if (ended) {
        EXPECT_EQ(prog_->p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(prog_->p.exitCode(), 0);
    }
    return ended;
}

// The same command closes and opens, so the window must be open on entry and is open again
// afterwards.
std::map<std::string, std::string> closeAndReadBack(Kit& kit, const std::string& openClose, const std::string& section)
{
    kit.send(openClose);
    auto keys = savedSection(section);
    kit.send(openClose);
    return keys;
}

} // namespace e2e
