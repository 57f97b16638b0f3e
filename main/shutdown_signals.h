#pragma once
// SIGINT, SIGTERM and SIGHUP end the program the way closing the panel does: the instruments
// stop, the card gets its values back and the settings are saved. Without this a Ctrl+C in
// the terminal that runs the program would leave the card in the working state.
//
// The signal handler only writes a byte to a self-pipe (async-signal-safe, on whatever thread
// the signal lands); a socket notifier on the main thread reads it and starts the close. The
// close starts only from the top of the main event loop: a signal that comes while a handler
// runs (a modal box's nested loop, a wait that processes events, the start-up before the panel
// is up) is held until that handler has returned, so the close never runs under a handler that
// would carry on afterwards. It starts once; further signals are swallowed while it runs and
// after it, so nothing kills the program half-way.
#include "platform/ui/guard.h"

#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace kv {

// The program's application object: the error guard at dispatch, and how deeply event
// dispatch is nested at the moment (1 inside a handler called from the main loop itself).
class MainApplication : public Application {
public:
    MainApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // 0 when the application object is not a MainApplication (tests).
    static int DispatchDepth();
};

class ShutdownSignals : public QObject {
public:
    // close starts the orderly close (the panel's close); it is called at most once, on the
    // main thread. The handlers are installed here and stay for the rest of the process.
    explicit ShutdownSignals(std::function<void()> close, QObject* parent = nullptr);
    ~ShutdownSignals() override;

    // Signals read from the pipe so far.
    int Received() const { return received_; }
    bool CloseStarted() const { return closeStarted_; }

    // Puts the handlers in, once per process (the constructor does it too). Called first thing
    // in main: a signal that comes before the event loop runs waits in the pipe.
    static bool Install();

    // True while a handler is running below the main loop (nested loop or nested dispatch).
    static bool InsideHandler();

private:
    void readPipe();
    void tryClose();

    std::function<void()> close_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr; // polls for the top of the loop while a close waits
    int received_ = 0;
    bool closeStarted_ = false;
};

} // namespace kv
