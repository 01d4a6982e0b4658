// The shared print journal on PostgreSQL, through libpq: its connection, schema, the station's
// name, and the claims that fence each station's moves.
#include "lintor/core/journal/PgJournal.h"

#include "common/MInfCommon.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <libpq-fe.h>
#include <poll.h>
#include <random>
#include <unistd.h>

namespace {

using JournalStates::SqlList;

// A claim has run out when its lease has, and when the server has been up for a lease at least:
// after a restart of the server every station gets a lease's time to renew its claims. The
// lease's seconds are parameter `n`.
std::string RunOut(int n) {
    return "GREATEST(lease_until, pg_postmaster_start_time() + $" + std::to_string(n) +
           "::integer * interval '1 second') < now()";
}

// The current schema, made at once in a new database.
const std::string kSchema =
    std::string("CREATE TABLE documents (id BIGSERIAL PRIMARY KEY,") +
    SqlJournal::kDocumentColumns +
    ");"
    "CREATE INDEX documents_state ON documents(state);"
    "CREATE INDEX documents_station ON documents(station, state);"
    "CREATE INDEX documents_ref ON documents(ref);"
    "CREATE TABLE changes (document BIGINT NOT NULL," +
    SqlJournal::kChangeColumns +
    ");"
    "CREATE INDEX changes_document ON changes(document);"
    "CREATE TABLE claims ("
    " ref TEXT PRIMARY KEY,"
    " station TEXT NOT NULL,"
    " token TEXT NOT NULL DEFAULT '',"
    " lease_until TIMESTAMPTZ NOT NULL,"
    " claimed_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " done BOOLEAN NOT NULL DEFAULT false,"
    " taken_from TEXT NOT NULL DEFAULT '');"
    "CREATE SEQUENCE claim_tokens;"
    "CREATE TABLE stations (name TEXT PRIMARY KEY, host TEXT NOT NULL, pid INTEGER NOT NULL,"
    " backend INTEGER NOT NULL, since TIMESTAMPTZ NOT NULL, instance TEXT NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (2);";

// From version 1 (the claims without tokens, no stations' names).
const char* const kUpgrade1 =
    "ALTER TABLE documents ADD COLUMN IF NOT EXISTS claim_token TEXT NOT NULL DEFAULT '',"
    " ADD COLUMN IF NOT EXISTS sha256 TEXT NOT NULL DEFAULT '',"
    " ADD COLUMN IF NOT EXISTS options TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE documents ALTER COLUMN station SET DEFAULT '';"
    "ALTER TABLE claims ADD COLUMN IF NOT EXISTS token TEXT NOT NULL DEFAULT '';"
    "CREATE SEQUENCE IF NOT EXISTS claim_tokens;"
    "CREATE TABLE IF NOT EXISTS stations (name TEXT PRIMARY KEY, host TEXT NOT NULL,"
    " pid INTEGER NOT NULL, backend INTEGER NOT NULL, since TIMESTAMPTZ NOT NULL,"
    " instance TEXT NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (2);";

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "unknown";
    return name;
}

std::string Escaped(const std::string& text) {
    return MInfCommon::EscapeControls(text);
}

} // namespace

PgJournal::PgJournal(std::string conninfo, std::string password, std::string station,
                     int lease_seconds)
    : SqlJournal(std::move(station)), conninfo_(std::move(conninfo)),
      password_(std::move(password)), lease_seconds_(lease_seconds > 0 ? lease_seconds : 300) {
    // Which run of the station this is: its own earlier connection is told from a twin's.
    std::random_device random;
    instance_ = std::to_string(random()) + "-" + std::to_string(random());
}

PgJournal::~PgJournal() {
    Drop();
}

void PgJournal::Drop() {
    if (conn_ != nullptr)
        ::PQfinish(conn_);
    conn_ = nullptr;
}

std::string PgJournal::LeaseRefusal(int lease_seconds) {
    if (lease_seconds >= kMinimumLease)
        return {};
    return "ClaimLease=" + std::to_string(lease_seconds) + ": a claim's lease must be at least " +
           std::to_string(kMinimumLease) +
           " seconds, so that a busy machine renews it before it runs out";
}

bool PgJournal::UsableUrl(const std::string& conninfo, std::string& why) {
    // A text without "=" that is no URL names the database alone, as the connection takes it.
    if (conninfo.empty() ||
        (conninfo.find('=') == std::string::npos && conninfo.rfind("postgresql://", 0) != 0 &&
         conninfo.rfind("postgres://", 0) != 0))
        return true;
    char* error = nullptr;
    PQconninfoOption* options = ::PQconninfoParse(conninfo.c_str(), &error);
    if (options != nullptr) {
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

std::string PgJournal::Unreadable(const std::string& detail) const {
    return "The shared print journal cannot be read: " + detail + ".";
}

std::string PgJournal::Unwritable(const std::string& detail) const {
    return "The shared print journal cannot be written: " + detail + ".";
}

SqlJournal::SqlRows PgJournal::Exec(const std::string& sql, const std::vector<SqlValue>& params) {
    SqlRows result;
    if (conn_ == nullptr) {
        result.error = "not connected";
        return result;
    }
    // Sent and read without blocking, so that a server (or a network) that stops answering is
    // given up after a while instead of holding the program for ever.
    waiting_since_ = static_cast<int64_t>(std::time(nullptr));
    int sent;
    if (params.empty()) {
        sent = ::PQsendQuery(conn_, sql.c_str());
    } else {
        std::vector<std::string> texts;
        for (const SqlValue& value : params)
            texts.push_back(std::holds_alternative<std::string>(value)
                                ? std::get<std::string>(value)
                                : std::to_string(std::get<int64_t>(value)));
        std::vector<const char*> values;
        for (const std::string& text : texts)
            values.push_back(text.c_str());
        sent = ::PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0);
    }
    bool timed_out = false;
    if (sent != 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
        for (;;) {
            bool lost = false;
            while (::PQisBusy(conn_) != 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    timed_out = true;
                    break;
                }
                pollfd fd{::PQsocket(conn_), POLLIN, 0};
                const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno != EINTR) {
                    lost = true;
                    break;
                }
                if (::PQconsumeInput(conn_) == 0) {
                    lost = true;
                    break;
                }
            }
            if (timed_out || lost)
                break;
            PGresult* answer = ::PQgetResult(conn_);
            if (answer == nullptr)
                break;
            const ExecStatusType status = ::PQresultStatus(answer);
            if (status == PGRES_TUPLES_OK) {
                result.rows.clear();
                for (int r = 0; r < ::PQntuples(answer); ++r) {
                    std::vector<std::string> row;
                    for (int c = 0; c < ::PQnfields(answer); ++c)
                        row.emplace_back(::PQgetisnull(answer, r, c) ? ""
                                                                     : ::PQgetvalue(answer, r, c));
                    result.rows.push_back(std::move(row));
                }
            } else if (status != PGRES_COMMAND_OK && result.error.empty()) {
                const char* message = ::PQresultErrorMessage(answer);
                result.error = MInfCommon::OneLine(message && *message ? message : "failed");
            }
            ::PQclear(answer);
        }
    }
    waiting_since_ = 0;
    if (timed_out) {
        result.error =
            "its server did not answer within " + std::to_string(kAnswerSeconds) + " seconds";
        Drop();
    } else if (sent == 0 || ::PQstatus(conn_) != CONNECTION_OK) {
        if (result.error.empty())
            result.error = MInfCommon::OneLine(::PQerrorMessage(conn_));
        // Connected again at the next call (a server that restarted, a network that dropped).
        Drop();
    }
    result.ok = result.error.empty();
    if (!result.ok)
        result.rows.clear();
    return result;
}

bool PgJournal::Connect(std::string& why) {
    if (conn_ != nullptr && ::PQstatus(conn_) == CONNECTION_OK) {
        // A transaction an earlier failure left open is ended first.
        if (::PQtransactionStatus(conn_) != PQTRANS_IDLE)
            Exec("ROLLBACK");
        if (conn_ != nullptr && ::PQtransactionStatus(conn_) == PQTRANS_IDLE)
            return true;
    }
    Drop();
    unusable_.clear();
    // The settings before dbname are defaults the URL may override; the password after it
    // overrides the URL's. A server that does not answer is given up on, not waited for.
    std::vector<const char*> keys = {"connect_timeout",
                                     "keepalives_idle",
                                     "keepalives_interval",
                                     "keepalives_count",
                                     "tcp_user_timeout",
                                     "application_name",
                                     "options",
                                     "dbname"};
    // The server ends a transaction left open by a station that froze or lost its network, so
    // that its locks (a claim it held) do not outlive it.
    std::vector<const char*> values = {"10",
                                       "10",
                                       "5",
                                       "3",
                                       "30000",
                                       "lintor",
                                       "-c idle_in_transaction_session_timeout=60s",
                                       conninfo_.c_str()};
    if (!password_.empty()) {
        keys.push_back("password");
        values.push_back(password_.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    waiting_since_ = static_cast<int64_t>(std::time(nullptr));
    conn_ = ::PQconnectdbParams(keys.data(), values.data(), 1);
    waiting_since_ = 0;
    if (conn_ == nullptr || ::PQstatus(conn_) != CONNECTION_OK) {
        // Where it was to connect, never the whole connection string: it may hold a password.
        std::string where;
        if (conn_ != nullptr && ::PQdb(conn_) != nullptr)
            where = std::string(" (database ") + ::PQdb(conn_) +
                    (::PQhost(conn_) ? std::string(" on ") + ::PQhost(conn_) : "") + ")";
        why = "The shared print journal" + where + " cannot be reached: " +
              MInfCommon::OneLine(conn_ ? ::PQerrorMessage(conn_) : "out of memory") + ".";
        Drop();
        return false;
    }
    ::PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    if (!Schema(why) || !TakeName(why)) {
        Drop();
        return false;
    }
    return true;
}

bool PgJournal::Schema(std::string& why) {
    // Stations that start together make the schema once: the first holds the lock.
    const JournalResult made = Write([&]() -> JournalResult {
        const SqlRows locked =
            Exec("SELECT pg_advisory_xact_lock(7400120001);"
                 "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"
                 "SELECT COALESCE(MAX(version), 0) FROM schema_version");
        if (!locked.ok || locked.Size() != 1)
            return JournalResult::Fail(Unwritable(locked.ok ? "no schema version" : locked.error));
        const int64_t found = locked.Number(0, 0);
        if (found > kSchemaVersion) {
            unusable_ = "The shared print journal was made by a newer program (schema version " +
                        std::to_string(found) + "; this one knows " +
                        std::to_string(kSchemaVersion) + ").";
            return JournalResult::Fail(unusable_);
        }
        if (found == kSchemaVersion)
            return {};
        const SqlRows upgraded = Exec(found < 1 ? kSchema : std::string(kUpgrade1));
        if (!upgraded.ok)
            return JournalResult::Fail(Unwritable(upgraded.error));
        return {};
    });
    if (!made.Ok())
        why = made.why;
    return made.Ok();
}

bool PgJournal::TakeName(std::string& why) {
    // A session lock on the name: the server frees it as soon as it sees the connection end
    // (a station stopped or killed), and no second live station can hold it meanwhile.
    const std::string key = "lintor station " + station_;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const SqlRows locked = Exec("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", {key});
        if (!locked.ok || locked.Size() != 1) {
            why = Unwritable(locked.ok ? "no answer" : locked.error);
            return false;
        }
        if (locked.Text(0, 0) == "t") {
            const SqlRows noted = Exec(
                "INSERT INTO stations (name, host, pid, backend, since, instance) VALUES ($1, $2, "
                "$3, pg_backend_pid(), now(), $4) ON CONFLICT (name) DO UPDATE SET host = $2, "
                "pid = $3, backend = pg_backend_pid(), since = now(), instance = $4",
                {station_, HostName(), int64_t{::getpid()}, instance_});
            if (!noted.ok) {
                why = Unwritable(noted.error);
                return false;
            }
            return true;
        }
        const SqlRows other =
            Exec("SELECT host, pid, backend, to_char(since, 'YYYY-MM-DD HH24:MI:SS'), instance "
                 "FROM stations WHERE name = $1",
                 {station_});
        if (!other.ok) {
            why = Unwritable(other.error);
            return false;
        }
        // This station's own earlier connection, which the server has not seen end yet (a
        // network that stopped answering): ended, then the name is taken again.
        if (other.Size() == 1 && other.Text(0, 4) == instance_) {
            Exec("SELECT pg_terminate_backend($1::integer)", {other.Number(0, 2)});
            ::usleep(100 * 1000);
            continue;
        }
        why = "Another station named '" + Escaped(station_) +
              "' is using the shared print journal" +
              (other.Size() == 1 ? " (on host " + Escaped(other.Text(0, 0)) + ", process " +
                                       other.Text(0, 1) + ", since " + other.Text(0, 3) + ")"
                                 : std::string()) +
              ". Give each station a name of its own (StationName in Lintor.ini).";
        unusable_ = why;
        return false;
    }
    why = Unwritable("this station's earlier connection still holds its name");
    return false;
}

JournalResult PgJournal::Writable() {
    // A server that restarted since the last call is found out by the first statement: it is
    // connected to again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string why;
        if (!Connect(why))
            return JournalResult::Fail(why);
        const SqlRows recovery = Exec("SELECT pg_is_in_recovery()");
        if (recovery.ok && recovery.Size() == 1) {
            if (recovery.Text(0, 0) == "t")
                return JournalResult::Fail(Unwritable("its server is read-only"));
            return KeepClaims();
        }
        if (conn_ != nullptr)
            return JournalResult::Fail(Unwritable(recovery.error));
    }
    return JournalResult::Fail(Unwritable("its server does not answer"));
}

std::optional<JournalResult> PgJournal::Fence(const GateRow& row) {
    const SqlRows claim =
        Exec("SELECT station, token FROM claims WHERE ref = $1 FOR UPDATE", {row.ref});
    if (!claim.ok)
        return JournalResult::Fail(Unwritable(claim.error));
    if (claim.Size() == 0) {
        // The claim is gone (its table emptied by hand, say) and nobody else holds the
        // document: this station claims it again and goes on.
        std::string token, why;
        if (!Fresh(row.ref,
                   "INSERT INTO claims (ref, station, token, lease_until) VALUES ($1, $2, "
                   "nextval('claim_tokens')::text, now() + $3::integer * interval '1 second') "
                   "RETURNING token",
                   {row.ref, station_, int64_t{lease_seconds_}}, token, why))
            return JournalResult::Fail(why);
        return std::nullopt;
    }
    if (claim.Text(0, 0) == station_ && claim.Text(0, 1) == row.token)
        return std::nullopt;
    return JournalResult::Refuse("taken over by station " + Escaped(claim.Text(0, 0)));
}

bool PgJournal::Settled(const GateRow& row, std::string& why) {
    // The claim is done once its station has nothing of that document left to finish.
    const SqlRows done =
        Exec("UPDATE claims c SET done = true WHERE c.ref = $1 AND c.station = $2 AND c.token = $3 "
             "AND NOT c.done AND NOT EXISTS (SELECT 1 FROM documents d WHERE d.ref = $1 AND "
             "d.station = $2 AND d.state IN " +
                 SqlList(&JournalStates::Unfinished) + ")",
             {row.ref, row.station, row.token});
    if (!done.ok)
        why = Unwritable(done.error);
    return done.ok;
}

bool PgJournal::Purged(std::string& why) {
    const SqlRows removed =
        Exec("DELETE FROM claims c WHERE c.station = $1 AND c.done AND NOT EXISTS "
             "(SELECT 1 FROM documents d WHERE d.ref = c.ref)",
             {station_});
    if (!removed.ok)
        why = Unwritable(removed.error);
    return removed.ok;
}

bool PgJournal::Fresh(const std::string& ref, const char* sql, const std::vector<SqlValue>& params,
                      std::string& token, std::string& why) {
    const SqlRows claimed = Exec(sql, params);
    if (!claimed.ok || claimed.Size() != 1) {
        why = Unwritable(claimed.ok ? "the claim was not made" : claimed.error);
        return false;
    }
    token = claimed.Text(0, 0);
    // This station's rows of the document that are not finished go on under the new claim.
    const SqlRows attached =
        Exec("UPDATE documents SET claim_token = $2 WHERE ref = $1 AND station = $3 AND state IN " +
                 SqlList(&JournalStates::Unfinished),
             {ref, token, station_});
    if (!attached.ok)
        why = Unwritable(attached.error);
    return attached.ok;
}

DocumentClaim PgJournal::Claim(const std::string& ref, ClaimPurpose purpose, int64_t replacing) {
    DocumentClaim claim;
    const int64_t lease = lease_seconds_;
    const JournalResult written = Write([&]() -> JournalResult {
        std::string why;
        const auto failed = [&] { return JournalResult::Fail(why); };
        const SqlRows inserted =
            Exec("INSERT INTO claims (ref, station, token, lease_until) VALUES ($1, $2, "
                 "nextval('claim_tokens')::text, now() + $3::integer * interval '1 second') "
                 "ON CONFLICT (ref) DO NOTHING RETURNING token",
                 {ref, station_, lease});
        if (!inserted.ok)
            return JournalResult::Fail(Unwritable(inserted.error));
        if (inserted.Size() == 1) {
            claim.token = inserted.Text(0, 0);
            const SqlRows attached =
                Exec("UPDATE documents SET claim_token = $2 WHERE ref = $1 AND station = $3 AND "
                     "state IN " +
                         SqlList(&JournalStates::Unfinished),
                     {ref, claim.token, station_});
            return attached.ok ? JournalResult{} : JournalResult::Fail(Unwritable(attached.error));
        }
        // Another claim is there (held by the row lock until this transaction ends).
        const SqlRows held = Exec("SELECT station, token, done, " + RunOut(2) +
                                      " FROM claims WHERE ref = $1 FOR "
                                      "UPDATE",
                                  {ref, lease});
        if (!held.ok || held.Size() != 1)
            return JournalResult::Fail(
                Unwritable(held.ok ? "the claim on " + Escaped(ref) + " was lost while it was read"
                                   : held.error));
        claim.holder = held.Text(0, 0);
        bool done = held.Text(0, 2) == "t";
        const bool run_out = held.Text(0, 3) == "t";
        if (!done && replacing != 0 && claim.holder != station_) {
            // Held for the row a person prints again here, and for nothing else: that row is
            // closed as the new one begins, so the claim is as good as finished.
            const SqlRows others = Exec(
                "SELECT count(*) FILTER (WHERE id <> $3), count(*) FILTER (WHERE id = $3 AND "
                "claim_token = $4) FROM documents WHERE ref = $1 AND station = $2 AND state IN " +
                    SqlList(&JournalStates::Unfinished),
                {ref, claim.holder, replacing, held.Text(0, 1)});
            if (!others.ok)
                return JournalResult::Fail(Unwritable(others.error));
            done = others.Size() == 1 && others.Text(0, 0) == "0" && others.Text(0, 1) == "1";
        }
        const char* const kRenew = "UPDATE claims SET station = $2, token = "
                                   "nextval('claim_tokens')::text, done = false, claimed_at = "
                                   "now(), lease_until = now() + $3::integer * interval '1 "
                                   "second', taken_from = $4 WHERE ref = $1 RETURNING token";
        if (claim.holder == station_ && !done) {
            // This station's own claim: renewed, the same token.
            claim.token = held.Text(0, 1);
            const SqlRows renewed =
                Exec("UPDATE claims SET lease_until = now() + $2::integer * interval '1 second' "
                     "WHERE ref = $1",
                     {ref, lease});
            return renewed.ok ? JournalResult{} : JournalResult::Fail(Unwritable(renewed.error));
        }
        if (done) {
            // Finished, here or at another station: printed once more only when someone asks
            // (or the TE queued it again), under a new token.
            if (purpose != ClaimPurpose::Request) {
                claim.result = DocumentClaim::Taken;
                return {};
            }
            return Fresh(ref, kRenew, {ref, station_, lease, std::string()}, claim.token, why)
                       ? JournalResult{}
                       : failed();
        }
        if (!run_out) {
            claim.result = DocumentClaim::Taken;
            return {};
        }
        // The holder stopped renewing. A print of it that reached the printer may have
        // printed: that needs a person, never a second print.
        std::vector<JournalRow> left;
        JournalResult read =
            Rows("ref = $1 AND station = $2 AND state IN " + SqlList(&JournalStates::Unfinished),
                 {ref, claim.holder}, "id", left);
        if (!read.Ok())
            return read;
        bool printing = false;
        for (const JournalRow& row : left)
            printing = printing || (row.state == JournalState::Submitted && !row.job_ids.empty());
        if (printing) {
            claim.result = DocumentClaim::Taken;
            claim.note = "station " + Escaped(claim.holder) +
                         " stopped while it was being printed there; it needs attention";
            for (const JournalRow& row : left) {
                const bool at_printer =
                    row.state == JournalState::Submitted && !row.job_ids.empty();
                const JournalResult moved =
                    Gate({row.id, at_printer ? JournalState::NeedsAttention : JournalState::Handled,
                          at_printer ? "station " + claim.holder +
                                           " stopped while it was being printed there; it may have "
                                           "printed"
                                     : "taken over by station " + station_,
                          JournalActor::Takeover});
                if (!moved.Ok())
                    return moved;
            }
            const SqlRows closed = Exec("UPDATE claims SET done = true WHERE ref = $1", {ref});
            return closed.ok ? JournalResult{} : JournalResult::Fail(Unwritable(closed.error));
        }
        // Anything else it left is this station's to do now: its rows are closed, so that it
        // records nothing more of it should it come back, and the claim's token is replaced.
        for (const JournalRow& row : left) {
            const JournalResult moved =
                Gate({row.id, JournalState::Handled, "taken over by station " + station_,
                      JournalActor::Takeover});
            if (!moved.Ok())
                return moved;
        }
        return Fresh(ref, kRenew, {ref, station_, lease, claim.holder}, claim.token, why)
                   ? JournalResult{}
                   : failed();
    });
    if (!written.Ok()) {
        claim.result = DocumentClaim::Failed;
        claim.why = written.why;
    }
    return claim;
}

JournalResult PgJournal::KeepClaims() {
    std::string why;
    if (!Connect(why))
        return JournalResult::Fail(why);
    const SqlRows renewed =
        Exec("UPDATE claims SET lease_until = now() + $2::integer * interval '1 second' "
             "WHERE station = $1 AND NOT done",
             {station_, int64_t{lease_seconds_}});
    if (!renewed.ok)
        return JournalResult::Fail(Unwritable(renewed.error));
    return {};
}

JournalResult PgJournal::Abandoned(std::vector<JournalRow>& rows) {
    rows.clear();
    std::string why;
    if (!Connect(why))
        return JournalResult::Fail(why);
    const SqlRows claims = Exec("SELECT ref, station FROM claims WHERE NOT done AND station <> $1 "
                                "AND " +
                                    RunOut(2) + " ORDER BY claimed_at",
                                {station_, int64_t{lease_seconds_}});
    if (!claims.ok)
        return JournalResult::Fail(Unreadable(claims.error));
    for (size_t r = 0; r < claims.Size(); ++r) {
        const std::string ref = claims.Text(r, 0);
        const std::string holder = claims.Text(r, 1);
        std::vector<JournalRow> last;
        const JournalResult read =
            Select("ref = $1 AND station = $2", {ref, holder}, "id DESC LIMIT 1", last);
        if (!read.Ok())
            return read;
        if (last.empty()) {
            JournalRow row;
            row.ref = ref;
            row.station = holder;
            last.push_back(row);
        }
        rows.push_back(std::move(last.front()));
    }
    return {};
}
