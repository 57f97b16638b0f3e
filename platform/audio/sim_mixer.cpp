// The simulated card's mixer devices (one per device of the tree variant).
#include "platform/audio/sim_backend.h"
#include "platform/audio/sim_card_impl.h"

namespace kv::sim {
namespace {

// Shares ownership of the card state, so that state lives at least as long as this device. Name
// and tree are copied once at construction, so their getters need no lock. Control values are not
// cached here: Read and Write go to the card's values under its lock, so a change made through
// another device object or a probe is seen at once.
class SimMixerDevice final : public MixerDevice {
public:
    SimMixerDevice(std::shared_ptr<SimCard::Impl> card, int device) : card_(std::move(card)), device_(device)
    {
        std::lock_guard lk(card_->lock);
        product_ = card_->devices[size_t(device)].product.left(mixer::MaxProductName);
        tree_ = card_->presented[size_t(device)];
    }
    // The card can outlive this device, so its callback must leave the card's sink map before the
    // members go away.
    ~SimMixerDevice() override { SetChangeSink({}); }

    QString ProductName() const override { return product_; }
    const std::vector<MixerDestination>& Destinations() const override { return tree_; }

    std::optional<int> Read(int dest, int conn, int ctl, QString* error) override
    {
        std::lock_guard lk(card_->lock);
        const ControlSpec* c = card_->control(device_, dest, conn, ctl, nullptr);
        if (!c) {
            *error = QStringLiteral("no such control");
            return std::nullopt;
        }
        // Comes after the lookup, so an address that names no control does not use up one of the
        // accesses counted for `mixerAccessAfter`.
        if (card_->mixerFault(error))
            return std::nullopt;
        return card_->values[c->role];
    }

    bool Write(int dest, int conn, int ctl, int value, QString* error) override
    {
        std::lock_guard lk(card_->lock);
        int connections = 0;
        const ControlSpec* c = card_->control(device_, dest, conn, ctl, &connections);
        if (!c) {
            *error = QStringLiteral("no such control");
            return false;
        }
        if (card_->mixerFault(error))
            return false;
        // Adjusts `value` in place, so a fader write of 70000 stores 65535 and still succeeds. A
        // selection refused here has already been counted as an access by mixerFault.
        if (!ClampValue(c->control.type, connections, value)) {
            *error = QStringLiteral("selection %1 names no connection").arg(value);
            return false;
        }
        card_->setValue(c->role, value);
        return true;
    }

    void SetChangeSink(ChangeSink sink) override
    {
        std::lock_guard lk(card_->lock);
        // Id 0 means no sink is registered, which works because `nextSink` starts at 1. An empty
        // sink just unregisters.
        if (sinkId_) {
            card_->sinks.erase(sinkId_);
            sinkId_ = 0;
        }
        if (sink) {
            sinkId_ = card_->nextSink++;
            card_->sinks[sinkId_] = {device_, std::move(sink)};
        }
    }

private:
    std::shared_ptr<SimCard::Impl> card_;
    int device_;
    QString product_;
    std::vector<MixerDestination> tree_;
    int sinkId_ = 0;
};

} // namespace

std::vector<std::unique_ptr<MixerDevice>> OpenMixerDevices(const std::shared_ptr<SimCard::Impl>& card)
{
    size_t n;
    {
        // The lock is held only for the count: each SimMixerDevice constructor takes the same
        // non-recursive mutex and would deadlock if it were still held.
        std::lock_guard lk(card->lock);
        n = card->devices.size();
    }
    std::vector<std::unique_ptr<MixerDevice>> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(std::make_unique<SimMixerDevice>(card, int(i)));
    return out;
}

} // namespace kv::sim
