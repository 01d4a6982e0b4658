// Following the print system's jobs to their end.
#include "lintor/core/journal/JobFollower.h"

#include "common/MInfCommon.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/StoredCopy.h"

#include <algorithm>
#include <sstream>
#include <unistd.h>

namespace {

// Printer reasons that say nothing is wrong: reports, and CUPS's wait for the printer to finish.
bool Benign(const std::string& reason) {
    if (reason.empty() || reason == "none" || reason == "cups-waiting-for-job-completed")
        return true;
    const std::string report = "-report";
    return reason != "offline-report" && reason.size() > report.size() &&
           reason.compare(reason.size() - report.size(), report.size(), report) == 0;
}

// True when the print system says something keeps the job from printing.
bool InTrouble(const Printers::JobStatus& status) {
    if (status.state == Printers::JobStatus::Stopped || status.printer_stopped)
        return true;
    std::stringstream reasons(status.printer_reasons);
    std::string reason;
    while (std::getline(reasons, reason, ',')) {
        reason.erase(0, reason.find_first_not_of(' '));
        if (!Benign(reason))
            return true;
    }
    return false;
}

} // namespace

JobFollower::JobFollower(PrintJournal& journal, Log log, Clock clock, PrintSystem& print)
    : journal_(journal), log_(std::move(log)), clock_(std::move(clock)), print_(print) {
    if (!log_)
        log_ = [](const std::string&, bool) {};
}

void JobFollower::Start(std::chrono::milliseconds interval, std::function<void()> changed,
                        std::function<bool()> hold_off) {
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
    QObject::connect(&timer_, &QTimer::timeout,
                     [this, changed = std::move(changed), hold_off = std::move(hold_off)] {
                         // A look that waits on the print system lets the event loop run; no second
                         // look starts inside it.
                         if (looking_)
                             return;
                         looking_ = true;
                         const bool any = !(hold_off && hold_off()) && Follow();
                         looking_ = false;
                         if (any && changed)
                             changed();
                     });
    timer_.start(interval);
}

bool JobFollower::Follow() {
    if (!maybe_pending_)
        return false;
    bool changed = false;
    bool following = false;
    std::set<int64_t> seen;
    std::optional<std::map<int, Printers::JobStatus>> open_jobs;
    std::vector<JournalRow> rows;
    if (!journal_.Unfinished(rows).Ok()) {
        // Read again at the next look; the poll tells a journal that cannot be read.
        maybe_pending_ = true;
        return false;
    }
    for (const JournalRow& row : rows) {
        if (row.state != JournalState::Submitted || ParseJobIds(row.job_ids).empty() ||
            given_up_.count(row.id))
            continue;
        seen.insert(row.id);
        // One question for all the open jobs, once there is a row to follow.
        if (!open_jobs) {
            open_jobs = print_.OpenJobs();
            if (!open_jobs) {
                // The print system cannot be asked now: asked again at the next look, with
                // every wait counted on.
                maybe_pending_ = true;
                return false;
            }
        }
        if (FollowRow(row, *open_jobs))
            changed = true;
        else
            following = true;
    }
    // Rows that left the journal's submitted ones (handled elsewhere) are forgotten.
    for (auto it = trouble_since_.begin(); it != trouble_since_.end();)
        it = seen.count(it->first) ? std::next(it) : trouble_since_.erase(it);
    std::erase_if(told_, [&](int64_t id) { return !seen.count(id); });
    maybe_pending_ = following;
    return changed;
}

bool JobFollower::Finish(const JournalRow& row, JournalState state, const std::string& reason,
                         const std::string& stopped_printer) {
    const JournalResult written = journal_.Record(row.id, state, reason);
    if (written.code == JournalResult::Failed) {
        // Looked at again at the next call: the journal may take it then.
        if (written.why != last_failure_)
            log_("Error: " + written.why, false);
        last_failure_ = written.why;
        maybe_pending_ = true;
        return false;
    }
    last_failure_.clear();
    if (!written.Ok()) {
        // Another station has the document now, or its row was closed: not followed any more.
        given_up_.insert(row.id);
        log_("Given up: " + MInfCommon::EscapeControls(row.ref) + ": " +
                 MInfCommon::OneLine(written.why),
             false);
        return true;
    }
    trouble_since_.erase(row.id);
    told_.erase(row.id);
    const std::string ref = MInfCommon::EscapeControls(row.ref);
    if (state == JournalState::Printed) {
        // Printed: the stored copy has done its work.
        StoredCopy::Remove(row.stored_path);
        log_("   Printed: " + ref + " (print system job " + row.job_ids + ")", true);
    } else if (state == JournalState::NeedsAttention) {
        log_("Needs attention: " + ref + ": " + reason, false);
    } else {
        log_("   Error: " + ref + ": " + reason, false);
    }
    if (ended_)
        ended_(state, stopped_printer);
    return true;
}

bool JobFollower::Withdraw(const std::vector<int>& jobs) {
    bool all = true;
    for (int job : jobs) {
        std::string why;
        // A job that ended meanwhile needs no withdrawing.
        if (print_.Cancel(job, why))
            continue;
        const Printers::JobStatus status = print_.Job(job);
        if (!status.reachable || status.state == Printers::JobStatus::Pending ||
            status.state == Printers::JobStatus::Held ||
            status.state == Printers::JobStatus::Processing ||
            status.state == Printers::JobStatus::Stopped)
            all = false;
    }
    return all;
}

bool JobFollower::FollowRow(const JournalRow& row,
                            const std::map<int, Printers::JobStatus>& open_jobs) {
    const std::vector<int> jobs = ParseJobIds(row.job_ids);
    std::vector<int> open;        // jobs not finished
    std::string trouble, failure; // the print system's reasons
    // stuck: waiting where it cannot print; printing: with the printer, which reports trouble.
    bool unknown = false, stuck = false, printing = false;
    std::string stopped_printer; // a printer the print system reports stopped
    for (int job : jobs) {
        const auto open_job = open_jobs.find(job);
        const Printers::JobStatus status =
            open_job != open_jobs.end() ? open_job->second : print_.Job(job);
        // A print system that cannot be asked now is asked again later.
        if (!status.reachable)
            return false;
        if (status.printer_stopped && stopped_printer.empty())
            stopped_printer = status.printer;
        switch (status.state) {
        case Printers::JobStatus::Completed:
            continue;
        case Printers::JobStatus::Unknown:
            unknown = true;
            continue;
        case Printers::JobStatus::Cancelled:
        case Printers::JobStatus::Aborted:
            if (failure.empty())
                failure = "print system job " + std::to_string(job) + ": " + status.Trouble();
            continue;
        case Printers::JobStatus::Held:
            // Held while its release never happened (the program ended in between): released
            // now. Held again after this run released it: someone holds it.
            if (!released_.count(job)) {
                std::string why;
                if (print_.Release(job, why))
                    released_.insert(job);
                open.push_back(job);
                continue;
            }
            stuck = true;
            if (trouble.empty())
                trouble = "print system job " + std::to_string(job) + " is held" +
                          (status.Trouble().empty() ? "" : "; " + status.Trouble());
            open.push_back(job);
            continue;
        case Printers::JobStatus::Processing:
            // The printer has it: CUPS goes on trying (a printer that does not answer is tried
            // again until it does), and a job withdrawn now may have printed in part. It is
            // never withdrawn; a long wait is only told.
            if (InTrouble(status) || !status.printer_message.empty()) {
                printing = true;
                if (trouble.empty())
                    trouble = status.Trouble();
            }
            open.push_back(job);
            continue;
        default:
            if (InTrouble(status)) {
                stuck = true;
                if (trouble.empty())
                    trouble = status.Trouble();
            }
            open.push_back(job);
            continue;
        }
    }
    if (unknown)
        return Finish(row, JournalState::NeedsAttention,
                      "the print system no longer knows its job (" + row.job_ids +
                          "); it may have printed (a print server that keeps no job history "
                          "forgets a job as soon as it ends)");
    // A failed print's other jobs are withdrawn first; one that cannot be is looked at again
    // later, so that a retry never prints beside it.
    if (!failure.empty())
        return Withdraw(open) && Finish(row, JournalState::Failed, MInfCommon::OneLine(failure));
    if (open.empty()) {
        // Any other job of the same title still held (a request the PDF host finished after its
        // caller was gone) would print the document again once someone released it.
        std::vector<int> strays;
        const size_t slash = row.stored_path.find_last_of('/');
        const std::string title =
            row.stored_path.substr(slash == std::string::npos ? 0 : slash + 1);
        for (const auto& [job, status] : open_jobs)
            if (status.state == Printers::JobStatus::Held && !title.empty() &&
                status.title == title && std::find(jobs.begin(), jobs.end(), job) == jobs.end())
                strays.push_back(job);
        Withdraw(strays);
        return Finish(row, JournalState::Printed, "");
    }
    if (!stuck && !printing) {
        trouble_since_.erase(row.id);
        told_.erase(row.id);
        return false;
    }
    const auto now = clock_();
    const auto since = trouble_since_.emplace(row.id, now).first->second;
    const auto limit = std::chrono::seconds(std::max(0, MainMod::Settings().PrinterWaitLimit));
    if (now - since < limit)
        return false;
    if (printing) {
        // Told once, and kept with the row for whoever looks at it.
        if (told_.insert(row.id).second) {
            journal_.Record(row.id, JournalState::Submitted,
                            "still printing after " + std::to_string(limit.count()) +
                                " seconds: " + MInfCommon::OneLine(trouble));
            log_("   Waiting: " + MInfCommon::EscapeControls(row.ref) + ": " +
                     MInfCommon::OneLine(trouble),
                 false);
            if (ended_)
                ended_(JournalState::Submitted, stopped_printer);
        }
        return false;
    }
    // Withdrawn before it is recorded as failed: a later retry must not print it twice.
    if (!Withdraw(open))
        return false;
    return Finish(row, JournalState::Failed,
                  "not printed within " + std::to_string(limit.count()) +
                      " seconds: " + MInfCommon::OneLine(trouble),
                  stopped_printer);
}
