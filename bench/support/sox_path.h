#pragma once
// sox on the generators' own path, for the side-by-side figures: synthesis at 44100 Hz mono
// (the rate given before -n, or sox would synthesise at 48000 Hz and resample) and 16-bit
// output without dither (-D). Only a chain of synth alone makes the ratio fair.
#include <cstdio>
#include <string>
#include <vector>

namespace kvbench {

// sox's arguments (without the program name) for `seconds` of 1000 Hz sine into `out` of the
// given sox output type ("raw" or "wav").
inline std::vector<std::string> SoxSineArgs(const std::string& seconds, const std::string& type,
                                            const std::string& out)
{
    return {"-D", "-r", "44100", "-c", "1", "-n", "-b", "16", "-e", "signed-integer",
            "-t", type, out, "synth", seconds, "sine", "1000"};
}

// True when sox is there and its effects chain for that command is synth alone (no rate, no
// dither effect added).
inline bool SoxChainIsSynthOnly(const std::string& type)
{
    std::string cmd = "sox -V3";
    for (const std::string& a : SoxSineArgs("0.01", type, "/dev/null"))
        cmd += " " + a;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return false;
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p))
        out += line;
    if (pclose(p) != 0)
        return false;
    return out.find("effects chain: synth") != std::string::npos &&
           out.find("effects chain: rate") == std::string::npos &&
           out.find("effects chain: dither") == std::string::npos;
}

} // namespace kvbench
