// Where the auto-print loop's ticks come from: a Qt timer in the program, a hand-driven source in
// tests, so a test can run a day of ticks in a few seconds.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual void Start(int interval_ms) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;

    // Called on every tick while the source is active.
    std::function<void()> on_tick;
};

// Ticks from a QTimer on the event loop of the calling thread.
class TimerTickSource : public TickSource {
public:
    TimerTickSource();
    void Start(int interval_ms) override;
    void Stop() override;
    bool Active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

// Ticks only when Fire is called (and only while started).
class ManualTickSource : public TickSource {
public:
    void Start(int interval_ms) override;
    void Stop() override;
    bool Active() const override { return active_; }
    int Interval() const { return interval_; }
    // One tick; false when the source is stopped and nothing was called.
    bool Fire();

private:
    bool active_ = false;
    int interval_ = 0;
};
