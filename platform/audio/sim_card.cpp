/*
 * Plays queued output buffers and fills queued input buffers on a simulated 44100 Hz sample clock,
 * passing the samples through gains worked out from the mixer values and the bench settings. The
 * state is brought up to date on demand: a public call takes the lock and catches up, the clock
 * thread does the same when a buffer falls due, and with a manual clock Advance moves the time. A
 * change that affects the sound therefore catches up first, then alters chain or values, then
 * recomputes the gains, so samples already due keep the old settings. The public methods are thin
 * locked wrappers around the shared Impl, most of whose own methods expect the lock to be held.
 */
#include "platform/audio/sim_card.h"

#include "platform/audio/glue.h"
#include "platform/audio/signal_file.h"
#include "platform/audio/sim_card_impl.h"
#include "platform/file/regular_file.h"
#include "platform/file/replace_file.h"

#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kv {

using namespace kv::sim;

namespace {

// An unset variable reads as an empty string, so callers treat unset and empty alike and keep the
// default.
QString Env(const char* name) { return QString::fromLocal8Bit(std::getenv(name) ? std::getenv(name) : ""); }

// The warnings pointer may be null when the caller does not want them; otherwise the lines add up,
// one newline after each.
void Warn(QString* warnings, const QString& line)
{
    if (warnings)
        *warnings += line + '\n';
}

} // namespace

// ----- options ------------------------------------------------------------------------------

SimOptions SimOptions::FromEnvironment(QString* warnings)
{
    // Starts from the defaults of SimOptions and overrides what parses. A bad value adds a warning
    // and leaves the default standing; it does not stop the program.
    SimOptions o;
    QString tree = Env("KOLVANE_SIM_TREE").trimmed().toLower();
    if (tree == "split")
        o.tree = SimTree::Split;
    else if (tree == "cyrillic")
        o.tree = SimTree::Cyrillic;
    else if (tree == "none")
        o.tree = SimTree::NoDevice;
    else if (!tree.isEmpty() && tree != "single")
        Warn(warnings, QStringLiteral("KOLVANE_SIM_TREE=%1: expected single, split, cyrillic or none").arg(tree));

    QString load = Env("KOLVANE_SIM_LOAD").trimmed();
    // The parsers write to their target on success alone, so rejected text leaves o.load, and
    // o.cable below, untouched.
    if (!load.isEmpty() && !ParseLoad(load, &o.load))
        Warn(warnings, QStringLiteral("KOLVANE_SIM_LOAD=%1: %2").arg(load, LoadExpected));

    QString cable = Env("KOLVANE_SIM_CABLE").trimmed();
    if (!cable.isEmpty() && !ParseCable(cable, &o.cable))
        Warn(warnings, QStringLiteral("KOLVANE_SIM_CABLE=%1: %2").arg(cable.toLower(), CableExpected));

    // Faults add up over the comma list: "out,mixer:3" makes the output fail to open and also sets
    // a mixer fault that strikes after three accesses.
    for (const QString& item : Env("KOLVANE_SIM_FAIL").split(',', Qt::SkipEmptyParts)) {
        QString it = item.trimmed().toLower();
        if (it == "out")
            o.faults.waveOutOpen = true;
        else if (it == "in")
            o.faults.waveInOpen = true;
        else if (it == "mixer")
            o.faults.mixerAccess = true;
        else if (it.startsWith("mixer:")) {
            // mid(6) skips the six characters of "mixer:". A missing, negative or non-numeric
            // count sets no fault, so a typing error does not turn into a failure from the first
            // access.
            bool ok = false;
            int n = it.mid(6).toInt(&ok);
            if (ok && n >= 0) {
                o.faults.mixerAccess = true;
                o.faults.mixerAccessAfter = n;
            } else {
                Warn(warnings, QStringLiteral("KOLVANE_SIM_FAIL: %1: expected mixer:<count>").arg(it));
            }
        } else {
            Warn(warnings, QStringLiteral("KOLVANE_SIM_FAIL: %1: expected out, in, mixer or mixer:<count>").arg(it));
        }
    }
    // Paths are taken exactly as given, without the trimming and lower-casing used for the
    // switches above. An empty path turns the feature off.
    o.inputFile = Env("KOLVANE_SIM_INPUT").toStdString();
    o.tapFile = Env("KOLVANE_SIM_TAP").toStdString();
    o.tapPcmFile = Env("KOLVANE_SIM_TAP_PCM").toStdString();
    o.stateFile = Env("KOLVANE_SIM_STATE").toStdString();
    o.meterFile = Env("KOLVANE_SIM_METER").toStdString();
    o.benchFile = Env("KOLVANE_SIM_BENCH").toStdString();
    return o;
}

// ----- the card's inside --------------------------------------------------------------------

SimCard::Impl::Impl(const SimOptions& o) : options(o), faults(o.faults)
{
    devices = TreeSpec(o.tree);
    values = InitialValues();
    // -1 marks a role that no control of this tree carries; ResetControls skips such roles.
    roleDevice.assign(RoleCount, -1);
    // Records which device carries each role, so that setValue can notify the sinks of that
    // device. Were a role present on two devices, the later one would win.
    for (size_t dev = 0; dev < devices.size(); ++dev) {
        presented.push_back(PresentedTree(devices[dev]));
        for (const auto& d : devices[dev].destinations) {
            for (const auto& c : d.controls)
                roleDevice[c.role] = int(dev);
            for (const auto& l : d.connections)
                for (const auto& c : l.controls)
                    roleDevice[c.role] = int(dev);
        }
    }
    // Starting values for the bench; a bench file read by startBenchThread below can replace them
    // before the constructor returns.
    chain.load = o.load;
    chain.cable = o.cable;
    if (!o.inputFile.empty()) {
        std::string err;
        audio::SignalFile in;
        if (audio::ReadSignalFile(o.inputFile, in, &err)) {
            // A different rate changes speed and pitch but is accepted: one second of a 48000 Hz
            // file lasts 48000 / 44100, about 1.09 s.
            if (in.rate != int(SimRate))
                qWarning("KOLVANE_SIM_INPUT: %s: %d samples/s, played as 44100 (not resampled)", o.inputFile.c_str(), in.rate);
            if (in.cut)
                qWarning("KOLVANE_SIM_INPUT: %s: only the first %lld s are used", o.inputFile.c_str(),
                         (long long)(audio::SignalFileMaxFrames / SimRate));
            external = std::move(in.volts);
        } else {
            qWarning("KOLVANE_SIM_INPUT: %s; the loopback stays", err.c_str());
        }
    }
    // Must agree with whether external holds samples: advanceTo indexes the vector and takes
    // positions modulo its size, which would divide by zero for an empty one.
    chain.externalInput = !external.empty();
    // A write killed in an earlier run may have left its temporary file beside the probe files.
    for (const std::string* file : {&o.stateFile, &o.meterFile})
        if (!file->empty())
            kv::removeStaleTempsOf(QString::fromStdString(*file), kv::LinkHandling::ReplaceLink);
    // Loading has to come before writing. The other way round, the initial values would overwrite
    // those saved by an earlier run, and stateFileRefused would not yet protect a file that must
    // not be replaced.
    loadStateFile();
    writeStateFile(); // scripts find the values from the start, not only after the first write
    // loadStateFile stores into values directly, so the gains are computed here, once for the
    // whole file.
    recomputeGains();
    // The clock is anchored after the files are read, so loading them takes no card time.
    anchorTime = Clock::now();
    anchorScale = audio::detail::TimeScale();
    // Comes last because it polls the bench file and writes the meter at once, which can catch up
    // with the clock, and then starts a thread that uses everything set above.
    startBenchThread();
}

SimCard::Impl::~Impl()
{
    // Joined before the lock is taken: the bench thread takes the same lock for the meter and the
    // switches, so joining it with the lock held could wait forever.
    stopBenchThread();
    {
        // Setting stopping under the lock closes the gap between the clock loop's test and its
        // wait; otherwise the wake-up could fall into that gap and be lost. The scope ends before
        // the join because the loop needs the lock to leave its wait.
        std::lock_guard lk(lock);
        stopping = true;
        wake.notify_all();
    }
    if (clockThread.joinable())
        clockThread.join();
}

// Copies the mixer values into the chain and derives the gains from it. RunBlock is given gains,
// not chain, so a change to chain or values is not heard until this has run. Call it with the lock
// held, after catching up.
void SimCard::Impl::recomputeGains()
{
    chain.masterVolume = values[RoleMasterVolume];
    chain.masterMute = values[RoleMasterMute];
    chain.waveVolume = values[RolePlayWaveVolume];
    chain.waveMute = values[RolePlayWaveMute];
    chain.select = values[RoleRecSelect];
    chain.recWaveVolume = values[RoleRecWaveVolume];
    chain.recMicVolume = values[RoleRecMicVolume];
    chain.recMicBoost = values[RoleRecMicBoost];
    chain.recLineVolume = values[RoleRecLineVolume];
    gains = ComputeGains(chain);
}

// Gives the sample the card should have reached by now: the anchor position plus the scaled time
// since the anchor, rounded down. With scale 2 and 0.5 s elapsed that is 0.5 * 44100 * 2 = 44100
// samples past the anchor. With a manual clock it is the present position, so catching up moves
// nothing.
int64_t SimCard::Impl::nowPosition()
{
    if (options.manualClock)
        return position;
    auto now = Clock::now();
    double scale = audio::detail::TimeScale();
    auto at = [&](double s) {
        double secs = std::chrono::duration<double>(now - anchorTime).count();
        return anchorPos + int64_t(std::floor(secs * SimRate * s));
    };
    // The time up to now is counted at the old scale. anchorPos must be set before anchorTime,
    // because the lambda reads anchorTime by reference and would otherwise see no time elapsed.
    if (scale != anchorScale) {
        // Re-anchor so that a new scale changes the pace, not the position.
        anchorPos = at(anchorScale);
        anchorTime = now;
        anchorScale = scale;
    }
    // The position must not run backwards, whatever the rounding at a re-anchoring gives.
    return std::max(position, at(anchorScale));
}

// The inverse of nowPosition under the present anchor: with scale 2, a position 44100 samples past
// the anchor falls 0.5 s after anchorTime.
SimCard::Impl::Clock::time_point SimCard::Impl::timeOfPosition(int64_t pos) const
{
    const double secs = double(pos - anchorPos) / (double(SimRate) * anchorScale);
    return anchorTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

// Time stamp for a captured buffer's end. With a manual clock a position has no place in real
// time, so the present time is given instead.
int64_t SimCard::Impl::timeOfPositionNs(int64_t pos) const
{
    if (options.manualClock)
        return WaveClockNs();
    // Where the sample clock puts that sample, however late this thread got to it.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(timeOfPosition(pos).time_since_epoch()).count();
}

// Retires heads holding less than one whole sample, such as an empty buffer or a single byte in a
// 16-bit format. advanceTo depends on this: such a head would give a block of 0 samples, and its
// loop would make no progress.
void SimCard::Impl::completeEmptyHeads()
{
    // Buffers with nothing (left) to play or fill finish as soon as they reach the head.
    bool any = false;
    while (!out.queue.empty() && out.queue.front()->length - out.offset < out.format.BlockAlign()) {
        WaveHeader* h = out.queue.front();
        out.queue.pop_front();
        out.offset = 0;
        // The header leaves the queue before Done is set, and is not touched afterwards, since its
        // owner may reuse it from that moment. The other flags are kept.
        h->flags.store((h->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
        any = true;
    }
    // One signal covers the whole batch, so a woken program has to look at all its headers, not
    // just the first.
    if (any && out.event)
        audio::detail::SignalEvent(*out.event);
    any = false;
    // Input buffers wait in the queue until capture is started, even empty ones.
    while (in.started && !in.queue.empty() && in.queue.front()->length - in.offset < in.format.BlockAlign()) {
        WaveHeader* h = in.queue.front();
        in.queue.pop_front();
        // Stored before Done is released, so a reader that sees Done with acquire order also sees
        // the final count.
        h->bytesRecorded.store(in.offset);
        in.offset = 0;
        h->flags.store((h->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
        any = true;
    }
    if (any && in.event)
        audio::detail::SignalEvent(*in.event);
}

// Moves the card from position to target in blocks of at most 1024 samples, cut short at the end
// of a head buffer or a meter block, so that those ends fall on block edges. With 1000 samples to
// go, 600 bytes left in a 16-bit output head and 100 samples missing from the meter block, the
// first block is min(1000, 300, 100) = 100. The gains stay the same throughout, and the lock must
// be held.
void SimCard::Impl::advanceTo(int64_t target)
{
    constexpr int Chunk = 1024;
    int outBuf[Chunk];
    float extBuf[Chunk];
    float volts[Chunk];
    double conv[Chunk];

    while (position < target) {
        completeEmptyHeads();
        bool playing = out.open && !out.queue.empty();
        bool capturing = in.open && in.started && !in.queue.empty();
        // The voltage is also wanted while the output is open with nothing queued, so gaps between
        // buffers appear in the tap and the recording at their true length.
        bool wantVolts = out.open && (recording || tapVolts.IsOpen());

        if (!playing && !capturing && !wantVolts) {
            // Nothing reaches a buffer: silence at the load. Jump, keeping only the meter honest.
            int64_t n = target - position;
            // A silent stretch that reaches the end of a meter block sets the reading to 0 and
            // carries over the remainder: a count of 100 plus exactly two blocks of silence leaves
            // 100.
            if (meterCount + n >= MeterBlock) {
                meterMv = 0;
                meterSum = 0;
                meterCount = int((meterCount + n) % MeterBlock);
            } else {
                // Silence adds nothing to the sum of squares, so the count alone moves.
                meterCount += int(n);
            }
            // The outside signal runs on in card time whether or not it is captured, and starts
            // over at its end, so what a capture hears depends on when it begins.
            if (chain.externalInput)
                externalPos = size_t((externalPos + uint64_t(n)) % external.size());
            position = target;
            break;
        }

        int n = int(std::min<int64_t>(target - position, Chunk));
        // meterCount stays below MeterBlock between blocks, so this leaves at least one sample.
        n = std::min(n, MeterBlock - meterCount);
        WaveHeader* oh = playing ? out.queue.front() : nullptr;
        int outBytes = out.format.bits / 8;
        if (oh)
            n = std::min<int>(n, int((oh->length - out.offset) / uint32_t(outBytes)));
        WaveHeader* ih = capturing ? in.queue.front() : nullptr;
        int inBytes = in.format.bits / 8;
        if (ih)
            n = std::min<int>(n, int((ih->length - in.offset) / uint32_t(inBytes)));

        // Samples are taken one after another at the width of a single sample, as one channel.
        if (oh && n > 0) {
            const uint8_t* p = static_cast<const uint8_t*>(oh->data) + out.offset;
            if (outBytes == 2)
                for (int i = 0; i < n; ++i)
                    outBuf[i] = OutSample16(p + 2 * i);
            else
                for (int i = 0; i < n; ++i)
                    outBuf[i] = OutSample8(p + i);
        }
        // Without an input buffer the outside signal is not copied; its position is just moved on
        // by n, modulo its length.
        bool useExt = chain.externalInput && ih;
        if (useExt) {
            for (int i = 0; i < n; ++i) {
                extBuf[i] = external[externalPos];
                if (++externalPos == external.size())
                    externalPos = 0;
            }
        } else if (chain.externalInput) {
            externalPos = size_t((externalPos + size_t(n)) % external.size());
        }

        // Null pointers tell RunBlock which inputs are absent and which results are not needed.
        // Its return value feeds the meter even when no voltages are kept.
        double sumSq = RunBlock(gains, oh ? outBuf : nullptr, useExt ? extBuf : nullptr, n,
                                wantVolts ? volts : nullptr, ih ? conv : nullptr);
        meterSum += sumSq;
        meterCount += n;
        // The reading is the root mean square over a full block, in millivolts: a steady 0.5 V
        // gives a sum of 0.25 * MeterBlock and so a reading of 500. Between block ends meterMv
        // keeps the last value.
        if (meterCount >= MeterBlock) {
            meterMv = std::sqrt(meterSum / MeterBlock) * 1000.0;
            meterSum = 0;
            meterCount = 0;
        }
        if (wantVolts) {
            if (tapVolts.IsOpen())
                tapVolts.Append(volts, sizeof(float) * size_t(n));
            // The limit is tested before a block is added, so the recording can exceed it by less
            // than one block.
            if (recording && recordedVolts.size() < RecordLimit)
                recordedVolts.insert(recordedVolts.end(), volts, volts + n);
        }

        if (oh) {
            const uint8_t* p = static_cast<const uint8_t*>(oh->data) + out.offset;
            size_t bytes = size_t(n) * size_t(outBytes);
            if (tapPcm.IsOpen())
                tapPcm.Append(p, bytes);
            // Takes the program's raw bytes, before the gains. The limit is in bytes here, hence
            // twice the number of samples for 16-bit sound.
            if (recording && recordedPcm.size() < RecordLimit * 2)
                recordedPcm.append(reinterpret_cast<const char*>(p), bytes);
            out.offset += uint32_t(bytes);
            // A leftover smaller than one sample ends the buffer too: of 5 bytes in 16 bits, 4 are
            // played and the last is dropped.
            if (oh->length - out.offset < uint32_t(outBytes)) {
                out.queue.pop_front();
                out.offset = 0;
                oh->flags.store((oh->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
                tapPcm.Flush();
                tapVolts.Flush();
                if (out.event)
                    audio::detail::SignalEvent(*out.event);
            }
        }
        if (ih) {
            uint8_t* p = static_cast<uint8_t*>(ih->data) + in.offset;
            // Noise and offset are added before conversion. Random numbers are drawn for captured
            // samples alone and only while noise is on, so a given seed yields the same noise for
            // the same run of captured samples.
            bool noisy = noiseRms > 0 || dcOffset != 0;
            for (int i = 0; i < n; ++i) {
                double v = conv[i];
                if (noisy)
                    v += dcOffset + (noiseRms > 0 ? noiseRms * normal(rng) : 0.0);
                if (inBytes == 2) {
                    auto s = uint16_t(Convert16(v));
                    // Written low byte first whatever the machine's byte order: -2 becomes FE FF.
                    p[2 * i] = uint8_t(s);
                    p[2 * i + 1] = uint8_t(s >> 8);
                } else {
                    p[i] = Convert8(v);
                }
            }
            in.offset += uint32_t(n * inBytes);
            // Lets progress be read while the buffer is still filling. Relaxed order is enough,
            // since the release store of Done below publishes the final count and the data.
            ih->bytesRecorded.store(in.offset, std::memory_order_relaxed);
            if (ih->length - in.offset < uint32_t(inBytes)) {
                in.queue.pop_front();
                in.offset = 0;
                // position has not moved on yet, so the buffer's end lies at position + n.
                ih->recordedEndNs.store(timeOfPositionNs(position + n), std::memory_order_relaxed);
                ih->flags.store((ih->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
                if (in.event)
                    audio::detail::SignalEvent(*in.event);
            }
        }
        position += n;
    }
    // Also retires empty buffers queued behind the last one finished, and those found when target
    // equals position and the loop does not run.
    completeEmptyHeads();
}

// Harmless to call again: a running thread is kept. With a manual clock there is no thread, and
// Advance alone moves the time.
void SimCard::Impl::startClockThread()
{
    if (options.manualClock || clockThread.joinable())
        return;
    clockThread = std::thread([this] { clockLoop(); });
}

// Holds the lock except while waiting. Any wake-up, spurious ones included, leads back to catchUp
// and a fresh due time, so a changed queue is taken into account.
void SimCard::Impl::clockLoop()
{
    std::unique_lock lk(lock);
    while (!stopping) {
        catchUp();
        // Sleep until the next buffer is due: the output head's last sample or the input head's
        // last free sample; without one, until a device call wakes us.
        int64_t due = -1;
        // At position 1000, a 16-bit head with 882 bytes left is due at 1000 + 441 = 1441. The
        // divisor is kept at 1 or more for a format with fewer than 8 bits.
        if (out.open && !out.queue.empty()) {
            WaveHeader* h = out.queue.front();
            due = position + int64_t((h->length - out.offset) / std::max<uint32_t>(1, out.format.bits / 8u));
        }
        if (in.open && in.started && !in.queue.empty()) {
            WaveHeader* h = in.queue.front();
            int64_t d = position + int64_t((h->length - in.offset) / std::max<uint32_t>(1, in.format.bits / 8u));
            due = due < 0 ? d : std::min(due, d);
        }
        if (due < 0) {
            wake.wait(lk);
            continue;
        }
        // Wake a little past the due sample so that the floor of the position reaches it.
        wake.wait_until(lk, timeOfPosition(due) + std::chrono::microseconds(20));
    }
}

// ----- mixer side ---------------------------------------------------------------------------

const ControlSpec* SimCard::Impl::control(int device, int dest, int conn, int ctl, int* connections) const
{
    // Looks a control up by its indices and returns null when one of them is out of range. conn -1
    // means the destination's own controls, 0 and up one of its connections. The result points
    // into devices and is not a copy. The connection count is handed back because the range check
    // of a value needs it.
    if (device < 0 || size_t(device) >= devices.size())
        return nullptr;
    const auto& dests = devices[size_t(device)].destinations;
    if (dest < 0 || size_t(dest) >= dests.size())
        return nullptr;
    const auto& d = dests[size_t(dest)];
    if (connections)
        *connections = int(d.connections.size());
    const std::vector<ControlSpec>* ctls = nullptr;
    if (conn == -1)
        ctls = &d.controls;
    else if (conn >= 0 && size_t(conn) < d.connections.size())
        ctls = &d.connections[size_t(conn)].controls;
    if (!ctls || ctl < 0 || size_t(ctl) >= ctls->size())
        return nullptr;
    return &(*ctls)[size_t(ctl)];
}

bool SimCard::Impl::mixerFault(QString* error)
{
    // With mixerAccessAfter 2, two accesses pass and the third and later ones fail. Accesses are
    // counted only while the fault is set, and struck counts the failures.
    if (!faults.mixerAccess)
        return false;
    if (mixerAccesses < faults.mixerAccessAfter) {
        ++mixerAccesses;
        return false;
    }
    ++struck;
    if (error)
        *error = QStringLiteral("simulated mixer access failure");
    return true;
}

void SimCard::Impl::setValue(int role, int value)
{
    catchUp(); // samples before the write keep the old value
    // Writing the same value again notifies nobody. The sinks are called with the caller's lock
    // still held, so slow work in a sink holds up the card. The value is not range-checked here;
    // that is up to the caller.
    bool changed = values[size_t(role)] != value;
    values[size_t(role)] = value;
    recomputeGains();
    writeStateFile();
    if (changed)
        for (auto& [id, sink] : sinks)
            if (sink.first == roleDevice[size_t(role)] && sink.second)
                sink.second(uint32_t(role));
}

std::vector<SimControlState> SimCard::Impl::controls() const
{
    // The order is device, destination, the destination's own controls with "-" in the path, then
    // those of its connections. The path is also the key in the state file, so a change to its
    // form makes lines saved earlier unknown.
    std::vector<SimControlState> out;
    for (size_t dev = 0; dev < devices.size(); ++dev) {
        const auto& dests = devices[dev].destinations;
        for (size_t j = 0; j < dests.size(); ++j) {
            const auto& d = dests[j];
            for (size_t i = 0; i < d.controls.size(); ++i)
                out.push_back({int(dev), int(j), -1, int(i),
                               d.name + " / - / " + d.controls[i].control.name, values[d.controls[i].role]});
            for (size_t c = 0; c < d.connections.size(); ++c) {
                const auto& l = d.connections[c];
                for (size_t i = 0; i < l.controls.size(); ++i)
                    out.push_back({int(dev), int(j), int(c), int(i),
                                   d.name + " / " + l.name + " / " + l.controls[i].control.name,
                                   values[l.controls[i].role]});
            }
        }
    }
    return out;
}

QString SimCard::Impl::stateText() const
{
    QString text;
    for (const auto& c : controls())
        text += QStringLiteral("D%1 %2 = %3\n").arg(c.device).arg(c.path).arg(c.value);
    return text;
}

void SimCard::Impl::writeStateFile() const
{
    if (options.stateFile.empty())
        return;
    // Whole file or nothing: a script may read it at any moment; a link of that name is
    // replaced, not followed. Rewritten at every control change, so not synced, and not at a
    // write of the value a control already has (the calibration writes its input control every
    // tick, under the card's lock); a failure is told once until a write succeeds again.
    if (stateFileRefused)
        return;
    const QByteArray text = stateText().toUtf8();
    // After a failure the write is tried again even if the text is the same, since the file may
    // not hold it yet.
    if (!stateFileFailing && text == stateFileText)
        return;
    kv::WriteFailure failure;
    if (kv::replaceFile(QString::fromStdString(options.stateFile), text,
                        {kv::Durability::Unsynced, kv::LinkHandling::ReplaceLink}, &failure)) {
        stateFileFailing = false;
        // Remembered on success only, so stateFileText is what was last put in the file.
        stateFileText = text;
    } else if (!stateFileFailing) {
        stateFileFailing = true;
        qWarning("KOLVANE_SIM_STATE: \"%s\" not written, it keeps its earlier state: %s",
                 options.stateFile.c_str(),
                 failure.error == kv::NotRegularFile ? "not a regular file" : std::strerror(failure.error));
    }
}

void SimCard::Impl::loadStateFile()
{
    if (options.stateFile.empty())
        return;
    // Through the reader of named files: a FIFO would hold the start, a device never ends.
    // Such a file is not the card's state: it is neither read nor ever replaced.
    const kv::RegularFileBytes file = kv::readRegularFile(QString::fromStdString(options.stateFile), StateFileLimit);
    if (file.refusal == kv::FileRefusal::NotRegular || file.refusal == kv::FileRefusal::TooLarge) {
        stateFileRefused = true;
        const QByteArray why = file.refusal == kv::FileRefusal::TooLarge
                                   ? "larger than " + QByteArray::number(StateFileLimit / (1024 * 1024)) + " MB"
                                   : QByteArray("not a regular file (a FIFO, a device or a folder)");
        qWarning("KOLVANE_SIM_STATE: \"%s\" not read and not written: %s; the card starts from its initial values",
                 options.stateFile.c_str(), why.constData());
        return;
    }
    // Unlike the refusal above, a read failure leaves writing enabled, so the constructor then
    // tries to write the initial values. A missing file passes without a warning.
    if (file.refusal == kv::FileRefusal::Failed)
        qWarning("KOLVANE_SIM_STATE: \"%s\" not read: %s; the card starts from its initial values",
                 options.stateFile.c_str(), std::strerror(file.error));
    if (file.refusal != kv::FileRefusal::None)
        return;
    const auto all = controls();
    // A line that cannot be taken as it stands is left out whole, never bent into range: the
    // tester who wrote it learns why on standard error (a broken file warns for a few lines).
    constexpr int WarnLimit = 20;
    int ignored = 0, lineNo = 0;
    auto ignore = [&](const QString& line, const QString& why) {
        if (++ignored <= WarnLimit)
            qWarning("KOLVANE_SIM_STATE: line %d \"%s\" ignored: %s", lineNo, qPrintable(line.left(200)), qPrintable(why));
    };
    for (const QString& raw : QString::fromUtf8(file.bytes).split('\n')) {
        ++lineNo;
        QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // The last " = " is the separator, so a name may contain one itself. A line without a
        // value loses its final space to the trimming, no longer matches and is ignored.
        int eq = line.lastIndexOf(" = ");
        if (!line.startsWith('D') || eq < 0) {
            ignore(line, QStringLiteral("not a control line"));
            continue;
        }
        QString key = line.left(eq);
        std::vector<std::pair<const ControlSpec*, int>> named; // every control of that name (normally one), its connections
        // Rebuilds each control's key as stateText writes it and compares exactly, including
        // letter case.
        for (const auto& c : all) {
            if (QStringLiteral("D%1 %2").arg(c.device).arg(c.path) != key)
                continue;
            int connections = 0;
            if (const ControlSpec* cs = control(c.device, c.dest, c.conn, c.ctl, &connections))
                named.emplace_back(cs, connections);
        }
        if (named.empty()) {
            ignore(line, QStringLiteral("no such control"));
            continue;
        }
        bool ok = false;
        int value = line.mid(eq + 3).trimmed().toInt(&ok);
        auto [first, connections] = named.front();
        // A value is taken only if every control of that name accepts it; otherwise none of them
        // is changed.
        if (!ok || !std::all_of(named.begin(), named.end(), [&](const auto& n) { return ValueInRange(n.first->control.type, n.second, value); })) {
            ignore(line, QStringLiteral("the control takes %1").arg(RangeText(first->control.type, connections)));
            continue;
        }
        // Stored without setValue: the constructor writes the file and computes the gains
        // afterwards. If a control is named on several lines, the last valid one counts.
        for (const auto& n : named)
            values[n.first->role] = value;
    }
    // With 25 bad lines, 20 are reported singly and this adds "5 more".
    if (ignored > WarnLimit)
        qWarning("KOLVANE_SIM_STATE: %d more lines ignored", ignored - WarnLimit);
}

// ----- the card -----------------------------------------------------------------------------

SimCard::SimCard(const SimOptions& options) : d(std::make_shared<Impl>(options)) {}

// Gives up this object's share of the Impl. Its threads stop when the last shared_ptr is gone,
// which may be one held by a device.
SimCard::~SimCard() = default;

// The options as given at construction: SetLoad and SetCable change the chain, so Load and Cable
// give the present state.
const SimOptions& SimCard::Options() const { return d->options; }

void SimCard::Impl::setLoad(int index)
{
    // An index outside the range is ignored without notice. This method takes the lock itself,
    // because the bench thread calls it directly.
    if (index < 0 || index >= SimLoadCount)
        return;
    std::lock_guard lk(lock);
    catchUp();
    chain.load = index;
    recomputeGains();
}

void SimCard::Impl::setCable(SimCable cable)
{
    std::lock_guard lk(lock);
    catchUp();
    chain.cable = cable;
    recomputeGains();
}

void SimCard::SetLoad(int index) { d->setLoad(index); }

int SimCard::Load() const
{
    std::lock_guard lk(d->lock);
    return d->chain.load;
}

void SimCard::SetCable(SimCable cable) { d->setCable(cable); }

SimCable SimCard::Cable() const
{
    std::lock_guard lk(d->lock);
    return d->chain.cable;
}

void SimCard::SetInputSignal(std::vector<float> volts)
{
    std::lock_guard lk(d->lock);
    // Samples already due must come from the old signal, so this precedes the exchange.
    d->catchUp();
    d->external = std::move(volts);
    // The new signal may be shorter than the old position; without this, advanceTo could read past
    // its end.
    d->externalPos = 0;
    d->chain.externalInput = !d->external.empty();
    d->recomputeGains();
}

void SimCard::SetNoise(double rmsLsb, uint32_t seed)
{
    std::lock_guard lk(d->lock);
    d->catchUp();
    // A negative level counts as no noise.
    d->noiseRms = std::max(0.0, rmsLsb);
    d->rng.seed(seed);
    // The distribution may hold back a value made from the old seed; dropping it makes the same
    // seed give the same noise again.
    d->normal.reset();
}

void SimCard::SetDcOffset(double lsb)
{
    std::lock_guard lk(d->lock);
    d->catchUp();
    d->dcOffset = lsb;
}

void SimCard::SetFaults(const SimFaults& faults)
{
    std::lock_guard lk(d->lock);
    d->faults = faults;
    // The new faults count their accesses from zero, while the number already struck is kept.
    d->mixerAccesses = 0;
}

SimFaults SimCard::Faults() const
{
    std::lock_guard lk(d->lock);
    return d->faults;
}

int SimCard::FaultsStruck() const
{
    std::lock_guard lk(d->lock);
    return d->struck;
}

int64_t SimCard::SamplePosition() const
{
    std::lock_guard lk(d->lock);
    // Catching up changes the card even in this const method, as const covers the pointer d and
    // not the Impl behind it.
    d->catchUp();
    return d->position;
}

void SimCard::Advance(int64_t samples)
{
    std::lock_guard lk(d->lock);
    // Has no effect on a card that follows real time, nor for a count of zero or less.
    if (!d->options.manualClock || samples <= 0)
        return;
    d->advanceTo(d->position + samples);
}

double SimCard::MeterMv() const
{
    std::lock_guard lk(d->lock);
    d->catchUp();
    return d->meterMv;
}

void SimCard::StartRecording()
{
    std::lock_guard lk(d->lock);
    // Samples due before this call are played while recording is still off, so they stay out.
    // StopRecording catches up first for the opposite reason: what is already due still gets in.
    d->catchUp();
    d->recording = true;
    d->recordedPcm.clear();
    d->recordedVolts.clear();
}

void SimCard::StopRecording()
{
    std::lock_guard lk(d->lock);
    d->catchUp();
    d->recording = false;
}

std::string SimCard::RecordedPcm() const
{
    std::lock_guard lk(d->lock);
    d->catchUp();
    return d->recordedPcm;
}

std::vector<float> SimCard::RecordedVolts() const
{
    std::lock_guard lk(d->lock);
    d->catchUp();
    return d->recordedVolts;
}

std::vector<SimBufferLogEntry> SimCard::BufferLog() const
{
    std::lock_guard lk(d->lock);
    return {d->log.begin(), d->log.end()};
}

void SimCard::ClearBufferLog()
{
    std::lock_guard lk(d->lock);
    d->log.clear();
}

std::optional<int> SimCard::ControlValue(int device, int dest, int conn, int ctl) const
{
    std::lock_guard lk(d->lock);
    const ControlSpec* c = d->control(device, dest, conn, ctl, nullptr);
    if (!c)
        return std::nullopt;
    return d->values[c->role];
}

bool SimCard::SetControlValue(int device, int dest, int conn, int ctl, int value)
{
    std::lock_guard lk(d->lock);
    int connections = 0;
    const ControlSpec* c = d->control(device, dest, conn, ctl, &connections);
    // An unknown control or a value that ClampValue refuses gives false and leaves the card as it
    // was.
    if (!c || !ClampValue(c->control.type, connections, value))
        return false;
    d->setValue(c->role, value);
    return true;
}

std::vector<SimControlState> SimCard::Controls() const
{
    std::lock_guard lk(d->lock);
    return d->controls();
}

QString SimCard::StateText() const
{
    std::lock_guard lk(d->lock);
    return d->stateText();
}

void SimCard::ResetControls()
{
    std::lock_guard lk(d->lock);
    auto initial = InitialValues();
    // Goes through setValue role by role, so sinks hear of each value that really changes, and the
    // state file can show steps in between.
    for (int r = 0; r < RoleCount; ++r)
        if (d->roleDevice[size_t(r)] >= 0)
            d->setValue(r, initial[size_t(r)]);
}

} // namespace kv
