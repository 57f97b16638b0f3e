#include "platform/file/file_lock.h"

#include "platform/file/replace_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {
namespace {

// The folder a replace of path writes in: the target's when path is a link (as the writer
// resolves it), else path's own.
QByteArray replaceFolder(const QString& path)
{
    return QFile::encodeName(QFileInfo(replacedFile(path, LinkHandling::ReplaceTarget)).absolutePath());
}

} // namespace

ReplaceLock::ReplaceLock(const QString& path, int waitMs)
{
    fd_ = ::open(replaceFolder(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            state_ = State::Held;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break; // no locks on this file system
        if (std::chrono::steady_clock::now() >= deadline) {
            state_ = State::TimedOut;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    ::close(fd_);
    fd_ = -1;
}

ReplaceLock::~ReplaceLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the only descriptor of the open folder releases the lock
}

} // namespace kv
