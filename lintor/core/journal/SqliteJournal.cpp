// The SQLite print journal: its connection, schema and upgrade.
#include "lintor/core/journal/SqliteJournal.h"

#include "common/MInfCommon.h"

#include <set>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// A prepared statement, finalised with the object.
class Statement {
public:
    // Prepares only the first statement of `sql` and points `tail` at the rest, so that Exec can
    // walk a text of several statements. A text of only blanks or a comment leaves `stmt_` null
    // while `rc_` is SQLITE_OK.
    Statement(sqlite3* db, const char* sql, const char** tail) {
        rc_ = ::sqlite3_prepare_v2(db, sql, -1, &stmt_, tail);
    }
    // sqlite3_finalize accepts a null statement, so a statement that failed to prepare, or was
    // empty, is destroyed the same way.
    ~Statement() { ::sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    int Prepared() const { return rc_; }
    sqlite3_stmt* Get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Errors after which the connection is dropped, so that the next call opens the file again
// (and finds out whether it can be written now).
bool Reopen(int code) {
    // An extended code keeps its primary code in its low 8 bits. For example, SQLITE_IOERR_WRITE
    // is 778, and 778 & 0xff is 10, which is SQLITE_IOERR, so the connection is dropped.
    const int primary = code & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_IOERR || primary == SQLITE_CORRUPT ||
           primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL;
}

} // namespace

// An empty station makes this a journal of one station, so the base class's default Fence and
// Settled apply and no claims are checked.
SqliteJournal::SqliteJournal(std::string file) : SqlJournal(""), file_(std::move(file)) {}

SqliteJournal::~SqliteJournal() {
    Close();
}

// Setting `db_` back to null is what makes the next Connect open the file again. sqlite3_close_v2
// defers the real close until any unfinalised statements are gone.
void SqliteJournal::Close() {
    if (db_ != nullptr)
        ::sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::string SqliteJournal::Unreadable(const std::string& detail) const {
    return "The print journal '" + file_ + "' cannot be read: " + detail + ".";
}

std::string SqliteJournal::Unwritable(const std::string& detail) const {
    return "The print journal '" + file_ + "' cannot be written: " + detail + ".";
}

SqlJournal::SqlRows SqliteJournal::Exec(const std::string& sql,
                                        const std::vector<SqlValue>& params) {
    SqlRows result;
    // `db_` is null before the first Connect, after a failed one, or after a Reopen error closed
    // it. Callers connect before they execute anything.
    if (db_ == nullptr) {
        result.error = "it is not open";
        return result;
    }
    // A text of several statements (a schema) runs them in turn; parameters go to the first.
    const char* next = sql.c_str();
    int code = SQLITE_OK;
    while (next != nullptr && *next != '\0') {
        const char* tail = nullptr;
        Statement statement(db_, next, &tail);
        next = tail;
        code = statement.Prepared();
        if (code != SQLITE_OK)
            break;
        sqlite3_stmt* stmt = statement.Get();
        if (stmt == nullptr) // blanks or a comment after the last statement
            continue;
        // Parameters are matched by name, $1 to $n, in each statement of the text. An index of 0
        // means that statement does not name the parameter. SQLITE_TRANSIENT makes SQLite take its
        // own copy of the text.
        for (size_t i = 0; i < params.size(); ++i) {
            const int index =
                ::sqlite3_bind_parameter_index(stmt, ("$" + std::to_string(i + 1)).c_str());
            if (index == 0)
                continue;
            if (const auto* text = std::get_if<std::string>(&params[i]))
                ::sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()),
                                    SQLITE_TRANSIENT);
            else
                ::sqlite3_bind_int64(stmt, index, std::get<int64_t>(params[i]));
        }
        // Every column is read as text. A NULL gives a null pointer and so an empty string, which
        // callers cannot tell from ''. Number converts the text when an integer is needed.
        const int columns = ::sqlite3_column_count(stmt);
        while ((code = ::sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = ::sqlite3_column_text(stmt, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            result.rows.push_back(std::move(row));
        }
        // Any other step result, such as a busy database after the timeout or a constraint or I/O
        // error, stops the rest of the text. Statements that already ran are not undone here;
        // undoing them is the enclosing transaction's work.
        if (code != SQLITE_DONE)
            break;
        code = SQLITE_OK;
    }
    if (code == SQLITE_OK) {
        result.ok = true;
        return result;
    }
    // Rows already collected from earlier statements are discarded, so a failed result never
    // carries partial rows.
    result.rows.clear();
    result.error = MInfCommon::OneLine(::sqlite3_errmsg(db_));
    // Only the kinds of error in Reopen close the connection. Any other error, such as a busy or
    // constraint error, keeps it open for the next call.
    if (Reopen(::sqlite3_extended_errcode(db_)))
        Close();
    return result;
}

bool SqliteJournal::Connect(std::string& why) {
    // A live connection is reused as it is. Everything below runs only when the file is opened
    // anew.
    if (db_ != nullptr)
        return true;
    // Cleared on every fresh attempt. Only the damaged-file and newer-schema cases set it again.
    unusable_.clear();
    // The journal is the owner's only: it names the documents of the office.
    const mode_t old_mask = ::umask(077);
    const int rc = ::sqlite3_open_v2(
        file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    ::umask(old_mask);
    // sqlite3_open_v2 may hand back a handle even when it fails, and then its message is the more
    // precise one. Close releases that handle.
    if (rc != SQLITE_OK) {
        why = "The print journal '" + file_ + "' cannot be opened: " +
              MInfCommon::OneLine(db_ ? ::sqlite3_errmsg(db_) : ::sqlite3_errstr(rc)) + ".";
        Close();
        return false;
    }
    // SQLite opens a file it may not write read-only without a word: nothing could be recorded.
    if (::sqlite3_db_readonly(db_, "main") == 1) {
        why = Unwritable("the file is read-only (its permissions, or it is marked immutable)");
        Close();
        return false;
    }
    ::sqlite3_busy_timeout(db_, 5000);
    SqlRows set = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    // `checked_` limits the full-file check to the first successful open by this object. A reopen,
    // for example after a read-only spell, skips it.
    if (set.ok && !checked_) {
        // A damaged page would otherwise read as fewer rows, or none, without an error.
        const SqlRows check = Exec("PRAGMA quick_check");
        // quick_check answers a single row "ok" for a whole file; otherwise its first row
        // describes a problem and is quoted in the message.
        if (!check.ok || check.Size() == 0 || check.Text(0, 0) != "ok") {
            why =
                "The print journal '" + file_ + "' is damaged (" +
                MInfCommon::OneLine(check.ok && check.Size() > 0 ? check.Text(0, 0) : check.error) +
                "). Keep it aside (rename it) or restore it from a backup; without it the "
                "program starts a new journal and prints the copies its spool folder holds.";
            // Keeping the sentence in `unusable_` lets Unusable() tell a damaged file apart from a
            // failure that a later call may get past.
            unusable_ = why;
            Close();
            return false;
        }
        checked_ = true;
    }
    if (!set.ok) {
        why = Unwritable(set.error);
        Close();
        return false;
    }
    if (!Schema(why)) {
        Close();
        return false;
    }
    return true;
}

bool SqliteJournal::Schema(std::string& why) {
    // A newly created file reports user_version 0, so `found` is 0, below 2, and the tables are
    // made.
    const SqlRows version = Exec("PRAGMA user_version");
    if (!version.ok || version.Size() != 1) {
        why = Unreadable(version.ok ? "no schema version" : version.error);
        return false;
    }
    const int64_t found = version.Number(0, 0);
    // For example, a file at version 3 is refused and marked unusable rather than treated as
    // unwritable.
    if (found > kSchemaVersion) {
        why = "The print journal '" + file_ + "' was made by a newer program (schema version " +
              std::to_string(found) + "; this one knows " + std::to_string(kSchemaVersion) + ").";
        unusable_ = why;
        return false;
    }
    if (found == kSchemaVersion)
        return true;
    // The creation or upgrade, the version bump and any flagging run in one Write transaction. A
    // failure rolls all of them back, leaving the old user_version, so the next Connect tries
    // again.
    const JournalResult made = Write([&]() -> JournalResult {
        const SqlRows tables =
            Exec("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'documents'");
        if (!tables.ok)
            return JournalResult::Fail(Unwritable(tables.error));
        std::string sql;
        bool had_jobs = true;
        // No documents table means a new file. Its tables get the current columns, and `had_jobs`
        // stays true because there are no old rows to flag.
        if (tables.Size() == 0) {
            sql = std::string("CREATE TABLE documents (id INTEGER PRIMARY KEY,") +
                  kDocumentColumns + "); CREATE TABLE changes (document INTEGER NOT NULL," +
                  kChangeColumns + ");";
        } else {
            // A journal of an earlier program: the columns it lacks are added.
            const auto columns = [&](const char* table) {
                std::set<std::string> names;
                const SqlRows info =
                    Exec(std::string("SELECT name FROM pragma_table_info('") + table + "')");
                for (size_t r = 0; r < info.Size(); ++r)
                    names.insert(info.Text(r, 0));
                return names;
            };
            const std::set<std::string> documents = columns("documents");
            // This is read before the ALTERs below add job_ids. Its absence marks a journal from
            // before jobs were recorded.
            had_jobs = documents.count("job_ids") > 0;
            // Each column is added as NOT NULL with a non-null default. SQLite requires that
            // default for a NOT NULL column added to a table that may hold rows, and existing rows
            // receive ''.
            const char* const kAdded[][2] = {{"job_ids", "TEXT NOT NULL DEFAULT ''"},
                                             {"printed_at", "TEXT NOT NULL DEFAULT ''"},
                                             {"station", "TEXT NOT NULL DEFAULT ''"},
                                             {"claim_token", "TEXT NOT NULL DEFAULT ''"},
                                             {"sha256", "TEXT NOT NULL DEFAULT ''"},
                                             {"options", "TEXT NOT NULL DEFAULT ''"}};
            for (const auto& [name, type] : kAdded)
                if (!documents.count(name))
                    sql +=
                        std::string("ALTER TABLE documents ADD COLUMN ") + name + " " + type + ";";
            if (!columns("changes").count("station"))
                sql += "ALTER TABLE changes ADD COLUMN station TEXT NOT NULL DEFAULT '';";
        }
        // IF NOT EXISTS lets the same text serve a new file and an upgraded one. user_version is
        // set last, inside the same transaction.
        sql += "CREATE INDEX IF NOT EXISTS documents_state ON documents(state);"
               "CREATE INDEX IF NOT EXISTS documents_ref ON documents(ref);"
               "PRAGMA user_version = " +
               std::to_string(kSchemaVersion) + ";";
        const SqlRows upgraded = Exec(sql);
        if (!upgraded.ok)
            return JournalResult::Fail(Unwritable(upgraded.error));
        // `had_jobs` is true for a new file and for any file that already had job_ids; neither
        // holds rows to reconsider.
        if (had_jobs)
            return {};
        // The first journals released a print at once: a row they left submitted may have
        // printed, which is what a submitted row without jobs no longer means.
        const SqlRows submitted = Exec("SELECT id FROM documents WHERE state = 'submitted'");
        if (!submitted.ok)
            return JournalResult::Fail(Unwritable(submitted.error));
        // Each row goes through Gate inside this transaction, as Gate expects, so the flags commit
        // with the upgrade. Only a Failed result stops the loop and rolls everything back.
        for (size_t r = 0; r < submitted.Size(); ++r) {
            const JournalResult flagged =
                Gate({submitted.Number(r, 0), JournalState::NeedsAttention,
                      "the program ended while it was being printed; it may have printed"});
            if (flagged.code == JournalResult::Failed)
                return flagged;
        }
        return {};
    });
    // `why` is set only when the upgrade failed.
    if (!made.Ok())
        why = made.why;
    return made.Ok();
}
