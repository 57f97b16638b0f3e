// ALSA mixer devices: a card's simple elements presented as the mixer tree of the program.
//
//   speakers (4) "Playback": "Master" volume -> VOLUME "Master Volume", its switch -> MUTE
//     "Master Mute" (inverted: ALSA's switch is "on = sounding"); "Bass"/"Treble" -> BASS/TREBLE;
//     sources "PCM" -> wave-out "Wave (PCM)", "Mic" -> microphone "Mic", "Line" -> line "Line",
//     each with its playback volume and switch (VOLUME "Volume", MUTE "Mute").
//   wave-in (7) "Recording": the capture source enumeration ("Capture Source" on AC'97-style
//     cards, "Input Source" on HD-Audio) -> MUX, one connection per item; each source's VOLUME is
//     its own capture volume when it has one, else the card's "Capture" volume; microphone
//     sources carry "Mic Boost" (a switch, or a stepped volume whose +20 dB step is "on") as
//     ONOFF "+20dB Boost". Without an enumeration the elements with a capture volume become the
//     sources, or "Capture" alone the destination's own VOLUME.
// Values map linearly onto 0..65535. The selection cannot be "none" on ALSA: clearing it leaves
// the card's choice as it is.
#include "platform/audio/alsa_backend.h"
#include "platform/audio/alsa_check.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <poll.h>

namespace kv::alsa {
namespace {

enum class Access {
    PlayVolume,
    CaptureVolume,
    PlayMute,     // MUTE = !playback switch
    Switch,       // ONOFF = the (playback or common) switch
    CaptureSwitch,
    SteppedOnOff, // ONOFF over a stepped volume: min = off, the +20 dB step = on
    Enum,         // MUX over an enumerated hctl element
};

struct Binding {
    Access how;
    snd_mixer_elem_t* elem = nullptr;     // simple element (null: removed, or Enum)
    snd_hctl_elem_t* hctlElem = nullptr;  // Enum only
    long min = 0, max = 0, on = 0;        // ranges; SteppedOnOff: the raw "on" step
    bool playbackStep = true;             // SteppedOnOff: playback (else capture) volume
};

uint32_t SourceTypeFor(const QString& item)
{
    QString u = item.toUpper();
    if (u.contains("MIC"))
        return mixer::SrcMicrophone;
    if (u.startsWith("LINE"))
        return mixer::SrcLine;
    if (u == "MIX" || u == "STEREO MIX" || u.contains("WAVE"))
        return mixer::SrcWaveOut;
    if (u.startsWith("CD"))
        return 0x1005; // compact disc
    if (u.contains("PHONE"))
        return 0x1006; // telephone
    if (u.startsWith("AUX"))
        return 0x1009; // auxiliary
    return 0x1000;     // undefined
}

long Scale(long raw, long min, long max)
{
    if (max <= min)
        return 0;
    return long(std::nearbyint(double(std::clamp(raw, min, max) - min) * 65535.0 / double(max - min)));
}

long Unscale(int v, long min, long max)
{
    v = std::clamp(v, 0, 65535);
    return min + long(std::nearbyint(double(v) * double(max - min) / 65535.0));
}

class AlsaMixerDevice final : public MixerDevice {
public:
    static std::unique_ptr<MixerDevice> Open(snd_ctl_t* ctl, QString* error)
    {
        auto dev = std::unique_ptr<AlsaMixerDevice>(new AlsaMixerDevice);
        if (!dev->load(ctl, error))
            return nullptr;
        return dev;
    }

    ~AlsaMixerDevice() override
    {
        notifiers_.clear();
        if (mixer_)
            snd_mixer_close(mixer_); // closes the attached hctl and its ctl
        if (!attached_ && hctl_)
            snd_hctl_close(hctl_); // closes the ctl
        else if (ctl_)
            snd_ctl_close(ctl_);
    }

    QString ProductName() const override { return product_; }
    const std::vector<MixerDestination>& Destinations() const override { return tree_; }

    std::optional<int> Read(int dest, int conn, int ctl, QString* error) override
    {
        const Binding* b = find(dest, conn, ctl, error);
        if (!b)
            return std::nullopt;
        refresh();
        int rc = 0;
        switch (b->how) {
        case Access::PlayVolume:
        case Access::CaptureVolume: {
            long raw = 0;
            rc = b->how == Access::PlayVolume
                     ? KV_ALSA(error, snd_mixer_selem_get_playback_volume(b->elem, SND_MIXER_SCHN_FRONT_LEFT, &raw))
                     : KV_ALSA(error, snd_mixer_selem_get_capture_volume(b->elem, SND_MIXER_SCHN_FRONT_LEFT, &raw));
            if (rc < 0)
                return std::nullopt;
            return int(Scale(raw, b->min, b->max));
        }
        case Access::PlayMute:
        case Access::Switch:
        case Access::CaptureSwitch: {
            int on = 0;
            rc = b->how == Access::CaptureSwitch
                     ? KV_ALSA(error, snd_mixer_selem_get_capture_switch(b->elem, SND_MIXER_SCHN_FRONT_LEFT, &on))
                     : KV_ALSA(error, snd_mixer_selem_get_playback_switch(b->elem, SND_MIXER_SCHN_FRONT_LEFT, &on));
            if (rc < 0)
                return std::nullopt;
            return b->how == Access::PlayMute ? (on ? 0 : 1) : (on ? 1 : 0);
        }
        case Access::SteppedOnOff: {
            long raw = 0;
            rc = b->playbackStep
                     ? KV_ALSA(error, snd_mixer_selem_get_playback_volume(b->elem, SND_MIXER_SCHN_FRONT_LEFT, &raw))
                     : KV_ALSA(error, snd_mixer_selem_get_capture_volume(b->elem, SND_MIXER_SCHN_FRONT_LEFT, &raw));
            if (rc < 0)
                return std::nullopt;
            return raw > b->min ? 1 : 0;
        }
        case Access::Enum: {
            snd_ctl_elem_value_t* val;
            snd_ctl_elem_value_alloca(&val);
            if (KV_ALSA(error, snd_hctl_elem_read(b->hctlElem, val)) < 0)
                return std::nullopt;
            return int(snd_ctl_elem_value_get_enumerated(val, 0));
        }
        }
        return std::nullopt;
    }

    bool Write(int dest, int conn, int ctl, int value, QString* error) override
    {
        const Binding* b = find(dest, conn, ctl, error);
        if (!b)
            return false;
        switch (b->how) {
        case Access::PlayVolume:
            return KV_ALSA(error, snd_mixer_selem_set_playback_volume_all(b->elem, Unscale(value, b->min, b->max))) >= 0;
        case Access::CaptureVolume:
            return KV_ALSA(error, snd_mixer_selem_set_capture_volume_all(b->elem, Unscale(value, b->min, b->max))) >= 0;
        case Access::PlayMute:
            return KV_ALSA(error, snd_mixer_selem_set_playback_switch_all(b->elem, value ? 0 : 1)) >= 0;
        case Access::Switch:
            return KV_ALSA(error, snd_mixer_selem_set_playback_switch_all(b->elem, value ? 1 : 0)) >= 0;
        case Access::CaptureSwitch:
            return KV_ALSA(error, snd_mixer_selem_set_capture_switch_all(b->elem, value ? 1 : 0)) >= 0;
        case Access::SteppedOnOff: {
            long raw = value ? b->on : b->min;
            return (b->playbackStep ? KV_ALSA(error, snd_mixer_selem_set_playback_volume_all(b->elem, raw))
                                    : KV_ALSA(error, snd_mixer_selem_set_capture_volume_all(b->elem, raw))) >= 0;
        }
        case Access::Enum: {
            int items = int(tree_[size_t(dest)].connections.size());
            if (value == -1)
                return true; // an enumeration always names one item: "none" leaves it
            if (value < 0 || value >= items) {
                *error = QStringLiteral("selection %1 names no connection").arg(value);
                return false;
            }
            snd_ctl_elem_info_t* info;
            snd_ctl_elem_info_alloca(&info);
            if (KV_ALSA(error, snd_hctl_elem_info(b->hctlElem, info)) < 0)
                return false;
            snd_ctl_elem_value_t* val;
            snd_ctl_elem_value_alloca(&val);
            for (unsigned ch = 0; ch < snd_ctl_elem_info_get_count(info); ++ch)
                snd_ctl_elem_value_set_enumerated(val, ch, unsigned(value));
            return KV_ALSA(error, snd_hctl_elem_write(b->hctlElem, val)) >= 0;
        }
        }
        return false;
    }

    void SetChangeSink(ChangeSink sink) override { sink_ = std::move(sink); }

private:
    AlsaMixerDevice() = default;

    snd_ctl_t* ctl_ = nullptr;
    snd_hctl_t* hctl_ = nullptr;
    snd_mixer_t* mixer_ = nullptr;
    bool attached_ = false;
    QString product_;
    std::vector<MixerDestination> tree_;
    // (dest, conn, ctl) -> binding; conn -1 for the destination's own controls.
    std::map<std::tuple<int, int, int>, Binding> bindings_;
    std::map<snd_mixer_elem_t*, std::vector<uint32_t>> elemIds_; // change notification
    uint32_t muxId_ = 0;
    bool haveMux_ = false;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
    ChangeSink sink_;
    uint32_t nextId_ = 1;

    const Binding* find(int dest, int conn, int ctl, QString* error)
    {
        auto it = bindings_.find({dest, conn, ctl});
        if (it == bindings_.end()) {
            *error = QStringLiteral("no such control");
            return nullptr;
        }
        if (it->second.how != Access::Enum && !it->second.elem) {
            *error = QStringLiteral("the card's element is gone");
            return nullptr;
        }
        if (it->second.how == Access::Enum) {
            // The enumeration is an hctl element: alsa-lib frees it when the card drops it, after
            // the events we see, so it is looked for in the card's list at every access.
            refresh();
            if (!hctlHas(it->second.hctlElem)) {
                it->second.hctlElem = nullptr;
                *error = QStringLiteral("the card's element is gone");
                return nullptr;
            }
        }
        return &it->second;
    }

    bool hctlHas(snd_hctl_elem_t* e) const
    {
        if (!e)
            return false;
        for (snd_hctl_elem_t* h = snd_hctl_first_elem(hctl_); h; h = snd_hctl_elem_next(h))
            if (h == e)
                return true;
        return false;
    }

    // Takes the card's pending events (another program's changes) so that reads see them.
    int refresh()
    {
        return snd_mixer_handle_events(mixer_); // -EAGAIN: nothing pending
    }

    // The notifiers' handler. A card that is gone (unplugged: -ENODEV) keeps its descriptor
    // readable for good; watching it on would spin the main loop, so it is dropped. Accesses go
    // on failing with their reason.
    void changesPending()
    {
        int rc = refresh();
        if (rc >= 0 || rc == -EAGAIN || rc == -EINTR)
            return;
        qWarning("ALSA mixer %s: change notification stopped: %s", qPrintable(product_), snd_strerror(rc));
        for (auto& n : notifiers_)
            n->setEnabled(false);
    }

    snd_mixer_elem_t* elem(const char* name, int index = 0)
    {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e))
            if (snd_mixer_selem_get_index(e) == unsigned(index) && QString::fromLatin1(snd_mixer_selem_get_name(e)) == name)
                return e;
        return nullptr;
    }

    snd_mixer_elem_t* elemStartingWith(const char* prefix)
    {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e))
            if (QString::fromLatin1(snd_mixer_selem_get_name(e)).startsWith(prefix))
                return e;
        return nullptr;
    }

    MixerControl add(int dest, int conn, int ctl, uint32_t type, const QString& name, Binding b)
    {
        MixerControl c{type, name.left(mixer::MaxLineName), nextId_++};
        if (b.elem)
            elemIds_[b.elem].push_back(c.id);
        bindings_[{dest, conn, ctl}] = b;
        return c;
    }

    // Playback volume and switch of a simple element as VOLUME/MUTE of a line.
    void addPlayback(std::vector<MixerControl>& ctls, int dest, int conn, snd_mixer_elem_t* e, const QString& volName, const QString& muteName)
    {
        if (snd_mixer_selem_has_playback_volume(e)) {
            Binding b{Access::PlayVolume, e};
            snd_mixer_selem_get_playback_volume_range(e, &b.min, &b.max);
            ctls.push_back(add(dest, conn, int(ctls.size()), mixer::CtlVolume, volName, b));
        }
        if (snd_mixer_selem_has_playback_switch(e))
            ctls.push_back(add(dest, conn, int(ctls.size()), mixer::CtlMute, muteName, Binding{Access::PlayMute, e}));
    }

    bool addCaptureVolume(std::vector<MixerControl>& ctls, int dest, int conn, snd_mixer_elem_t* e)
    {
        if (!e || !snd_mixer_selem_has_capture_volume(e))
            return false;
        Binding b{Access::CaptureVolume, e};
        snd_mixer_selem_get_capture_volume_range(e, &b.min, &b.max);
        ctls.push_back(add(dest, conn, int(ctls.size()), mixer::CtlVolume, "Volume", b));
        return true;
    }

    void addBoost(std::vector<MixerControl>& ctls, int dest, int conn)
    {
        snd_mixer_elem_t* e = elemStartingWith("Mic Boost");
        if (!e)
            return;
        Binding b{Access::Switch, e};
        if (snd_mixer_selem_has_playback_switch(e) || snd_mixer_selem_has_common_switch(e)) {
            b.how = Access::Switch;
        } else if (snd_mixer_selem_has_capture_switch(e)) {
            b.how = Access::CaptureSwitch;
        } else if (snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_capture_volume(e)) {
            b.how = Access::SteppedOnOff;
            b.playbackStep = snd_mixer_selem_has_playback_volume(e);
            if (b.playbackStep)
                snd_mixer_selem_get_playback_volume_range(e, &b.min, &b.max);
            else
                snd_mixer_selem_get_capture_volume_range(e, &b.min, &b.max);
            // The step nearest +20 dB when the card tells its dB scale, else two thirds up
            // (0..3 in 10 dB steps on HD-Audio codecs gives 2).
            b.on = b.min + long(std::nearbyint(double(b.max - b.min) * 2.0 / 3.0));
            long best = -1, bestDiff = 0;
            for (long raw = b.min; raw <= b.max; ++raw) {
                long db = 0;
                int rc = b.playbackStep ? snd_mixer_selem_ask_playback_vol_dB(e, raw, &db)
                                        : snd_mixer_selem_ask_capture_vol_dB(e, raw, &db);
                if (rc < 0) {
                    best = -1;
                    break;
                }
                long diff = std::labs(db - 2000);
                if (best < 0 || diff < bestDiff) {
                    best = raw;
                    bestDiff = diff;
                }
            }
            if (best >= 0)
                b.on = best;
            if (b.on <= b.min)
                b.on = b.max;
        } else {
            return;
        }
        ctls.push_back(add(dest, conn, int(ctls.size()), mixer::CtlOnOff, "+20dB Boost", b));
    }

    snd_hctl_elem_t* captureEnum()
    {
        for (const char* name : {"Capture Source", "Input Source"})
            for (snd_hctl_elem_t* h = snd_hctl_first_elem(hctl_); h; h = snd_hctl_elem_next(h))
                if (snd_hctl_elem_get_interface(h) == SND_CTL_ELEM_IFACE_MIXER && QString::fromLatin1(snd_hctl_elem_get_name(h)) == name) {
                    snd_ctl_elem_info_t* info;
                    snd_ctl_elem_info_alloca(&info);
                    if (snd_hctl_elem_info(h, info) >= 0 && snd_ctl_elem_info_get_type(info) == SND_CTL_ELEM_TYPE_ENUMERATED)
                        return h;
                }
        return nullptr;
    }

    bool load(snd_ctl_t* ctl, QString* error)
    {
        ctl_ = ctl;
        // Non-blocking, so that taking pending events never waits.
        KV_ALSA(nullptr, snd_ctl_nonblock(ctl_, 1));
        snd_ctl_card_info_t* info;
        snd_ctl_card_info_alloca(&info);
        if (KV_ALSA(error, snd_ctl_card_info(ctl_, info)) < 0)
            return false;
        product_ = QString::fromLocal8Bit(snd_ctl_card_info_get_name(info)).left(mixer::MaxProductName);
        if (KV_ALSA(error, snd_hctl_open_ctl(&hctl_, ctl_)) < 0)
            return false;
        ctl_ = nullptr; // owned by the hctl now
        if (KV_ALSA(error, snd_mixer_open(&mixer_, 0)) < 0)
            return false;
        if (KV_ALSA(error, snd_mixer_attach_hctl(mixer_, hctl_)) < 0)
            return false;
        attached_ = true;
        if (KV_ALSA(error, snd_mixer_selem_register(mixer_, nullptr, nullptr)) < 0)
            return false;
        if (KV_ALSA(error, snd_mixer_load(mixer_)) < 0)
            return false;
        build();
        watch();
        return true;
    }

    void build()
    {
        // Speakers.
        MixerDestination spk{mixer::DstSpeakers, "Playback", {}, {}};
        const int sd = 0;
        if (snd_mixer_elem_t* m = elem("Master"))
            addPlayback(spk.controls, sd, -1, m, "Master Volume", "Master Mute");
        for (auto [name, type] : {std::pair{"Bass", mixer::CtlBass}, std::pair{"Treble", mixer::CtlTreble}})
            if (snd_mixer_elem_t* e = elem(name); e && snd_mixer_selem_has_playback_volume(e)) {
                Binding b{Access::PlayVolume, e};
                snd_mixer_selem_get_playback_volume_range(e, &b.min, &b.max);
                spk.controls.push_back(add(sd, -1, int(spk.controls.size()), type, name, b));
            }
        struct Src {
            const char* elem;
            uint32_t type;
            const char* name;
        };
        for (const Src& s : {Src{"PCM", mixer::SrcWaveOut, "Wave (PCM)"}, Src{"Mic", mixer::SrcMicrophone, "Mic"}, Src{"Line", mixer::SrcLine, "Line"}}) {
            snd_mixer_elem_t* e = elem(s.elem);
            if (!e || !(snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e)))
                continue;
            MixerLine line{s.type, s.name, {}};
            addPlayback(line.controls, sd, int(spk.connections.size()), e, "Volume", "Mute");
            spk.connections.push_back(std::move(line));
        }
        int rd = 0;
        if (!spk.controls.empty() || !spk.connections.empty()) {
            tree_.push_back(std::move(spk));
            rd = 1;
        }

        // Recording.
        MixerDestination rec{mixer::DstWaveIn, "Recording", {}, {}};
        snd_mixer_elem_t* capture = elem("Capture");
        if (snd_hctl_elem_t* h = captureEnum()) {
            snd_ctl_elem_info_t* info;
            snd_ctl_elem_info_alloca(&info);
            snd_hctl_elem_info(h, info);
            unsigned items = snd_ctl_elem_info_get_items(info);
            Binding b{Access::Enum};
            b.hctlElem = h;
            MixerControl mux = add(rd, -1, 0, mixer::CtlMux, QString::fromLatin1(snd_hctl_elem_get_name(h)), b);
            muxId_ = mux.id;
            haveMux_ = true;
            rec.controls.push_back(mux);
            for (unsigned i = 0; i < items; ++i) {
                snd_ctl_elem_info_set_item(info, i);
                if (snd_hctl_elem_info(h, info) < 0)
                    break;
                QString item = QString::fromLatin1(snd_ctl_elem_info_get_item_name(info));
                uint32_t type = SourceTypeFor(item);
                QString name = type == mixer::SrcWaveOut && !item.toUpper().contains("WAVE") ? item + " (Wave)" : item;
                MixerLine line{type, name.left(mixer::MaxLineName), {}};
                int conn = int(rec.connections.size());
                snd_mixer_elem_t* own = elem(item.toLatin1().constData());
                if (!addCaptureVolume(line.controls, rd, conn, own))
                    addCaptureVolume(line.controls, rd, conn, capture);
                if (type == mixer::SrcMicrophone)
                    addBoost(line.controls, rd, conn);
                rec.connections.push_back(std::move(line));
            }
        } else {
            for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
                QString name = QString::fromLatin1(snd_mixer_selem_get_name(e));
                if (e == capture || name.startsWith("Mic Boost") || !snd_mixer_selem_has_capture_volume(e))
                    continue;
                MixerLine line{SourceTypeFor(name), name.left(mixer::MaxLineName), {}};
                int conn = int(rec.connections.size());
                addCaptureVolume(line.controls, rd, conn, e);
                if (line.componentType == mixer::SrcMicrophone)
                    addBoost(line.controls, rd, conn);
                rec.connections.push_back(std::move(line));
            }
            if (rec.connections.empty() && capture && snd_mixer_selem_has_capture_volume(capture)) {
                Binding b{Access::CaptureVolume, capture};
                snd_mixer_selem_get_capture_volume_range(capture, &b.min, &b.max);
                rec.controls.push_back(add(rd, -1, 0, mixer::CtlVolume, "Capture Volume", b));
            }
        }
        if (!rec.controls.empty() || !rec.connections.empty())
            tree_.push_back(std::move(rec));
    }

    static int ElemEvent(snd_mixer_elem_t* e, unsigned int mask)
    {
        auto* self = static_cast<AlsaMixerDevice*>(snd_mixer_elem_get_callback_private(e));
        if (self)
            self->elemEvent(e, mask);
        return 0;
    }

    void elemEvent(snd_mixer_elem_t* e, unsigned int mask)
    {
        if (mask == SND_CTL_EVENT_MASK_REMOVE) {
            // The card went away under us: later accesses fail cleanly instead of touching it.
            for (auto& [key, b] : bindings_)
                if (b.elem == e)
                    b.elem = nullptr;
            elemIds_.erase(e);
            return;
        }
        if (!(mask & SND_CTL_EVENT_MASK_VALUE) || !sink_)
            return;
        auto it = elemIds_.find(e);
        if (it != elemIds_.end())
            for (uint32_t id : it->second)
                sink_(id);
        // An exclusive capture switch or an enumeration is the selection seen from the elements.
        if (haveMux_ && (snd_mixer_selem_has_capture_switch_exclusive(e) || snd_mixer_selem_is_enumerated(e)))
            sink_(muxId_);
    }

    void watch()
    {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
            snd_mixer_elem_set_callback_private(e, this);
            snd_mixer_elem_set_callback(e, &AlsaMixerDevice::ElemEvent);
        }
        // Changes arrive on the mixer's poll descriptors; the notifiers run on the thread that
        // made the device (the main thread), which is where the change handler must run.
        if (!QCoreApplication::instance())
            return;
        int n = snd_mixer_poll_descriptors_count(mixer_);
        if (n <= 0)
            return;
        std::vector<pollfd> fds(static_cast<size_t>(n));
        n = snd_mixer_poll_descriptors(mixer_, fds.data(), unsigned(n));
        for (int i = 0; i < n; ++i) {
            if (!(fds[size_t(i)].events & POLLIN))
                continue;
            auto sn = std::make_unique<QSocketNotifier>(fds[size_t(i)].fd, QSocketNotifier::Read);
            QObject::connect(sn.get(), &QSocketNotifier::activated, [this] { changesPending(); });
            notifiers_.push_back(std::move(sn));
        }
    }
};

} // namespace

std::unique_ptr<MixerDevice> OpenMixerDevice(snd_ctl_t* ctl, QString* error)
{
    QString dummy;
    return AlsaMixerDevice::Open(ctl, error ? error : &dummy);
}

std::unique_ptr<MixerDevice> OpenMixerDevice(const std::string& name, snd_config_t* config, QString* error,
                                             std::string* cardId)
{
    QString dummy;
    if (!error)
        error = &dummy;
    snd_ctl_t* ctl = nullptr;
    int rc = config ? KV_ALSA(error, snd_ctl_open_lconf(&ctl, name.c_str(), SND_CTL_NONBLOCK, config))
                    : KV_ALSA(error, snd_ctl_open(&ctl, name.c_str(), SND_CTL_NONBLOCK));
    if (rc < 0)
        return nullptr;
    if (cardId) {
        snd_ctl_card_info_t* info;
        snd_ctl_card_info_alloca(&info);
        *cardId = KV_ALSA(nullptr, snd_ctl_card_info(ctl, info)) < 0 ? std::string() : snd_ctl_card_info_get_id(info);
    }
    return AlsaMixerDevice::Open(ctl, error);
}

} // namespace kv::alsa
