// Faults struck into whole calibrations through the real window on the simulated card: the
// cable pulled, a 100 ms dropout of the returned signal and a 300 ms stall of the program, in
// each phase (automatic gain, input sweep, mixer sweep, wave sweep, check pass). Every run ends
// with grids on the card's fader law, or with "СБОЙ КАЛИБРОВКИ" and the grids from before in
// memory and byte for byte in "metrology.ini". One session, as a technician has it: the passing
// faults in the first calibration, then a pulled cable in each phase of the next ones.
#include "calibration/tun_window.h"

#include "app/state.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/ui/dialogs.h"
#include "tests/support/calibration_driver.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double TimeScale = kvtest::WholeCalibrationTimeScale;
constexpr int RealLimitMs = 200000;
const QString Failure = QStringLiteral("СБОЙ КАЛИБРОВКИ");

// One fault of the session's table and how its run ended.
struct Outcome {
    std::string fault, phase, result;
};

class TunFaultRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        card = run.start();
        ASSERT_TRUE(kvtest::openTunWindows()) << "the mixer did not open";
        // The next strike of the plan, once its moment has come.
        kvtest::afterEveryTick([this] {
            if (next < plan.size() && plan[next].when()) {
                plan[next].strike();
                ++next;
            }
        });
    }
    void TearDown() override
    {
        for (std::thread& t : dropouts)
            t.join();
        kvtest::closeTunWindows();
        kv::setTimeScale(1);
        std::printf("fault x phase -> outcome\n");
        for (const Outcome& o : table)
            std::printf("  %-16s %-16s %s\n", o.fault.c_str(), o.phase.c_str(), o.result.c_str());
    }

    // --- the moments ------------------------------------------------------------------------
    static bool In(TunState s) { return Ftun->TaryTag == s; }
    // A sweep has written `rows` rows of its list.
    static std::function<bool()> SweepAt(TunState s, int list, int rows)
    {
        return [=] { return In(s) && Ftun->GridList(list)->count() >= rows; };
    }
    // The check pass measures row `row` of the list next.
    static std::function<bool()> CheckAt(int list, int row)
    {
        return [=] { return In(TunState::tsCheck) && Ftun->Proc.CheckListIndex == list && Ftun->GridList(list)->ItemIndex() >= row; };
    }
    // The n-th tick of the AGC from now on.
    static std::function<bool()> AgcTick(int n)
    {
        auto count = std::make_shared<int>(0);
        return [=] { return In(TunState::tsAgc) && ++*count >= n; };
    }

    // --- the faults -------------------------------------------------------------------------
    // 100 ms (of the card's clock) without the returned signal, from `afterMs` on: so that a
    // check pass tick, 300 ms apart, reads a frame of it.
    void Dropout(int afterMs = 0)
    {
        const kv::SimCable cable = card->Cable();
        kv::SimCard* c = card;
        dropouts.emplace_back([c, cable, afterMs] {
            if (afterMs > 0)
                kv::sleepMs(afterMs);
            c->SetCable(kv::SimCable::None);
            kv::sleepMs(100);
            c->SetCable(cable);
        });
    }
    // The bench's load switch on `load` for ms (of the card's clock) from `afterMs` on, then back
    // where it was: a loose load resistor, or a load switched and back.
    void LoadBounce(int load, int ms, int afterMs = 0)
    {
        kv::SimCard* c = card;
        const int was = card->Load();
        dropouts.emplace_back([c, load, ms, afterMs, was] {
            if (afterMs > 0)
                kv::sleepMs(afterMs);
            c->SetLoad(load);
            kv::sleepMs(ms);
            c->SetLoad(was);
        });
    }
    // The program holds still for 300 ms (real time): no tick, no frame drawn.
    static void Stall() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    struct Strike {
        std::function<bool()> when;
        std::function<void()> strike;
    };
    void Plan(std::vector<Strike> strikes)
    {
        plan = std::move(strikes);
        next = 0;
    }
    bool PlanDone() const { return next == plan.size(); }

    // --- what the runs leave ----------------------------------------------------------------
    // One row for every step of the fader, within 0.1 dB of its law; with an 8-bit capture every
    // row within the bounds the window states for it.
    void ExpectWholeFaderGrid(const QString& db, const QString& pos, double first)
    {
        if (eightBit) {
            const kvtest::CalibrationGrid g = kvtest::readGrid(db, pos);
            SCOPED_TRACE(db.toStdString());
            kvtest::expectEightBitBounds(g.db, g.pos, first);
            return;
        }
        kvtest::expectFaderLaw(db, pos, first);
        const kvtest::CalibrationGrid g = kvtest::readGrid(db, pos);
        std::set<int> steps;
        for (int p : g.pos)
            steps.insert(p / 2048);
        EXPECT_EQ(steps.size(), 32u) << db.toStdString() << ": every fader step has its row";
    }
    // The run reported "завершена" without a box, its grids (the line input's and those of the
    // load) each with a row for every step of the fader, within 0.1 dB of its law.
    void ExpectFinishedOnTheFaderLaw(int load)
    {
        ASSERT_TRUE(Ftun->Linf1->text().contains(QStringLiteral("завершена"))) << Ftun->Linf1->text().toStdString();
        EXPECT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();
        const QString l = QString::number(load);
        ExpectWholeFaderGrid(QStringLiteral("line"), QStringLiteral("linepos"), 0.0);
        ExpectWholeFaderGrid(QStringLiteral("mixer_l") + l, QStringLiteral("mixerpos_l") + l, TypedDb());
        ExpectWholeFaderGrid(QStringLiteral("wavepl_l") + l, QStringLiteral("waveplpos_l") + l, TypedDb());
    }
    // The load switched on the bench and chosen in the window.
    void ChooseLoad(int load)
    {
        card->SetLoad(load);
        Ftun->CBR->setCurrentIndex(load);
        Ftun->CBRChange();
    }
    double TypedDb() const { return 20 * std::log10(EnteredLevel / 775.0); }
    bool Ended() const
    {
        return Ftun->SBstartTag == TunRunTag::Stopped || Ftun->Linf1->text().contains(QStringLiteral("завершена"));
    }
    // "пуск" when stopped, the AGC settled, the meter read, "калибровать", and the run to its end
    // with the plan struck on the way; then the cable back in.
    void CalibrateStruck(std::vector<Strike> strikes)
    {
        dialogs->shown.clear();
        if (Ftun->SBstartTag == TunRunTag::Stopped)
            Ftun->SBstartClick();
        ASSERT_TRUE(run.settled()) << Ftun->Linf1->text().toStdString();
        run.typeMeterReading();
        Plan(std::move(strikes));
        Ftun->SBsaveClick();
        ASSERT_EQ(Ftun->TaryTag, TunState::tsDigitalStart);
        ASSERT_TRUE(kvtest::waitUntil([&] { return Ended(); }, RealLimitMs));
        EXPECT_TRUE(PlanDone()) << "struck " << next << " of " << plan.size() << "; shown: "
                                << dialogs->texts().size() << " " << (dialogs->texts().empty() ? std::string() : dialogs->texts().front().toStdString());
        card->SetCable(kv::SimCable::Line);
    }
    // A pulled cable failed the run: the message, the file and the complete lists as before.
    void ExpectFailedKeepingTheGrids(const std::string& phase, const std::string& before, const QStringList& mixerRows)
    {
        SCOPED_TRACE(phase);
        ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->SBstartTag == TunRunTag::Stopped && TunRig::Idle(); }, 5000));
        const std::vector<QString> texts = dialogs->texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts.front().startsWith(Failure)) << texts.front().toStdString();
        EXPECT_EQ(kvtest::readFile("metrology.ini"), before);
        EXPECT_EQ(MixerRows().join(u'|').toStdString(), mixerRows.join(u'|').toStdString()) << "load " << Ftun->CBR->currentIndex();
        table.push_back({"cable pulled", phase,
                         texts.size() == 1 && kvtest::readFile("metrology.ini") == before ? "СБОЙ КАЛИБРОВКИ, file kept"
                                                                                        : "WRONG"});
    }
    QStringList MixerRows() const
    {
        QStringList rows;
        for (int i = 0; i < Ftun->LBmixer->count(); ++i)
            rows << Ftun->LBmixer->item(i)->text();
        return rows;
    }

    kvtest::CalibrationDriver run{TimeScale, RealLimitMs};
    kv::SimCard* card = nullptr;
    kv::ScopedScriptedDialogs dialogs;
    std::vector<Strike> plan;
    size_t next = 0;
    std::vector<std::thread> dropouts;
    std::vector<Outcome> table;
    bool eightBit = false; // an 8-bit capture ("осциллограф 8 бит")
};

// The session with a 16-bit and with an 8-bit capture.
class TunFaultSessionTest : public TunFaultRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(TunFaultSessionTest, EveryFaultInEveryPhaseEndsInTheFaderLawOrInTheFailureWithTheFileKept)
{
    eightBit = GetParam() == 8;
    if (eightBit)
        Ftun->RBosc8->setChecked(true);
    std::printf("capture: %d bit\n", GetParam());
    // The first calibration: 600 Ohm.
    ChooseLoad(3);

    // The automatic gain stage: the cable pulled until the window says so, then back; a
    // dropout; a stall.
    bool weakShown = false;
    Plan({
        {[] { return In(TunState::tsAgc); }, [&] { card->SetCable(kv::SimCable::None); }},
        {[] { return Ftun->Linf1->text() == QStringLiteral("Мал уровень для калибровки"); },
         [&] {
             weakShown = !Ftun->SBsave->isEnabled();
             card->SetCable(kv::SimCable::Line);
         }},
        {AgcTick(3), [&] { Dropout(); }},
        {AgcTick(10), [] { Stall(); }},
    });
    Ftun->SBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([&] { return PlanDone(); }, RealLimitMs)) << Ftun->Linf1->text().toStdString();
    EXPECT_TRUE(weakShown) << "\"калибровать\" off while the signal is away";

    // The sweeps and the check pass: a dropout and a stall in each.
    const int checkDropoutMs = 300 - 80;
    CalibrateStruck({
        {SweepAt(TunState::tsInputSweep, grLine, 5), [&] { Dropout(); }},
        {SweepAt(TunState::tsInputSweep, grLine, 12), [] { Stall(); }},
        {SweepAt(TunState::tsMixerSweep, grMixer, 5), [&] { Dropout(); }},
        {SweepAt(TunState::tsMixerSweep, grMixer, 12), [] { Stall(); }},
        {SweepAt(TunState::tsWaveSweep, grWavePl, 5), [&] { Dropout(); }},
        {SweepAt(TunState::tsWaveSweep, grWavePl, 12), [] { Stall(); }},
        {CheckAt(grLine, 5), [&] { Dropout(checkDropoutMs); }},
        {CheckAt(grLine, 12), [] { Stall(); }},
        {CheckAt(grMixer, 5), [&] { Dropout(checkDropoutMs); }},
        {CheckAt(grWavePl, 5), [] { Stall(); }},
    });
    ASSERT_NO_FATAL_FAILURE(ExpectFinishedOnTheFaderLaw(3));
    const bool faderLaw = !HasFailure();
    for (const char* phase : {"automatic gain", "input sweep", "mixer sweep", "wave sweep", "check pass"}) {
        if (std::string(phase) == "automatic gain")
            table.push_back({"cable pulled", phase, faderLaw && weakShown ? "\"Мал уровень\", then the fader law" : "WRONG"});
        const char* within = eightBit ? "grid within the 8-bit bounds" : "grid within 0.1 dB";
        table.push_back({"100 ms dropout", phase, faderLaw ? within : "WRONG"});
        table.push_back({"300 ms stall", phase, faderLaw ? within : "WRONG"});
    }
    const std::string before = kvtest::readFile("metrology.ini");
    const QStringList mixerRows = MixerRows();
    ASSERT_FALSE(mixerRows.isEmpty());

    // The same load calibrated again, the cable pulled in the check pass of its output grids.
    CalibrateStruck({{CheckAt(grMixer, 5), [&] { card->SetCable(kv::SimCable::None); }}});
    ExpectFailedKeepingTheGrids("check pass", before, mixerRows);
    EXPECT_EQ(Ftun->LBmixerTag, TunListState::Complete);

    // Another load, without grids: the cable pulled in its "mixer" sweep, then in its "wave"
    // sweep. The window shows that load's (empty) output lists meanwhile.
    ChooseLoad(0);
    CalibrateStruck({{SweepAt(TunState::tsMixerSweep, grMixer, 5), [&] { card->SetCable(kv::SimCable::None); }}});
    ExpectFailedKeepingTheGrids("mixer sweep", before, {});
    CalibrateStruck({{SweepAt(TunState::tsWaveSweep, grWavePl, 5), [&] { card->SetCable(kv::SimCable::None); }}});
    ExpectFailedKeepingTheGrids("wave sweep", before, {});

    // The input's grid deleted to measure it again, the cable pulled in its sweep.
    Ftun->NlineClick();
    const std::string withoutInput = kvtest::readFile("metrology.ini");
    EXPECT_NE(withoutInput, before);
    CalibrateStruck({{SweepAt(TunState::tsInputSweep, grLine, 5), [&] { card->SetCable(kv::SimCable::None); }}});
    ExpectFailedKeepingTheGrids("input sweep", withoutInput, {});
    EXPECT_EQ(TunLevelGrid[grMixer][3].size(), size_t(mixerRows.size())) << "the 600 Ohm grids stay in memory";
}

INSTANTIATE_TEST_SUITE_P(Capture, TunFaultSessionTest, ::testing::Values(16, 8),
                         [](const auto& info) { return "bits" + std::to_string(info.param); });

// A level that moves under the check pass, and a signal lost during the minimum search. With no
// load, the bench's load switch bounces to 600 Ohm (a 1.9 dB dip, as a loose load resistor gives)
// while each list is checked: the check measures again and stores the true grids. The same load
// calibrated again with the switch moved to 600 Ohm for good in its check, and 600 Ohm calibrated
// first with the switch moved off for good in its "mixer" check, fail and keep no row off the
// fader law. The cable out for 3 s while the smallest tone is searched (10 kOhm): "Мал уровень
// для калибровки", no box, and the search goes on once the cable is back.
TEST_F(TunFaultRunTest, ALevelThatMovesUnderTheCheckPassIsNeverStored)
{
    ChooseLoad(0);
    const int afterMs = 300 - 80; // over the frame the next check tick reads
    CalibrateStruck({
        {CheckAt(grLine, 5), [&] { LoadBounce(3, 300, afterMs); }},
        {CheckAt(grMixer, 5), [&] { LoadBounce(3, 1000, afterMs); }},
        {CheckAt(grWavePl, 5), [&] { LoadBounce(3, 100, afterMs); }},
    });
    ASSERT_NO_FATAL_FAILURE(ExpectFinishedOnTheFaderLaw(0));
    const bool dipsRiddenOut = !HasFailure();
    for (const char* list : {"line (300 ms)", "mixer (1000 ms)", "wave (100 ms)"})
        table.push_back({"dip to 600 Ohm", std::string("check of ") + list, dipsRiddenOut ? "grid within 0.1 dB" : "WRONG"});
    const std::string before = kvtest::readFile("metrology.ini");
    const QStringList mixerRows = MixerRows();

    // Calibrated again, the load moved to 600 Ohm for good while its "mixer" grid is checked.
    for (std::thread& t : dropouts)
        t.join();
    dropouts.clear();
    CalibrateStruck({{CheckAt(grMixer, 5), [&] { card->SetLoad(3); }}});
    card->SetLoad(0);
    ExpectFailedKeepingTheGrids("check pass, again, load moved", before, mixerRows);

    // 600 Ohm calibrated first, the load switched off for good in its "mixer" check: no grid of
    // 600 Ohm stays, and the grids of no load stay as they were.
    ChooseLoad(3);
    CalibrateStruck({{CheckAt(grMixer, 5), [&] { card->SetLoad(0); }}});
    card->SetLoad(3);
    ASSERT_TRUE(kvtest::waitUntil([] { return Ftun->SBstartTag == TunRunTag::Stopped && TunRig::Idle(); }, 5000));
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts().front().startsWith(Failure)) << dialogs->texts().front().toStdString();
    const kvtest::CalibrationGrid mixer600 = kvtest::readGrid(QStringLiteral("mixer_l3"), QStringLiteral("mixerpos_l3"));
    EXPECT_TRUE(mixer600.db.empty()) << "no grid of 600 Ohm";
    EXPECT_TRUE(kvtest::readGrid(QStringLiteral("wavepl_l3"), QStringLiteral("waveplpos_l3")).db.empty());
    EXPECT_EQ(Ftun->LBmixer->count(), 0);
    ExpectWholeFaderGrid(QStringLiteral("line"), QStringLiteral("linepos"), 0.0);
    EXPECT_EQ(kvtest::readGrid(QStringLiteral("mixer_l0"), QStringLiteral("mixerpos_l0")).pos.size(), size_t(mixerRows.size()))
        << "the grids of no load stay";
    table.push_back({"load moved for good", "check of mixer, 600 Ohm first", mixer600.db.empty() ? "СБОЙ, no 600 Ohm grid" : "WRONG"});

    // 10 kOhm has no smallest tone yet: the search runs at the start; the cable out for 3 s.
    dialogs->shown.clear();
    ChooseLoad(1);
    bool weak = false;
    Plan({
        {[] { return Ftun->Linf1->text() == TunStatusMinAmp && In(TunState::tsMinAmpSearch); },
         [&] { card->SetCable(kv::SimCable::None); }},
        {[] { return Ftun->Linf1->text() == TunStatusWeak; },
         [&] {
             weak = true;
             dropouts.emplace_back([c = card] {
                 kv::sleepMs(1000);
                 c->SetCable(kv::SimCable::Line);
             });
         }},
    });
    Ftun->SBstartClick();
    ASSERT_TRUE(kvtest::waitUntil([&] { return PlanDone() || !dialogs->texts().empty(); }, RealLimitMs))
        << Ftun->Linf1->text().toStdString();
    EXPECT_TRUE(weak) << "\"Мал уровень для калибровки\" while the cable is out";
    ASSERT_TRUE(run.settled()) << Ftun->Linf1->text().toStdString();
    EXPECT_TRUE(dialogs->texts().empty()) << dialogs->texts().front().toStdString();
    EXPECT_GT(TunDigMin[1], 0) << "the smallest tone found once the cable was back";
    table.push_back({"cable out 3 s", "minimum search", weak && dialogs->texts().empty() ? "\"Мал уровень\", then on" : "WRONG"});
}

} // namespace
