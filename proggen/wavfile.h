#pragma once
// The programmable generator's working file "gen_temp.wav": a 44-byte RIFF/WAVE PCM header
// (mono, 44100 samples per second, 16-bit signed or 8-bit unsigned) and the samples of every
// segment. Written by the synthesis, streamed by the playback thread.
//
// Exclusive use: Linux has no share modes, so every opener of the working file (the synthesis,
// the playback thread) takes an exclusive advisory lock (flock) on it and fails when somebody
// else holds it. Another instance of this program is kept out this way; a foreign program that
// takes no lock is not.
#include "platform/file/replace_file.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace prg {

inline const QString WorkFileName = QStringLiteral("gen_temp.wav");

inline constexpr int WavHeaderSize = 44;
using WavHeaderBytes = std::array<std::uint8_t, WavHeaderSize>;

// The header of a file holding dataSize bytes of samples.
WavHeaderBytes MakeWavHeader(int channels, int bits, std::uint32_t dataSize);

// An open working file under its exclusive lock; closed (and unlocked) by the destructor.
class WorkFile {
public:
    enum class Mode {
        CreateOrTruncate, // created when missing, emptied once the lock is held
        ReadWrite,        // must exist
        // A new file beside it (the shared writer's temporary file, locked), which Commit()
        // puts in its place; the file of that name is locked meanwhile and stays as it was
        // until then, and for good when the writing fails or Commit() is never reached.
        Replace,
    };

    WorkFile() = default;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    WorkFile(WorkFile&& other) noexcept;
    WorkFile& operator=(WorkFile&& other) noexcept;
    ~WorkFile();

    // False when the file cannot be opened (missing, read-only folder) or another opener holds
    // it (Busy() then).
    bool Open(const QString& path, Mode mode);
    bool IsOpen() const { return Fd >= 0; }
    void Close();
    // Replace mode: the new file takes the old one's place. False when it could not.
    bool Commit();
    // The last failure was another opener's lock.
    bool Busy() const { return Held; }
    // Why the last open, write or Commit() failed, and whether a file of that name was there.
    const kv::WriteFailure& Failure() const { return Why; }

    // -1 on failure.
    std::int64_t Size() const;
    // Bytes read at offset (fewer at the end of the file), -1 on failure.
    std::int64_t ReadAt(std::int64_t offset, void* data, std::size_t length) const;
    bool WriteAt(std::int64_t offset, const void* data, std::size_t length);
    bool Append(const void* data, std::size_t length);

private:
    bool failed(int error);

    int Fd = -1;
    int OldFd = -1; // Replace mode: the file being replaced, under its lock
    std::unique_ptr<kv::FileReplacement> Replacement;
    bool Held = false;
    kv::WriteFailure Why;
};

// Makes the header of an open file true for its size: RIFF size, data size, channel count
// (2 when channels is 2, else 1) and the sample width (16, else 8). Returns the data size
// (file size - 44), or -1 when the file cannot be read or written.
std::int64_t PatchWavHeader(WorkFile& file, int channels, int bits);

// The same on a path: an existing file is opened and patched (returns its data size); a missing
// one is created holding just an empty header for `bits` (returns 0). -1 when the file cannot be
// opened or created, for instance because another opener holds it.
std::int64_t UpdateWavHeader(const QString& path, int channels, int bits);

} // namespace prg
