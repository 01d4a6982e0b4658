// The print journal: the SQLite file itself (states, what survives a reopen, a file that cannot
// be a journal), and the auto-print loop recording through it, with operations that download
// real files and prints that fail, are cancelled or succeed as each case says.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SqliteJournal.h"
#include "platform/Printers.h"
#include "tests/tools/TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

DocumentEntry Entry(const std::string& ref) {
    DocumentEntry entry;
    entry.text[DocumentEntry::DocumentRef] = ref;
    entry.text[DocumentEntry::ClientId] = "C-" + ref;
    return entry;
}

std::string Pragma(const std::string& file, const char* pragma) {
    sqlite3* db = nullptr;
    std::string value;
    if (::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        ::sqlite3_prepare_v2(db, (std::string("PRAGMA ") + pragma).c_str(), -1, &stmt, nullptr);
        if (stmt != nullptr && ::sqlite3_step(stmt) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 0));
        ::sqlite3_finalize(stmt);
    }
    ::sqlite3_close(db);
    return value;
}

TEST(SqliteJournalFile, RecordsEachStateAndKeepsItThroughAReopen) {
    TestFiles::TempDir dir;
    const std::string file = dir.File("journal.db");
    int64_t id = 0;
    {
        SqliteJournal journal(file);
        std::string why;
        ASSERT_TRUE(journal.Writable(why)) << why;
        const auto begun = journal.Begin(Entry("R1"), "poll", "office", 2, why);
        ASSERT_TRUE(begun) << why;
        id = *begun;
        EXPECT_EQ(journal.Row(id)->state, JournalState::Downloading);
        ASSERT_TRUE(journal.RecordStored(id, "/spool/1.pdf", why)) << why;
        ASSERT_TRUE(journal.RecordSubmitted(id, why)) << why;
        ASSERT_TRUE(journal.Record(id, JournalState::Failed, "media-empty", why)) << why;
        ASSERT_TRUE(journal.Begin(Entry("R2"), "poll", "office", 1, why));
    }
    SqliteJournal again(file);
    const auto row = again.Row(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ref, "R1");
    EXPECT_EQ(row->client_id, "C-R1");
    EXPECT_EQ(row->origin, "poll");
    EXPECT_EQ(row->state, JournalState::Failed);
    EXPECT_EQ(row->stored_path, "/spool/1.pdf");
    EXPECT_EQ(row->printer, "office");
    EXPECT_EQ(row->copies, 2);
    EXPECT_EQ(row->attempts, 1);
    EXPECT_EQ(row->reason, "media-empty");
    std::string why;
    ASSERT_TRUE(again.Record(id, JournalState::Printed, "", why)) << why;
    const auto unfinished = again.Unfinished();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0].ref, "R2");
    EXPECT_EQ(Pragma(file, "journal_mode"), "wal");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A new attempt's jobs replace the last one's; a journal written before jobs were kept takes
// them after an upgrade and keeps its rows.
TEST(SqliteJournalFile, JobsOfAnAttemptAndAnOldJournalUpgraded) {
    TestFiles::TempDir dir;
    const std::string file = dir.File("journal.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(::sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(::sqlite3_exec(db,
                                 "CREATE TABLE documents (id INTEGER PRIMARY KEY, ref TEXT NOT "
                                 "NULL, origin TEXT NOT NULL, state TEXT NOT NULL, stored_path "
                                 "TEXT NOT NULL DEFAULT '', printer TEXT NOT NULL DEFAULT '', "
                                 "copies INTEGER NOT NULL DEFAULT 1, attempts INTEGER NOT NULL "
                                 "DEFAULT 0, reason TEXT NOT NULL DEFAULT '', created_at TEXT NOT "
                                 "NULL, changed_at TEXT NOT NULL, document_type TEXT, user_id "
                                 "TEXT, product_id TEXT, supplier_ref TEXT, client_id TEXT, "
                                 "queued_on TEXT);"
                                 "INSERT INTO documents (ref, origin, state, created_at, "
                                 "changed_at) VALUES ('OLD', 'poll', 'submitted', 'x', 'x');",
                                 nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ::sqlite3_close(db);
    }
    SqliteJournal journal(file);
    std::string why;
    ASSERT_TRUE(journal.Writable(why)) << why;
    const auto old = journal.Row(1);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ref, "OLD");
    EXPECT_EQ(old->job_ids, "");
    // Its print was released at once and may have printed.
    EXPECT_EQ(old->state, JournalState::NeedsAttention);
    ASSERT_TRUE(journal.RecordSubmitted(1, why)) << why;
    ASSERT_TRUE(journal.RecordJobs(1, "12 13", why)) << why;
    EXPECT_EQ(journal.Row(1)->job_ids, "12 13");
    EXPECT_EQ(journal.Row(1)->state, JournalState::Submitted);
    ASSERT_TRUE(journal.RecordSubmitted(1, why)) << why;
    EXPECT_EQ(journal.Row(1)->job_ids, "") << "a new attempt";
    ASSERT_TRUE(journal.Record(1, JournalState::Handled, "", why)) << why;
    EXPECT_EQ(journal.Row(1)->state, JournalState::Handled);
    EXPECT_TRUE(journal.Unfinished().empty());
}

TEST(SqliteJournalFile, AFileThatCannotBeAJournalIsRefusedWithItsReason) {
    TestFiles::TempDir dir;
    const std::string garbage = dir.File("garbage.db");
    std::ofstream(garbage) << std::string(4096, 'x');
    fs::create_directory(dir.File("folder.db"));
    for (const std::string& file : {garbage, dir.File("folder.db")}) {
        SqliteJournal journal(file);
        std::string why;
        EXPECT_FALSE(journal.Writable(why)) << file;
        EXPECT_NE(why.find("The print journal '" + file + "' cannot be"), std::string::npos) << why;
        EXPECT_FALSE(journal.Begin(Entry("R1"), "poll", "office", 1, why));
    }
}

// The loop with a real journal: downloads write real files, prints fail for as many attempts as
// the case says, and every operation is counted.
class JournalLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MainMod::Settings();
        auto& s = MainMod::Settings();
        s.PollPeriod = 0;
        s.Host = "http://127.0.0.1:9/te/servlet/VNServlet";
        s.PrinterName = "office";
        s.PrintAttempts = 3;
        SharedError().Clear();
        journal_ = std::make_unique<SqliteJournal>(dir_.File("journal.db"));
    }
    void TearDown() override {
        MainMod::Settings() = saved_;
        SharedError().Clear();
    }
    AutoPrintHooks Hooks() {
        AutoPrintHooks h;
        h.log = [this](const std::string& m, bool) { lines.push_back(m); };
        h.journal = journal_.get();
        h.spool_dir = dir_.File("spool") + "/";
        h.run = [this](const OperationRequest& request) {
            OperationOutcome outcome;
            ++operations[request.action];
            if (request.action == "search") {
                std::vector<DocumentEntry> rows;
                for (const std::string& ref : listed)
                    rows.push_back(Entry(ref));
                if (!rows.empty())
                    outcome.documents = DocumentList(std::move(rows));
                listed.clear(); // the TE lists a document as Ready once
                return outcome;
            }
            if (request.action == "download") {
                outcome.file = dir_.File("prt" + std::to_string(++downloads) + ".pdf");
                std::ofstream(outcome.file) << "%PDF-1.4 " << request.document_ref;
                return outcome;
            }
            // "print-file"
            printed_files.push_back(request.file);
            int& failures = fail_prints[request.document_ref];
            if (request.document_ref == cancel_ref) {
                outcome.cancelled = true;
            } else if (failures > 0) {
                --failures;
                SharedError().Raise(285, "Pagrin", "media-empty", 3);
            } else {
                outcome.file = request.file;
            }
            return outcome;
        };
        return h;
    }
    JournalState State(const std::string& ref) {
        for (int64_t id = 1; id < 100; ++id)
            if (const auto row = journal_->Row(id); row && row->ref == ref)
                return row->state;
        ADD_FAILURE() << ref << " is not in the journal";
        return JournalState::Downloading;
    }

    TestFiles::TempDir dir_;
    MainMod::ProgramSettings saved_;
    std::unique_ptr<SqliteJournal> journal_;
    ManualTickSource ticks_;
    std::vector<std::string> lines, listed, printed_files;
    std::map<std::string, int> operations, fail_prints;
    std::string cancel_ref;
    int downloads = 0;
};

TEST_F(JournalLoopTest, AFailedPrintIsTriedAgainFromItsStoredCopyThenNeedsAttention) {
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    listed = {"R1", "R2"};
    fail_prints = {{"R1", 1}, {"R2", 5}};
    for (int poll = 0; poll < 5; ++poll)
        ticks_.Fire();
    EXPECT_EQ(operations["download"], 2) << "each downloaded once: the retries use the copy";
    EXPECT_EQ(State("R1"), JournalState::Printed);
    EXPECT_EQ(State("R2"), JournalState::NeedsAttention);
    // R1: printed at the second attempt; R2: three attempts, then needs attention, logged once.
    EXPECT_EQ(operations["print-file"], 2 + 3);
    int attention = 0;
    for (const std::string& line : lines)
        attention += line.rfind("Needs attention: R2: not printed after 3 attempts", 0) == 0;
    EXPECT_EQ(attention, 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Printing document R1 again (attempt 2 of 3): media-empty"),
              lines.end());
    // A printed copy is gone; the one that needs attention stays for whoever handles it.
    ASSERT_EQ(printed_files.size(), 5u);
    EXPECT_FALSE(fs::exists(printed_files[0]));
    EXPECT_TRUE(fs::exists(journal_->Row(2)->stored_path));
    struct stat st {};
    ASSERT_EQ(::stat(journal_->Row(2)->stored_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The daily clean-up removes what the journal holds past DaysToKeepFiles, stored copies too.
TEST_F(JournalLoopTest, TheDailyCleanUpRemovesOldRowsAndTheirCopies) {
    MainMod::Settings().DaysToKeepFiles = 30;
    MainMod::Settings().CleanUpTime = DateTime::FromTime(2, 0, 0);
    DateTime now = DateTime::Now();
    AutoPrintHooks hooks = Hooks();
    JournalCounts shown;
    hooks.journal_counts = [&](const JournalCounts& counts) { shown = counts; };
    AutoPrintLoop loop(ticks_, hooks, [&] { return now; });
    loop.Start("", "", "");
    listed = {"R1", "R2"};
    fail_prints = {{"R2", 99}};
    ticks_.Fire();
    EXPECT_EQ(shown.printed, 1);
    EXPECT_EQ(shown.waiting, 1);
    const std::string copy = journal_->Row(2)->stored_path;
    ASSERT_TRUE(fs::exists(copy));
    // Forty days on: the first poll after the clean-up time removes both rows and the copy.
    MainMod::Settings().PrintAttempts = 99;
    now = now.AddDays(40);
    ticks_.Fire();
    EXPECT_FALSE(journal_->Row(1));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(shown.printed + shown.waiting + shown.attention, 0);
}

TEST_F(JournalLoopTest, ACancelledPrintIsRecordedAndLoggedAndNotTriedAgain) {
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    listed = {"R1"};
    cancel_ref = "R1";
    ticks_.Fire();
    ticks_.Fire();
    EXPECT_EQ(State("R1"), JournalState::Cancelled);
    EXPECT_EQ(operations["print-file"], 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "   Cancelled: R1"), lines.end());
}

TEST_F(JournalLoopTest, NothingIsDownloadedWhileTheJournalCannotRecord) {
    fs::create_directory(dir_.File("folder.db"));
    journal_ = std::make_unique<SqliteJournal>(dir_.File("folder.db"));
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    listed = {"R1"};
    ticks_.Fire();
    ticks_.Fire();
    EXPECT_EQ(operations["search"], 0);
    EXPECT_EQ(operations["download"], 0);
    int logged = 0;
    for (const std::string& line : lines)
        logged += line.rfind("Error: Not printing: The print journal", 0) == 0;
    EXPECT_EQ(logged, 1) << "logged when it starts, not at every poll";
}

// What a run left unfinished is taken up at the next run's first poll: a stored copy printed,
// a document that was never downloaded fetched again and printed, one whose print jobs were
// never recorded (so never released) printed again after its held job is withdrawn, and one
// whose jobs are on record left to the job follower (it may have printed: never printed twice
// without the print system saying it did not).
TEST_F(JournalLoopTest, WhatAnEarlierRunLeftIsTakenUpWithoutPrintingAnythingTwice) {
    std::string why;
    const std::string spool = dir_.File("spool") + "/";
    fs::create_directory(spool);
    const int64_t stored = *journal_->Begin(Entry("STORED"), "poll", "office", 1, why);
    std::ofstream(spool + "kept.pdf") << "%PDF-1.4 kept";
    ASSERT_TRUE(journal_->RecordStored(stored, spool + "kept.pdf", why));
    const int64_t submitted = *journal_->Begin(Entry("SUBMITTED"), "poll", "office", 1, why);
    const std::string title = "sub-" + std::to_string(::getpid()) + ".pdf";
    std::ofstream(spool + title) << "%PDF-1.4 sub";
    ASSERT_TRUE(journal_->RecordStored(submitted, spool + title, why));
    ASSERT_TRUE(journal_->RecordSubmitted(submitted, why));
    // The print handler had made its job held when the run ended.
    const char* queue = std::getenv("LINTOR_TEST_PRINTER");
    ASSERT_NE(queue, nullptr) << "run through tests/services/run";
    const int held =
        Printers::PrintFile(queue, spool + title, title, Printers::kDefaultPrintTimeout, true);
    const int64_t sent = *journal_->Begin(Entry("SENT"), "poll", "office", 1, why);
    ASSERT_TRUE(journal_->RecordStored(sent, spool + "kept.pdf", why));
    ASSERT_TRUE(journal_->RecordSubmitted(sent, why));
    ASSERT_TRUE(journal_->RecordJobs(sent, "999999", why));
    journal_->Begin(Entry("DOWNLOADING"), "poll", "office", 1, why);

    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    ticks_.Fire();
    EXPECT_EQ(State("STORED"), JournalState::Printed);
    EXPECT_EQ(State("SUBMITTED"), JournalState::Printed);
    EXPECT_EQ(Printers::Job(held).state, Printers::JobStatus::Cancelled);
    EXPECT_EQ(State("SENT"), JournalState::Submitted);
    EXPECT_EQ(State("DOWNLOADING"), JournalState::Printed);
    EXPECT_EQ(operations["download"], 1);
    EXPECT_EQ(operations["print-file"], 3);
    ASSERT_EQ(journal_->Unfinished().size(), 1u);
}

} // namespace
