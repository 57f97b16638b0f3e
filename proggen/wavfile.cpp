/*
 * Builds 44-byte PCM sound headers and keeps a file's header in step with its length, through a
 * descriptor held under an exclusive lock. A caller opens a WorkFile, writes or appends bytes,
 * then has PatchWavHeader derive the data size from the file size and rewrite the header at offset
 * 0. Appending alone leaves the header's sizes stale, so the patch has to follow it. A descriptor
 * of -1 means closed, and reads, writes and size queries then fail without a system call.
 */
#include "proggen/wavfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prg {

namespace {

// Low byte first on any host: 44100 (0xAC44) is stored as 44 AC. Higher bits are dropped, which
// lets put32 pass its whole value for the lower half.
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

// A negative offset writes at the descriptor's own position; otherwise pwrite is used, which
// leaves that position alone. Short writes are continued until all bytes are out.
bool writeAll(int fd, const void* data, std::size_t length, std::int64_t offset)
{
    auto p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = offset >= 0 ? ::pwrite(fd, p, length, offset) : ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
        if (offset >= 0)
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
    // Counts what follows this field: 36 more header bytes plus the samples, so 2000 data bytes
    // give 2036.
    put32(&h[4], dataSize + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 16);
    put16(&h[20], 1); // PCM
    put16(&h[22], ch);
    put32(&h[24], 44100);
    put32(&h[28], 44100 * align);
    put16(&h[32], align);
    put16(&h[34], bytesPerSample * 8);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], dataSize);
    return h;
}

WorkFile::WorkFile(WorkFile&& other) noexcept : Fd(other.Fd)
{
    other.Fd = -1;
}

WorkFile& WorkFile::operator=(WorkFile&& other) noexcept
{
    if (this != &other) {
        Close();
        Fd = other.Fd;
        other.Fd = -1;
    }
    return *this;
}

WorkFile::~WorkFile()
{
    Close();
}

// An earlier file is closed first, so a failed open leaves the object closed. A lock held
// elsewhere fails at once instead of waiting.
bool WorkFile::Open(const QString& path, Mode mode)
{
    Close();
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_RDWR | O_CLOEXEC | (mode == Mode::CreateOrTruncate ? O_CREAT : 0);
    const int fd = ::open(name.constData(), flags, 0644);
    if (fd < 0)
        return false;
    // Truncate only once the lock is ours: a held file must keep its contents.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0
        || (mode == Mode::CreateOrTruncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return false;
    }
    Fd = fd;
    return true;
}

void WorkFile::Close()
{
    if (Fd >= 0) {
        ::close(Fd); // releases the lock
        Fd = -1;
    }
}

std::int64_t WorkFile::Size() const
{
    struct stat st{};
    if (Fd < 0 || ::fstat(Fd, &st) != 0)
        return -1;
    return st.st_size;
}

// Returns fewer bytes than asked at the end of the file, but -1 on an error even after a partial
// read.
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
    return Fd >= 0 && writeAll(Fd, data, length, offset);
}

// The seek is needed because WriteAt does not move the position: after a header write it is still
// 0, and samples would overwrite the header.
bool WorkFile::Append(const void* data, std::size_t length)
{
    return Fd >= 0 && ::lseek(Fd, 0, SEEK_END) >= 0 && writeAll(Fd, data, length, -1);
}

std::int64_t PatchWavHeader(WorkFile& file, int channels, int bits)
{
    const std::int64_t size = file.Size();
    if (size < 0)
        return -1;
    // A file shorter than its header becomes just the header.
    const std::int64_t data = size < WavHeaderSize ? 0 : size - WavHeaderSize;
    const WavHeaderBytes h = MakeWavHeader(channels, bits, static_cast<std::uint32_t>(data));
    if (!file.WriteAt(0, h.data(), h.size()))
        return -1;
    return data;
}

std::int64_t UpdateWavHeader(const QString& path, int channels, int bits)
{
    WorkFile file;
    if (QFile::exists(path)) {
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
