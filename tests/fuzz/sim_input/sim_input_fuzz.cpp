// The simulated card's outside input: the KOLVANE_SIM_INPUT WAV file and the KOLVANE_SIM_STATE
// file it loads at start. Neither may crash or hang on any bytes.
#include "platform/audio/sim_card.h"
#include "platform/audio/wav_file.h"
#include "tests/fuzz/fuzz_folder.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    std::vector<float> samples;
    std::string error;
    kv::audio::ReadWavFloat(path, samples, &error);

    kv::SimOptions o;
    o.manualClock = true;
    o.stateFile = path; // loaded, then written back in the card's own format
    kv::SimCard card(o);
    (void)card.StateText();
    return 0;
}
