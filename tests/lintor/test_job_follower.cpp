// The job follower against the real print system of the test services: jobs created held on a
// queue of the test's own (with the recording printer behind it), then released, completed,
// cancelled by someone else, forgotten, or left waiting on a stopped queue.
#include "common/Process.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/JobFollower.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "platform/Printers.h"
#include "tests/lintor/JournalTestSupport.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class JobFollowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MainMod::Settings();
        const char* shared = std::getenv("LINTOR_TEST_PRINTER");
        ASSERT_NE(shared, nullptr) << "run through tests/services/run";
        std::string port;
        for (const Printers::Printer& p : Printers::List())
            if (p.device == shared)
                port = p.port;
        ASSERT_FALSE(port.empty());
        // A queue of the test's own, so stopping it holds up no other test.
        queue_ = "lintor-follow-" + std::to_string(::getpid());
        Admin({"lpadmin", "-p", queue_, "-E", "-v", port});
        journal_ = std::make_unique<SqliteJournal>(dir_.File("journal.db"));
    }
    void TearDown() override {
        TestFiles::RunProgram({"lpadmin", "-x", queue_}, dir_.File("admin.err"));
        MainMod::Settings() = saved_;
    }
    void Admin(const std::vector<std::string>& argv) {
        const std::string err = dir_.File("admin.err");
        ASSERT_EQ(TestFiles::RunProgram(argv, err).exit_code, 0) << TestFiles::ReadAll(err);
    }
    // A submitted row whose print of `bytes` is `copies` jobs, created held; their ids
    // recorded.
    int64_t Submit(const std::string& bytes, int copies, std::vector<int>& jobs) {
        const std::string copy = dir_.File("copy-" + std::to_string(++rows_) + ".pdf");
        std::ofstream(copy) << bytes;
        std::string ids;
        DocumentEntry entry;
        entry.text[DocumentEntry::DocumentRef] = "REF-" + std::to_string(rows_);
        const int64_t id = JournalTest::Begin(*journal_, entry, queue_, copies);
        EXPECT_TRUE(journal_->RecordStored(id, copy, "").Ok());
        EXPECT_TRUE(journal_->RecordSubmitted(id).Ok());
        for (int i = 0; i < copies; ++i) {
            jobs.push_back(Printers::PrintFile(queue_, copy, fs::path(copy).filename().string(),
                                               Printers::kDefaultPrintTimeout, true));
            ids += (ids.empty() ? "" : " ") + std::to_string(jobs.back());
        }
        EXPECT_TRUE(journal_->RecordJobs(id, ids).Ok());
        return id;
    }
    JobFollower Follower() {
        return JobFollower(
            *journal_, [this](const std::string& m, bool) { lines_.push_back(m); },
            [this] { return now_; });
    }
    // Follows until the row is no longer submitted, or the time is up.
    JournalRow FollowToEnd(JobFollower& follower, int64_t id, std::chrono::seconds timeout = 30s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (JournalTest::Row(*journal_, id).state == JournalState::Submitted &&
               std::chrono::steady_clock::now() < end) {
            follower.Follow();
            std::this_thread::sleep_for(100ms);
        }
        return JournalTest::Row(*journal_, id);
    }
    static std::string Bytes(const char* tag) {
        return "%PDF-1.4 follow " + std::string(tag) + " " + std::to_string(::getpid());
    }

    TestFiles::TempDir dir_;
    MainMod::ProgramSettings saved_;
    std::string queue_;
    std::unique_ptr<SqliteJournal> journal_;
    std::vector<std::string> lines_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    int rows_ = 0;
};

// Jobs recorded but never released (the program ended in between) are released at the first
// look, and the row is printed once the print system completed both copies: the copy goes.
TEST_F(JobFollowerTest, HeldJobsAreReleasedAndTheRowIsPrintedWhenTheyComplete) {
    const std::string bytes = Bytes("held");
    std::vector<int> jobs;
    const int64_t id = Submit(bytes, 2, jobs);
    JobFollower follower = Follower();
    const JournalRow row = FollowToEnd(follower, id);
    EXPECT_EQ(row.state, JournalState::Printed) << row.reason;
    EXPECT_FALSE(row.printed_at.empty());
    EXPECT_FALSE(fs::exists(row.stored_path));
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 2), 2);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 2) << "each copy once";
    EXPECT_FALSE(follower.Follow()) << "nothing left to follow";
    EXPECT_FALSE(follower.Following());
}

// What the print system says of a job that did not print: cancelled by someone else (the
// other copy is withdrawn), or not known at all (it may have printed: needs attention).
TEST_F(JobFollowerTest, ACancelledOrUnknownJobIsNotCountedAsPrinted) {
    std::vector<int> jobs;
    Admin({"cupsdisable", queue_});
    const int64_t cancelled = Submit(Bytes("cancelled"), 2, jobs);
    Admin({"cancel", std::to_string(jobs[0])});
    const int64_t unknown = JournalTest::Begin(*journal_, DocumentEntry(), queue_, 1);
    ASSERT_TRUE(journal_->RecordStored(unknown, dir_.File("unknown.pdf"), "").Ok());
    ASSERT_TRUE(journal_->RecordSubmitted(unknown).Ok());
    ASSERT_TRUE(journal_->RecordJobs(unknown, "987654").Ok());

    JobFollower follower = Follower();
    EXPECT_TRUE(follower.Follow());
    const JournalRow failed = JournalTest::Row(*journal_, cancelled);
    EXPECT_EQ(failed.state, JournalState::Failed);
    EXPECT_NE(failed.reason.find("cancelled"), std::string::npos) << failed.reason;
    EXPECT_EQ(Printers::Job(jobs[1]).state, Printers::JobStatus::Cancelled)
        << "the other copy is withdrawn";
    const JournalRow attention = JournalTest::Row(*journal_, unknown);
    EXPECT_EQ(attention.state, JournalState::NeedsAttention);
    EXPECT_NE(attention.reason.find("may have printed"), std::string::npos) << attention.reason;
    EXPECT_TRUE(fs::exists(failed.stored_path)) << "kept for the retry";
}

// A job waiting on a stopped queue is followed without an end until the limit: then it is
// withdrawn and the row failed with the printer's state, so the retry cannot print it twice.
// Before the limit, a printer that starts again lets it print.
TEST_F(JobFollowerTest, AJobWaitingOnAStoppedQueuePastTheLimitIsWithdrawnAndFailed) {
    MainMod::Settings().PrinterWaitLimit = 60;
    Admin({"cupsdisable", "-r", "Paper jam in tray 2", queue_});
    const std::string bytes = Bytes("stopped");
    std::vector<int> jobs;
    const int64_t id = Submit(bytes, 1, jobs);
    JobFollower follower = Follower();
    // What the window's notifications hear: the end of each print, and the stopped printer.
    std::vector<std::pair<JournalState, std::string>> ended;
    follower.OnEnded([&](JournalState state, const std::string& stopped) {
        ended.emplace_back(state, stopped);
    });
    EXPECT_FALSE(follower.Follow()) << "the first look releases the held job";
    EXPECT_FALSE(follower.Follow()) << "the wait on the stopped queue starts";
    now_ += 59s;
    EXPECT_FALSE(follower.Follow());
    EXPECT_EQ(JournalTest::Row(*journal_, id).state, JournalState::Submitted);
    now_ += 2s;
    EXPECT_TRUE(follower.Follow());
    const JournalRow row = JournalTest::Row(*journal_, id);
    EXPECT_EQ(row.state, JournalState::Failed);
    EXPECT_NE(row.reason.find("not printed within 60 seconds"), std::string::npos) << row.reason;
    EXPECT_NE(row.reason.find("is stopped"), std::string::npos) << row.reason;
    EXPECT_NE(row.reason.find("Paper jam in tray 2"), std::string::npos) << row.reason;
    EXPECT_EQ(Printers::Job(jobs[0]).state, Printers::JobStatus::Cancelled);
    EXPECT_EQ(ended,
              (std::vector<std::pair<JournalState, std::string>>{{JournalState::Failed, queue_}}));
    Admin({"cupsenable", queue_});
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 0) << "a withdrawn job printed";

    // Stopped for less than the limit: it prints once the queue runs again.
    Admin({"cupsdisable", queue_});
    const std::string later = Bytes("restarted");
    std::vector<int> more;
    const int64_t second = Submit(later, 1, more);
    follower.Watch(); // as the program does with each print it submits
    EXPECT_FALSE(follower.Follow());
    EXPECT_FALSE(follower.Follow());
    now_ += 30s;
    EXPECT_FALSE(follower.Follow());
    Admin({"cupsenable", queue_});
    EXPECT_EQ(FollowToEnd(follower, second).state, JournalState::Printed);
    EXPECT_EQ(PrinterSpool::WaitForJobs(later, 1), 1);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1], (std::pair<JournalState, std::string>{JournalState::Printed, ""}));
}

// A request the PDF host finished after its caller was gone leaves a second held job of the same
// title: once the row is printed it is withdrawn, so that nobody releasing it prints the
// document again.
TEST_F(JobFollowerTest, AStrayHeldJobOfTheSameTitleIsWithdrawnOnceTheRowIsPrinted) {
    const std::string bytes = Bytes("stray");
    std::vector<int> jobs;
    const int64_t id = Submit(bytes, 1, jobs);
    const std::string copy = JournalTest::Row(*journal_, id).stored_path;
    const int stray = Printers::PrintFile(queue_, copy, fs::path(copy).filename().string(),
                                          Printers::kDefaultPrintTimeout, true);
    JobFollower follower = Follower();
    EXPECT_EQ(FollowToEnd(follower, id).state, JournalState::Printed);
    EXPECT_EQ(Printers::Job(stray).state, Printers::JobStatus::Cancelled);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 1) << "printed once";
}

TEST(JobIds, OnlyJobNumbersAreTaken) {
    EXPECT_EQ(ParseJobIds("12 13"), (std::vector<int>{12, 13}));
    EXPECT_EQ(ParseJobIds("  7\t8 "), (std::vector<int>{7, 8}));
    EXPECT_EQ(ParseJobIds("0 -3 x1 4; 99999999999 5"), (std::vector<int>{5}));
    EXPECT_TRUE(ParseJobIds("").empty());
}

} // namespace
