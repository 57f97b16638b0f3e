// User-space ALSA PCM plugins for the tests (alsa-lib's I/O plugin interface), devices that
// consume and produce everything at once, like "null":
// - kvxrun, playback only: fails with an underrun (-EPIPE) on the third transfer after every
//   prepare, and offers only the rates it is configured with;
// - kvcard, the PCM of a named card: one open per card and direction at a time, like a card's
//   hw PCM (a second open gets -EBUSY); the tests read which card each direction opened last.
//
//   pcm_type.kvxrun { lib "/path/libasound_module_ctl_kvbench.so" open "_snd_pcm_kvxrun_open" }
//   pcm.xrun { type kvxrun rate 44100 }
//   pcm_type.kvcard { lib "/path/libasound_module_ctl_kvbench.so" open "_snd_pcm_kvcard_open" }
//   pcm.plughw { @args [CARD DEV] @args.CARD { type string } @args.DEV { type integer } type kvcard card $CARD }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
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
    bool injectsUnderruns = false;
    std::string held; // kvcard: "card/direction" while open
};

std::mutex g_cardLock;
std::set<std::string> g_held;
std::string g_lastOpened[2]; // by stream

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
    if (x->injectsUnderruns && ++x->transfers == 3)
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
    if (!x->held.empty()) {
        std::lock_guard lk(g_cardLock);
        g_held.erase(x->held);
    }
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

// Creates the device for `stream` at `rate`: kvcard's when it holds a card (`held`, released at
// close), else kvxrun's.
int Create(snd_pcm_t** pcmp, const char* name, snd_pcm_stream_t stream, int mode, long rate, std::string held)
{
    auto* x = new Xrun;
    x->injectsUnderruns = held.empty();
    x->held = std::move(held);
    if (pipe2(x->fds, O_NONBLOCK | O_CLOEXEC) < 0) {
        delete x;
        return -errno;
    }
    // Always ready: the device never makes the program wait.
    if (stream == SND_PCM_STREAM_CAPTURE)
        (void)!write(x->fds[1], "x", 1);
    x->io.version = SND_PCM_IOPLUG_VERSION;
    x->io.name = "kolvane test device";
    x->io.poll_fd = stream == SND_PCM_STREAM_CAPTURE ? x->fds[0] : x->fds[1];
    x->io.poll_events = stream == SND_PCM_STREAM_CAPTURE ? POLLIN : POLLOUT;
    x->io.callback = &Callbacks;
    x->io.private_data = x;
    int err = snd_pcm_ioplug_create(&x->io, name, stream, mode);
    if (err < 0) {
        Close(&x->io);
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

bool Skipped(const char* id)
{
    return !std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint");
}

// A plugin's one parameter `key`, read by get(node) (>= 0 when it reads); false for any other
// parameter or one that does not read.
template <class Get>
bool OnlyParameter(snd_config_t* conf, const char* key, Get&& get)
{
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0 || Skipped(id))
            continue;
        if (std::strcmp(id, key) || get(n) < 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int kvxrun_underruns() { return g_underruns.load(); }

// The card that the last successful open of that direction (0 playback, 1 capture) named.
extern "C" const char* kvcard_last_opened(int capture)
{
    static thread_local std::string copy;
    std::lock_guard lk(g_cardLock);
    copy = g_lastOpened[capture ? 1 : 0];
    return copy.c_str();
}

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(kvxrun)
{
    long rate = 44100;
    if (!OnlyParameter(conf, "rate", [&](snd_config_t* n) { return snd_config_get_integer(n, &rate); }))
        return -EINVAL;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    return Create(pcmp, name, stream, mode, rate, {});
}

SND_PCM_PLUGIN_SYMBOL(kvxrun);

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(kvcard)
{
    const char* card = nullptr;
    if (!OnlyParameter(conf, "card", [&](snd_config_t* n) { return snd_config_get_string(n, &card); }))
        return -EINVAL;
    if (!card)
        return -EINVAL;
    const int dir = stream == SND_PCM_STREAM_CAPTURE ? 1 : 0;
    std::string held = std::string(card) + (dir ? "/capture" : "/playback");
    {
        std::lock_guard lk(g_cardLock);
        if (!g_held.insert(held).second)
            return -EBUSY;
    }
    int err = Create(pcmp, name, stream, mode, 44100, held);
    std::lock_guard lk(g_cardLock);
    if (err < 0)
        g_held.erase(held);
    else
        g_lastOpened[dir] = card;
    return err;
}

SND_PCM_PLUGIN_SYMBOL(kvcard);
