// One document's road on the record: claimed, begun, downloaded, stored, submitted and printed,
// each state written through the journal's gate before its step, the copy kept owner-only in the
// spool folder until it is printed. A write the gate refuses (the row was closed, or another
// station took the document over) gives the document up: its held jobs are withdrawn and it is
// never printed here. The auto-print loop, the window's Print commands and Print Again take this
// road and report its outcome each their own way (log lines, a box).
#pragma once

#include "common/CError.h"
#include "lintor/core/PrintTarget.h"
#include "lintor/core/Sequencer.h"
#include "lintor/core/journal/PrintJournal.h"
#include "lintor/core/journal/PrintSystem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct RecordedPrint {
    enum Result {
        // Printed (the print system named no jobs); Submitted: the print system has the jobs,
        // released after their ids were recorded, and the job follower records the end.
        Printed,
        Submitted,
        Failed,
        Cancelled,
        // The journal could not record: nothing more is done (the reason is its sentence).
        NotRecorded,
        // Another station prints it now, or it was finished before (`holder` names the
        // station); a claim taken over from a stopped station that left it at the printer is
        // flagged instead (the reason says so).
        Elsewhere,
        // The journal refused a write of its road: taken over, or its row closed. Its held jobs
        // were withdrawn; it is not printed here.
        GivenUp,
        // It needs a person now (its stored copy was changed, say); never printed.
        Flagged
    };
    RecordedPrint(Result outcome = Failed, std::string why = {}, int64_t row = 0);
    Result result = Failed;
    // Why it failed, was cancelled, given up, flagged or not recorded, on one line.
    std::string reason;
    int64_t id = 0; // its row, once begun
    std::string holder;
    // The failure to show where someone asked for the print: the operation's own (its number,
    // source, text and severity), or the road's for a print not recorded, given up or flagged.
    CError error;
    bool from_copy = false; // printed from a copy of an earlier row's stored copy
};

// The job ids of a journal row ("12 13"); anything that is not a job number is left out.
std::vector<int> ParseJobIds(const std::string& text);

// A new row of the document for `origin` ("poll", "request", ...), to be printed on the
// target's printer, in its copies, with its print options.
JournalBegin BeginOf(const DocumentEntry& entry, const std::string& origin,
                     const PrintTarget& target);
// The row's printer, copies and print options as its print takes them; nullopt, with why, when
// the options the row holds cannot be read.
std::optional<PrintTarget> TargetOf(const JournalRow& row, std::string& why);

class JournaledPrint {
public:
    using Runner = std::function<OperationOutcome(const OperationRequest& request)>;
    JournaledPrint(PrintJournal& journal, std::string spool_dir, Runner run,
                   PrintSystem& print = PrintSystem::Cups());

    // A document not in hand yet: claimed for this station, begun on the record, then
    // downloaded and printed, or printed from a copy of `copy_from` (an earlier row's stored
    // copy) when that is a regular file. When another station holds it: Elsewhere, and with
    // `note_elsewhere` (a person asked for it) a row closed as handled that says so.
    RecordedPrint Print(const JournalBegin& begin, ClaimPurpose purpose, bool note_elsewhere,
                        const std::string& copy_from = {});
    // Downloads the document of a row begun before (under this station's claim), stores it
    // and prints it. A failure of an operation stays in the shared error object for the
    // caller to report.
    RecordedPrint DownloadAndPrint(const JournalRow& row);
    // Prints the row's stored copy: a new attempt. The copy must be the document recorded; what
    // an earlier attempt left held is withdrawn first.
    RecordedPrint PrintStored(const JournalRow& row);

    // The stored copy's name for a row (the print system's job takes it as its title).
    static std::string StoredName(int64_t id, const std::string& ref);

    // Called once Print has begun the row, before the document is asked for.
    std::function<void(const JournalRow& row)> on_begun;

private:
    // Submitted on the record (with just_stored: its copy stored in the same write), then handed
    // to the print handler; its jobs recorded, then released.
    RecordedPrint Submit(const JournalRow& row, bool just_stored = false);
    // A failed or cancelled download or print on the record.
    RecordedPrint Ended(const JournalRow& row, bool cancelled, const std::string& reason,
                        const CError& error);
    // What a write that did not go through comes to: not recorded, or given up (its jobs
    // withdrawn, and its copy removed when another station has the document).
    RecordedPrint NotWritten(const JournalRow& row, const JournalResult& written,
                             const std::vector<int>& jobs = {});

    PrintJournal& journal_;
    std::string spool_dir_;
    Runner run_;
    PrintSystem& print_;
};
