// The auto-print loop without its window: Start and Stop, the tick counting that survives both,
// the poll (search, then print every row found, logging each), and the schedule of the
// "Still running ..." line, the daily clean-up and the daily new log file. The window supplies
// the search, the rows, the print and the log through hooks; the clock and the tick source are
// injectable.
#pragma once

#include "DateTime.h"
#include "TickSource.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct AutoPrintHooks {
    // A line for the log file and (unless file_only) the activity list.
    std::function<void(const std::string& message, bool file_only)> log;
    // The search command as the loop runs it; it reports its own failure.
    std::function<void()> search;
    // The DocumentRef of every row of the result list, in list order.
    std::function<std::vector<std::string>()> rows;
    // Downloads and prints one document; a failure is left in the shared error object.
    std::function<void(const std::string& document_ref)> print;
    std::function<void()> cleanup;
    // Opens the new day's log file and shows its name.
    std::function<void()> new_log_file;
    // The guarded yield of Stop.
    std::function<void()> yield;
    // True while another TE operation runs (a logout after Options, say): a tick then is not
    // counted, as during a poll, so no poll starts inside that operation's waits.
    std::function<bool()> busy;
};

class AutoPrintLoop {
public:
    using Clock = std::function<DateTime()>;

    AutoPrintLoop(TickSource& ticks, AutoPrintHooks hooks, Clock clock = &DateTime::Now);

    // Sets the due times and the loop's search criteria (from the Auto Print fields), logs
    // "*** STARTED" and the criteria, and starts ticking once a second. Nothing when running.
    void Start(const std::string& company, const std::string& bus_domain,
               const std::string& queued_by);
    // Stops ticking and logs "*** STOPPED". The tick count is kept for the next Start.
    // timer_stopped runs once the ticking has stopped, before the loop yields: the window enables
    // its controls there, so a Stop that comes in during the yield finds its button disabled.
    void Stop(const std::function<void()>& timer_stopped = nullptr);
    // One tick of the timer.
    void Tick();
    // The schedule step that ends every poll.
    void CheckSchedule();

    bool Running() const { return ticks_.Active(); }
    bool Polling() const { return polling_; }
    // Empty, or the ticks counted since the last poll.
    std::optional<int64_t> TickCounter() const { return counter_; }
    void SetTickCounter(std::optional<int64_t> counter) { counter_ = counter; }

    DateTime NextSignalTime;
    DateTime NextCleanupTime;
    DateTime NextLogTime;

    // Set by Stop: a download in progress may look at it.
    bool DownloadStopped() const { return download_stop_; }
    const std::string& ReplyText() const { return reply_text_; }

private:
    void Log(const std::string& message, bool file_only = false);
    void Poll();

    TickSource& ticks_;
    AutoPrintHooks hooks_;
    Clock clock_;
    std::optional<int64_t> counter_;
    bool polling_ = false;
    bool download_stop_ = false;
    std::string reply_text_;
};
