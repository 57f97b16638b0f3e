#pragma once
// A panel on the simulated card, with hidden stand-in windows for the seven other windows.
#include "app/forms.h"
#include "app/mixer_map.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ui/dialogs.h"
#include "platform/ini/ini_file.h"
#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace paneltest {

// A program window in its simplest form: it keeps its open flag like the instrument windows
// and counts its close handler runs.
class StandIn : public kv::Form {
public:
    StandIn(FormKind kind, std::atomic<bool>* openFlag);
    ~StandIn() override;
    void FormShow() override;
    void FormClose() override;

    int closes = 0;
    int fontSizeAtShow = 0; // ProgramFontSize when it was last shown
    bool throwOnClose = false;

private:
    FormKind kind_;
    std::atomic<bool>* openFlag_;
};

// A control of the card by device, destination, connection (-1 own) and control.
using Address = std::tuple<int, int, int, int>;
std::map<Address, int> CardValues();

void ResetProgramState();
// Writes "metrology.ini" from lines (CR LF added, code page 1251).
void WriteIni(const std::vector<QString>& lines);
std::string ReadIni();

class PanelFixture : public testing::Test {
protected:
    void SetUp() override { Start(kv::SimTree::Single); }
    void TearDown() override { Stop(); }

    // Fresh program state, a fresh card of that tree, the windows created as at start.
    void Start(kv::SimTree tree);
    void Stop();
    // Shows the panel: runs the start-up.
    void ShowPanel();
    // Closes the panel (the shut-down) and lets queued work run.
    void ClosePanel();
    // Lets queued work run (the fatal path closes the panel this way).
    static void ProcessEvents();

    kv::SimCard& Card() { return *kv::audio::CurrentSimCard(); }
    StandIn* Window(FormKind kind);
    // The card section key of the simulated single card.
    static QString SingleCardKey() { return QStringLiteral("Sim Loopback ;virtual;"); }

    std::unique_ptr<TF1> panel;
    std::vector<std::unique_ptr<StandIn>> windows;
    std::optional<kv::ScopedScriptedDialogs> dialogs;
    std::map<Address, int> initial; // the card's values before the start-up
};

} // namespace paneltest
