#pragma once
// Both backends behind one fixture: the simulated card on its manual clock (buffers stay queued
// until the test advances it) and ALSA on the "null" PCM (it plays and records as fast as the
// worker asks). The installed backend hands out spying devices, so that a test sees the calls a
// session makes and the state of each header when it makes them.
#include "platform/audio/alsa_backend.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_backend.h"
#include "platform/audio/sim_card.h"
#include "platform/thread/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wavetest {

enum class Card { Sim, Alsa };

inline std::string CardName(const testing::TestParamInfo<Card>& info) { return info.param == Card::Sim ? "Sim" : "Alsa"; }

struct SpyLog {
    std::vector<std::string> calls;
    int failPrepareAt = 0; // the n-th Prepare (1-based) fails; 0 = none
    int prepares = 0;
    std::weak_ptr<kv::Event> event;
};

inline std::string HeaderState(const kv::WaveHeader& h)
{
    if (h.IsQueued())
        return "queued";
    return h.IsDone() ? "done" : "idle";
}

template <class Base>
class SpyWave : public Base {
public:
    SpyWave(std::unique_ptr<Base> inner, SpyLog& log) : inner_(std::move(inner)), log_(log) {}
    bool Open(const kv::WaveFormat& f, std::shared_ptr<kv::Event> done) override
    {
        log_.calls.push_back("Open");
        log_.event = done;
        return inner_->Open(f, std::move(done));
    }
    bool Prepare(kv::WaveHeader& h) override
    {
        injected_ = ++log_.prepares == log_.failPrepareAt;
        if (injected_) {
            log_.calls.push_back("Prepare refused");
            return false;
        }
        return inner_->Prepare(h);
    }
    bool Reset() override
    {
        log_.calls.push_back("Reset");
        return inner_->Reset();
    }
    bool Unprepare(kv::WaveHeader& h) override
    {
        log_.calls.push_back("Unprepare " + HeaderState(h));
        return inner_->Unprepare(h);
    }
    bool Close() override
    {
        log_.calls.push_back("Close");
        return inner_->Close();
    }
    bool IsOpen() const override { return inner_->IsOpen(); }
    QString LastError() const override { return injected_ ? QStringLiteral("refused by the spy") : inner_->LastError(); }

protected:
    std::unique_ptr<Base> inner_;
    SpyLog& log_;
    bool injected_ = false;
};

class SpyOut final : public SpyWave<kv::WaveOut> {
public:
    using SpyWave::SpyWave;
    bool Write(kv::WaveHeader& h) override { return inner_->Write(h); }
};

class SpyIn final : public SpyWave<kv::WaveIn> {
public:
    using SpyWave::SpyWave;
    bool AddBuffer(kv::WaveHeader& h) override { return inner_->AddBuffer(h); }
    bool Start() override { return inner_->Start(); }
};

class SpyBackend final : public kv::audio::Backend {
public:
    SpyBackend(std::unique_ptr<kv::audio::Backend> inner, SpyLog& log) : inner_(std::move(inner)), log_(log) {}
    kv::audio::BackendKind Kind() const override { return inner_->Kind(); }
    std::vector<std::unique_ptr<kv::MixerDevice>> OpenMixerDevices() override { return {}; }
    std::unique_ptr<kv::WaveOut> CreateWaveOut() override { return std::make_unique<SpyOut>(inner_->CreateWaveOut(), log_); }
    std::unique_ptr<kv::WaveIn> CreateWaveIn() override { return std::make_unique<SpyIn>(inner_->CreateWaveIn(), log_); }
    kv::SimCard* Card() { return kv::sim::CardOf(*inner_); }

private:
    std::unique_ptr<kv::audio::Backend> inner_;
    SpyLog& log_;
};

class WaveBackends : public testing::TestWithParam<Card> {
protected:
    void SetUp() override { Install(true); }
    void TearDown() override { kv::audio::InstallSim({}); }

    // A backend whose opens succeed, or fail the way that card fails them: the simulated
    // card's open fault, ALSA's missing PCM.
    void Install(bool opens)
    {
        std::unique_ptr<kv::audio::Backend> inner;
        if (GetParam() == Card::Sim) {
            if (!card_) {
                kv::SimOptions o;
                o.manualClock = true;
                inner = kv::sim::MakeBackend(o);
            }
        } else {
            kv::alsa::Options o;
            o.pcm = opens ? "null" : "kolvane_no_such_pcm";
            inner = kv::alsa::MakeBackend(o);
        }
        if (inner) {
            auto spy = std::make_unique<SpyBackend>(std::move(inner), log);
            card_ = spy->Card();
            kv::audio::Install(std::move(spy));
        }
        if (card_) {
            kv::SimFaults f;
            f.waveOutOpen = f.waveInOpen = !opens;
            card_->SetFaults(f);
        }
    }

    bool Sim() const { return GetParam() == Card::Sim; }
    // Plays/records `samples` more on the simulated card; ALSA's null PCM needs no push.
    void Advance(int64_t samples)
    {
        if (card_)
            card_->Advance(samples);
    }
    kv::SimCard* SimCard() const { return card_; }

    SpyLog log;

private:
    kv::SimCard* card_ = nullptr;
};

} // namespace wavetest
