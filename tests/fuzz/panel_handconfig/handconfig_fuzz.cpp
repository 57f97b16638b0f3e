// Any manual control assignment in the settings file: the panel binds the simulated card, puts
// it into the working state and restores it at exit without crashing, without taking the fatal
// mixer path, with at most the one load-error message, after which the assignment is gone.
// The input is the body of the card's assignment section.
#include "app/forms.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/ui/dialogs.h"
#include "tests/fuzz/fuzz_folder.h"

#include <QApplication>
#include <QDir>

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

const char* const Header = "[FtunhandSim Loopback ;virtual;]\r\n";

void reset()
{
    MixerError = false;
    FgPlaying = PrgPlaying = OscCapturing = TunGenRunning = TunOscRunning = false;
    MixerMap.Reset();
    for (int s = 0; s < CardSlots; ++s) {
        HandConfigLoaded[s] = false;
        OffList[s].clear();
        StateList[s].clear();
        InvertMic20dB[s] = 0;
    }
}

// The settings file lives here, never in the starting folder.
const kvfuzz::Folder& folder()
{
    static const kvfuzz::Folder f("kolvane_fuzz_handconfig");
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(*argc, *argv);
    if (!QDir::setCurrent(folder().Path()))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const kvfuzz::RunScope run(folder()); // the settings file the panel saved goes too
    {
        std::ofstream out(kv::SettingsFileName, std::ios::binary | std::ios::trunc);
        out << Header;
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    reset();
    kv::SimOptions o;
    o.manualClock = true;
    kv::audio::InstallSim(o);
    kv::ScopedScriptedDialogs dialogs;
    {
        TF1 panel;
        panel.show();
        FgPlaying = true;
        panel.TmresetTimer();
        FgPlaying = false;
        panel.close();
        QCoreApplication::processEvents();
    }
    if (MixerError)
        std::abort();
    const auto texts = dialogs->texts();
    if (texts.size() > 1)
        std::abort();
    if (texts.size() == 1 && kv::IniFile().SectionExists(QStringLiteral("FtunhandSim Loopback ;virtual;")))
        std::abort();
    return 0;
}
