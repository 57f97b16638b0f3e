/*
 * Turns destination, connection and control indices into calls on the selected device. An access
 * first checks the indices against that device's tree, then reads or writes, and keeps the error
 * text on failure. The first write to a control also records its old value, which
 * RestoreFirstValues later puts back. The line calls find the volume or mute control by type and
 * fall back to the destination's selection control for a source without its own mute. Change
 * notices may come from any thread and are queued through an object owned by Impl.
 */
#include "platform/audio/mixer.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <map>
#include <tuple>

namespace kv {

struct Mixer::Impl {
    std::vector<std::unique_ptr<MixerDevice>> devices;
    int selected = -1;
    QString lastError;
    ChangeHandler handler;
    // (device, dest, conn, ctl) -> value before the first write, in the order first written.
    using ControlKey = std::tuple<int, int, int, int>;
    std::map<ControlKey, int> firstValues;
    std::vector<ControlKey> firstOrder; // restored backwards
    // Queued notifications die with this object: a change posted just before the component is
    // freed is dropped, not delivered to a dead handler.
    QObject context;

    // A non-null result also proves that selected names a device, so read and write may index
    // devices with it once checkControl has passed.
    const MixerDestination* destination(int dest)
    {
        if (selected < 0) {
            lastError = QStringLiteral("no mixer device");
            return nullptr;
        }
        const auto& dests = devices[size_t(selected)]->Destinations();
        if (dest < 0 || size_t(dest) >= dests.size()) {
            lastError = QStringLiteral("destination %1 does not exist").arg(dest);
            return nullptr;
        }
        return &dests[size_t(dest)];
    }

    // The controls of a line: conn -1 = the destination's own.
    const std::vector<MixerControl>* lineControls(int dest, int conn)
    {
        const MixerDestination* d = destination(dest);
        if (!d)
            return nullptr;
        if (conn == -1)
            return &d->controls;
        if (conn < 0 || size_t(conn) >= d->connections.size()) {
            lastError = QStringLiteral("connection %1 of destination %2 does not exist").arg(conn).arg(dest);
            return nullptr;
        }
        return &d->connections[size_t(conn)].controls;
    }

    bool checkControl(int dest, int conn, int ctl)
    {
        const auto* ctls = lineControls(dest, conn);
        if (!ctls)
            return false;
        if (ctl < 0 || size_t(ctl) >= ctls->size()) {
            lastError = QStringLiteral("control %1 of line %2/%3 does not exist").arg(ctl).arg(dest).arg(conn);
            return false;
        }
        return true;
    }

    // Index of the first control of that type, usable as ctl, or -1.
    static int find(const std::vector<MixerControl>& ctls, uint32_t type)
    {
        for (size_t i = 0; i < ctls.size(); ++i)
            if (ctls[i].type == type)
                return int(i);
        return -1;
    }

    // The destination's selection control: (index, type), or (-1, 0).
    static std::pair<int, uint32_t> selection(const MixerDestination& d)
    {
        for (size_t i = 0; i < d.controls.size(); ++i)
            if (d.controls[i].type == mixer::CtlMux)
                return {int(i), d.controls[i].type};
        return {-1, 0};
    }

    std::optional<int> read(int dest, int conn, int ctl)
    {
        if (!checkControl(dest, conn, ctl))
            return std::nullopt;
        QString err;
        auto v = devices[size_t(selected)]->Read(dest, conn, ctl, &err);
        if (!v)
            lastError = err;
        return v;
    }

    bool write(int dest, int conn, int ctl, int value)
    {
        if (!checkControl(dest, conn, ctl))
            return false;
        QString err;
        // The device is part of the key because the same indices can exist on several devices.
        // Example: a fader at 30000 is written 40000, then 20000; the first write stores 30000,
        // the second finds the key and skips the read, so the restore writes 30000.
        const ControlKey key{selected, dest, conn, ctl};
        if (!firstValues.count(key)) {
            // A control that cannot be read has no value to go back to: it is not written.
            auto before = devices[size_t(selected)]->Read(dest, conn, ctl, &err);
            if (!before) {
                lastError = err;
                return false;
            }
            // Recorded before the write, so the value is kept even when the write then fails.
            firstValues.emplace(key, *before);
            firstOrder.push_back(key);
        }
        if (!devices[size_t(selected)]->Write(dest, conn, ctl, value, &err)) {
            lastError = err;
            return false;
        }
        return true;
    }

    // Mute of a source without a MUTE control: its item of the selection control.
    bool writeSelection(int dest, int conn, bool on)
    {
        // Not null here: SetLineVolume, the one caller, has already looked up this destination
        // through lineControls.
        const MixerDestination* d = destination(dest);
        auto [sel, type] = selection(*d);
        if (sel < 0) {
            lastError = QStringLiteral("line %1/%2 has no mute and no selection").arg(dest).arg(conn);
            return false;
        }
        // Single choice (the only kind our backends present): all items cleared, then this
        // one set when on.
        (void)type;
        // The selection belongs to the destination, hence connection -1. For connection 2, on
        // writes 2; off writes -1, whichever connection was selected before.
        return write(dest, -1, sel, on ? conn : -1);
    }
};

Mixer::Mixer(std::vector<std::unique_ptr<MixerDevice>> devices) : d(std::make_unique<Impl>())
{
    d->devices = std::move(devices);
    if (!d->devices.empty())
        d->selected = 0;
    for (size_t i = 0; i < d->devices.size(); ++i) {
        // The sink can run on a backend thread, so it reads Impl only inside the queued call. That
        // call runs in the thread the context belongs to, the one constructing the Mixer, which
        // therefore must be the main thread.
        QPointer<QObject> ctx(&d->context);
        Impl* impl = d.get();
        int device = int(i);
        d->devices[i]->SetChangeSink([ctx, impl, device](uint32_t id) {
            // Any thread: hop to the main thread; the context guards against a freed component.
            QObject* c = ctx.data();
            if (!c)
                return;
            QMetaObject::invokeMethod(c, [ctx, impl, device, id] {
                if (ctx && impl->handler) {
                    ChangeHandler h = impl->handler; // the handler may detach itself
                    h(device, id);
                }
            }, Qt::QueuedConnection);
        });
    }
}

Mixer::~Mixer()
{
    // The sinks hold a raw pointer to Impl, so they are replaced by empty ones while it still
    // exists.
    for (auto& dev : d->devices)
        dev->SetChangeSink({});
}

int Mixer::DeviceCount() const { return int(d->devices.size()); }

bool Mixer::SelectDevice(int id)
{
    if (id < 0 || id >= DeviceCount())
        return false;
    d->selected = id;
    return true;
}

int Mixer::SelectedDevice() const { return d->selected; }

QString Mixer::ProductName() const
{
    return d->selected < 0 ? QString() : d->devices[size_t(d->selected)]->ProductName();
}

const std::vector<MixerDestination>& Mixer::Destinations() const
{
    static const std::vector<MixerDestination> none;
    return d->selected < 0 ? none : d->devices[size_t(d->selected)]->Destinations();
}

std::optional<int> Mixer::GetControlValue(int dest, int conn, int ctl) { return d->read(dest, conn, ctl); }

bool Mixer::SetControlValue(int dest, int conn, int ctl, int value) { return d->write(dest, conn, ctl, value); }

bool Mixer::SetLineVolume(int dest, int conn, int volume, int mute)
{
    const auto* ctls = d->lineControls(dest, conn);
    if (!ctls)
        return false;
    // Stops at the first failed write: a failing card is not hammered further.
    if (volume != -1) {
        // A line without a volume control counts as done: the volume is skipped and the mute is
        // still written.
        int vol = Impl::find(*ctls, mixer::CtlVolume);
        if (vol >= 0 && !d->write(dest, conn, vol, volume))
            return false;
    }
    if (mute != -1) {
        int m = Impl::find(*ctls, mixer::CtlMute);
        if (m >= 0)
            return d->write(dest, conn, m, mute ? 1 : 0);
        // A source falls back to the selection control. A destination without MUTE has no such
        // item, so the call then succeeds with no mute written, while GetLineMute fails for the
        // same line.
        if (conn >= 0)
            return d->writeSelection(dest, conn, mute != 0);
    }
    return true;
}

std::optional<bool> Mixer::GetLineMute(int dest, int conn)
{
    const auto* ctls = d->lineControls(dest, conn);
    if (!ctls)
        return std::nullopt;
    int m = Impl::find(*ctls, mixer::CtlMute);
    if (m >= 0) {
        auto v = d->read(dest, conn, m);
        if (!v)
            return std::nullopt;
        return *v == 1;
    }
    if (conn < 0) {
        d->lastError = QStringLiteral("destination %1 has no mute").arg(dest);
        return std::nullopt;
    }
    auto [sel, type] = Impl::selection(*d->destination(dest));
    if (sel < 0) {
        d->lastError = QStringLiteral("line %1/%2 has no mute and no selection").arg(dest).arg(conn);
        return std::nullopt;
    }
    (void)type;
    auto v = d->read(dest, -1, sel);
    if (!v)
        return std::nullopt;
    // With the selection at 2, connection 2 gives true and connection 1 false; at -1 every
    // connection gives false.
    return *v == conn;
}

bool Mixer::SetLineMute(int dest, int conn, bool mute) { return SetLineVolume(dest, conn, -1, mute ? 1 : 0); }

// A success does not clear the text, so it is meaningful only right after a failure.
QString Mixer::LastError() const { return d->lastError; }

bool Mixer::RestoreFirstValues()
{
    // checkControl looks at the selected device, so the loop selects the device of each key in
    // turn; the caller's choice is put back at the end.
    const int keep = d->selected;
    bool ok = true;
    for (auto k = d->firstOrder.rbegin(); k != d->firstOrder.rend() && ok; ++k) {
        const auto [device, dest, conn, ctl] = *k;
        d->selected = device;
        QString err;
        if (d->checkControl(dest, conn, ctl) && !d->devices[size_t(device)]->Write(dest, conn, ctl, d->firstValues[*k], &err)) {
            d->lastError = err;
            ok = false;
        }
    }
    d->selected = keep;
    // Forgotten after a failure too: a second call has nothing left to write, and the next write
    // to a control records a new first value.
    d->firstValues.clear();
    d->firstOrder.clear();
    return ok;
}

void Mixer::SetControlChangeHandler(ChangeHandler handler) { d->handler = std::move(handler); }

} // namespace kv
