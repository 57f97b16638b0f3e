#include "main/windows.h"

#include "app/panel.h"
#include "calibration/tun_window.h"
#include "extcontrol/control_files.h"
#include "extcontrol/path_window.h"
#include "funcgen/fg_window.h"
#include "help/about_window.h"
#include "help/help_window.h"
#include "oscilloscope/osc_window.h"
#include "platform/file/replace_file.h"
#include "platform/ini/ini_file.h"
#include "proggen/prg_window.h"
#include "proggen/wavfile.h"

#include <QFile>

template <class T>
static void destroy(T*& w)
{
    delete w;
    w = nullptr;
}

void CreateWindows()
{
    // A save killed in an earlier run may have left its temporary file beside the settings
    // file (and its target, when it is a link), the working file, "volt.txt", a program or a
    // help page; only the temporary files of those names go, and one of a live instance stays.
    kv::removeStaleTempsOf(QString::fromLatin1(kv::SettingsFileName), kv::LinkHandling::ReplaceTarget);
    for (const QString& name : {prg::WorkFileName, QString::fromLatin1(extctl::MeasureFileName)})
        kv::removeStaleTempsOf(name, kv::LinkHandling::ReplaceLink);
    kv::removeStaleTemps(QStringLiteral("prog_txt"), IsProgramFileStem);
    kv::removeStaleTemps(QStringLiteral("help_txt"), [](const QByteArray& stem) {
        for (const char* page : HelpFileNames)
            if (stem == kv::tempStem(QFile::encodeName(QString::fromUtf8(page))))
                return true;
        return false;
    });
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
