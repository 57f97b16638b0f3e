#include "calibration/tun_procedure.h"

#include "app/conversions.h"
#include "platform/text/numtext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int FullScale = 32767;
constexpr int CoarseMax = 32000;
constexpr int ControlMax = 0xFFFF;

// Gains of the controllers by phase: below the reference, at or above it.
constexpr int AgcGainBelow[4] = {1500, 1000, 500, 100};
constexpr int AgcGainAbove[4] = {100000, 50000, 10000, 1000};
// Five phases here against four for the AGC, which limits its phase to 3. In both loops a gain
// multiplies the decimal logarithm of the level ratio.
constexpr int AmpGainBelow[5] = {1500, 1000, 500, 100, 50};
constexpr int AmpGainAbove[5] = {100000, 50000, 10000, 1000, 100};

// A direction change means the loop has crossed its target, so the count measures how close it is.
// The phases are 0-1, 2-4, 5-7, 8-10 and 11 or more changes, and later phases use smaller gains to
// settle instead of swinging.
int Phase(int dirChanges)
{
    if (dirChanges <= 1)
        return 0;
    if (dirChanges <= 4)
        return 1;
    if (dirChanges <= 7)
        return 2;
    if (dirChanges <= 10)
        return 3;
    return 4;
}

// Round half to even into an int; the callers pass finite values of a sane size.
int RoundInt(double x)
{
    const double r = kv::roundHalfEven(x);
    // Values beyond int are saturated, because casting them would be undefined. The comparisons
    // are negated so that NaN enters this branch too; it leaves as the smallest int.
    if (!(r > double(std::numeric_limits<int>::min())) || !(r < double(std::numeric_limits<int>::max())))
        return r > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    return int(r);
}

QString Num(int v) { return QString::number(v); }

// Cuts the marks that StateFinish appends: "A [mixer] [wave]" becomes "A". Text without a bracket
// comes back untouched.
QString StripMarks(const QString& item)
{
    const qsizetype at = item.indexOf(u'[');
    return at < 0 ? item : item.left(at).trimmed();
}

} // namespace

int TunTimeFactor = 1;

// Gives 20 * log10(num / den), so 500 against 1000 is -6.02 dB. Zero, negative or NaN arguments,
// and quotients that overflow or underflow to zero, return false with db = 0. Several callers
// ignore the result and rely on that 0 meaning "no change".
bool TunDbRatio(double num, double den, double& db)
{
    const double q = num / den;
    if (!(num > 0) || !(den > 0) || !std::isfinite(q) || !(q > 0)) {
        db = 0;
        return false;
    }
    db = 20.0 * std::log10(q);
    if (!std::isfinite(db)) {
        db = 0;
        return false;
    }
    return true;
}

// The plain decimal logarithm: 1000 against 100 gives 1. A ratio without a logarithm gives 0,
// which the control loops turn into a step of 0.
double TunLogRatio(double num, double den)
{
    double db = 0;
    return TunDbRatio(num, den, db) ? db / 20.0 : 0.0;
}

int TunStepsLeftOut(const std::vector<int>& positions)
{
    std::vector<int> gaps;
    for (size_t i = 1; i < positions.size(); ++i)
        if (positions[i - 1] > positions[i])
            gaps.push_back(positions[i - 1] - positions[i]);
    if (gaps.empty())
        return 0;
    std::vector<int> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double step = sorted[sorted.size() / 2];
    int left = 0;
    for (int g : gaps)
        left += std::max(0, int(std::lround(g / step)) - 1);
    // A grid whose weakest steps the capture could not resolve ends above 0: the steps down to
    // 0, the row at 0 among them, are left out too.
    if (positions.back() > 0)
        left += std::max(1, int(std::lround(positions.back() / step)));
    return left;
}

QString TunMvText(double db)
{
    double v = db;
    return ConvertLevel(v, QStringLiteral("d"), RefLevel);
}

// The timers are held by reference and their callbacks capture this, so the timers must be there
// for the whole life of the object and the object must not be moved. Everything starts disabled;
// these intervals are for a time factor of 1 and are scaled by K() later.
TunProcedure::TunProcedure(TunProcedureHost& host, const TunProcedureTimers& timers, TunGridSet& grids)
    : AgcTarget(grids.oscDig[3]), host_(host), Tary(*timers.Tary), Trkf(*timers.Trkf), Tdb(*timers.Tdb),
      Timmindig(*timers.Timmindig), Timarydig(*timers.Timarydig), grids_(grids)
{
    Tary.setEnabled(false);
    Tary.setInterval(100);
    Trkf.setEnabled(false);
    Trkf.setInterval(100);
    Tdb.setEnabled(false);
    Tdb.setInterval(500);
    Timmindig.setEnabled(false);
    Timmindig.setInterval(5000);
    Timarydig.setEnabled(false);
    Timarydig.setInterval(4000);
    Tary.OnTimer = [this] { TaryTimer(); };
    Trkf.OnTimer = [this] { TrkfTimer(); };
    Tdb.OnTimer = [this] { TdbTimer(); };
    Timmindig.OnTimer = [this] { TimmindigTimer(); };
    Timarydig.OnTimer = [this] { TimarydigTimer(); };
}

// --- small helpers ------------------------------------------------------------------------

int TunProcedure::K() const { return std::clamp(host_.TimeFactor(), 1, 3); }
// Clamped because it indexes the grid arrays: with nothing selected (-1) the work goes to load 0.
int TunProcedure::R() const { return std::clamp(host_.Load(), 0, TunLoadCount - 1); }
int TunProcedure::Input() const { return std::clamp(host_.CurrentInput(), 0, 2); }

int TunProcedure::InputSlot(int input) const { return TunInputGridCell(input, host_.MicSlot()).slot; }

// Output lists are stored by load, input lists by the column of the input and microphone slot. The
// cell is looked up from the host's present selection at each call, so the same list number can
// mean another cell once the selection changes; PosCell follows the same rule.
std::vector<double>& TunProcedure::LevelCell(int list)
{
    if (list >= grMixer)
        return grids_.level[list][R()];
    return grids_.level[list][TunInputGridCell(TunRowInput(list), host_.MicSlot()).column];
}

std::vector<int>& TunProcedure::PosCell(int list)
{
    if (list >= grMixer)
        return grids_.pos[list][R()];
    return grids_.pos[list][TunInputGridCell(TunRowInput(list), host_.MicSlot()).column];
}

void TunProcedure::ResetDirection()
{
    TunRising = false;
    TunFalling = false;
    TunDirChanges = 0;
}

// Repeated moves one way count once, and the first move after ResetDirection counts as a change:
// up, up, down, up makes 3.
void TunProcedure::CountUp()
{
    if (!TunRising) {
        TunRising = true;
        TunFalling = false;
        ++TunDirChanges;
    }
}

void TunProcedure::CountDown()
{
    if (!TunFalling) {
        TunFalling = true;
        TunRising = false;
        ++TunDirChanges;
    }
}

// Fills the coarse slider first: 32500 becomes 32000 and 500, while 1200 becomes 1200 and 0.
void TunProcedure::SetSlidersTo(int amplitude, bool handler)
{
    amplitude = std::clamp(amplitude, 0, FullScale);
    const int coarse = std::min(amplitude, CoarseMax);
    host_.SetAmplitudeSliders(coarse, amplitude - coarse, handler);
}

void TunProcedure::ToneToWorkAmplitude() { SetSlidersTo(TunWorkAmplitude, true); }

void TunProcedure::ResetSweepReference()
{
    unresolvedRef_ = 0;
    TunOutValue = ControlMax;
    TunRefAmp = AgcTarget;
    TunAccDb = 0;
    TunBoostLimitDb = 10.0;
}

// The lower the control, the longer the wait before the next reading: position 300 gets 80 ms and
// 6000 gets 20 ms, times K(). None of the results equals K() * 700, which the sweep states use as
// a marker for a wait after a boost.
int TunProcedure::SweepInterval(int v, bool inputSweep) const
{
    int n;
    if (v <= 0)
        n = inputSweep ? 900 : 500;
    else if (v < 500)
        n = 80;
    else if (v < 1500)
        n = 60;
    else if (v < 5000)
        n = 40;
    else
        n = 20;
    return K() * n;
}

// --- status and blinking ------------------------------------------------------------------

void TunProcedure::ShowStatus(int Code, const QString& Text)
{
    if (host_.StatusText().contains(QStringLiteral("завершена")))
        return; // the report of a finished calibration stays
    QString s = Text;
    if (s.isEmpty()) {
        switch (Code) {
        case -2: s = QStringLiteral(" Калибровка  - ") + host_.CardName(); break;
        case 0: s = QStringLiteral("Подготовка к калибровке"); break;
        case 1: s = QStringLiteral("Регулировка входного ослабления, ждите"); break;
        case 2:
        case 5: s = QStringLiteral("-"); break;
        case 3: s = QStringLiteral("Регулировка цифровой амплитуды звука"); break;
        case 4: s = QStringLiteral("Калибровка входных регуляторов"); break;
        case 6: s = QStringLiteral("Калибровка выхода mixer"); break;
        case 8: s = QStringLiteral("Калибровка выхода wave"); break;
        case 10: s = QStringLiteral("Проверка калибровки"); break;
        case 11: s = FinishedStatus(); break;
        case 12: s = QStringLiteral("Добавлено +10dB"); break;
        default: break; // -1, 7, 9, 13..17 and any other: empty
        }
    }
    host_.SetStatusText(s);
}

QString TunProcedure::FinishedStatus() const
{
    return QStringLiteral("Калибровка для \"") + StripMarks(host_.LoadItemText(R())) + QStringLiteral("\" завершена");
}

// Toggles the indicators at each tick until TdbTag is set or the calibration is reported finished.
// The timer is then stopped here and not by the requester, so blinking ends with the indicators
// dark.
void TunProcedure::TdbTimer()
{
    if (!TdbTag && !host_.StatusText().contains(QStringLiteral("завершена"))) {
        indicatorsLit_ = !indicatorsLit_;
        host_.SetIndicators(indicatorsLit_);
        return;
    }
    TdbTag = false;
    indicatorsLit_ = false;
    host_.SetIndicators(false);
    Tdb.setEnabled(false);
}

void TunProcedure::TrkfTimer() { host_.UpdateAmplitudeCaption(); }

// --- start and stop -----------------------------------------------------------------------

void TunProcedure::SBstartClick()
{
    if (SBstartTag == TunRunTag::Stopped)
        Start();
    else if (SBstartTag == TunRunTag::Running)
        Stop(true); // also after a device of the run failed to open
    ElevelTag = false;
}

void TunProcedure::Start()
{
    if (host_.ToneRunning() || host_.CaptureRunning())
        return; // the threads of the last run have not ended
    TimmindigTag = 0;
    host_.ShowDevPage(1);
    if (host_.CurrentTunPage() != int(TunPage::Extra))
        host_.ShowTunPage(1);
    if (!host_.ApplyPending())
        host_.PCtunChange();
    host_.StartOutputs();
    if (host_.AgcChecked())
        host_.SetOscPosition(host_.OscMin(), true);
    SetSlidersTo(grids_.genDig[R()], true);
    // Marked as running before RigStart, because StopFailedRun acts only on a running state: a
    // failure reported from inside that call would otherwise be passed over.
    SBstartTag = TunRunTag::Running;
    host_.RigStart();
    host_.SetStartCaption(QStringLiteral("стоп"));
    Trkf.setEnabled(true);
    // The first tick goes to StateRestart, which sets the intervals, counters and flags that the
    // later states depend on.
    TaryTag = TunState::tsRestart;
    Tary.setEnabled(true);
    host_.SetStatusText(QStringLiteral("-"));
    if (!host_.AgcChecked() && !host_.ApplyPending())
        host_.SetAgcChecked(true);
}

void TunProcedure::StopFailedRun()
{
    if (SBstartTag == TunRunTag::Running)
        Stop(false);
    ElevelTag = false;
}

void TunProcedure::Stop(bool save)
{
    TimmindigTag = 0;
    TdbTag = true;
    ShowStatus(-2);
    host_.SetSaveEnabled(false);
    host_.PCdevChange();
    // The whole window comes back, grid lists included: a stop during the check pass must not
    // leave them disabled and deaf.
    host_.SetListsEnabled(true);
    host_.SetWindowLocked(false);
    host_.RigStop();
    SBstartTag = TunRunTag::Stopped;
    host_.SetStartCaption(QStringLiteral("пуск"));
    Trkf.setEnabled(false);
    Tary.setEnabled(false);
    Timmindig.setEnabled(false);
    Timarydig.setEnabled(false);
    TaryTag = TunState::tsRestart;
    Tary.setInterval(K() * 100);
    ResetDirection();
    gate_ = Gate{};
    unresolvedRef_ = 0;
    lostMs_ = 0;
    lostShown_ = false;
    host_.RepaintTrace();

    // Discard what the run left unfinished.
    for (int list = 0; list < TunListCount; ++list) {
        if (host_.ListTag(list) == TunListState::Complete)
            continue;
        host_.ListClear(list);
        host_.ListTag(list) = TunListState::Empty;
        host_.SetListLabel(list, QString());
        LevelCell(list).clear();
        PosCell(list).clear();
    }
    RestoreSnapshot();
    if (host_.ListTag(grMixer) != TunListState::Complete && host_.ListTag(grWavePl) != TunListState::Complete)
        grids_.genDig[R()] = FullScale;
    const int page = host_.CurrentTunPage();
    if (save && (page == int(TunPage::In) || page == int(TunPage::Out)))
        host_.SaveGrids();
}

void TunProcedure::RestoreSnapshot()
{
    if (!snapshot_.taken)
        return;
    // Cleared at once, so a snapshot is applied no more than once. The load kept in it is used
    // instead of R(), which puts the grids back where they came from even if the selection has
    // moved.
    snapshot_.taken = false;
    const int r = snapshot_.load;
    for (int i = 0; i < 2; ++i) {
        const int list = grMixer + i;
        if (!snapshot_.complete[i])
            continue;
        grids_.level[list][r] = snapshot_.level[i];
        grids_.pos[list][r] = snapshot_.pos[i];
        host_.ListClear(list);
        for (const QString& row : snapshot_.rows[i])
            host_.ListAdd(list, row);
        host_.ListTag(list) = TunListState::Complete;
        host_.SetListLabel(list, TunStepsLabel(int(snapshot_.rows[i].size())));
        // The emptiness test protects the clamp, whose upper bound would be -1 for an empty list.
        if (!snapshot_.rows[i].isEmpty())
            host_.ListSelect(list, std::clamp(snapshot_.selected[i], 0, int(snapshot_.rows[i].size()) - 1));
    }
    grids_.genDig[r] = snapshot_.genDig;
    grids_.digMin[r] = snapshot_.digMin;
}

// A message box may process events while it is open; with the timers off, no tick can move a
// control or raise a second box behind it.
void TunProcedure::StopTimersForBox()
{
    Tary.setEnabled(false);
    Timmindig.setEnabled(false);
    Timarydig.setEnabled(false);
    Tdb.setEnabled(false);
    Trkf.setEnabled(false);
}

// --- "калибровать" ------------------------------------------------------------------------

std::optional<double> TunProcedure::CheckTypedLevel(double level, bool inMv)
{
    if (!std::isfinite(level) || (inMv && level <= 0)) {
        // 0 mV has no level in dB; it must not pass for 775 mV.
        host_.MessageBox(QStringLiteral("Уровень выходного сигнала должен быть больше 0 mV"));
        return std::nullopt;
    }
    double db = level;
    if (inMv)
        ConvertLevel(db, QStringLiteral("m"), RefLevel);
    const QString typed = FormatNumber2(level) + (inMv ? QStringLiteral(" mV") : QStringLiteral(" dB"));
    // A reading in mV typed while the entry shows dB (as it does after a calibrated load is
    // chosen) lands far above anything a card can give; the reverse slip far below.
    const double minDb = 20.0 * std::log10(TunMinLevelMv / RefLevel);
    const double maxDb = 20.0 * std::log10(TunMaxLevelMv / RefLevel);
    if (!(db >= minDb && db <= maxDb)) {
        // The dB ends are named rounded inward, so that each figure the box names is taken
        // when typed (-57,79 dB is below 1 mV, 29,82 dB above 24000 mV).
        host_.MessageBox(QStringLiteral("Уровень выходного сигнала ") + typed
                         + QStringLiteral(" звуковая карта дать не может.\n\r"
                                          "Допустимо от %1 mV до %2 mV (от %3 dB до %4 dB).\n\r"
                                          "Проверьте единицы измерения (mV или dB)")
                               .arg(FormatNumber2(TunMinLevelMv), FormatNumber2(TunMaxLevelMv),
                                    FormatNumber2(std::ceil(minDb * 100) / 100),
                                    FormatNumber2(std::floor(maxDb * 100) / 100)));
        return std::nullopt;
    }
    if (!host_.CaptureRunning() || !host_.ToneRunning())
        return db;
    const std::optional<double> measured = host_.MeasuredInputDb();
    if (!measured || std::abs(db - *measured) <= TunLevelMismatchDb)
        return db;
    const TunState before = TaryTag;
    // Beside the typed figure its other unit: a mV reading typed as dB shows as a level in mV
    // that no meter read.
    const QString other = inMv ? FormatNumber2(db) + QStringLiteral(" dB") : TunMvText(db) + QStringLiteral(" mV");
    const bool yes = host_.Confirm(
        QStringLiteral("Введённый уровень ") + typed + QStringLiteral(" (") + other
        + QStringLiteral(")\n\rотличается от измеренного калиброванным входом ") + FormatNumber2(*measured)
        + QStringLiteral(" dB (") + TunMvText(*measured) + QStringLiteral(" mV)\n\rболее чем на ")
        + FormatNumber2(TunLevelMismatchDb)
        + QStringLiteral(" dB.\n\rПроверьте единицы измерения (mV или dB) и выбор нагрузки.\n\r"
                         "Калибровать с введённым уровнем?"));
    // The run went on while the question was open; a changed state is not the one asked about.
    if (!yes || TaryTag != before || !host_.CaptureRunning() || !host_.ToneRunning())
        return std::nullopt;
    return db;
}

void TunProcedure::SBsaveClick()
{
    if (!ElevelTag && !host_.AutoVolt()) {
        host_.MessageBox(QStringLiteral("Введите значение уровня выходного сигнала\n\r"
                                        "или кликните в окне ввода левой кнопкой мыши.\n\r"
                                        "Проверьте правильность выбора нагрузки"));
        return;
    }
    const std::optional<double> db = CheckTypedLevel(host_.EnteredLevel(), host_.LevelInMv());
    if (!db)
        return;
    TunBaseDb = *db;
    if (!host_.CaptureRunning() || !host_.ToneRunning())
        return;

    const int r = R();
    snapshot_ = OutputSnapshot{};
    snapshot_.taken = true;
    snapshot_.load = r;
    snapshot_.genDig = grids_.genDig[r];
    snapshot_.digMin = grids_.digMin[r];
    for (int i = 0; i < 2; ++i) {
        const int list = grMixer + i;
        if (host_.ListTag(list) != TunListState::Complete)
            continue;
        snapshot_.complete[i] = true;
        snapshot_.level[i] = grids_.level[list][r];
        snapshot_.pos[i] = grids_.pos[list][r];
        for (int row = 0; row < host_.ListCount(list); ++row)
            snapshot_.rows[i].append(host_.ListItem(list, row));
        snapshot_.selected[i] = host_.ListIndex(list);
    }

    grids_.genDig[r] = std::clamp(RoundInt(host_.Amplitude()), 0, FullScale);
    for (int list : {grMixer, grWavePl}) {
        if (host_.ListTag(list) != TunListState::Complete)
            continue;
        host_.ListTag(list) = TunListState::Measured; // checked again, not swept again
        // Held against the grid it has: its falls from its first row.
        const std::vector<double>& level = LevelCell(list);
        swept_[size_t(list)].clear();
        for (double db : level)
            swept_[size_t(list)].push_back({db, 0});
    }
    TimmindigTag = 0;
    gate_ = Gate{};
    unresolvedRef_ = 0;
    Timarydig.setInterval(K() * 4000);
    Timmindig.setInterval(K() * 5000);
    host_.ShowDevPage(1);
    host_.ShowTunPage(1);
    Tary.setEnabled(false);
    host_.SetOscPosition(host_.OscMin(), true);
    SetSlidersTo(0, true);
    host_.SetWindowLocked(true);
    host_.SetAgcChecked(true);
    Tary.setInterval(K() * 500);
    TaryTag = TunState::tsDigitalStart;
    host_.SetStatusText(QStringLiteral("-"));
    Tary.setEnabled(true);
    host_.SetSaveEnabled(false);
    host_.PCdevChange();
    host_.SetLevelText(QString());
}

// --- small handlers -----------------------------------------------------------------------

void TunProcedure::CBaryClick()
{
    if (host_.AgcChecked()) {
        ShowStatus(1);
        host_.SetOscPosition(host_.OscMin(), true);
        host_.SelectFirstOutputStep();
    } else {
        host_.SetAryPoint(QString());
    }
}

void TunProcedure::TBoscChange()
{
    // While the minimum amplitude is searched the tone must be the only thing that changes, so a
    // moved input control is put straight back.
    if (InMinAmpSearch()) {
        host_.SetOscPosition(host_.OscMin(), false);
        return;
    }
    // A moved control makes the earlier direction count worthless; starting from 0 gives the AGC
    // its large gains again.
    ResetDirection();
    host_.SetInputControl(host_.CurrentInput(), host_.OscPosition());
}

// --- watchdogs ----------------------------------------------------------------------------

void TunProcedure::TimmindigTimer()
{
    Timmindig.setEnabled(false);
    if (TaryTag == TunState::tsMinAmpSearch) {
        if (TunNoSignal(host_.MeasuredAmp(), TunNoiseAmp, host_.MeasureStep()))
            return; // no signal at all: the search holds (MinSearchHeld), it has not failed
        grids_.digMin[R()] = 0;
        ++TimmindigTag;
        // A target at the noise is no target: with the signal lost the search would settle on
        // it and keep a bogus minimum. The search goes on against its last target and the
        // failure counts.
        const int lowered = host_.MeasuredAmp() - 1000;
        if (lowered > 3000)
            TunRefAmp = lowered;
        else
            Timmindig.setEnabled(true);
        if (TimmindigTag > 2) {
            StopTimersForBox();
            host_.MessageBox(QStringLiteral("\"Заброс\" системы АРУ.\n\r"
                                            "Срабатывание защиты входа от перегрузки.\n\r"
                                            "Подождите некоторое время,\n\r"
                                            "выберите вход для калибровки и нажмите \"пуск\""));
            TimmindigTag = 0;
            if (SBstartTag == TunRunTag::Running)
                SBstartClick();
        }
    } else if (TaryTag == TunState::tsDigitalAdjust) {
        FailRun();
    }
}

void TunProcedure::FailRun()
{
    StopTimersForBox();
    host_.MessageBox(QStringLiteral("СБОЙ КАЛИБРОВКИ\n\r"
                                    "Проверьте кабель калибровки и \n\r"
                                    "верность выбора резистора нагрузки.\n\r"));
    TimmindigTag = 0;
    if (SBstartTag == TunRunTag::Running)
        SBstartClick();
}

bool TunProcedure::ReadingReady(int ref, bool boundFall, int controlLagMs, const std::function<bool(int)>& holds)
{
    const std::int64_t frame = host_.MeasuredFrame();
    if (!host_.MeasuredAfterChange(controlLagMs) || (gate_.anyRejected && frame == gate_.rejectedFrame)) {
        // Not yet a frame of this step: waited for, never passed.
        gate_.waitedMs += std::max(Tary.Interval(), 1);
        if (gate_.waitedMs > K() * TunReadingWaitMs)
            FailRun();
        return false;
    }
    gate_.waitedMs = 0;
    const int amp = host_.MeasuredAmp();
    readingUnresolved_ = false;
    if (TunReadingFits(amp, ref, TunNoiseAmp, host_.MeasureStep(), boundFall)
        && TunReadingSteady(amp, host_.MeasuredSteadyAmp(), TunNoiseAmp, host_.MeasureStep()) && (!holds || holds(amp))) {
        gate_ = Gate{};
        return true;
    }
    // A step below what the capture resolves, measured again as long as a dropout may last; once
    // one is, the steps below it (the control only goes down) are taken at once.
    const int noise = TunNoiseAmp, step = host_.MeasureStep();
    const bool unresolved = boundFall ? TunReadingUnresolved(amp, ref, noise, step) : TunProbeUnresolved(amp, noise, step);
    if (unresolved && ((boundFall && ref == unresolvedRef_) || gate_.rejected >= TunRemeasureLimit)) {
        gate_ = Gate{};
        if (boundFall)
            unresolvedRef_ = ref;
        readingUnresolved_ = true;
        return true;
    }
    // Silence, a stale level, a glitch or a level that changed inside the frame: the next frame
    // may show the step.
    gate_.anyRejected = true;
    gate_.rejectedFrame = frame;
    if (++gate_.rejected > TunRemeasureLimit)
        FailRun();
    return false;
}

void TunProcedure::NoteNoise()
{
    if (host_.Amplitude() == 0 && host_.MeasuredAfterChange(0))
        TunNoiseAmp = std::max(host_.MeasuredAmp(), 1);
}

bool TunProcedure::CheckAtFirstRow(int list) const
{
    return list <= grLine ? host_.OscPosition() == host_.OscMin() : TunOutValue == ControlMax;
}

QString TunProcedure::CheckStepText(int list, int amp) const
{
    double d = 0;
    TunDbRatio(amp, TunRefAmp == 0 ? 1 : TunRefAmp, d);
    if (CheckAtFirstRow(list))
        d = 0; // the first step of the list
    d += TunAccDb;
    return list <= grLine ? FormatNumber2(d) : FormatNumber2(d + TunBaseDb) + QStringLiteral("db");
}

bool TunProcedure::CheckReadingHolds(int list, int amp) const
{
    const std::vector<SweptRow>& swept = swept_[size_t(list)];
    const int noise = TunNoiseAmp, step = host_.MeasureStep();
    if (CheckAtFirstRow(list)) {
        // The working tone with the list's control at its maximum: as the sweep read it, or (a
        // grid checked again) as this check pass read the first row of its first list.
        const int ref = !swept.empty() && swept[0].amp > 0 ? swept[0].amp : checkStartAmp_;
        return ref <= 0 || TunReadingAgrees(amp, ref, ref, noise, step);
    }
    if (!TunReadingFalls(amp, TunRefAmp, noise, step))
        return false;
    const size_t row = size_t(std::max(host_.ListIndex(list), 0));
    if (row >= swept.size())
        return true; // nothing to hold it against
    // A row that reads as the one before is dropped, never stored (the last one excepted): the
    // sweep took for a fall what the check does not see, as a dip under the sweep gives.
    if (int(row) < host_.ListCount(list) - 1 && CheckStepText(list, amp) == TunPrevStepText)
        return true;
    // The sweep's fall of this row from its first one, against the check's fall to the row before.
    const double fall = swept[row].level - swept[0].level;
    const double expected = TunRefAmp * std::pow(10.0, (fall - TunAccDb) / 20.0);
    return TunReadingAgrees(amp, expected, swept[row].amp, noise, step);
}

void TunProcedure::NoteSwept(int list, double level)
{
    std::vector<SweptRow>& rows = swept_[size_t(list)];
    const int amp = host_.MeasuredAmp();
    if (host_.ListCount(list) == 1) {
        // The first row: its text is the list's reference, its reading is what the rows below
        // fell from (against the sweep's starting reference, AgcTarget).
        rows.clear();
        TunDbRatio(amp, TunRefAmp, level);
    }
    rows.push_back({level, amp});
}

bool TunProcedure::MinSearchHeld()
{
    // Only a tone already at the top of its range tells: a weak tone reads as little as the
    // noise on an 8-bit capture, and the search must raise it further.
    const bool none = host_.Amplitude() >= FullScale - 1 && TunNoSignal(host_.MeasuredAmp(), TunNoiseAmp, host_.MeasureStep());
    if (!none) {
        lostMs_ = 0;
        if (!lostShown_)
            return false;
        // The signal is back after it was reported lost: the search starts over from the tone at 0.
        lostShown_ = false;
        TimmindigTag = 0;
        TaryTag = TunState::tsMinAmpStart;
        return true;
    }
    // Nothing of the tone: raised further it reaches nothing, and the watchdog must not take the
    // silence for a target out of reach. A frame from before the tone's last step is waited for;
    // silence in frames that show the tone counts as lost.
    Timmindig.setEnabled(false);
    if (host_.MeasuredAfterChange(0))
        lostMs_ += std::max(Tary.Interval(), 1);
    if (!lostShown_ && lostMs_ > K() * TunSignalLostMs) {
        lostShown_ = true;
        ShowStatus(0, TunStatusWeak);
    }
    return true;
}

bool TunProcedure::SignalLost()
{
    const int a = host_.MeasuredAmp();
    if (a > TunUsableSignalAmp || a >= AgcTarget * TunAgcLostFraction) {
        lostMs_ = 0;
        if (lostShown_) {
            // The signal is back: the AGC starts its phases again on it.
            lostShown_ = false;
            ResetDirection();
            ShowStatus(1);
        }
        return false;
    }
    lostMs_ += std::max(Tary.Interval(), 1);
    if (lostMs_ > K() * TunSignalLostMs)
        lostShown_ = true;
    return lostShown_;
}

void TunProcedure::TimarydigTimer()
{
    // Tells AgcStep that the input control has stood at its end for the whole interval; the loop
    // then settles for what it has instead of waiting for direction changes that cannot come.
    TimarydigTag = 1;
    Timarydig.setEnabled(false);
}

// --- the state machine --------------------------------------------------------------------

void TunProcedure::TaryTimer()
{
    readingUnresolved_ = false;
    switch (TaryTag) {
    case TunState::tsRestart: StateRestart(); break;
    case TunState::tsPrepare: StatePrepare(); break;
    case TunState::tsAgc: StateAgc(); break;
    case TunState::tsDigitalStart: StateDigitalStart(); break;
    case TunState::tsDigitalAdjust: StateDigitalAdjust(); break;
    case TunState::tsInputSweep: StateInputSweep(); break;
    case TunState::tsMixerProbe: StateMixerProbe(); break;
    case TunState::tsMixerSweep: StateOutputSweep(0); break;
    case TunState::tsWaveProbe: StateWaveProbe(); break;
    case TunState::tsWaveSweep: StateOutputSweep(1); break;
    case TunState::tsCheckStart: StateCheckStart(); break;
    case TunState::tsCheck: StateCheck(); break;
    case TunState::tsFinish: StateFinish(); break;
    case TunState::tsMinAmpStart: StateMinAmpStart(); break;
    case TunState::tsMinAmpWait: StateMinAmpWait(); break;
    case TunState::tsMinAmpSearch: StateMinAmpSearch(); break;
    case TunState::tsMinAmpDone: StateMinAmpDone(); break;
    }
}

void TunProcedure::StateRestart()
{
    if (!host_.SaveEnabled())
        host_.SetStatusText(QStringLiteral("-"));
    host_.SetSaveEnabled(false);
    host_.PCdevChange();
    Timarydig.setInterval(K() * 4000);
    Timmindig.setInterval(K() * 5000);
    ResetDirection();
    Tary.setInterval(K() * 200);
    host_.SetAryPoint(QString());
    host_.SetAgcArrows(QStringLiteral("^"));
    TunMaxSeen = -32767;
    gate_ = Gate{};
    unresolvedRef_ = 0;
    lostMs_ = 0;
    lostShown_ = false;
    TaryTag = TunState::tsPrepare;
    ShowStatus(0);
    ElevelTag = false;
    TimarydigTag = 0;
}

void TunProcedure::StatePrepare()
{
    const int m = host_.MeasuredAmp();
    // A weak signal also resets the peak, so the target is built from a fresh maximum once the
    // level returns.
    if (m <= 3000) {
        TunMaxSeen = -32767;
        host_.SetAgcArrows(QStringLiteral("<>"));
        ShowStatus(0, TunStatusWeak);
        host_.SetSaveEnabled(false);
    } else {
        if (TunMaxSeen < m) {
            host_.SetAgcArrows(QStringLiteral("^"));
            TunMaxSeen = m;
            // The target lies a little below the highest level seen: a peak of 20000 gives 17241.
            // It follows a rising peak and ignores a falling one.
            AgcTarget = RoundInt(TunMaxSeen / 1.16);
        }
        // A stored minimum of 0 means that none has been found for this load, so the search for it
        // comes before the AGC.
        const TunState next = grids_.digMin[R()] == 0 ? TunState::tsMinAmpStart : TunState::tsAgc;
        // The count of good ticks lives in the interval itself.
        Tary.setInterval(Tary.Interval() + 1);
        // With K() = 1 the interval starts at 200 and grows by 1 per good tick; 209 is the first
        // value past the limit, so nine good ticks are needed. Weak ticks in between do not reset
        // the count.
        if (Tary.Interval() > K() * 200 + 8) {
            Tary.setInterval(K() * 20);
            TaryTag = next;
        }
        // A stored input grid brings its own target, so neither the peak nor the count of ticks is
        // waited for.
        if (OscGridMode()) {
            const int input = Input();
            AgcTarget = grids_.oscDig[InputSlot(input)];
            Tary.setInterval(K() * 20);
            TaryTag = next;
        }
    }
    host_.SetLevelText(host_.InputLevelText(Input()));
}

void TunProcedure::StateAgc()
{
    if (host_.AgcChecked()) {
        const bool lost = SignalLost();
        if (!AgcStep() || lost) {
            TunSettleCount = 0;
        } else {
            ++TunSettleCount;
            if (TunSettleCount > 50 || OscGridMode()) {
                host_.SetAryPoint(QStringLiteral("><=[") + Num(host_.MeasuredAmp()) + u']');
                TunSettleCount = 51;
                if (host_.CurrentTunPage() == int(TunPage::Extra)) {
                    host_.SetSaveEnabled(false);
                } else if (grids_.digMin[R()] >= host_.Amplitude()) {
                    ShowStatus(0, TunStatusWeak);
                    host_.SetSaveEnabled(false);
                } else {
                    ShowStatus(0, TunStatusPressCalibrate);
                    host_.SetSaveEnabled(true);
                }
                if (!Tdb.Enabled()) {
                    const bool onExtra = host_.CurrentTunPage() == int(TunPage::Extra);
                    if (!host_.StatusText().contains(QStringLiteral("завершена")) && !onExtra) {
                        host_.ShowDevPage(0);
                        host_.ShowTunPage(1);
                    }
                    if (!onExtra)
                        Tdb.setEnabled(true);
                }
            }
        }
        if (lost) {
            // As the preparation says it, rather than "ждите" for good; the AGC goes on.
            ShowStatus(0, TunStatusWeak);
            host_.SetSaveEnabled(false);
        }
    } else {
        if (host_.CurrentTunPage() == int(TunPage::Extra))
            host_.SetSaveEnabled(false);
        if (!Tdb.Enabled() && host_.CurrentTunPage() != int(TunPage::Extra))
            Tdb.setEnabled(true);
        ShowStatus(0, TunStatusAgcOff);
        host_.SetSaveEnabled(false);
        TdbTag = true;
    }
    host_.SetLevelText(host_.InputLevelText(Input()));
    host_.PCdevChange();
}

void TunProcedure::StateDigitalStart()
{
    NoteNoise(); // "калибровать" put the tone at 0
    TdbTag = true;
    Tary.setInterval(K() * 20);
    ResetDirection();
    TunRefAmp = AgcTarget;
    host_.SetAryPoint(QStringLiteral("><=[") + Num(TunRefAmp) + u']');
    host_.ShowDevPage(0);
    TaryTag = TunState::tsDigitalAdjust;
    ShowStatus(3);
    host_.SetLevelText(QString());
}

void TunProcedure::StateDigitalAdjust()
{
    if (!DigitalAmplitudeStep())
        return;
    // Remembered as the common starting tone: the sweeps and the check pass return to it after
    // boosts have raised the amplitude.
    TunWorkAmplitude = std::clamp(RoundInt(host_.Amplitude()), 0, FullScale);
    TunBoostLimitDb = 10.0;
    TunAccDb = 0;
    host_.ShowDevPage(1);
    host_.ShowTunPage(1);
    TaryTag = TunState::tsInputSweep;
    ShowStatus(4);
}

void TunProcedure::StateInputSweep()
{
    const int input = Input();
    if (host_.ListTag(input) != TunListState::Empty) {
        // The input's list is there already: straight to the "mixer" probe.
        TaryTag = TunState::tsMixerProbe;
        Tary.setInterval(K() * 1000);
        host_.SetOutputControl(0, 10000);
        return;
    }
    if (Tary.Interval() == K() * 700) {
        ShowStatus(4);
        host_.ShowDevPage(1);
        Tary.setInterval(SweepInterval(InputControlValue(), true));
    }
    if (!ReadingReady(TunRefAmp, true, TunSweepReadingLagMs))
        return;
    if (CalibrateInputStep(input)) {
        host_.ListTag(input) = TunListState::Measured;
        TaryTag = TunState::tsMixerProbe;
        Tary.setInterval(K() * 1000);
        ToneToWorkAmplitude();
        host_.SetOutputControl(0, 10000);
        return;
    }
    Tary.setInterval(SweepInterval(InputControlValue(), true));
    if (std::abs(TunAccDb) > TunBoostLimitDb && grids_.genDig[R()] > host_.Amplitude()) {
        TunBoostLimitDb += AddTenDb(true);
        Tary.setInterval(K() * 700);
        host_.ShowDevPage(0);
        ShowStatus(12);
    }
}

void TunProcedure::StateMixerProbe()
{
    if (!ReadingReady(AgcTarget, false, 0))
        return;
    if (host_.MeasuredAmp() + 300 < AgcTarget) {
        Tary.setInterval(K() * 700);
        TaryTag = TunState::tsMixerSweep;
        ShowStatus(6);
        TunOutValue = ControlMax;
        host_.SetOutputControl(0, ControlMax);
        TunRefAmp = AgcTarget;
        TunAccDb = 0;
        TunBoostLimitDb = 10.0;
        unresolvedRef_ = 0;
    } else {
        host_.SetOutputControl(0, ControlMax);
        host_.SetOutputControl(1, 10000);
        Tary.setInterval(K() * 1000);
        TaryTag = TunState::tsWaveProbe;
        host_.SetListLabel(grMixer, TunInactiveControl);
    }
    host_.ShowTunPage(2);
}

void TunProcedure::StateOutputSweep(int which)
{
    const int list = grMixer + which;
    if (host_.ListTag(list) != TunListState::Empty) {
        TaryTag = which == 0 ? TunState::tsWaveSweep : TunState::tsCheckStart; // the "wave" probe is left out
        return;
    }
    if (Tary.Interval() == K() * 700) {
        ShowStatus(which == 0 ? 6 : 8);
        host_.ShowDevPage(1);
        Tary.setInterval(SweepInterval(TunOutValue, false));
    }
    if (!ReadingReady(TunRefAmp, true, TunSweepReadingLagMs))
        return;
    if (CalibrateOutputStep(which)) {
        host_.ListTag(list) = TunListState::Measured;
        ToneToWorkAmplitude();
        Tary.setInterval(K() * 1000);
        if (which == 0) {
            host_.SetOutputControl(1, 10000);
            TaryTag = TunState::tsWaveProbe;
        } else {
            TaryTag = TunState::tsCheckStart;
        }
        return;
    }
    Tary.setInterval(SweepInterval(TunOutValue, false));
    if (std::abs(TunAccDb) > TunBoostLimitDb && host_.Amplitude() < FullScale) {
        TunBoostLimitDb += AddTenDb(false);
        Tary.setInterval(K() * 700);
        host_.ShowDevPage(0);
        ShowStatus(12);
    }
}

void TunProcedure::StateWaveProbe()
{
    if (!ReadingReady(AgcTarget, false, 0))
        return;
    if (host_.MeasuredAmp() + 300 < AgcTarget) {
        Tary.setInterval(K() * 700);
        TunOutValue = ControlMax;
        host_.SetOutputControl(1, ControlMax);
        TunRefAmp = AgcTarget;
        TunAccDb = 0;
        TunBoostLimitDb = 10.0;
        unresolvedRef_ = 0;
        TaryTag = TunState::tsWaveSweep;
        ShowStatus(8);
    } else {
        host_.SetOutputControl(1, ControlMax);
        TaryTag = TunState::tsCheckStart;
        host_.SetListLabel(grWavePl, TunInactiveControl);
    }
    host_.ShowTunPage(2);
}

void TunProcedure::StateCheckStart()
{
    for (int list = 0; list < TunListCount; ++list) {
        checkedNow_[size_t(list)] = host_.ListTag(list) == TunListState::Measured;
        if (host_.ListCount(list) > 0)
            host_.ListSelect(list, 0);
    }
    host_.SetListsEnabled(false);
    Tary.setInterval(K() * 300);
    ResetSweepReference();
    TaryTag = TunState::tsCheck;
    ShowStatus(10);
    CheckListIndex = 0;
    checkStartAmp_ = 0;
    checkCapped_ = true;
    gate_ = Gate{};
    host_.ShowTunPage(1);
    TunPrevStepText.clear();
}

void TunProcedure::StateCheck()
{
    if (Tary.Interval() == K() * 900) {
        ShowStatus(10);
        Tary.setInterval(K() * 300);
        host_.ShowDevPage(1);
    }
    // A frame recorded before the card showed this row reads as the row before it: the row
    // would be dropped and the next stored with this one's level.
    const int list = CheckListIndex;
    const bool measures = list >= 0 && list < TunListCount && host_.ListTag(list) == TunListState::Measured
                          && host_.ListCount(list) > 0;
    if (measures && !ReadingReady(TunRefAmp == 0 ? 1 : TunRefAmp, true, 0, [&](int amp) { return CheckReadingHolds(list, amp); }))
        return;
    if (measures && checkStartAmp_ == 0 && CheckAtFirstRow(list))
        checkStartAmp_ = host_.MeasuredAmp();
    if (CheckStep(CheckListIndex)) {
        ++CheckListIndex;
        if (CheckListIndex > 2) {
            checkCapped_ = false;
            host_.ShowTunPage(2);
        }
        if (CheckListIndex < TunListCount) {
            Tary.setInterval(K() * 900);
            ToneToWorkAmplitude();
            ResetSweepReference();
            TunPrevStepText.clear();
        } else {
            SetSlidersTo(grids_.genDig[R()], true);
            TaryTag = TunState::tsFinish;
        }
        return;
    }
    if ((InputControlValue() == 0 || TunOutValue == 0) && !OscGridMode())
        Tary.setInterval(K() * 900);
    const double ceiling = checkCapped_ ? grids_.genDig[R()] : FullScale;
    if (std::abs(TunAccDb) > TunBoostLimitDb && ceiling > host_.Amplitude()) {
        TunBoostLimitDb += AddTenDb(checkCapped_);
        Tary.setInterval(K() * 900);
        host_.ShowDevPage(0);
        ShowStatus(12);
    }
}

void TunProcedure::StateFinish()
{
    // An 8-bit capture cannot tell the weakest steps apart: the sweep runs over them and the
    // check drops what it cannot confirm. The report says how many steps the grids left out.
    int lost = 0;
    if (host_.CaptureBits() == 8)
        for (int list = 0; list < TunListCount; ++list)
            if (checkedNow_[size_t(list)])
                lost += TunStepsLeftOut(PosCell(list));
    ShowStatus(11, lost > 0 ? FinishedStatus() + QStringLiteral(" (8 бит: потеряно шагов - %1)").arg(lost) : QString());
    for (int list : {grLine, grMic, grWaveRec}) {
        const int n = host_.ListCount(list);
        if (n > 0) {
            host_.ListSelect(list, 0);
            host_.SetListLabel(list, TunStepsLabel(n));
        }
    }
    const int r = R();
    QString item = StripMarks(host_.LoadItemText(r));
    for (int list : {grMixer, grWavePl}) {
        const int n = host_.ListCount(list);
        if (n > 0) {
            host_.ListSelect(list, 0);
            host_.SetListLabel(list, TunStepsLabel(n));
            item += list == grMixer ? QStringLiteral(" [mixer]") : QStringLiteral(" [wave]");
        }
    }
    host_.SetLoadItemText(r, item);
    host_.SetListsEnabled(true);
    host_.SetWindowLocked(false);
    host_.SetSaveEnabled(true);
    // The run has finished: its grids are the calibration now. The state moves on first, so
    // that a save that fails does not repeat at every tick.
    snapshot_.taken = false;
    TaryTag = TunState::tsRestart;
    host_.SaveGrids();
}

void TunProcedure::StateMinAmpStart()
{
    ResetDirection();
    TunRefAmp = AgcTarget;
    host_.SetAryPoint(QStringLiteral("><=[") + Num(TunRefAmp) + u']');
    host_.ShowDevPage(0);
    host_.ShowTunPage(1);
    SetSlidersTo(0, true);
    lostMs_ = 0;
    Tary.setInterval(K() * 500);
    TaryTag = TunState::tsMinAmpWait;
    ShowStatus(0, TunStatusMinAmp);
    host_.SetLevelText(QString());
}

void TunProcedure::StateMinAmpWait()
{
    Tary.setInterval(K() * 20);
    TaryTag = TunState::tsMinAmpSearch;
}

void TunProcedure::StateMinAmpSearch()
{
    NoteNoise(); // the search starts from the tone at 0
    if (MinSearchHeld() || !MinAmplitudeStep())
        return;
    ResetDirection();
    SetSlidersTo(FullScale, true);
    TaryTag = TunState::tsMinAmpDone;
    Tary.setInterval(K() * 500);
    ShowStatus(1);
}

void TunProcedure::StateMinAmpDone()
{
    Tary.setInterval(K() * 20);
    TaryTag = TunState::tsAgc;
    host_.ShowDevPage(1);
    host_.ShowTunPage(1);
    TunSettleCount = 0;
}

// --- the controllers ----------------------------------------------------------------------

bool TunProcedure::AgcStep()
{
    const int input = Input();
    const int a = std::max(host_.MeasuredAmp(), 1);
    if (!OscGridMode()) {
        bool settled = false;
        if (TunDirChanges > 10) {
            TimarydigTag = 0;
            settled = true;
        } else {
            const double L = TunLogRatio(a, AgcTarget);
            const int phase = std::min(Phase(TunDirChanges), 3);
            const int gain = a < AgcTarget ? AgcGainBelow[phase] : AgcGainAbove[phase];
            const int step = RoundInt(gain * L);
            const int pos = std::clamp(host_.OscPosition() + step, host_.OscMin(), host_.OscMax());
            host_.SetOscPosition(pos, false);
            if (step > 0) {
                if (host_.OscPosition() == 0)
                    Timarydig.setEnabled(true); // the control at its minimum, still too loud
                host_.SetAgcArrows(QStringLiteral("<<"));
                CountUp();
            } else if (step < 0) {
                host_.SetAgcArrows(QStringLiteral(">>"));
                Timarydig.setEnabled(false);
                CountDown();
            }
            host_.SetAryPoint(QString());
            if (TunDirChanges > 10 || std::abs(step) < 5 || TimarydigTag == 1) {
                host_.SetAgcArrows(QStringLiteral("><"));
                TunDirChanges = 11; // settles at the next call
            }
        }
        host_.SetInputControl(input, -host_.OscPosition());
        return settled;
    }

    // Grid mode: one step of the stored grid at a time.
    int pos = host_.OscPosition();
    if (TunDirChanges > 3 || TimarydigTag == 1) {
        if (TimarydigTag == 1 && pos == host_.OscMin() && a < AgcTarget && a > TunUsableSignalAmp) {
            // Settled at the top step below the grid's point (a load with a lower level than
            // the one the input was measured at): the run aims at what the input gives. Its
            // rows are falls from the typed level, so they do not depend on the point; the
            // input's grid and its stored point are not measured again.
            AgcTarget = RoundInt(a / TunTopStepHeadroom);
        }
        if (a > RoundInt(AgcTarget * 1.14) && TunDirChanges < 6)
            ++pos;
        if (a < RoundInt(AgcTarget * 0.15))
            --pos;
        pos = std::clamp(pos, host_.OscMin(), host_.OscMax());
        host_.SetAgcArrows(QStringLiteral("><"));
        host_.SetOscPosition(pos, false);
        host_.SetInputControl(input, host_.OscPosition());
        return true;
    }
    if (TunDirChanges == 0)
        Tary.setInterval(K() * 50);
    if (a < AgcTarget) {
        // At the top step the input can give no more: after the AGC's time limit it settles there.
        Timarydig.setEnabled(pos == host_.OscMin());
        pos = std::clamp(pos - 1, host_.OscMin(), host_.OscMax());
        host_.SetOscPosition(pos, false);
        host_.SetAgcArrows(QStringLiteral("<<"));
        CountUp();
    } else {
        pos = std::clamp(pos + 1, host_.OscMin(), host_.OscMax());
        host_.SetOscPosition(pos, false);
        // Runs at the last step, still too loud; a wait begun at the top step ends here.
        Timarydig.setEnabled(host_.OscPosition() == host_.OscMax());
        host_.SetAgcArrows(QStringLiteral(">>"));
        CountDown();
    }
    host_.SetInputControl(input, host_.OscPosition());
    if (TunDirChanges > 3)
        Tary.setInterval(K() * 200);
    return false;
}

// Both searches use one loop: this one adjusts the tone within genDig, while the minimum search
// may go to full scale and stores its result in digMin.
bool TunProcedure::DigitalAmplitudeStep() { return AmplitudeLoopStep(false); }
bool TunProcedure::MinAmplitudeStep() { return AmplitudeLoopStep(true); }

bool TunProcedure::AmplitudeLoopStep(bool minSearch)
{
    const int r = R();
    const double ceiling = minSearch ? FullScale : grids_.genDig[r];
    // More than 14 direction changes mean the loop is swinging closely around the target. The
    // amplitude is rounded up, 1234.2 to 1235, so the tone does not end below the level that was
    // found.
    if (TunDirChanges > 14) {
        const double A = std::ceil(host_.Amplitude());
        host_.SetAmplitude(A);
        if (minSearch) {
            grids_.digMin[r] = std::clamp(RoundInt(A), 0, FullScale);
            SetSlidersTo(grids_.digMin[r], false);
        } else {
            host_.SetAmplitudeSliders(std::clamp(RoundInt(A), 0, CoarseMax), host_.FinePosition(), false);
        }
        host_.SetAgcArrows(QStringLiteral("><"));
        return true;
    }
    const int a = std::max(host_.MeasuredAmp(), 1);
    // Positive when the signal is too quiet, so the step raises the tone: 5000 against a reference
    // of 10000 gives 0.301, and with the first gain of 1500 a step of about +451.
    const double L = TunLogRatio(TunRefAmp, a);
    const int phase = Phase(TunDirChanges);
    double step = (a < TunRefAmp ? AmpGainBelow[phase] : AmpGainAbove[phase]) * L;
    double A = host_.Amplitude();
    // A downward step that would overshoot zero lands on 1 but still counts as downward:
    // counted upward, a loop whose every downward step overshoots (a hot input) would swing
    // between 1 and its last value for ever without a direction change.
    bool floorClipped = false;
    if (A + step < 0) {
        A = 0;
        step = 1;
        floorClipped = true;
    }
    // A step past the ceiling lands one below it and counts as downward, so a tone pushed against
    // the ceiling adds no direction changes and the watchdog gets its chance to end the loop.
    if (A + step > ceiling) {
        A = ceiling;
        step = -1;
    }
    const double next = std::max(0.0, A + step); // a ceiling below 1 must not turn the tone negative
    host_.SetAmplitude(next);
    // True within 2 of the ceiling. The watchdog runs while the tone stays there and is stopped as
    // soon as it leaves.
    bool pressing;
    if (minSearch) {
        SetSlidersTo(int(std::ceil(next)), false);
        pressing = host_.CoarsePosition() + host_.FinePosition() > FullScale - 2;
    } else {
        pressing = ceiling - 2 < next;
    }
    if (step > 0) {
        host_.SetAgcArrows(QStringLiteral(">>"));
        Timmindig.setEnabled(pressing);
        if (floorClipped)
            CountDown();
        else
            CountUp();
    } else if (step < 0) {
        host_.SetAgcArrows(QStringLiteral("<<"));
        Timmindig.setEnabled(pressing);
        CountDown();
    }
    // An exact hit gives a step of 0 and ends the search like enough changes do. The watchdog is
    // stopped first, and the next call takes the finishing branch.
    if (TunDirChanges > 14 || step == 0) {
        Timmindig.setEnabled(false);
        TunDirChanges = 15;
    }
    return false;
}

// --- sweeps, boosts and the check pass ----------------------------------------------------

bool TunProcedure::CalibrateInputStep(int Input)
{
    const int list = std::clamp(Input, 0, 2);
    int c = InputControlValue();
    double d = 0;
    TunDbRatio(host_.MeasuredAmp(), TunRefAmp, d);
    host_.SetListLabel(list, QStringLiteral(" [") + FormatNumber2(d + TunAccDb) + QStringLiteral("db]"));
    // A step below the capture's resolution has no level: no row, not even the last one.
    const bool level = !readingUnresolved_;
    if (d > -TunRecordStepDb || c == 0 || !level) {
        if (c == ControlMax) {
            host_.ListAdd(list, QStringLiteral("0 - ") + Num(c));
            NoteSwept(list, 0);
        }
    } else {
        d += TunAccDb;
        host_.ListAdd(list, FormatNumber2(d) + QStringLiteral(" - ") + Num(c));
        NoteSwept(list, d);
        TunRefAmp = host_.MeasuredAmp();
        TunAccDb = d;
    }
    if (c == 0) {
        if (level) {
            host_.ListAdd(list, FormatNumber2(d + TunAccDb) + QStringLiteral(" - 0"));
            NoteSwept(list, d + TunAccDb);
        }
        host_.SetOscPosition(host_.OscMin(), false);
        host_.SetInputControl(this->Input(), InputControlValue());
        return true;
    }
    c = c > 1000 ? c - 50 : std::max(c - 10, 0);
    host_.SetOscPosition(-c, false);
    host_.SetInputControl(this->Input(), c);
    return false;
}

bool TunProcedure::CalibrateOutputStep(int Which)
{
    const int list = grMixer + std::clamp(Which, 0, 1);
    double d = 0;
    TunDbRatio(host_.MeasuredAmp(), TunRefAmp, d);
    const double level = d + TunAccDb + TunBaseDb;
    host_.SetListLabel(list, QStringLiteral(" [") + FormatNumber2(level) + QStringLiteral("db - ")
                                 + TunMvText(level) + QStringLiteral("mv]"));
    auto row = [](double db, int pos) {
        return FormatNumber2(db) + QStringLiteral("  [") + TunMvText(db) + QStringLiteral("] - ") + Num(pos);
    };
    const bool measured = !readingUnresolved_; // as in the input sweep
    if (d > -TunRecordStepDb || TunOutValue <= 0 || !measured) {
        if (TunOutValue == ControlMax) {
            host_.ListAdd(list, row(TunBaseDb, ControlMax)); // the typed level at the maximum
            NoteSwept(list, 0);
        }
    } else {
        host_.ListAdd(list, row(level, TunOutValue));
        NoteSwept(list, level - TunBaseDb);
        TunRefAmp = host_.MeasuredAmp();
        TunAccDb = level - TunBaseDb;
    }
    bool done = false;
    if (TunOutValue > 0) {
        TunOutValue = std::max(TunOutValue - (TunOutValue <= 1000 ? 10 : 50), 0);
    } else {
        if (measured) {
            host_.ListAdd(list, row(d + TunAccDb + TunBaseDb, 0));
            NoteSwept(list, d + TunAccDb);
        }
        TunOutValue = ControlMax;
        done = true;
    }
    host_.SetOutputControl(Which, TunOutValue);
    return done;
}

double TunProcedure::AddTenDb(bool Capped)
{
    const double old = host_.Amplitude();
    if (!(old > 0))
        return 0; // nothing to raise: no boost
    // The square root of 10 is a factor of 3.162, or 10 dB: 3000 becomes 9487. With a cap of 5000
    // the gain is just 4.4 dB.
    int next = RoundInt(old * std::sqrt(10.0));
    const int cap = grids_.genDig[R()];
    if (next > cap && Capped)
        next = cap;
    next = std::clamp(next, 0, FullScale); // the sliders hold 32000 + 767
    const int coarse = std::min(next, CoarseMax);
    host_.SetAmplitudeSliders(coarse, next - coarse, true);
    double added = 0;
    if (!TunDbRatio(host_.Amplitude(), old, added))
        return 0;
    // The reference is raised by the same ratio as the tone, so the next difference shows the
    // effect of the control alone and the levels stay continuous across a boost. The dB really
    // gained are returned because the caller moves its limit by them.
    TunRefAmp = RoundInt(TunRefAmp * std::pow(10.0, added / 20.0));
    return added;
}

bool TunProcedure::CheckStep(int ListIndex)
{
    if (ListIndex < 0 || ListIndex >= TunListCount)
        return true;
    const int list = ListIndex;
    const bool inputList = list <= grLine;
    double d = 0;
    TunDbRatio(host_.MeasuredAmp(), TunRefAmp == 0 ? 1 : TunRefAmp, d);
    if (CheckAtFirstRow(list))
        d = 0; // the first step of the list
    if (host_.ListTag(list) != TunListState::Measured)
        return true;

    const int n = host_.ListCount(list);
    if (n <= 0)
        return true;
    int i = host_.ListIndex(list);
    if (i < 0 || i >= n) {
        i = 0;
        host_.ListSelect(list, 0);
    }
    std::vector<double>& dbCell = LevelCell(list);
    std::vector<int>& posCell = PosCell(list);
    int step = 0;
    if (inputList) {
        d += TunAccDb;
        if (dbCell.empty() || (i == 0 && int(dbCell.size()) != n)) {
            dbCell.assign(n, 0.0);
            posCell.assign(n, 0);
            const int slot = InputSlot(list);
            const int r = R();
            grids_.oscDig[slot] = AgcTarget;
            double work = 0;
            TunDbRatio(TunWorkAmplitude, grids_.genDig[r], work);
            grids_.oscDb[slot] = work + TunBaseDb;
        }
        const QString text = CheckStepText(list, host_.MeasuredAmp());
        if (i == n - 1)
            TunPrevStepText.clear(); // the last row is never dropped, unless it has no level
        if (text != TunPrevStepText && !readingUnresolved_) {
            TunPrevStepText = text;
            const int position = InputControlValue();
            if (i < int(dbCell.size())) {
                dbCell[i] = d;
                posCell[i] = position;
            }
            host_.SetListLabel(list, QStringLiteral(" [") + text + QStringLiteral("db]"));
            host_.ListSetItem(list, i, text + QStringLiteral("db = ") + Num(position));
            TunRefAmp = host_.MeasuredAmp();
            TunAccDb = d;
            step = 1;
        } else {
            host_.ListDelete(list, i);
            if (size_t(i) < swept_[size_t(list)].size())
                swept_[size_t(list)].erase(swept_[size_t(list)].begin() + i);
            const size_t keep = size_t(host_.ListCount(list));
            dbCell.resize(std::min(dbCell.size(), keep));
            posCell.resize(std::min(posCell.size(), keep));
        }
        auto setRow = [&](int row) {
            host_.ListSelect(list, row);
            const int position = ParseStepValue(host_.ListItem(list, row));
            host_.SetOscPosition(-position, false);
            host_.SetInputControl(list, position);
        };
        if (i + step < host_.ListCount(list)) {
            setRow(i + step);
            return false;
        }
        setRow(0);
        host_.ListTag(list) = TunListState::Complete;
        return true;
    }

    const double level = d + TunAccDb + TunBaseDb;
    if (dbCell.empty() || (i == 0 && int(dbCell.size()) != n)) {
        dbCell.assign(n, 0.0);
        posCell.assign(n, 0);
    }
    const QString text = CheckStepText(list, host_.MeasuredAmp());
    if (i == n - 1)
        TunPrevStepText.clear();
    if (text != TunPrevStepText && !readingUnresolved_) {
        TunPrevStepText = text;
        if (i < int(dbCell.size())) {
            dbCell[i] = level;
            posCell[i] = TunOutValue;
        }
        const QString mv = TunMvText(level) + QStringLiteral("mv]");
        host_.SetListLabel(list, QStringLiteral(" [") + text + QStringLiteral(" - ") + mv);
        TunOutValue = ParseStepValue(host_.ListItem(list, i));
        host_.ListSetItem(list, i, text + QStringLiteral(" [") + mv + QStringLiteral(" = ") + Num(TunOutValue));
        TunRefAmp = host_.MeasuredAmp();
        TunAccDb = level - TunBaseDb;
        step = 1;
    } else {
        host_.ListDelete(list, i);
        if (size_t(i) < swept_[size_t(list)].size())
            swept_[size_t(list)].erase(swept_[size_t(list)].begin() + i);
        const size_t keep = size_t(host_.ListCount(list));
        dbCell.resize(std::min(dbCell.size(), keep));
        posCell.resize(std::min(posCell.size(), keep));
    }
    auto setRow = [&](int row) {
        host_.ListSelect(list, row);
        TunOutValue = ParseStepValue(host_.ListItem(list, row));
        host_.SetOutputControl(list - grMixer, TunOutValue);
    };
    if (i + step < host_.ListCount(list)) {
        setRow(i + step);
        return false;
    }
    setRow(0);
    host_.ListTag(list) = TunListState::Complete;
    return true;
}
