// The simulated bench of the real program as a technician uses it: the function generator
// plays, the load is switched through the bench file, and the meter file shows the new level.
#include "tests/extcontrol/e2e/kit.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The meter file's reading in mV ("800,00 mV rms"); -1 while there is none.
double meterMv()
{
    std::string t = kvtest::readFile(kvtest::testDir() / "meter.txt");
    if (t.size() < 8 || t.compare(t.size() - 8, 8, " mV rms\n") != 0)
        return -1;
    for (char& c : t)
        if (c == ',')
            c = '.';
    return std::stod(t);
}

// The reading once two in a row a display update apart agree.
double steadyMeterMv()
{
    double last = -1, reading = -1;
    kvtest::waitUntil([&] {
        const double now = meterMv();
        const bool steady = now > 0 && std::abs(now - last) <= now * 1e-3;
        last = now;
        reading = now;
        if (!steady)
            kvtest::waitUntil([] { return false; }, 100);
        return steady;
    }, 20000);
    return reading;
}

TEST(ExtControlBench, TheMeterFileFollowsTheLoadSwitchedThroughTheBenchFile)
{
    const fs::path dir = kvtest::testDir();
    KitOptions o;
    o.env = {"KOLVANE_SIM_METER=" + QString::fromStdString((dir / "meter.txt").string()),
             "KOLVANE_SIM_BENCH=" + QString::fromStdString((dir / "bench.txt").string())};
    Kit kit(o);
    ASSERT_TRUE(kit.started());
    EXPECT_EQ(kvtest::readFile(dir / "meter.txt"), "0,00 mV rms\n") << "the meter shows nothing before the tone";

    kit.send("fopcl");
    kit.send("ffrec_1000");
    kit.send("fplst");
    const double open = steadyMeterMv();
    ASSERT_GT(open, 1.0) << "no tone at the meter";

    // 600 Ohm behind the 150 Ohm source: 0.8 of the open-circuit voltage.
    kvtest::writeFile(dir / "bench.tmp", "load=3\n");
    fs::rename(dir / "bench.tmp", dir / "bench.txt");
    EXPECT_TRUE(kvtest::waitUntil([&] { return std::abs(meterMv() - 0.8 * open) <= open * 2e-3; }, 20000))
        << open << " mV without load, then " << meterMv();
    kit.send("fplst");
    EXPECT_TRUE(kit.close());
    EXPECT_EQ(kit.program().errors().count("KOLVANE_SIM"), 0) << kit.program().errors().toStdString();
}

} // namespace
