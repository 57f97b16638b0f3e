#include "platform/file/regular_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

RegularFileFd openRegularFile(const char* path)
{
    RegularFileFd r;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; on a regular file it has
    // no effect and is cleared below all the same.
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        r.error = errno;
        r.refusal = errno == ENOENT || errno == ENOTDIR ? FileRefusal::Missing : FileRefusal::Failed;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        r.refusal = FileRefusal::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        r.refusal = FileRefusal::NotRegular;
    } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        r.error = errno;
        r.refusal = FileRefusal::Failed;
    } else {
        r.fd = fd;
        return r;
    }
    ::close(fd);
    return r;
}

RegularFileBytes readRegularFile(const QString& path, qint64 maxBytes)
{
    RegularFileBytes r;
    const RegularFileFd f = openRegularFile(QFile::encodeName(path).constData());
    if (f.fd < 0) {
        r.refusal = f.refusal;
        r.error = f.error;
        return r;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && st.st_size > maxBytes) {
        ::close(f.fd);
        r.refusal = FileRefusal::TooLarge;
        return r;
    }
    // One byte more than allowed tells of a file that grew since the stat (or reports no size).
    QByteArray bytes(qsizetype(std::min<qint64>(std::max<qint64>(st.st_size, 0), maxBytes)) + 1, '\0');
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > maxBytes)
                break;
            bytes.resize(qsizetype(std::min<qint64>(qint64(got) * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(f.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.error = errno;
            r.refusal = FileRefusal::Failed;
            ::close(f.fd);
            return r;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(f.fd);
    if (got > maxBytes) {
        r.refusal = FileRefusal::TooLarge;
        return r;
    }
    bytes.resize(got);
    r.bytes = std::move(bytes);
    return r;
}

} // namespace kv
