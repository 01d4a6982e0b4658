// The auto-print loop: ticks, polls and the daily schedule.
#include "lintor/core/AutoPrint.h"

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "lintor/core/PollHours.h"
#include "lintor/core/PrintRoutes.h"
#include "lintor/core/SettingAdvice.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/StoredCopy.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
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
    ticks_.on_soon = [this] { PollNow(false); };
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
    ScheduleFrom(clock_());

    // The loop searches with its own criteria: the Auto Print fields, Ready documents only.
    criteria_ = SearchCriteria::AutoPrint(company, bus_domain, queued_by);

    download_stop_ = false;
    reply_text_.clear();
    closed_ = false;
    // The first poll as soon as the event loop runs (ticks_.Soon), or at the opening of the
    // working hours.
    first_poll_ = true;
    Log(std::string("*** STARTED") + kCrLf);
    Log("Search Criteria: " + company + " " + bus_domain + " " + queued_by + kCrLf, true);
    ShowJournal();
    ticks_.Start(1000);
    ticks_.Soon();
}

void AutoPrintLoop::ScheduleFrom(const DateTime& now) {
    const auto& s = MainMod::Settings();
    const DateTime today = now.DatePart();
    NextSignalTime = now.AddSeconds(int64_t{s.SignalInterval} * 60);
    NextCleanupTime = DateTime(today.Seconds() + s.CleanUpTime.TimeOfDay().Seconds());
    if (NextCleanupTime < now)
        NextCleanupTime = NextCleanupTime.AddDays(1);
    NextLogTime = today;
    if (NextLogTime < now)
        NextLogTime = NextLogTime.AddDays(1);
}

void AutoPrintLoop::Stop(const std::function<void()>& timer_stopped) {
    if (stop_pending_)
        return;
    ticks_.Stop();
    poll_due_ = false;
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
    if (Closed()) {
        // Outside the working hours nothing is polled; the daily steps still run on time.
        CheckSchedule();
        return;
    }
    if (!poll_due_) {
        const int64_t count = counter_ ? *counter_ + 1 : 1;
        // The current period, so a change made in Options applies from the next tick.
        if (count < int64_t{MainMod::Settings().PollPeriod} * 60) {
            counter_ = count;
            return;
        }
    }
    RunPoll();
}

bool AutoPrintLoop::Closed() {
    const PollHours& hours = MainMod::Settings().PollHours;
    const DateTime now = clock_();
    if (hours.AlwaysOpen() || hours.Open(PollHours::Clock::from_time_t(now.ToTimeT()))) {
        if (closed_) {
            // The hours have begun: their first tick polls.
            closed_ = false;
            poll_due_ = true;
        }
        return false;
    }
    if (!closed_) {
        closed_ = true;
        Log("Outside the working hours (" + hours.Text() + "): the next poll at " +
            NextPoll().Format("HH:NN on DD/MM/YY") + kCrLf);
    }
    return true;
}

DateTime AutoPrintLoop::NextPoll() const {
    if (!ticks_.Active())
        return {};
    const DateTime now = clock_();
    const int64_t period = int64_t{MainMod::Settings().PollPeriod} * 60;
    const DateTime due = poll_due_ || first_poll_ || closed_
                             ? now
                             : now.AddSeconds(std::max<int64_t>(0, period - counter_.value_or(0)));
    const PollHours& hours = MainMod::Settings().PollHours;
    if (hours.AlwaysOpen())
        return due;
    const auto opening = hours.NextOpening(PollHours::Clock::from_time_t(due.ToTimeT()));
    return DateTime::FromTimeT(PollHours::Clock::to_time_t(opening));
}

std::string AutoPrintLoop::NextPollText() const {
    if (!ticks_.Active())
        return {};
    if (polling_)
        return "Polling now";
    const DateTime next = NextPoll();
    std::string text = "Next poll at " + next.Format("HH:NN:SS");
    if (next.DatePart() != clock_().DatePart())
        text += " on " + next.Format("DD/MM/YY");
    if (closed_)
        text += " (working hours: " + MainMod::Settings().PollHours.Text() + ")";
    return text;
}

void AutoPrintLoop::PollNow(bool asked) {
    if (!ticks_.Active())
        return; // stopped before the event loop came to it
    poll_due_ = true;
    if (polling_ || (hooks_.busy && hooks_.busy()))
        return;
    // The Start's poll waits for the working hours; one a person asks for does not.
    if (!asked && Closed())
        return;
    RunPoll();
}

void AutoPrintLoop::RunPoll() {
    poll_due_ = false;
    first_poll_ = false;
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
    EndFailure(report);
    ShowJournal();
    if (hooks_.poll_ended)
        hooks_.poll_ended(report);
    CheckSchedule();
}

void AutoPrintLoop::EndFailure(const PollReport& report) {
    // Decided once the poll is over: a failure cleared only by a poll that had none, so that a
    // search that works between two refused claims does not say "Cleared" each time.
    if (!report.failure.empty())
        LogFailure(report.failure);
    else if (!report.search_cancelled)
        LogCleared();
}

void AutoPrintLoop::PollDocuments(PollReport& report) {
    const auto fail = [&](const std::string& description) { report.failure = description; };
    refusals_.clear();
    if (MainMod::Settings().Host.empty()) {
        fail(SettingAdvice::TeUrlNotSet());
        return;
    }
    // Nothing is downloaded that could not be printed: the documents stay Ready for a later poll.
    if (const std::string refusal = Readiness(); !refusal.empty()) {
        fail("Not printing: " + refusal);
        return;
    }
    if (hooks_.journal == nullptr) {
        fail("Not printing: there is no print journal");
        return;
    }
    if (!Journaled(hooks_.journal->Writable(), report) || !RecoverCopies(report) ||
        !TakeUpUnfinished(report) || !TakeOverAbandoned(report))
        return;
    if (hooks_.before_search)
        hooks_.before_search();
    OperationRequest search{Operation::Search};
    search.criteria = criteria_;
    const OperationOutcome found = Run(search);
    // A search that did not complete found nothing to print, whatever an earlier one found.
    if (found.Failed()) {
        fail(found.error.err_desc);
        return;
    }
    if (found.cancelled) {
        report.search_cancelled = true;
        Log("Cancelled: the search; nothing printed in this poll.");
        return;
    }
    if (hooks_.show_documents)
        hooks_.show_documents(found.documents);
    // Each document once, in list order, even when the list holds it twice.
    std::vector<const DocumentEntry*> entries;
    std::unordered_set<std::string> seen;
    for (const DocumentEntry& row : found.documents.Rows())
        if (seen.insert(row.Text(DocumentEntry::DocumentRef)).second)
            entries.push_back(&row);
    report.found = static_cast<int>(entries.size());
    bool first = true;
    // Asked once a poll (above), and again after a document that was not printed: the printer
    // may be why. A print that fails for another reason keeps its stored copy for the next
    // polls, so nothing is lost between two questions.
    int failed_when_asked = report.failed;
    const auto& s = MainMod::Settings();
    for (const DocumentEntry* entry : entries) {
        // A Stop (or a stop signal) ends the poll between documents.
        if (stop_pending_)
            break;
        if (!first && hooks_.between_documents)
            hooks_.between_documents();
        first = false;
        if (report.failed != failed_when_asked) {
            failed_when_asked = report.failed;
            refusals_.clear();
            if (const std::string refusal = Readiness(); !refusal.empty()) {
                fail("Not printing: " + refusal);
                break;
            }
        }
        // A document routed to another printer is downloaded only when that printer takes jobs.
        if (!s.Routes.empty() &&
            PrinterRefuses(PrintRoutes::Match(s.Routes, *entry).printer, report))
            continue;
        if (!PrintFound(*entry, report))
            break;
    }
}

void AutoPrintLoop::ShowJournal() {
    if (hooks_.journal == nullptr)
        return;
    JournalCounts counts;
    const JournalResult read =
        hooks_.journal->Counts(clock_().DatePart().Format("YYYY-MM-DD HH:NN:SS"), counts);
    if (read.Ok() && hooks_.journal_counts)
        hooks_.journal_counts(counts);
    else if (!read.Ok() && hooks_.journal_unreadable)
        hooks_.journal_unreadable(read.why);
}

void AutoPrintLoop::PurgeJournal() {
    if (hooks_.journal == nullptr)
        return;
    const int days = MainMod::Settings().DaysToKeepFiles;
    const DateTime before = clock_().AddDays(-static_cast<int64_t>(days));
    JournalPurge purge;
    const JournalResult purged = hooks_.journal->Purge(
        before.Format("YYYY-MM-DD HH:NN:SS"),
        "not printed within " + std::to_string(days) + " days (DaysToKeepFiles)", purge);
    if (!purged.Ok()) {
        Log("Error: " + purged.why + kCrLf);
        return;
    }
    for (const std::string& copy : purge.copies)
        StoredCopy::Remove(copy);
    for (const JournalRow& row : purge.flagged)
        Log("Needs attention: " + MInfCommon::EscapeControls(row.ref) + ": " + OneLine(row.reason));
    ShowJournal();
}

bool AutoPrintLoop::Journaled(const JournalResult& written, PollReport& report) {
    if (written.Ok())
        return true;
    report.failure = "Not printing: " + written.why;
    return false;
}

PrintSystem& AutoPrintLoop::Print() {
    return hooks_.print_system != nullptr ? *hooks_.print_system : PrintSystem::Cups();
}

JournaledPrint AutoPrintLoop::Road() {
    JournaledPrint road(
        *hooks_.journal, hooks_.spool_dir,
        [this](const OperationRequest& request) { return Run(request); }, Print());
    return road;
}

JournalBegin AutoPrintLoop::NewRow(const DocumentEntry& entry) const {
    return BeginOf(entry, "poll", PrintRoutes::Match(MainMod::Settings().Routes, entry));
}

bool AutoPrintLoop::Reported(const RecordedPrint& outcome, const std::string& ref,
                             PollReport& report) {
    const std::string name = MInfCommon::EscapeControls(ref);
    switch (outcome.result) {
    case RecordedPrint::Printed:
    case RecordedPrint::Submitted:
        ++report.printed;
        if (hooks_.submitted)
            hooks_.submitted();
        return true;
    case RecordedPrint::Cancelled:
        Log("   Cancelled: " + name);
        ++report.failed;
        return true;
    case RecordedPrint::Failed:
        Log("   Error: " + outcome.reason);
        ++report.failed;
        return true;
    case RecordedPrint::Elsewhere:
        // Another station's document is left to it.
        Log("Claimed by " + MInfCommon::EscapeControls(outcome.holder) + ": " + name, true);
        if (outcome.reason.rfind("printed by station ", 0) != 0)
            Log("Needs attention: " + name + ": " + outcome.reason);
        return true;
    case RecordedPrint::GivenUp:
        Log("Given up: " + name + ": " + OneLine(outcome.reason));
        return true;
    case RecordedPrint::Flagged:
        Log("Needs attention: " + name + ": " + OneLine(outcome.reason));
        ++report.failed;
        return true;
    case RecordedPrint::NotRecorded:
        break;
    }
    return Journaled(JournalResult::Fail(outcome.reason), report);
}

bool AutoPrintLoop::Attention(const JournalRow& row, const std::string& reason,
                              PollReport& report) {
    const JournalResult written =
        hooks_.journal->Record(row.id, JournalState::NeedsAttention, reason);
    if (written.code == JournalResult::Failed)
        return Journaled(written, report);
    if (written.Ok())
        Log("Needs attention: " + MInfCommon::EscapeControls(row.ref) + ": " + OneLine(reason));
    else
        Log("Given up: " + MInfCommon::EscapeControls(row.ref) + ": " + OneLine(written.why));
    return true;
}

bool AutoPrintLoop::PrintFound(const DocumentEntry& entry, PollReport& report) {
    PrintJournal& journal = *hooks_.journal;
    const std::string& ref = entry.Text(DocumentEntry::DocumentRef);
    const std::string name = MInfCommon::EscapeControls(ref);
    // The TE offers a document again that the journal holds (printed, on its way, or flagged):
    // printed again only when the TE queued it again (a later Queued On), never twice for one
    // queuing. The same rule for one station and for several.
    std::vector<JournalRow> rows;
    if (!Journaled(journal.RowsOf(ref, rows), report))
        return false;
    const std::string queued =
        entry.queued_on.IsNull() ? std::string() : entry.queued_on.Format("YYYY-MM-DD HH:NN:SS");
    ClaimPurpose purpose = rows.empty() ? ClaimPurpose::Poll : ClaimPurpose::Request;
    std::string again;
    for (const JournalRow& row : rows) {
        if (row.state != JournalState::Printed && row.state != JournalState::NeedsAttention &&
            !JournalStates::Unfinished(row.state))
            continue;
        const std::string when = !row.printed_at.empty() ? row.printed_at : row.changed_at;
        const std::string where = row.station.empty()
                                      ? std::string()
                                      : " by station " + MInfCommon::EscapeControls(row.station);
        const std::string before =
            row.state == JournalState::Printed
                ? "printed before on " + when + where
                : "it is " + std::string(JournalStates::Name(row.state)) + " since " + when + where;
        if (!queued.empty() && queued > row.queued_on) {
            again = " again (" + before + ")";
            break;
        }
        // Offered again for the same queuing: not printed, said once (a row in the history).
        const std::string note = "offered again by the TE with the same Queued On; " + before;
        for (const JournalRow& other : rows)
            if (other.state == JournalState::Handled && other.queued_on == row.queued_on &&
                other.reason == note)
                return true;
        JournalBegin begin = NewRow(entry);
        begin.closed_note = note;
        int64_t id = 0;
        if (!Journaled(journal.Begin(begin, id), report))
            return false;
        Log("Not printing document " + name + " again: " + note);
        return true;
    }
    JournaledPrint road = Road();
    road.on_begun = [&](const JournalRow&) { Log("Printing document " + name + again); };
    return Reported(road.Print(NewRow(entry), purpose, false), ref, report);
}

bool AutoPrintLoop::RecoverCopies(PollReport& report) {
    PrintJournal& journal = *hooks_.journal;
    for (const std::string& copy : StoredCopy::InFolder(hooks_.spool_dir)) {
        if (stop_pending_)
            return false;
        const std::optional<JournalRow> noted = StoredCopy::Noted(copy);
        if (!noted)
            continue; // no note: no copy of this program's, left alone
        std::vector<JournalRow> rows;
        if (!Journaled(journal.RowsOf(noted->ref, rows), report))
            return false;
        // A copy is its row's: the one whose stored copy it is on record, or whose name it
        // carries (a row whose "stored" the journal could not write; the take-up prints it).
        bool known = false;
        for (const JournalRow& row : rows)
            known =
                known || (row.station == journal.Station() &&
                          (row.stored_path == copy ||
                           hooks_.spool_dir + JournaledPrint::StoredName(row.id, row.ref) == copy));
        if (known)
            continue;
        // A copy the journal has no row for: it was made anew, restored from an older copy or
        // put aside meanwhile. What the print system did with it decides.
        const std::string name = MInfCommon::EscapeControls(noted->ref);
        const size_t slash = copy.find_last_of('/');
        const std::string title = copy.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::optional<std::vector<Printers::TitledJob>> titled = Print().Titled(title);
        if (!titled)
            continue; // asked again at the next poll
        std::string printing;
        bool held = false;
        for (const Printers::TitledJob& job : *titled) {
            if (job.state == Printers::JobStatus::Held)
                held = true;
            else if (job.state != Printers::JobStatus::Cancelled &&
                     job.state != Printers::JobStatus::Aborted &&
                     job.state != Printers::JobStatus::Unknown)
                printing += (printing.empty() ? "" : " ") + std::to_string(job.id);
        }
        if (held && !Print().WithdrawHeld(title))
            continue;
        const DocumentClaim claim = journal.Claim(noted->ref, ClaimPurpose::Poll);
        if (claim.result == DocumentClaim::Failed)
            return Journaled(JournalResult::Fail(claim.why), report);
        if (claim.result == DocumentClaim::Taken) {
            StoredCopy::Remove(copy);
            Log("Given up: " + name + ": its copy was not on record, and station " +
                MInfCommon::EscapeControls(claim.holder) + " has the document");
            continue;
        }
        JournalBegin begin = NewRow(EntryOfRow(*noted));
        begin.origin = "recovered";
        begin.printer = noted->printer;
        begin.copies = noted->copies;
        begin.options = noted->options;
        begin.claim_token = claim.token;
        JournalRow row = *noted;
        JournalResult written = journal.Begin(begin, row.id);
        if (written.Ok())
            written = journal.RecordStored(row.id, copy, noted->sha256);
        if (written.Ok() && !printing.empty()) {
            written = journal.RecordSubmitted(row.id);
            if (written.Ok())
                written = journal.RecordJobs(row.id, printing);
        }
        if (!Journaled(written, report))
            return false;
        if (!printing.empty()) {
            Log("Recovered document " + name + ": its copy and print system jobs " + printing +
                " were not on record (the print journal was made anew or restored); followed to "
                "their end");
            if (hooks_.submitted)
                hooks_.submitted();
            continue;
        }
        Log("Recovered document " + name +
            ": its copy was not on record (the print journal was made anew or restored); "
            "printing it");
        row.origin = "recovered";
        if (!Reported(Road().PrintStored(row), noted->ref, report))
            return false;
    }
    return true;
}

bool AutoPrintLoop::TakeOverAbandoned(PollReport& report) {
    PrintJournal& journal = *hooks_.journal;
    std::vector<JournalRow> abandoned;
    if (!Journaled(journal.Abandoned(abandoned), report))
        return false;
    for (const JournalRow& left : abandoned) {
        if (stop_pending_)
            return false;
        // Its stored copy, if any, was on the other station's disk: the TE serves a document
        // it lists as Downloaded too.
        const std::string name = MInfCommon::EscapeControls(left.ref);
        JournaledPrint road = Road();
        road.on_begun = [&](const JournalRow&) {
            Log("Printing document " + name + ": station " +
                MInfCommon::EscapeControls(left.station) + " left it unfinished");
        };
        if (!Reported(road.Print(NewRow(EntryOfRow(left)), ClaimPurpose::Poll, false), left.ref,
                      report))
            return false;
    }
    return true;
}

bool AutoPrintLoop::PrinterRefuses(const std::string& printer, PollReport& report) {
    if (!hooks_.printer_refusal || printer.empty() || printer == MainMod::Settings().PrinterName)
        return false;
    auto asked = refusals_.find(printer);
    if (asked == refusals_.end())
        asked = refusals_.emplace(printer, hooks_.printer_refusal(printer)).first;
    if (asked->second.empty())
        return false;
    report.failure = "Not printing the documents for " + MInfCommon::EscapeControls(printer) +
                     ": " + asked->second;
    return true;
}

bool AutoPrintLoop::TakeUpUnfinished(PollReport& report) {
    PrintJournal& journal = *hooks_.journal;
    const int most = std::max(1, MainMod::Settings().PrintAttempts);
    std::vector<JournalRow> rows;
    if (!Journaled(journal.Unfinished(rows), report))
        return false;
    for (JournalRow& row : rows) {
        if (stop_pending_)
            return false;
        // A print at the printer is the job follower's to follow.
        if (row.state == JournalState::Submitted && !row.job_ids.empty())
            continue;
        // Its route's printer refuses jobs: no attempt is spent on it until it takes them.
        if (PrinterRefuses(row.printer, report))
            continue;
        const std::string ref = MInfCommon::EscapeControls(row.ref);
        // Claimed again before it is taken up, so that a station that took it over meanwhile
        // keeps it (its row here is closed then).
        const DocumentClaim claim = journal.Claim(row.ref, ClaimPurpose::Poll);
        if (claim.result == DocumentClaim::Failed)
            return Journaled(JournalResult::Fail(claim.why), report);
        if (claim.result == DocumentClaim::Taken) {
            // Another station has the document now, and this row was left open (a takeover
            // closes the rows it finds; one written after it, or a write whose answer was lost,
            // stays): given up here, nothing of it held, its copy removed.
            const std::string title =
                row.stored_path.empty()
                    ? JournaledPrint::StoredName(row.id, row.ref)
                    : row.stored_path.substr(row.stored_path.find_last_of('/') + 1);
            if (!Print().WithdrawHeld(title))
                continue; // the print system cannot be asked: at a later poll
            const std::string why =
                "station " + MInfCommon::EscapeControls(claim.holder) + " has the document";
            if (!Journaled(journal.Record(row.id, JournalState::Handled, "given up: " + why),
                           report))
                return false;
            StoredCopy::Remove(row.stored_path.empty() ? hooks_.spool_dir + title
                                                       : row.stored_path);
            Log("Given up: " + ref + ": " + why);
            continue;
        }
        if (row.state == JournalState::Submitted) {
            // Without jobs: the program ended before it recorded them, so they were never
            // released (nothing printed). Held ones are withdrawn, then it is printed again;
            // while the print system cannot be asked, it waits.
            if (!Print().WithdrawHeld(
                    row.stored_path.empty()
                        ? JournaledPrint::StoredName(row.id, row.ref)
                        : row.stored_path.substr(row.stored_path.find_last_of('/') + 1)))
                continue;
        }
        if (row.state != JournalState::Downloading && row.attempts >= most) {
            if (!Attention(row,
                           "not printed after " + std::to_string(row.attempts) +
                               " attempts: " + row.reason,
                           report))
                return false;
            continue;
        }
        struct stat st {};
        if (row.state != JournalState::Downloading && !row.stored_path.empty() &&
            ::lstat(row.stored_path.c_str(), &st) == 0) {
            Log("Printing document " + ref + " again (attempt " + std::to_string(row.attempts + 1) +
                " of " + std::to_string(most) + ")" +
                (row.reason.empty() ? "" : ": " + OneLine(row.reason)));
            if (!Reported(Road().PrintStored(row), row.ref, report))
                return false;
            continue;
        }
        if (!TakeUpWithoutCopy(row, report))
            return false;
    }
    return true;
}

bool AutoPrintLoop::TakeUpWithoutCopy(const JournalRow& row, PollReport& report) {
    PrintJournal& journal = *hooks_.journal;
    const std::string ref = MInfCommon::EscapeControls(row.ref);
    const std::string stored = hooks_.spool_dir + JournaledPrint::StoredName(row.id, row.ref);
    // A journal out of reach when the copy was stored: the copy is whole (it is renamed into
    // place in one step) and is printed now that the journal records it.
    struct stat left {};
    if (row.state == JournalState::Downloading && ::lstat(stored.c_str(), &left) == 0 &&
        S_ISREG(left.st_mode)) {
        std::string why;
        const std::optional<std::string> digest = StoredCopy::Digest(stored, why);
        if (digest) {
            if (!Journaled(journal.RecordStored(row.id, stored, *digest), report))
                return false;
            Log("Printing document " + ref +
                " from the copy stored before the journal could "
                "record it");
            JournalRow with_copy = row;
            with_copy.stored_path = stored;
            with_copy.sha256 = *digest;
            return Reported(Road().PrintStored(with_copy), row.ref, report);
        }
    }
    if (row.state != JournalState::Downloading && row.attempts > 0)
        return Attention(row, "its stored copy is gone: " + row.stored_path, report);
    // Before it is downloaded again: a print of it that reached the print system (a journal
    // restored from an older copy says less than happened) is never made a second time.
    const std::optional<std::vector<Printers::TitledJob>> titled =
        Print().Titled(JournaledPrint::StoredName(row.id, row.ref));
    if (!titled)
        return true; // the print system cannot be asked: taken up at a later poll
    for (const Printers::TitledJob& job : *titled)
        if (job.state != Printers::JobStatus::Held && job.state != Printers::JobStatus::Cancelled &&
            job.state != Printers::JobStatus::Aborted)
            return Attention(row,
                             "the print system has a job of it (" + std::to_string(job.id) +
                                 ") that the journal does not name; it may have printed",
                             report);
    Log("Printing document " + ref + " again: it was not downloaded");
    const RecordedPrint outcome = Road().DownloadAndPrint(row);
    if (outcome.result == RecordedPrint::NotRecorded)
        return Journaled(JournalResult::Fail(outcome.reason), report);
    // Fetched again but not printed: its copy is tried again like any failed print.
    JournalRow now;
    const bool has_copy = journal.Row(row.id, now).Ok() && !now.stored_path.empty();
    if (outcome.result != RecordedPrint::Failed && outcome.result != RecordedPrint::Cancelled)
        return Reported(outcome, row.ref, report);
    if (has_copy)
        return Reported(outcome, row.ref, report);
    return Attention(now.id != 0 ? now : row,
                     outcome.reason.empty() ? "it could not be downloaded again" : outcome.reason,
                     report);
}

void AutoPrintLoop::CheckSchedule() {
    const auto& s = MainMod::Settings();
    const DateTime now = clock_();
    // Each step runs once when its time has passed, however long ago (a machine that slept, a
    // clock put right): its next time is the first one still to come, not one day on from a
    // day long past, so a gap of days is not worked off one day a poll.
    const auto next = [&](DateTime due, int64_t step_seconds) {
        if (step_seconds <= 0)
            return now.AddSeconds(1);
        while (due <= now)
            due = due.AddSeconds(step_seconds);
        return due;
    };
    // A clock put back (it ran ahead): the times still to come are taken from now again, or
    // nothing would run until the clock caught up with them.
    if (NextCleanupTime > now.AddDays(1) || NextLogTime > now.AddDays(1) ||
        NextSignalTime > now.AddSeconds(int64_t{s.SignalInterval} * 60 + 1))
        ScheduleFrom(now);
    if (now > NextSignalTime) {
        Log(std::string("Still running ...") + kCrLf);
        NextSignalTime = next(NextSignalTime, int64_t{s.SignalInterval} * 60);
    }
    if (now > NextCleanupTime) {
        if (hooks_.cleanup)
            hooks_.cleanup();
        PurgeJournal();
        NextCleanupTime = next(NextCleanupTime, 86400);
    }
    if (now > NextLogTime) {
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
        NextLogTime = next(NextLogTime, 86400);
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
