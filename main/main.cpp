// The main block: the application object, the eight windows, the message loop. Only the panel
// is shown; the others stay hidden until opened. Closing the panel ends the loop; so do
// SIGINT, SIGTERM and SIGHUP, through the same close.
#include "main/shutdown_signals.h"
#include "main/windows.h"
#include "app/panel.h"

#include <memory>

int main(int argc, char** argv)
{
    kv::ShutdownSignals::Install();
    kv::MainApplication app(argc, argv);
    auto shutdown = std::make_unique<kv::ShutdownSignals>([] {
        if (F1)
            F1->close();
    });
    CreateWindows();
    F1->show();
    const int rc = app.exec();
    shutdown.reset(); // the close has run; a later signal is swallowed
    DestroyWindows();
    return rc;
}
