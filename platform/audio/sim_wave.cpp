// The simulated card's waveform output and input device 0, on the card's sample clock.
#include "platform/audio/glue.h"
#include "platform/audio/sim_backend.h"
#include "platform/audio/sim_card_impl.h"

namespace kv::sim {
namespace {

using Device = SimCard::Impl::Device;

// What output and input share: open/close, header bookkeeping, reset. `dir` picks the card's
// device (out or in); every call holds the card's lock.
class SimWaveBase {
protected:
    SimWaveBase(std::shared_ptr<SimCard::Impl> card, bool output) : card_(std::move(card)), output_(output) {}

    Device& dev() { return output_ ? card_->out : card_->in; }
    bool mine() { return dev().open && dev().owner == this; }

    bool fail(const QString& why)
    {
        error_ = why;
        return false;
    }

    bool open(const WaveFormat& f, std::shared_ptr<Event> done)
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (mine())
            return fail(QStringLiteral("already open"));
        bool& fault = output_ ? card_->faults.waveOutOpen : card_->faults.waveInOpen;
        if (fault) {
            ++card_->struck;
            return fail(QStringLiteral("simulated open failure"));
        }
        if (dev().open)
            return fail(QStringLiteral("device busy"));
        if (f.channels != 1 || f.rate != SimRate || (f.bits != 8 && f.bits != 16))
            return fail(QStringLiteral("format not supported: %1 ch, %2 Hz, %3 bit").arg(f.channels).arg(f.rate).arg(f.bits));
        if (!done)
            return fail(QStringLiteral("no completion event"));
        Device& d = dev();
        d = Device{};
        d.open = true;
        d.format = f;
        d.event = std::move(done);
        d.owner = this;
        if (output_) {
            // The PCM tap starts afresh at every open, in this open's format.
            if (!card_->options.tapPcmFile.empty())
                card_->tapPcm.Start(card_->options.tapPcmFile, f.bits == 8 ? audio::WavAppender::Kind::Pcm8 : audio::WavAppender::Kind::Pcm16);
            if (!card_->options.tapFile.empty() && !card_->tapVolts.IsOpen())
                card_->tapVolts.Start(card_->options.tapFile, audio::WavAppender::Kind::Float32);
        }
        card_->startClockThread();
        audio::detail::SignalEvent(*d.event);
        return true;
    }

    bool prepare(WaveHeader& h)
    {
        std::lock_guard lk(card_->lock);
        if (!mine())
            return fail(QStringLiteral("device not open"));
        if (h.IsQueued())
            return fail(QStringLiteral("buffer still queued"));
        if (!h.data && h.length)
            return fail(QStringLiteral("buffer without data"));
        h.flags.fetch_or(WaveHeader::Prepared);
        return true;
    }

    bool queue(WaveHeader& h)
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (!mine())
            return fail(QStringLiteral("device not open"));
        uint32_t fl = h.flags.load();
        if (!(fl & WaveHeader::Prepared))
            return fail(QStringLiteral("buffer not prepared"));
        if (fl & WaveHeader::InQueue)
            return fail(QStringLiteral("buffer already queued"));
        if (h.length % dev().format.BlockAlign() != 0)
            return fail(QStringLiteral("buffer length %1 is not a whole number of samples").arg(h.length));
        h.bytesRecorded.store(0);
        h.flags.store((fl & ~WaveHeader::Done) | WaveHeader::InQueue, std::memory_order_release);
        dev().queue.push_back(&h);
        auto& log = card_->log;
        log.push_back({output_ ? SimBufferLogEntry::Out : SimBufferLogEntry::In, card_->position, h.length, dev().format.bits});
        if (log.size() > SimCard::Impl::LogLimit)
            log.pop_front();
        card_->notifyClock();
        return true;
    }

    // Caller holds the lock.
    void resetLocked()
    {
        Device& d = dev();
        bool any = !d.queue.empty();
        bool first = true;
        for (WaveHeader* h : d.queue) {
            if (!output_)
                h->bytesRecorded.store(first ? d.offset : 0);
            first = false;
            h->flags.store((h->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
        }
        d.queue.clear();
        d.offset = 0;
        d.started = false;
        if (output_) {
            card_->tapPcm.Flush();
            card_->tapVolts.Flush();
        }
        if (any && d.event)
            audio::detail::SignalEvent(*d.event);
        card_->notifyClock();
    }

    bool reset()
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (!mine())
            return fail(QStringLiteral("device not open"));
        resetLocked();
        return true;
    }

    bool unprepare(WaveHeader& h)
    {
        std::lock_guard lk(card_->lock);
        if (h.IsQueued())
            return fail(QStringLiteral("buffer still queued"));
        h.flags.fetch_and(~uint32_t(WaveHeader::Prepared));
        return true;
    }

    bool close()
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (!mine())
            return fail(QStringLiteral("device not open"));
        resetLocked();
        if (output_) {
            card_->tapPcm.Close();
            card_->tapVolts.Flush();
        }
        dev() = Device{};
        return true;
    }

    bool isOpen() const
    {
        std::lock_guard lk(card_->lock);
        const Device& d = output_ ? card_->out : card_->in;
        return d.open && d.owner == this;
    }

    std::shared_ptr<SimCard::Impl> card_;
    bool output_;
    QString error_;
};

class SimWaveOut final : public WaveOut, SimWaveBase {
public:
    explicit SimWaveOut(std::shared_ptr<SimCard::Impl> card) : SimWaveBase(std::move(card), true) {}
    ~SimWaveOut() override
    {
        if (isOpen())
            close();
    }
    bool Open(const WaveFormat& f, std::shared_ptr<Event> done) override { return open(f, std::move(done)); }
    bool Prepare(WaveHeader& h) override { return prepare(h); }
    bool Write(WaveHeader& h) override { return queue(h); }
    bool Reset() override { return reset(); }
    bool Unprepare(WaveHeader& h) override { return unprepare(h); }
    bool Close() override { return close(); }
    bool IsOpen() const override { return isOpen(); }
    QString LastError() const override { return error_; }
};

class SimWaveIn final : public WaveIn, SimWaveBase {
public:
    explicit SimWaveIn(std::shared_ptr<SimCard::Impl> card) : SimWaveBase(std::move(card), false) {}
    ~SimWaveIn() override
    {
        if (isOpen())
            close();
    }
    bool Open(const WaveFormat& f, std::shared_ptr<Event> done) override { return open(f, std::move(done)); }
    bool Prepare(WaveHeader& h) override { return prepare(h); }
    bool AddBuffer(WaveHeader& h) override { return queue(h); }
    bool Start() override
    {
        std::lock_guard lk(card_->lock);
        card_->catchUp();
        if (!mine())
            return fail(QStringLiteral("device not open"));
        dev().started = true;
        card_->notifyClock();
        return true;
    }
    bool Reset() override { return reset(); }
    bool Unprepare(WaveHeader& h) override { return unprepare(h); }
    bool Close() override { return close(); }
    bool IsOpen() const override { return isOpen(); }
    QString LastError() const override { return error_; }
};

} // namespace

std::unique_ptr<WaveOut> CreateWaveOut(const std::shared_ptr<SimCard::Impl>& card) { return std::make_unique<SimWaveOut>(card); }
std::unique_ptr<WaveIn> CreateWaveIn(const std::shared_ptr<SimCard::Impl>& card) { return std::make_unique<SimWaveIn>(card); }

namespace {

class SimBackend final : public audio::Backend {
public:
    explicit SimBackend(const SimOptions& o) : card_(o) {}
    audio::BackendKind Kind() const override { return audio::BackendKind::Sim; }
    std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices() override { return sim::OpenMixerDevices(card_.impl()); }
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
    auto* b = dynamic_cast<SimBackend*>(&backend);
    return b ? &b->card() : nullptr;
}

} // namespace kv::sim
