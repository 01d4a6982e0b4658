// The print journal in an SQLite file of the root folder (journal.db): write-ahead log, every
// commit synchronous to the disk, so a row written is a row kept through a crash or a power cut.
// Opened only when whole (an integrity check at the first open), writable and of a schema this
// program knows; a file that became read-only is found by the next call and opened again once
// it is writable.
#pragma once

#include "lintor/core/journal/SqlJournal.h"

#include <string>

struct sqlite3;

class SqliteJournal : public SqlJournal {
public:
    explicit SqliteJournal(std::string file);
    ~SqliteJournal() override;
    SqliteJournal(const SqliteJournal&) = delete;
    SqliteJournal& operator=(const SqliteJournal&) = delete;

    const std::string& File() const { return file_; }

protected:
    bool Connect(std::string& why) override;
    SqlRows Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
    const char* BeginWrite() const override { return "BEGIN IMMEDIATE"; }
    const char* LockRow() const override { return ""; }
    std::string Unreadable(const std::string& detail) const override;
    std::string Unwritable(const std::string& detail) const override;

private:
    // Makes the tables of a new file, or brings an older journal up to the current schema;
    // false with why for a journal of a newer program.
    bool Schema(std::string& why);
    void Close();

    std::string file_;
    sqlite3* db_ = nullptr;
    // The file's integrity was checked by this object (once: it reads the whole file).
    bool checked_ = false;
};
