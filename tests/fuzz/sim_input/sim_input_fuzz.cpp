// The simulated card's outside input: the KOLVANE_SIM_INPUT WAV file and the KOLVANE_SIM_STATE
// file it loads at start. Neither may crash or hang on any bytes.
#include "platform/audio/sim_card.h"
#include "platform/audio/wav_file.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/kolvane_fuzz_sim_input_" + std::to_string(getpid());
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
    std::remove(path.c_str());
    return 0;
}
