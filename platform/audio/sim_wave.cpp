// The simulated card's waveform output and input device 0, on the card's sample clock.
#include "platform/audio/glue.h"
#include "platform/audio/sim_backend.h"
#include "platform/audio/sim_card_impl.h"
#include "platform/audio/wave_device.h"

namespace kv::sim {
namespace {

using Device = SimCard::Impl::Device;

// Output or input device 0 of the card (`output_` picks it). The front end has checked every
// call; every call holds the card's lock.
class SimWaveDevice final : public audio::WaveDevice {
public:
    // Holding the shared pointer keeps the card's state in memory for as long as this device
    // object exists.
    SimWaveDevice(std::shared_ptr<SimCard::Impl> card, bool output) : card_(std::move(card)), output_(output) {}
    ~SimWaveDevice() override
    {
        // The slot may by now belong to another device object, or this one may never have opened
        // it, so only the owner closes it.
        std::lock_guard lk(card_->lock);
        if (mine())
            closeLocked();
    }

    bool Open(const WaveFormat& f, std::shared_ptr<Event> done, QString& error) override
    {
        std::lock_guard lk(card_->lock);
        // Brings the clock up to now first, so the time already passed is run with the state that
        // held then, not with the new one.
        card_->catchUp();
        // Checked before the busy test, so a set fault counts as struck even while the device is
        // open.
        bool& fault = output_ ? card_->faults.waveOutOpen : card_->faults.waveInOpen;
        if (fault) {
            ++card_->struck;
            error = QStringLiteral("simulated open failure");
            return false;
        }
        if (dev().open) {
            error = QStringLiteral("device busy");
            return false;
        }
        Device& d = dev();
        // Clears the queue, head offset and started flag of an earlier open.
        d = Device{};
        d.open = true;
        d.format = f;
        d.event = std::move(done);
        d.owner = this;
        if (output_) {
            // The PCM tap starts afresh at every open, in this open's format.
            if (!card_->options.tapPcmFile.empty())
                card_->tapPcm.Start(card_->options.tapPcmFile, f.bits == 8 ? audio::WavAppender::Kind::Pcm8 : audio::WavAppender::Kind::Pcm16);
            // Unlike the PCM tap, the volts tap stays open across opens, so later ones append to
            // the same run.
            if (!card_->options.tapFile.empty() && !card_->tapVolts.IsOpen())
                card_->tapVolts.Start(card_->options.tapFile, audio::WavAppender::Kind::Float32);
        }
        card_->startClockThread();
        // This signal comes without a finished buffer, so a waiter has to look at the headers'
        // flags, not count wakes. The event must not be null here.
        audio::detail::SignalEvent(*d.event);
        return true;
    }

    void Queue(WaveHeader& h) override
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (!mine())
            return;
        // Only the pointer is kept: the header has to stay alive until it is marked Done.
        dev().queue.push_back(&h);
        auto& log = card_->log;
        log.push_back({output_ ? SimBufferLogEntry::Out : SimBufferLogEntry::In, card_->position, h.length, dev().format.bits});
        if (log.size() > SimBufferLogLimit) // oldest dropped
            log.pop_front();
        card_->notifyClock();
    }

    void Start() override
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        // Only input waits for Start; for output the call changes nothing.
        if (output_ || !mine())
            return;
        dev().started = true;
        card_->notifyClock();
    }

    void Reset() override
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (mine())
            resetLocked();
    }

    void Close() override
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (mine())
            closeLocked();
    }

private:
    Device& dev() { return output_ ? card_->out : card_->in; }
    // The owner test makes calls from a device object that lost or never had the slot do nothing.
    bool mine() { return dev().open && dev().owner == this; }

    void resetLocked()
    {
        Device& d = dev();
        bool any = !d.queue.empty();
        bool first = true;
        for (WaveHeader* h : d.queue) {
            // Only the head can be partly filled: with three input buffers queued and 1000 bytes
            // in the first, they report 1000, 0 and 0.
            if (!output_)
                h->bytesRecorded.store(first ? d.offset : 0);
            first = false;
            // Must be the last access to the header, as its user may reuse it once Done shows. The
            // release order makes the byte count visible to a reader that loads the flags with
            // acquire.
            h->flags.store((h->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
        }
        d.queue.clear();
        d.offset = 0;
        d.started = false;
        if (output_) {
            card_->tapPcm.Flush();
            card_->tapVolts.Flush();
        }
        // One signal covers all the buffers handed back; an empty queue gives none.
        if (any && d.event)
            audio::detail::SignalEvent(*d.event);
        card_->notifyClock();
    }

    void closeLocked()
    {
        // Has to run before the slot is cleared, or queued headers would never be marked Done.
        resetLocked();
        if (output_) {
            card_->tapPcm.Close();
            card_->tapVolts.Flush();
        }
        // Also drops the event and the owner, so a second close finds the slot not its own and
        // does nothing.
        dev() = Device{};
    }

    std::shared_ptr<SimCard::Impl> card_;
    bool output_;
};

} // namespace

std::unique_ptr<WaveOut> CreateWaveOut(const std::shared_ptr<SimCard::Impl>& card)
{
    return audio::CheckedWaveOut(std::make_unique<SimWaveDevice>(card, true));
}
std::unique_ptr<WaveIn> CreateWaveIn(const std::shared_ptr<SimCard::Impl>& card)
{
    return audio::CheckedWaveIn(std::make_unique<SimWaveDevice>(card, false));
}

namespace {

class SimBackend final : public audio::Backend {
public:
    explicit SimBackend(const SimOptions& o) : card_(o) {}
    audio::BackendKind Kind() const override { return audio::BackendKind::Sim; }
    std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices() override { return sim::OpenMixerDevices(card_.impl()); }
    // The sim:: prefix is needed because the member of the same name hides the free function.
    std::unique_ptr<WaveOut> CreateWaveOut() override { return sim::CreateWaveOut(card_.impl()); }
    std::unique_ptr<WaveIn> CreateWaveIn() override { return sim::CreateWaveIn(card_.impl()); }
    SimCard& card() { return card_; }

private:
    SimCard card_;
};

} // namespace

std::unique_ptr<audio::Backend> MakeBackend(const SimOptions& options) { return std::make_unique<SimBackend>(options); }

SimCard* CardOf(audio::Backend& backend)
{
    // Gives null for a backend of another kind; otherwise the card belongs to the backend and the
    // pointer is good only while that lives.
    auto* b = dynamic_cast<SimBackend*>(&backend);
    return b ? &b->card() : nullptr;
}

} // namespace kv::sim
