// The auto-print loop's tick sources.
#include "lintor/core/TickSource.h"

TimerTickSource::TimerTickSource() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (on_tick)
            on_tick();
    });
    // Single-shot, so one Soon call brings exactly one on_soon.
    soon_.setSingleShot(true);
    QObject::connect(&soon_, &QTimer::timeout, [this] {
        if (on_soon)
            on_soon();
    });
}

void TimerTickSource::Start(int interval_ms) {
    timer_.start(interval_ms);
}

void TimerTickSource::Stop() {
    timer_.stop();
    // Stopping soon_ too keeps a pending Soon call from arriving after Stop.
    soon_.stop();
}

void TimerTickSource::Soon() {
    // A zero interval fires once the event loop next runs, after the caller has returned.
    soon_.start(0);
}

void ManualTickSource::Start(int interval_ms) {
    interval_ = interval_ms;
    active_ = true;
}

void ManualTickSource::Stop() {
    interval_ = 0;
    active_ = false;
    // Clearing this makes a later FireSoon return false, as the timer source drops its call.
    soon_pending_ = false;
}

bool ManualTickSource::Fire() {
    if (!active_ || !on_tick)
        return false;
    on_tick();
    return true;
}

bool ManualTickSource::FireSoon() {
    if (!soon_pending_)
        return false;
    // Cleared before the call, so a Soon made inside on_soon stays pending.
    soon_pending_ = false;
    if (on_soon)
        on_soon();
    return true;
}
