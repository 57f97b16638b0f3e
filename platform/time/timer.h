#pragma once
// A timer with the class library's semantics, which QTimer lacks:
// - setEnabled(true) on a running timer does not restart it;
// - setInterval with a different interval restarts a running timer, the same interval does nothing;
// - Interval() is the logical interval (state the program reads back), the effective period is
//   Interval / timeScale(), kept exact over a run (tick_schedule.h);
// - an interval of 0 keeps the timer quiet even while Enabled;
// - OnTimer runs on the thread that owns the timer (the main thread) under the error guard; a
//   tick that arrives while the handler is still running (a modal dialog inside it) is dropped.
// A new timer is disabled with an interval of 1000 ms; enable it where the form had it enabled.
#include "platform/time/tick_schedule.h"

#include <QObject>

#include <functional>

class QTimer;

namespace kv {

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    ~Timer() override;

    std::function<void()> OnTimer;
    int Tag = 0;

    bool Enabled() const { return enabled_; }
    void setEnabled(bool on);
    int Interval() const { return interval_; }
    void setInterval(int ms);

    // True while the underlying timer is counting (Enabled, Interval > 0).
    bool isRunning() const;

private:
    void update(bool restart);
    void tick();

    QTimer* timer_;
    TickSchedule schedule_;
    bool enabled_ = false;
    int interval_ = 1000;
    bool inHandler_ = false;
};

} // namespace kv
