// Signal programs from outside (typed or loaded from "prog_txt"): checker, parser and synthesis
// together. The first byte picks the level reference; the rest is the memo in code page 1251.
// Checked programs must parse; everything that parses must synthesise or abort cleanly.
#include "proggen/siglang.h"
#include "proggen/synth.h"

#include "platform/text/cp1251.h"
#include "tests/fuzz/fuzz_folder.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

QString WorkPath;

// The working file "gen_temp.wav" and anything the synthesis writes beside it.
const kvfuzz::Folder& folder()
{
    static const kvfuzz::Folder f("kolvane_fuzz_proggen");
    return f;
}

// Samples the synthesis would add, so that a long sum cannot stall a run.
std::int64_t work(const prg::CommandLists& lists)
{
    std::int64_t total = 0, segment = 0;
    QString current;
    for (int q = 0; q < lists.size(); ++q) {
        const QString seg = lists.CmdIndex[q].section(u',', 0, 0);
        if (seg != current) {
            current = seg;
            segment = prg::SegmentLength(std::clamp(lists.CmdDuration[q].toInt(), 0, 9999));
        }
        total += segment;
    }
    return total;
}

void synthesise(prg::CommandLists& lists, const prg::LevelRef& ref)
{
    if (work(lists) > 2'000'000) {
        lists.clear();
        return;
    }
    const prg::SynthResult r = prg::Synthesize(lists, ref, WorkPath, ref.Bits);
    if (!lists.empty())
        __builtin_trap(); // the synthesis always releases the lists
    (void)r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    WorkPath = folder().File(QStringLiteral("gen_temp.wav"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const kvfuzz::RunScope run(folder());
    const std::uint8_t pick = data[0];
    prg::LevelRef ref;
    ref.Bits = pick & 1 ? 8 : 16;
    ref.MaxLevelDb = static_cast<double>(static_cast<int>(pick >> 1) - 64) / 4.0;
    ref.GenDig = pick & 0x80 ? 32767 : 22100;

    const QString text = kv::fromCp1251(reinterpret_cast<const char*>(data + 1),
                                        static_cast<qsizetype>(size - 1));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    QStringList raw = lines;

    // Unchecked text straight into the parser and the synthesis: their guards must hold.
    {
        prg::CommandLists lists;
        bool repeat = false;
        if (!prg::ParseProgram(raw, lists, repeat)) {
            const int n = lists.size();
            if (lists.CmdForm.size() != n || lists.CmdFreq.size() != n
                || lists.CmdLevel.size() != n || lists.CmdDuration.size() != n)
                __builtin_trap();
            synthesise(lists, ref);
        } else if (!lists.empty()) {
            __builtin_trap();
        }
    }

    const prg::ProgramFault fault = prg::CheckProgram(lines, ref);
    if (!fault.ok()) {
        if (fault.Line < 0 || fault.Line >= lines.size() || fault.Column < 1 || fault.Length < 1)
            __builtin_trap();
        return 0;
    }
    prg::CommandLists lists;
    bool repeat = false;
    if (prg::ParseProgram(lines, lists, repeat))
        __builtin_trap(); // a checked program never fails to parse
    synthesise(lists, ref);
    return 0;
}
