// Programmable generator: synthesis of "RANDOM-1" into the working file side by side with sox
// writing a sine of the same length and format, and the checker with the parser per line.
#include "bench/support/sox_path.h"
#include "proggen/siglang.h"
#include "proggen/synth.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

// Times the programmable generator through three benchmarks: synthesis of a parsed program into a
// WAV file, sox run as a child process for a sine of the same length, and the checker followed by
// the parser on generated text. Each takes wall time, and a custom reporter keeps the seconds per
// iteration under the benchmark's name. After the last run it looks those names up again to print
// the goal, the ratio to sox and the cost per line.
extern char** environ;

namespace {

const prg::LevelRef kRef{0.0, 22100, 16};

// Created on the first call and shared by both WAV-writing benchmarks; the directory and its
// contents are removed when the program exits.
QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

prg::CommandLists random1Lists()
{
    QStringList lines{QStringLiteral("RANDOM-1")};
    prg::CheckProgram(lines, kRef);
    prg::CommandLists lists;
    bool repeat = false;
    prg::ParseProgram(lines, lists, repeat);
    return lists;
}

// 356 segments of 4410 samples: 1 569 960 samples, 16-bit.
void BM_SynthesizeRandom1(benchmark::State& state)
{
    const prg::CommandLists source = random1Lists();
    const QString path = workDir().filePath(QStringLiteral("gen_temp.wav"));
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass synthesizes from a fresh copy of the parsed lists, and the copying stays
        // outside the timed part.
        prg::CommandLists lists = source;
        state.ResumeTiming();
        const prg::SynthResult r = prg::Synthesize16(lists, kRef, path);
        if (!r.Ok)
            state.SkipWithError("synthesis failed");
    }
    state.counters["samples"] = 1569960;
}
// The reporter finds this run by its name with "/real_time" appended, which UseRealTime adds;
// without it the lookup misses and the summary line is not printed.
BENCHMARK(BM_SynthesizeRandom1)->Unit(benchmark::kMillisecond)->UseRealTime();

// sox writing a 1000 Hz sine of the same length (35.6 s) and format into a WAV file, on the
// generators' path (44100 Hz synthesis, no resampling, no dither).
void BM_SoxSine(benchmark::State& state)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty() || !kvbench::SoxChainIsSynthOnly("wav")) {
        state.SkipWithError("sox is not installed, or its chain is not synth alone at 44100 Hz");
        return;
    }
    const std::string exe = sox.toStdString();
    const std::string out = workDir().filePath(QStringLiteral("sox.wav")).toStdString();
    std::vector<std::string> args{exe};
    for (const std::string& a : kvbench::SoxSineArgs("35.6", "wav", out))
        args.push_back(a);
    // The pointers refer into the strings of args, so args must be complete first: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // The tests run in order: status is read only after waitpid has filled it in, and a pass
        // counts only if sox exited normally with code 0. The time includes starting the process.
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0
            || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
    }
}
BENCHMARK(BM_SoxSine)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cycles through the four patterns and closes with REPEAT, so 1000 gives 250 of each and 1001
// lines in all.
QStringList program(int lines)
{
    const QStringList pattern{
        QStringLiteral("s 1000 _ -3,5 _ 200"),
        QStringLiteral("S1000_0_100=T500_-5_50="),
        QStringLiteral("N1000_-20_100"),
        QStringLiteral("=R5001_-10,5_500"),
    };
    QStringList out;
    for (int i = 0; i < lines; ++i)
        out.append(pattern[i % pattern.size()]);
    out.append(QStringLiteral("REPEAT"));
    return out;
}

void BM_CheckAndParse(benchmark::State& state)
{
    const QStringList source = program(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // QStringList shares its data until written to, so this copy is cheap, and any detaching
        // by a write falls into the timed part.
        QStringList lines = source;
        state.ResumeTiming();
        const prg::ProgramFault f = prg::CheckProgram(lines, kRef);
        prg::CommandLists lists;
        bool repeat = false;
        // The parser runs only on text the checker passed, and a true result from it counts as
        // failure.
        if (!f.ok() || prg::ParseProgram(lines, lists, repeat))
            state.SkipWithError("program did not pass");
        benchmark::DoNotOptimize(lists);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckAndParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console table, then the figures the goals are stated in.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Failed runs and aggregates such as means are left out; with repetitions the last one
        // stays. The adjusted time is in the run's own unit, so 250 ms divided by the multiplier
        // 1000 is stored as 0.25 s.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                Seconds[r.benchmark_name()] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ours = Seconds.find("BM_SynthesizeRandom1/real_time");
        const auto sox = Seconds.find("BM_SoxSine/real_time");
        if (ours != Seconds.end()) {
            std::printf("RANDOM-1 synthesis into the working file: %.3f s (goal: under 0.3 s, %s)\n",
                        ours->second, ours->second < 0.3 ? "met" : "MISSED");
            if (sox != Seconds.end())
                std::printf("sox, same length and format (44100 Hz synth, no resampling, no dither): %.3f s; "
                            "ratio ours / sox = %.2f\n",
                            sox->second, ours->second / sox->second);
            else
                std::printf("sox not run: no ratio\n");
        }
        // These sizes must match the Arg values registered above, since they form part of the
        // name. For 1000 lines, 0.005 s prints as 5 us per line.
        for (int lines : {1000, 10000}) {
            const auto it = Seconds.find("BM_CheckAndParse/" + std::to_string(lines) + "/real_time");
            if (it != Seconds.end())
                std::printf("checker + parser at %5d lines: %.3f us per line\n", lines,
                            it->second * 1e6 / lines);
        }
    }

private:
    std::map<std::string, double> Seconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so whatever remains is reported and ends
    // the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
