// Short forms of the print journal's calls for the tests: each returns the value it reads and
// records a test failure (with the journal's sentence) when the call did not go through.
#pragma once

#include "lintor/core/journal/PrintJournal.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace JournalTest {

inline DocumentEntry Entry(const std::string& ref) {
    DocumentEntry entry;
    entry.text[DocumentEntry::DocumentRef] = ref;
    entry.text[DocumentEntry::ClientId] = "C-" + ref;
    return entry;
}

// A new row of the document (0 when it could not be begun).
inline int64_t Begin(PrintJournal& journal, const DocumentEntry& entry,
                     const std::string& printer = "office", int copies = 1,
                     const std::string& token = {}, const std::string& origin = "poll") {
    JournalBegin begin;
    begin.entry = entry;
    begin.origin = origin;
    begin.printer = printer;
    begin.copies = copies;
    begin.claim_token = token;
    int64_t id = 0;
    const JournalResult begun = journal.Begin(begin, id);
    EXPECT_TRUE(begun.Ok()) << begun.why;
    return begun.Ok() ? id : 0;
}
inline int64_t Begin(PrintJournal& journal, const std::string& ref) {
    return Begin(journal, Entry(ref));
}

inline JournalRow Row(PrintJournal& journal, int64_t id) {
    JournalRow row;
    const JournalResult read = journal.Row(id, row);
    EXPECT_TRUE(read.Ok()) << read.why;
    return row;
}

inline std::vector<JournalRow> Unfinished(PrintJournal& journal) {
    std::vector<JournalRow> rows;
    const JournalResult read = journal.Unfinished(rows);
    EXPECT_TRUE(read.Ok()) << read.why;
    return rows;
}

inline std::vector<JournalRow> History(PrintJournal& journal, const JournalQuery& query = {}) {
    std::vector<JournalRow> rows;
    const JournalResult read = journal.History(query, rows);
    EXPECT_TRUE(read.Ok()) << read.why;
    return rows;
}

inline JournalCounts Counts(PrintJournal& journal,
                            const std::string& since = "2000-01-01 00:00:00") {
    JournalCounts counts;
    const JournalResult read = journal.Counts(since, counts);
    EXPECT_TRUE(read.Ok()) << read.why;
    return counts;
}

inline std::vector<JournalRow> Abandoned(PrintJournal& journal) {
    std::vector<JournalRow> rows;
    const JournalResult read = journal.Abandoned(rows);
    EXPECT_TRUE(read.Ok()) << read.why;
    return rows;
}

// A row moved along the allowed road to `state`, the way the print road, the follower and a
// person move it; false when a move did not go through.
inline bool MoveTo(PrintJournal& journal, int64_t id, JournalState state,
                   const std::string& reason = "media-empty") {
    using S = JournalState;
    const auto ok = [](const JournalResult& r) {
        EXPECT_TRUE(r.Ok()) << r.why;
        return r.Ok();
    };
    switch (state) {
    case S::Downloading:
        return true;
    case S::Stored:
        return ok(journal.RecordStored(id, "/spool/" + std::to_string(id) + ".pdf", ""));
    case S::Submitted:
        return MoveTo(journal, id, S::Stored) && ok(journal.RecordSubmitted(id));
    case S::Printed:
        return MoveTo(journal, id, S::Submitted) && ok(journal.Record(id, S::Printed, ""));
    case S::Failed:
    case S::Cancelled:
        return MoveTo(journal, id, S::Submitted) && ok(journal.Record(id, state, reason));
    case S::NeedsAttention:
        return MoveTo(journal, id, S::Submitted) && ok(journal.Record(id, state, reason));
    case S::Handled:
        return MoveTo(journal, id, S::Failed) && ok(journal.MarkHandled(id, reason));
    }
    return false;
}

} // namespace JournalTest
