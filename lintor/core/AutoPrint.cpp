// The auto-print loop: ticks, polls and the daily schedule.
#include "lintor/core/AutoPrint.h"

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "lintor/core/JournaledPrint.h"
#include "lintor/core/Settings.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {
const char* const kCrLf = "\r\n";

using MInfCommon::OneLine;
} // namespace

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
    // A Start while a stopped poll still finishes its document waits for that poll's end.
    if (ticks_.Active() || polling_)
        return;
    const auto& s = MainMod::Settings();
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
    criteria_ = SearchCriteria::AutoPrint(company, bus_domain, queued_by);

    download_stop_ = false;
    reply_text_.clear();
    Log(std::string("*** STARTED") + kCrLf);
    Log("Search Criteria: " + company + " " + bus_domain + " " + queued_by + kCrLf, true);
    ShowJournal();
    ticks_.Start(1000);
}

void AutoPrintLoop::Stop(const std::function<void()>& timer_stopped) {
    if (stop_pending_)
        return;
    ticks_.Stop();
    download_stop_ = true;
    reply_text_ = "cancel";
    if (polling_) {
        // The poll ends after its current document; the Stop is finished then.
        stop_pending_ = true;
        pending_timer_stopped_ = timer_stopped;
        return;
    }
    if (timer_stopped)
        timer_stopped();
    FinishStop();
}

void AutoPrintLoop::FinishStop() {
    finishing_stop_ = true;
    if (hooks_.yield)
        hooks_.yield();
    Log(std::string("*** STOPPED") + kCrLf);
    finishing_stop_ = false;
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
        LogFailure(err.err_desc);
        err.Clear();
    }
    polling_ = false;
    if (stop_pending_) {
        stop_pending_ = false;
        const std::function<void()> timer_stopped = std::move(pending_timer_stopped_);
        pending_timer_stopped_ = nullptr;
        if (timer_stopped)
            timer_stopped();
        FinishStop();
    }
}

std::string AutoPrintLoop::Readiness() const {
    return hooks_.print_readiness ? hooks_.print_readiness() : std::string();
}

void AutoPrintLoop::LogFailure(const std::string& description) {
    const std::vector<std::string> lines = poll_failure_.Failed(OneLine(description));
    for (const std::string& line : lines)
        Log(line);
    if (!lines.empty() && hooks_.failure_changed)
        hooks_.failure_changed(poll_failure_.Current());
}

void AutoPrintLoop::LogCleared() {
    const std::vector<std::string> lines = poll_failure_.Cleared();
    for (const std::string& line : lines)
        Log(line);
    if (!lines.empty() && hooks_.failure_changed)
        hooks_.failure_changed(std::string());
}

void AutoPrintLoop::SetCriteria(const std::string& company, const std::string& bus_domain,
                                const std::string& queued_by) {
    criteria_ = SearchCriteria::AutoPrint(company, bus_domain, queued_by);
}

OperationOutcome AutoPrintLoop::Run(const OperationRequest& request) {
    return hooks_.run ? hooks_.run(request) : OperationOutcome{};
}

void AutoPrintLoop::Poll() {
    PollReport report;
    PollDocuments(report);
    report.ended = clock_();
    ShowJournal();
    if (hooks_.poll_ended)
        hooks_.poll_ended(report);
    CheckSchedule();
}

void AutoPrintLoop::PollDocuments(PollReport& report) {
    CError& err = SharedError();
    const auto fail = [&](const std::string& description) {
        report.failure = description;
        LogFailure(description);
    };
    if (MainMod::Settings().Host.empty()) {
        fail("TE URL not set correctly.  Go to Tools, then Options to set login details.");
        return;
    }
    // Nothing is downloaded that could not be printed: the documents stay Ready for a later poll.
    if (const std::string refusal = Readiness(); !refusal.empty()) {
        fail("Not printing: " + refusal);
        return;
    }
    if (hooks_.journal != nullptr) {
        std::string why;
        if (!hooks_.journal->Writable(why)) {
            fail("Not printing: " + why);
            return;
        }
        if (!TakeUpUnfinished(report) || !TakeOverAbandoned(report))
            return;
    }
    const OperationOutcome found = Run({"search", "", criteria_, {}});
    // A search that did not complete found nothing to print, whatever an earlier one found.
    if (err.IsError()) {
        fail(err.err_desc);
        err.Clear();
        return;
    }
    if (found.cancelled) {
        report.failure = "the search was cancelled";
        Log("Cancelled: the search; nothing printed in this poll.");
        return;
    }
    LogCleared();
    if (hooks_.show_documents)
        hooks_.show_documents(found.documents);
    // Each document once, in list order, even when the list holds it twice.
    std::vector<const DocumentEntry*> entries;
    std::unordered_set<std::string> seen;
    for (const DocumentEntry& row : found.documents.Rows())
        if (seen.insert(row.Text(DocumentEntry::DocumentRef)).second)
            entries.push_back(&row);
    report.found = static_cast<int>(entries.size());
    for (const DocumentEntry* entry : entries) {
        const std::string& ref = entry->Text(DocumentEntry::DocumentRef);
        // A Stop (or a stop signal) ends the poll between documents.
        if (stop_pending_)
            break;
        if (const std::string refusal = Readiness(); !refusal.empty()) {
            fail("Not printing: " + refusal);
            break;
        }
        if (hooks_.journal != nullptr) {
            // Claimed first: of the stations that share the journal, one prints it.
            const DocumentClaim::Result claim = Claimed(ref, report);
            if (claim == DocumentClaim::Failed)
                break;
            if (claim == DocumentClaim::Taken)
                continue;
        }
        Log("Printing document " + MInfCommon::EscapeControls(ref));
        if (hooks_.journal != nullptr) {
            // Written before the document is asked for: from then on the TE lists it as
            // Downloaded, and only the journal knows what became of it.
            const auto& s = MainMod::Settings();
            std::string why;
            const std::optional<int64_t> id =
                hooks_.journal->Begin(*entry, "poll", s.PrinterName, s.PrintCopies, why);
            if (!id || !PrintRecorded(*entry, *id, report)) {
                if (!id)
                    fail("Not printing: " + why);
                break;
            }
            continue;
        }
        const OperationOutcome printed = Run({"print", ref, {}, {}});
        if (err.IsError()) {
            Log("   Error: " + OneLine(err.err_desc));
            err.Clear();
        } else if (printed.cancelled) {
            Log("   Cancelled: the document was not printed.");
        } else if (printed.file.empty()) {
            Log("   Error: the document was not printed.");
        } else {
            ++report.printed;
            continue;
        }
        ++report.failed;
    }
}

void AutoPrintLoop::ShowJournal() {
    if (hooks_.journal != nullptr && hooks_.journal_counts)
        hooks_.journal_counts(
            hooks_.journal->Counts(clock_().DatePart().Format("YYYY-MM-DD HH:NN:SS")));
}

void AutoPrintLoop::PurgeJournal() {
    if (hooks_.journal == nullptr)
        return;
    const DateTime before =
        clock_().AddDays(-static_cast<int64_t>(MainMod::Settings().DaysToKeepFiles));
    std::vector<std::string> copies;
    std::string why;
    if (!hooks_.journal->Purge(before.Format("YYYY-MM-DD HH:NN:SS"), copies, why)) {
        Log("Error: " + why + kCrLf);
        return;
    }
    for (const std::string& copy : copies)
        ::unlink(copy.c_str());
    ShowJournal();
}

bool AutoPrintLoop::Journaled(bool written, const std::string& why, PollReport& report) {
    if (written)
        return true;
    report.failure = "Not printing: " + why;
    LogFailure(report.failure);
    return false;
}

JournaledPrint AutoPrintLoop::Road() {
    return JournaledPrint(*hooks_.journal, hooks_.spool_dir,
                          [this](const OperationRequest& request) { return Run(request); });
}

bool AutoPrintLoop::Reported(const RecordedPrint& outcome, const std::string& ref,
                             PollReport& report) {
    SharedError().Clear(); // its description is the outcome's reason
    switch (outcome.result) {
    case RecordedPrint::Printed:
    case RecordedPrint::Submitted:
        ++report.printed;
        if (hooks_.submitted)
            hooks_.submitted();
        return true;
    case RecordedPrint::Cancelled:
        Log("   Cancelled: " + MInfCommon::EscapeControls(ref));
        ++report.failed;
        return true;
    case RecordedPrint::Failed:
        Log("   Error: " + outcome.reason);
        ++report.failed;
        return true;
    case RecordedPrint::Elsewhere:
        // The loop claims before it begins a row: another station's document is skipped then.
        Log("   Skipped: " + MInfCommon::EscapeControls(ref) + ": " + outcome.reason, true);
        return true;
    case RecordedPrint::NotRecorded:
        break;
    }
    return Journaled(false, outcome.reason, report);
}

bool AutoPrintLoop::PrintRecorded(const DocumentEntry& entry, int64_t id, PollReport& report) {
    const std::string& ref = entry.Text(DocumentEntry::DocumentRef);
    return Reported(Road().DownloadAndPrint(id, ref), ref, report);
}

DocumentClaim::Result AutoPrintLoop::Claimed(const std::string& ref, PollReport& report) {
    std::string why;
    const DocumentClaim claim = hooks_.journal->Claim(ref, why);
    if (claim.result == DocumentClaim::Failed) {
        Journaled(false, why, report);
    } else if (claim.result == DocumentClaim::Taken) {
        Log("Claimed by " + MInfCommon::EscapeControls(claim.holder) + ": " +
                MInfCommon::EscapeControls(ref),
            true);
        if (!claim.note.empty())
            Log("Needs attention: " + MInfCommon::EscapeControls(ref) + ": " + claim.note);
    }
    return claim.result;
}

bool AutoPrintLoop::TakeOverAbandoned(PollReport& report) {
    PrintJournal& journal = *hooks_.journal;
    for (const JournalRow& left : journal.Abandoned()) {
        if (stop_pending_)
            return false;
        const DocumentClaim::Result claim = Claimed(left.ref, report);
        if (claim == DocumentClaim::Failed)
            return false;
        if (claim == DocumentClaim::Taken)
            continue;
        // Its stored copy, if any, was on the other station's disk: the TE serves a document
        // it lists as Downloaded too.
        Log("Printing document " + MInfCommon::EscapeControls(left.ref) + ": station " +
            MInfCommon::EscapeControls(left.station) + " left it unfinished");
        const auto& s = MainMod::Settings();
        const DocumentEntry entry = EntryOfRow(left);
        std::string why;
        const std::optional<int64_t> id =
            journal.Begin(entry, "poll", s.PrinterName, s.PrintCopies, why);
        if (!id)
            return Journaled(false, why, report);
        if (!PrintRecorded(entry, *id, report))
            return false;
    }
    return true;
}

bool AutoPrintLoop::TakeUpUnfinished(PollReport& report) {
    PrintJournal& journal = *hooks_.journal;
    const int most = std::max(1, MainMod::Settings().PrintAttempts);
    for (const JournalRow& row : journal.Unfinished()) {
        if (stop_pending_)
            return false;
        const std::string ref = MInfCommon::EscapeControls(row.ref);
        std::string why;
        // A print the follower follows stays this station's; anything else is claimed again
        // before it is taken up, so that a station that took it over meanwhile keeps it.
        if (row.state != JournalState::Submitted || row.job_ids.empty()) {
            const DocumentClaim::Result claim = Claimed(row.ref, report);
            if (claim == DocumentClaim::Failed)
                return false;
            if (claim == DocumentClaim::Taken)
                continue;
        }
        const auto attention = [&](const std::string& reason) {
            Log("Needs attention: " + ref + ": " + reason);
            return Journaled(journal.Record(row.id, JournalState::NeedsAttention, reason, why), why,
                             report);
        };
        struct stat st {};
        const bool have_copy = !row.stored_path.empty() &&
                               ::stat(row.stored_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        switch (row.state) {
        case JournalState::Submitted: {
            // With its jobs recorded, the job follower asks the print system after them.
            if (!row.job_ids.empty())
                break;
            // Without: the program ended before it recorded them, so they were never released
            // (nothing printed). Any held ones are withdrawn, then it is printed again; while
            // the print system cannot be asked, it waits.
            if (!JournaledPrint::WithdrawHeld(row.stored_path))
                break;
        }
            [[fallthrough]];
        case JournalState::Stored:
        case JournalState::Failed:
            if (row.attempts >= most) {
                if (!attention("not printed after " + std::to_string(row.attempts) +
                               " attempts: " + row.reason))
                    return false;
                break;
            }
            if (have_copy) {
                Log("Printing document " + ref + " again (attempt " +
                    std::to_string(row.attempts + 1) + " of " + std::to_string(most) + ")" +
                    (row.reason.empty() ? "" : ": " + row.reason));
                if (!Reported(Road().PrintStored(row.id, row.ref, row.stored_path), row.ref,
                              report))
                    return false;
                break;
            }
            [[fallthrough]];
        case JournalState::Downloading: {
            // A shared journal out of reach when the copy was stored: the copy is whole (it is
            // renamed into place in one step) and is printed now that the journal records it.
            const std::string stored =
                hooks_.spool_dir + JournaledPrint::StoredName(row.id, row.ref);
            struct stat left {};
            if (row.state == JournalState::Downloading && !journal.Station().empty() &&
                ::lstat(stored.c_str(), &left) == 0 && S_ISREG(left.st_mode)) {
                if (!Journaled(journal.RecordStored(row.id, stored, why), why, report))
                    return false;
                Log("Printing document " + ref + " from the copy stored before the journal " +
                    "could record it");
                if (!Reported(Road().PrintStored(row.id, row.ref, stored), row.ref, report))
                    return false;
                break;
            }
            // No stored copy: the TE serves a document it lists as Downloaded too.
            if (row.state != JournalState::Downloading && row.attempts > 0) {
                if (!attention("its stored copy is gone: " + row.stored_path))
                    return false;
                break;
            }
            Log("Printing document " + ref + " again: it was not downloaded");
            const RecordedPrint outcome = Road().DownloadAndPrint(row.id, row.ref);
            SharedError().Clear();
            if (outcome.result == RecordedPrint::NotRecorded)
                return Journaled(false, outcome.reason, report);
            // Fetched again but not printed: its copy is tried again like any failed print.
            const std::optional<JournalRow> now = journal.Row(row.id);
            if (outcome.result == RecordedPrint::Printed || (now && !now->stored_path.empty())) {
                if (!Reported(outcome, row.ref, report))
                    return false;
            } else if (!attention(outcome.reason.empty() ? "it could not be downloaded again"
                                                         : outcome.reason)) {
                return false;
            }
            break;
        }
        default:
            break;
        }
    }
    return true;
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
        PurgeJournal();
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

std::vector<std::string> RepeatedFailure::Failed(const std::string& description) {
    std::vector<std::string> lines;
    if (count_ > 0 && description == description_) {
        ++count_;
        return lines;
    }
    if (count_ > 1)
        lines.push_back("Error: " + description_ + " (repeated " + std::to_string(count_) +
                        " times)" + kCrLf);
    lines.push_back("Error: " + description + kCrLf);
    description_ = description;
    count_ = 1;
    return lines;
}

std::vector<std::string> RepeatedFailure::Cleared() {
    std::vector<std::string> lines;
    if (count_ > 0)
        lines.push_back("Cleared: " + description_ +
                        (count_ > 1 ? " (repeated " + std::to_string(count_) + " times)" : "") +
                        kCrLf);
    description_.clear();
    count_ = 0;
    return lines;
}
