#include "platform/ini/ini_text.h"

#include "platform/text/cp1251.h"

#include <QSet>

#include <cstring>
#include <vector>

namespace kv::ini {
namespace {

// One line of the file: [start, start + length) is its text without the line end,
// [start + length, next) the line end (LF, CR LF, a lone CR at the very end, or nothing).
struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype next = 0;
};

qsizetype bomLength(const QByteArray& f)
{
    return f.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

// Calls fn(line) for each line in order until it returns false.
template <class Fn>
void forEachLine(const QByteArray& f, Fn fn)
{
    const char* d = f.constData();
    const qsizetype size = f.size();
    qsizetype pos = bomLength(f);
    while (pos < size) {
        const void* nl = std::memchr(d + pos, '\n', std::size_t(size - pos));
        Line l;
        l.start = pos;
        qsizetype end = nl ? static_cast<const char*>(nl) - d : size;
        l.next = nl ? end + 1 : size;
        if (end > pos && d[end - 1] == '\r')
            --end;
        l.length = end - pos;
        if (!fn(l))
            return;
        pos = l.next;
    }
}

// A section header: sets the name's place and returns true.
bool sectionOf(const char* d, const Line& l, qsizetype& nameStart, qsizetype& nameLength)
{
    qsizetype i = l.start;
    const qsizetype end = l.start + l.length;
    while (i < end && (d[i] == ' ' || d[i] == '\t'))
        ++i;
    if (i == end || d[i] != '[')
        return false;
    const void* close = memrchr(d + i + 1, ']', std::size_t(end - i - 1));
    if (!close)
        return false;
    nameStart = i + 1;
    nameLength = static_cast<const char*>(close) - d - nameStart;
    return true;
}

// A key line (not a header): sets the key's length (the key starts the line) and returns true.
bool keyOf(const char* d, const Line& l, qsizetype& keyLength)
{
    const void* eq = std::memchr(d + l.start, '=', std::size_t(l.length));
    if (!eq)
        return false;
    keyLength = static_cast<const char*>(eq) - d - l.start;
    return true;
}

bool same(const char* d, qsizetype start, qsizetype length, const QByteArray& name)
{
    return sameTextCp1251(d + start, length, name.constData(), name.size());
}

bool hasText(const char* d, const Line& l)
{
    for (qsizetype i = l.start; i < l.start + l.length; ++i)
        if (d[i] != ' ' && d[i] != '\t')
            return true;
    return false;
}

QByteArray oneLine(QByteArray s)
{
    s.replace('\r', ' ');
    s.replace('\n', ' ');
    return s;
}

QByteArray upperBytes(const char* d, qsizetype length)
{
    QByteArray r(d, length);
    for (char& c : r)
        c = char(upperCp1251((unsigned char)c));
    return r;
}

// Ends the text so far with a line end before more lines follow.
void endLine(QByteArray& out, qsizetype bom)
{
    if (out.size() <= bom || out.endsWith('\n'))
        return;
    out += out.endsWith('\r') ? "\n" : "\r\n";
}

// Walks the lines, telling for each whether it lies in a section of the given name.
struct Classified {
    Line line;
    bool header = false;
    bool inMatch = false; // header of a matching section, or a line inside one
};

std::vector<Classified> classify(const QByteArray& f, const QByteArray& section)
{
    std::vector<Classified> lines;
    const char* d = f.constData();
    bool inMatch = false;
    forEachLine(f, [&](const Line& l) {
        Classified c;
        c.line = l;
        qsizetype ns, nl;
        if (sectionOf(d, l, ns, nl)) {
            c.header = true;
            inMatch = same(d, ns, nl, section);
        }
        c.inMatch = inMatch;
        lines.push_back(c);
        return true;
    });
    return lines;
}

} // namespace

std::optional<QByteArray> findValue(const QByteArray& f, const QByteArray& section,
                                    const QByteArray& key)
{
    const char* d = f.constData();
    std::optional<QByteArray> found;
    bool inMatch = false;
    forEachLine(f, [&](const Line& l) {
        qsizetype ns, nl, kl;
        if (sectionOf(d, l, ns, nl)) {
            inMatch = same(d, ns, nl, section);
        } else if (inMatch && keyOf(d, l, kl) && same(d, l.start, kl, key)) {
            found = QByteArray(d + l.start + kl + 1, l.length - kl - 1);
            return false;
        }
        return true;
    });
    return found;
}

bool hasSection(const QByteArray& f, const QByteArray& section)
{
    const char* d = f.constData();
    bool found = false;
    forEachLine(f, [&](const Line& l) {
        qsizetype ns, nl;
        found = sectionOf(d, l, ns, nl) && same(d, ns, nl, section);
        return !found;
    });
    return found;
}

QList<QByteArray> sectionNames(const QByteArray& f)
{
    const char* d = f.constData();
    QList<QByteArray> names;
    QSet<QByteArray> seen;
    forEachLine(f, [&](const Line& l) {
        qsizetype ns, nl;
        if (sectionOf(d, l, ns, nl) && !seen.contains(upperBytes(d + ns, nl))) {
            seen.insert(upperBytes(d + ns, nl));
            names.append(QByteArray(d + ns, nl));
        }
        return true;
    });
    return names;
}

QList<QByteArray> keyNames(const QByteArray& f, const QByteArray& section)
{
    const char* d = f.constData();
    QList<QByteArray> names;
    QSet<QByteArray> seen;
    bool inMatch = false;
    forEachLine(f, [&](const Line& l) {
        qsizetype ns, nl, kl;
        if (sectionOf(d, l, ns, nl)) {
            inMatch = same(d, ns, nl, section);
        } else if (inMatch && keyOf(d, l, kl) && !seen.contains(upperBytes(d + l.start, kl))) {
            seen.insert(upperBytes(d + l.start, kl));
            names.append(QByteArray(d + l.start, kl));
        }
        return true;
    });
    return names;
}

QByteArray withValue(const QByteArray& f, const QByteArray& section, const QByteArray& key,
                     const QByteArray& valueIn)
{
    // Names are looked up as given; what is written is kept to one line.
    const QByteArray value = oneLine(valueIn);
    const char* d = f.constData();
    const qsizetype bom = bomLength(f);
    const std::vector<Classified> lines = classify(f, section);

    int firstHeader = -1;  // first section of that name
    int lastFilled = -1;   // its last line with text
    bool firstOpen = false;
    for (int i = 0; i < int(lines.size()); ++i) {
        const Classified& c = lines[size_t(i)];
        if (c.header) {
            firstOpen = c.inMatch && firstHeader < 0;
            if (firstOpen)
                firstHeader = lastFilled = i;
            continue;
        }
        if (firstOpen && hasText(d, c.line))
            lastFilled = i;
        qsizetype kl;
        if (c.inMatch && keyOf(d, c.line, kl) && same(d, c.line.start, kl, key)) {
            // Only the value changes; the key keeps its spelling and the line its line end.
            const qsizetype valueStart = c.line.start + kl + 1;
            QByteArray out;
            out.reserve(f.size() + value.size());
            out.append(d, valueStart);
            out.append(value);
            out.append(d + c.line.start + c.line.length, f.size() - c.line.start - c.line.length);
            return out;
        }
    }

    const QByteArray entry = oneLine(key) + '=' + value + "\r\n";
    QByteArray out;
    if (firstHeader >= 0) {
        const qsizetype at = lines[size_t(lastFilled)].line.next;
        out.reserve(f.size() + entry.size() + 2);
        out.append(d, at);
        endLine(out, bom);
        out.append(entry);
        out.append(d + at, f.size() - at);
        return out;
    }
    out = f;
    if (out.size() > bom) {
        endLine(out, bom);
        if (!lines.empty() && hasText(d, lines.back().line))
            out += "\r\n";
    }
    out += '[' + oneLine(section) + "]\r\n" + entry;
    return out;
}

QByteArray withoutKey(const QByteArray& f, const QByteArray& section, const QByteArray& key)
{
    const char* d = f.constData();
    QByteArray out;
    qsizetype copied = 0; // bytes of f already dealt with
    for (const Classified& c : classify(f, section)) {
        qsizetype kl;
        if (!c.header && c.inMatch && keyOf(d, c.line, kl) && same(d, c.line.start, kl, key)) {
            out.append(d + copied, c.line.start - copied);
            copied = c.line.next;
        }
    }
    if (copied == 0)
        return f;
    out.append(d + copied, f.size() - copied);
    return out;
}

QByteArray withoutSection(const QByteArray& f, const QByteArray& section)
{
    const char* d = f.constData();
    QByteArray out;
    qsizetype copied = 0;
    for (const Classified& c : classify(f, section)) {
        if (c.inMatch) {
            out.append(d + copied, c.line.start - copied);
            copied = c.line.next;
        }
    }
    if (copied == 0)
        return f;
    out.append(d + copied, f.size() - copied);
    return out;
}

} // namespace kv::ini
