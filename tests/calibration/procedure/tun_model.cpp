/*
 * Simulates the sound card, cabling, meter and window that the calibration procedure drives, all
 * on a virtual clock. The procedure writes outputs, inputs and tone amplitude into the host, and
 * ModelAmp computes from them the amplitude a capture would show. With frames enabled that
 * amplitude passes through a delayed queue before the procedure sees it; without them it is read
 * at once. Slider moves call back into the procedure, so the order of writes matters. The sweep
 * functions at the end give the fader steps a search is expected to find.
 */
#include "tests/calibration/procedure/tun_model.h"

#include "platform/ini/ini_file.h"
#include "platform/text/numtext.h"

#include <algorithm>
#include <cmath>

namespace tunmodel {

namespace {
const QString LoadTexts[TunLoadCount] = {
    QStringLiteral("без нагрузки"), QStringLiteral("10000 ом"), QStringLiteral("1500ом"),
    QStringLiteral("600 ом"),       QStringLiteral("150 ом"),   QStringLiteral("75 ом"),
    QStringLiteral("50 ом")};
// Indexed like LoadTexts. 0 means that nothing is connected, and the users of the table test for
// it before dividing.
constexpr double LoadOhms[TunLoadCount] = {0, 10000, 1500, 600, 150, 75, 50};
constexpr double SourceOhms = 150;

// Converts dB to a voltage ratio: -20 dB gives 0.1.
double Gain(double db) { return std::pow(10.0, db / 20.0); }
} // namespace

// Change in output level when one load replaces another, each forming a divider with SourceOhms.
// From no load to 600 Ohm: 600 / 750 = 0.8, or about -1.94 dB.
double LoadChangeDb(int from, int to)
{
    const auto share = [](int load) {
        const double r = LoadOhms[std::clamp(load, 0, TunLoadCount - 1)];
        return r > 0 ? r / (r + SourceOhms) : 1.0;
    };
    return 20.0 * std::log10(share(to) / share(from));
}

// A fader with 32 steps of 1.5 dB: the integer division gives 31 for 65535 (0 dB), 30 for 63487
// (-1.5 dB) and 0 below 2048 (-46.5 dB). Position 0 attenuates but does not mute.
double FaderDb(int v)
{
    v = std::clamp(v, 0, 65535);
    return -1.5 * (31 - v / 2048);
}

ModelHost::ModelHost()
{
    for (int i = 0; i < TunLoadCount; ++i)
        loadItems[i] = LoadTexts[i];
    // The timers are created before the procedure, which is handed plain pointers to them; the
    // host keeps the ownership. They share one clock, so their order of firing is reproducible.
    tary = std::make_unique<TunVirtualTimer>(clock);
    trkf = std::make_unique<TunVirtualTimer>(clock);
    tdb = std::make_unique<TunVirtualTimer>(clock);
    timmindig = std::make_unique<TunVirtualTimer>(clock);
    timarydig = std::make_unique<TunVirtualTimer>(clock);
    frame_ = std::make_unique<TunVirtualTimer>(clock);
    frame_->OnTimer = [this] { Frame(); };
    TunProcedureTimers t{tary.get(), trkf.get(), tdb.get(), timmindig.get(), timarydig.get()};
    proc = std::make_unique<TunProcedure>(*this, t, grids);
}

ModelHost::~ModelHost() = default;

// Output voltage at the meter: 1000 mV at full amplitude with both faders at 0 dB, and 800 mV of
// that across a 600 Ohm load.
double ModelHost::MeterMv() const
{
    const double a = std::clamp(amplitude, 0.0, 32767.0);
    double mv = 1000.0 * a / 32767.0 * Gain(faderDb(master)) * Gain(faderDb(wave));
    const double r = LoadOhms[std::clamp(load, 0, TunLoadCount - 1)];
    if (r > 0)
        mv *= r / (r + SourceOhms);
    return mv;
}

int ModelHost::ModelAmp() const
{
    // Without tone or capture, or inside the half-open silent interval, only the noise floor is
    // heard.
    if (!toneRunning || !captureRunning || (clock.Now() >= silentFrom && clock.Now() < silentUntil))
        return noiseFloor;
    double peak = 0;
    const double a = std::clamp(amplitude, 0.0, 32767.0);
    switch (input) {
    case tiWave:
        // The wave input is taken before the master fader and needs no cable, so neither the
        // master nor the load affects it.
        peak = a * Gain(faderDb(wave)) * Gain(faderDb(recVolume[tiWave]));
        break;
    case tiMic:
        if (cable == Cable::Mic)
            peak = 32767.0 * MeterMv() / (micSlot == MicSlot20dB ? 10.0 : 100.0) * Gain(faderDb(recVolume[tiMic]));
        break;
    default:
        if (cable == Cable::Line)
            peak = 32767.0 * MeterMv() / 1000.0 * Gain(faderDb(recVolume[tiLine]));
    }
    if (clock.Now() >= shiftFrom && clock.Now() < shiftUntil)
        peak *= Gain(shiftDb);
    int m = int(kv::roundHalfEven(std::min(peak, 32767.0)));
    if (captureBits == 8) {
        // 128 + round(v / 256) for each peak, the top one clipped at 255: half its span.
        const int q = int(kv::roundHalfEven(m / 256.0));
        // For example 21000 gives q = 82 and (82 + 82) * 128 = 20992. At 32767, q is 128 but the
        // upper peak stops at 127, which gives 255 * 128 = 32640.
        m = (std::min(q, 127) + q) * 256 / 2;
    }
    return std::max(m, noiseFloor);
}

void ModelHost::Frame()
{
    Reading r;
    r.amp = r.steadyAmp = ModelAmp();
    const std::int64_t now = clock.Now(), began = now - frameMs;
    const auto across = [&](std::int64_t edge) { return began < edge && now >= edge; };
    // A frame that contains an edge of the silent interval covers sound and silence both: its
    // amplitude is lowered by edgeDb, and its steady amplitude falls to the noise floor.
    if (edgeDb != 0 && silentUntil > silentFrom && r.amp > noiseFloor && (across(silentFrom) || across(silentUntil))) {
        r.amp = std::max(noiseFloor, int(kv::roundHalfEven(r.amp * std::pow(10.0, -edgeDb / 20.0))));
        r.steadyAmp = noiseFloor;
    }
    frames_.emplace_back(now, r);
    if (now < stalledUntil)
        return; // recorded, not drawn
    // Drops frames until the front one is the newest that is at least lagMs old. That one becomes
    // the measurement, and comparing its time with measuredAt_ keeps it from being counted twice.
    while (frames_.size() > 1 && frames_[1].first <= now - lagMs)
        frames_.pop_front();
    if (frames_.front().first <= now - lagMs && frames_.front().first != measuredAt_) {
        measuredAt_ = frames_.front().first;
        measured_ = frames_.front().second;
        ++framesDrawn_;
    }
}

// True when the frame behind the current measurement began after the last change of tone or
// control. Controls may be up to controlLagMs later than the frame's start. Immediate readings
// always qualify.
bool ModelHost::MeasuredAfterChange(int controlLagMs) const
{
    if (frameMs <= 0 || fixedAmp > 0)
        return true;
    const std::int64_t began = measuredAt_ - frameMs;
    return began >= lastToneChange_ && began >= lastControlChange_ - controlLagMs;
}

ModelHost::Reading ModelHost::Current() const
{
    // A fixed amplitude overrides both the frames and the model.
    if (fixedAmp > 0)
        return {fixedAmp, fixedAmp};
    if (frameMs > 0)
        return measured_;
    const int a = ModelAmp();
    return {a, a};
}

int ModelHost::MeasuredAmp() const { return Current().amp; }
int ModelHost::MeasuredSteadyAmp() const { return Current().steadyAmp; }

void ModelHost::RigStart()
{
    toneRunning = !failToneOpen;
    captureRunning = true;
    measured_ = Reading{noiseFloor, noiseFloor};
    // No frame carries a negative time, so the first frame old enough is always taken as new.
    measuredAt_ = -1;
    frames_.clear();
    if (frameMs > 0) {
        frame_->setInterval(frameMs);
        frame_->setEnabled(true);
    }
}

void ModelHost::RigStop()
{
    toneRunning = false;
    captureRunning = false;
    frame_->setEnabled(false);
}

void ModelHost::StartOutputs() { wave = 65535; master = 65535; }

void ModelHost::SetInputControl(int in, int sliderValue)
{
    int value = std::abs(sliderValue);
    // The slider's lower limit tells the mode: at 0 the value is a step of the grid and is looked
    // up, otherwise its magnitude is the control value. A step past the grid writes nothing.
    if (oscMin == 0) {
        const TunInputCell cell = TunInputGridCell(in, micSlot);
        const auto& pos = grids.pos[cell.row][cell.column];
        if (value >= int(pos.size()))
            return;
        value = pos[value];
    }
    if (in < 0 || in > 2 || (in == tiWave && !waveInputAvailable))
        return;
    recVolume[in] = value;
    inputWrites.emplace_back(in, value);
    lastControlChange_ = clock.Now();
}

void ModelHost::SetOutputControl(int which, int value)
{
    if (which == 0)
        master = value;
    else if (which == 1)
        wave = value;
    else
        return;
    outputWrites.emplace_back(which, value);
    lastControlChange_ = clock.Now();
}

void ModelHost::SetOscPosition(int pos, bool handler)
{
    pos = std::clamp(pos, oscMin, oscMax);
    // Like a real slider, the handler runs only when the clamped position differs from the old
    // one.
    const bool changed = pos != oscPos;
    oscPos = pos;
    if (changed && handler)
        proc->TBoscChange();
}

void ModelHost::SetAmplitudeSliders(int c, int f, bool handler)
{
    coarse = std::clamp(c, 0, 32000);
    fine = std::clamp(f, 0, 767);
    // Without the handler the sliders move but the tone keeps its amplitude, and no tone change is
    // recorded.
    if (handler) {
        amplitude = coarse + fine;
        lastToneChange_ = clock.Now();
    }
}

void ModelHost::MessageBox(const QString& text)
{
    // Records which timers were running when the box appeared, so a test can check that the
    // procedure had stopped them before.
    boxes.push_back({text, tary->Enabled(), timmindig->Enabled(), timarydig->Enabled(), tdb->Enabled()});
}

QString ModelHost::ListItem(int l, int row) const
{
    return row >= 0 && row < lists[l].rows.size() ? lists[l].rows[row] : QString();
}

void ModelHost::ListSetItem(int l, int row, const QString& t)
{
    if (row >= 0 && row < lists[l].rows.size())
        lists[l].rows[row] = t;
}

void ModelHost::ListDelete(int l, int row)
{
    List& x = lists[l];
    if (row < 0 || row >= x.rows.size())
        return;
    x.rows.removeAt(row);
    // Keeps the selection inside the list: deleting the last selected row selects the one above,
    // and an emptied list ends at -1.
    if (x.selected >= x.rows.size())
        x.selected = int(x.rows.size()) - 1;
}

void ModelHost::ListSelect(int l, int row)
{
    lists[l].selected = row >= 0 && row < lists[l].rows.size() ? row : -1;
}

void ModelHost::ListClear(int l)
{
    lists[l].rows.clear();
    lists[l].selected = -1;
}

void ModelHost::SaveGrids()
{
    ++saves;
    kv::IniFile ini;
    TunGridListsShown shown;
    // SaveTunGrids is also told which lists show rows, and its result says which load marks have
    // to be removed from the combo text.
    for (int row = 0; row < TunGridRowCount; ++row)
        shown.hasRows[row] = !lists[row].rows.isEmpty();
    const TunGridSaveResult r = SaveTunGrids(ini, TunSection(QStringLiteral("Sim Loopback ;virtual;")),
                                             {input, micSlot, load}, shown, grids);
    if (r.removeMixerMark)
        loadItems[load].remove(QStringLiteral(" [mixer]"));
    if (r.removeWaveMark)
        loadItems[load].remove(QStringLiteral(" [wave]"));
    UpdateOscSliderMode();
}

void ModelHost::UpdateOscSliderMode()
{
    const TunInputCell cell = TunInputGridCell(input, micSlot);
    const auto& pos = grids.pos[cell.row][cell.column];
    if (!pos.empty()) {
        oscMin = 0;
        oscMax = int(pos.size()) - 1;
        // Clamped silently first, so that only the move after it can run the handler. From raw
        // -30000 the clamp already gives 0 and no handler runs; from step 2 it does.
        oscPos = std::clamp(oscPos, oscMin, oscMax);
        SetOscPosition(0, true);
    } else {
        oscMin = -65535;
        oscMax = 0;
        oscPos = std::clamp(oscPos, oscMin, oscMax);
        SetOscPosition(-65535, true);
    }
}

bool ModelHost::RunUntil(const std::function<bool()>& pred, std::int64_t limitMs)
{
    return clock.RunUntil(pred, limitMs);
}

void ModelHost::Advance(std::int64_t ms) { clock.Advance(ms); }

bool ModelHost::StartAndSettle(std::int64_t limitMs)
{
    // Pressed only when stopped, because the same button would stop a running procedure.
    if (proc->SBstartTag == TunRunTag::Stopped)
        proc->SBstartClick();
    return RunUntil([this] { return saveEnabled && proc->TaryTag == TunState::tsAgc; }, limitMs);
}

void ModelHost::TypeMeterReading()
{
    levelInMv = true;
    enteredLevel = MeterMv();
    proc->ElevelClick();
}

bool ModelHost::CalibrateToEnd(std::int64_t limitMs)
{
    TypeMeterReading();
    proc->SBsaveClick();
    // Saving did not start the digital stage, so the calibration was refused and there is nothing
    // to wait for.
    if (proc->TaryTag != TunState::tsDigitalStart)
        return false;
    return RunUntil(
        [this] {
            return proc->SBstartTag == TunRunTag::Stopped || proc->TaryTag == TunState::tsRestart || proc->TaryTag == TunState::tsPrepare
                || proc->TaryTag == TunState::tsAgc;
        },
        limitMs);
}

// Positions of a downward sweep: steps of 50 while above 1000, then of 10. It passes 1035, 985,
// 975 and so on to 5, and the last step is cut to end exactly at 0.
std::vector<int> SweepPositions()
{
    std::vector<int> v;
    int c = 65535;
    while (true) {
        v.push_back(c);
        if (c == 0)
            break;
        c = c > 1000 ? c - 50 : std::max(c - 10, 0);
    }
    return v;
}

// Keeps the first swept position in each new 2048-wide fader step. After 65535 comes 63485, the
// first one below 63488. Position 0 is added separately, as it lies in the same step as the row
// before it.
std::vector<int> ExpectedFaderRows()
{
    std::vector<int> rows{65535};
    int last = 31;
    for (int c : SweepPositions()) {
        if (c == 0)
            break;
        if (c / 2048 < last) {
            rows.push_back(c);
            last = c / 2048;
        }
    }
    rows.push_back(0);
    return rows;
}

} // namespace tunmodel
