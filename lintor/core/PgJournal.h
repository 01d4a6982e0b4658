// The print journal on a PostgreSQL server that several print stations share: every row names
// the station that wrote it, and a station claims each document before it downloads it, so that
// one station prints it. A claim holds for a lease the station renews while it works; one whose
// lease ran out (its station stopped) is taken over by another station.
#pragma once

#include "lintor/core/PrintJournal.h"

#include <chrono>
#include <string>
#include <vector>

struct pg_conn;

class PgJournal : public PrintJournal {
public:
    // `conninfo`: a postgresql:// URL or a key=value string; `password` (may be empty: then the
    // one in the URL or in ~/.pgpass); `lease_seconds`: how long a claim lasts unless renewed.
    PgJournal(std::string conninfo, std::string password, std::string station, int lease_seconds);
    ~PgJournal() override;
    PgJournal(const PgJournal&) = delete;
    PgJournal& operator=(const PgJournal&) = delete;

    bool Writable(std::string& why) override;
    std::optional<int64_t> Begin(const DocumentEntry& entry, const std::string& origin,
                                 const std::string& printer, int copies, std::string& why) override;
    bool Record(int64_t id, JournalState state, const std::string& reason,
                std::string& why) override;
    bool RecordStored(int64_t id, const std::string& stored_path, std::string& why) override;
    bool RecordSubmitted(int64_t id, std::string& why) override;
    bool RecordJobs(int64_t id, const std::string& job_ids, std::string& why) override;
    std::vector<JournalRow> Unfinished() override;
    std::vector<JournalRow> History(const JournalQuery& query) override;
    std::optional<JournalRow> Row(int64_t id) override;
    JournalCounts Counts(const std::string& since) override;
    bool Purge(const std::string& before, std::vector<std::string>& copies,
               std::string& why) override;

    std::string Station() const override { return station_; }
    DocumentClaim Claim(const std::string& ref, std::string& why) override;
    bool KeepClaims(bool now, std::string& why) override;
    std::vector<JournalRow> Abandoned() override;

    // True when the text reads as a connection string (a URL or key=value pairs) that holds no
    // password, or is empty (no shared journal); else false with why (libpq's reason). A
    // password belongs in JournalPassword, which is kept as the TE password is, not in a
    // setting shown and stored as plain text.
    static bool UsableUrl(const std::string& conninfo, std::string& why);

    // The schema version this program makes and reads.
    static constexpr int kSchemaVersion = 1;

private:
    class Result;
    // Connects (again) and makes or upgrades the schema when needed; false with why.
    bool Open(std::string& why);
    // One statement with its parameters, each sent apart from the text of the statement.
    Result Exec(const char* sql, const std::vector<std::string>& params = {});
    // Why the last statement failed, without the connection's settings or password.
    std::string Failure(const Result& result) const;
    bool Command(const char* sql, const std::vector<std::string>& params, std::string& why);
    bool Schema(std::string& why);
    // Inside a transaction: false with why when a print of the row would go beside another
    // station's (the row was taken over, or another station claims its document now).
    bool StillOurs(int64_t id, std::string& why);
    bool Change(int64_t id, const std::string& state, const std::string& reason,
                const std::string& now, std::string& why);
    std::vector<JournalRow> Select(const std::string& where, const std::vector<std::string>& params,
                                   const std::string& order = "id");
    void Rollback();

    std::string conninfo_;
    std::string password_;
    std::string station_;
    int lease_seconds_;
    pg_conn* conn_ = nullptr;
    // When the claims were last renewed (or tried).
    std::chrono::steady_clock::time_point kept_{};
};
