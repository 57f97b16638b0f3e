/*
 * Turns a caught exception into a text and brings that text to the user from any thread. A guard
 * calls reportException, which passes through exceptionText to reportError. There the calling
 * thread decides: the main thread shows the box at once, while another thread puts the text in the
 * queue and wakes the main thread, whose showPending empties it. With no application object, or
 * when the box itself throws, the text goes to stderr instead.
 */
#include "platform/ui/guard.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/main_wake.h"

#include <QCoreApplication>
#include <QThread>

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
        // Rethrowing is how the type behind the pointer is found. bad_alloc must be caught before
        // its base std::exception, or its own text would not be chosen.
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

// Texts reported by workers wait here for the main thread; they cross under the queue's lock.
std::mutex pendingM;
std::deque<QString> pending;

void showPending()
{
    for (;;) {
        // The text is moved out and the lock dropped before the box opens: the box's event loop
        // can enter this function again, and a std::mutex must not be locked twice by one thread.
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

constinit MainThreadWake errorWake{&showPending};
KV_PREPARE_WAKE_WITH_APPLICATION(errorWake, prepareErrorWake)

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
        errorWake.wake(app);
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
