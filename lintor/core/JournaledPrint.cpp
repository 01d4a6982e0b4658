// One document printed on the record.
#include "lintor/core/JournaledPrint.h"

#include "common/CError.h"
#include "common/MInfCommon.h"
#include "lintor/core/JobFollower.h"
#include "platform/Printers.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// The journal is held by reference and must outlive this object; stored paths are spool_dir_
// followed directly by the name, so it must end with a separator.
JournaledPrint::JournaledPrint(PrintJournal& journal, std::string spool_dir, Runner run)
    : journal_(journal), spool_dir_(std::move(spool_dir)), run_(std::move(run)) {}

RecordedPrint JournaledPrint::Ended(int64_t id, bool cancelled, const std::string& reason) {
    std::string why;
    // When the journal cannot record the end, the caller gets NotRecorded with the journal's
    // sentence in place of the reason.
    if (!journal_.Record(id, cancelled ? JournalState::Cancelled : JournalState::Failed, reason,
                         why))
        return {RecordedPrint::NotRecorded, why};
    return {cancelled ? RecordedPrint::Cancelled : RecordedPrint::Failed, reason};
}

RecordedPrint JournaledPrint::ClaimAndPrint(int64_t id, const std::string& ref) {
    std::string why;
    const DocumentClaim claim = journal_.Claim(ref, why);
    if (claim.result == DocumentClaim::Won)
        return DownloadAndPrint(id, ref);
    if (claim.result == DocumentClaim::Failed)
        return RecordedPrint{RecordedPrint::NotRecorded, why};
    // Any other result means another station holds the claim: the row is closed as handled, with
    // the claim's note or else the holder's name with its control characters escaped.
    const std::string reason =
        !claim.note.empty() ? claim.note
                            : "printed by station " + MInfCommon::EscapeControls(claim.holder);
    if (!journal_.Record(id, JournalState::Handled, reason, why))
        return RecordedPrint{RecordedPrint::NotRecorded, why};
    return RecordedPrint{RecordedPrint::Elsewhere, reason};
}

RecordedPrint JournaledPrint::DownloadAndPrint(int64_t id, const std::string& ref) {
    const CError& err = SharedError();
    const OperationOutcome got = run_({"download", ref, {}, {}});
    if (err.IsError() || got.cancelled || got.file.empty()) {
        // An error in the shared object outranks a cancel: the row counts as cancelled only when
        // the download stopped without an error.
        const bool cancelled = !err.IsError() && got.cancelled;
        return Ended(id, cancelled,
                     err.IsError() ? MInfCommon::OneLine(err.err_desc)
                     : cancelled   ? "cancelled during the download"
                                   : "the TE sent no document");
    }
    // The stored copy: owner-only under the root folder until it is printed.
    const std::string stored = spool_dir_ + StoredName(id, ref);
    // A spool folder that already exists is used with whatever mode it has.
    if (::mkdir(spool_dir_.c_str(), 0700) != 0 && errno != EEXIST)
        return Ended(id, false, "the spool folder cannot be made: " + spool_dir_);
    // rename moves the downloaded file without copying and works only within one file system; when
    // it fails, the row is recorded as failed.
    if (::rename(got.file.c_str(), stored.c_str()) != 0)
        return Ended(id, false, "the document cannot be stored: " + stored);
    ::chmod(stored.c_str(), 0600);
    std::string why;
    // The stored path is in the journal before any print is tried, so a new attempt can print that
    // same copy.
    if (!journal_.RecordStored(id, stored, why))
        return {RecordedPrint::NotRecorded, why};
    return PrintStored(id, ref, stored);
}

RecordedPrint JournaledPrint::PrintStored(int64_t id, const std::string& ref,
                                          const std::string& stored) {
    const CError& err = SharedError();
    std::string why;
    // Submitted is written before the handler runs; when it cannot be written, nothing is sent to
    // the print system.
    if (!journal_.RecordSubmitted(id, why))
        return {RecordedPrint::NotRecorded, why};
    const OperationOutcome printed = run_({"print-file", ref, {}, stored});
    if (err.IsError() || printed.cancelled) {
        // A print handler stopped half-way may have left held jobs: they never print.
        WithdrawHeld(stored);
        return Ended(id, !err.IsError(),
                     err.IsError() ? MInfCommon::OneLine(err.err_desc)
                                   : "cancelled during the print");
    }
    std::vector<int> jobs = ParseJobIds(printed.job_ids);
    // A handler that named no jobs may still have left them held: found by their title.
    if (jobs.empty())
        jobs = HeldTitled(stored).value_or(std::vector<int>{});
    if (jobs.empty()) {
        // A print handler that names no jobs: accepted counts as printed.
        if (!journal_.Record(id, JournalState::Printed, "", why))
            return {RecordedPrint::NotRecorded, why};
        ::unlink(stored.c_str());
        return {RecordedPrint::Printed, ""};
    }
    // The held jobs are recorded before they are released: from then on a restart finds them.
    std::string ids;
    // Ids are joined by single spaces, {12, 15} giving "12 15", the form ParseJobIds reads back.
    for (int job : jobs)
        ids += (ids.empty() ? "" : " ") + std::to_string(job);
    if (!journal_.RecordJobs(id, ids, why)) {
        // The jobs are still held: they are cancelled, so that no job prints without its ids on
        // record.
        for (int job : jobs) {
            std::string ignored;
            Printers::CancelJob(job, ignored);
        }
        return {RecordedPrint::NotRecorded, why};
    }
    // A release that fails now is done by the follower, which finds the job still held.
    for (int job : jobs) {
        std::string ignored;
        Printers::ReleaseJob(job, ignored);
    }
    return {RecordedPrint::Submitted, ""};
}

std::optional<std::vector<int>> JournaledPrint::HeldTitled(const std::string& stored) {
    const size_t slash = stored.find_last_of('/');
    // The title is the name after the last slash: "/x/spool/7-AB.pdf" searches for "7-AB.pdf".
    return Printers::HeldJobsTitled(stored.substr(slash == std::string::npos ? 0 : slash + 1));
}

bool JournaledPrint::WithdrawHeld(const std::string& stored) {
    const std::optional<std::vector<int>> held = HeldTitled(stored);
    if (!held)
        return false;
    bool withdrawn = true;
    for (int job : *held) {
        std::string ignored;
        // CancelJob is called first so that one failure does not skip the remaining jobs; an empty
        // list gives true.
        withdrawn = Printers::CancelJob(job, ignored) && withdrawn;
    }
    return withdrawn;
}

std::string JournaledPrint::StoredName(int64_t id, const std::string& ref) {
    std::string name = std::to_string(id);
    std::string plain;
    for (char c : ref)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
            plain += c;
    // The leading id keeps each row's name distinct: id 7 with ref "AB/12 x" gives "7-AB12x.pdf",
    // and a ref with no kept characters gives "7.pdf".
    if (!plain.empty())
        name += "-" + plain.substr(0, 64);
    return name + ".pdf";
}
