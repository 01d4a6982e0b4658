// The auto-print loop without its window: Start (which polls at once) and Stop, the tick
// counting between polls, the poll (search with the loop's own criteria, then print every document
// found, logging each), and the schedule of the "Still running ..." line, the daily clean-up and
// the daily new log file. The loop runs its operations through a runner (the window's progress
// dialog, the service mode's log lines) and logs through a hook; the clock and the tick source are
// injectable.
#pragma once

#include "common/DateTime.h"
#include "lintor/core/SearchCriteria.h"
#include "lintor/core/Sequencer.h"
#include "lintor/core/TickSource.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/PrintJournal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What one poll did, for a status display.
struct PollReport {
    DateTime ended;
    int found = 0;       // documents the search listed (each once)
    int printed = 0;     // printed without a failure
    int failed = 0;      // failed or cancelled
    std::string failure; // why the poll printed nothing (a refusal, a failed search), or empty
    bool search_cancelled = false; // the search was cancelled (no failure, nothing cleared)
};

struct AutoPrintHooks {
    // A line for the log file and (unless file_only) the activity list.
    std::function<void(const std::string& message, bool file_only)> log;
    // Runs one of the loop's operations (its search, a download, a print) unattended; a
    // failure comes back in the outcome.
    std::function<OperationOutcome(const OperationRequest& request)> run;
    // Shows the list a poll's search found.
    std::function<void(const DocumentList& documents)> show_documents;
    // Why a document downloaded now could not be printed, or empty text when it could. Asked
    // once a poll before anything is downloaded (the TE marks a document Downloaded as it
    // serves it), and again after a document that was not printed.
    std::function<std::string()> print_readiness;
    // Why a route's printer (another than the settings') would not take a job now, or empty
    // text: asked before a document routed to it is downloaded, once a poll for each printer and
    // again after a document that was not printed. A document whose printer refuses stays Ready
    // at the TE for a later poll.
    std::function<std::string(const std::string& printer)> printer_refusal;
    std::function<void()> cleanup;
    // Opens the new day's log file and shows its name.
    std::function<void()> new_log_file;
    // The guarded yield of Stop.
    std::function<void()> yield;
    // Where the loop records what became of each document (required: without one nothing is
    // printed). Every document goes through its states, a failed print is tried again from the
    // stored copy at the next polls, and what was not finished is taken up again.
    PrintJournal* journal = nullptr;
    // The print system the road withdraws and releases jobs through (none: CUPS).
    PrintSystem* print_system = nullptr;
    // Called between two documents of a poll: the job follower looks at the prints then, so
    // that a long poll does not outlast the print system's memory of finished jobs.
    std::function<void()> between_documents;
    // The folder of the stored copies (owner-only), with the journal.
    std::string spool_dir;
    // Called when a poll has ended, and with the journal's counts when they may have changed;
    // or with why the journal cannot be read then.
    std::function<void(const JournalCounts& counts)> journal_counts;
    std::function<void(const std::string& why)> journal_unreadable;
    // Called when a poll has ended.
    std::function<void(const PollReport& report)> poll_ended;
    // Called when a print went to the print system, to be followed to its end.
    std::function<void()> submitted;
    // Called right before a poll's search, once nothing stands in the way of printing: what the
    // prints will need (the PDF host) is started then, beside the search, not by the first print.
    std::function<void()> before_search;
    // True while another TE operation runs (a logout after Options, say): a tick then is not
    // counted, as during a poll, so no poll starts inside that operation's waits.
    std::function<bool()> busy;
    // Called when the polls' repeated failure starts or changes (its description) and when it
    // clears (empty text): the same moments it is logged, never once a poll.
    std::function<void(const std::string& failure)> failure_changed;
};

// A failure that comes back at every poll (a TE that refuses connections, a printer that
// refuses jobs) is logged when it starts, when it changes and when it clears, with the number of
// polls it lasted, instead of once a poll. Each call gives the lines to log.
class RepeatedFailure {
public:
    std::vector<std::string> Failed(const std::string& description);
    std::vector<std::string> Cleared();
    const std::string& Current() const { return description_; }
    int Count() const { return count_; }

private:
    std::string description_;
    int count_ = 0;
};

class AutoPrintLoop {
public:
    using Clock = std::function<DateTime()>;

    AutoPrintLoop(TickSource& ticks, AutoPrintHooks hooks, Clock clock = &DateTime::Now);

    // Sets the due times and the loop's search criteria (from the Auto Print fields), logs
    // "*** STARTED" and the criteria, and starts ticking once a second. The first poll runs as
    // soon as the event loop does (the caller returns first), the next a period after it.
    // Nothing when running. No setting changes: the criteria are the loop's own.
    void Start(const std::string& company, const std::string& bus_domain,
               const std::string& queued_by);
    // Stops ticking and logs "*** STOPPED".
    // timer_stopped runs once the ticking has stopped, before the loop yields: the window enables
    // its controls there, so a Stop that comes in during the yield finds its button disabled.
    // During a poll the ticking stops at once and the poll ends after the document it is at
    // (the rest stay Ready at the TE); the rest of the Stop follows then.
    void Stop(const std::function<void()>& timer_stopped = nullptr);
    // True from a Stop during a poll until that poll has ended.
    bool StopPending() const { return stop_pending_; }
    // True while a Stop is not finished: pending, or yielding before its "*** STOPPED" (the
    // program must not end in between, or the line would be lost).
    bool Stopping() const { return stop_pending_ || finishing_stop_; }
    // One tick of the timer.
    void Tick();
    // A poll now: the Start's, from the event loop (`asked` false: outside the working hours
    // it waits for their opening), or one a person asks for (made outside them too). One that
    // cannot run now (another operation runs) is made at the next tick that is free of it.
    void PollNow(bool asked);
    // When the next poll is due: now when one is due, else a poll period after the last one
    // (ticks counted), moved to the opening of the working hours when it falls outside them;
    // the null value when the loop is stopped.
    DateTime NextPoll() const;
    // The Auto Print tab's line about it: "Next poll at 14:05:00", a date added when it is not
    // today and the working hours when it waits for them; "Polling now" during a poll; empty
    // when the loop is stopped.
    std::string NextPollText() const;
    // The schedule step that ends every poll.
    void CheckSchedule();

    bool Running() const { return ticks_.Active(); }
    const SearchCriteria& Criteria() const { return criteria_; }
    // New criteria for the polls from the next on (the settings read again).
    void SetCriteria(const std::string& company, const std::string& bus_domain,
                     const std::string& queued_by);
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
    // A poll with its guard, and the end of a Stop asked for during it.
    void RunPoll();
    void Poll();
    void PollDocuments(PollReport& report);
    // With a journal: stored copies whose rows the journal lost (made anew, restored, put
    // aside), recorded again; false when the poll must end.
    bool RecoverCopies(PollReport& report);
    // A route's printer (another than the settings') that refuses jobs, asked once a poll (and
    // again after a document that was not printed): the poll's failure says so.
    bool PrinterRefuses(const std::string& printer, PollReport& report);
    // With a journal: what earlier polls or runs left unfinished; false when the poll must end.
    bool TakeUpUnfinished(PollReport& report);
    // One unfinished row that has no stored copy: downloaded again, unless the print system has
    // a job of it (it may have printed); false when the poll must end.
    bool TakeUpWithoutCopy(const JournalRow& row, PollReport& report);
    // With a shared journal: the documents other stations claimed and left unfinished when
    // they stopped renewing their claims, printed here; false when the poll must end.
    bool TakeOverAbandoned(PollReport& report);
    // With a journal: one document of the search, claimed, begun, downloaded, stored and
    // printed, unless the journal holds it already; false when the poll must end.
    bool PrintFound(const DocumentEntry& entry, PollReport& report);
    // The road of one document on the record, through the loop's runner.
    JournaledPrint Road();
    PrintSystem& Print();
    // A new row of the document, on the printer its print route gives.
    JournalBegin NewRow(const DocumentEntry& entry) const;
    // Outside the working hours now (said once when they close); their first tick inside makes
    // a poll due.
    bool Closed();
    // Logs and counts a document's outcome; false when the journal could not record it.
    bool Reported(const RecordedPrint& outcome, const std::string& ref, PollReport& report);
    // A journal that could not record ends the poll: its failure.
    bool Journaled(const JournalResult& written, PollReport& report);
    // A row flagged "needs attention" with the reason, logged; false when the poll must end.
    bool Attention(const JournalRow& row, const std::string& reason, PollReport& report);
    OperationOutcome Run(const OperationRequest& request);
    void FinishStop();
    // The due times of the schedule's steps, from a time (Start, or a clock put back).
    void ScheduleFrom(const DateTime& now);
    // With a journal: its counts to the hook; rows and copies past their days removed.
    void ShowJournal();
    void PurgeJournal();
    void LogFailure(const std::string& description);
    void LogCleared();
    // The poll's failure, logged once the poll has ended (or its clearing).
    void EndFailure(const PollReport& report);
    // Why nothing may be downloaded now, or empty text.
    std::string Readiness() const;

    TickSource& ticks_;
    AutoPrintHooks hooks_;
    Clock clock_;
    std::optional<int64_t> counter_;
    bool polling_ = false;
    bool download_stop_ = false;
    bool stop_pending_ = false;
    bool finishing_stop_ = false;
    bool poll_due_ = false;   // the Start's poll waits for a tick free of another operation
    bool closed_ = false;     // outside the working hours since the last tick
    bool first_poll_ = false; // started, its first poll not made yet
    // The routes' printers asked this poll, and their answers.
    std::map<std::string, std::string> refusals_;
    std::function<void()> pending_timer_stopped_;
    std::string reply_text_;
    RepeatedFailure poll_failure_;
    SearchCriteria criteria_;
};
