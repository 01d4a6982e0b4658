// Follows the print system's jobs of every submitted document to their end, so that "printed"
// means the print system completed the job: completed → printed (and any other held job of the
// same title withdrawn); cancelled or aborted by someone else → failed with the print system's
// reason; held while its release never happened → released; waiting longer than a limit where it
// cannot print (a stopped printer or job, a printer reporting an error) → withdrawn and failed;
// printing (the printer has it) longer than the limit while the printer reports trouble → told
// once, never withdrawn (it may have printed in part, and CUPS goes on trying); a job the print
// system no longer knows → needs attention (it may have printed). One look takes a few short
// questions to the print system, so its owner calls it every few seconds, and the auto-print
// loop between two documents of a poll, so that a print system that keeps few finished jobs
// does not forget one before it is looked at.
#pragma once

#include "lintor/core/journal/PrintJournal.h"
#include "lintor/core/journal/PrintSystem.h"

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

// How often the programs look at the prints they follow.
inline constexpr std::chrono::milliseconds kFollowInterval{2000};

class JobFollower {
public:
    using Log = std::function<void(const std::string& message, bool file_only)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    JobFollower(PrintJournal& journal, Log log, Clock clock = &std::chrono::steady_clock::now,
                PrintSystem& print = PrintSystem::Cups());

    // Looks at every submitted row with jobs; true when one changed (the counts shown may
    // have). Rows are read from the journal only while there may be some to follow.
    bool Follow();
    // A new submission: the next look reads the journal again.
    void Watch() { maybe_pending_ = true; }
    // True while rows are being followed.
    bool Following() const { return maybe_pending_; }
    // Looks every `interval` on the event loop of the calling thread; `changed` is called when
    // a look changed a row. No look is taken while `hold_off` says so (an operation runs, whose
    // waits let the event loop run): following the prints never holds up the next document.
    void Start(std::chrono::milliseconds interval, std::function<void()> changed,
               std::function<bool()> hold_off = nullptr);
    // Called when a followed print ends (printed, failed, needs attention) and when its long
    // wait at the printer is told (submitted); stopped_printer names the printer when the print
    // system reported it stopped.
    using Ended = std::function<void(JournalState state, const std::string& stopped_printer)>;
    void OnEnded(Ended ended) { ended_ = std::move(ended); }

private:
    // One row's jobs; true when the row changed.
    bool FollowRow(const JournalRow& row, const std::map<int, Printers::JobStatus>& open_jobs);
    bool Finish(const JournalRow& row, JournalState state, const std::string& reason,
                const std::string& stopped_printer = {});
    // Cancels the jobs; false when one is still there afterwards.
    bool Withdraw(const std::vector<int>& jobs);

    PrintJournal& journal_;
    Log log_;
    Clock clock_;
    PrintSystem& print_;
    bool maybe_pending_ = true;
    // Since when each row's print has been in trouble.
    std::map<int64_t, std::chrono::steady_clock::time_point> trouble_since_;
    // The rows whose long wait at the printer has been told.
    std::set<int64_t> told_;
    // The rows the journal refused to move (another station has them now): not followed.
    std::set<int64_t> given_up_;
    // The journal's last write failure, logged once until it changes or clears.
    std::string last_failure_;
    // The jobs this run released: one held again after that was held by someone.
    std::set<int> released_;
    QTimer timer_;
    bool looking_ = false;
    Ended ended_;
};
