#include "platform/audio/signal_file.h"

#include "platform/file/regular_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kv::audio {

bool ReadSignalFile(const std::string& path, SignalFile& out, std::string* error)
{
    out = SignalFile{};
    auto fail = [&](const std::string& why) {
        if (error)
            *error = path + ": " + why;
        out = SignalFile{};
        return false;
    };
    // Opened without waiting and only when it is a regular file: a FIFO would hold the start
    // until someone writes to it, a device would never end.
    const RegularFileFd fd = openRegularFile(path.c_str());
    if (fd.refusal == FileRefusal::NotRegular)
        return fail("cannot be read as a sound file (not a regular file)");
    if (fd.fd < 0)
        return fail(std::string("cannot be read as a sound file (") + std::strerror(fd.error) + ")");
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> f(sf_open_fd(fd.fd, SFM_READ, &info, SF_TRUE), sf_close);
    if (!f)
        return fail(std::string("cannot be read as a sound file (") + sf_strerror(nullptr) + ")");
    if (info.channels < 1)
        return fail("no channels");
    out.rate = info.samplerate;
    out.channels = info.channels;
    // The frame count in a header may lie (a cut or broken file): read until the data ends.
    const sf_count_t chunk = std::max<sf_count_t>(1, 65536 / info.channels);
    std::vector<float> frames(size_t(chunk) * size_t(info.channels));
    for (;;) {
        sf_count_t left = SignalFileMaxFrames - sf_count_t(out.volts.size());
        if (left <= 0) {
            out.cut = sf_readf_float(f.get(), frames.data(), 1) > 0;
            break;
        }
        sf_count_t n = sf_readf_float(f.get(), frames.data(), std::min(chunk, left));
        if (n <= 0)
            break;
        for (sf_count_t i = 0; i < n; ++i) {
            float v = frames[size_t(i) * size_t(info.channels)];
            out.volts.push_back(std::isfinite(v) ? v : 0.0f);
        }
    }
    if (sf_error(f.get()) != SF_ERR_NO_ERROR && out.volts.empty())
        return fail(std::string("cannot be read (") + sf_strerror(f.get()) + ")");
    if (out.volts.empty())
        return fail("holds no samples");
    return true;
}

} // namespace kv::audio
