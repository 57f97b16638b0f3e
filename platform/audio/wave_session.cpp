/*
 * Runs a device together with the buffers and the event it uses, as one template for output and
 * input. Open builds the event, device and buffer ring in that order, and Close takes them down so
 * that the device lets go of the memory before it is freed. Between the two, callers queue buffers
 * by index and wait on the event. Failures leave their text in error_, which Close keeps.
 */
#include "platform/audio/wave_session.h"

#include "platform/audio/audio_system.h"
#include "platform/thread/event.h"

#include <limits>

namespace kv {
namespace {

// The pointer is never read: its type picks the overload, since a return type alone cannot.
std::unique_ptr<WaveOut> createDevice(WaveOut*) { return audio::CreateWaveOut(); }
std::unique_ptr<WaveIn> createDevice(WaveIn*) { return audio::CreateWaveIn(); }

bool queueOn(WaveOut& d, WaveHeader& h) { return d.Write(h); }
bool queueOn(WaveIn& d, WaveHeader& h) { return d.AddBuffer(h); }

} // namespace

template <class Device>
bool WaveSession<Device>::Open(const WaveFormat& format, int count, std::size_t bytes,
                               std::uint8_t fill)
{
    // Opening again replaces the running session, and it does so even when the arguments are then
    // refused.
    Close();
    error_.clear();
    // A header's length is 32 bits: a larger buffer would be cut short without a word.
    if (count < 0 || bytes > std::numeric_limits<std::uint32_t>::max()) {
        error_ = QStringLiteral("no such buffer ring: %1 buffers of %2 bytes").arg(count).arg(bytes);
        return false;
    }
    auto event = std::make_shared<Event>();
    std::unique_ptr<Device> device = createDevice(static_cast<Device*>(nullptr));
    if (!device) {
        error_ = QStringLiteral("no waveform device");
        return false;
    }
    // The device is still local here, so a refusal destroys it on return and the session stays
    // closed.
    if (!device->Open(format, event)) {
        error_ = device->LastError();
        return false;
    }
    // The members are set before the ring is built, because Close does nothing without device_ and
    // the failure paths below rely on it.
    device_ = std::move(device);
    event_ = std::move(event);
    bytes_ = bytes;
    try {
        // Sized before the first Prepare, so that no header is prepared and then lost to a
        // failed allocation, and no buffer moves once its header points at it.
        buffers_.resize(static_cast<std::size_t>(count));
        headers_.reserve(static_cast<std::size_t>(count));
        for (auto& b : buffers_) {
            b.assign(bytes, fill);
            auto h = std::make_unique<WaveHeader>();
            h->data = b.data();
            h->length = static_cast<std::uint32_t>(bytes);
            headers_.push_back(std::move(h));
            if (!device_->Prepare(*headers_.back())) {
                error_ = device_->LastError();
                Close();
                return false;
            }
        }
    } catch (...) {
        Close();
        throw;
    }
    return true;
}

template <class Device>
void WaveSession<Device>::Close()
{
    if (!device_)
        return;
    // The device is done with the buffers and the event before either goes.
    device_->Reset();
    // A ring may be half built: if the third Prepare fails, two headers are unprepared and the
    // third is skipped.
    for (auto& h : headers_)
        if (h->flags.load() & WaveHeader::Prepared)
            device_->Unprepare(*h);
    device_->Close();
    device_.reset();
    headers_.clear();
    buffers_.clear();
    event_.reset();
    bytes_ = 0;
}

template <class Device>
bool WaveSession<Device>::Reset()
{
    if (!device_) {
        error_ = QStringLiteral("device not open");
        return false;
    }
    if (!device_->Reset()) {
        error_ = device_->LastError();
        return false;
    }
    return true;
}

template <class Device>
bool WaveSession<Device>::queue(int i)
{
    if (!device_) {
        error_ = QStringLiteral("device not open");
        return false;
    }
    if (i < 0 || i >= Count()) {
        error_ = QStringLiteral("no buffer %1 (the ring has %2)").arg(i).arg(Count());
        return false;
    }
    if (!queueOn(*device_, Header(i))) {
        error_ = device_->LastError();
        return false;
    }
    return true;
}

template <class Device>
bool WaveSession<Device>::start()
{
    if (!device_) {
        error_ = QStringLiteral("device not open");
        return false;
    }
    // WaveOut has no Start, so for output this block is left out and start() just reports success
    // on an open device.
    if constexpr (requires(Device& d) { d.Start(); }) {
        if (!device_->Start()) {
            error_ = device_->LastError();
            return false;
        }
    }
    return true;
}

template <class Device>
void WaveSession<Device>::Wait()
{
    // Without an open session there is no event, and the call returns at once.
    if (event_)
        event_->Wait();
}

// The member bodies are in this file and the header declares these two instantiations extern, so
// another device type needs its own line here.
template class WaveSession<WaveOut>;
template class WaveSession<WaveIn>;

} // namespace kv
