// The bench as a technician reaches it while the card runs: the switches of the bench file and
// the reference meter's display in the meter file.
#include "platform/audio/sim_card_impl.h"
#include "platform/time/time_scale.h"
#include "sim_fixture.h"
#include "tests/support/test_support.h"

#include <QStringList>

#include <filesystem>
#include <mutex>

#include <sys/stat.h>

using namespace kv;
using namespace simtest;

namespace {

TEST(AudioSimBenchFile, SwitchLinesAndWhatIsIgnored)
{
    struct Row {
        const char* text;
        std::optional<int> load;
        std::optional<SimCable> cable;
        std::vector<const char*> problems; // one part of each message, in order
    } rows[] = {
        {"load=3\ncable=mic\n", 3, SimCable::Mic, {}},
        {" LOAD = 6 \r\nCable=None\r\n", 6, SimCable::None, {}},
        {"# the 600 ohm position\n\nload=3\nload=0\n", 0, std::nullopt, {}},
        {"cable=line", std::nullopt, SimCable::Line, {}},
        {"load=7\nload=-1\nload=x\nload=\n", std::nullopt, std::nullopt,
         {"line 1 \"load=7\" ignored: expected 0..6", "line 2", "line 3", "line 4"}},
        {"cable=usb\nload=2\n", 2, std::nullopt, {"line 1 \"cable=usb\" ignored: expected line, mic or none"}},
        {"volume=3\nload 3\n", std::nullopt, std::nullopt, {"no such switch", "line 2 \"load 3\" ignored: expected"}},
        {"", std::nullopt, std::nullopt, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        QStringList problems;
        const sim::BenchSwitches b = sim::ParseBench(r.text, &problems);
        EXPECT_EQ(b.load, r.load);
        EXPECT_EQ(b.cable, r.cable);
        ASSERT_EQ(size_t(problems.size()), r.problems.size()) << problems.join('|').toStdString();
        for (size_t i = 0; i < r.problems.size(); ++i)
            EXPECT_TRUE(problems[int(i)].contains(r.problems[i])) << problems[int(i)].toStdString();
    }
}

TEST(AudioSimBenchFile, MeterText)
{
    EXPECT_EQ(sim::MeterText(800.0), "800,00 mV rms\n");
    EXPECT_EQ(sim::MeterText(1000.004999), "1000,00 mV rms\n");
    EXPECT_EQ(sim::MeterText(0.0), "0,00 mV rms\n");
    EXPECT_EQ(sim::MeterText(12.345678), "12,35 mV rms\n");
}

std::mutex g_lock;
QStringList g_warnings;
void CollectWarning(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard lk(g_lock);
    g_warnings << text;
}
QStringList warnings()
{
    std::lock_guard lk(g_lock);
    return g_warnings;
}

// A manual card clock (the meter moves only by Advance) and real-time looks at the files,
// sped up.
class AudioSimBench : public SimBench {
protected:
    void SetUp() override
    {
        setTimeScale(20);
        {
            std::lock_guard lk(g_lock);
            g_warnings.clear();
        }
        previous = qInstallMessageHandler(CollectWarning);
    }
    void TearDown() override
    {
        kv::audio::InstallSim({}); // the watching card goes before the handler
        qInstallMessageHandler(previous);
        setTimeScale(1);
    }
    void MakeBench()
    {
        SimOptions o;
        o.meterFile = "meter.txt";
        o.benchFile = "bench.txt";
        Make(true, o);
    }
    // One 100 ms meter block of a full-scale 1000 Hz sine (100 whole periods).
    void PlayBlock()
    {
        Buffer& b = NewBuffer(2 * 4410);
        b.Fill16(Sine(4410, 1000, 32767));
        out->Prepare(b.header);
        out->Write(b.header);
        card->Advance(4410);
    }
    static bool MeterShows(const std::string& text)
    {
        return kvtest::waitUntil([&] { return kvtest::readFile("meter.txt") == text; });
    }
    QtMessageHandler previous = nullptr;
    std::unique_ptr<WaveOut> out;
};

TEST_F(AudioSimBench, TheMeterFileFollowsTheLoadSwitchedThroughTheBenchFile)
{
    MakeBench();
    EXPECT_EQ(kvtest::readFile("meter.txt"), "0,00 mV rms\n") << "shown from the start";
    out = audio::CreateWaveOut();
    ASSERT_TRUE(out->Open(Format(), std::make_shared<Event>()));
    PlayBlock();
    EXPECT_TRUE(MeterShows("1000,00 mV rms\n")) << kvtest::readFile("meter.txt");

    // A file written in place, then one renamed over it: both are followed.
    kvtest::writeFile("bench.txt", "load=3\n");
    ASSERT_TRUE(kvtest::waitUntil([&] { return card->Load() == 3; }));
    PlayBlock();
    EXPECT_TRUE(MeterShows("800,00 mV rms\n")) << kvtest::readFile("meter.txt");
    kvtest::writeFile("bench.tmp", "load=6\ncable=none\n");
    std::filesystem::rename("bench.tmp", "bench.txt");
    ASSERT_TRUE(kvtest::waitUntil([&] { return card->Cable() == SimCable::None; }));
    EXPECT_EQ(card->Load(), 6);
    PlayBlock();
    EXPECT_TRUE(MeterShows("250,00 mV rms\n")) << "the meter is at the load, the cable elsewhere";

    // Bad lines are said on standard error and ignored; the good ones beside them apply.
    kvtest::writeFile("bench.txt", "load=9\ncable=mic\n");
    ASSERT_TRUE(kvtest::waitUntil([&] { return card->Cable() == SimCable::Mic; }));
    EXPECT_EQ(card->Load(), 6);
    const QStringList w = warnings();
    ASSERT_EQ(w.size(), 1) << w.join('|').toStdString();
    EXPECT_EQ(w[0], "KOLVANE_SIM_BENCH: line 1 \"load=9\" ignored: expected 0..6");

    // The fixture's setter and the file are one switch: the file applies again when it changes.
    card->SetLoad(0);
    kvtest::writeFile("bench.txt", "load=4\ncable=mic\n");
    EXPECT_TRUE(kvtest::waitUntil([&] { return card->Load() == 4; }));
    out->Reset();
    out->Close();
}

TEST_F(AudioSimBench, AFileThereAtStartSetsTheBenchBeforeAnySound)
{
    kvtest::writeFile("bench.txt", "load=5\ncable=none\n");
    MakeBench();
    EXPECT_EQ(card->Load(), 5);
    EXPECT_EQ(card->Cable(), SimCable::None);
}

TEST_F(AudioSimBench, AFifoOrAFolderIsNotReadAndDoesNotHoldTheCard)
{
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "folder");
        kv::audio::InstallSim({}); // the last pass's card no longer looks at the file
        std::filesystem::remove_all("bench.txt");
        if (fifo)
            ASSERT_EQ(::mkfifo("bench.txt", 0600), 0);
        else
            std::filesystem::create_directory("bench.txt");
        {
            std::lock_guard lk(g_lock);
            g_warnings.clear();
        }
        MakeBench(); // would never return if the look at the file waited for a writer
        EXPECT_EQ(card->Load(), 0);
        kvtest::waitUntil([] { return false; }, 30); // several looks: said once
        const QStringList w = warnings();
        ASSERT_EQ(w.size(), 1) << w.join('|').toStdString();
        EXPECT_TRUE(w[0].startsWith("KOLVANE_SIM_BENCH: bench.txt: ")) << w[0].toStdString();
        if (fifo)
            EXPECT_TRUE(w[0].contains("not a regular file")) << w[0].toStdString();
    }
    // A regular file in its place is taken.
    std::filesystem::remove_all("bench.txt");
    kvtest::writeFile("bench.txt", "load=2\n");
    EXPECT_TRUE(kvtest::waitUntil([&] { return card->Load() == 2; }));
}

TEST_F(AudioSimBench, AMeterFileThatCannotBeWrittenIsSaidOnce)
{
    SimOptions o;
    o.meterFile = "no such folder/meter.txt";
    Make(true, o);
    out = audio::CreateWaveOut();
    ASSERT_TRUE(out->Open(Format(), std::make_shared<Event>()));
    PlayBlock();
    kvtest::waitUntil([] { return false; }, 100); // several rewrites while playing
    const QStringList w = warnings();
    ASSERT_EQ(w.size(), 1) << w.join('|').toStdString();
    EXPECT_EQ(w[0], "KOLVANE_SIM_METER: no such folder/meter.txt: cannot be written");
    out->Reset();
    out->Close();
}

} // namespace
