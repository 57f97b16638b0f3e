#include "extcontrol/control_files.h"

#include "app/state.h"
#include "platform/file/replace_file.h"
#include "platform/text/cp1251.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace extctl {
namespace {

// The result owns the bytes: as a temporary it lasts through the system call it is passed to,
// while a name needed by several calls has to be kept in a variable.
QByteArray nativeName(const QString& path)
{
    return QFile::encodeName(path);
}

bool sameStamp(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Stricter than sameStamp because here the stamp stands in for reading the file: the change time
// also moves when a program sets the modification time back. The type test is on a, so the fresh
// stat goes first.
bool sameStampAndChange(const struct stat& a, const struct stat& b)
{
    return sameStamp(a, b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec
           && S_ISREG(a.st_mode);
}

// File times come from a coarse clock: a change within the same few milliseconds as the last
// one may leave them as they were. Only a stamp older than that tells of any later change.
bool settled(const struct stat& st, int seconds)
{
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    // Whole seconds are subtracted: with seconds = 2, a change at 100.9 counts as settled at
    // 102.0, after 1.1 s. A time in the future gives a negative age and is not settled.
    const auto latest = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    return now.tv_sec - latest >= seconds;
}

// As HoldsExactly; *st gets the file's stat when it is a regular file.
bool holdsExactly(const QString& path, const QByteArray& bytes, struct stat* st)
{
    const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The stat comes before the reading, so a write during the reading leaves the file with a
    // stamp that can differ from *st. For empty bytes the size test alone decides.
    bool same = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_size == bytes.size();
    if (same && !bytes.isEmpty()) {
        // One byte more than expected tells of a file that grew since the stat.
        QByteArray held(bytes.size() + 1, '\0');
        qsizetype got = 0;
        while (got < held.size()) {
            const ssize_t r = ::pread(fd, held.data() + got, size_t(held.size() - got), got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += r;
        }
        same = got == bytes.size() && QByteArrayView(held.constData(), got) == bytes;
    }
    ::close(fd);
    return same;
}

} // namespace

QString ControlFolder()
{
    QString folder = ControlPath.isEmpty() ? QDir::currentPath() : ControlPath;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString LowerLatin(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return out;
}

namespace {

// Blanks and the ASCII control characters, DEL among them.
bool trimmed(QChar c)
{
    return c.unicode() <= 0x20 || c.unicode() == 0x7f;
}

} // namespace

// Text of blanks alone ends with from == to and gives an empty string.
QString TrimBlanks(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && trimmed(text.at(from)))
        ++from;
    while (to > from && trimmed(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// "GVIS\n" becomes "gvis", since trimming also takes the last CR LF, and so equals an exact
// command. Inner line ends stay: "pload_A\rB" becomes "pload_a\r\nb", which the pload_ handler
// splits at CR LF.
QString CommandText(const QByteArray& bytes)
{
    const QString raw = kv::fromCp1251(bytes);
    QString joined;
    joined.reserve(raw.size() + 2);
    qsizetype start = 0;
    const qsizetype n = raw.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = raw.at(i);
        if (c == u'\r' || c == u'\n') {
            joined += QStringView(raw).mid(start, i - start);
            joined += QStringLiteral("\r\n");
            // CR LF is stepped over as one line end; taken singly it would add an empty line.
            i += (c == u'\r' && i + 1 < n && raw.at(i + 1) == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n) {
        joined += QStringView(raw).mid(start);
        joined += QStringLiteral("\r\n");
    }
    return LowerLatin(TrimBlanks(joined));
}

std::optional<int> ParseInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text.at(i) == u' ' || text.at(i) == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // A sign with no digit after it, or blank text, is no number.
    if (i >= n)
        return std::nullopt;
    long long value = 0;
    // The negative limit is one larger, 2147483648, so "-2147483648" converts and "2147483648"
    // does not. Widening before the negation keeps it from overflowing int.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Tested after each digit, so value stays far below the range of long long however many
        // digits follow.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

QByteArray MeasureBytes(const QString& readout)
{
    if (readout.isEmpty())
        return {};
    return kv::toCp1251(readout) + "\r\n";
}

bool ReplaceFile(const QString& path, const QByteArray& bytes)
{
    // The read-out is rewritten every tick: no sync, a crash loses nothing worth keeping. The
    // other program may plant a link of that name: it is replaced, not followed.
    return kv::replaceFile(path, bytes, {kv::Durability::Unsynced, kv::LinkHandling::ReplaceLink});
}

bool HoldsExactly(const QString& path, const QByteArray& bytes)
{
    struct stat st {};
    return holdsExactly(path, bytes, &st);
}

bool MeasureFile::Write(const QString& path, const QByteArray& bytes)
{
    if (known_ && path == path_ && bytes == bytes_) {
        struct stat now {};
        if (::lstat(nativeName(path).constData(), &now) == 0 && sameStampAndChange(now, stamp_))
            return true;
    }
    // Forgotten first, so that a differing or freshly replaced file leaves no old stamp in force.
    // After a replacement the next calls compare the contents until the file has settled; from
    // then on the lstat above is enough.
    known_ = false;
    struct stat st {};
    if (holdsExactly(path, bytes, &st)) {
        if (settled(st, settle_)) {
            known_ = true;
            path_ = path;
            bytes_ = bytes;
            stamp_ = st;
        }
        return true;
    }
    return ReplaceFile(path, bytes);
}

// False also when the name is taken, which tells ControlTick to leave the read-out file alone.
bool CreateEmptyFile(const QString& path)
{
    const int fd = ::open(nativeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void RemoveFile(const QString& path)
{
    ::unlink(nativeName(path).constData());
}

CommandFile::~CommandFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

CommandFile::Opened CommandFile::Open(const QString& path)
{
    // Non-blocking: a FIFO of that name must not hang the tick.
    fd_ = ::open(nativeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return errno == ENOENT ? Opened::Missing : Opened::Failed;
    // A second name of the file is refused as a link is: emptying it would empty a file
    // that lives elsewhere under another name. One made read-only is not emptied, also by root.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 || kv::readOnlyMode(st.st_mode))
        return Opened::Failed;
    return Opened::Ok;
}

bool CommandFile::readCapped(QByteArray* bytes) const
{
    // The extra byte reveals an oversized file: 65536 bytes are accepted, 65537 are too many.
    // Reading at explicit offsets lets Consume start from the beginning again.
    bytes->resize(MaxCommandBytes + 1);
    qsizetype got = 0;
    while (got < bytes->size()) {
        const ssize_t r = ::pread(fd_, bytes->data() + got, size_t(bytes->size() - got), got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            bytes->clear();
            return false;
        }
        if (r == 0)
            break;
        got += r;
    }
    bytes->resize(got);
    return true;
}

bool CommandFile::Read(QByteArray* bytes)
{
    // The stat is taken before the bytes, so a write in between shows up in Consume as a
    // difference from seen_.
    if (fd_ < 0 || ::fstat(fd_, &seen_) != 0 || !readCapped(&read_))
        return false;
    // read_ keeps the capped bytes even when the caller gets none, so Consume can still recognise
    // and empty an oversized file.
    oversized_ = read_.size() > MaxCommandBytes;
    *bytes = oversized_ ? QByteArray() : read_;
    return true;
}

bool CommandFile::Consume()
{
    if (fd_ < 0)
        return false;
    // Nothing read, nothing to empty: an empty file keeps its time stamp, one that got a command
    // meanwhile keeps the command.
    if (read_.isEmpty())
        return true;
    struct stat now {};
    if (::fstat(fd_, &now) != 0)
        return false;
    QByteArray again;
    if (!sameStamp(now, seen_) || now.st_nlink > 1 || !readCapped(&again) || again != read_)
        return true; // a new command (or name) arrived meanwhile; the next tick sees it
    int r;
    do
        r = ::ftruncate(fd_, 0);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

} // namespace extctl
