#include "proggen/prg_play.h"

#include "app/state.h"
#include "platform/audio/wave_session.h"
#include "proggen/wavfile.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

std::atomic<int> PrgBits{16};
std::atomic<std::uint32_t> PrgRate{44100};
std::atomic<std::uint16_t> PrgChannels{1};
std::atomic<std::uint32_t> PrgBufLen{0};
std::atomic<bool> PrgRepeatOn{false};
std::atomic<bool> PrgExtraBuffer{true};
PrgErrorBox PrgErrorText;

PrgBufferPlan PlanPrgBuffers(std::uint64_t D, std::uint32_t bufferBytes, bool seamless)
{
    PrgBufferPlan p;
    p.B = bufferBytes;
    if (!seamless || D == 0 || bufferBytes == 0)
        return p;
    if (D > bufferBytes && D <= 2ull * bufferBytes) {
        // The additional buffer alone would be the whole pass and be queued again while it
        // plays: the pass is one buffer instead, the two taking turns.
        p.B = static_cast<std::uint32_t>(D);
    } else if (D > bufferBytes) {
        // The pass starts with B + r bytes, after which the rest is whole buffers.
        std::uint64_t r = D % bufferBytes;
        if (r == 0)
            r = bufferBytes;
        p.E = static_cast<std::uint32_t>(bufferBytes + r);
    } else if (D < bufferBytes) {
        // A short program repeats inside each buffer: the smallest multiple of D not below B.
        const std::uint64_t copies = (bufferBytes + D - 1) / D;
        p.B = static_cast<std::uint32_t>(copies * D);
    }
    return p;
}

trprogr::trprogr(QString path) : path_(std::move(path)) {}

trprogr::~trprogr() = default;

namespace {

// The run itself; true for the normal end, false for the error end. The file and the device are
// closed (device before its event) when it returns, whichever way.
bool PlayFile(const QString& path, const std::function<bool()>& terminated)
{
    if (!QFileInfo::exists(path)) {
        PrgErrorText.Set(QString::fromUtf8(PrgErrNoFile));
        return true;
    }
    prg::WorkFile file;
    if (!file.Open(path, prg::WorkFile::Mode::ReadWrite)) {
        PrgErrorText.Set(QString::fromUtf8(PrgErrBusy));
        return false;
    }
    const int bits = PrgBits.load() == 8 ? 8 : 16;
    kv::WaveFormat format;
    format.channels = PrgChannels.load();
    format.rate = PrgRate.load();
    format.bits = static_cast<std::uint16_t>(bits);
    const std::uint32_t align = std::max<std::uint32_t>(format.BlockAlign(), 1);

    const std::int64_t S = file.Size();
    // A hand-cut file may end inside a sample: only whole samples are played.
    std::int64_t D = S - prg::WavHeaderSize;
    if (D > 0)
        D -= D % align;
    if (S < 0 || D <= 0) {
        PrgErrorText.Set(QString::fromUtf8(PrgErrTooShort));
        return false;
    }
    const std::int64_t dataEnd = prg::WavHeaderSize + D;

    const std::uint32_t samples = std::max<std::uint32_t>(PrgBufLen.load(), 1);
    const bool seamless = PrgExtraBuffer.load() && PrgRepeatOn.load();
    const PrgBufferPlan plan = PlanPrgBuffers(static_cast<std::uint64_t>(D), samples * align, seamless);
    const std::uint32_t B = plan.B;
    const std::uint32_t E = plan.E;
    PrgBufLen = B;  // bytes from now on

    const std::uint8_t silence = bits == 8 ? 128 : 0;
    kv::WaveOutSession session;
    if (!session.Open(format, E > 0 ? 3 : 2, std::max(B, E), silence)) {
        PrgErrorText.Set(QString::fromUtf8(PrgErrOpen));
        return false;
    }
    session.Header(0).length = B;
    session.Header(1).length = B;
    if (E > 0)
        session.Header(2).length = E;

    int current = E > 0 ? 2 : 0;
    int previous = -1;  // the buffer queued before the current one
    std::int64_t pos = prg::WavHeaderSize;
    int endCount = 0;
    while (!terminated()) {
        const std::uint32_t length = session.Header(current).length;
        std::uint8_t* data = session.Data(current);
        std::memset(data, silence, length);
        if (seamless && D < length) {
            for (std::uint32_t k = 0; k + D <= length; k += static_cast<std::uint32_t>(D))
                file.ReadAt(prg::WavHeaderSize, data + k, static_cast<std::size_t>(D));
            pos = dataEnd;
        } else {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::int64_t>(length, std::max<std::int64_t>(dataEnd - pos, 0)));
            const std::int64_t got = want > 0 ? file.ReadAt(pos, data, want) : 0;
            // A read that fails ends the data here, as the end of the file would.
            pos = got < 0 ? dataEnd : pos + got;
        }
        session.Write(current);
        // The event is auto-reset: completions close together read as one signal, so the
        // header tells whether the buffer before this one is back.
        while (previous >= 0 && session.Header(previous).IsQueued())
            session.Wait();
        previous = current;
        int next = current == 0 ? 1 : 0;
        if (pos >= dataEnd || endCount > 0) {
            if (PrgRepeatOn.load()) {
                pos = prg::WavHeaderSize;
                if (E > 0)
                    next = 2;
            } else {
                ++endCount;
            }
        }
        current = next;
        if (endCount >= 2)
            break;
    }
    return true;
}

}  // namespace

void trprogr::Execute()
{
    // Cleared on every way out, after the device and the file are closed.
    kv::RunningFlag running(PrgPlaying);
    PrgErrorText.Set(QString());
    if (OnStarted)
        Synchronize(OnStarted);
    const bool normal = PlayFile(path_, [this] { return Terminated(); });
    if (OnEnded)
        Synchronize([this, normal] { OnEnded(normal); });
}
