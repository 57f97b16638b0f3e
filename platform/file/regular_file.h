#pragma once
// Reading a file the user or a settings file names, without the ways a name can stall or flood
// the reader: a FIFO would block open() until someone writes to it, a device (/dev/zero, also
// behind a link) never ends. Only a regular file is read; the open does not wait. Any thread.
#include <QByteArray>
#include <QString>

namespace kv {

enum class FileRefusal {
    None,
    Missing,     // nothing of that name (or a link to nothing)
    NotRegular,  // a folder, FIFO, socket or device
    TooLarge,    // more bytes than the reader takes
    Failed,      // open or read failed otherwise (errno kept)
};

// A descriptor open for reading (blocking reads, close-on-exec) on a regular file, or -1 with
// the refusal and the errno of a failed open. The caller closes it.
struct RegularFileFd {
    int fd = -1;
    FileRefusal refusal = FileRefusal::None;
    int error = 0;
};
RegularFileFd openRegularFile(const char* path);

// The whole file, at most maxBytes bytes: a file that holds more (or grows past it while read)
// is TooLarge and nothing is returned.
struct RegularFileBytes {
    QByteArray bytes;
    FileRefusal refusal = FileRefusal::None;
    int error = 0;
};
RegularFileBytes readRegularFile(const QString& path, qint64 maxBytes);

} // namespace kv
