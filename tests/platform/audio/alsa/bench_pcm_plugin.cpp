// A user-space ALSA PCM plugin for the tests (alsa-lib's I/O plugin interface): a playback
// device that consumes everything at once, like "null", but fails with an underrun (-EPIPE) on
// the third transfer after every prepare, and offers only the rates it is configured with.
//
//   pcm_type.kvxrun { lib "/path/libasound_module_ctl_kvbench.so" open "_snd_pcm_kvxrun_open" }
//   pcm.xrun { type kvxrun rate 44100 }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_underruns{0}; // injected underruns, read by the tests

struct Xrun {
    snd_pcm_ioplug_t io{};
    int fds[2] = {-1, -1};
    snd_pcm_uframes_t pos = 0; // ring position of the "hardware"
    int transfers = 0;
    bool failNext = false;
};

Xrun* X(snd_pcm_ioplug_t* io) { return static_cast<Xrun*>(io->private_data); }

int Start(snd_pcm_ioplug_t*) { return 0; }
int Stop(snd_pcm_ioplug_t*) { return 0; }

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io)
{
    Xrun* x = X(io);
    if (x->failNext) {
        x->failNext = false;
        ++g_underruns;
        return -EPIPE;
    }
    return snd_pcm_sframes_t(x->pos % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*, snd_pcm_uframes_t, snd_pcm_uframes_t size)
{
    Xrun* x = X(io);
    x->pos += size;
    if (++x->transfers == 3)
        x->failNext = true;
    return snd_pcm_sframes_t(size);
}

int Prepare(snd_pcm_ioplug_t* io)
{
    Xrun* x = X(io);
    x->pos = 0;
    x->transfers = 0;
    return 0;
}

int Close(snd_pcm_ioplug_t* io)
{
    Xrun* x = X(io);
    close(x->fds[0]);
    close(x->fds[1]);
    delete x;
    return 0;
}

const snd_pcm_ioplug_callback_t Callbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = Start;
    cb.stop = Stop;
    cb.pointer = Pointer;
    cb.transfer = Transfer;
    cb.prepare = Prepare;
    cb.close = Close;
    return cb;
}();

} // namespace

extern "C" int kvxrun_underruns() { return g_underruns.load(); }

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(kvxrun)
{
    long rate = 44100;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
            continue;
        if (!std::strcmp(id, "rate") && snd_config_get_integer(n, &rate) >= 0)
            continue;
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    auto* x = new Xrun;
    if (pipe2(x->fds, O_NONBLOCK | O_CLOEXEC) < 0) {
        delete x;
        return -errno;
    }
    x->io.version = SND_PCM_IOPLUG_VERSION;
    x->io.name = "kolvane test underruns";
    x->io.poll_fd = x->fds[1]; // always writable: the device never makes the writer wait
    x->io.poll_events = POLLOUT;
    x->io.callback = &Callbacks;
    x->io.private_data = x;
    int err = snd_pcm_ioplug_create(&x->io, name, stream, mode);
    if (err < 0) {
        close(x->fds[0]);
        close(x->fds[1]);
        delete x;
        return err;
    }
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&x->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&x->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&x->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&x->io, SND_PCM_IOPLUG_HW_RATE, unsigned(rate), unsigned(rate))) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&x->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&x->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&x->io);
        return err;
    }
    *pcmp = x->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kvxrun);
