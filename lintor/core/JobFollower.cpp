// Following the print system's jobs to their end.
#include "lintor/core/JobFollower.h"

#include "common/MInfCommon.h"
#include "lintor/core/Settings.h"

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

std::vector<int> ParseJobIds(const std::string& text) {
    std::vector<int> jobs;
    std::stringstream in(text);
    std::string word;
    while (in >> word) {
        if (word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int job = std::stoi(word);
        if (job > 0)
            jobs.push_back(job);
    }
    return jobs;
}

JobFollower::JobFollower(PrintJournal& journal, Log log, Clock clock, Ask ask, AskOpen ask_open)
    : journal_(journal), log_(std::move(log)), clock_(std::move(clock)), ask_(std::move(ask)),
      ask_open_(std::move(ask_open)) {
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
                         // The claims of a shared journal are renewed while this station works on
                         // them, during a poll too (the journal renews at most every tenth of the
                         // lease); a journal out of reach is told by the next poll.
                         std::string ignored;
                         journal_.KeepClaims(false, ignored);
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
    for (const JournalRow& row : journal_.Unfinished()) {
        if (row.state != JournalState::Submitted || ParseJobIds(row.job_ids).empty())
            continue;
        seen.insert(row.id);
        // One question for all the open jobs, once there is a row to follow.
        if (!open_jobs) {
            open_jobs = ask_open_();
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
    std::string why;
    if (!journal_.Record(row.id, state, reason, why)) {
        // Looked at again at the next call: the journal may take it then.
        log_("Error: " + why, false);
        maybe_pending_ = true;
        return false;
    }
    trouble_since_.erase(row.id);
    told_.erase(row.id);
    const std::string ref = MInfCommon::EscapeControls(row.ref);
    if (state == JournalState::Printed) {
        // Printed: the stored copy has done its work.
        if (!row.stored_path.empty())
            ::unlink(row.stored_path.c_str());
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
        if (Printers::CancelJob(job, why))
            continue;
        const Printers::JobStatus status = ask_(job);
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
            open_job != open_jobs.end() ? open_job->second : ask_(job);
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
                if (Printers::ReleaseJob(job, why))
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
    if (open.empty())
        return Finish(row, JournalState::Printed, "");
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
            std::string why;
            journal_.Record(row.id, JournalState::Submitted,
                            "still printing after " + std::to_string(limit.count()) +
                                " seconds: " + MInfCommon::OneLine(trouble),
                            why);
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
