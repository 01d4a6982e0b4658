// The auto-print loop: ticks, polls and the daily schedule.
#include "AutoPrint.h"

#include "CError.h"
#include "Settings.h"

#include <exception>

namespace {
const char* const kCrLf = "\r\n";
}

AutoPrintLoop::AutoPrintLoop(TickSource& ticks, AutoPrintHooks hooks, Clock clock)
    : ticks_(ticks), hooks_(std::move(hooks)), clock_(std::move(clock)) {
    ticks_.on_tick = [this] { Tick(); };
}

void AutoPrintLoop::Log(const std::string& message, bool file_only) {
    if (hooks_.log)
        hooks_.log(message, file_only);
}

void AutoPrintLoop::Start(const std::string& company, const std::string& bus_domain,
                          const std::string& queued_by) {
    if (ticks_.Active())
        return;
    auto& s = MainMod::Settings();
    const DateTime now = clock_();
    const DateTime today = now.DatePart();

    NextSignalTime = now.AddSeconds(int64_t{s.SignalInterval} * 60);
    NextCleanupTime = DateTime(today.Seconds() + s.CleanUpTime.TimeOfDay().Seconds());
    if (NextCleanupTime < now)
        NextCleanupTime = NextCleanupTime.AddDays(1);
    NextLogTime = today;
    if (NextLogTime < now)
        NextLogTime = NextLogTime.AddDays(1);

    // The loop searches with its own criteria: the Auto Print fields, Ready documents only.
    s.ManualCompany = company;
    s.ManualBusDomain = bus_domain;
    s.ManualQueuedBy = queued_by;
    s.ManualQueuedOn.clear();
    s.ManualSupRef.clear();
    s.ManualInterRef.clear();
    s.ManualClientId.clear();
    s.ManualDocType.clear();
    s.ManualDocStatus = "R";

    download_stop_ = false;
    reply_text_.clear();
    Log(std::string("*** STARTED") + kCrLf);
    Log("Search Criteria: " + company + " " + bus_domain + " " + queued_by + kCrLf, true);
    ticks_.Start(1000);
}

void AutoPrintLoop::Stop(const std::function<void()>& timer_stopped) {
    ticks_.Stop();
    if (timer_stopped)
        timer_stopped();
    download_stop_ = true;
    reply_text_ = "cancel";
    if (hooks_.yield)
        hooks_.yield();
    Log(std::string("*** STOPPED") + kCrLf);
}

void AutoPrintLoop::Tick() {
    // Ticks that come while a poll yields are not counted.
    if (polling_ || (hooks_.busy && hooks_.busy()))
        return;
    const int64_t count = counter_ ? *counter_ + 1 : 1;
    // The current period, so a change made in Options applies from the next tick.
    if (count < int64_t{MainMod::Settings().PollPeriod} * 60) {
        counter_ = count;
        return;
    }
    counter_.reset();
    polling_ = true;
    try {
        Poll();
    } catch (const std::exception& e) {
        CError& err = SharedError();
        RecordError(err, e, "");
        Log("Error: " + err.err_desc + kCrLf);
        err.Clear();
    }
    polling_ = false;
}

void AutoPrintLoop::Poll() {
    if (hooks_.search)
        hooks_.search();
    const std::vector<std::string> refs = hooks_.rows ? hooks_.rows() : std::vector<std::string>{};
    CError& err = SharedError();
    for (const std::string& ref : refs) {
        Log("Printing document " + ref);
        if (hooks_.print)
            hooks_.print(ref);
        if (err.IsError()) {
            Log("   Error: " + err.err_desc);
            err.Clear();
        }
    }
    CheckSchedule();
}

void AutoPrintLoop::CheckSchedule() {
    const auto& s = MainMod::Settings();
    // Each due time moves on from its own last value, so after a long gap the schedule catches
    // up one step per poll.
    if (clock_() > NextSignalTime) {
        Log(std::string("Still running ...") + kCrLf);
        NextSignalTime = NextSignalTime.AddSeconds(int64_t{s.SignalInterval} * 60);
    }
    if (clock_() > NextCleanupTime) {
        if (hooks_.cleanup)
            hooks_.cleanup();
        NextCleanupTime = NextCleanupTime.AddDays(1);
    }
    if (clock_() > NextLogTime) {
        Log(std::string("Making new log file ...") + kCrLf);
        if (hooks_.new_log_file)
            hooks_.new_log_file();
        // A new file that could not be opened leaves its reason in the shared error object: it
        // is logged (the activity list still takes it) and cleared, so that the next operation
        // does not find it there and report it as its own.
        CError& err = SharedError();
        if (err.IsError()) {
            Log("Error: " + err.err_desc + kCrLf);
            err.Clear();
        }
        NextLogTime = NextLogTime.AddDays(1);
    }
}
