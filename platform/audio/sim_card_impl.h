#pragma once
// Inside of the simulated card, shared by the card (sim_card.cpp) and its devices
// (sim_mixer.cpp, sim_wave.cpp). Everything below is guarded by `lock`.
#include "platform/audio/sim_card.h"
#include "platform/audio/sim_chain.h"
#include "platform/audio/sim_tree.h"
#include "platform/audio/wave.h"
#include "platform/audio/wav_file.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace kv {

struct SimCard::Impl {
    using Clock = std::chrono::steady_clock;

    explicit Impl(const SimOptions& o);
    ~Impl();

    mutable std::mutex lock;
    SimOptions options;
    std::vector<sim::DeviceSpec> devices;
    std::vector<std::vector<MixerDestination>> presented; // per device
    std::vector<int> values;                                // by role
    std::vector<int> roleDevice;                            // by role: its mixer device, -1 absent

    // Signal chain.
    sim::ChainControls chain;
    sim::ChainGains gains;
    std::vector<float> external; // volts at the input jack, looped; empty = loopback
    size_t externalPos = 0;
    double noiseRms = 0, dcOffset = 0;
    std::mt19937 rng{1};
    std::normal_distribution<double> normal{0.0, 1.0};

    // Faults.
    SimFaults faults;
    int mixerAccesses = 0;
    int struck = 0;

    // Sample clock: position = anchorPos + (now - anchorTime) x 44100 x scale; manual: Advance.
    int64_t position = 0;
    Clock::time_point anchorTime;
    int64_t anchorPos = 0;
    double anchorScale = 1.0;
    std::thread clockThread;
    // The time the sample clock reaches a position; in ns for a buffer's stamp (now, with a
    // manual clock).
    Clock::time_point timeOfPosition(int64_t pos) const;
    int64_t timeOfPositionNs(int64_t pos) const;
    std::condition_variable wake;
    bool stopping = false;

    struct Device {
        bool open = false;
        bool started = false; // input: recording between Start and Reset
        WaveFormat format;
        std::shared_ptr<Event> event;
        std::deque<WaveHeader*> queue;
        uint32_t offset = 0; // bytes played / filled of the queue's head
        const void* owner = nullptr;
    };
    Device out, in;

    // Meter: rms of the load voltage over the last complete 100 ms block.
    static constexpr int MeterBlock = 4410;
    double meterSum = 0;
    int meterCount = 0;
    double meterMv = 0;

    // Probes.
    bool recording = false;
    std::string recordedPcm;
    std::vector<float> recordedVolts;
    static constexpr size_t RecordLimit = size_t(SimRate) * 60; // samples; longer runs stop recording
    std::deque<SimBufferLogEntry> log;
    static constexpr size_t LogLimit = 100000; // oldest entries dropped
    audio::WavAppender tapPcm, tapVolts;

    // Mixer change sinks: (sink id) -> (device, sink).
    std::map<int, std::pair<int, std::function<void(uint32_t)>>> sinks;
    int nextSink = 1;

    // --- all below: caller holds `lock` ---
    void recomputeGains();
    int64_t nowPosition(); // the clock's position now (manual: `position`)
    void catchUp() { advanceTo(nowPosition()); }
    void advanceTo(int64_t target);
    void completeEmptyHeads();
    void notifyClock() { wake.notify_all(); }
    void startClockThread();
    void clockLoop();

    // Mixer access.
    const sim::ControlSpec* control(int device, int dest, int conn, int ctl, int* connections) const;
    bool mixerFault(QString* error); // counts the access; true when it must fail
    void setValue(int role, int value);   // catches up first, rewrites the state file, notifies
    void writeStateFile() const;
    mutable bool stateFileFailing = false; // under lock: the last state file write failed
    void loadStateFile();
    std::vector<SimControlState> controls() const;
    QString stateText() const;
};

} // namespace kv
