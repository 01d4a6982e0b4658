// The print journal on a PostgreSQL server that several print stations share: every row names
// the station that wrote it, and a station claims each document before it downloads it, so that
// one station prints it. A claim holds for a lease the station renews while it works; one whose
// lease ran out (its station stopped) is taken over by another station. A claim carries a token
// that a takeover replaces: every move a station makes on the print road is fenced by it, so a
// station that wakes after its claim was taken over can record nothing more of that document.
// A station's name is its own while it is connected (a twin with the same name is refused).
#pragma once

#include "lintor/core/journal/SqlJournal.h"

#include <atomic>
#include <string>

struct pg_conn;

class PgJournal : public SqlJournal {
public:
    // `conninfo`: a postgresql:// URL or a key=value string; `password` (may be empty: then the
    // one in the URL or in ~/.pgpass); `lease_seconds`: how long a claim lasts unless renewed
    // (at least kMinimumLease; see LeaseRefusal).
    PgJournal(std::string conninfo, std::string password, std::string station, int lease_seconds);
    ~PgJournal() override;
    PgJournal(const PgJournal&) = delete;
    PgJournal& operator=(const PgJournal&) = delete;

    JournalResult Writable() override;
    std::string Station() const override { return station_; }
    int LeaseSeconds() const override { return lease_seconds_; }
    DocumentClaim Claim(const std::string& ref, ClaimPurpose purpose,
                        int64_t replacing = 0) override;
    JournalResult KeepClaims() override;
    JournalResult Abandoned(std::vector<JournalRow>& rows) override;
    int64_t WaitingSince() const override { return waiting_since_.load(); }

    // True when the text reads as a connection string (a URL or key=value pairs) that holds no
    // password, or is empty (no shared journal); else false with why (libpq's reason). A
    // password belongs in JournalPassword, which is kept as the TE password is, not in a
    // setting shown and stored as plain text.
    static bool UsableUrl(const std::string& conninfo, std::string& why);

    // The shortest lease a claim may have: a busy or swapping machine must be able to renew it
    // (ten times a lease) before it runs out.
    static constexpr int kMinimumLease = 30;
    // Why a lease of that many seconds is not taken, or empty text.
    static std::string LeaseRefusal(int lease_seconds);
    // How long one statement may wait for the server before the connection is given up.
    static constexpr int kAnswerSeconds = 30;

protected:
    bool Connect(std::string& why) override;
    SqlRows Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
    const char* BeginWrite() const override { return "BEGIN"; }
    const char* LockRow() const override { return " FOR UPDATE"; }
    std::string Unreadable(const std::string& detail) const override;
    std::string Unwritable(const std::string& detail) const override;
    std::optional<JournalResult> Fence(const GateRow& row) override;
    bool Settled(const GateRow& row, std::string& why) override;
    bool Purged(std::string& why) override;

private:
    // Makes or upgrades the schema (one station at a time); false with why.
    bool Schema(std::string& why);
    // Takes this station's name for the connection's life; false with why (a twin has it).
    bool TakeName(std::string& why);
    // Inside a transaction: a fresh claim of `ref` for this station, its token given to this
    // station's unfinished rows of the document.
    bool Fresh(const std::string& ref, const char* sql, const std::vector<SqlValue>& params,
               std::string& token, std::string& why);
    void Drop();

    std::string conninfo_;
    std::string password_;
    int lease_seconds_;
    pg_conn* conn_ = nullptr;
    std::atomic<int64_t> waiting_since_{0};
    // This object's mark in the stations' table.
    std::string instance_;
};
