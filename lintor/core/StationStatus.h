// The station's status file (lintor.status in the root folder), which `lintor --status` reads:
// whether the loop runs and since when, its last poll, the polls' current failure, the
// journal's counts (printed today by when the print system completed them, waiting, needing
// attention), whether the journal can be read, since when a call has waited on it, and the next
// poll or when the loop stopped. The file holds key=value lines, times in ISO 8601 with the local
// offset; the text and the JSON of --status are both made from it here. Replaced whole at each
// change (a reader sees the old or the new file, never half); safe to write from the thread that
// watches the journal.
#pragma once

#include "common/DateTime.h"
#include "lintor/core/journal/PrintJournal.h"

#include <map>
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
    // The polls' failure started or changed (its description), or cleared (empty text).
    void Failure(const std::string& description);
    // The journal's counts, or why it cannot be read.
    void Counts(const JournalCounts& counts);
    void Unreadable(const std::string& why);
    // A call waiting on the journal since then (the wall clock's seconds; 0: none waits).
    void Waiting(int64_t since);

    // Writes the file now.
    void Write();

    // The status file of a root folder.
    static std::string FileName(const std::string& root_dir);

    // What --status shows of a root folder: who holds it (its lock) and what its status file
    // says.
    struct View {
        std::string root;
        bool held = false; // a lintor holds the root folder
        std::string pid;   // its process id
        // Its loop runs: the file says running and is that process's own.
        bool running = false;
        // The file's process holds the root folder (its state is the live one).
        bool current = false;
        std::map<std::string, std::string> values; // the file's keys; empty: no file in this form
        std::string raw;                           // the file's text
    };
    static View Look(const std::string& root_dir);
    // The view as text lines ("Root folder: ...", "Auto-print loop: ...", then the file's).
    static std::string Text(const View& view);
    // The view as one JSON object on one line.
    static std::string Json(const View& view);

private:
    std::string FileText() const;

    std::mutex mutex_;
    std::string root_dir_;
    bool running_ = false;
    DateTime since_;
    DateTime stopped_;
    DateTime last_poll_;
    int found_ = 0, printed_ = 0, failed_ = 0;
    std::string poll_failure_;
    std::string failure_;
    DateTime next_poll_;
    bool counted_ = false;
    JournalCounts counts_;
    std::string journal_ = "ok";
    int64_t waiting_since_ = 0;
};
