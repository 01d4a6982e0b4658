// The print journal's states, its documents' columns, and the choice of the journal.
#include "lintor/core/PrintJournal.h"

#include "lintor/core/PgJournal.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SqliteJournal.h"

#include <iterator>

namespace {

// kStates is indexed by JournalState's underlying value, so its order must follow the enum's:
// Downloading is 0 and Handled is 7. A state added to the enum needs its name at the same position
// here, or JournalStateName indexes past the array.
constexpr const char* kStates[] = {"downloading", "stored",    "submitted",       "printed",
                                   "failed",      "cancelled", "needs attention", "handled"};

} // namespace

const char* JournalStateName(JournalState state) {
    // There is no range check: the state's integer value indexes kStates directly.
    return kStates[static_cast<int>(state)];
}

std::optional<JournalState> JournalStateNamed(const std::string& name) {
    // This is a linear, case-sensitive search over the stored names, so "Needs attention" does not
    // match "needs attention".
    for (size_t s = 0; s < std::size(kStates); ++s)
        if (name == kStates[s])
            return static_cast<JournalState>(s);
    return std::nullopt;
}

// The state column holds a state's name from kStates, not its number. There is no station column,
// so ReadJournalRow leaves JournalRow::station empty.
const char* const kJournalColumns = " ref TEXT NOT NULL,"
                                    " origin TEXT NOT NULL,"
                                    " state TEXT NOT NULL,"
                                    " stored_path TEXT NOT NULL DEFAULT '',"
                                    " printer TEXT NOT NULL DEFAULT '',"
                                    " copies INTEGER NOT NULL DEFAULT 1,"
                                    " attempts INTEGER NOT NULL DEFAULT 0,"
                                    " reason TEXT NOT NULL DEFAULT '',"
                                    " created_at TEXT NOT NULL,"
                                    " changed_at TEXT NOT NULL,"
                                    " document_type TEXT, user_id TEXT, product_id TEXT,"
                                    " supplier_ref TEXT, client_id TEXT, queued_on TEXT,"
                                    " job_ids TEXT NOT NULL DEFAULT '',"
                                    " printed_at TEXT NOT NULL DEFAULT ''";

// ReadJournalRow reads by position in this list: id is 0, changed_at is 9 and created_at is 17, so
// the two times are not adjacent. Moving a name here needs the matching index changed there.
const char* const kJournalRowColumns =
    "id, ref, origin, state, stored_path, printer, copies, attempts, reason, changed_at, "
    "document_type, user_id, product_id, supplier_ref, client_id, queued_on, job_ids, "
    "created_at, printed_at";

JournalRow ReadJournalRow(const std::function<std::string(int column)>& text,
                          const std::function<int64_t(int column)>& number) {
    JournalRow row;
    row.id = number(0);
    row.ref = text(1);
    row.origin = text(2);
    // A state text that names no known state reads as Downloading instead of failing the whole
    // row.
    row.state = JournalStateNamed(text(3)).value_or(JournalState::Downloading);
    row.stored_path = text(4);
    row.printer = text(5);
    // Copies and attempts are narrowed from the 64-bit column value to int.
    row.copies = static_cast<int>(number(6));
    row.attempts = static_cast<int>(number(7));
    row.reason = text(8);
    row.changed_at = text(9);
    row.document_type = text(10);
    row.user_id = text(11);
    row.product_id = text(12);
    row.supplier_ref = text(13);
    row.client_id = text(14);
    row.queued_on = text(15);
    row.job_ids = text(16);
    row.created_at = text(17);
    row.printed_at = text(18);
    return row;
}

std::unique_ptr<PrintJournal> OpenPrintJournal(const MainMod::ProgramSettings& settings) {
    // A non-empty JournalUrl always selects the shared server journal, with the station's name and
    // claim lease. An empty one falls back to the file.
    if (!settings.JournalUrl.empty())
        return std::make_unique<PgJournal>(settings.JournalUrl, settings.JournalPassword,
                                           settings.StationName, settings.ClaimLease);
    // "journal.db" is appended to RootDir with no separator added, so RootDir must already end in
    // one.
    return std::make_unique<SqliteJournal>(settings.RootDir + "journal.db");
}
