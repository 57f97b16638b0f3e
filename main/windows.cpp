#include "main/windows.h"

#include "app/panel.h"
#include "calibration/tun_window.h"
#include "extcontrol/path_window.h"
#include "funcgen/fg_window.h"
#include "help/about_window.h"
#include "help/help_window.h"
#include "oscilloscope/osc_window.h"
#include "platform/file/replace_file.h"
#include "proggen/prg_window.h"

template <class T>
static void destroy(T*& w)
{
    delete w;
    w = nullptr;
}

void CreateWindows()
{
    // A save killed in an earlier run may have left its temporary file beside the settings
    // file, the working file, a program or a help page; one of a live instance stays.
    for (const char* folder : {".", "prog_txt", "help_txt"})
        kv::removeStaleTemps(QString::fromLatin1(folder));
    F1 = new TF1;
    Fg = new TFg;
    Fprg = new TFprg;
    Fosc = new TFosc;
    Ftun = new TFtun;
    Fhlp = new TFhlp;
    Fpath = new TFpath;
    Fabout = new TFabout;
}

void DestroyWindows()
{
    destroy(Fabout);
    destroy(Fpath);
    destroy(Fhlp);
    destroy(Ftun);
    destroy(Fosc);
    destroy(Fprg);
    destroy(Fg);
    destroy(F1);
}
