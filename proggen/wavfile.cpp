/*
 * Keeps the sample file and its 44-byte PCM header in step, with access through a descriptor held
 * under an exclusive flock. Open takes the lock before anything is changed; in Replace mode,
 * writes go to a second file that takes the name at Commit, while the old file's lock stays held.
 * Writers append samples first and then have the header recomputed from the file's real size, so
 * the sizes in it never depend on a running count. Failures leave an errno value in Why and a
 * false or -1 result.
 */
#include "proggen/wavfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prg {

namespace {

// Stores the low 16 bits, low byte first as RIFF wants, whatever the host's byte order; higher
// bits are dropped, which put32 relies on for its first half.
void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Repeats pwrite until everything is out, since one call may write only part. The descriptor's own
// file position is not moved. On false, errno holds the cause.
bool writeAllAt(int fd, const void* data, std::size_t length, std::int64_t offset)
{
    auto p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, p, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so one is supplied; otherwise the caller would report
        // a stale error.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

WavHeaderBytes MakeWavHeader(int channels, int bits, std::uint32_t dataSize)
{
    const std::uint32_t ch = channels == 2 ? 2 : 1;
    const std::uint32_t bytesPerSample = bits == 16 ? 2 : 1;
    const std::uint32_t align = bytesPerSample * ch;
    WavHeaderBytes h{};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size counts everything after its own first 8 bytes: 44 - 8 = 36 plus the samples,
    // so 1000 bytes of samples give 1036.
    put32(&h[4], dataSize + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 16);
    put16(&h[20], 1); // PCM
    put16(&h[22], ch);
    put32(&h[24], 44100);
    // Bytes per second: 16-bit mono gives 44100 * 2 = 88200.
    put32(&h[28], 44100 * align);
    put16(&h[32], align);
    put16(&h[34], bytesPerSample * 8);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], dataSize);
    return h;
}

WorkFile::WorkFile(WorkFile&& other) noexcept
{
    *this = std::move(other);
}

WorkFile& WorkFile::operator=(WorkFile&& other) noexcept
{
    if (this != &other) {
        // Releases this object's own file and lock first; overwriting the descriptors would leak
        // them. The exchanges then leave -1 behind, so the other object's destructor cannot close
        // what was moved.
        Close();
        Fd = std::exchange(other.Fd, -1);
        OldFd = std::exchange(other.OldFd, -1);
        Replacement = std::move(other.Replacement);
        Held = other.Held;
        Why = other.Why;
    }
    return *this;
}

WorkFile::~WorkFile()
{
    Close();
}

// Returns false so that callers can fail in one expression. Sets only the error; Why.existed keeps
// what Open found.
bool WorkFile::failed(int error)
{
    Why.error = error;
    return false;
}

bool WorkFile::Open(const QString& path, Mode mode)
{
    // An flock belongs to the open file, not the process, so reopening the same path without
    // closing would collide with this object's own lock.
    Close();
    Held = false;
    Why = {};
    const QByteArray name = QFile::encodeName(path);
    // The file of that name is locked in every mode: a held file must keep its contents. One
    // to be replaced is opened only when it is a regular file: a link of that name is replaced
    // itself, anything else refused by the writer, and neither is opened.
    int fd = -1;
    if (mode == Mode::Replace) {
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            // The file may vanish or turn into a link after lstat; then there is nothing to lock
            // and fd stays -1.
            if (fd < 0 && errno != ENOENT && errno != ELOOP)
                return failed(errno);
        }
    } else {
        // O_TRUNC is not used: it would empty the file before the lock is known to be free. The
        // ftruncate below does it afterwards.
        fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | (mode == Mode::CreateOrTruncate ? O_CREAT : 0), 0644);
        if (fd < 0)
            return failed(errno);
    }
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Held = errno == EWOULDBLOCK;
        Why.existed = true;
        // Saved because close may change errno.
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    if (mode != Mode::Replace) {
        if (mode == Mode::CreateOrTruncate && ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        Fd = fd;
        return true;
    }
    OldFd = fd;
    // Rewritten at every start of a changed program, so not synced.
    Replacement = std::make_unique<kv::FileReplacement>(
        path, kv::ReplaceOptions{kv::Durability::Unsynced, kv::LinkHandling::ReplaceLink});
    if (!Replacement->Open()) {
        // Copied before Close, which destroys the replacement and its failure record.
        Why = Replacement->Failure();
        Close();
        return false;
    }
    Why.existed = Replacement->Failure().existed;
    // Borrowed: the replacement owns this descriptor, so Close must not close it a second time.
    Fd = Replacement->Fd();
    return true;
}

bool WorkFile::Commit()
{
    if (!Replacement || Fd < 0)
        return false;
    Fd = -1;
    const bool ok = Replacement->Commit();
    Why = Replacement->Failure();
    // The old file's lock is let go only after the swap has been tried.
    Close();
    return ok;
}

void WorkFile::Close()
{
    if (Replacement) {
        Fd = -1; // the replacement's own, closed (and its file removed) with it
        Replacement.reset();
    }
    for (int* fd : {&Fd, &OldFd})
        if (*fd >= 0) {
            ::close(*fd); // releases the lock
            *fd = -1;
        }
}

std::int64_t WorkFile::Size() const
{
    struct stat st{};
    if (Fd < 0 || ::fstat(Fd, &st) != 0)
        return -1;
    return st.st_size;
}

// Loops over short reads, so fewer bytes than asked means the end of the file: 100 bytes asked 30
// before the end return 30. An error after a partial read still gives -1.
std::int64_t WorkFile::ReadAt(std::int64_t offset, void* data, std::size_t length) const
{
    if (Fd < 0)
        return -1;
    auto p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(Fd, p + done, length - done, offset + static_cast<std::int64_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool WorkFile::WriteAt(std::int64_t offset, const void* data, std::size_t length)
{
    if (Fd < 0)
        return failed(EBADF);
    return writeAllAt(Fd, data, length, offset) || failed(errno);
}

bool WorkFile::Append(const void* data, std::size_t length)
{
    if (Fd < 0)
        return failed(EBADF);
    // The seek is needed because WriteAt leaves the file position alone: after a header written at
    // 0, the position is still 0 and the first samples would overwrite it.
    return (::lseek(Fd, 0, SEEK_END) >= 0 && kv::writeAll(Fd, static_cast<const char*>(data), qsizetype(length)))
           || failed(errno);
}

std::int64_t PatchWavHeader(WorkFile& file, int channels, int bits)
{
    const std::int64_t size = file.Size();
    if (size < 0)
        return -1;
    // A file shorter than its header becomes just the header.
    const std::int64_t data = size < WavHeaderSize ? 0 : size - WavHeaderSize;
    // The whole header is rewritten, the samples are not touched: a file of 88244 bytes gets a
    // data size of 88200.
    const WavHeaderBytes h = MakeWavHeader(channels, bits, static_cast<std::uint32_t>(data));
    if (!file.WriteAt(0, h.data(), h.size()))
        return -1;
    return data;
}

std::int64_t UpdateWavHeader(const QString& path, int channels, int bits)
{
    WorkFile file;
    if (QFile::exists(path)) {
        // ReadWrite keeps the samples; CreateOrTruncate would empty the file. The local WorkFile
        // unlocks on return.
        if (!file.Open(path, WorkFile::Mode::ReadWrite))
            return -1;
        return PatchWavHeader(file, channels, bits);
    }
    if (!file.Open(path, WorkFile::Mode::CreateOrTruncate))
        return -1;
    const WavHeaderBytes h = MakeWavHeader(channels, bits, 0);
    return file.WriteAt(0, h.data(), h.size()) ? 0 : -1;
}

} // namespace prg
