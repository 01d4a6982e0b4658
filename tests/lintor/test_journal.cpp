// The print journal in its SQLite file (states, what survives a reopen, an old journal upgraded,
// a file that cannot be a journal, a damaged page, a read-only file, a newer schema), and the
// auto-print loop recording through it, with operations that download real files and prints
// that fail, are cancelled or succeed as each case says.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/PollHours.h"
#include "lintor/core/PrintRoutes.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "lintor/core/journal/StoredCopy.h"
#include "platform/Printers.h"
#include "tests/lintor/JournalTestSupport.h"
#include "tests/tools/RunProgram.h"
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
using JournalTest::Entry;

namespace {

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

bool Sql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok = ::sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                    ::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ::sqlite3_close(db);
    return ok;
}

TEST(SqliteJournalFile, RecordsEachStateAndKeepsItThroughAReopen) {
    TestFiles::TempDir dir;
    const std::string file = dir.File("journal.db");
    int64_t id = 0;
    {
        SqliteJournal journal(file);
        ASSERT_TRUE(journal.Writable().Ok());
        id = JournalTest::Begin(journal, Entry("R1"), "office", 2);
        EXPECT_EQ(JournalTest::Row(journal, id).state, JournalState::Downloading);
        ASSERT_TRUE(journal.RecordStored(id, "/spool/1.pdf", "ab12").Ok());
        ASSERT_TRUE(journal.RecordSubmitted(id).Ok());
        ASSERT_TRUE(journal.Record(id, JournalState::Failed, "media-empty").Ok());
        JournalTest::Begin(journal, "R2");
    }
    SqliteJournal again(file);
    const JournalRow row = JournalTest::Row(again, id);
    EXPECT_EQ(row.ref, "R1");
    EXPECT_EQ(row.client_id, "C-R1");
    EXPECT_EQ(row.origin, "poll");
    EXPECT_EQ(row.state, JournalState::Failed);
    EXPECT_EQ(row.stored_path, "/spool/1.pdf");
    EXPECT_EQ(row.sha256, "ab12");
    EXPECT_EQ(row.printer, "office");
    EXPECT_EQ(row.copies, 2);
    EXPECT_EQ(row.attempts, 1);
    EXPECT_EQ(row.reason, "media-empty");
    ASSERT_TRUE(again.RecordSubmitted(id).Ok());
    ASSERT_TRUE(again.Record(id, JournalState::Printed, "").Ok());
    const std::vector<JournalRow> unfinished = JournalTest::Unfinished(again);
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0].ref, "R2");
    EXPECT_EQ(Pragma(file, "journal_mode"), "wal");
    EXPECT_EQ(Pragma(file, "user_version"), std::to_string(SqlJournal::kSchemaVersion));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Moves written together go through the gate each and are written all or none: the stored
// copy and its first attempt in one write; a pair whose second move the gate refuses leaves the
// row as it was, its copy not on record.
TEST(SqliteJournalFile, MovesWrittenTogetherAreWrittenAllOrNone) {
    TestFiles::TempDir dir;
    const std::string file = dir.File("journal.db");
    SqliteJournal journal(file);
    const int64_t id = JournalTest::Begin(journal, "R1");
    JournalMove stored{id, JournalState::Stored};
    stored.stored_path = "/spool/1.pdf";
    stored.sha256 = "ab12";
    const JournalResult refused = journal.Moves({stored, {id, JournalState::Printed}});
    EXPECT_EQ(refused.code, JournalResult::Refused) << refused.why;
    JournalRow row = JournalTest::Row(journal, id);
    EXPECT_EQ(row.state, JournalState::Downloading);
    EXPECT_EQ(row.stored_path, "");

    ASSERT_TRUE(journal.RecordStoredAndSubmitted(id, "/spool/1.pdf", "ab12").Ok());
    row = JournalTest::Row(journal, id);
    EXPECT_EQ(row.state, JournalState::Submitted);
    EXPECT_EQ(row.stored_path, "/spool/1.pdf");
    EXPECT_EQ(row.sha256, "ab12");
    EXPECT_EQ(row.attempts, 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ::sqlite3_prepare_v2(db, "SELECT state FROM changes WHERE document = ?1 ORDER BY rowid", -1,
                         &stmt, nullptr);
    ::sqlite3_bind_int64(stmt, 1, id);
    std::vector<std::string> changes;
    while (::sqlite3_step(stmt) == SQLITE_ROW)
        changes.push_back(reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 0)));
    ::sqlite3_finalize(stmt);
    ::sqlite3_close(db);
    EXPECT_EQ(changes, (std::vector<std::string>{"downloading", "stored", "submitted"}))
        << "each move on record, the refused pair's none";
}

// A journal written before jobs were kept takes them after an upgrade and keeps its rows (a row
// it left submitted was released at once and may have printed); one of the next version (jobs,
// no stations or digests) keeps its states; both are then of the current version.
TEST(SqliteJournalFile, OlderJournalsAreUpgradedKeepingTheirRows) {
    TestFiles::TempDir dir;
    const std::string columns =
        "id INTEGER PRIMARY KEY, ref TEXT NOT NULL, origin TEXT NOT NULL, state TEXT NOT NULL, "
        "stored_path TEXT NOT NULL DEFAULT '', printer TEXT NOT NULL DEFAULT '', copies INTEGER "
        "NOT NULL DEFAULT 1, attempts INTEGER NOT NULL DEFAULT 0, reason TEXT NOT NULL DEFAULT "
        "'', created_at TEXT NOT NULL, changed_at TEXT NOT NULL, document_type TEXT, user_id "
        "TEXT, product_id TEXT, supplier_ref TEXT, client_id TEXT, queued_on TEXT";
    const std::string changes = "CREATE TABLE changes (document INTEGER NOT NULL, state TEXT NOT "
                                "NULL, reason TEXT NOT NULL DEFAULT '', at TEXT NOT NULL);";
    const std::string first = dir.File("first.db");
    ASSERT_TRUE(Sql(first, "CREATE TABLE documents (" + columns + ");" + changes +
                               "INSERT INTO documents (ref, origin, state, created_at, changed_at) "
                               "VALUES ('OLD', 'poll', 'submitted', 'x', 'x');"));
    const std::string second = dir.File("second.db");
    ASSERT_TRUE(Sql(second, "CREATE TABLE documents (" + columns +
                                ", job_ids TEXT NOT NULL DEFAULT '', printed_at TEXT NOT NULL "
                                "DEFAULT '');" +
                                changes +
                                "INSERT INTO documents (ref, origin, state, created_at, "
                                "changed_at, job_ids) VALUES ('SENT', 'poll', 'submitted', 'x', "
                                "'x', '12 13');"));
    {
        SqliteJournal journal(first);
        ASSERT_TRUE(journal.Writable().Ok());
        const JournalRow old = JournalTest::Row(journal, 1);
        EXPECT_EQ(old.ref, "OLD");
        EXPECT_EQ(old.state, JournalState::NeedsAttention);
        EXPECT_NE(old.reason.find("may have printed"), std::string::npos) << old.reason;
        ASSERT_TRUE(journal.MarkHandled(1, "").Ok());
        EXPECT_TRUE(JournalTest::Unfinished(journal).empty());
    }
    {
        SqliteJournal journal(second);
        const JournalRow sent = JournalTest::Row(journal, 1);
        EXPECT_EQ(sent.state, JournalState::Submitted) << "its jobs are on record";
        EXPECT_EQ(sent.job_ids, "12 13");
        ASSERT_TRUE(journal.Record(1, JournalState::Printed, "").Ok());
    }
    for (const std::string& file : {first, second})
        EXPECT_EQ(Pragma(file, "user_version"), std::to_string(SqlJournal::kSchemaVersion));
}

// Files that cannot be a journal, or must not be used as one, are refused with their reason
// before anything is recorded: not a database, a folder, a journal of a newer program, one
// with a damaged page (which would otherwise read as fewer rows, or none, without an error).
TEST(SqliteJournalFile, AFileThatCannotBeUsedIsRefusedWithItsReason) {
    TestFiles::TempDir dir;
    const std::string garbage = dir.File("garbage.db");
    std::ofstream(garbage) << std::string(4096, 'x');
    fs::create_directory(dir.File("folder.db"));
    const std::string newer = dir.File("newer.db");
    {
        SqliteJournal journal(newer);
        JournalTest::Begin(journal, "R1");
    }
    ASSERT_TRUE(Sql(newer, "PRAGMA user_version = 3"));
    // Ten waiting rows, then a page of the state index overwritten.
    const std::string damaged = dir.File("damaged.db");
    {
        SqliteJournal journal(damaged);
        for (int i = 0; i < 10; ++i)
            JournalTest::Begin(journal, "R" + std::to_string(i));
    }
    ASSERT_TRUE(Sql(damaged, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE"));
    const int page = std::stoi(Pragma(damaged, "page_size"));
    sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(damaged.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ::sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'documents_state'",
                         -1, &stmt, nullptr);
    ASSERT_EQ(::sqlite3_step(stmt), SQLITE_ROW);
    const int root = ::sqlite3_column_int(stmt, 0);
    ::sqlite3_finalize(stmt);
    ::sqlite3_close(db);
    {
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(root - 1) * page + 8);
        const std::string junk(64, '\x7f');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }

    struct Case {
        std::string file;
        const char* says;
        bool unusable;
    } cases[] = {{garbage, "cannot be", false},
                 {dir.File("folder.db"), "cannot be", false},
                 {newer, "made by a newer program (schema version 3; this one knows 2)", true},
                 {damaged, "is damaged", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SqliteJournal journal(c.file);
        const JournalResult writable = journal.Writable();
        EXPECT_EQ(writable.code, JournalResult::Failed);
        EXPECT_NE(writable.why.find("The print journal '" + c.file + "'"), std::string::npos)
            << writable.why;
        EXPECT_NE(writable.why.find(c.says), std::string::npos) << writable.why;
        EXPECT_EQ(journal.Unusable().empty(), !c.unusable) << journal.Unusable();
        std::vector<JournalRow> rows;
        EXPECT_EQ(journal.Unfinished(rows).code, JournalResult::Failed) << "never an empty answer";
        JournalBegin begin;
        begin.entry = Entry("R1");
        int64_t id = 0;
        EXPECT_FALSE(journal.Begin(begin, id).Ok());
    }
    EXPECT_EQ(Pragma(newer, "user_version"), "3") << "left as it was";
}

// A journal that cannot be written (marked immutable, as `chattr +i` does) is found by the
// check before anything is downloaded, and is written again, without a restart, once it can.
TEST(SqliteJournalFile, AReadOnlyJournalIsFoundAndUsedAgainOnceWritable) {
    TestFiles::TempDir dir;
    const std::string file = dir.File("journal.db");
    {
        SqliteJournal journal(file);
        JournalTest::Begin(journal, "R1");
    }
    const std::string err = dir.File("chattr.err");
    if (TestFiles::RunProgram({"chattr", "+i", file}, err).exit_code != 0)
        GTEST_SKIP() << "chattr +i is not available here: " << TestFiles::ReadAll(err);
    SqliteJournal journal(file);
    for (int check = 0; check < 2; ++check) {
        const JournalResult writable = journal.Writable();
        EXPECT_EQ(writable.code, JournalResult::Failed);
        EXPECT_NE(writable.why.find("cannot be written: the file is read-only"), std::string::npos)
            << writable.why;
    }
    EXPECT_TRUE(journal.Unusable().empty()) << "not for ever: it may become writable again";
    TestFiles::RunProgram({"chattr", "-i", file}, err);
    EXPECT_TRUE(journal.Writable().Ok()) << journal.Writable().why;
    EXPECT_NE(JournalTest::Begin(journal, "R2"), 0);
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
            ++operations[OperationName(request.action)];
            if (request.action == Operation::Search) {
                std::vector<DocumentEntry> rows;
                for (const std::string& ref : listed) {
                    DocumentEntry entry = Entry(ref);
                    entry.queued_on = queued_on;
                    entry.text[DocumentEntry::DocumentType] = types[ref];
                    rows.push_back(entry);
                }
                if (!rows.empty())
                    outcome.documents = DocumentList(std::move(rows));
                if (!offer_again)
                    listed.clear(); // the TE lists a document as Ready once
                return outcome;
            }
            if (request.action == Operation::Download) {
                outcome.file = dir_.File("prt" + std::to_string(++downloads) + ".pdf");
                std::ofstream(outcome.file) << "%PDF-1.4 " << request.document_ref;
                return outcome;
            }
            EXPECT_EQ(request.action, Operation::PrintFile);
            printed_files.push_back(request.file);
            targets[request.document_ref].push_back(request.target);
            int& failures = fail_prints[request.document_ref];
            if (request.document_ref == cancel_ref) {
                outcome.cancelled = true;
            } else if (failures > 0) {
                --failures;
                outcome.error.Raise(285, "Pagrin", "media-empty", 3);
            } else {
                outcome.file = request.file;
            }
            return outcome;
        };
        return h;
    }
    // The newest row of a document.
    JournalRow Newest(const std::string& ref) {
        for (const JournalRow& row : JournalTest::History(*journal_))
            if (row.ref == ref)
                return row;
        ADD_FAILURE() << ref << " is not in the journal";
        return {};
    }
    JournalState State(const std::string& ref) { return Newest(ref).state; }
    int Logged(const std::string& start) const {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }

    TestFiles::TempDir dir_;
    MainMod::ProgramSettings saved_;
    std::unique_ptr<SqliteJournal> journal_;
    ManualTickSource ticks_;
    std::vector<std::string> lines, listed, printed_files;
    std::map<std::string, int> operations, fail_prints;
    std::map<std::string, std::string> types; // the DocumentType the TE gives each document
    std::map<std::string, std::vector<PrintTarget>> targets; // each print's, by document
    std::string cancel_ref;
    DateTime queued_on = DateTime::FromParts(2026, 12, 1, 9, 0, 0);
    bool offer_again = false;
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
    EXPECT_EQ(Logged("Needs attention: R2: not printed after 3 attempts"), 1);
    EXPECT_EQ(Logged("Printing document R1 again (attempt 2 of 3): media-empty"), 1);
    // A printed copy is gone; the one that needs attention stays for whoever handles it.
    ASSERT_EQ(printed_files.size(), 5u);
    EXPECT_FALSE(fs::exists(printed_files[0]));
    const JournalRow kept = Newest("R2");
    EXPECT_TRUE(fs::exists(kept.stored_path));
    EXPECT_EQ(kept.sha256.size(), 64u) << "its digest is on record";
    struct stat st {};
    ASSERT_EQ(::stat(kept.stored_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The daily clean-up removes the finished rows past DaysToKeepFiles with their copies; a
// document still waiting then is not removed but needs attention, its copy kept. After a long
// gap (a machine that slept, a clock put right) the clean-up runs once, not once a poll.
TEST_F(JournalLoopTest, TheDailyCleanUpRemovesOnlyFinishedRowsOnceAfterAGap) {
    MainMod::Settings().DaysToKeepFiles = 30;
    MainMod::Settings().CleanUpTime = DateTime::FromTime(2, 0, 0);
    MainMod::Settings().PrintAttempts = 99;
    DateTime now = DateTime::Now();
    AutoPrintHooks hooks = Hooks();
    JournalCounts shown;
    hooks.journal_counts = [&](const JournalCounts& counts) { shown = counts; };
    int cleanups = 0;
    hooks.cleanup = [&] { ++cleanups; };
    AutoPrintLoop loop(ticks_, hooks, [&] { return now; });
    loop.Start("", "", "");
    listed = {"R1", "R2"};
    fail_prints = {{"R2", 999}};
    ticks_.Fire();
    EXPECT_EQ(shown.waiting, 1);
    const JournalRow printed = Newest("R1");
    const JournalRow waiting = Newest("R2");
    ASSERT_TRUE(fs::exists(waiting.stored_path));
    // Forty days on: the first poll after the clean-up time removes the printed row; the one
    // still waiting needs attention now, and keeps its copy.
    now = now.AddDays(40);
    ticks_.Fire();
    ticks_.Fire();
    JournalRow gone;
    EXPECT_EQ(journal_->Row(printed.id, gone).code, JournalResult::Lost);
    const JournalRow flagged = JournalTest::Row(*journal_, waiting.id);
    EXPECT_EQ(flagged.state, JournalState::NeedsAttention);
    EXPECT_NE(flagged.reason.find("not printed within 30 days"), std::string::npos)
        << flagged.reason;
    EXPECT_TRUE(fs::exists(waiting.stored_path));
    EXPECT_EQ(Logged("Needs attention: R2: not printed within 30 days"), 1);
    EXPECT_EQ(shown.waiting, 0);
    EXPECT_EQ(shown.attention, 1);
    EXPECT_EQ(cleanups, 1) << "once for the forty days";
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
    EXPECT_EQ(Logged("   Cancelled: R1"), 1);
}

// Nothing is downloaded while the journal cannot record; the failure is logged when it starts
// and is never said to have cleared while it lasts.
TEST_F(JournalLoopTest, NothingIsDownloadedWhileTheJournalCannotRecord) {
    fs::create_directory(dir_.File("folder.db"));
    journal_ = std::make_unique<SqliteJournal>(dir_.File("folder.db"));
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    listed = {"R1"};
    for (int poll = 0; poll < 3; ++poll)
        ticks_.Fire();
    EXPECT_EQ(operations["search"], 0);
    EXPECT_EQ(operations["download"], 0);
    EXPECT_EQ(Logged("Error: Not printing: The print journal"), 1);
    EXPECT_EQ(Logged("Cleared"), 0);
    EXPECT_EQ(Logged("Printing document"), 0);
}

// What a run left unfinished is taken up at the next run's first poll: a stored copy printed,
// a document that was never downloaded fetched again and printed, one whose print jobs were
// never recorded (so never released) printed again after its held job is withdrawn, and one
// whose jobs are on record left to the job follower (it may have printed: never printed twice
// without the print system saying it did not).
TEST_F(JournalLoopTest, WhatAnEarlierRunLeftIsTakenUpWithoutPrintingAnythingTwice) {
    const std::string spool = dir_.File("spool") + "/";
    fs::create_directory(spool);
    const int64_t stored = JournalTest::Begin(*journal_, "STORED");
    std::ofstream(spool + "kept.pdf") << "%PDF-1.4 kept";
    ASSERT_TRUE(journal_->RecordStored(stored, spool + "kept.pdf", "").Ok());
    const int64_t submitted = JournalTest::Begin(*journal_, "SUBMITTED");
    const std::string title = "sub-" + std::to_string(::getpid()) + ".pdf";
    std::ofstream(spool + title) << "%PDF-1.4 sub";
    ASSERT_TRUE(journal_->RecordStored(submitted, spool + title, "").Ok());
    ASSERT_TRUE(journal_->RecordSubmitted(submitted).Ok());
    // The print handler had made its job held when the run ended.
    const char* queue = std::getenv("LINTOR_TEST_PRINTER");
    ASSERT_NE(queue, nullptr) << "run through tests/services/run";
    const int held =
        Printers::PrintFile(queue, spool + title, title, Printers::kDefaultPrintTimeout, true);
    const int64_t sent = JournalTest::Begin(*journal_, "SENT");
    ASSERT_TRUE(journal_->RecordStored(sent, spool + "kept.pdf", "").Ok());
    ASSERT_TRUE(journal_->RecordSubmitted(sent).Ok());
    ASSERT_TRUE(journal_->RecordJobs(sent, "999999").Ok());
    JournalTest::Begin(*journal_, "DOWNLOADING");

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
    ASSERT_EQ(JournalTest::Unfinished(*journal_).size(), 1u);
}

// A stored copy that is no longer the document downloaded (another file put in its place, or a
// link) is never printed: the row needs attention, saying why.
TEST_F(JournalLoopTest, AStoredCopyReplacedOrLinkedIsNotPrinted) {
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    listed = {"SWAPPED", "LINKED"};
    fail_prints = {{"SWAPPED", 1}, {"LINKED", 1}};
    ticks_.Fire();
    const JournalRow swapped = Newest("SWAPPED");
    const JournalRow linked = Newest("LINKED");
    ASSERT_EQ(swapped.state, JournalState::Failed);
    std::ofstream(swapped.stored_path, std::ios::trunc) << "%PDF-1.4 another document";
    const std::string other = dir_.File("other.pdf");
    std::ofstream(other) << "%PDF-1.4 LINKED";
    fs::remove(linked.stored_path);
    fs::create_symlink(other, linked.stored_path);
    ticks_.Fire();
    for (const char* ref : {"SWAPPED", "LINKED"}) {
        SCOPED_TRACE(ref);
        const JournalRow row = Newest(ref);
        EXPECT_EQ(row.state, JournalState::NeedsAttention);
        EXPECT_NE(row.reason.find("not printed"), std::string::npos) << row.reason;
        EXPECT_EQ(Logged(std::string("Needs attention: ") + ref), 1);
    }
    EXPECT_NE(Newest("SWAPPED").reason.find("SHA-256 differs"), std::string::npos);
    EXPECT_NE(Newest("LINKED").reason.find("not a regular file"), std::string::npos);
    EXPECT_EQ(operations["print-file"], 2) << "only the first attempts";
}

// A copy stored while the journal could not record it (its row still "downloading", as when
// the database went away between the download and the write): one poll prints it once, from
// its row's take-up, and does not take it for a copy of a lost journal as well.
TEST_F(JournalLoopTest, ACopyStoredBeforeTheJournalCouldRecordItPrintsOnce) {
    const std::string spool = dir_.File("spool") + "/";
    fs::create_directory(spool);
    const int64_t id = JournalTest::Begin(*journal_, "UNRECORDED");
    const JournalRow row = JournalTest::Row(*journal_, id);
    const std::string downloaded = dir_.File("download.pdf");
    std::ofstream(downloaded) << "%PDF-1.4 UNRECORDED";
    std::string sha256, why;
    ASSERT_TRUE(StoredCopy::Keep(downloaded, spool + JournaledPrint::StoredName(id, "UNRECORDED"),
                                 row, sha256, why))
        << why;
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    ticks_.Fire();
    EXPECT_EQ(operations["print-file"], 1);
    EXPECT_EQ(operations["download"], 0);
    EXPECT_EQ(Logged("Recovered document"), 0);
    EXPECT_EQ(Logged("Printing document UNRECORDED from the copy stored before the journal"), 1);
    EXPECT_EQ(State("UNRECORDED"), JournalState::Printed);
    EXPECT_EQ(JournalTest::History(*journal_).size(), 1u) << "no second row of it";
}

// A journal lost (deleted, put aside when damaged): the copies its spool folder holds are
// recorded again from their notes and printed, each once, without a second download.
TEST_F(JournalLoopTest, AJournalMadeAnewPrintsTheCopiesItsSpoolHolds) {
    // References of this run only: the print system is shared, and a job of another run's
    // copy with the same title must not be taken for this copy's print.
    const std::string r1 = "ANEW1-" + std::to_string(::getpid());
    const std::string r2 = "ANEW2-" + std::to_string(::getpid());
    {
        AutoPrintLoop loop(ticks_, Hooks());
        loop.Start("", "", "");
        listed = {r1, r2};
        fail_prints = {{r1, 1}};
        ticks_.Fire();
    }
    ASSERT_EQ(State(r1), JournalState::Failed);
    journal_.reset();
    fs::rename(dir_.File("journal.db"), dir_.File("journal.db.damaged"));
    fs::remove(dir_.File("journal.db-wal"));
    fs::remove(dir_.File("journal.db-shm"));
    journal_ = std::make_unique<SqliteJournal>(dir_.File("journal.db"));
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    ticks_.Fire();
    ticks_.Fire();
    EXPECT_EQ(Logged("Recovered document " + r1), 1);
    const JournalRow recovered = Newest(r1);
    EXPECT_EQ(recovered.state, JournalState::Printed);
    EXPECT_EQ(recovered.origin, "recovered");
    EXPECT_EQ(recovered.client_id, "C-" + r1) << "the TE's fields, from the note";
    EXPECT_EQ(operations["download"], 2);
    EXPECT_EQ(operations["print-file"], 3);
    EXPECT_TRUE(StoredCopy::InFolder(dir_.File("spool")).empty());
}

// A document the TE offers again that the journal has printed: not printed again for the same
// queuing (said once, and in the history); printed again when the TE queued it again.
TEST_F(JournalLoopTest, ADocumentOfferedAgainIsPrintedAgainOnlyWhenQueuedAgain) {
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    listed = {"R1"};
    offer_again = true;
    for (int poll = 0; poll < 3; ++poll)
        ticks_.Fire();
    EXPECT_EQ(operations["download"], 1);
    EXPECT_EQ(Logged("Not printing document R1 again: offered again by the TE with the same "
                     "Queued On; printed before on"),
              1);
    const std::vector<JournalRow> rows = JournalTest::History(*journal_);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, JournalState::Handled);
    queued_on = queued_on.AddDays(1);
    ticks_.Fire();
    ticks_.Fire();
    EXPECT_EQ(operations["download"], 2);
    EXPECT_EQ(Logged("Printing document R1 again (printed before on"), 1);
    EXPECT_EQ(State("R1"), JournalState::Handled) << "offered again once more, not printed";
}

// Each document on the printer, copies and options of the first route that matches it, the
// rest as the settings say; a print tried again keeps what its row was begun with, whatever the
// routes say by then.
TEST_F(JournalLoopTest, EachDocumentIsPrintedAsItsRouteSaysAndItsRowKeepsIt) {
    auto& s = MainMod::Settings();
    s.PrintCopies = 1;
    std::vector<RouteProblem> problems;
    s.Routes = {
        *PrintRoutes::Parse("Route1",
                            "DocumentType=POL|sch; Printer=duplex; Copies=2; "
                            "sides=two-sided-long-edge; media=A4",
                            problems),
        *PrintRoutes::Parse("Route2", "DocumentType=POL; Printer=never", problems),
        *PrintRoutes::Parse("Route3", "DocumentType=CN; Printer=letterhead; media-source=tray-2",
                            problems),
    };
    ASSERT_TRUE(problems.empty());
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    listed = {"P1", "S1", "C1", "O1"};
    types = {{"P1", "POL"}, {"S1", "SCH"}, {"C1", "CN"}, {"O1", "ENDT"}};
    fail_prints = {{"C1", 1}};
    ticks_.Fire();
    s.Routes.clear(); // the retry of C1 is printed as its row was begun
    ticks_.Fire();
    // As the print system keeps them: by name.
    const PrintOptions::List duplex = {{"media", "iso_a4_210x297mm"},
                                       {"sides", "two-sided-long-edge"}};
    const PrintOptions::List tray = {{"media-source", "tray-2"}};
    const struct {
        std::string ref, printer;
        int copies;
        PrintOptions::List options;
        std::string row_options;
        size_t prints;
    } cases[] = {
        {"P1", "duplex", 2, duplex, "sides=two-sided-long-edge media=iso_a4_210x297mm", 1},
        {"S1", "duplex", 2, duplex, "sides=two-sided-long-edge media=iso_a4_210x297mm", 1},
        {"C1", "letterhead", 1, tray, "media-source=tray-2", 2},
        {"O1", "office", 1, {}, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        const JournalRow row = Newest(c.ref);
        EXPECT_EQ(row.state, JournalState::Printed);
        EXPECT_EQ(row.printer, c.printer);
        EXPECT_EQ(row.copies, c.copies);
        EXPECT_EQ(row.options, c.row_options);
        ASSERT_EQ(targets[c.ref].size(), c.prints);
        for (const PrintTarget& target : targets[c.ref]) {
            EXPECT_EQ(target.printer, c.printer);
            EXPECT_EQ(target.copies, c.copies);
            EXPECT_EQ(target.options, c.options);
        }
    }
}

// A row whose options cannot be read (a journal edited by hand) is not printed without them:
// it needs attention, saying why.
TEST_F(JournalLoopTest, ARowWhoseOptionsCannotBeReadNeedsAttention) {
    // A reference of this run: a job another run left with the same title would be taken for a
    // print of it.
    const std::string ref = "OPTS" + std::to_string(::getpid());
    JournalBegin begin = BeginOf(Entry(ref), "poll", PrintTarget{"office", 1, {}, {}});
    begin.options = "sides=\x01";
    int64_t id = 0;
    ASSERT_TRUE(journal_->Begin(begin, id).Ok());
    AutoPrintLoop loop(ticks_, Hooks());
    loop.Start("", "", "");
    ticks_.Fire();
    EXPECT_EQ(operations["print-file"], 0);
    const JournalRow row = Newest(ref);
    EXPECT_EQ(row.state, JournalState::NeedsAttention);
    EXPECT_NE(row.reason.find("its print options cannot be read"), std::string::npos) << row.reason;
}

// Working hours: outside them no poll is made, said once with the opening; the first tick
// inside polls; a person's Poll Now polls outside them too; the daily steps run on time.
TEST_F(JournalLoopTest, OutsideTheWorkingHoursNothingIsPolledUntilTheyOpen) {
    auto& s = MainMod::Settings();
    std::vector<std::string> problems;
    s.PollHours = *PollHours::Parse("Mon-Fri 07:30-18:00", problems);
    s.PollPeriod = 5;
    s.CleanUpTime = DateTime::FromTime(2, 0, 0);
    DateTime now = DateTime::FromParts(2026, 12, 11, 18, 0, 0); // Friday, at the closing
    AutoPrintHooks hooks = Hooks();
    int cleanups = 0;
    hooks.cleanup = [&] { ++cleanups; };
    AutoPrintLoop loop(ticks_, std::move(hooks), [&] { return now; });
    listed = {"R1"};
    loop.Start("", "", "");
    const DateTime monday = DateTime::FromParts(2026, 12, 14, 7, 30, 0);
    EXPECT_EQ(loop.NextPoll(), monday);
    ticks_.FireSoon();
    EXPECT_EQ(loop.NextPollText(),
              "Next poll at 07:30:00 on 14/12/26 (working hours: Mon-Fri 07:30-18:00)");
    EXPECT_EQ(operations["search"], 0);
    EXPECT_EQ(Logged("Outside the working hours (Mon-Fri 07:30-18:00): the next poll at 07:30 "
                     "on 14/12/26"),
              1);
    // The weekend, an hour a tick: no poll, nothing more said, the clean-up once a night.
    while (now < monday.AddSeconds(-3600)) {
        now = now.AddSeconds(3600);
        ticks_.Fire();
    }
    EXPECT_EQ(operations["search"], 0);
    EXPECT_EQ(Logged("Outside the working hours"), 1);
    EXPECT_EQ(cleanups, 3);
    now = monday.AddSeconds(-1);
    ticks_.Fire();
    EXPECT_EQ(operations["search"], 0);
    now = monday;
    ticks_.Fire();
    EXPECT_EQ(operations["search"], 1);
    EXPECT_EQ(State("R1"), JournalState::Printed);
    EXPECT_EQ(loop.NextPoll(), monday.AddSeconds(300));
    EXPECT_EQ(loop.NextPollText(), "Next poll at 07:35:00");
    // The evening: the next poll is Tuesday's opening, but a person's poll is made at once.
    now = DateTime::FromParts(2026, 12, 14, 20, 0, 0);
    ticks_.Fire();
    EXPECT_EQ(loop.NextPoll(), monday.AddDays(1));
    loop.PollNow(true);
    EXPECT_EQ(operations["search"], 2);
    loop.PollNow(false);
    EXPECT_EQ(operations["search"], 2);
    loop.Stop();
    EXPECT_EQ(loop.NextPollText(), "");
}

// A document routed to a printer that refuses jobs is not downloaded (the TE keeps it Ready):
// the poll's failure says so once, the other documents print, and it prints once the printer
// takes jobs again. Each printer is asked once a poll.
TEST_F(JournalLoopTest, ADocumentForARoutesPrinterThatRefusesJobsStaysAtTheTe) {
    auto& s = MainMod::Settings();
    std::vector<RouteProblem> problems;
    s.Routes = {*PrintRoutes::Parse("Route1", "DocumentType=POL; Printer=duplex", problems)};
    ASSERT_TRUE(problems.empty());
    AutoPrintHooks hooks = Hooks();
    std::string refusal = "the printer 'duplex' refuses jobs";
    std::vector<std::string> asked;
    hooks.printer_refusal = [&](const std::string& printer) {
        asked.push_back(printer);
        return refusal;
    };
    AutoPrintLoop loop(ticks_, std::move(hooks));
    loop.Start("", "", "");
    types = {{"P1", "POL"}, {"P2", "POL"}, {"O1", "ENDT"}};
    listed = {"P1", "O1", "P2"};
    ticks_.Fire();
    listed = {"P1", "P2"}; // still Ready at the TE
    ticks_.Fire();
    EXPECT_EQ(operations["download"], 1) << "O1 only";
    EXPECT_EQ(State("O1"), JournalState::Printed);
    EXPECT_EQ(asked, (std::vector<std::string>{"duplex", "duplex"})) << "once a poll";
    EXPECT_EQ(Logged("Error: Not printing the documents for duplex: the printer 'duplex' "
                     "refuses jobs"),
              1);
    EXPECT_TRUE(JournalTest::History(*journal_).size() == 1) << "no row of P1 or P2";

    // A row of that printer begun before it refused (its print failed once) spends no attempt
    // while it refuses.
    s.PrintAttempts = 2;
    const int64_t failed = JournalTest::Begin(*journal_, Entry("P3"), "duplex");
    ASSERT_TRUE(journal_->Record(failed, JournalState::Failed, "media-empty").Ok());
    for (int poll = 0; poll < 3; ++poll)
        ticks_.Fire();
    EXPECT_EQ(State("P3"), JournalState::Failed);
    EXPECT_EQ(operations["download"], 1) << "O1's only";
    EXPECT_EQ(operations["print-file"], 1) << "O1's only";

    refusal.clear();
    listed = {"P1", "P2"};
    ticks_.Fire();
    EXPECT_EQ(State("P3"), JournalState::Printed);
    EXPECT_EQ(State("P1"), JournalState::Printed);
    EXPECT_EQ(State("P2"), JournalState::Printed);
    EXPECT_EQ(Newest("P1").printer, "duplex");
    EXPECT_EQ(Logged("Cleared: "), 1);
}

} // namespace
