#include "main/shutdown_signals.h"

#include "platform/thread/wait.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

// Written once before the handlers go in, read by them: a lock-free atomic is safe there.
std::atomic<int> pipeWrite{-1};
int pipeRead = -1;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onShutdownSignal(int)
{
    const int saved = errno;
    const int fd = pipeWrite.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // Non-blocking: a full pipe already holds a request, and one is enough.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Nesting of event dispatch on each thread (only the main thread's is ever asked).
thread_local int dispatchDepth = 0;
bool countingApplication = false;

bool install()
{
    static const bool ok = [] {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        pipeRead = fds[0];
        pipeWrite.store(fds[1]);
        struct sigaction sa {};
        sa.sa_handler = onShutdownSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART; // the worker threads' reads and writes go on undisturbed
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            // A signal the parent set to be ignored (nohup, a background job of a script)
            // stays ignored, as every program started that way expects.
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            ::sigaction(s, &sa, nullptr);
        }
        return true;
    }();
    return ok;
}

int drainPipe()
{
    if (pipeRead < 0)
        return 0;
    int count = 0;
    char buf[64];
    for (;;) {
        const ssize_t n = ::read(pipeRead, buf, sizeof buf);
        if (n > 0) {
            count += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return count; // empty (EAGAIN) or closed
    }
}

} // namespace

MainApplication::MainApplication(int& argc, char** argv) : Application(argc, argv)
{
    countingApplication = true;
}

bool MainApplication::notify(QObject* receiver, QEvent* event)
{
    struct Depth {
        Depth() { ++dispatchDepth; }
        ~Depth() { --dispatchDepth; }
    } depth;
    return Application::notify(receiver, event);
}

bool ShutdownSignals::Install() { return install(); }

int MainApplication::DispatchDepth() { return countingApplication ? dispatchDepth : 0; }

ShutdownSignals::ShutdownSignals(std::function<void()> close, QObject* parent)
    : QObject(parent), close_(std::move(close))
{
    if (!Install())
        return; // no pipe: the signals keep their default action
    drainPipe(); // bytes left by an earlier owner are not ours
    notifier_ = new QSocketNotifier(pipeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(20);
    connect(retry_, &QTimer::timeout, this, [this] { tryClose(); });
}

// The handlers stay: a signal after the close (while the windows are destroyed) is swallowed
// instead of killing the program on its way out.
ShutdownSignals::~ShutdownSignals() = default;

bool ShutdownSignals::InsideHandler()
{
    // The main loop itself is level 1, each modal box or nested loop one more; a handler that
    // processes events (a bounded wait for a thread) shows as nested dispatch instead.
    return QThread::currentThread()->loopLevel() > 1 || kv::waitingWhileProcessingEvents() ||
           MainApplication::DispatchDepth() > 1;
}

void ShutdownSignals::readPipe()
{
    received_ += drainPipe();
    tryClose();
}

void ShutdownSignals::tryClose()
{
    if (closeStarted_ || received_ == 0)
        return;
    if (InsideHandler()) {
        // A box waiting for an answer would hold the close for as long as nobody is there:
        // answer it as its Escape key does, then look again once its handler has returned.
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            box->close();
        retry_->start();
        return;
    }
    closeStarted_ = true;
    if (close_)
        close_();
}

} // namespace kv
