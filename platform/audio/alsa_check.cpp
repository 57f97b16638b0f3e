/*
 * Turns the result of a failed ALSA call into a readable message and passes the result through for
 * the caller to test.
 */
#include "platform/audio/alsa_check.h"

#include <alsa/asoundlib.h>

#include <cstring>

namespace kv::alsa {

int Check(int rc, const char* call, const char* file, int line, QString* error)
{
    if (rc < 0 && error) {
        const char* base = std::strrchr(file, '/');
        QString what = QString::fromLatin1(call);
        // The call arrives as its whole source text, so "snd_mixer_open(&mixer_, 0)" is cut to
        // "snd_mixer_open()".
        int paren = what.indexOf('(');
        if (paren > 0)
            what = what.left(paren) + "()";
        *error = QStringLiteral("%1 at %2:%3: %4").arg(what, QString::fromLatin1(base ? base + 1 : file)).arg(line).arg(QString::fromLocal8Bit(snd_strerror(rc)));
    }
    return rc;
}

} // namespace kv::alsa
