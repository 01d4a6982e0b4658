// The shared print journal on PostgreSQL, through libpq.
#include "lintor/core/PgJournal.h"

#include "common/DateTime.h"
#include "common/MInfCommon.h"

#include <cstdlib>
#include <libpq-fe.h>

namespace {

// The states in which a document row still has work left at its station; spliced into the SQL text
// as an IN list by Record, Unfinished, Counts, Claim and StillOurs' takeover check, so a state
// added here changes all of them together.
constexpr const char* kUnfinished = "('downloading', 'stored', 'submitted', 'failed')";

// Version 1: the SQLite journal's tables with the station of each row, and the claims.
const std::string kSchemaV1 =
    std::string("CREATE TABLE documents ("
                " id BIGSERIAL PRIMARY KEY,") +
    kJournalColumns +
    ","
    " station TEXT NOT NULL);"
    "CREATE INDEX documents_state ON documents(state);"
    "CREATE INDEX documents_station ON documents(station, state);"
    "CREATE INDEX documents_ref ON documents(ref);"
    "CREATE TABLE changes ("
    " document BIGINT NOT NULL, state TEXT NOT NULL,"
    " reason TEXT NOT NULL DEFAULT '', at TEXT NOT NULL, station TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX changes_document ON changes(document);"
    "CREATE TABLE claims ("
    " ref TEXT PRIMARY KEY,"
    " station TEXT NOT NULL,"
    " lease_until TIMESTAMPTZ NOT NULL,"
    " claimed_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " done BOOLEAN NOT NULL DEFAULT false,"
    " taken_from TEXT NOT NULL DEFAULT '');"
    "INSERT INTO schema_version (version) VALUES (1);";

// A claim has run out when its lease has, and when the server has been up for a lease at least:
// after a restart of the server every station gets a lease's time to renew its claims.
const char* const kRunOut = "GREATEST(lease_until, pg_postmaster_start_time() + "
                            "$L::integer * interval '1 second') < now()";

// Local time as fixed-width text, the form stored in the TEXT time columns; with every field
// zero-padded, text order is time order, which the comparisons on changed_at in Counts and Purge
// use.
std::string Now() {
    return DateTime::Now().Format("YYYY-MM-DD HH:NN:SS");
}

// `sql` with its $L (the lease's seconds) numbered as parameter `n`.
std::string WithLease(std::string sql, int n) {
    const std::string number = "$" + std::to_string(n);
    for (size_t at = sql.find("$L"); at != std::string::npos; at = sql.find("$L", at))
        sql.replace(at, 2, number);
    return sql;
}

} // namespace

// A statement's result, cleared with the object.
class PgJournal::Result {
public:
    // Holds one PGresult and clears it once: a move leaves the source null, and PQclear ignores a
    // null result. Copying and assigning are deleted so that no two objects clear the same result.
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { ::PQclear(result_); }
    Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result& operator=(Result&&) = delete;
    // A null result, which libpq gives when it could not run the statement at all, never counts as
    // success.
    bool Ok() const {
        const ExecStatusType status = ::PQresultStatus(result_);
        return result_ != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
    // No result reads as no rows, so callers that loop over Rows() do nothing on failure.
    int Rows() const { return result_ ? ::PQntuples(result_) : 0; }
    // SQL NULL reads as empty text, the same as an empty value; booleans come back as "t" or "f",
    // libpq's text form.
    std::string Text(int row, int column) const {
        return ::PQgetisnull(result_, row, column) ? std::string()
                                                   : ::PQgetvalue(result_, row, column);
    }
    // Parses the value as decimal text; a value with no digits reads as 0.
    int64_t Number(int row, int column) const {
        return std::strtoll(::PQgetvalue(result_, row, column), nullptr, 10);
    }
    // Lets Failure ask for the statement's own error message.
    const PGresult* Get() const { return result_; }

private:
    PGresult* result_;
};

// A lease of zero or less falls back to 300 seconds; for example 0 becomes 300, so KeepClaims
// renews about every 30 seconds.
PgJournal::PgJournal(std::string conninfo, std::string password, std::string station,
                     int lease_seconds)
    : conninfo_(std::move(conninfo)), password_(std::move(password)), station_(std::move(station)),
      lease_seconds_(lease_seconds > 0 ? lease_seconds : 300) {}

// Checks a Journal URL setting before use. An empty text, or a bare name with no "=" and no URL
// prefix, is accepted without parsing; anything else goes through libpq's parser. Example:
// "host=db password=x" fails with the note to use Journal Password, "printjournal" passes, and
// text the parser rejects fails with libpq's own message on one line.
bool PgJournal::UsableUrl(const std::string& conninfo, std::string& why) {
    // A text without "=" that is no URL names the database alone, as the connection takes it.
    if (conninfo.empty() ||
        (conninfo.find('=') == std::string::npos && conninfo.rfind("postgresql://", 0) != 0 &&
         conninfo.rfind("postgres://", 0) != 0))
        return true;
    // libpq allocates the error text; it is freed with PQfreemem once copied into why.
    char* error = nullptr;
    PQconninfoOption* options = ::PQconninfoParse(conninfo.c_str(), &error);
    if (options != nullptr) {
        // Only a non-empty password counts, so "password=" alone is accepted.
        bool password = false;
        for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
            if (std::string(option->keyword) == "password" && option->val != nullptr &&
                option->val[0] != '\0')
                password = true;
        ::PQconninfoFree(options);
        if (password)
            why = "it holds a password; put the password in Journal Password instead";
        return !password;
    }
    why = MInfCommon::OneLine(error != nullptr ? error : "out of memory");
    ::PQfreemem(error);
    return false;
}

// PQfinish also frees the connection object, so it runs only when one is held.
PgJournal::~PgJournal() {
    if (conn_ != nullptr)
        ::PQfinish(conn_);
}

// Gives a working connection with no transaction open. A live connection is reused after rolling
// back what an earlier failure left; if it still is not idle, or the connection is down, a new one
// is made, and each new one passes Schema before use.
bool PgJournal::Open(std::string& why) {
    if (conn_ != nullptr && ::PQstatus(conn_) == CONNECTION_OK) {
        // A transaction an earlier failure left open is ended first.
        Rollback();
        if (::PQtransactionStatus(conn_) == PQTRANS_IDLE)
            return true;
    }
    // The dead or busy connection is freed before it is replaced.
    if (conn_ != nullptr)
        ::PQfinish(conn_);
    // The settings before dbname are defaults the URL may override; the password after it
    // overrides the URL's. A server that does not answer is given up on, not waited for.
    std::vector<const char*> keys = {"connect_timeout",
                                     "keepalives_idle",
                                     "keepalives_interval",
                                     "keepalives_count",
                                     "tcp_user_timeout",
                                     "application_name",
                                     "dbname"};
    // connect_timeout 10 s bounds the connect; keepalives start after 10 s idle and probe 3 times
    // 5 s apart, so a silent peer is noticed after about 10 + 3 × 5 = 25 s; tcp_user_timeout drops
    // unacknowledged sends after 30000 ms.
    std::vector<const char*> values = {"10", "10", "5", "3", "30000", "lintor", conninfo_.c_str()};
    // The password comes after dbname so that it replaces any password the URL could hold, which
    // UsableUrl rejects anyway.
    if (!password_.empty()) {
        keys.push_back("password");
        values.push_back(password_.c_str());
    }
    // PQconnectdbParams reads both arrays up to a null key, so each ends with one. The values
    // point into members, which outlive the call.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument, 1, makes libpq expand the dbname value as a full connection string or URL
    // when it is one, and as a database name otherwise.
    conn_ = ::PQconnectdbParams(keys.data(), values.data(), 1);
    // A null conn_ only happens when libpq could not allocate, hence "out of memory".
    if (conn_ == nullptr || ::PQstatus(conn_) != CONNECTION_OK) {
        // Where it was to connect, never the whole connection string: it may hold a password.
        std::string where;
        if (conn_ != nullptr && ::PQdb(conn_) != nullptr)
            where = std::string(" (database ") + ::PQdb(conn_) +
                    (::PQhost(conn_) ? std::string(" on ") + ::PQhost(conn_) : "") + ")";
        why = "The shared print journal" + where + " cannot be reached: " +
              MInfCommon::OneLine(conn_ ? ::PQerrorMessage(conn_) : "out of memory") + ".";
        if (conn_ != nullptr)
            ::PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    ::PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // The schema check runs once per new connection; on failure the connection is closed so that
    // the next Open starts over.
    if (!Schema(why)) {
        ::PQfinish(conn_);
        conn_ = nullptr;
        return false;
    }
    return true;
}

// Without parameters PQexec is used, which accepts several statements in one text (kSchemaV1 needs
// this); PQexecParams takes one statement and sends the values as text with server-inferred types,
// which is why integer slots are cast with ::integer.
PgJournal::Result PgJournal::Exec(const char* sql, const std::vector<std::string>& params) {
    if (params.empty())
        return Result(::PQexec(conn_, sql));
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    return Result(::PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
}

// Prefers the statement's own error; with a null result or no message there, the connection's last
// error is used instead.
std::string PgJournal::Failure(const Result& result) const {
    const char* message = result.Get() ? ::PQresultErrorMessage(result.Get()) : "";
    if (message == nullptr || *message == '\0')
        message = ::PQerrorMessage(conn_);
    return "The shared print journal cannot be written: " + MInfCommon::OneLine(message) + ".";
}

// Runs a statement whose result is not read; on failure why holds the reason and false is
// returned, the transaction, if any, left for the caller to roll back.
bool PgJournal::Command(const char* sql, const std::vector<std::string>& params, std::string& why) {
    const Result result = Exec(sql, params);
    if (result.Ok())
        return true;
    why = Failure(result);
    return false;
}

// Only a transaction that is open or failed is rolled back; its result is dropped, since this runs
// on paths that already failed.
void PgJournal::Rollback() {
    if (conn_ != nullptr && ::PQtransactionStatus(conn_) != PQTRANS_IDLE)
        Exec("ROLLBACK");
}

// Brings the database to the known schema in one transaction. The advisory lock is
// transaction-scoped, so a second station starting at once waits at it until the first commits,
// then finds version 1 and skips the creation. Example: on an empty database MAX(version) is NULL,
// COALESCE gives 0, kSchemaV1 runs and records version 1.
bool PgJournal::Schema(std::string& why) {
    // Stations that start together make the schema once: the first holds the lock.
    if (!Command("BEGIN", {}, why) ||
        !Command("SELECT pg_advisory_xact_lock(7400120001)", {}, why) ||
        !Command("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}, why)) {
        Rollback();
        return false;
    }
    // COALESCE makes an empty table read as version 0, which always gives exactly one row.
    const Result version = Exec("SELECT COALESCE(MAX(version), 0) FROM schema_version");
    if (!version.Ok() || version.Rows() != 1) {
        why = Failure(version);
        Rollback();
        return false;
    }
    const int64_t found = version.Number(0, 0);
    // A schema newer than this program knows is refused rather than written with old assumptions.
    if (found > kSchemaVersion) {
        why = "The shared print journal was made by a newer program (schema version " +
              std::to_string(found) + "; this one knows " + std::to_string(kSchemaVersion) + ").";
        Rollback();
        return false;
    }
    // kSchemaV1 is several statements in one text, so it goes through PQexec inside the open
    // transaction; a failure anywhere in it rolls back every table.
    if (found < 1 && !Command(kSchemaV1.c_str(), {}, why)) {
        Rollback();
        return false;
    }
    if (!Command("COMMIT", {}, why)) {
        Rollback();
        return false;
    }
    return true;
}

// Checks that the journal can be written now and renews this station's claims at once. The first
// SELECT after a server restart fails on the old connection; PQstatus then is not CONNECTION_OK,
// so the second pass lets Open reconnect. A statement that fails on a live connection is not
// retried.
bool PgJournal::Writable(std::string& why) {
    // A server that restarted since the last call is found out by the first statement: it is
    // connected to again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Open(why))
            return false;
        const Result result = Exec("SELECT pg_is_in_recovery()");
        if (result.Ok() && result.Rows() == 1) {
            // pg_is_in_recovery gives true on a standby, which accepts no writes.
            if (result.Text(0, 0) == "t") {
                why = "The shared print journal cannot be written: its server is read-only.";
                return false;
            }
            return KeepClaims(true, why);
        }
        why = Failure(result);
        if (::PQstatus(conn_) == CONNECTION_OK)
            return false;
    }
    return false;
}

// Appends one history row for the document, stamped with this station; callers run it inside their
// own transaction.
bool PgJournal::Change(int64_t id, const std::string& state, const std::string& reason,
                       const std::string& now, std::string& why) {
    return Command("INSERT INTO changes (document, state, reason, at, station) "
                   "VALUES ($1, $2, $3, $4, $5)",
                   {std::to_string(id), state, reason, now, station_}, why);
}

// Creates the document row in state 'downloading' and its first change row in one transaction, so
// there is never one without the other; the new id is returned, or nullopt with why set.
std::optional<int64_t> PgJournal::Begin(const DocumentEntry& entry, const std::string& origin,
                                        const std::string& printer, int copies, std::string& why) {
    if (!Open(why) || !Command("BEGIN", {}, why))
        return std::nullopt;
    // One timestamp fills created_at, changed_at and the change row, so all three agree.
    const std::string now = Now();
    const Result insert = Exec(
        "INSERT INTO documents (ref, origin, state, printer, copies, created_at, changed_at, "
        "document_type, user_id, product_id, supplier_ref, client_id, queued_on, station) "
        "VALUES ($1, $2, 'downloading', $3, $4, $5, $5, $6, $7, $8, $9, $10, $11, $12) "
        "RETURNING id",
        {entry.Text(DocumentEntry::DocumentRef), origin, printer, std::to_string(copies), now,
         entry.Text(DocumentEntry::DocumentType), entry.Text(DocumentEntry::UserId),
         entry.Text(DocumentEntry::ProductId), entry.Text(DocumentEntry::SupplierRef),
         entry.Text(DocumentEntry::ClientId),
         entry.queued_on.IsNull() ? std::string() : entry.queued_on.Format("YYYY-MM-DD HH:NN:SS"),
         station_});
    if (!insert.Ok() || insert.Rows() != 1) {
        why = Failure(insert);
        Rollback();
        return std::nullopt;
    }
    // The id comes from RETURNING id of the BIGSERIAL column.
    const int64_t id = insert.Number(0, 0);
    if (!Change(id, "downloading", "", now, why) || !Command("COMMIT", {}, why)) {
        Rollback();
        return std::nullopt;
    }
    return id;
}

// Sets the state, its change row and the claim's done flag in one transaction. printed_at is set
// only when the state is 'printed'. Example: when the last unfinished row of a ref at the claim's
// station becomes 'printed', the claim is done; if another row of that ref at that station is
// still 'stored', it stays open.
bool PgJournal::Record(int64_t id, JournalState state, const std::string& reason,
                       std::string& why) {
    if (!Open(why) || !Command("BEGIN", {}, why))
        return false;
    const std::string now = Now();
    const std::string name = JournalStateName(state);
    const bool ok =
        Command("UPDATE documents SET state = $2, reason = $3, changed_at = $4, "
                "printed_at = CASE WHEN $2 = 'printed' THEN $4 ELSE printed_at END "
                "WHERE id = $1",
                {std::to_string(id), name, reason, now}, why) &&
        Change(id, name, reason, now, why) &&
        // The claim is done once its station has nothing of that document left to finish.
        Command((std::string("UPDATE claims c SET done = true WHERE NOT c.done AND c.ref = "
                             "(SELECT ref FROM documents WHERE id = $1) AND NOT EXISTS "
                             "(SELECT 1 FROM documents d WHERE d.ref = c.ref AND "
                             "d.station = c.station AND d.state IN ") +
                 kUnfinished + ")")
                    .c_str(),
                {std::to_string(id)}, why) &&
        Command("COMMIT", {}, why);
    if (!ok)
        Rollback();
    return ok;
}

// The stored path is written as a statement of its own, outside Record's transaction, before the
// state change.
bool PgJournal::RecordStored(int64_t id, const std::string& stored_path, std::string& why) {
    if (!Open(why) || !Command("UPDATE documents SET stored_path = $2 WHERE id = $1",
                               {std::to_string(id), stored_path}, why))
        return false;
    return Record(id, JournalState::Stored, "", why);
}

// Runs inside the caller's transaction. The row locks (FOR SHARE on other stations' claims, FOR
// UPDATE on the document) are held to commit, so a takeover in Claim that updates those rows waits
// or is seen. False when another station holds an open claim on the ref, or a takeover already
// closed this row as 'handled'.
bool PgJournal::StillOurs(int64_t id, std::string& why) {
    const std::string number = std::to_string(id);
    // This station's claim is renewed (and held) first, in the order a takeover takes them.
    if (!Command(WithLease("UPDATE claims SET lease_until = now() + $L::integer * "
                           "interval '1 second' WHERE NOT done AND station = $2 AND ref = "
                           "(SELECT ref FROM documents WHERE id = $1)",
                           3)
                     .c_str(),
                 {number, station_, std::to_string(lease_seconds_)}, why))
        return false;
    // Any open claim of another station on the same ref means this station no longer holds the
    // document.
    const Result other = Exec("SELECT c.station FROM claims c JOIN documents d ON d.ref = c.ref "
                              "WHERE d.id = $1 AND c.station <> $2 AND NOT c.done FOR SHARE OF c",
                              {number, station_});
    // Locking the document row keeps a takeover from closing it between this check and the
    // caller's commit.
    const Result row = Exec("SELECT state, ref FROM documents WHERE id = $1 FOR UPDATE", {number});
    if (!other.Ok() || !row.Ok()) {
        why = Failure(other.Ok() ? row : other);
        return false;
    }
    // A row that does not exist passes when no other claim is found; the ref in the message falls
    // back to the id, and the holder to "another".
    if (other.Rows() > 0 || (row.Rows() == 1 && row.Text(0, 0) == "handled")) {
        why = "Document " + MInfCommon::EscapeControls(row.Rows() ? row.Text(0, 1) : number) +
              " was taken over by station " +
              MInfCommon::EscapeControls(other.Rows() ? other.Text(0, 0) : "another") +
              "; not printed here.";
        return false;
    }
    return true;
}

// Counts a new print attempt in its own transaction once the claim is confirmed, then records
// 'submitted' through Record in a second one.
bool PgJournal::RecordSubmitted(int64_t id, std::string& why) {
    if (!Open(why) || !Command("BEGIN", {}, why))
        return false;
    // A new attempt has no jobs yet: those of the last one are finished.
    const bool ok =
        StillOurs(id, why) &&
        Command("UPDATE documents SET attempts = attempts + 1, job_ids = '' WHERE id = $1",
                {std::to_string(id)}, why) &&
        Command("COMMIT", {}, why);
    if (!ok) {
        Rollback();
        return false;
    }
    return Record(id, JournalState::Submitted, "", why);
}

// Stores the print system's job ids without changing the state; a change row notes them. Claim
// uses a non-empty job_ids on a 'submitted' row to decide that a stopped station may have printed.
bool PgJournal::RecordJobs(int64_t id, const std::string& job_ids, std::string& why) {
    if (!Open(why) || !Command("BEGIN", {}, why))
        return false;
    const std::string now = Now();
    const bool ok = StillOurs(id, why) &&
                    Command("UPDATE documents SET job_ids = $2, changed_at = $3 WHERE id = $1",
                            {std::to_string(id), job_ids, now}, why) &&
                    Change(id, "submitted", "print system jobs " + job_ids, now, why) &&
                    Command("COMMIT", {}, why);
    if (!ok)
        Rollback();
    return ok;
}

// Reads rows with the where and order texts spliced into the SQL, so only code-built text may go
// there; values go through params. Any failure gives an empty list, its reason dropped. station,
// added after the shared columns, is read at index 19.
std::vector<JournalRow> PgJournal::Select(const std::string& where,
                                          const std::vector<std::string>& params,
                                          const std::string& order) {
    std::vector<JournalRow> rows;
    std::string why;
    if (!Open(why))
        return rows;
    const std::string sql = std::string("SELECT ") + kJournalRowColumns +
                            ", station FROM documents WHERE " + where + " ORDER BY " + order;
    const Result result = Exec(sql.c_str(), params);
    if (!result.Ok())
        return rows;
    for (int r = 0; r < result.Rows(); ++r) {
        JournalRow row = ReadJournalRow([&](int column) { return result.Text(r, column); },
                                        [&](int column) { return result.Number(r, column); });
        row.station = result.Text(r, 19);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Builds an ILIKE search over ten columns. Example: text "50%_a" becomes the pattern "%50\%\_a%",
// so % and _ match only themselves. The limit takes the next parameter slot: $3 with a text, $2
// without one.
std::vector<JournalRow> PgJournal::History(const JournalQuery& query) {
    // $1 the state ('' for any), $2 the text as an ILIKE pattern with its own wildcards
    // escaped, $3 the most rows (0: all). Every station's rows.
    std::string where = "($1 = '' OR state = $1)";
    // An unset state passes empty text, which the "$1 = ''" test turns into no state filter.
    std::vector<std::string> params = {query.state ? JournalStateName(*query.state) : ""};
    std::string pattern;
    if (!query.text.empty()) {
        pattern = "%";
        for (char c : query.text) {
            if (c == '%' || c == '_' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        pattern += '%';
        params.push_back(pattern);
        where += " AND (";
        const char* const kColumns[] = {"ref",          "document_type", "user_id", "product_id",
                                        "supplier_ref", "client_id",     "printer", "reason",
                                        "origin",       "station"};
        for (const char* column : kColumns) {
            // The first column is found by pointer, so no " OR " comes before it.
            if (column != kColumns[0])
                where += " OR ";
            where += std::string(column) + " ILIKE $2 ESCAPE '\\'";
        }
        where += ")";
    }
    std::string order = "id DESC";
    if (query.limit > 0) {
        params.push_back(std::to_string(query.limit));
        order += " LIMIT $" + std::to_string(params.size()) + "::integer";
    }
    return Select(where, params, order);
}

// Only this station's unfinished rows, for it to take up after a restart.
std::vector<JournalRow> PgJournal::Unfinished() {
    // This station's own: the others' are theirs to take up, or to take over once their
    // claims run out.
    return Select(std::string("station = $1 AND state IN ") + kUnfinished, {station_});
}

// Looks up one row by id, at any station; nullopt also when the query fails.
std::optional<JournalRow> PgJournal::Row(int64_t id) {
    std::vector<JournalRow> rows = Select("id = $1", {std::to_string(id)});
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// One scan counts all three with FILTER clauses; since is compared as text with changed_at. On any
// failure the counts stay as a fresh JournalCounts holds them.
JournalCounts PgJournal::Counts(const std::string& since) {
    // Printed and waiting at this station; needing attention at any (someone has to see it).
    JournalCounts counts;
    std::string why;
    if (!Open(why))
        return counts;
    const Result result =
        Exec((std::string("SELECT"
                          " COUNT(*) FILTER (WHERE station = $2 AND state = 'printed' AND "
                          "changed_at >= $1),"
                          " COUNT(*) FILTER (WHERE station = $2 AND state IN ") +
              kUnfinished +
              "),"
              " COUNT(*) FILTER (WHERE state = 'needs attention') FROM documents")
                 .c_str(),
             {since, station_});
    if (result.Ok() && result.Rows() == 1) {
        counts.printed = static_cast<int>(result.Number(0, 0));
        counts.waiting = static_cast<int>(result.Number(0, 1));
        counts.attention = static_cast<int>(result.Number(0, 2));
    }
    return counts;
}

// Deletes this station's rows older than before, except those needing attention. The stored paths
// are listed first, in the same transaction, and handed back only after the commit, so files are
// named for removal only once their rows are gone.
bool PgJournal::Purge(const std::string& before, std::vector<std::string>& copies,
                      std::string& why) {
    // This station's rows only: the stored copies they name are on its disk.
    if (!Open(why) || !Command("BEGIN", {}, why))
        return false;
    const char* const kOld = "changed_at < $1 AND state <> 'needs attention' AND station = $2";
    const std::vector<std::string> params = {before, station_};
    const Result listed =
        Exec((std::string("SELECT stored_path FROM documents WHERE stored_path <> '' AND ") + kOld)
                 .c_str(),
             params);
    // The change rows go first, while their documents still exist for the subquery to find; then
    // this station's done claims whose ref has no document left anywhere.
    const bool ok =
        listed.Ok() &&
        Command((std::string("DELETE FROM changes WHERE document IN "
                             "(SELECT id FROM documents WHERE ") +
                 kOld + ")")
                    .c_str(),
                params, why) &&
        Command((std::string("DELETE FROM documents WHERE ") + kOld).c_str(), params, why) &&
        Command("DELETE FROM claims c WHERE c.station = $1 AND c.done AND NOT EXISTS "
                "(SELECT 1 FROM documents d WHERE d.ref = c.ref)",
                {station_}, why) &&
        Command("COMMIT", {}, why);
    if (!ok) {
        if (!listed.Ok())
            why = Failure(listed);
        Rollback();
        return false;
    }
    for (int r = 0; r < listed.Rows(); ++r)
        copies.push_back(listed.Text(r, 0));
    return true;
}

// Takes or keeps the shared claim on a ref, in one transaction with row locks. A new claim, or one
// this station already holds (renewed and reopened), leaves the result as a fresh DocumentClaim
// holds it; another station's live or done claim gives Taken, unless done and this station has an
// unfinished row of the ref, which wins it back; a run-out claim is taken over or, when a print
// may have reached the printer, marked for a person.
DocumentClaim PgJournal::Claim(const std::string& ref, std::string& why) {
    DocumentClaim claim;
    // Every failure path rolls back and returns the claim with result Failed; why holds the
    // reason.
    const auto failed = [&] {
        Rollback();
        claim.result = DocumentClaim::Failed;
        return claim;
    };
    if (!Open(why) || !Command("BEGIN", {}, why))
        return failed();
    const std::string lease = std::to_string(lease_seconds_);
    const Result inserted =
        Exec("INSERT INTO claims (ref, station, lease_until) VALUES ($1, $2, now() + "
             "$3::integer * interval '1 second') ON CONFLICT (ref) DO NOTHING RETURNING ref",
             {ref, station_, lease});
    if (!inserted.Ok()) {
        why = Failure(inserted);
        return failed();
    }
    // ON CONFLICT DO NOTHING returns no row when a claim on the ref exists.
    if (inserted.Rows() == 0) {
        // Another claim is there (held by the row lock until this transaction ends).
        const Result held = Exec(WithLease(std::string("SELECT station, done, ") + kRunOut +
                                               " FROM claims WHERE ref = $1 FOR UPDATE",
                                           2)
                                     .c_str(),
                                 {ref, lease});
        // No row here means the claim was deleted between the insert and this read.
        if (!held.Ok() || held.Rows() != 1) {
            why = held.Ok() ? "The shared print journal lost the claim on " +
                                  MInfCommon::EscapeControls(ref) + " while it was read."
                            : Failure(held);
            return failed();
        }
        claim.holder = held.Text(0, 0);
        const bool done = held.Text(0, 1) == "t";
        // kRunOut example: lease 300 s, server started 10:00, lease_until 09:58 gives
        // GREATEST(09:58, 10:05), so the claim is not run out before 10:05.
        const bool run_out = held.Text(0, 2) == "t";
        // The station's own claim, even one done or run out, is renewed and reopened.
        if (claim.holder == station_) {
            if (!Command("UPDATE claims SET lease_until = now() + $2::integer * interval "
                         "'1 second', done = false WHERE ref = $1",
                         {ref, lease}, why))
                return failed();
        } else if (done || !run_out) {
            // A claim still leased, or finished, is left with its holder.
            claim.result = DocumentClaim::Taken;
            // A finished claim holds nothing: this station takes it for a print of its own
            // that is not finished (one asked for in the window, say).
            const Result own = done
                                   ? Exec((std::string("SELECT 1 FROM documents WHERE ref = $1 AND "
                                                       "station = $2 AND state IN ") +
                                           kUnfinished + " LIMIT 1")
                                              .c_str(),
                                          {ref, station_})
                                   : Result(nullptr);
            // The own-rows lookup is only made for a done claim; a live one keeps its Taken
            // result.
            if (done && !own.Ok()) {
                why = Failure(own);
                return failed();
            }
            // The claim moves to this station with a fresh lease and claim time.
            if (done && own.Rows() > 0) {
                if (!Command("UPDATE claims SET station = $2, done = false, claimed_at = now(), "
                             "lease_until = now() + $3::integer * interval '1 second' "
                             "WHERE ref = $1",
                             {ref, station_, lease}, why))
                    return failed();
                claim.result = DocumentClaim::Won;
            }
        } else {
            // The holder stopped renewing. A print of it that reached the printer may have
            // printed: that needs a person, never a second print.
            const std::string now = Now();
            // Only rows of the stopped holder that were submitted with job ids are marked;
            // RETURNING id gives them their change rows.
            const Result printing =
                Exec("UPDATE documents SET state = 'needs attention', reason = $3, "
                     "changed_at = $4 WHERE ref = $1 AND station = $2 AND state = 'submitted' "
                     "AND job_ids <> '' RETURNING id",
                     {ref, claim.holder,
                      "station " + claim.holder +
                          " stopped while it was being printed there; it may have printed",
                      now});
            if (!printing.Ok()) {
                why = Failure(printing);
                return failed();
            }
            // The claim is closed without moving it, so no station prints the ref again on its
            // own.
            if (printing.Rows() > 0) {
                claim.result = DocumentClaim::Taken;
                claim.note = "station " + MInfCommon::EscapeControls(claim.holder) +
                             " stopped while it was being printed there; it needs attention";
                for (int r = 0; r < printing.Rows(); ++r)
                    if (!Change(printing.Number(r, 0), "needs attention", claim.note, now, why))
                        return failed();
                if (!Command("UPDATE claims SET done = true WHERE ref = $1", {ref}, why))
                    return failed();
            } else {
                // Anything else it left is this station's to do now: its rows are closed, so
                // that it does not take them up itself should it come back.
                const std::string reason = "taken over by station " + station_;
                // RETURNING id gives each closed row its change row.
                const Result closed = Exec(
                    (std::string("UPDATE documents SET state = 'handled', reason = $3, "
                                 "changed_at = $4 WHERE ref = $1 AND station = $2 AND state IN ") +
                     kUnfinished + " RETURNING id")
                        .c_str(),
                    {ref, claim.holder, reason, now});
                if (!closed.Ok()) {
                    why = Failure(closed);
                    return failed();
                }
                for (int r = 0; r < closed.Rows(); ++r)
                    if (!Change(closed.Number(r, 0), "handled", reason, now, why))
                        return failed();
                // In the UPDATE, taken_from = station reads the holder before station is set, so
                // it keeps the station taken from.
                if (!Command("UPDATE claims SET station = $2, taken_from = station, "
                             "claimed_at = now(), done = false, lease_until = now() + "
                             "$3::integer * interval '1 second' WHERE ref = $1",
                             {ref, station_, lease}, why))
                    return failed();
            }
        }
    }
    // Only the commit makes the new claim, the takeover or the renewal visible to other stations.
    if (!Command("COMMIT", {}, why))
        return failed();
    return claim;
}

// Renews every open claim of this station, at most once per tenth of the lease unless now is true.
// Example: with a 300 s lease, calls within 30 s of the last attempt return true at once.
bool PgJournal::KeepClaims(bool now, std::string& why) {
    const auto at = std::chrono::steady_clock::now();
    // int64_t keeps lease_seconds_ × 100 from overflowing int for large leases.
    if (!now && at - kept_ < std::chrono::milliseconds(int64_t{lease_seconds_} * 100))
        return true;
    // Tried again only after as long, also when it failed: a server that does not answer
    // takes the connection's time-out each time.
    kept_ = at;
    return Open(why) &&
           Command("UPDATE claims SET lease_until = now() + $2::integer * interval '1 second' "
                   "WHERE station = $1 AND NOT done",
                   {station_, std::to_string(lease_seconds_)}, why);
}

// Lists other stations' open claims that have run out, oldest claim first, each as the holder's
// latest row for that ref; a claim with no such row, or whose lookup fails, appears as a row
// holding only the ref and the station.
std::vector<JournalRow> PgJournal::Abandoned() {
    std::vector<JournalRow> rows;
    std::string why;
    if (!Open(why))
        return rows;
    const Result claims =
        Exec(WithLease(std::string("SELECT ref, station FROM claims WHERE NOT done AND "
                                   "station <> $1 AND ") +
                           kRunOut + " ORDER BY claimed_at",
                       2)
                 .c_str(),
             {station_, std::to_string(lease_seconds_)});
    if (!claims.Ok())
        return rows;
    for (int r = 0; r < claims.Rows(); ++r) {
        const std::string ref = claims.Text(r, 0);
        const std::string holder = claims.Text(r, 1);
        std::vector<JournalRow> last =
            Select("ref = $1 AND station = $2", {ref, holder}, "id DESC LIMIT 1");
        if (last.empty()) {
            JournalRow row;
            row.ref = ref;
            row.station = holder;
            last.push_back(row);
        }
        rows.push_back(std::move(last.front()));
    }
    return rows;
}
