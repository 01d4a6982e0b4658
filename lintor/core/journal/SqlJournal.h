// The print journal written once for both stores: the gate every state change goes through, the
// rows read by their columns' names, the history, the counts and the daily clean-up. A store
// gives its connection, its transactions and its schema; the shared store also fences a
// station's moves by its claims.
#pragma once

#include "lintor/core/journal/PrintJournal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class SqlJournal : public PrintJournal {
public:
    JournalResult Writable() override;
    JournalResult Begin(const JournalBegin& begin, int64_t& id) override;
    JournalResult Move(const JournalMove& move) override;
    JournalResult Moves(const std::vector<JournalMove>& moves) override;
    JournalResult Unfinished(std::vector<JournalRow>& rows) override;
    JournalResult History(const JournalQuery& query, std::vector<JournalRow>& rows) override;
    JournalResult Row(int64_t id, JournalRow& row) override;
    JournalResult RowsOf(const std::string& ref, std::vector<JournalRow>& rows) override;
    JournalResult Counts(const std::string& since, JournalCounts& counts) override;
    JournalResult Purge(const std::string& before, const std::string& waited,
                        JournalPurge& purge) override;
    std::string Unusable() const override { return unusable_; }

    // The documents table's columns after its id, with their types, alike in both databases
    // (the current schema; older journals are brought up to it by their store).
    static const char* const kDocumentColumns;
    // The change rows' table after its document's id.
    static const char* const kChangeColumns;
    // The schema version both stores make and read; a journal of a newer one is refused.
    static constexpr int kSchemaVersion = 2;

protected:
    using SqlValue = std::variant<std::string, int64_t>;
    // A statement's result rows, every value as text (NULL as empty text), or why it failed.
    struct SqlRows {
        bool ok = false;
        std::string error;
        std::vector<std::vector<std::string>> rows;
        size_t Size() const { return rows.size(); }
        const std::string& Text(size_t r, size_t c) const { return rows[r][c]; }
        int64_t Number(size_t r, size_t c) const;
    };
    // The row as the gate reads and locks it.
    struct GateRow {
        int64_t id = 0;
        std::string ref;
        JournalState state = JournalState::Downloading;
        std::string station;
        std::string token;
    };

    explicit SqlJournal(std::string station) : station_(std::move(station)) {}

    // Connects (again) when needed; false with why.
    virtual bool Connect(std::string& why) = 0;
    // One statement; $1, $2, ... in its text are its parameters, each sent apart from the text.
    virtual SqlRows Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
    // The statement that begins a writing transaction, and the words that lock a row read in it.
    virtual const char* BeginWrite() const = 0;
    virtual const char* LockRow() const = 0;
    // The sentences for a journal that cannot be read or written, with the detail.
    virtual std::string Unreadable(const std::string& detail) const = 0;
    virtual std::string Unwritable(const std::string& detail) const = 0;
    // Inside the gate's transaction, before a station's move: the refusal when the row's claim
    // is no longer this station's (nullopt: it is). A journal of one station has no claims.
    virtual std::optional<JournalResult> Fence(const GateRow& row) {
        (void)row;
        return std::nullopt;
    }
    // Inside the gate's transaction, after the row moved into a state that is not unfinished.
    virtual bool Settled(const GateRow& row, std::string& why) {
        (void)row;
        (void)why;
        return true;
    }
    // Inside the clean-up's transaction, after its rows were removed.
    virtual bool Purged(std::string& why) {
        (void)why;
        return true;
    }

    // Runs `body` in a writing transaction: committed when it returns Ok, else rolled back.
    JournalResult Write(const std::function<JournalResult()>& body);
    // The gate, inside a transaction the caller began.
    JournalResult Gate(const JournalMove& move);
    // The rows of documents that match `where` (its parameters in `params`), in `order`;
    // Select connects first, Rows reads inside a transaction already begun.
    JournalResult Select(const std::string& where, const std::vector<SqlValue>& params,
                         const std::string& order, std::vector<JournalRow>& rows);
    JournalResult Rows(const std::string& where, const std::vector<SqlValue>& params,
                       const std::string& order, std::vector<JournalRow>& rows);
    // The current local time as the journal keeps it ("YYYY-MM-DD HH:NN:SS").
    static std::string Now();

    std::string station_; // empty for a journal of one station
    // Set by Connect when the journal cannot be used as it is (see Unusable); cleared by a
    // connection that succeeds.
    std::string unusable_;
};
