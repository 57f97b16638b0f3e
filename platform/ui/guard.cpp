#include "platform/ui/guard.h"

#include "platform/ui/dialogs.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>

namespace kv {

QString exceptionText(std::exception_ptr e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Недостаточно памяти");
    } catch (const std::exception& x) {
        const QString t = QString::fromUtf8(x.what());
        return t.isEmpty() ? QStringLiteral("Ошибка") : t;
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("Ошибка");
    }
}

namespace {

bool onMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void show(const QString& text)
{
    // The message box itself must not let a second failure escape.
    try {
        dialogs().message(text, MessageKind::Error);
    } catch (...) {
        std::fprintf(stderr, "kolvane: %s\n", text.toLocal8Bit().constData());
    }
}

// Texts reported by workers wait here for the main thread. A worker only queues a named method
// call, which Qt allocates and frees itself; the text crosses under the queue's lock, so a race
// detector sees the hand-over (a posted lambda holding the text would not be ordered for it).
std::mutex pendingM;
std::deque<QString> pending;

class ErrorPump : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void run()
    {
        for (;;) {
            QString text;
            {
                std::lock_guard lock(pendingM);
                if (pending.empty())
                    return;
                text = std::move(pending.front());
                pending.pop_front();
            }
            show(text);
        }
    }
};

std::atomic<ErrorPump*> pumpInstance{nullptr};

QObject* errorPump(QCoreApplication* app)
{
    if (ErrorPump* p = pumpInstance.load(std::memory_order_acquire))
        return p;
    static std::mutex m;
    std::lock_guard lock(m);
    ErrorPump* p = pumpInstance.load(std::memory_order_acquire);
    if (!p) {
        p = new ErrorPump; // lives as long as the process
        p->moveToThread(app->thread());
        pumpInstance.store(p, std::memory_order_release);
    }
    return p;
}

} // namespace

void reportError(const QString& text)
{
    if (onMainThread()) {
        show(text);
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        {
            std::lock_guard lock(pendingM);
            pending.push_back(text);
        }
        QMetaObject::invokeMethod(errorPump(app), "run", Qt::QueuedConnection);
        return;
    }
    std::fprintf(stderr, "kolvane: %s\n", text.toLocal8Bit().constData());
}

void reportException(std::exception_ptr e) { reportError(exceptionText(e)); }

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportException(std::current_exception());
        return false;
    }
}

} // namespace kv

#include "guard.moc"
