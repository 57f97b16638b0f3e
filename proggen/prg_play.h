#pragma once
// The programmable generator's playback thread and the values it shares with the window.
// A new trprogr is made for every start (created suspended, given the shared values, resumed);
// a stop is a terminate request, seen before the next buffer. The thread streams the samples of
// the working file to waveform output device 0: once, endlessly with "REPEAT", and with the
// additional buffer seamlessly (the file's end meets the next pass's beginning without a gap).
#include "platform/thread/thread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// Shared with the window (written by the window unless marked). Single values, no locks but the
// error text's.
extern std::atomic<int> PrgBits;               // 16 or 8; read at device open
extern std::atomic<std::uint32_t> PrgRate;     // 44100
extern std::atomic<std::uint16_t> PrgChannels; // 1
// Samples per buffer at each start; the thread then turns it into bytes in place (and enlarges
// it for a short seamless program).
extern std::atomic<std::uint32_t> PrgBufLen;
extern std::atomic<bool> PrgRepeatOn;  // the parsed program ends with "REPEAT"
extern std::atomic<bool> PrgExtraBuffer;  // "дополнительный буфер" checked

// The thread's error text: emptied at its start, set on a failure, read by the window after the
// thread's end.
class PrgErrorBox {
public:
    void Set(const QString& text)
    {
        std::lock_guard lock(m_);
        text_ = text;
    }
    QString Get() const
    {
        std::lock_guard lock(m_);
        return text_;
    }

private:
    mutable std::mutex m_;
    QString text_;
};
extern PrgErrorBox PrgErrorText;

inline constexpr const char* PrgErrNoFile = "Нет рабочего файл генератора";
inline constexpr const char* PrgErrBusy = "Рабочий файл генератора занят другим приложением";
inline constexpr const char* PrgErrTooShort =
    "Мало данных для воспроизведения в рабочем файле генератора";
inline constexpr const char* PrgErrOpen = "Ошибка открытия звуковой карты";

// The buffer lengths of one run (bytes): B for buffers 0 and 1, E for the additional buffer
// (0 = none). D is the data size of the working file, bufferBytes the setting's length in bytes,
// seamless: the additional buffer is on and the program repeats. Pure, for the tests.
struct PrgBufferPlan {
    std::uint32_t B = 0;
    std::uint32_t E = 0;
};
PrgBufferPlan PlanPrgBuffers(std::uint64_t D, std::uint32_t bufferBytes, bool seamless);

class trprogr : public kv::Thread {
public:
    // path: the working file's full path.
    explicit trprogr(QString path);
    ~trprogr() override;

    // Run on the main thread (set before Resume): at the thread's first step, and at its end
    // with true for the normal end (the oscilloscope is then coordinated) and false for the
    // error end.
    std::function<void()> OnStarted;
    std::function<void(bool normalEnd)> OnEnded;

protected:
    void Execute() override;

private:
    QString path_;
};
