// What became of every document the auto-print loop takes from the TE: the TE marks a document
// Downloaded as it serves it and never offers it again, so only this record says whether it was
// printed. Each state is written before the step it announces. One interface, so that a shared
// server database can take the embedded one's place.
#pragma once

#include "lintor/core/DocumentList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class JournalState {
    Downloading,
    Stored,
    Submitted,
    Printed,
    Failed,
    Cancelled,
    NeedsAttention,
    // Someone has seen to a row that failed, was cancelled or needed attention: it is finished.
    Handled
};

// The state's name as stored and shown ("downloading", "needs attention", ...), and back.
const char* JournalStateName(JournalState state);
std::optional<JournalState> JournalStateNamed(const std::string& name);

struct JournalRow {
    int64_t id = 0;
    std::string ref;
    std::string origin; // how it came: "poll", "print", "print all", "reprint"
    JournalState state = JournalState::Downloading;
    std::string stored_path; // the stored copy, once downloaded
    std::string printer;
    int copies = 1;
    int attempts = 0;    // print attempts made
    std::string reason;  // why it failed, was cancelled or needs attention
    std::string job_ids; // the print system's jobs of the last attempt, blank-separated
    std::string created_at, changed_at;
    std::string printed_at; // when the print system reported the job completed
    // The TE's fields the result list shows.
    std::string document_type, user_id, product_id, supplier_ref, client_id, queued_on;
    // The print station that made the row (a shared journal; empty in a station's own file).
    std::string station;
};

// A row's document as the journal's Begin takes it: its reference and the TE's fields.
DocumentEntry EntryOfRow(const JournalRow& row);

// A station's claim on a document before it downloads it: won (this station holds it now),
// taken (another station holds it or has finished it: `holder`; `note` says when its print
// now needs attention instead), or failed (the journal could not be asked: `why`).
struct DocumentClaim {
    enum Result { Won, Taken, Failed };
    Result result = Won;
    std::string holder;
    std::string note;
};

// Every journal's documents table: its columns after the row's id, made alike in each database.
extern const char* const kJournalColumns;
// The columns a row is read from, in the order ReadJournalRow takes them.
extern const char* const kJournalRowColumns;
// A row from one result row, given its columns' text and numbers in kJournalRowColumns' order.
JournalRow ReadJournalRow(const std::function<std::string(int column)>& text,
                          const std::function<int64_t(int column)>& number);

// Which rows the history shows: all, or those in one state, and those whose reference, TE
// fields, printer or reason contain a text (any letter case); newest first, `limit` at most
// (0: no limit).
struct JournalQuery {
    std::optional<JournalState> state;
    std::string text;
    int limit = 0;
};

// How many documents stand where: printed since a time, waiting (not finished), needing attention.
struct JournalCounts {
    int printed = 0;
    int waiting = 0;
    int attention = 0;
};

class PrintJournal {
public:
    virtual ~PrintJournal() = default;

    // Every call is false, with a sentence in `why`, when it could not record (nothing may be
    // downloaded or printed then: it would not be on record).

    // Checks that the journal can be written now.
    virtual bool Writable(std::string& why) = 0;
    // A new row in state "downloading", written before the document is asked for.
    virtual std::optional<int64_t> Begin(const DocumentEntry& entry, const std::string& origin,
                                         const std::string& printer, int copies,
                                         std::string& why) = 0;
    // The row's new state, with its reason (failed, cancelled, needs attention) or stored copy.
    virtual bool Record(int64_t id, JournalState state, const std::string& reason,
                        std::string& why) = 0;
    virtual bool RecordStored(int64_t id, const std::string& stored_path, std::string& why) = 0;
    // A print attempt begins: state "submitted", attempts counted.
    virtual bool RecordSubmitted(int64_t id, std::string& why) = 0;
    // The print system's jobs of the attempt under way ("12 13"), recorded before they are
    // released, so that a restart can ask after them.
    virtual bool RecordJobs(int64_t id, const std::string& job_ids, std::string& why) = 0;
    // The rows not finished: downloading, stored, submitted and failed.
    virtual std::vector<JournalRow> Unfinished() = 0;
    // The rows the history shows.
    virtual std::vector<JournalRow> History(const JournalQuery& query) = 0;
    virtual std::optional<JournalRow> Row(int64_t id) = 0;
    // The counts, printed ones since `since` ("YYYY-MM-DD HH:NN:SS").
    virtual JournalCounts Counts(const std::string& since) = 0;
    // Removes the rows last changed before `before`, except those that need attention (they
    // stay until handled); the stored copies of the rows removed are listed in `copies`.
    virtual bool Purge(const std::string& before, std::vector<std::string>& copies,
                       std::string& why) = 0;

    // Several stations on one journal. A journal of one station (the defaults) always wins.

    // This station's name in a shared journal; empty for a journal of one station.
    virtual std::string Station() const { return {}; }
    // Claims the document for this station before it is downloaded; a claim of this station is
    // renewed, one whose lease has run out is taken over.
    virtual DocumentClaim Claim(const std::string& ref, std::string& why) {
        (void)ref;
        (void)why;
        return {};
    }
    // Renews the leases of this station's claims; `now` renews at once, else at most every
    // tenth of the lease.
    virtual bool KeepClaims(bool now, std::string& why) {
        (void)now;
        (void)why;
        return true;
    }
    // The documents whose claims ran out at another station that left them unfinished: the
    // last row that station wrote for each (the reference alone when it wrote none).
    virtual std::vector<JournalRow> Abandoned() { return {}; }
};

namespace MainMod {
struct ProgramSettings;
}

// The journal the settings choose: the shared one that JournalUrl names, else journal.db in the
// root folder. The one place that chooses.
std::unique_ptr<PrintJournal> OpenPrintJournal(const MainMod::ProgramSettings& settings);
