// The main block: the application object, the eight windows, the message loop. Only the panel
// is shown; the others stay hidden until opened. Closing the panel ends the loop.
#include "app/main/windows.h"
#include "app/panel.h"
#include "platform/ui/guard.h"

int main(int argc, char** argv)
{
    kv::Application app(argc, argv);
    CreateWindows();
    F1->show();
    const int rc = app.exec();
    DestroyWindows();
    return rc;
}
