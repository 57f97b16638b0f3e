#pragma once
// The simulated bench card: a loopback bench made of the card (mixer device(s), waveform output
// and input device 0), a load switch, a calibration cable and a reference meter. It is a real
// backend: the program and the tests reach it through mixer.h / wave.h like any card; this
// header adds the fixture (what a test sets up) and the probes (what a test reads back).
//
// The one card of the process is kv::audio::CurrentSimCard() (audio_system.h) while the sim
// backend is current; kv::audio::Use(BackendKind::Sim) replaces it with a fresh card in its
// initial state (tests do this in their fixture).
//
// Mixer tree (device 0 "Sim Loopback [virtual]"):
//   dest 0 speakers "Speakers": 0 VOLUME "Master Volume", 1 MUTE "Master Mute", 2 BASS "Bass",
//     3 TREBLE "Treble", 4 ONOFF "Digital Only"; connections 0 wave-out "Wave",
//     1 microphone "Microphone", 2 line "Line In", each 0 VOLUME "Volume", 1 MUTE "Mute".
//   dest 1 wave-in "Recording": 0 MUX "Recording Source"; connections 0 wave-out "Wave Out Mix",
//     1 microphone "Microphone", 2 line "Line In", each 0 VOLUME "Volume"; the microphone also
//     1 ONOFF "+20dB Boost".
//   Variants: Split (device 0 "Sim Card Playback" = speakers, device 1 "Sim Card Capture" =
//   wave-in), Cyrillic (Russian names), NoDevice.
//
// Signal chain per sample, when it is played or captured (a control write reaches the next
// sample): fader gain dB = -1.5 x (31 - floor(v / 2048)), mute = silence; a full-scale sine
// (peak 32767) is 1000 mV rms at the jack; 150 Ohm source into the load; the cable takes the
// load voltage to the line input (full scale 1000 mV rms) or the microphone input (100 mV rms,
// x10 with "+20dB Boost"); "Wave Out Mix" taps the digital wave mix before the master; only the
// selected source reaches the converter (round half to even, clip; 8 bit = 128 + round(v/256)).
//
// Environment (read when the card is created; formats in docs/audio.md):
//   KOLVANE_SIM_TREE=single|split|cyrillic|none  KOLVANE_SIM_LOAD=0..6  KOLVANE_SIM_CABLE=line|mic|none
//   KOLVANE_SIM_INPUT=<sound file (libsndfile) of volts at the jack, first channel, looped>
//   KOLVANE_SIM_TAP=<float WAV, volts at the load>  KOLVANE_SIM_TAP_PCM=<WAV, PCM as written>
//   KOLVANE_SIM_STATE=<text file of the control values>  KOLVANE_SIM_FAIL=<list, see SimFaults>
//   KOLVANE_SIM_METER=<text file the meter's reading is shown in, "800,00 mV rms">
//   KOLVANE_SIM_BENCH=<text file of switches, "load=3", "cable=mic", followed while running>
//
// Threads: every member is thread-safe (one lock inside); the card's sample clock runs on its
// own thread and completes buffers there.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

enum class SimTree { Single, Split, Cyrillic, NoDevice };
enum class SimCable { Line, Mic, None };

// Load switch positions: no load, 10 k, 1.5 k, 600, 150, 75, 50 Ohm.
inline constexpr int SimLoadCount = 7;
inline constexpr double SimLoadOhms[SimLoadCount] = {0, 10000, 1500, 600, 150, 75, 50}; // 0 = none
inline constexpr double SimSourceOhms = 150.0;
inline constexpr uint32_t SimRate = 44100;

// Fault switches. KOLVANE_SIM_FAIL is a comma list of: out (waveform output open), in (waveform
// input open), mixer (every mixer control access), mixer:N (mixer access fails after N good ones).
struct SimFaults {
    bool waveOutOpen = false;
    bool waveInOpen = false;
    bool mixerAccess = false;
    int mixerAccessAfter = 0; // with mixerAccess: this many accesses succeed first
};

struct SimOptions {
    SimTree tree = SimTree::Single;
    int load = 0;
    SimCable cable = SimCable::Line;
    SimFaults faults;
    std::string inputFile;  // KOLVANE_SIM_INPUT
    std::string tapFile;    // KOLVANE_SIM_TAP
    std::string tapPcmFile; // KOLVANE_SIM_TAP_PCM
    std::string stateFile;  // KOLVANE_SIM_STATE
    std::string meterFile;  // KOLVANE_SIM_METER
    std::string benchFile;  // KOLVANE_SIM_BENCH
    bool manualClock = false; // tests: the clock moves only by Advance()

    // From the KOLVANE_SIM_* variables; unknown values keep the default and are reported in
    // *warnings (one line each) when given.
    static SimOptions FromEnvironment(QString* warnings = nullptr);
};

// One line of the buffer log: a buffer written to the output or added to the input. The log
// keeps the last SimBufferLogLimit lines (tests look at the last few), so a card that runs all
// day holds no more than that.
inline constexpr std::size_t SimBufferLogLimit = 4096;
struct SimBufferLogEntry {
    enum Direction { Out, In } direction = Out;
    int64_t samplePosition = 0; // card clock when it was written/added
    uint32_t bytes = 0;
    uint16_t bits = 16;
};

// A control as the probes see it: its address and current value.
struct SimControlState {
    int device = 0, dest = 0, conn = -1, ctl = 0; // conn -1 = destination's own control
    QString path; // "Speakers / - / Master Volume"
    int value = 0;
};

class SimCard {
public:
    explicit SimCard(const SimOptions& options = {});
    ~SimCard();
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    const SimOptions& Options() const;

    // --- fixture -------------------------------------------------------------------------
    // The bench file (SimOptions::benchFile) sets the load and the cable through these too.
    void SetLoad(int index); // 0..6, out of range ignored
    int Load() const;
    void SetCable(SimCable cable);
    SimCable Cable() const;
    // Volts at the jack in place of the loopback, looped from the start; empty = loopback.
    void SetInputSignal(std::vector<float> volts);
    // Gaussian noise of this rms and a DC offset, both in 16-bit LSB, added at the converter.
    void SetNoise(double rmsLsb, uint32_t seed = 1);
    void SetDcOffset(double lsb);
    void SetFaults(const SimFaults& faults);
    SimFaults Faults() const;
    // Faults that actually struck since the card was made: a test that set a fault and never
    // saw it strike should fail.
    int FaultsStruck() const;

    // --- sample clock --------------------------------------------------------------------
    // Samples since the card was created on its clock (44100/s, times the time scale).
    int64_t SamplePosition() const;
    // Manual clock only: play/capture this many samples now, completing buffers synchronously.
    void Advance(int64_t samples);

    // --- probes --------------------------------------------------------------------------
    // The reference meter: rms voltage at the load in mV over the last 100 ms played (0 before).
    double MeterMv() const;
    // Recording of the output since StartRecording: PCM bytes as written (in the open's format)
    // and volts at the load, one per sample played (silence included while the output is open).
    void StartRecording();
    void StopRecording();
    std::string RecordedPcm() const;
    std::vector<float> RecordedVolts() const;
    std::vector<SimBufferLogEntry> BufferLog() const;
    void ClearBufferLog();
    // Direct control access, as another program would change the card: no faults apply, and
    // open mixer components are notified of a change like for any other.
    std::optional<int> ControlValue(int device, int dest, int conn, int ctl) const;
    bool SetControlValue(int device, int dest, int conn, int ctl, int value);
    std::vector<SimControlState> Controls() const;
    // The state file's text: one "D<device> <dest> / <conn or -> / <control> = <value>" a line.
    QString StateText() const;
    // Back to the initial control values of the tree.
    void ResetControls();

    struct Impl; // shared with the card's devices (sim_card_impl.h)
    const std::shared_ptr<Impl>& impl() const { return d; }

private:
    std::shared_ptr<Impl> d;
};

} // namespace kv
