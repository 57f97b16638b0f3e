#include "platform/file/replace_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

const QByteArray TempMark = QByteArrayLiteral(".tmp.");

bool syncFd(int fd)
{
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

// Room a temporary file's suffix takes: ".tmp.", a pid_t in decimal, ".", 64 random bits in base 36.
constexpr qsizetype SuffixRoom = 5 + 10 + 1 + 13;
constexpr qsizetype StemRoom = NAME_MAX - SuffixRoom;
constexpr qsizetype HashDigits = 16;

quint64 nameHash(const QByteArray& name)
{
    quint64 h = 14695981039346656037ull; // FNV-1a: the same for a name in every run
    for (const char c : name)
        h = (h ^ quint8(c)) * 1099511628211ull;
    return h;
}

bool lowerHex(const QByteArray& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name of ours beside `target`, carrying the writer's process id.
QByteArray tempName(const QByteArray& target)
{
    const qsizetype slash = target.lastIndexOf('/');
    return target.left(slash + 1) + tempStem(target.mid(slash + 1)) + TempMark
           + QByteArray::number(qint64(::getpid())) + '.'
           + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// Where the name part of a temporary file name of ours ends, -1 for any other name.
qsizetype stemEnd(const QByteArray& name)
{
    const qsizetype mark = name.lastIndexOf(TempMark);
    return mark > 0 ? mark : -1;
}

// The writer's process id of a temporary file name of ours, or 0 for any other name.
pid_t tempWriter(const QByteArray& name)
{
    const qsizetype mark = stemEnd(name);
    if (mark < 0)
        return 0;
    const QByteArray rest = name.mid(mark + TempMark.size());
    const qsizetype dot = rest.indexOf('.');
    if (dot <= 0 || dot + 1 == rest.size())
        return 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const bool digit = c >= '0' && c <= '9';
        if (i < dot ? !digit : i > dot && !digit && !(c >= 'a' && c <= 'z'))
            return 0;
    }
    bool ok = false;
    const qint64 pid = rest.left(dot).toLongLong(&ok);
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

QByteArray tempStem(const QByteArray& name)
{
    if (name.size() <= StemRoom)
        return name;
    // The end is kept whole characters: it carries what tells the files of a folder apart.
    qsizetype from = name.size() - (StemRoom - 1 - HashDigits);
    while (from < name.size() && (quint8(name[from]) & 0xC0) == 0x80)
        ++from;
    return '~' + QByteArray::number(nameHash(name), 16).rightJustified(HashDigits, '0') + name.mid(from);
}

StemName stemName(const QByteArray& stem)
{
    if (stem.size() > HashDigits + 1 && stem.size() >= StemRoom - 3 && stem.front() == '~'
        && lowerHex(stem.mid(1, HashDigits)))
        return {stem.mid(1 + HashDigits), false};
    return {stem, true};
}

bool readOnlyMode(unsigned mode)
{
    return (mode & 0222) == 0;
}

QString fileErrorText(int error)
{
    switch (error) {
    case NotRegularFile: return QStringLiteral("не является обычным файлом");
    case ENOSPC: return QStringLiteral("нет места на диске");
    case EDQUOT: return QStringLiteral("исчерпана дисковая квота");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на запись");
    case EROFS: return QStringLiteral("диск только для чтения");
    case ENOENT: return QStringLiteral("нет такой папки");
    case ENOTDIR: return QStringLiteral("на месте папки стоит файл");
    case EISDIR: return QStringLiteral("на месте файла стоит папка");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString WriteFailure::Cause() const
{
    return fileErrorText(error);
}

QString WriteFailure::Text() const
{
    if (!kept)
        return Cause();
    return Cause() + (existed ? QStringLiteral(", файл остался прежним") : QStringLiteral(", файл не создан"));
}

bool writeAll(int fd, const char* p, qsizetype n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(std::min<qsizetype>(n, qsizetype(1) << 30)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0)
            errno = ENOSPC;
        if (w <= 0)
            return false;
        p += w;
        n -= w;
    }
    return true;
}

FileReplacement::FileReplacement(QString path, ReplaceOptions options)
    : path_(std::move(path)), options_(options)
{
}

FileReplacement::~FileReplacement()
{
    discard();
}

void FileReplacement::discard()
{
    if (!temp_.isEmpty())
        ::unlink(temp_.constData());
    temp_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool FileReplacement::fail(int error)
{
    failed_ = true;
    failure_.error = error ? error : EIO;
    discard();
    return false;
}

bool FileReplacement::Open()
{
    discard();
    failed_ = false;
    failure_ = {};
    target_ = QFile::encodeName(path_);

    // Only a regular file is replaced: a FIFO or a device of that name (or behind a followed
    // link) is refused, so that a planted name never makes the program remove a system file.
    struct stat old {};
    bool regular = false;
    if (::lstat(target_.constData(), &old) == 0) {
        failure_.existed = true;
        if (S_ISLNK(old.st_mode) && options_.links == LinkHandling::ReplaceTarget) {
            if (::stat(target_.constData(), &old) == 0) {
                if (!S_ISREG(old.st_mode))
                    return fail(S_ISDIR(old.st_mode) ? EISDIR : NotRegularFile);
                char* real = ::realpath(target_.constData(), nullptr);
                if (!real)
                    return fail(errno);
                target_ = real;
                std::free(real);
                regular = true;
            } else if (errno != ENOENT) {
                return fail(errno);
            } // a link to nothing is replaced itself
        } else if (S_ISDIR(old.st_mode)) {
            return fail(EISDIR);
        } else if (S_ISREG(old.st_mode)) {
            regular = true;
        } else if (!S_ISLNK(old.st_mode)) {
            return fail(NotRegularFile);
        } // a link where links are replaced: its target is never touched
    }
    // A file made read-only is not replaced behind its owner's back; its mode decides, since
    // root may write any file.
    if (regular && readOnlyMode(old.st_mode))
        return fail(EACCES);
    if (regular && ::faccessat(AT_FDCWD, target_.constData(), W_OK, AT_EACCESS) != 0)
        return fail(errno);

    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_ = tempName(target_);
        fd_ = ::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        return fail(errno);
    // Held until the rename: the mark of a live writer. A file system without locks leaves
    // the file unmarked, and the clean-up then never takes it for a leftover.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    if (regular && ::fchmod(fd_, old.st_mode & 0777) != 0)
        return fail(errno);
    return true;
}

bool FileReplacement::Write(const char* data, qsizetype size)
{
    if (fd_ < 0)
        return failed_ ? false : fail(EBADF);
    if (!writeAll(fd_, data, size))
        return fail(errno);
    return true;
}

bool FileReplacement::Commit()
{
    if (fd_ < 0)
        return failed_ ? false : fail(EBADF);
    if (options_.durability == Durability::Synced) {
        ++syncs_;
        if (!syncFd(fd_))
            return fail(errno);
    }
    // After a successful fsync an interrupted close has still released the descriptor.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !(errno == EINTR && options_.durability == Durability::Synced))
        return fail(errno);
    // What stands at the name now is looked at again: a long write gives time to plant one.
    if (struct stat now {}; ::lstat(target_.constData(), &now) == 0 && !S_ISREG(now.st_mode)
                            && !S_ISLNK(now.st_mode))
        return fail(S_ISDIR(now.st_mode) ? EISDIR : NotRegularFile);
    if (::rename(temp_.constData(), target_.constData()) != 0)
        return fail(errno);
    temp_.clear();
    if (options_.durability == Durability::Unsynced)
        return true;

    // The new bytes are in place; a folder that cannot be opened for reading (write and search
    // permission only) or whose file system cannot sync folders is left as it is, but an I/O
    // error is reported.
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(target_)).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return true;
    ++syncs_;
    const bool synced = syncFd(dir) || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
    const int error = errno;
    ::close(dir);
    if (!synced) {
        failed_ = true;
        failure_.error = error;
        failure_.kept = false;
        return false;
    }
    return true;
}

bool replaceFile(const QString& path, const QByteArray& bytes, ReplaceOptions options,
                 WriteFailure* failure)
{
    FileReplacement r(path, options);
    const bool ok = r.Open() && r.Write(bytes) && r.Commit();
    if (!ok && failure)
        *failure = r.Failure();
    return ok;
}

int makeFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const QString parent = QFileInfo(path).path();
    if (parent != path && !parent.isEmpty() && parent != QStringLiteral("."))
        if (const int e = makeFolder(parent))
            return e;
    if (::mkdir(name.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

int removeStaleTemps(const QString& folder, const std::function<bool(const QByteArray& stem)>& own)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    DIR* d = ::fdopendir(dir);
    if (!d) {
        ::close(dir);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        const pid_t writer = tempWriter(name);
        if (writer == 0 || !own(name.left(stemEnd(name))) || (writer != ::getpid() && processAlive(writer)))
            continue;
        const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // Nobody holds it: its writer is gone (its process id may meanwhile be another's).
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::unlinkat(dir, name.constData(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

QString replacedFile(const QString& path, LinkHandling links)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (links != LinkHandling::ReplaceTarget || ::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* real = ::realpath(name.constData(), nullptr);
    if (!real)
        return path; // a link to nothing is replaced itself
    const QString target = QFile::decodeName(real);
    std::free(real);
    return target;
}

int removeStaleTempsOf(const QString& path, LinkHandling links)
{
    const auto besides = [](const QByteArray& file) {
        const qsizetype slash = file.lastIndexOf('/');
        const QByteArray stem = tempStem(file.mid(slash + 1));
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : file.left(slash);
        return removeStaleTemps(QFile::decodeName(folder), [&](const QByteArray& s) { return s == stem; });
    };
    int removed = besides(QFile::encodeName(path));
    // A followed link's file was replaced beside its target.
    if (const QString target = replacedFile(path, links); target != path)
        removed += besides(QFile::encodeName(target));
    return removed;
}

} // namespace kv
