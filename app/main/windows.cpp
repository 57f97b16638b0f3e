#include "app/main/windows.h"

#include "app/panel.h"
#include "extcontrol/path_window.h"
#include "help/about_window.h"
#include "help/help_window.h"

// The instrument windows come from their subsystems; a subsystem not yet in the build is left
// out, and the panel's button for it does nothing.
#if __has_include("funcgen/fg_window.h")
#include "funcgen/fg_window.h"
#define KV_HAVE_FG 1
#endif
#if __has_include("proggen/prg_window.h")
#include "proggen/prg_window.h"
#define KV_HAVE_PRG 1
#endif
#if __has_include("oscilloscope/osc_window.h")
#include "oscilloscope/osc_window.h"
#define KV_HAVE_OSC 1
#endif
#if __has_include("calibration/tun_window.h")
#include "calibration/tun_window.h"
#define KV_HAVE_TUN 1
#endif

// Takes the pointer by reference so the global itself becomes null; a repeated call then deletes
// nothing.
template <class T>
static void destroy(T*& w)
{
    delete w;
    w = nullptr;
}

void CreateWindows()
{
    F1 = new TF1;
#ifdef KV_HAVE_FG
    Fg = new TFg;
#endif
#ifdef KV_HAVE_PRG
    Fprg = new TFprg;
#endif
#ifdef KV_HAVE_OSC
    Fosc = new TFosc;
#endif
#ifdef KV_HAVE_TUN
    Ftun = new TFtun;
#endif
    Fhlp = new TFhlp;
    Fpath = new TFpath;
    Fabout = new TFabout;
}

void DestroyWindows()
{
    destroy(Fabout);
    destroy(Fpath);
    destroy(Fhlp);
#ifdef KV_HAVE_TUN
    destroy(Ftun);
#endif
#ifdef KV_HAVE_OSC
    destroy(Fosc);
#endif
#ifdef KV_HAVE_PRG
    destroy(Fprg);
#endif
#ifdef KV_HAVE_FG
    destroy(Fg);
#endif
    destroy(F1);
}
