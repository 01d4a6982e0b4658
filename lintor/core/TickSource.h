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
    // Stops the ticks, and a Soon call still to come.
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    // Calls on_soon once, as soon as the event loop runs, before any tick: the caller of Start
    // returns first (a button's handler, a program's start-up), then the call comes.
    virtual void Soon() = 0;

    // Called on every tick while the source is active.
    std::function<void()> on_tick;
    std::function<void()> on_soon;
};

// Ticks from a QTimer on the event loop of the calling thread.
class TimerTickSource : public TickSource {
public:
    TimerTickSource();
    void Start(int interval_ms) override;
    void Stop() override;
    bool Active() const override { return timer_.isActive(); }
    void Soon() override;

private:
    QTimer timer_;
    QTimer soon_;
};

// Ticks only when Fire is called (and only while started); a Soon call waits for FireSoon, the
// event loop's first pass.
class ManualTickSource : public TickSource {
public:
    void Start(int interval_ms) override;
    void Stop() override;
    bool Active() const override { return active_; }
    void Soon() override { soon_pending_ = true; }
    int Interval() const { return interval_; }
    // One tick; false when the source is stopped and nothing was called.
    bool Fire();
    // The Soon call asked for, if any; false when none was pending.
    bool FireSoon();
    bool SoonPending() const { return soon_pending_; }

private:
    bool active_ = false;
    bool soon_pending_ = false;
    int interval_ = 0;
};
