// The print journal in an SQLite file of the root folder (journal.db): write-ahead log, every
// commit synchronous to the disk, so a row written is a row kept through a crash or a power cut.
#pragma once

#include "lintor/core/PrintJournal.h"

#include <string>

struct sqlite3;

class SqliteJournal : public PrintJournal {
public:
    explicit SqliteJournal(std::string file);
    ~SqliteJournal() override;
    SqliteJournal(const SqliteJournal&) = delete;
    SqliteJournal& operator=(const SqliteJournal&) = delete;

    const std::string& File() const { return file_; }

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

private:
    // Opens the file and makes its table when needed; false with why.
    bool Open(std::string& why);
    bool Execute(const std::string& sql, std::string& why);
    // The row's new state and reason, with a change of its own (`set`: "column = ?2", ?2 bound
    // to `value`; none when null), in one transaction.
    bool Change(int64_t id, const char* set, const std::string& value, JournalState state,
                const std::string& reason, std::string& why);
    // The rows matching `where` in `order`: ?1 bound to `id` when it is not 0, the texts to
    // the parameters after it.
    std::vector<JournalRow> Select(const std::string& where, int64_t id,
                                   const std::string& order = "id",
                                   const std::vector<std::string>& texts = {});
    // Brings a journal of an earlier version up to the current schema.
    bool Upgrade(std::string& why);

    std::string file_;
    sqlite3* db_ = nullptr;
};
