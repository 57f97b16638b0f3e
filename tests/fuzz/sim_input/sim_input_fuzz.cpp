// The simulated card's outside input: the KOLVANE_SIM_INPUT sound file (read by libsndfile) and
// the KOLVANE_SIM_STATE file it loads at start. Neither may crash or hang on any bytes.
#include "platform/audio/signal_file.h"
#include "platform/audio/sim_card.h"
#include "tests/fuzz/fuzz_folder.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const kvfuzz::Folder folder("kolvane_fuzz_sim_input");
    static const std::string path = folder.File(QStringLiteral("input")).toStdString();
    // The card writes the state file back (whole-file replace) while it lives: the folder is
    // emptied after it is gone.
    const kvfuzz::RunScope run(folder);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    kv::audio::SignalFile signal;
    std::string error;
    kv::audio::ReadSignalFile(path, signal, &error);

    // The card reads the same bytes as its input signal and as its state file (then writes the
    // state back in its own format).
    kv::SimOptions o;
    o.manualClock = true;
    o.inputFile = path;
    o.stateFile = path;
    {
        kv::SimCard card(o);
        (void)card.StateText();
    }
    return 0;
}
