// The print journal's SQL, shared by both stores.
#include "lintor/core/journal/SqlJournal.h"

#include "common/DateTime.h"
#include "common/MInfCommon.h"

#include <cstdlib>
#include <iterator>

namespace {

using JournalStates::SqlList;

// A row's columns, each with the member it fills: the SELECT list is made from this table and
// read back through it, so a column is never taken for another.
struct Column {
    const char* name;
    // Parses one column's text into its member of the row.
    void (*set)(JournalRow& row, const std::string& text);
};

// Base-10 parse; text that is not a number gives 0, and the long result is narrowed to int.
int Int(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// The order of this table fixes both the SELECT list and the position each value is read back
// from. state must stay ahead of reason, because the state setter may write reason first and the
// reason setter then keeps it.
const Column kColumns[] = {
    {"id",
     [](JournalRow& r, const std::string& t) { r.id = std::strtoll(t.c_str(), nullptr, 10); }},
    {"ref", [](JournalRow& r, const std::string& t) { r.ref = t; }},
    {"origin", [](JournalRow& r, const std::string& t) { r.origin = t; }},
    {"state",
     [](JournalRow& r, const std::string& t) {
         // A state this program does not know (written by hand, say) is shown as needing
         // attention, never taken for one of its own.
         const std::optional<JournalState> state = JournalStates::Named(t);
         // For example, a stored state 'archived' is read as NeedsAttention with reason "a state
         // this program does not know: 'archived'".
         r.state = state.value_or(JournalState::NeedsAttention);
         if (!state)
             r.reason = "a state this program does not know: '" + t + "'";
     }},
    {"stored_path", [](JournalRow& r, const std::string& t) { r.stored_path = t; }},
    {"sha256", [](JournalRow& r, const std::string& t) { r.sha256 = t; }},
    {"printer", [](JournalRow& r, const std::string& t) { r.printer = t; }},
    {"copies", [](JournalRow& r, const std::string& t) { r.copies = Int(t); }},
    {"options", [](JournalRow& r, const std::string& t) { r.options = t; }},
    {"attempts", [](JournalRow& r, const std::string& t) { r.attempts = Int(t); }},
    {"reason",
     [](JournalRow& r, const std::string& t) {
         // Keeps the unknown-state reason set by the state column rather than overwriting it with
         // the stored one.
         if (r.reason.empty())
             r.reason = t;
     }},
    {"job_ids", [](JournalRow& r, const std::string& t) { r.job_ids = t; }},
    {"created_at", [](JournalRow& r, const std::string& t) { r.created_at = t; }},
    {"changed_at", [](JournalRow& r, const std::string& t) { r.changed_at = t; }},
    {"printed_at", [](JournalRow& r, const std::string& t) { r.printed_at = t; }},
    {"document_type", [](JournalRow& r, const std::string& t) { r.document_type = t; }},
    {"user_id", [](JournalRow& r, const std::string& t) { r.user_id = t; }},
    {"product_id", [](JournalRow& r, const std::string& t) { r.product_id = t; }},
    {"supplier_ref", [](JournalRow& r, const std::string& t) { r.supplier_ref = t; }},
    {"client_id", [](JournalRow& r, const std::string& t) { r.client_id = t; }},
    {"queued_on", [](JournalRow& r, const std::string& t) { r.queued_on = t; }},
    {"station", [](JournalRow& r, const std::string& t) { r.station = t; }},
};

// Built once on the first call, in table order: "id, ref, origin, state, ...".
const std::string& SelectList() {
    static const std::string list = [] {
        std::string text;
        for (const Column& column : kColumns)
            text += std::string(text.empty() ? "" : ", ") + column.name;
        return text;
    }();
    return list;
}

// The fields of the history's text search.
constexpr const char* kSearched[] = {"ref",          "document_type", "user_id", "product_id",
                                     "supplier_ref", "client_id",     "printer", "reason",
                                     "origin",       "station"};

// The unfinished states as an SQL list, pasted after IN in the queries below.
std::string Unfinished() {
    return SqlList(&JournalStates::Unfinished);
}

} // namespace

// The documents table's columns. Their order need not match kColumns, since reads name each
// column. claim_token is stored but never read into a JournalRow.
const char* const SqlJournal::kDocumentColumns = " ref TEXT NOT NULL,"
                                                 " origin TEXT NOT NULL,"
                                                 " state TEXT NOT NULL,"
                                                 " stored_path TEXT NOT NULL DEFAULT '',"
                                                 " printer TEXT NOT NULL DEFAULT '',"
                                                 " copies INTEGER NOT NULL DEFAULT 1,"
                                                 " attempts INTEGER NOT NULL DEFAULT 0,"
                                                 " reason TEXT NOT NULL DEFAULT '',"
                                                 " created_at TEXT NOT NULL,"
                                                 " changed_at TEXT NOT NULL,"
                                                 " document_type TEXT, user_id TEXT,"
                                                 " product_id TEXT, supplier_ref TEXT,"
                                                 " client_id TEXT, queued_on TEXT,"
                                                 " job_ids TEXT NOT NULL DEFAULT '',"
                                                 " printed_at TEXT NOT NULL DEFAULT '',"
                                                 " station TEXT NOT NULL DEFAULT '',"
                                                 " claim_token TEXT NOT NULL DEFAULT '',"
                                                 " sha256 TEXT NOT NULL DEFAULT '',"
                                                 " options TEXT NOT NULL DEFAULT ''";

// The changes table logs one row per move: the state reached, its reason, when it happened and
// which station made it.
const char* const SqlJournal::kChangeColumns = " state TEXT NOT NULL,"
                                               " reason TEXT NOT NULL DEFAULT '',"
                                               " at TEXT NOT NULL,"
                                               " station TEXT NOT NULL DEFAULT ''";

// Parses one cell as base 10; text that is not a number gives 0.
int64_t SqlJournal::SqlRows::Number(size_t r, size_t c) const {
    return std::strtoll(rows[r][c].c_str(), nullptr, 10);
}

// Zero-padded, fixed-width local time, so the string comparisons on changed_at, created_at and
// printed_at order the same way as the times do.
std::string SqlJournal::Now() {
    return DateTime::Now().Format("YYYY-MM-DD HH:NN:SS");
}

// Runs body inside one transaction opened by BeginWrite. It commits only when body returns Ok. A
// refused, lost or failed result rolls back everything body did, and so does a failed COMMIT,
// which turns the result into a failure. Gate and Rows rely on the connection Write has already
// made.
JournalResult SqlJournal::Write(const std::function<JournalResult()>& body) {
    std::string why;
    if (!Connect(why))
        return JournalResult::Fail(why);
    const SqlRows begun = Exec(BeginWrite());
    if (!begun.ok)
        return JournalResult::Fail(Unwritable(begun.error));
    JournalResult result = body();
    if (result.Ok()) {
        const SqlRows committed = Exec("COMMIT");
        if (committed.ok)
            return result;
        result = JournalResult::Fail(Unwritable(committed.error));
    }
    Exec("ROLLBACK");
    return result;
}

// Proves a write transaction can be opened and committed, with nothing changed.
JournalResult SqlJournal::Writable() {
    // A write that changes nothing still needs the journal, its log and a lock.
    return Write([] { return JournalResult{}; });
}

// Must run inside Write. The row is read with the store's LockRow clause so it stays held until
// the transaction ends. In order, Gate checks that the row exists, that a Station actor owns it
// and passes the claim fence, that its state is known, and that the transition is allowed. Only
// then does it update the row, log a change, and call Settled when the new state is finished.
JournalResult SqlJournal::Gate(const JournalMove& move) {
    const SqlRows found =
        Exec(std::string(
                 "SELECT ref, state, station, claim_token, reason FROM documents WHERE id = $1") +
                 LockRow(),
             {move.id});
    if (!found.ok)
        return JournalResult::Fail(Unwritable(found.error));
    // Lost, not Failed: the journal answered, but the row is gone, and callers can tell these two
    // apart.
    if (found.Size() == 0)
        return {JournalResult::Lost, "Row " + std::to_string(move.id) +
                                         " is no longer in the print journal (it was made anew "
                                         "or restored from an older copy)."};
    GateRow row;
    row.id = move.id;
    row.ref = found.Text(0, 0);
    row.station = found.Text(0, 2);
    row.token = found.Text(0, 3);
    // Only moves made as a station are checked against owner and claim; other actors skip both
    // checks.
    if (move.actor == JournalActor::Station) {
        // A station moves only its own rows, and only while it holds the document's claim.
        if (row.station != station_)
            return JournalResult::Refuse("Document " + MInfCommon::EscapeControls(row.ref) +
                                         " is printed by station " +
                                         MInfCommon::EscapeControls(row.station) + ".");
        // Closing a row never prints anything: only the moves on the road to the printer are
        // fenced.
        if (move.to != JournalState::Handled)
            if (std::optional<JournalResult> refused = Fence(row))
                return *refused;
    }
    // A state this program does not know is refused here, rather than being read as NeedsAttention
    // the way Rows reads it.
    const std::optional<JournalState> from = JournalStates::Named(found.Text(0, 1));
    if (!from)
        return JournalResult::Refuse("Document " + MInfCommon::EscapeControls(row.ref) +
                                     " is in a state this program does not know: '" +
                                     MInfCommon::EscapeControls(found.Text(0, 1)) + "'.");
    row.state = *from;
    // The refusal message includes the row's stored reason, which is column 4 of the read.
    if (!JournalStates::Allows(row.state, move.to, move.actor))
        return JournalResult::Refuse(
            JournalStates::Refusal(row.ref, row.state, move.to, found.Text(0, 4)));

    const std::string now = Now();
    const std::string to = JournalStates::Name(move.to);
    // $1 to $4 are fixed. printed_at takes the move's time only on the move to 'printed' and
    // otherwise keeps its value.
    std::string set = "state = $2, reason = $3, changed_at = $4, printed_at = CASE WHEN $2 = "
                      "'printed' THEN $4 ELSE printed_at END";
    std::vector<SqlValue> params = {move.id, to, move.reason, now};
    // Appends a parameter and numbers its placeholder after those before it. For example, with
    // stored_path and job_ids given, stored_path becomes $5 and job_ids becomes $6.
    const auto also = [&](const char* column, const std::string& value) {
        params.push_back(value);
        set += std::string(", ") + column + " = $" + std::to_string(params.size());
    };
    // A new attempt counts itself and drops the earlier attempt's print job ids.
    if (move.new_attempt)
        set += ", attempts = attempts + 1, job_ids = ''";
    if (move.stored_path)
        also("stored_path", *move.stored_path);
    if (move.sha256)
        also("sha256", *move.sha256);
    if (move.job_ids)
        also("job_ids", *move.job_ids);
    const SqlRows updated = Exec("UPDATE documents SET " + set + " WHERE id = $1", params);
    // The change row is written only if the update succeeded; otherwise the update's error is
    // carried forward as the result.
    const SqlRows change = updated.ok
                               ? Exec("INSERT INTO changes (document, state, reason, at, station) "
                                      "VALUES ($1, $2, $3, $4, $5)",
                                      {move.id, to, move.reason, now, station_})
                               : updated;
    if (!change.ok)
        return JournalResult::Fail(Unwritable(change.error));
    std::string why;
    // A move to a finished state also calls Settled. If Settled fails, the result fails, so Write
    // rolls the move back.
    if (!JournalStates::Unfinished(move.to) && !Settled(row, why))
        return JournalResult::Fail(why);
    return {};
}

// A single move in its own transaction.
JournalResult SqlJournal::Move(const JournalMove& move) {
    return Write([&] { return Gate(move); });
}

// All or none: the first move that is not Ok stops the loop, and Write rolls back every move
// already made.
JournalResult SqlJournal::Moves(const std::vector<JournalMove>& moves) {
    return Write([&]() -> JournalResult {
        for (const JournalMove& move : moves)
            if (const JournalResult moved = Gate(move); !moved.Ok())
                return moved;
        return {};
    });
}

// In one transaction, Begin can close the replaced row as Person, check the claim, insert the new
// row in 'downloading' and log that change, then optionally close the new row at once. id is
// written as soon as the insert returns it, so a caller should use it only when the result is Ok.
JournalResult SqlJournal::Begin(const JournalBegin& begin, int64_t& id) {
    return Write([&]() -> JournalResult {
        // 0 means no row is being replaced.
        if (begin.replaces != 0) {
            const JournalResult replaced = Gate(
                {begin.replaces, JournalState::Handled, begin.replaced_note, JournalActor::Person});
            if (!replaced.Ok())
                return replaced;
        }
        const DocumentEntry& entry = begin.entry;
        if (!begin.claim_token.empty()) {
            // A row is begun only under the claim it names, checked and held for the
            // transaction: a station whose claim was taken over meanwhile (it froze, or its
            // write reached the server late) adds no row that the takeover would not see.
            GateRow claimed;
            claimed.ref = entry.Text(DocumentEntry::DocumentRef);
            claimed.station = station_;
            claimed.token = begin.claim_token;
            if (std::optional<JournalResult> refused = Fence(claimed))
                return *refused;
        }
        // One timestamp serves as both created_at and changed_at ($6).
        const std::string now = Now();
        const SqlRows inserted = Exec(
            "INSERT INTO documents (ref, origin, state, printer, copies, options, created_at, "
            "changed_at, document_type, user_id, product_id, supplier_ref, client_id, "
            "queued_on, station, claim_token) VALUES ($1, $2, 'downloading', $3, $4, $5, $6, "
            "$6, $7, $8, $9, $10, $11, $12, $13, $14) RETURNING id",
            {entry.Text(DocumentEntry::DocumentRef), begin.origin, begin.printer,
             int64_t{begin.copies}, begin.options, now, entry.Text(DocumentEntry::DocumentType),
             entry.Text(DocumentEntry::UserId), entry.Text(DocumentEntry::ProductId),
             entry.Text(DocumentEntry::SupplierRef), entry.Text(DocumentEntry::ClientId),
             entry.queued_on.IsNull() ? std::string()
                                      : entry.queued_on.Format("YYYY-MM-DD HH:NN:SS"),
             station_, begin.claim_token});
        // RETURNING id must yield exactly one row; an empty but successful result is still a
        // failure.
        if (!inserted.ok || inserted.Size() != 1)
            return JournalResult::Fail(Unwritable(inserted.ok ? "no row made" : inserted.error));
        // The returned id also keys the change row logged next.
        id = inserted.Number(0, 0);
        const SqlRows change = Exec("INSERT INTO changes (document, state, reason, at, station) "
                                    "VALUES ($1, 'downloading', '', $2, $3)",
                                    {id, now, station_});
        if (!change.ok)
            return JournalResult::Fail(Unwritable(change.error));
        if (!begin.closed_note.empty())
            return Gate({id, JournalState::Handled, begin.closed_note});
        return {};
    });
}

// Connects first; Rows alone is used by code already inside Write.
JournalResult SqlJournal::Select(const std::string& where, const std::vector<SqlValue>& params,
                                 const std::string& order, std::vector<JournalRow>& rows) {
    rows.clear();
    std::string why;
    if (!Connect(why))
        return JournalResult::Fail(why);
    return Rows(where, params, order, rows);
}

// where and order are pasted into the SQL as text, while values go only through params. Each value
// is set through kColumns by position; if a result row has fewer values than the table, the
// remaining members keep their defaults.
JournalResult SqlJournal::Rows(const std::string& where, const std::vector<SqlValue>& params,
                               const std::string& order, std::vector<JournalRow>& rows) {
    rows.clear();
    const SqlRows result = Exec(
        "SELECT " + SelectList() + " FROM documents WHERE " + where + " ORDER BY " + order, params);
    if (!result.ok)
        return JournalResult::Fail(Unreadable(result.error));
    for (const std::vector<std::string>& values : result.rows) {
        JournalRow row;
        for (size_t c = 0; c < std::size(kColumns) && c < values.size(); ++c)
            kColumns[c].set(row, values[c]);
        rows.push_back(std::move(row));
    }
    return {};
}

JournalResult SqlJournal::Unfinished(std::vector<JournalRow>& rows) {
    // This station's own: on a shared journal, the others' are theirs to take up, or to take
    // over once their claims run out.
    return Select("station = $1 AND state IN " + ::Unfinished(), {station_}, "id", rows);
}

// For example, the text "50%" becomes the pattern "%50\%%".
JournalResult SqlJournal::History(const JournalQuery& query, std::vector<JournalRow>& rows) {
    // $1 the state ('' for any), $2 the text as a LIKE pattern with its own wildcards escaped,
    // so that a search for "50%" finds "50%" only. Every station's rows.
    std::string where = "($1 = '' OR state = $1)";
    // An empty string makes the state test match every state.
    std::vector<SqlValue> params = {query.state ? JournalStates::Name(*query.state) : ""};
    if (!query.text.empty()) {
        std::string pattern = "%";
        for (char c : query.text) {
            if (c == '%' || c == '_' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        pattern += '%';
        params.push_back(pattern);
        where += " AND (";
        // Compares pointers to leave " OR " off the first column only.
        for (const char* column : kSearched)
            where += std::string(column == kSearched[0] ? "" : " OR ") + "LOWER(" + column +
                     ") LIKE LOWER($2) ESCAPE '\\'";
        where += ")";
    }
    std::string order = "id DESC";
    // A limit of zero or less means no limit. The limit's placeholder is $2 without a search text
    // and $3 with one.
    if (query.limit > 0) {
        params.push_back(int64_t{query.limit});
        order += " LIMIT $" + std::to_string(params.size());
    }
    return Select(where, params, order, rows);
}

// The first row matching the id; none found gives Lost, not Failed.
JournalResult SqlJournal::Row(int64_t id, JournalRow& row) {
    std::vector<JournalRow> rows;
    const JournalResult read = Select("id = $1", {id}, "id", rows);
    if (!read.Ok())
        return read;
    if (rows.empty())
        return {JournalResult::Lost, "That document is no longer in the print journal."};
    row = std::move(rows.front());
    return {};
}

JournalResult SqlJournal::RowsOf(const std::string& ref, std::vector<JournalRow>& rows) {
    // Newest first.
    return Select("ref = $1", {ref}, "id DESC", rows);
}

// One row of three sums. COALESCE turns the sums of an empty table into 0. since is compared as
// text against printed_at.
JournalResult SqlJournal::Counts(const std::string& since, JournalCounts& counts) {
    // Printed (by when the print system completed them) and waiting at this station; needing
    // attention at any (someone has to see to it).
    std::string why;
    if (!Connect(why))
        return JournalResult::Fail(why);
    // $1 is since and $2 is this station; the attention count has no station condition.
    const SqlRows result =
        Exec("SELECT"
             " COALESCE(SUM(CASE WHEN station = $2 AND state = 'printed' AND printed_at >= $1"
             " THEN 1 ELSE 0 END), 0),"
             " COALESCE(SUM(CASE WHEN station = $2 AND state IN " +
                 ::Unfinished() +
                 " THEN 1 ELSE 0 END), 0),"
                 " COALESCE(SUM(CASE WHEN state = 'needs attention' THEN 1 ELSE 0 END), 0)"
                 " FROM documents",
             {since, station_});
    if (!result.ok || result.Size() != 1)
        return JournalResult::Fail(Unreadable(result.ok ? "no counts" : result.error));
    counts.printed = static_cast<int>(result.Number(0, 0));
    counts.waiting = static_cast<int>(result.Number(0, 1));
    counts.attention = static_cast<int>(result.Number(0, 2));
    return {};
}

JournalResult SqlJournal::Purge(const std::string& before, const std::string& waited,
                                JournalPurge& purge) {
    purge = {};
    return Write([&]() -> JournalResult {
        // Finished rows past their days go, with their copies (this station's: the copies
        // they name are on its disk).
        const std::string old =
            "station = $1 AND changed_at < $2 AND state IN " + SqlList(&JournalStates::Finished);
        const SqlRows listed =
            Exec("SELECT stored_path FROM documents WHERE stored_path <> '' AND " + old,
                 {station_, before});
        // Each step runs only if the one before succeeded; otherwise it carries that step's error
        // forward.
        const SqlRows changes =
            listed.ok ? Exec("DELETE FROM changes WHERE document IN (SELECT id FROM documents "
                             "WHERE " +
                                 old + ")",
                             {station_, before})
                      : listed;
        const SqlRows removed =
            changes.ok
                ? Exec("DELETE FROM documents WHERE " + old + " RETURNING id", {station_, before})
                : changes;
        if (!removed.ok)
            return JournalResult::Fail(Unwritable(removed.error));
        for (size_t r = 0; r < listed.Size(); ++r)
            purge.copies.push_back(listed.Text(r, 0));
        purge.removed = static_cast<int>(removed.Size());
        std::string why;
        if (!Purged(why))
            return JournalResult::Fail(why);
        // What has waited longer than that is not removed: it needs a person now. A print
        // at the printer is the follower's to decide.
        std::vector<JournalRow> waiting;
        // Uses the same cutoff against created_at. Submitted rows that already hold print job ids
        // are left out.
        const JournalResult read =
            Rows("station = $1 AND created_at < $2 AND state IN " + ::Unfinished() +
                     " AND NOT (state = 'submitted' AND job_ids <> '')",
                 {station_, before}, "id", waiting);
        if (!read.Ok())
            return read;
        for (JournalRow& row : waiting) {
            // For example, waited "Waited too long" and an old reason "timeout" give "Waited too
            // long: timeout".
            const std::string reason = waited + (row.reason.empty() ? "" : ": " + row.reason);
            const JournalResult flagged =
                Gate({row.id, JournalState::NeedsAttention, reason, JournalActor::Station});
            // Only a failed move aborts the purge. A refused or lost row is skipped and stays out
            // of purge.flagged.
            if (flagged.code == JournalResult::Failed)
                return flagged;
            if (flagged.Ok()) {
                row.state = JournalState::NeedsAttention;
                row.reason = reason;
                purge.flagged.push_back(std::move(row));
            }
        }
        return {};
    });
}
