// ALSA waveform devices: output and input device 0 on a PCM, normally the own PCM of the card
// whose mixer the program binds (alsa_backend.h). One worker thread per open device does every
// PCM call after the open; the owner's calls only queue work and, for Reset and Close, wait until
// the worker has done it. A PCM that fails for good (card unplugged) keeps completing buffers at
// the sample rate, silent, so that no audio thread waits forever on its event.
#include "platform/audio/alsa_backend.h"
#include "platform/audio/alsa_check.h"
#include "platform/audio/glue.h"
#include "platform/audio/wave_device.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::alsa {
namespace {

// The front end (wave_device.h) has checked every call before it gets here.
class AlsaWave final : public audio::WaveDevice {
public:
    AlsaWave(std::string pcm, snd_config_t* config, bool capture) : name_(std::move(pcm)), config_(config), capture_(capture) {}
    ~AlsaWave() override
    {
        if (pcm_)
            Close();
    }

    bool Open(const WaveFormat& f, std::shared_ptr<Event> done, QString& error) override
    {
        if (name_.empty()) {
            error = QStringLiteral("no sound card for this device");
            return false;
        }
        snd_pcm_stream_t stream = capture_ ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
        // Non-blocking open: a busy card is an immediate failure, never a wait.
        int rc = config_ ? KV_ALSA(&error, snd_pcm_open_lconf(&pcm_, name_.c_str(), stream, SND_PCM_NONBLOCK, config_))
                         : KV_ALSA(&error, snd_pcm_open(&pcm_, name_.c_str(), stream, SND_PCM_NONBLOCK));
        if (rc < 0) {
            pcm_ = nullptr;
            if (rc == -EBUSY)
                warnBusy();
            return false;
        }
        if (!configure(f, error)) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
            return false;
        }
        format_ = f;
        event_ = std::move(done);
        {
            std::lock_guard lk(m_);
            stop_ = resetReq_ = started_ = startReq_ = broken_ = false;
            queue_.clear();
            offset_ = 0;
        }
        worker_ = std::thread([this] { capture_ ? captureLoop() : playLoop(); });
        audio::detail::SignalEvent(*event_);
        return true;
    }

    void Queue(WaveHeader& h) override
    {
        std::lock_guard lk(m_);
        queue_.push_back(&h);
        cv_.notify_all();
    }

    void Start() override
    {
        std::lock_guard lk(m_);
        if (!started_)
            startReq_ = true;
        started_ = true;
        cv_.notify_all();
    }

    void Reset() override
    {
        std::unique_lock lk(m_);
        resetReq_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return !resetReq_; });
    }

    void Close() override
    {
        Reset();
        {
            std::lock_guard lk(m_);
            stop_ = true;
            cv_.notify_all();
        }
        worker_.join();
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        event_.reset();
    }

private:
    std::string name_;
    snd_config_t* config_;
    bool capture_;
    snd_pcm_t* pcm_ = nullptr; // owner thread opens/closes; the worker uses it in between
    WaveFormat format_;
    std::shared_ptr<Event> event_;
    QString workerError_; // worker thread: last PCM failure (kept for a debugger / log)

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<WaveHeader*> queue_;
    uint32_t offset_ = 0;
    bool stop_ = false, resetReq_ = false, started_ = false, startReq_ = false, broken_ = false;
    std::thread worker_;

    // The user sees only the program's "cannot open" message; this says why and what to do.
    void warnBusy() const
    {
        qWarning("%s %s is busy: another program holds the card, most often a sound server (PipeWire, PulseAudio). "
                 "Let it release the card (stop what plays through it; PipeWire and PulseAudio close an idle card after "
                 "a few seconds), or set KOLVANE_ALSA_PCM=default to go through the server, whose volume, mixing and "
                 "resampling the calibration does not cover. See docs/audio.md.",
                 capture_ ? "Recording PCM" : "Playback PCM", name_.c_str());
    }

    bool configure(const WaveFormat& f, QString& error)
    {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        if (KV_ALSA(&error, snd_pcm_hw_params_any(pcm_, hw)) < 0 ||
            KV_ALSA(&error, snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
            KV_ALSA(&error, snd_pcm_hw_params_set_format(pcm_, hw, f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE)) < 0 ||
            KV_ALSA(&error, snd_pcm_hw_params_set_channels(pcm_, hw, 1)) < 0)
            return false;
        unsigned rate = f.rate;
        if (KV_ALSA(&error, snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr)) < 0)
            return false;
        if (rate != f.rate) {
            error = QStringLiteral("the card refuses %1 Hz (it offers %2 Hz)").arg(f.rate).arg(rate);
            return false;
        }
        // About 100 ms in the card, in quarters: small enough that a finished buffer is heard
        // soon after, large enough for a busy machine.
        unsigned buffer = 100000, period = 25000;
        KV_ALSA(nullptr, snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer, nullptr));
        KV_ALSA(nullptr, snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period, nullptr));
        if (KV_ALSA(&error, snd_pcm_hw_params(pcm_, hw)) < 0)
            return false;
        snd_pcm_uframes_t periodFrames = 0;
        snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr);
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        if (KV_ALSA(&error, snd_pcm_sw_params_current(pcm_, sw)) >= 0) {
            if (!capture_)
                KV_ALSA(nullptr, snd_pcm_sw_params_set_start_threshold(pcm_, sw, std::max<snd_pcm_uframes_t>(1, periodFrames)));
            KV_ALSA(nullptr, snd_pcm_sw_params(pcm_, sw));
        }
        return true;
    }

    uint32_t frameBytes() const { return format_.BlockAlign(); }

    // Worker, lock held: everything queued returns done.
    void returnAll()
    {
        bool any = !queue_.empty();
        bool first = true;
        for (WaveHeader* h : queue_) {
            if (capture_)
                h->bytesRecorded.store(first ? offset_ : 0);
            first = false;
            h->flags.store((h->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
        }
        queue_.clear();
        offset_ = 0;
        if (any)
            audio::detail::SignalEvent(*event_);
    }

    // Worker, lock held: the head has `frames` more frames; finish it when full.
    void advanceHead(long frames)
    {
        WaveHeader* h = queue_.front();
        offset_ += uint32_t(frames) * frameBytes();
        if (capture_)
            h->bytesRecorded.store(offset_);
        if (h->length - offset_ < frameBytes()) {
            queue_.pop_front();
            offset_ = 0;
            if (capture_)
                h->recordedEndNs.store(WaveClockNs(), std::memory_order_relaxed);
            h->flags.store((h->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
            audio::detail::SignalEvent(*event_);
        }
    }

    // Worker, lock held: a head with less than a frame left (an empty header) would never be
    // advanced by a transfer; it is finished at once. True when one was.
    bool finishEmptyHeads()
    {
        bool any = false;
        while (!queue_.empty() && queue_.front()->length - offset_ < frameBytes()) {
            WaveHeader* h = queue_.front();
            queue_.pop_front();
            if (capture_)
                h->bytesRecorded.store(offset_);
            offset_ = 0;
            h->flags.store((h->flags.load() & ~WaveHeader::InQueue) | WaveHeader::Done, std::memory_order_release);
            any = true;
        }
        if (any)
            audio::detail::SignalEvent(*event_);
        return any;
    }

    // Worker: the PCM failed for good; stand in for it at the sample rate.
    void breakDown(int rc)
    {
        KV_ALSA(&workerError_, rc);
        broken_ = true;
    }

    // Worker, lock held: a broken PCM "plays" or "records" silence for up to 20 ms.
    void limp(std::unique_lock<std::mutex>& lk)
    {
        auto t0 = std::chrono::steady_clock::now();
        cv_.wait_for(lk, std::chrono::milliseconds(20), [this] { return stop_ || resetReq_; });
        if (stop_ || resetReq_ || queue_.empty())
            return;
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        long frames = std::max(1L, long(secs * format_.rate));
        WaveHeader* h = queue_.front();
        long left = long((h->length - offset_) / frameBytes());
        frames = std::min(frames, left);
        if (capture_)
            std::memset(static_cast<uint8_t*>(h->data) + offset_, format_.bits == 8 ? 128 : 0, size_t(frames) * frameBytes());
        advanceHead(frames);
    }

    void playLoop()
    {
        std::unique_lock lk(m_);
        while (!stop_) {
            if (resetReq_) {
                lk.unlock();
                if (!broken_) {
                    snd_pcm_drop(pcm_);
                    snd_pcm_prepare(pcm_);
                }
                lk.lock();
                returnAll();
                resetReq_ = false;
                cv_.notify_all();
                continue;
            }
            finishEmptyHeads();
            if (queue_.empty()) {
                cv_.wait(lk); // the card runs dry meanwhile: an underrun, recovered at the next write
                continue;
            }
            if (broken_) {
                limp(lk);
                continue;
            }
            WaveHeader* h = queue_.front();
            const uint8_t* p = static_cast<const uint8_t*>(h->data) + offset_;
            long frames = long((h->length - offset_) / frameBytes());
            lk.unlock();
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, snd_pcm_uframes_t(frames));
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm_, 20);
            } else if (n < 0) {
                // Underrun (-EPIPE) or suspend (-ESTRPIPE): recover once, no recursion.
                int rc = snd_pcm_recover(pcm_, int(n), 1);
                if (rc < 0)
                    breakDown(rc);
            }
            lk.lock();
            if (n > 0 && !queue_.empty() && queue_.front() == h)
                advanceHead(long(n));
        }
    }

    void captureLoop()
    {
        std::vector<uint8_t> scratch(4096);
        std::unique_lock lk(m_);
        while (!stop_) {
            if (resetReq_) {
                lk.unlock();
                if (!broken_) {
                    snd_pcm_drop(pcm_);
                    snd_pcm_prepare(pcm_);
                }
                lk.lock();
                returnAll();
                started_ = startReq_ = false;
                resetReq_ = false;
                cv_.notify_all();
                continue;
            }
            if (!started_) {
                cv_.wait(lk);
                continue;
            }
            finishEmptyHeads();
            if (broken_) {
                if (queue_.empty())
                    cv_.wait_for(lk, std::chrono::milliseconds(20));
                else
                    limp(lk);
                continue;
            }
            bool startNow = startReq_;
            startReq_ = false;
            // Samples that arrive while no buffer is queued are read into scratch and dropped.
            WaveHeader* h = queue_.empty() ? nullptr : queue_.front();
            uint8_t* p = h ? static_cast<uint8_t*>(h->data) + offset_ : scratch.data();
            long frames = h ? long((h->length - offset_) / frameBytes()) : long(scratch.size() / frameBytes());
            lk.unlock();
            if (startNow) {
                int rc = snd_pcm_start(pcm_);
                if (rc < 0 && rc != -EBADFD && snd_pcm_recover(pcm_, rc, 1) < 0)
                    breakDown(rc);
            }
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_, p, snd_pcm_uframes_t(frames));
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm_, 20);
            } else if (n < 0) {
                // Overrun: samples were lost; recover once and record on.
                int rc = snd_pcm_recover(pcm_, int(n), 1);
                if (rc < 0 || snd_pcm_start(pcm_) < 0) {
                    if (rc < 0)
                        breakDown(rc);
                }
            }
            lk.lock();
            if (n > 0 && h && !queue_.empty() && queue_.front() == h)
                advanceHead(long(n));
        }
    }
};

} // namespace

std::unique_ptr<WaveOut> CreateWaveOut(const std::string& pcm, snd_config_t* config)
{
    return audio::CheckedWaveOut(std::make_unique<AlsaWave>(pcm, config, false));
}
std::unique_ptr<WaveIn> CreateWaveIn(const std::string& pcm, snd_config_t* config)
{
    return audio::CheckedWaveIn(std::make_unique<AlsaWave>(pcm, config, true));
}

} // namespace kv::alsa
