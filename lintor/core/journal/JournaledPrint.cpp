// One document printed on the record.
#include "lintor/core/journal/JournaledPrint.h"

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "lintor/core/journal/StoredCopy.h"

#include <sstream>
#include <unistd.h>

namespace {

// The print system's title of a stored copy's jobs: the copy's file name.
std::string TitleOf(const std::string& stored) {
    const size_t slash = stored.find_last_of('/');
    return stored.substr(slash == std::string::npos ? 0 : slash + 1);
}

JournalRow RowOf(const JournalBegin& begin, int64_t id, const std::string& station) {
    JournalRow row;
    row.id = id;
    row.ref = begin.entry.Text(DocumentEntry::DocumentRef);
    row.origin = begin.origin;
    row.printer = begin.printer;
    row.copies = begin.copies;
    row.options = begin.options;
    row.document_type = begin.entry.Text(DocumentEntry::DocumentType);
    row.user_id = begin.entry.Text(DocumentEntry::UserId);
    row.product_id = begin.entry.Text(DocumentEntry::ProductId);
    row.supplier_ref = begin.entry.Text(DocumentEntry::SupplierRef);
    row.client_id = begin.entry.Text(DocumentEntry::ClientId);
    row.queued_on = begin.entry.queued_on.IsNull()
                        ? std::string()
                        : begin.entry.queued_on.Format("YYYY-MM-DD HH:NN:SS");
    row.station = station;
    return row;
}

} // namespace

RecordedPrint::RecordedPrint(Result outcome, std::string why, int64_t row)
    : result(outcome), reason(std::move(why)), id(row) {
    // What the road itself refuses is told as a setting or a state to see to, not a system fault.
    if (outcome == NotRecorded || outcome == GivenUp || outcome == Flagged)
        error.Raise(10002, "JournaledPrint",
                    (outcome == NotRecorded ? "Not printing: " : "Not printed: ") + reason, 2);
}

JournalBegin BeginOf(const DocumentEntry& entry, const std::string& origin,
                     const PrintTarget& target) {
    JournalBegin begin;
    begin.entry = entry;
    begin.origin = origin;
    begin.printer = target.printer;
    begin.copies = target.copies;
    begin.options = PrintOptions::Format(target.options);
    return begin;
}

std::optional<PrintTarget> TargetOf(const JournalRow& row, std::string& why) {
    PrintTarget target;
    target.printer = row.printer;
    target.copies = row.copies;
    if (!row.options.empty()) {
        std::optional<PrintOptions::List> options = PrintOptions::Parse(row.options, why);
        if (!options)
            return std::nullopt;
        target.options = std::move(*options);
    }
    return target;
}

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

JournaledPrint::JournaledPrint(PrintJournal& journal, std::string spool_dir, Runner run,
                               PrintSystem& print)
    : journal_(journal), spool_dir_(std::move(spool_dir)), run_(std::move(run)), print_(print) {}

std::string JournaledPrint::StoredName(int64_t id, const std::string& ref) {
    return StoredCopy::Name(id, ref);
}

RecordedPrint JournaledPrint::NotWritten(const JournalRow& row, const JournalResult& written,
                                         const std::vector<int>& jobs) {
    const std::string title =
        row.stored_path.empty() ? StoredName(row.id, row.ref) : TitleOf(row.stored_path);
    if (written.code == JournalResult::Failed) {
        // Held jobs that cannot be recorded never print: withdrawn (the next attempt finds any
        // that are left by their title).
        if (!jobs.empty())
            print_.WithdrawHeld(title, jobs);
        return {RecordedPrint::NotRecorded, written.why, row.id};
    }
    // Refused or lost: the document is given up here. Nothing of it that is held prints.
    print_.WithdrawHeld(title, jobs);
    // Another station has it (or its row is closed): this copy has no more use, and a row begun
    // after the takeover is closed too, so that nothing here waits for it. A row the journal
    // lost keeps its copy, by whose note it is recorded again.
    if (written.code == JournalResult::Refused) {
        StoredCopy::Remove(row.stored_path);
        journal_.Record(row.id, JournalState::Handled, "given up: " + written.why);
    }
    return {RecordedPrint::GivenUp, written.why, row.id};
}

RecordedPrint JournaledPrint::Ended(const JournalRow& row, bool cancelled,
                                    const std::string& reason, const CError& error) {
    const JournalResult written =
        journal_.Record(row.id, cancelled ? JournalState::Cancelled : JournalState::Failed, reason);
    if (!written.Ok())
        return NotWritten(row, written);
    RecordedPrint ended{cancelled ? RecordedPrint::Cancelled : RecordedPrint::Failed, reason,
                        row.id};
    ended.error = error;
    return ended;
}

RecordedPrint JournaledPrint::Print(const JournalBegin& begin, ClaimPurpose purpose,
                                    bool note_elsewhere, const std::string& copy_from) {
    const std::string& ref = begin.entry.Text(DocumentEntry::DocumentRef);
    const DocumentClaim claim = journal_.Claim(ref, purpose, begin.replaces);
    if (claim.result == DocumentClaim::Failed)
        return {RecordedPrint::NotRecorded, claim.why};
    if (claim.result == DocumentClaim::Taken) {
        RecordedPrint elsewhere{RecordedPrint::Elsewhere,
                                !claim.note.empty() ? claim.note
                                                    : "printed by station " +
                                                          MInfCommon::EscapeControls(claim.holder)};
        elsewhere.holder = claim.holder;
        if (note_elsewhere) {
            JournalBegin noted = begin;
            noted.closed_note = elsewhere.reason;
            const JournalResult written = journal_.Begin(noted, elsewhere.id);
            if (!written.Ok())
                return {RecordedPrint::NotRecorded, written.why, elsewhere.id};
        }
        return elsewhere;
    }
    JournalBegin claimed = begin;
    claimed.claim_token = claim.token;
    int64_t id = 0;
    const JournalResult begun = journal_.Begin(claimed, id);
    if (begun.code == JournalResult::Refused)
        return {RecordedPrint::GivenUp, begun.why};
    if (!begun.Ok())
        return {RecordedPrint::NotRecorded, begun.why};
    JournalRow row = RowOf(claimed, id, journal_.Station());
    if (on_begun)
        on_begun(row);
    if (copy_from.empty())
        return DownloadAndPrint(row);
    row.stored_path = spool_dir_ + StoredName(row.id, row.ref);
    std::string why;
    if (!StoredCopy::Copy(copy_from, row.stored_path, row, row.sha256, why)) {
        row.stored_path.clear();
        // No copy to print: the TE serves a Downloaded document again. A copy that could not
        // be written fails, and the loop's next attempt downloads it.
        return why.empty() ? DownloadAndPrint(row) : Ended(row, false, why, {});
    }
    RecordedPrint printed = Submit(row, true);
    printed.from_copy = true;
    return printed;
}

RecordedPrint JournaledPrint::DownloadAndPrint(const JournalRow& begun) {
    const OperationOutcome got = run_({Operation::Download, begun.ref});
    if (got.Failed() || got.cancelled || got.file.empty()) {
        const bool cancelled = !got.Failed() && got.cancelled;
        if (!got.file.empty())
            ::unlink(got.file.c_str());
        return Ended(begun, cancelled,
                     got.Failed() ? MInfCommon::OneLine(got.error.err_desc)
                     : cancelled  ? "cancelled during the download"
                                  : "the TE sent no document",
                     got.error);
    }
    // The stored copy: owner-only under the root folder until it is printed.
    JournalRow row = begun;
    row.stored_path = spool_dir_ + StoredName(row.id, row.ref);
    std::string why;
    if (!StoredCopy::Keep(got.file, row.stored_path, row, row.sha256, why)) {
        ::unlink(got.file.c_str());
        StoredCopy::Remove(row.stored_path);
        row.stored_path.clear();
        return Ended(row, false, why, {});
    }
    // A journal out of reach now leaves the copy, by which the next take-up prints it.
    return Submit(row, true);
}

RecordedPrint JournaledPrint::PrintStored(const JournalRow& row) {
    std::string why;
    if (!StoredCopy::Intact(row.stored_path, row.sha256, why)) {
        // Another file, or a link, in its place: printing it would print another document
        // under this one's name.
        const std::string reason = MInfCommon::OneLine(why) + "; not printed";
        const JournalResult written = journal_.Record(row.id, JournalState::NeedsAttention, reason);
        if (!written.Ok())
            return NotWritten(row, written);
        return {RecordedPrint::Flagged, reason, row.id};
    }
    // An earlier attempt's print handler may have ended before the PDF host finished its
    // request: whatever that left held is withdrawn before this attempt, never printed beside
    // it.
    if (!print_.WithdrawHeld(TitleOf(row.stored_path)))
        return {RecordedPrint::Failed,
                "the held jobs of an earlier attempt cannot be withdrawn now; tried again later",
                row.id};
    return Submit(row);
}

RecordedPrint JournaledPrint::Submit(const JournalRow& row, bool just_stored) {
    const std::string title = TitleOf(row.stored_path);
    std::string unreadable;
    const std::optional<PrintTarget> target = TargetOf(row, unreadable);
    if (!target) {
        // Printed without them it would not be printed as its route asks.
        const std::string reason = "its print options cannot be read (" +
                                   MInfCommon::OneLine(unreadable) + "); not printed";
        const JournalResult written = journal_.Record(row.id, JournalState::NeedsAttention, reason);
        if (!written.Ok())
            return NotWritten(row, written);
        return {RecordedPrint::Flagged, reason, row.id};
    }
    // A copy just stored is handed to the print system at once: both written in one go (all
    // or nothing, so a copy on record is never one that was not).
    const JournalResult submitted =
        just_stored ? journal_.RecordStoredAndSubmitted(row.id, row.stored_path, row.sha256)
                    : journal_.RecordSubmitted(row.id);
    if (!submitted.Ok())
        return NotWritten(row, submitted);
    OperationRequest request{Operation::PrintFile, row.ref};
    request.file = row.stored_path;
    request.target = *target;
    const OperationOutcome printed = run_(request);
    if (printed.Failed() || printed.cancelled) {
        const std::string reason = printed.Failed() ? MInfCommon::OneLine(printed.error.err_desc)
                                                    : "cancelled during the print";
        // A print handler stopped half-way may have left held jobs: withdrawn before the row
        // says it failed, so that a retry never prints beside them. While they cannot be, the
        // row stays submitted (without jobs), and its take-up withdraws them first.
        if (!print_.WithdrawHeld(title, ParseJobIds(printed.job_ids))) {
            RecordedPrint waiting{RecordedPrint::Failed,
                                  reason + "; its held jobs cannot be withdrawn yet, so it is not "
                                           "tried again until they are",
                                  row.id};
            waiting.error = printed.error;
            return waiting;
        }
        return Ended(row, !printed.Failed(), reason, printed.error);
    }
    std::vector<int> jobs = ParseJobIds(printed.job_ids);
    if (jobs.empty()) {
        // A handler that named no jobs may still have left them held: found by their title.
        if (const auto open = print_.OpenJobs())
            for (const auto& [job, status] : *open)
                if (status.state == Printers::JobStatus::Held && status.title == title)
                    jobs.push_back(job);
    }
    if (jobs.empty()) {
        // A print handler that names no jobs: accepted counts as printed.
        const JournalResult written = journal_.Record(row.id, JournalState::Printed, "");
        if (!written.Ok())
            return NotWritten(row, written);
        StoredCopy::Remove(row.stored_path);
        return {RecordedPrint::Printed, "", row.id};
    }
    // The held jobs are recorded before they are released: from then on a restart finds them.
    std::string ids;
    for (int job : jobs)
        ids += (ids.empty() ? "" : " ") + std::to_string(job);
    const JournalResult recorded = journal_.RecordJobs(row.id, ids);
    if (!recorded.Ok())
        return NotWritten(row, recorded, jobs);
    // A release that fails now is done by the follower, which finds the job still held.
    for (int job : jobs) {
        std::string ignored;
        print_.Release(job, ignored);
    }
    return {RecordedPrint::Submitted, "", row.id};
}
