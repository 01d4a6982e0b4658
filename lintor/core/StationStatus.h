// The station's status file (lintor.status in the root folder), which `lintor --status` reads:
// since when the loop runs, its last poll, the journal's counts (printed today by when the print
// system completed them, waiting, needing attention), whether the journal can be read, since
// when a call has waited on it, and the next poll or when the loop stopped. Replaced whole at
// each change (a reader sees the old or the new file, never half); safe to write from the
// thread that watches the journal.
#pragma once

#include "common/DateTime.h"
#include "lintor/core/journal/PrintJournal.h"

#include <mutex>
#include <string>

struct PollReport;

class StationStatus {
public:
    explicit StationStatus(std::string root_dir);

    // The loop started or stopped now.
    void Started(const DateTime& now, const DateTime& next_poll);
    void Stopped(const DateTime& now);
    // A poll ended, and when the next one is due.
    void Polled(const PollReport& report, const DateTime& next_poll);
    // The journal's counts, or why it cannot be read.
    void Counts(const JournalCounts& counts);
    void Unreadable(const std::string& why);
    // A call waiting on the journal since then (the wall clock's seconds; 0: none waits).
    void Waiting(int64_t since);

    // Writes the file now.
    void Write();

    // The status file of a root folder.
    static std::string FileName(const std::string& root_dir);

private:
    std::string Text() const;

    std::mutex mutex_;
    std::string root_dir_;
    bool running_ = false;
    DateTime since_;
    std::string last_poll_ = "none yet";
    DateTime next_poll_;
    std::string stopped_;
    JournalCounts counts_;
    std::string journal_ = "ok";
    int64_t waiting_since_ = 0;
};
