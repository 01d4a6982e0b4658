// The station's figures for a fleet's monitoring: an OpenMetrics text file (MetricsFile in
// Lintor.ini) that a node exporter's textfile collector serves, replaced whole after each poll
// and each change the job follower sees. Every sample is labelled with the station's name.
//   lintor_up                            1 while the auto-print loop runs, else 0
//   lintor_documents_printed_total       documents printed at this station since this program
//                                        started, as the journal records them (a print ends
//                                        "printed" when the print system completed it): the
//                                        rises of the journal's printed-today count
//   lintor_documents_failed_total        failed or cancelled prints of the polls and followed
//                                        prints that ended failed or needing attention, since
//                                        the program started (each attempt counts)
//   lintor_documents_waiting             the journal's counts; no sample while it cannot be read
//   lintor_documents_needing_attention
//   lintor_last_poll_timestamp_seconds   when the last poll ended (none before the first)
//   lintor_last_poll_duration_seconds    how long it took
//   lintor_poll_errors_total             polls that ended with a failure
// The counters start at 0 with the program and never go down while it runs.
#pragma once

#include "common/DateTime.h"
#include "lintor/core/journal/JournalStates.h"
#include "lintor/core/journal/PrintJournal.h"

#include <cstdint>
#include <functional>
#include <string>

struct PollReport;

class StationMetrics {
public:
    // `path`: the file (empty: none is written); `station`: the label's value; `log` takes an
    // error line when the file cannot be written (once for each new reason).
    StationMetrics(std::string path, std::string station,
                   std::function<void(const std::string& line)> log);

    const std::string& Path() const { return path_; }

    void Up(bool running);
    // The journal's counts read for `day` (its midnight), or that it cannot be read.
    void Counts(const JournalCounts& counts, const DateTime& day);
    void Unreadable();
    // A poll ended after `seconds`.
    void Polled(const PollReport& report, double seconds);
    // A followed print ended in this state.
    void PrintEnded(JournalState state);

    // Replaces the file: a new file in its folder, written, flushed to the disk and renamed over
    // it, so a reader sees the old file or the new one; a link in its place is replaced, never
    // followed. Nothing without a path.
    void Write();
    // The file's text.
    std::string Text() const;

private:
    std::string path_;
    std::string station_;
    std::function<void(const std::string&)> log_;
    std::string told_; // the last failure logged

    bool up_ = false;
    int64_t printed_ = 0;
    int64_t failed_ = 0;
    int64_t poll_errors_ = 0;
    bool counted_ = false; // the journal's counts are known
    bool ever_counted_ = false;
    DateTime day_;
    int printed_today_ = 0;
    JournalCounts counts_;
    int64_t last_poll_ = 0; // epoch seconds; 0: none yet
    double last_duration_ = 0;
};
