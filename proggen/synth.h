#pragma once
// Synthesis of a parsed signal program into the working file "gen_temp.wav": one segment
// after the other, each computed in memory, appended and the header made true again.
// Main thread, inside the start button's handler, before any playback thread exists.
#include "platform/file/replace_file.h"
#include "proggen/siglang.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace prg {

inline constexpr int Rate = 44100; // PrgRate: samples per second of every program

// Samples of a segment lasting durationMs (half to even: 25 ms gives 1102).
int SegmentLength(int durationMs);

// Peak sample value of a command: GenDig x 10^((level - (max + correction)) / 20), for 8-bit
// samples scaled to 127 and rounded half to even.
double CommandAmplitude(QChar form, double levelDb, const LevelRef& ref, int bits);

// Adds one command's signal of peak `amplitude` (sample units) to every sample and returns the
// largest absolute sample value after the addition (0 when nothing was added). Frequency 0 adds
// nothing; "N" is noise from the shared generator; "S", "R", "T" start a new wave at quarter 1.
// A triangle whose amplitude is 0.5 or less adds nothing (all its samples round to 0, and its
// stepping would never end or take very long).
std::int64_t AddSignal(std::vector<std::int64_t>& samples, QChar form, double frequency,
                       double amplitude);

// The busy-file messages (line feed then carriage return between the two lines), for a file
// held by another opener.
QString BusyMessage(int bits);
// Any other failure to write the file: its cause and that the old file stayed.
QString WriteFailedMessage(const kv::WriteFailure& failure);

struct SynthResult {
    bool Ok = false;
    QString Message; // for a message box; empty when Ok
};

// Writes the whole program into the file at `path` (the working file's full path) at `bits`
// (16 or 8). The lists are emptied before returning, whether the file was completed or not.
// The file is replaced whole: after a failure it is the one from before (or none). Absent or
// empty lists give a file holding just its header. The old file and the new one are held under
// their exclusive locks from the start to the end.
SynthResult Synthesize(CommandLists& lists, const LevelRef& ref, const QString& path, int bits);

inline SynthResult Synthesize16(CommandLists& lists, const LevelRef& ref, const QString& path)
{
    return Synthesize(lists, ref, path, 16);
}
inline SynthResult Synthesize8(CommandLists& lists, const LevelRef& ref, const QString& path)
{
    return Synthesize(lists, ref, path, 8);
}

} // namespace prg
