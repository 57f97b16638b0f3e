// A user-space ALSA control plugin for the tests: it presents the elements of an AC'97-style or
// an HD-Audio-style card to alsa-lib, so that the backend's mixer code runs through alsa-lib's
// hctl and simple-mixer layers exactly as on a real card. Values live per (card, instance) in
// the process, so two handles see each other's writes and get change events, like a real card.
//
//   ctl_type.kvbench { lib "/path/libasound_module_ctl_kvbench.so" open "_snd_ctl_kvbench_open" }
//   ctl.NAME { type kvbench card "ac97" | "hda" | "hdaout" | "hdain" | "busy" instance "any text" }
// ("hdaout" and "hdain": the HD-Audio card's playback and capture halves; "busy" never opens).
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Opening a control finds or builds a Card in g_cards, attaches a new Handle to it and gives
// alsa-lib a callback table; alsa-lib then calls the functions here with that Handle as private
// data. An element's key is its index in the card's elems, and the info, read and write callbacks
// look elements up by it. A write that changes a value goes through Notify, which queues the key
// and puts a byte into the pipe of each subscribed handle; ReadEvent takes both out again.
// Callbacks and test hooks share g_lock. Close ends a handle but leaves its Card, and so its
// values, in place.
struct Elem {
    std::string name;
    int type; // SND_CTL_ELEM_TYPE_*
    unsigned count;
    // Both ends are inclusive. For an enumeration they are 0 and the index of the last item.
    long min, max;
    std::vector<std::string> items;
    // One value per channel, so the size equals count. An enumeration stores indices into items, a
    // switch 0 or 1.
    std::vector<long> values;
};

struct Handle;

struct Card {
    std::string shortName;
    std::vector<Elem> elems;
    std::set<Handle*> handles;
};

struct Handle {
    snd_ctl_ext_t ext{};
    Card* card = nullptr;
    // alsa-lib polls pipe[0]; a byte written to pipe[1] makes it readable. Each queued event has
    // its own byte, and an unplugged card adds one more.
    int pipe[2] = {-1, -1};
    // Keys waiting for ReadEvent, oldest first, with RemovedBit set where the event is a removal.
    std::deque<unsigned> events;
    bool subscribed = false;
};

// Guards g_cards and everything reachable from it: values, handle sets, event queues, and the
// unplug state below. It is not recursive, so MakeCard and Notify, which run with it held, must
// not take it.
std::mutex g_lock;
std::map<std::string, Card*> g_cards; // never freed: handles of a test may outlive each other

Elem Int(const char* name, unsigned count, long min, long max, long value)
{
    return {name, SND_CTL_ELEM_TYPE_INTEGER, count, min, max, {}, std::vector<long>(count, value)};
}
Elem Bool(const char* name, unsigned count, long value)
{
    return {name, SND_CTL_ELEM_TYPE_BOOLEAN, count, 0, 1, {}, std::vector<long>(count, value)};
}
Elem Enum(const char* name, unsigned count, std::vector<std::string> items, long value)
{
    // A braced list is evaluated from left to right, so the size is read before items is moved
    // away. Eight items give the range 0 to 7.
    return {name, SND_CTL_ELEM_TYPE_ENUMERATED, count, 0, long(items.size()) - 1, std::move(items), std::vector<long>(count, value)};
}

// Builds a card with its starting values, not yet in g_cards. A kind that is none of the "hda"
// ones gets the AC'97 elements.
Card* MakeCard(const std::string& kind)
{
    auto* c = new Card;
    if (kind == "hdaout" || kind == "hdain") {
        // One HD-Audio card split in two, as a playback-only and a capture-only card.
        Card* whole = MakeCard("hda");
        const bool in = kind == "hdain";
        c->shortName = in ? "Bench HDA In" : "Bench HDA Out";
        for (Elem& e : whole->elems) {
            // The last two names belong to recording but do not contain "Capture", so they are
            // listed by hand. Of the twelve elements four go to "hdain" and eight to "hdaout".
            // Keys are counted anew in each half: "Capture Volume" is key 8 on the whole card and
            // key 0 on "hdain".
            const bool capture = e.name.find("Capture") != std::string::npos || e.name == "Input Source" ||
                                 e.name == "Mic Boost Volume";
            if (capture == in)
                c->elems.push_back(e);
        }
        delete whole;
    } else if (kind == "hda") {
        c->shortName = "Bench HDA Intel";
        c->elems = {Int("Master Playback Volume", 2, 0, 87, 60), Bool("Master Playback Switch", 2, 1),
                    Int("PCM Playback Volume", 2, 0, 255, 200),  Bool("PCM Playback Switch", 2, 1),
                    Int("Mic Playback Volume", 2, 0, 31, 0),     Bool("Mic Playback Switch", 2, 0),
                    Int("Line Playback Volume", 2, 0, 31, 0),    Bool("Line Playback Switch", 2, 0),
                    Int("Capture Volume", 2, 0, 63, 40),         Bool("Capture Switch", 2, 1),
                    Enum("Input Source", 1, {"Mic", "Front Mic", "Line"}, 0),
                    Int("Mic Boost Volume", 2, 0, 3, 0)};
    } else {
        c->shortName = "Bench AC97";
        c->elems = {Int("Master Playback Volume", 2, 0, 31, 20), Bool("Master Playback Switch", 2, 1),
                    Int("PCM Playback Volume", 2, 0, 31, 23),    Bool("PCM Playback Switch", 2, 1),
                    Int("Mic Playback Volume", 1, 0, 31, 8),     Bool("Mic Playback Switch", 1, 0),
                    Int("Line Playback Volume", 2, 0, 31, 8),    Bool("Line Playback Switch", 2, 0),
                    Bool("Mic Boost (+20dB)", 1, 0),
                    Enum("Capture Source", 2, {"Mic", "CD", "Video", "Aux", "Line", "Mix", "Mix Mono", "Phone"}, 0),
                    Int("Capture Volume", 2, 0, 15, 8),          Bool("Capture Switch", 2, 1)};
    }
    return c;
}

Handle* H(snd_ctl_ext_t* ext) { return static_cast<Handle*>(ext->private_data); }

// The caller holds g_lock. The handle that made the write is not left out, so it gets its own
// change back as an event if it has subscribed.
void Notify(Card* card, unsigned key)
{
    for (Handle* h : card->handles)
        if (h->subscribed) {
            h->events.push_back(key);
            // The pipe is non-blocking, so this cannot stall while g_lock is held. The "!" uses
            // the result, which a plain cast to void does not do for GCC's unused-result warning.
            char b = 1;
            (void)!write(h->pipe[1], &b, 1);
        }
}

void Close(snd_ctl_ext_t* ext)
{
    Handle* h = H(ext);
    {
        // The handle leaves the set under the lock before its pipe is closed and its memory freed;
        // otherwise a Notify from another handle could still reach it.
        std::lock_guard lk(g_lock);
        h->card->handles.erase(h);
    }
    close(h->pipe[0]);
    close(h->pipe[1]);
    delete h;
}

int ElemCount(snd_ctl_ext_t* ext)
{
    std::lock_guard lk(g_lock);
    return int(H(ext)->card->elems.size());
}

int ElemList(snd_ctl_ext_t* ext, unsigned offset, snd_ctl_elem_id_t* id)
{
    std::lock_guard lk(g_lock);
    const auto& e = H(ext)->card->elems;
    if (offset >= e.size())
        return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, e[offset].name.c_str());
    return 0;
}

// Turns an element id into the key that the other callbacks receive. Numids start at 1 and keys at
// 0, so numid 3 is key 2; with numid 0 or one past the end the name decides.
snd_ctl_ext_key_t FindElem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    std::lock_guard lk(g_lock);
    const auto& e = H(ext)->card->elems;
    unsigned numid = snd_ctl_elem_id_get_numid(id);
    if (numid > 0 && numid <= e.size())
        return numid - 1;
    const char* name = snd_ctl_elem_id_get_name(id);
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].name == name)
            return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int GetAttribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned* acc, unsigned* count)
{
    std::lock_guard lk(g_lock);
    const Elem& e = H(ext)->card->elems.at(key);
    *type = e.type;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = e.count;
    return 0;
}

int GetIntegerInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    std::lock_guard lk(g_lock);
    const Elem& e = H(ext)->card->elems.at(key);
    *imin = e.min;
    *imax = e.max;
    *istep = 1;
    return 0;
}

int GetEnumeratedInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned* items)
{
    std::lock_guard lk(g_lock);
    *items = unsigned(H(ext)->card->elems.at(key).items.size());
    return 0;
}

int GetEnumeratedName(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned item, char* name, size_t max)
{
    std::lock_guard lk(g_lock);
    const auto& items = H(ext)->card->elems.at(key).items;
    if (item >= items.size())
        return -EINVAL;
    // A name longer than the caller's buffer is cut, and still ends in a null.
    std::snprintf(name, max, "%s", items[item].c_str());
    return 0;
}

int ReadInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    std::lock_guard lk(g_lock);
    const Elem& e = H(ext)->card->elems.at(key);
    // Writes e.count longs, so the caller's array must hold as many as GetAttribute reported.
    std::copy(e.values.begin(), e.values.end(), value);
    return 0;
}

// Returns 1 when a channel changed and 0 when none did, as ALSA control writes do.
int WriteInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    std::lock_guard lk(g_lock);
    Elem& e = H(ext)->card->elems.at(key);
    bool changed = false;
    for (unsigned i = 0; i < e.count; ++i) {
        // The comparison uses the clamped value: writing 40 to a 0..31 volume that already stands
        // at 31 is no change and sends no event.
        long v = std::clamp(value[i], e.min, e.max);
        changed |= e.values[i] != v;
        e.values[i] = v;
    }
    // One event covers the whole element, however many of its channels changed.
    if (changed)
        Notify(H(ext)->card, unsigned(key));
    return changed ? 1 : 0;
}

int ReadEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned* items)
{
    std::lock_guard lk(g_lock);
    const Elem& e = H(ext)->card->elems.at(key);
    for (unsigned i = 0; i < e.count; ++i)
        items[i] = unsigned(e.values[i]);
    return 0;
}

int WriteEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned* items)
{
    std::lock_guard lk(g_lock);
    Elem& e = H(ext)->card->elems.at(key);
    bool changed = false;
    for (unsigned i = 0; i < e.count; ++i) {
        if (items[i] >= e.items.size())
            return -EINVAL;
        changed |= e.values[i] != long(items[i]);
        e.values[i] = long(items[i]);
    }
    if (changed)
        Notify(H(ext)->card, unsigned(key));
    return changed ? 1 : 0;
}

void SubscribeEvents(snd_ctl_ext_t* ext, int subscribe)
{
    std::lock_guard lk(g_lock);
    H(ext)->subscribed = subscribe != 0;
}

// An unplugged card, as the kernel presents it: its descriptor stays readable and every read
// of its events fails with -ENODEV.
bool g_unplugged = false;
constexpr unsigned RemovedBit = 0x80000000u; // an event key: the element went away
// Counts since the last switch of g_unplugged, in either direction.
int g_readsUnplugged = 0;

int ReadEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned* mask)
{
    std::lock_guard lk(g_lock);
    Handle* h = H(ext);
    // Tested before the queue, and without taking a byte from the pipe: the descriptor stays
    // readable, and events queued earlier are still there after replugging.
    if (g_unplugged) {
        ++g_readsUnplugged;
        return -ENODEV;
    }
    if (h->events.empty())
        return -EAGAIN;
    unsigned key = h->events.front();
    // The key and its byte go together. A byte left behind would keep the descriptor readable with
    // nothing queued; one taken too many would hide a waiting event from poll.
    h->events.pop_front();
    char b;
    (void)!read(h->pipe[0], &b, 1);
    // Splits what kvbench_remove packed: 0x80000002 is the removal of key 2, reported with numid
    // 3. The bit must be cleared before the key is used as an index.
    bool removed = key & RemovedBit;
    key &= ~RemovedBit;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, h->card->elems.at(key).name.c_str());
    snd_ctl_elem_id_set_numid(id, key + 1);
    *mask = removed ? SND_CTL_EVENT_MASK_REMOVE : SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

// Filled once when the library is loaded. Each handle's ext points to it, so it has to outlive
// them all; callbacks not set here stay null.
const snd_ctl_ext_callback_t Callbacks = [] {
    snd_ctl_ext_callback_t cb{};
    cb.close = Close;
    cb.elem_count = ElemCount;
    cb.elem_list = ElemList;
    cb.find_elem = FindElem;
    cb.get_attribute = GetAttribute;
    cb.get_integer_info = GetIntegerInfo;
    cb.get_enumerated_info = GetEnumeratedInfo;
    cb.get_enumerated_name = GetEnumeratedName;
    cb.read_integer = ReadInteger;
    cb.read_enumerated = ReadEnumerated;
    cb.write_integer = WriteInteger;
    cb.write_enumerated = WriteEnumerated;
    cb.subscribe_events = SubscribeEvents;
    cb.read_event = ReadEvent;
    return cb;
}();

} // namespace

// Test hooks: unplug every card (each open handle's descriptor becomes readable for good), plug
// them back (the byte is taken away again), and count the event reads made meanwhile.
extern "C" void kvbench_unplug(bool unplugged)
{
    std::lock_guard lk(g_lock);
    // Repeating the current state does nothing, so one unplug adds exactly one byte per handle and
    // the matching replug takes one back.
    if (g_unplugged == unplugged)
        return;
    g_unplugged = unplugged;
    // Plugging back in clears the count too, so a test has to read it before that.
    g_readsUnplugged = 0;
    char b = 1;
    for (auto& [key, card] : g_cards)
        for (Handle* h : card->handles)
            (void)!(unplugged ? write(h->pipe[1], &b, 1) : read(h->pipe[0], &b, 1));
}
// Test hook: every open handle is told that the element `name` went away (as when a driver
// drops a control); the plugin itself keeps it, so that later handles still see it.
extern "C" void kvbench_remove(const char* name)
{
    // Nothing is erased from elems, since that would shift the keys of the elements behind it. A
    // name that no card has sends no event.
    std::lock_guard lk(g_lock);
    for (auto& [key, card] : g_cards)
        for (size_t i = 0; i < card->elems.size(); ++i)
            if (card->elems[i].name == name)
                Notify(card, unsigned(i) | RemovedBit);
}

extern "C" int kvbench_reads_unplugged()
{
    std::lock_guard lk(g_lock);
    return g_readsUnplugged;
}

extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(kvbench)
{
    std::string kind = "ac97", instance;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        const char* s = nullptr;
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
            continue;
        // An unknown key, or a known one whose value is not a string, falls through to -EINVAL, so
        // a mistyped configuration does not open with defaults.
        if (!std::strcmp(id, "card") && snd_config_get_string(n, &s) >= 0)
            kind = s;
        else if (!std::strcmp(id, "instance") && snd_config_get_string(n, &s) >= 0)
            instance = s;
        else
            return -EINVAL;
    }
    if (kind == "busy")
        return -EBUSY; // a card another program holds
    auto* h = new Handle;
    if (pipe2(h->pipe, O_NONBLOCK | O_CLOEXEC) < 0) {
        delete h;
        return -errno;
    }
    {
        std::lock_guard lk(g_lock);
        // The kind is part of the key, so "ac97" and "hda" with the same instance text are
        // separate cards. operator[] adds a null entry for a new key, which is then filled.
        Card*& c = g_cards[kind + "/" + instance];
        if (!c)
            c = MakeCard(kind);
        h->card = c;
        // From here on the card refers to the handle, so a later failure has to take it out again
        // before deleting it.
        c->handles.insert(h);
    }
    h->ext.version = SND_CTL_EXT_VERSION;
    h->ext.card_idx = 0;
    std::snprintf(h->ext.id, sizeof h->ext.id, "%s", kind.c_str()); // the card id names its PCM
    std::snprintf(h->ext.driver, sizeof h->ext.driver, "kvbench");
    std::snprintf(h->ext.name, sizeof h->ext.name, "%s", h->card->shortName.c_str());
    std::snprintf(h->ext.longname, sizeof h->ext.longname, "%s (test plugin)", h->card->shortName.c_str());
    std::snprintf(h->ext.mixername, sizeof h->ext.mixername, "%s", kind == "hda" ? "Bench HDA Codec" : "Bench AC97 Codec");
    h->ext.poll_fd = h->pipe[0];
    h->ext.callback = &Callbacks;
    // H() gets the Handle back from here in every callback, so it must be set before alsa-lib can
    // call one.
    h->ext.private_data = h;
    int err = snd_ctl_ext_create(&h->ext, name, mode);
    if (err < 0) {
        {
            // The open has failed, so the cleanup that Close does for an open handle is done here
            // by hand, in the same order.
            std::lock_guard lk(g_lock);
            h->card->handles.erase(h);
        }
        close(h->pipe[0]);
        close(h->pipe[1]);
        delete h;
        return err;
    }
    *handlep = h->ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(kvbench);
