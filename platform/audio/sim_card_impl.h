#pragma once
// Inside of the simulated card, shared by the card (sim_card.cpp) and its devices
// (sim_mixer.cpp, sim_wave.cpp). Everything below is guarded by `lock`.
#include "platform/audio/sim_card.h"
#include "platform/audio/sim_chain.h"
#include "platform/audio/sim_tree.h"
#include "platform/audio/wave.h"
#include "platform/audio/wav_file.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace kv {

namespace sim {

// The load switch and the cable as the environment and the bench file name them: "0".."6";
// "line", "mic", "none" (any case). False, and nothing set, for anything else; the expected
// texts are for the messages.
bool ParseLoad(const QString& text, int* load);
bool ParseCable(const QString& text, SimCable* cable);
inline constexpr const char* LoadExpected = "expected 0..6";
inline constexpr const char* CableExpected = "expected line, mic or none";

// The bench file's switches: "load=<0..6>" and "cable=<line|mic|none>" lines, the last of each
// key counting; blank lines and lines starting with "#" are passed over. Every other line is
// ignored and described in *problems ("line 3 \"x\" ignored: <why>").
struct BenchSwitches {
    std::optional<int> load;
    std::optional<SimCable> cable;
};
BenchSwitches ParseBench(const QByteArray& text, QStringList* problems);

// The meter file's text: "800,00 mV rms" and a line feed.
QByteArray MeterText(double mv);

} // namespace sim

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
    audio::WavAppender tapPcm, tapVolts;

    // The bench as a technician reaches it (sim_bench.cpp): a thread of its own, so that file
    // access never holds the sample clock, polls the bench file and rewrites the meter file.
    // Its members below are its own, apart from the stop request under benchLock.
    std::thread benchThread;
    std::mutex benchLock;
    std::condition_variable benchWake;
    bool benchStop = false;
    QByteArray benchText;   // the bench file as last applied
    QString benchProblem;   // the last reason the bench file could not be read, said once
    QByteArray meterText;   // the meter file as last written
    bool meterFailed = false;
    void startBenchThread();
    void stopBenchThread();
    void benchLoop();
    void pollBenchFile();
    void writeMeterFile();
    // The fixture's switches; each takes the lock.
    void setLoad(int index);
    void setCable(SimCable cable);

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
    mutable QByteArray stateFileText;      // under lock: what the state file holds
    void loadStateFile();
    bool stateFileRefused = false; // set before the card runs: a FIFO, a device or too large, never written
    static constexpr qint64 StateFileLimit = qint64(512) * 1024 * 1024;
    std::vector<SimControlState> controls() const;
    QString stateText() const;
};

} // namespace kv
