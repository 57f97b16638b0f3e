#pragma once
// The error guard: an exception that escapes a handler, a timer or a thread body is reported in
// a message box through the dialogs service and the program goes on.
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace kv {

// The text shown for an exception (its what(), or a generic text).
QString exceptionText(std::exception_ptr e);

// Shows an error message box. From the main thread at once; from any other thread it is queued
// to the main thread and the caller does not wait.
void reportError(const QString& text);
void reportException(std::exception_ptr e);

// Runs fn; an escaping exception is reported. True when fn returned normally.
template <class F>
bool guarded(F&& fn) noexcept
{
    try {
        std::forward<F>(fn)();
        return true;
    } catch (...) {
        reportException(std::current_exception());
        return false;
    }
}

// Wraps a handler so that every call runs guarded (for connecting to Qt signals).
inline std::function<void()> guardedHandler(std::function<void()> fn)
{
    return [fn = std::move(fn)] {
        if (fn)
            guarded(fn);
    };
}

// The guard at event dispatch: an application whose notify reports instead of unwinding
// through Qt. It also keeps running when the last window closes (the panel's close quits).
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kv
