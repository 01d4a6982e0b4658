// What became of every document the program takes from the TE: the TE marks a document
// Downloaded as it serves it and never offers it again, so only this record says whether it was
// printed. Each state is written before the step it announces, through one gate that asks the
// state machine (JournalStates) and, on a journal several stations share, the station's claim.
// One interface over the embedded store and the shared one.
#pragma once

#include "lintor/core/DocumentList.h"
#include "lintor/core/journal/JournalStates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct JournalRow {
    int64_t id = 0;
    std::string ref;
    std::string origin; // how it came: "poll", "print", "print all", "reprint"
    JournalState state = JournalState::Downloading;
    std::string stored_path; // the stored copy, once downloaded
    std::string sha256;      // the stored copy's digest (hex), recorded with "stored"
    std::string printer;
    int copies = 1;
    std::string options; // the print options given to the print system ("sides=... media=...")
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

// What a journal call came to. Only Done lets the caller go on to the step the call announced.
struct JournalResult {
    enum Code {
        Done,
        // The journal could not be asked or written: nothing may be downloaded or printed, for
        // it would not be on record. `why` is the journal's sentence.
        Failed,
        // The move was refused: the row is closed, or another station took its document over.
        // The station gives the document up (withdraws its held jobs, never prints it).
        Refused,
        // The row is not in the journal (a row asked for by id that is not there; on the print
        // road: the journal was made anew or restored from an older copy meanwhile).
        Lost
    };
    Code code = Done;
    std::string why;

    bool Ok() const { return code == Done; }
    static JournalResult Fail(std::string why) { return {Failed, std::move(why)}; }
    static JournalResult Refuse(std::string why) { return {Refused, std::move(why)}; }
};

// One state change as the gate takes it: the row, its new state and reason, who asks, and what
// changes with the state in the same transaction.
struct JournalMove {
    JournalMove(int64_t row, JournalState state, std::string why = {},
                JournalActor by = JournalActor::Station)
        : id(row), to(state), reason(std::move(why)), actor(by) {}
    int64_t id = 0;
    JournalState to = JournalState::Downloading;
    std::string reason;
    JournalActor actor = JournalActor::Station;
    std::optional<std::string> stored_path; // with stored: the copy
    std::optional<std::string> sha256;      // with stored: its digest
    std::optional<std::string> job_ids;     // with submitted: the attempt's jobs ("12 13")
    bool new_attempt = false;               // with submitted: attempts counted, old jobs forgotten
};

// A new row: the document, how it came, where it is to be printed, and the claim it is printed
// under (a shared journal; empty otherwise).
struct JournalBegin {
    DocumentEntry entry;
    std::string origin;
    std::string printer;
    int copies = 1;
    std::string options;
    std::string claim_token;
    // The row this one takes over from (Print Again of a row that failed, was cancelled or needs
    // attention): marked handled with `replaced_note` in the same transaction, so that no crash
    // leaves two rows to print.
    int64_t replaces = 0;
    std::string replaced_note;
    // A row that only notes what became of the document (printed elsewhere, offered again):
    // begun and closed as handled with this reason in one transaction, so that no failure
    // between the two leaves it waiting.
    std::string closed_note;
};

// Which rows the history shows: all, or those in one state, and those whose reference, TE
// fields, printer or reason contain a text (any letter case); newest first, `limit` at most
// (0: no limit).
struct JournalQuery {
    std::optional<JournalState> state;
    std::string text;
    int limit = 0;
};

// How many documents stand where: printed since a time (by when the print system completed
// them), waiting (not finished), needing attention.
struct JournalCounts {
    int printed = 0;
    int waiting = 0;
    int attention = 0;
};

// What the daily clean-up did.
struct JournalPurge {
    std::vector<std::string> copies; // the stored copies of the rows removed: to be deleted
    int removed = 0;                 // finished rows removed
    std::vector<JournalRow> flagged; // rows waiting too long, now needing attention
};

// A station's claim on a document before it downloads it: won (this station holds it now, under
// `token`), taken (another station holds it or has finished it: `holder`; `note` says when its
// print now needs attention instead), or failed (the journal could not be asked: `why`).
struct DocumentClaim {
    enum Result { Won, Taken, Failed };
    Result result = Won;
    std::string holder;
    std::string note;
    std::string token;
    std::string why;
};

// Why a claim is asked for. The loop's own take-up never wins a document another station has
// finished; a person's request (or a document the TE queued again) may print it once more.
enum class ClaimPurpose { Poll, Request };

class PrintJournal {
public:
    virtual ~PrintJournal() = default;

    // Checks that the journal can be read and written now (and, on a shared journal, that no
    // other live station uses this station's name); renews this station's claims.
    virtual JournalResult Writable() = 0;
    // A new row in state "downloading", written before the document is asked for.
    virtual JournalResult Begin(const JournalBegin& begin, int64_t& id) = 0;
    // The gate: every state change of every row, in one transaction with its change row.
    virtual JournalResult Move(const JournalMove& move) = 0;
    // Moves that nothing happens between, each through the gate, in one transaction: all of
    // them are written or none. The first that does not go through says why.
    virtual JournalResult Moves(const std::vector<JournalMove>& moves);

    // Reads: Failed with why when the journal cannot be read, never an empty answer instead.
    // The rows not finished that this station is to finish: downloading, stored, submitted,
    // failed.
    virtual JournalResult Unfinished(std::vector<JournalRow>& rows) = 0;
    // The rows the history shows (every station's).
    virtual JournalResult History(const JournalQuery& query, std::vector<JournalRow>& rows) = 0;
    // One row; Lost when there is none.
    virtual JournalResult Row(int64_t id, JournalRow& row) = 0;
    // Every station's rows of one document, newest first.
    virtual JournalResult RowsOf(const std::string& ref, std::vector<JournalRow>& rows) = 0;
    // The counts, printed ones since `since` ("YYYY-MM-DD HH:NN:SS").
    virtual JournalResult Counts(const std::string& since, JournalCounts& counts) = 0;
    // The daily clean-up of this station's rows: finished rows last changed before `before` are
    // removed (their stored copies listed); rows not finished that were begun before it are
    // flagged "needs attention" with the reason `waited`, their copies kept. Nothing that is
    // not finished is ever removed.
    virtual JournalResult Purge(const std::string& before, const std::string& waited,
                                JournalPurge& purge) = 0;

    // The same moves, as the print road and the history make them.
    JournalResult Record(int64_t id, JournalState state, const std::string& reason);
    JournalResult RecordStored(int64_t id, const std::string& stored_path,
                               const std::string& sha256);
    JournalResult RecordSubmitted(int64_t id);
    // A copy stored and handed to the print system at once: both moves in one write.
    JournalResult RecordStoredAndSubmitted(int64_t id, const std::string& stored_path,
                                           const std::string& sha256);
    JournalResult RecordJobs(int64_t id, const std::string& job_ids);
    // A person closes a row that failed, was cancelled or needs attention.
    JournalResult MarkHandled(int64_t id, const std::string& reason);

    // Several stations on one journal. A journal of one station (the defaults) always wins.

    // This station's name in a shared journal; empty for a journal of one station.
    virtual std::string Station() const { return {}; }
    // The lease of a claim in seconds (0: no claims), and so how often claims are renewed.
    virtual int LeaseSeconds() const { return 0; }
    // Claims the document for this station before it is downloaded. This station's live claim
    // is renewed; a claim whose lease ran out is taken over (its station's rows are closed, a
    // print it left at the printer is flagged); a finished claim is won again only on request.
    // `replacing`: the row a new one is to take over from (Print Again): a claim held for that
    // row alone counts as finished.
    virtual DocumentClaim Claim(const std::string& ref, ClaimPurpose purpose,
                                int64_t replacing = 0) {
        (void)ref;
        (void)purpose;
        (void)replacing;
        return {};
    }
    // Renews the leases of this station's claims.
    virtual JournalResult KeepClaims() { return {}; }
    // The documents whose claims ran out at another station that left them unfinished: the
    // last row that station wrote for each (the reference alone when it wrote none).
    virtual JournalResult Abandoned(std::vector<JournalRow>& rows) {
        rows.clear();
        return {};
    }
    // Why this journal cannot be used as it is, whatever is retried (it is damaged, made by a
    // newer program, or another live station has this station's name), found by the last call
    // that failed; empty text otherwise. A program refuses to start on it.
    virtual std::string Unusable() const { return {}; }
    // Since when a call has been waiting on the journal's server (the wall clock's seconds since
    // the epoch; 0: none waits now); safe to read from another thread.
    virtual int64_t WaitingSince() const { return 0; }
};

namespace MainMod {
struct ProgramSettings;
}

// The journal the settings choose: the shared one that JournalUrl names, else journal.db in the
// root folder. The one place that chooses.
std::unique_ptr<PrintJournal> OpenPrintJournal(const MainMod::ProgramSettings& settings);
