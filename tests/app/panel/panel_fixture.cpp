#include "panel_fixture.h"

#include "platform/text/cp1251.h"

#include <QCoreApplication>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace paneltest {

StandIn::StandIn(FormKind kind, std::atomic<bool>* openFlag) : kind_(kind), openFlag_(openFlag)
{
    RegisterForm(kind_, this);
}

StandIn::~StandIn()
{
    UnregisterForm(kind_, this);
}

void StandIn::FormShow()
{
    fontSizeAtShow = ProgramFontSize;
    if (openFlag_)
        *openFlag_ = true;
}

void StandIn::FormClose()
{
    ++closes;
    if (openFlag_)
        *openFlag_ = false;
    // Thrown last, so that a failing handler has still been counted and has cleared its open flag.
    if (throwOnClose)
        throw std::runtime_error("close handler failed");
}

std::map<Address, int> CardValues()
{
    std::map<Address, int> out;
    for (const kv::SimControlState& c : kv::audio::CurrentSimCard()->Controls())
        out[{c.device, c.dest, c.conn, c.ctl}] = c.value;
    return out;
}

void ResetProgramState()
{
    ExeName.clear();
    ControlPath.clear();
    ProgramFontSize = 8;
    ResetFgPos = ResetPrgPos = ResetOscPos = false;
    MixerError = false;
    FgOpen = OscOpen = PrgOpen = false;
    FgPlaying = PrgPlaying = OscCapturing = TunGenRunning = TunOscRunning = false;
    OscWindowVisible = true;
    MixerMap.Reset();
    for (int s = 0; s < CardSlots; ++s) {
        HandConfigLoaded[s] = false;
        OffList[s].clear();
        StateList[s].clear();
        InvertMic20dB[s] = 0;
    }
    // Tests install hooks that capture their local variables by reference; one left behind would
    // write to a dead variable in the next test.
    Hooks() = FormHooks{};
}

void WriteIni(const std::vector<QString>& lines)
{
    QString text;
    for (const QString& l : lines)
        text += l + QStringLiteral("\r\n");
    const QByteArray bytes = kv::toCp1251(text);
    // Binary mode keeps the CR LF pairs exactly as built. The temporary stream closes at the end
    // of the statement, so the content is complete before a panel reads it.
    std::ofstream(kv::SettingsFileName, std::ios::binary).write(bytes.data(), bytes.size());
}

std::string ReadIni()
{
    std::ifstream f(kv::SettingsFileName, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void PanelFixture::Start(kv::SimTree tree)
{
    Stop();
    ResetProgramState();
    kv::SimOptions o;
    o.tree = tree;
    o.manualClock = true;
    kv::audio::InstallSim(o);
    dialogs.emplace();
    panel = std::make_unique<TF1>();
    F1 = panel.get();
    windows.push_back(std::make_unique<StandIn>(FormKind::Fg, &FgOpen));
    windows.push_back(std::make_unique<StandIn>(FormKind::Fprg, &PrgOpen));
    windows.push_back(std::make_unique<StandIn>(FormKind::Fosc, &OscOpen));
    windows.push_back(std::make_unique<StandIn>(FormKind::Ftun, nullptr));
    windows.push_back(std::make_unique<StandIn>(FormKind::Fhlp, nullptr));
    windows.push_back(std::make_unique<StandIn>(FormKind::Fpath, nullptr));
    windows.push_back(std::make_unique<StandIn>(FormKind::Fabout, nullptr));
    initial = CardValues();
}

void PanelFixture::Stop()
{
    windows.clear();
    panel.reset();
    F1 = nullptr;
    dialogs.reset();
}

void PanelFixture::ShowPanel()
{
    panel->show();
}

void PanelFixture::ClosePanel()
{
    panel->close();
    ProcessEvents();
}

void PanelFixture::ProcessEvents()
{
    // Several rounds, as handling one queued event may queue another.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

StandIn* PanelFixture::Window(FormKind kind)
{
    return static_cast<StandIn*>(FindForm(kind));
}

} // namespace paneltest
