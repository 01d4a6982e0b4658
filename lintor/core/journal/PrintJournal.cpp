// The print journal's moves as the print road and the history make them, a row's document, and
// the choice of the store.
#include "lintor/core/journal/PrintJournal.h"

#include "common/DateTime.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/PgJournal.h"
#include "lintor/core/journal/SqliteJournal.h"

// Copies only the reference and the TE's fields into the entry; the row's printer, copies and
// options are left out, so a caller such as Print Again takes them from the document's route
// instead.
DocumentEntry EntryOfRow(const JournalRow& row) {
    DocumentEntry entry;
    entry.text[DocumentEntry::DocumentRef] = row.ref;
    entry.text[DocumentEntry::DocumentType] = row.document_type;
    entry.text[DocumentEntry::UserId] = row.user_id;
    entry.text[DocumentEntry::ProductId] = row.product_id;
    entry.text[DocumentEntry::SupplierRef] = row.supplier_ref;
    entry.text[DocumentEntry::ClientId] = row.client_id;
    // A queued_on text that does not parse gives a default DateTime instead of failing the whole
    // entry.
    entry.queued_on = DateTime::Parse(row.queued_on).value_or(DateTime());
    return entry;
}

// The move is made with the default actor, the station; only MarkHandled asks as a person.
JournalResult PrintJournal::Record(int64_t id, JournalState state, const std::string& reason) {
    return Move({id, state, reason});
}

JournalResult PrintJournal::RecordStored(int64_t id, const std::string& stored_path,
                                         const std::string& sha256) {
    JournalMove move{id, JournalState::Stored};
    move.stored_path = stored_path;
    move.sha256 = sha256;
    return Move(move);
}

JournalResult PrintJournal::RecordSubmitted(int64_t id) {
    // A new attempt has no jobs yet: those of the last one are finished.
    JournalMove move{id, JournalState::Submitted};
    move.new_attempt = true;
    return Move(move);
}

// Each move goes through Move in turn; the first result that is not Done is returned and stops the
// rest, and an empty list returns Done.
JournalResult PrintJournal::Moves(const std::vector<JournalMove>& moves) {
    for (const JournalMove& move : moves)
        if (const JournalResult moved = Move(move); !moved.Ok())
            return moved;
    return {};
}

// The stored move comes before the submitted one, as on the print road.
JournalResult PrintJournal::RecordStoredAndSubmitted(int64_t id, const std::string& stored_path,
                                                     const std::string& sha256) {
    JournalMove stored{id, JournalState::Stored};
    stored.stored_path = stored_path;
    stored.sha256 = sha256;
    JournalMove submitted{id, JournalState::Submitted};
    submitted.new_attempt = true;
    return Moves({stored, submitted});
}

JournalResult PrintJournal::RecordJobs(int64_t id, const std::string& job_ids) {
    // The state stays Submitted; the reason names the jobs, so job_ids "12 13" gives "print system
    // jobs 12 13".
    JournalMove move{id, JournalState::Submitted, "print system jobs " + job_ids};
    move.job_ids = job_ids;
    return Move(move);
}

JournalResult PrintJournal::MarkHandled(int64_t id, const std::string& reason) {
    // Asked as a person; PrintHistory passes the row's own reason, so the reason it failed or was
    // cancelled is kept.
    return Move({id, JournalState::Handled, reason, JournalActor::Person});
}

std::unique_ptr<PrintJournal> OpenPrintJournal(const MainMod::ProgramSettings& settings) {
    if (!settings.JournalUrl.empty())
        return std::make_unique<PgJournal>(settings.JournalUrl, settings.JournalPassword,
                                           settings.StationName, settings.ClaimLease);
    // RootDir is joined by plain concatenation: "/srv/lintor/" gives "/srv/lintor/journal.db".
    return std::make_unique<SqliteJournal>(settings.RootDir + "journal.db");
}
