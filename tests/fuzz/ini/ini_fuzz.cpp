// Settings-file parser under arbitrary bytes: every query and every change must succeed, a
// written value must read back, and values the change did not touch must read as before.
#include "platform/ini/ini_text.h"
#include "platform/text/cp1251.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

using kv::ini::findValue;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "settings-file invariant broken: %s\n", what);
        std::abort();
    }
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return kv::sameTextCp1251(a.constData(), a.size(), b.constData(), b.size());
}

// How the writer stores a name: one line.
QByteArray oneLine(QByteArray s)
{
    return s.replace('\r', ' ').replace('\n', ' ');
}

using Entry = std::tuple<QByteArray, QByteArray, QByteArray>; // section, key, value

std::vector<Entry> sample(const QByteArray& file)
{
    std::vector<Entry> entries;
    for (const QByteArray& s : kv::ini::sectionNames(file))
        for (const QByteArray& k : kv::ini::keyNames(file, s)) {
            const auto v = findValue(file, s, k);
            check(v.has_value(), "a listed key has a value");
            entries.emplace_back(s, k, *v);
            if (entries.size() >= 16)
                return entries;
        }
    return entries;
}

// Every entry not matched by skip() reads as before.
template <class Skip>
void unchanged(const QByteArray& after, const std::vector<Entry>& before, Skip skip, const char* what)
{
    for (const auto& [s, k, v] : before)
        if (!skip(s, k))
            check(findValue(after, s, k) == v, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<Entry> entries = sample(file);

    // A key that itself starts with "[" (only a hand-edited file has one) reads as a section
    // line once its value holds a "]"; such keys are not written to.
    QByteArray s0 = "F1", k0 = "Nsize";
    for (const auto& [s, k, v] : entries)
        if (!k.trimmed().startsWith('[')) {
            s0 = s;
            k0 = k;
            break;
        }
    const QByteArray value = "5=[x];%&\xC0\xFF";

    // Changing an existing (or the fixed) key.
    {
        const QByteArray after = kv::ini::withValue(file, s0, k0, value);
        check(findValue(after, s0, k0) == value, "written value reads back");
        unchanged(after, entries, [&](const QByteArray& s, const QByteArray& k) {
            return sameName(s, s0) && sameName(k, k0);
        }, "other values survive a write");
    }
    // A new key in that section, and a new section.
    for (const QByteArray& section : {s0, QByteArray("\xD4\xE3 new")}) {
        const QByteArray key = "kv_fuzz_new_key";
        const QByteArray after = kv::ini::withValue(file, section, key, value);
        // A section that is not there yet is written on one line.
        const QByteArray written = kv::ini::hasSection(file, section) ? section : oneLine(section);
        check(findValue(after, written, key) == value, "new value reads back");
        unchanged(after, entries, [&](const QByteArray& s, const QByteArray& k) {
            return sameName(s, written) && sameName(k, key);
        }, "other values survive an added key");
    }
    // Deleting a key and erasing a section.
    {
        const QByteArray after = kv::ini::withoutKey(file, s0, k0);
        check(!findValue(after, s0, k0), "deleted key is gone");
        unchanged(after, entries, [&](const QByteArray& s, const QByteArray& k) {
            return sameName(s, s0) && sameName(k, k0);
        }, "other values survive a deleted key");
    }
    {
        const QByteArray after = kv::ini::withoutSection(file, s0);
        check(!kv::ini::hasSection(after, s0), "erased section is gone");
        unchanged(after, entries, [&](const QByteArray& s, const QByteArray&) {
            return sameName(s, s0);
        }, "other sections survive an erase");
    }
    return 0;
}
