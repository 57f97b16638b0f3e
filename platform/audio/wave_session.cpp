#include "platform/audio/wave_session.h"

#include "platform/audio/audio_system.h"
#include "platform/thread/event.h"

namespace kv {
namespace {

std::unique_ptr<WaveOut> createDevice(WaveOut*) { return audio::CreateWaveOut(); }
std::unique_ptr<WaveIn> createDevice(WaveIn*) { return audio::CreateWaveIn(); }

} // namespace

template <class Device>
bool WaveSession<Device>::Open(const WaveFormat& format, int count, std::size_t bytes,
                               std::uint8_t fill)
{
    Close();
    error_.clear();
    auto event = std::make_shared<Event>();
    std::unique_ptr<Device> device = createDevice(static_cast<Device*>(nullptr));
    if (!device) {
        error_ = QStringLiteral("no waveform device");
        return false;
    }
    if (!device->Open(format, event)) {
        error_ = device->LastError();
        return false;
    }
    device_ = std::move(device);
    event_ = std::move(event);
    bytes_ = bytes;
    buffers_.resize(static_cast<std::size_t>(count));
    headers_.clear();
    for (int i = 0; i < count; ++i) {
        auto& b = buffers_[static_cast<std::size_t>(i)];
        b.assign(bytes, fill);
        auto h = std::make_unique<WaveHeader>();
        h->data = b.data();
        h->length = static_cast<std::uint32_t>(bytes);
        if (!device_->Prepare(*h)) {
            error_ = device_->LastError();
            headers_.push_back(std::move(h));
            Close();
            return false;
        }
        headers_.push_back(std::move(h));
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
    return device_ && device_->Reset();
}

template <class Device>
void WaveSession<Device>::Wait()
{
    if (event_)
        event_->Wait();
}

template class WaveSession<WaveOut>;
template class WaveSession<WaveIn>;

} // namespace kv
