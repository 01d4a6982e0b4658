// The SQLite print journal.
#include "lintor/core/SqliteJournal.h"

#include "common/DateTime.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The documents' columns are every journal's; the rest is this database's own.
const std::string kSchema = std::string("CREATE TABLE IF NOT EXISTS documents ("
                                        " id INTEGER PRIMARY KEY,") +
                            kJournalColumns +
                            ");"
                            "CREATE INDEX IF NOT EXISTS documents_state ON documents(state);"
                            "CREATE TABLE IF NOT EXISTS changes ("
                            " document INTEGER NOT NULL, state TEXT NOT NULL,"
                            " reason TEXT NOT NULL DEFAULT '', at TEXT NOT NULL);";

// The fixed-width, zero-padded form sorts as text in time order, so the queries below can compare
// changed_at with a bound such as Counts' since or Purge's before as plain strings.
std::string Now() {
    return DateTime::Now().Format("YYYY-MM-DD HH:NN:SS");
}

// A prepared statement, finalised with the object.
class Statement {
public:
    // When the prepare fails, SQLite leaves stmt_ null, which Ok() reports, so callers check Ok()
    // before binding or stepping.
    Statement(sqlite3* db, const char* sql) { ::sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    // Finalising a null statement does nothing in SQLite, so a statement that failed to prepare is
    // destroyed without effect.
    ~Statement() { ::sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return stmt_ != nullptr; }
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the bound string may be a temporary,
    // as at several call sites here. Each Bind returns the statement so that binds chain.
    Statement& Bind(int index, const std::string& text) {
        ::sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int index, int64_t number) {
        ::sqlite3_bind_int64(stmt_, index, number);
        return *this;
    }
    int Step() { return ::sqlite3_step(stmt_); }
    // A NULL column gives a null pointer, which is returned as an empty string.
    std::string Text(int column) const {
        const unsigned char* text = ::sqlite3_column_text(stmt_, column);
        return text ? reinterpret_cast<const char*>(text) : "";
    }
    int64_t Number(int column) const { return ::sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

SqliteJournal::SqliteJournal(std::string file) : file_(std::move(file)) {}

// The statements of this class are locals, finalised before their method returns, so none is still
// open when the connection closes.
SqliteJournal::~SqliteJournal() {
    if (db_ != nullptr)
        ::sqlite3_close(db_);
}

// Runs one or more statements separated by semicolons. On failure, why names the file and SQLite's
// message, or the connection's last error when exec gave none. sqlite3_free accepts null, so the
// message is freed either way.
bool SqliteJournal::Execute(const std::string& sql, std::string& why) {
    char* message = nullptr;
    if (::sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    why = "The print journal '" + file_ +
          "' cannot be written: " + (message ? message : ::sqlite3_errmsg(db_)) + ".";
    ::sqlite3_free(message);
    return false;
}

// Opens once and keeps the connection, so later calls return at once. A failure at any stage
// closes and nulls db_, so the next call starts over from the open.
bool SqliteJournal::Open(std::string& why) {
    if (db_ != nullptr)
        return true;
    // The journal is the owner's only: it names the documents of the office.
    const mode_t old_mask = ::umask(077);
    // SQLITE_OPEN_NOFOLLOW refuses a path that is a symbolic link.
    const int rc = ::sqlite3_open_v2(
        file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    ::umask(old_mask);
    // SQLite may return a connection even when the open fails. Its message is used when one
    // exists, else the text of the code, and the connection is then closed.
    if (rc != SQLITE_OK) {
        why = "The print journal '" + file_ +
              "' cannot be opened: " + (db_ ? ::sqlite3_errmsg(db_) : ::sqlite3_errstr(rc)) + ".";
        ::sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    ::sqlite3_busy_timeout(db_, 5000);
    // WAL with synchronous FULL syncs every commit. The schema uses IF NOT EXISTS, so running it
    // on an existing file changes nothing, and Upgrade then adds what older files lack.
    if (!Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", why) ||
        !Execute(kSchema, why) || !Upgrade(why)) {
        ::sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

// Recognises an older file by the missing job_ids column alone. printed_at is added in the same
// transaction, so a file has both columns or neither.
bool SqliteJournal::Upgrade(std::string& why) {
    // The first journals had no print system jobs and no time printed.
    bool has_jobs = false;
    {
        Statement columns(db_, "SELECT name FROM pragma_table_info('documents')");
        while (columns.Ok() && columns.Step() == SQLITE_ROW)
            has_jobs = has_jobs || columns.Text(0) == "job_ids";
    }
    if (has_jobs)
        return true;
    // Their prints were released at once: one the program left submitted may have printed,
    // which is what a submitted row without jobs no longer means.
    return Execute("BEGIN IMMEDIATE;"
                   "ALTER TABLE documents ADD COLUMN job_ids TEXT NOT NULL DEFAULT '';"
                   "ALTER TABLE documents ADD COLUMN printed_at TEXT NOT NULL DEFAULT '';"
                   "UPDATE documents SET state = 'needs attention', reason = 'the program ended "
                   "while it was being printed; it may have printed' WHERE state = 'submitted';"
                   "COMMIT;",
                   why);
}

// BEGIN IMMEDIATE takes the write lock, so this fails when the file, its log or the lock cannot be
// had, and it changes no row.
bool SqliteJournal::Writable(std::string& why) {
    // A write that changes nothing still needs the file, its write-ahead log and a lock.
    return Open(why) && Execute("BEGIN IMMEDIATE; COMMIT;", why);
}

// Inserts the row in state 'downloading' and its first changes row in one transaction. It returns
// the new id, or nullopt with why; on any failure the rollback leaves neither row.
std::optional<int64_t> SqliteJournal::Begin(const DocumentEntry& entry, const std::string& origin,
                                            const std::string& printer, int copies,
                                            std::string& why) {
    if (!Open(why) || !Execute("BEGIN IMMEDIATE", why))
        return std::nullopt;
    const std::string now = Now();
    // ?5 fills both created_at and changed_at, so a new row's two times are equal.
    Statement insert(db_,
                     "INSERT INTO documents (ref, origin, state, printer, copies, "
                     "created_at, changed_at, document_type, user_id, product_id, "
                     "supplier_ref, client_id, queued_on) "
                     "VALUES (?1, ?2, 'downloading', ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (insert.Ok()) {
        // A null queued_on is stored as an empty string rather than as NULL.
        insert.Bind(1, entry.Text(DocumentEntry::DocumentRef))
            .Bind(2, origin)
            .Bind(3, printer)
            .Bind(4, int64_t{copies})
            .Bind(5, now)
            .Bind(6, entry.Text(DocumentEntry::DocumentType))
            .Bind(7, entry.Text(DocumentEntry::UserId))
            .Bind(8, entry.Text(DocumentEntry::ProductId))
            .Bind(9, entry.Text(DocumentEntry::SupplierRef))
            .Bind(10, entry.Text(DocumentEntry::ClientId))
            .Bind(11, entry.queued_on.IsNull() ? std::string()
                                               : entry.queued_on.Format("YYYY-MM-DD HH:NN:SS"));
    }
    if (!insert.Ok() || insert.Step() != SQLITE_DONE) {
        why = "The print journal '" + file_ + "' cannot be written: " + ::sqlite3_errmsg(db_) + ".";
        // The rollback's own error is dropped, so why keeps the first failure.
        std::string ignored;
        Execute("ROLLBACK", ignored);
        return std::nullopt;
    }
    // Read on this connection right after its insert, inside the open transaction, so it is this
    // row's id.
    const int64_t id = ::sqlite3_last_insert_rowid(db_);
    Statement change(db_,
                     "INSERT INTO changes (document, state, at) VALUES (?1, 'downloading', ?2)");
    if (!change.Ok() || change.Bind(1, id).Bind(2, now).Step() != SQLITE_DONE ||
        !Execute("COMMIT", why)) {
        // When COMMIT failed, Execute has already set why; otherwise a step failed and the
        // connection's error is used.
        if (why.empty())
            why = "The print journal '" + file_ + "' cannot be written: " + ::sqlite3_errmsg(db_) +
                  ".";
        std::string ignored;
        Execute("ROLLBACK", ignored);
        return std::nullopt;
    }
    return id;
}

// Only the state and the reason change; none of the row's other columns does.
bool SqliteJournal::Record(int64_t id, JournalState state, const std::string& reason,
                           std::string& why) {
    return Change(id, nullptr, "", state, reason, why);
}

// The optional column change, the state update and the changes row share one transaction, so
// either all of them land or the rollback removes them all.
bool SqliteJournal::Change(int64_t id, const char* set, const std::string& value,
                           JournalState state, const std::string& reason, std::string& why) {
    if (!Open(why) || !Execute("BEGIN IMMEDIATE", why))
        return false;
    const std::string now = Now();
    // The row's own change first (one commit with the state: one write to the disk).
    bool ok = true;
    if (set != nullptr) {
        // set is pasted into the SQL text, so it must be a fixed assignment like those of
        // RecordStored and RecordSubmitted; only value goes through a parameter.
        Statement own(db_, (std::string("UPDATE documents SET ") + set + " WHERE id = ?1").c_str());
        ok = own.Ok() && own.Bind(1, id).Bind(2, value).Step() == SQLITE_DONE;
    }
    // The time printed is kept apart: the row may change later (handled, purged by age).
    Statement update(db_, "UPDATE documents SET state = ?2, reason = ?3, changed_at = ?4, "
                          "printed_at = CASE WHEN ?2 = 'printed' THEN ?4 ELSE printed_at END "
                          "WHERE id = ?1");
    // changes keeps one row per state change, so a document's history survives later updates of
    // its state and reason.
    Statement change(db_, "INSERT INTO changes (document, state, reason, at) "
                          "VALUES (?1, ?2, ?3, ?4)");
    // The same name, reason and time are bound to both statements, so the row and its history
    // agree.
    const std::string name = JournalStateName(state);
    // The && chain stops at the first failure, so a failed update inserts no history row and goes
    // straight to the rollback.
    ok = ok && update.Ok() && change.Ok() &&
         update.Bind(1, id).Bind(2, name).Bind(3, reason).Bind(4, now).Step() == SQLITE_DONE &&
         change.Bind(1, id).Bind(2, name).Bind(3, reason).Bind(4, now).Step() == SQLITE_DONE;
    if (!ok) {
        why = "The print journal '" + file_ + "' cannot be written: " + ::sqlite3_errmsg(db_) + ".";
        std::string ignored;
        Execute("ROLLBACK", ignored);
        return false;
    }
    // If the commit fails, Execute sets why.
    return Execute("COMMIT", why);
}

bool SqliteJournal::RecordStored(int64_t id, const std::string& stored_path, std::string& why) {
    // The stored copy's path and the 'stored' state go to the disk in one commit.
    return Change(id, "stored_path = ?2", stored_path, JournalState::Stored, "", why);
}

// attempts rises by one on each call, and binding ?2 to an empty value clears job_ids.
bool SqliteJournal::RecordSubmitted(int64_t id, std::string& why) {
    // A new attempt has no jobs yet: those of the last one are finished.
    return Change(id, "attempts = attempts + 1, job_ids = ?2", "", JournalState::Submitted, "",
                  why);
}

bool SqliteJournal::RecordJobs(int64_t id, const std::string& job_ids, std::string& why) {
    // The state stays submitted, and the reason carries the list. For example, jobs "12 13" give
    // the reason "print system jobs 12 13".
    return Change(id, "job_ids = ?2", job_ids, JournalState::Submitted,
                  "print system jobs " + job_ids, why);
}

// A failed open or prepare yields an empty list, the same as no match.
std::vector<JournalRow> SqliteJournal::Select(const std::string& where, int64_t id,
                                              const std::string& order,
                                              const std::vector<std::string>& texts) {
    std::vector<JournalRow> rows;
    std::string why;
    if (!Open(why))
        return rows;
    // where and order are pasted into the SQL. The callers here pass fixed text and put searched
    // text in texts.
    const std::string sql = std::string("SELECT ") + kJournalRowColumns + " FROM documents WHERE " +
                            where + " ORDER BY " + order;
    Statement select(db_, sql.c_str());
    if (!select.Ok())
        return rows;
    if (id != 0)
        select.Bind(1, id);
    // The texts take the parameters after the id's.
    const int first = id != 0 ? 2 : 1;
    for (size_t i = 0; i < texts.size(); ++i)
        select.Bind(static_cast<int>(i) + first, texts[i]);
    while (select.Step() == SQLITE_ROW) {
        // Each row is built by ReadJournalRow through these column readers, so the column numbers
        // follow kJournalRowColumns.
        rows.push_back(ReadJournalRow([&](int column) { return select.Text(column); },
                                      [&](int column) { return select.Number(column); }));
    }
    return rows;
}

std::vector<JournalRow> SqliteJournal::History(const JournalQuery& query) {
    // ?1 is the state ('' for any), ?2 the text as a LIKE pattern with its own wildcards
    // escaped, so that a search for "50%" finds "50%" only.
    std::string where = "(?1 = '' OR state = ?1)";
    // The state name, or '' for any state, is always bound to ?1, because Select gets id 0.
    std::vector<std::string> texts = {query.state ? JournalStateName(*query.state) : ""};
    if (!query.text.empty()) {
        // For example, the text 50% becomes %50\%%, which is bound to ?2 and matched against each
        // of the nine columns with a backslash as the escape.
        std::string pattern = "%";
        for (char c : query.text) {
            if (c == '%' || c == '_' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        pattern += '%';
        texts.push_back(pattern);
        where += " AND (";
        const char* const kColumns[] = {"ref",        "document_type", "user_id",
                                        "product_id", "supplier_ref",  "client_id",
                                        "printer",    "reason",        "origin"};
        for (const char* column : kColumns) {
            if (column != kColumns[0])
                where += " OR ";
            where += std::string(column) + " LIKE ?2 ESCAPE '\\'";
        }
        where += ")";
    }
    // Newest first. The limit rides in the order text because Select appends it after ORDER BY;
    // zero or less means no limit.
    std::string order = "id DESC";
    if (query.limit > 0)
        order += " LIMIT " + std::to_string(query.limit);
    return Select(where, 0, order, texts);
}

std::vector<JournalRow> SqliteJournal::Unfinished() {
    // The four states a row holds before it is printed or comes to need attention; Counts' waiting
    // sum uses the same list.
    return Select("state IN ('downloading', 'stored', 'submitted', 'failed')", 0);
}

std::optional<JournalRow> SqliteJournal::Row(int64_t id) {
    std::vector<JournalRow> rows = Select("id = ?1", id);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// SUM over a comparison counts the rows where it holds. On an empty table the sums are NULL and
// read as 0; a failed open or query leaves counts at their defaults.
JournalCounts SqliteJournal::Counts(const std::string& since) {
    JournalCounts counts;
    std::string why;
    if (!Open(why))
        return counts;
    Statement count(db_, "SELECT"
                         " SUM(state = 'printed' AND changed_at >= ?1),"
                         " SUM(state IN ('downloading', 'stored', 'submitted', 'failed')),"
                         " SUM(state = 'needs attention') FROM documents");
    if (count.Ok() && count.Bind(1, since).Step() == SQLITE_ROW) {
        counts.printed = static_cast<int>(count.Number(0));
        counts.waiting = static_cast<int>(count.Number(1));
        counts.attention = static_cast<int>(count.Number(2));
    }
    return counts;
}

// Removes, in one transaction, the rows not changed since before (except those needing attention)
// and their history. It returns their stored copies' paths in copies for the caller.
bool SqliteJournal::Purge(const std::string& before, std::vector<std::string>& copies,
                          std::string& why) {
    if (!Open(why) || !Execute("BEGIN IMMEDIATE", why))
        return false;
    const char* const kOld = "changed_at < ?1 AND state <> 'needs attention'";
    {
        // The paths are read inside the same transaction as the deletes, so they belong to exactly
        // the rows that go.
        Statement select(
            db_,
            (std::string("SELECT stored_path FROM documents WHERE stored_path <> '' AND ") + kOld)
                .c_str());
        if (select.Ok()) {
            select.Bind(1, before);
            while (select.Step() == SQLITE_ROW)
                copies.push_back(select.Text(0));
        }
    }
    // History goes first, because its subquery finds the documents rows that are deleted next.
    Statement changes(db_, (std::string("DELETE FROM changes WHERE document IN "
                                        "(SELECT id FROM documents WHERE ") +
                            kOld + ")")
                               .c_str());
    Statement rows(db_, (std::string("DELETE FROM documents WHERE ") + kOld).c_str());
    if (!changes.Ok() || !rows.Ok() || changes.Bind(1, before).Step() != SQLITE_DONE ||
        rows.Bind(1, before).Step() != SQLITE_DONE) {
        why = "The print journal '" + file_ + "' cannot be written: " + ::sqlite3_errmsg(db_) + ".";
        std::string ignored;
        Execute("ROLLBACK", ignored);
        // On failure copies is emptied, so the caller gets no path of a row that was kept.
        copies.clear();
        return false;
    }
    return Execute("COMMIT", why);
}
