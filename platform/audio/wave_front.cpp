// The checks every waveform device makes, once for all backends.
#include "platform/audio/wave_device.h"
#include "platform/time/time_scale.h"

#include <atomic>

namespace kv::audio {
namespace {

// Every call on a waveform device passes through Front, which refuses a bad one by storing a text
// and returning false, and otherwise hands it to the backend it owns. CheckedOut and CheckedIn add
// no rules: they map the public output and input interfaces onto one Front each, so both
// directions share the same checks and texts. Open has to succeed before the other calls, except
// Unprepare, which looks only at the header.
class Front {
public:
    explicit Front(std::unique_ptr<WaveDevice> device) : device_(std::move(device)) {}
    // The body runs before device_ is destroyed, so the backend still gets its Close; after a
    // failed open or an earlier close there is nothing to undo.
    ~Front()
    {
        if (open_)
            device_->Close();
    }

    bool open(const WaveFormat& f, std::shared_ptr<Event> done)
    {
        if (open_)
            return fail(QStringLiteral("already open"));
        if (f.channels != 1 || f.rate != 44100 || (f.bits != 8 && f.bits != 16))
            return fail(QStringLiteral("format not supported: %1 ch, %2 Hz, %3 bit").arg(f.channels).arg(f.rate).arg(f.bits));
        if (!done)
            return fail(QStringLiteral("no completion event"));
        QString why;
        if (!device_->Open(f, std::move(done), why))
            return fail(why.isEmpty() ? QStringLiteral("the device cannot be opened") : why);
        // Stored only on success: queue() divides by this format's BlockAlign(), which the check
        // above keeps at 1 or 2, never 0.
        format_ = f;
        open_ = true;
        return true;
    }

    bool prepare(WaveHeader& h)
    {
        if (!open_)
            return fail(QStringLiteral("device not open"));
        if (h.IsQueued())
            return fail(QStringLiteral("buffer still queued"));
        // An empty header (no data, length 0) passes.
        if (!h.data && h.length)
            return fail(QStringLiteral("buffer without data"));
        h.flags.fetch_or(WaveHeader::Prepared);
        return true;
    }

    bool queue(WaveHeader& h)
    {
        if (!open_)
            return fail(QStringLiteral("device not open"));
        uint32_t fl = h.flags.load();
        // Completion leaves Prepared set, so a finished buffer can be queued again without another
        // prepare().
        if (!(fl & WaveHeader::Prepared))
            return fail(QStringLiteral("buffer not prepared"));
        if (fl & WaveHeader::InQueue)
            return fail(QStringLiteral("buffer already queued"));
        // At 16 bits a block is 2 bytes, so a length of 4411 is refused; at 8 bits every length
        // passes, and so does 0.
        if (h.length % format_.BlockAlign() != 0)
            return fail(QStringLiteral("buffer length %1 is not a whole number of samples").arg(h.length));
        h.bytesRecorded.store(0);
        h.recordedEndNs.store(0);
        // The flags must be set before Queue(), since the device's own thread may finish the
        // buffer at once and a later store would wipe its Done. A reused header goes from 0x03
        // (Done, Prepared) to 0x12 (InQueue, Prepared). The release order makes the two zeroed
        // fields visible to whoever acquires these flags.
        h.flags.store((fl & ~WaveHeader::Done) | WaveHeader::InQueue, std::memory_order_release);
        device_->Queue(h);
        return true;
    }

    bool start()
    {
        if (!open_)
            return fail(QStringLiteral("device not open"));
        device_->Start();
        return true;
    }

    bool reset()
    {
        if (!open_)
            return fail(QStringLiteral("device not open"));
        device_->Reset();
        return true;
    }

    // Needs no open device and never calls the backend, so headers can also be unprepared after
    // close().
    bool unprepare(WaveHeader& h)
    {
        if (h.IsQueued())
            return fail(QStringLiteral("buffer still queued"));
        h.flags.fetch_and(~uint32_t(WaveHeader::Prepared));
        return true;
    }

    bool close()
    {
        if (!open_)
            return fail(QStringLiteral("device not open"));
        device_->Close();
        // Cleared after the backend has closed, so a thread that sees IsOpen() false does not
        // overtake the closing.
        open_ = false;
        return true;
    }

    bool isOpen() const { return open_; }
    QString lastError() const { return error_; }

private:
    bool fail(const QString& why)
    {
        error_ = why;
        return false;
    }

    std::unique_ptr<WaveDevice> device_;
    std::atomic<bool> open_{false}; // read by IsOpen from any thread
    WaveFormat format_;
    // The text of the latest refusal; a later success does not clear it, so it means something
    // only right after a call returned false.
    QString error_;
};

class CheckedOut final : public WaveOut {
public:
    explicit CheckedOut(std::unique_ptr<WaveDevice> d) : f_(std::move(d)) {}
    bool Open(const WaveFormat& f, std::shared_ptr<Event> done) override { return f_.open(f, std::move(done)); }
    bool Prepare(WaveHeader& h) override { return f_.prepare(h); }
    bool Write(WaveHeader& h) override { return f_.queue(h); }
    bool Reset() override { return f_.reset(); }
    bool Unprepare(WaveHeader& h) override { return f_.unprepare(h); }
    bool Close() override { return f_.close(); }
    bool IsOpen() const override { return f_.isOpen(); }
    QString LastError() const override { return f_.lastError(); }

private:
    Front f_;
};

class CheckedIn final : public WaveIn {
public:
    explicit CheckedIn(std::unique_ptr<WaveDevice> d) : f_(std::move(d)) {}
    bool Open(const WaveFormat& f, std::shared_ptr<Event> done) override { return f_.open(f, std::move(done)); }
    bool Prepare(WaveHeader& h) override { return f_.prepare(h); }
    bool AddBuffer(WaveHeader& h) override { return f_.queue(h); }
    bool Start() override { return f_.start(); }
    bool Reset() override { return f_.reset(); }
    bool Unprepare(WaveHeader& h) override { return f_.unprepare(h); }
    bool Close() override { return f_.close(); }
    bool IsOpen() const override { return f_.isOpen(); }
    QString LastError() const override { return f_.lastError(); }

private:
    Front f_;
};

} // namespace

std::unique_ptr<WaveOut> CheckedWaveOut(std::unique_ptr<WaveDevice> device) { return std::make_unique<CheckedOut>(std::move(device)); }
std::unique_ptr<WaveIn> CheckedWaveIn(std::unique_ptr<WaveDevice> device) { return std::make_unique<CheckedIn>(std::move(device)); }

} // namespace kv::audio

namespace kv {

int64_t WaveClockNs() { return steadyNs(); }

} // namespace kv
