// The KOLVANE_SIM_* variables as the simulated card reads them.
#include "platform/audio/sim_card.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kv;

namespace {

// Sets environment variables and checks the SimOptions that FromEnvironment builds from them,
// together with the warnings it puts into the string it is given. The fixture unsets each name in
// this list before and after a test, so neither the caller's shell nor an earlier test can colour
// a result. A variable missing from the list would stay set from one test to the next, so a new
// one has to be added here as well.
const char* const Vars[] = {"KOLVANE_SIM_TREE", "KOLVANE_SIM_LOAD", "KOLVANE_SIM_CABLE", "KOLVANE_SIM_FAIL",
                            "KOLVANE_SIM_INPUT", "KOLVANE_SIM_TAP", "KOLVANE_SIM_TAP_PCM", "KOLVANE_SIM_STATE",
                            "KOLVANE_SIM_METER", "KOLVANE_SIM_BENCH"};

class AudioSimEnv : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : Vars)
            unsetenv(v);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(AudioSimEnv, DefaultsWithoutVariables)
{
    QString warnings;
    SimOptions o = SimOptions::FromEnvironment(&warnings);
    EXPECT_EQ(o.tree, SimTree::Single);
    EXPECT_EQ(o.load, 0);
    EXPECT_EQ(o.cable, SimCable::Line);
    EXPECT_FALSE(o.faults.waveOutOpen || o.faults.waveInOpen || o.faults.mixerAccess);
    EXPECT_TRUE(o.stateFile.empty());
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(AudioSimEnv, ValuesAreRead)
{
    setenv("KOLVANE_SIM_TREE", "split", 1);
    setenv("KOLVANE_SIM_LOAD", "4", 1);
    setenv("KOLVANE_SIM_CABLE", "mic", 1);
    // One list names two faults, with a space after the comma. The 12 has to arrive in
    // mixerAccessAfter, and waveOutOpen stays false because the list does not name it.
    setenv("KOLVANE_SIM_FAIL", "in, mixer:12", 1);
    setenv("KOLVANE_SIM_STATE", "state.txt", 1);
    setenv("KOLVANE_SIM_TAP_PCM", "tap.wav", 1);
    setenv("KOLVANE_SIM_METER", "meter.txt", 1);
    setenv("KOLVANE_SIM_BENCH", "bench.txt", 1);
    QString warnings;
    SimOptions o = SimOptions::FromEnvironment(&warnings);
    EXPECT_EQ(o.tree, SimTree::Split);
    EXPECT_EQ(o.load, 4);
    EXPECT_EQ(o.cable, SimCable::Mic);
    EXPECT_FALSE(o.faults.waveOutOpen);
    EXPECT_TRUE(o.faults.waveInOpen);
    EXPECT_TRUE(o.faults.mixerAccess);
    EXPECT_EQ(o.faults.mixerAccessAfter, 12);
    EXPECT_EQ(o.stateFile, "state.txt");
    EXPECT_EQ(o.tapPcmFile, "tap.wav");
    EXPECT_EQ(o.meterFile, "meter.txt");
    EXPECT_EQ(o.benchFile, "bench.txt");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.toStdString();
}

TEST_F(AudioSimEnv, BadValuesKeepTheDefaultAndAreReported)
{
    struct Row {
        const char* var;
        const char* value;
    } rows[] = {{"KOLVANE_SIM_TREE", "double"}, {"KOLVANE_SIM_LOAD", "7"}, {"KOLVANE_SIM_LOAD", "x"},
                {"KOLVANE_SIM_CABLE", "usb"},  {"KOLVANE_SIM_FAIL", "disk"}, {"KOLVANE_SIM_FAIL", "mixer:-1"}};
    for (const auto& r : rows) {
        // Clears the previous row's variable. Without it, KOLVANE_SIM_TREE=double would still be
        // set in the row for KOLVANE_SIM_LOAD=7, and its warning would satisfy the check even if
        // the 7 had been accepted silently.
        SetUp();
        setenv(r.var, r.value, 1);
        QString warnings;
        SimOptions o = SimOptions::FromEnvironment(&warnings);
        EXPECT_FALSE(warnings.isEmpty()) << r.var << "=" << r.value;
        EXPECT_EQ(o.tree, SimTree::Single);
        EXPECT_EQ(o.load, 0);
        EXPECT_EQ(o.cable, SimCable::Line);
        EXPECT_FALSE(o.faults.mixerAccess);
    }
}

} // namespace
