#include "platform/ui/main_wake.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace kv {

namespace {

class WakePump : public QObject {
    Q_OBJECT
public:
    explicit WakePump(void (*run)()) : run_(run) {}
    Q_INVOKABLE void run() { run_(); }

private:
    void (*const run_)();
};

} // namespace

QObject* MainThreadWake::pump(QCoreApplication* app)
{
    if (QObject* p = pump_.load(std::memory_order_acquire))
        return p;
    if (QThread::currentThread() != app->thread())
        qFatal("kolvane: a worker woke the main thread before its wake was prepared");
    // Only the main thread gets here, so nothing else makes one meanwhile.
    QObject* p = new WakePump(run_); // lives as long as the process
    pump_.store(p, std::memory_order_release);
    return p;
}

void MainThreadWake::prepare(QCoreApplication* app) { pump(app); }

void MainThreadWake::wake(QCoreApplication* app)
{
    QMetaObject::invokeMethod(pump(app), "run", Qt::QueuedConnection);
}

} // namespace kv

#include "main_wake.moc"
