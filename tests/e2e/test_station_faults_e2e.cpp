// One print station (`lintor --service`, real handlers, te-sim, a CUPS queue of the run's own)
// under the faults an office machine meets beyond a crash: a clock put right after it ran in the
// past, a damaged or read-only journal, a print system that keeps few finished jobs, its session
// bus killed mid-poll, a root folder whose path has blanks and letters beyond ASCII, a stop
// signal while it starts. Each ends with every document printed once, or flagged, and the
// log and the status saying so.
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tesim/TeSimTestSupport.h"
#include "tests/tools/PrivateCups.h"
#include "tests/tools/RunProgram.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class StationFaultsE2e : public ::testing::Test {
protected:
    void Arrange(RunOptions options) {
        options.host_running = false; // the service's own bus has none: pagrin starts one
        run_ = std::make_unique<AutoPrintRun>(options);
        if (!run_->SetupError().empty())
            GTEST_SKIP() << "end-to-end parts not available: " << run_->SetupError();
    }
    bool AllPrinted() const {
        for (const QueuedDocument& doc : run_->ReadyDocuments())
            if (run_->PrintedCount(doc.bytes) < 1)
                return false;
        return true;
    }
    void ExpectEachPrintedOnce() const {
        for (const QueuedDocument& doc : run_->ReadyDocuments())
            EXPECT_EQ(run_->PrintedCount(doc.bytes), 1) << doc.ref;
    }
    std::string Status() const { return run_->RunLintor({"--status"}).out; }
    // Waits until --status holds the text.
    bool StatusSays(const std::string& text, std::chrono::seconds timeout = 90s) const {
        return WaitUntil([&] { return Has(Status(), text); }, timeout);
    }
    std::string Journal() const { return run_->RootDir() + "/journal.db"; }
    std::unique_ptr<AutoPrintRun> run_;
};

// A clock that ran 40 days in the past is put right while documents wait (their prints fail):
// the clean-up that catches up runs once, removes nothing that is not finished, and the waiting
// documents come to need attention, their copies kept, said in the log and the status.
TEST_F(StationFaultsE2e, AClockPutRightFlagsWhatWaitsAndRemovesNothingUnfinished) {
    RunOptions options;
    options.ready = 3;
    options.broken = {0, 1, 2}; // no PDF: every print fails, every document waits
    Arrange(options);
    if (IsSkipped())
        return;
    run_->SetSetting("PrintAttempts", "99");
    run_->SetSetting("DaysToKeepFiles", "30");
    const std::string shim = std::string(LINTOR_TEST_BIN_DIR) + "/clock_shift.so";
    const std::string shift = run_->RootDir() + "/../clock-shift";
    std::ofstream(shift) << -40LL * 86400 << "\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(
        run_->StartService(false, {"LD_PRELOAD=" + shim, "LINTOR_CLOCK_SHIFT_FILE=" + shift,
                                   "ASAN_OPTIONS=verify_asan_link_order=0" +
                                       std::string(asan && *asan ? ":" + std::string(asan) : "")}));
    ASSERT_TRUE(StatusSays("Waiting: 3")) << Status() << run_->LogText();
    const int cleanups = Occurrences(run_->LogText(), "Cleaning up...");

    std::ofstream(shift, std::ios::trunc) << 0 << "\n";
    ASSERT_TRUE(StatusSays("Needs attention: 3")) << Status() << run_->LogText();
    std::this_thread::sleep_for(3s); // a few more polls
    const std::string log = run_->LogText();
    EXPECT_EQ(Occurrences(log, "Cleaning up...") - cleanups, 1) << "once for the 40 days";
    for (const QueuedDocument& doc : run_->ReadyDocuments())
        EXPECT_TRUE(Has(log, "Needs attention: " + doc.ref + ": not printed within 30 days"))
            << doc.ref << "\n"
            << log;
    const std::string status = Status();
    EXPECT_TRUE(Has(status, "Waiting: 0")) << status;
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(run_->RootDir() + "/spool"))
        copies += entry.path().extension() == ".pdf";
    EXPECT_EQ(copies, 3) << "kept for whoever sees to them";
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
}

// A journal with a damaged page is refused at the start (exit 2, saying what and where): it is
// never read as fewer rows than it holds. Put aside, the station starts on a new journal and
// prints what its spool folder holds.
TEST_F(StationFaultsE2e, ADamagedJournalIsRefusedAtTheStart) {
    RunOptions options;
    options.ready = 2;
    Arrange(options);
    if (IsSkipped())
        return;
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(); }, 120s)) << run_->LogText();
    ASSERT_EQ(run_->StopLintor(), 0);
    // A page of the state index overwritten.
    sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(Journal().c_str(), &db), SQLITE_OK);
    ::sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE", nullptr,
                   nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    ::sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'documents_state'",
                         -1, &stmt, nullptr);
    ASSERT_EQ(::sqlite3_step(stmt), SQLITE_ROW);
    const int root = ::sqlite3_column_int(stmt, 0);
    ::sqlite3_finalize(stmt);
    ::sqlite3_close(db);
    {
        std::fstream file(Journal(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(root - 1) * 4096 + 8);
        const std::string junk(64, '\x7f');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const AutoPrintRun::Finished refused = run_->RunLintor({"--service"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(Has(refused.err, "The print journal '" + Journal() + "' is damaged"))
        << refused.err;
    EXPECT_TRUE(WaitUntil([&] { return run_->RunProcesses().empty(); }, 10s));
}

// A journal marked immutable (chattr +i) while the station is stopped: it starts, finds it
// cannot record before anything is downloaded (said once, nothing downloaded, nothing said to
// print), and prints everything once the journal can be written again, without a restart.
TEST_F(StationFaultsE2e, AReadOnlyJournalPrintsNothingUntilItIsWritable) {
    RunOptions options;
    options.ready = 3;
    Arrange(options);
    if (IsSkipped())
        return;
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(
        WaitUntil([&] { return run_->LogText().find("*** STARTED") != std::string::npos; }));
    ASSERT_EQ(run_->StopLintor(), 0);
    ASSERT_EQ(tesim_test::Control(run_->Te(), "requeue").status, 200);
    const std::string err = run_->RootDir() + "/chattr.err";
    if (TestFiles::RunProgram({"chattr", "+i", Journal()}, err).exit_code != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    const size_t before = run_->LogText().size();
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return Has(run_->LogText().substr(before), "read-only"); }, 60s))
        << run_->LogText();
    std::this_thread::sleep_for(4s); // polls go on meanwhile
    std::string log = run_->LogText().substr(before);
    EXPECT_EQ(Occurrences(log, "Error: Not printing: The print journal"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Printing document"), 0) << log;
    EXPECT_EQ(Occurrences(log, "Cleared"), 0) << log;
    EXPECT_EQ(run_->TeRefsWithStatus("R").size(), 3u) << "nothing downloaded";
    TestFiles::RunProgram({"chattr", "-i", Journal()}, err);
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(); }, 120s)) << run_->LogText();
    EXPECT_TRUE(StatusSays("Waiting: 0")) << Status();
    EXPECT_EQ(run_->StopLintor(), 0);
    ExpectEachPrintedOnce();
}

// A print system that keeps only its last few jobs: a poll of more documents than that still
// ends with every row printed (the follower looks between the documents of a poll), none
// needing attention, no copy left.
TEST_F(StationFaultsE2e, APrintSystemThatKeepsFewJobsLosesNoneOfThem) {
    TestFiles::TempDir cups_dir;
    TestFiles::PrivateCups cups(cups_dir.Path() / "cups", 4);
    if (!cups.Started())
        GTEST_SKIP() << "no CUPS server of the test's own: " << cups.StartError();
    const char* shared = std::getenv("CUPS_SERVER");
    const std::string saved = shared ? shared : "";
    ::setenv("CUPS_SERVER", cups.Server().c_str(), 1);
    RunOptions options;
    options.ready = 12;
    Arrange(options);
    if (run_ != nullptr && run_->SetupError().empty()) {
        ASSERT_TRUE(run_->StartService());
        EXPECT_TRUE(WaitUntil([&] { return AllPrinted(); }, 240s)) << run_->LogText();
        EXPECT_TRUE(StatusSays("Waiting: 0", 60s)) << Status();
        const std::string status = Status();
        EXPECT_TRUE(Has(status, "Needs attention: 0")) << status << run_->LogText();
        EXPECT_TRUE(Has(status, "Printed today: 12")) << status;
        EXPECT_EQ(run_->StopLintor(), 0);
        ExpectEachPrintedOnce();
        int copies = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(run_->RootDir() + "/spool", ec))
            copies += entry.path().extension() == ".pdf";
        EXPECT_EQ(copies, 0);
    }
    run_.reset();
    if (saved.empty())
        ::unsetenv("CUPS_SERVER");
    else
        ::setenv("CUPS_SERVER", saved.c_str(), 1);
}

// The station's own session bus killed in the middle of a poll: it is started again before the
// next document, and every document still prints once, none needing attention.
TEST_F(StationFaultsE2e, ItsSessionBusKilledMidPollIsStartedAgain) {
    RunOptions options;
    options.ready = 5;
    Arrange(options);
    if (IsSkipped())
        return;
    ASSERT_EQ(tesim_test::Control(run_->Te(), "GetDocument:slow=1500").status, 200);
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return run_->TotalJobs() >= 1; }, 120s)) << run_->LogText();
    // The station's dbus-daemon: the run's process of that name.
    int killed = 0;
    for (const std::string& process : run_->RunProcesses())
        if (Has(process, "dbus-daemon")) {
            ::kill(std::stoi(process), SIGKILL);
            ++killed;
        }
    ASSERT_EQ(killed, 1) << "the station's own bus";
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(); }, 180s)) << run_->LogText();
    EXPECT_TRUE(StatusSays("Waiting: 0")) << Status();
    EXPECT_TRUE(Has(Status(), "Needs attention: 0")) << Status();
    EXPECT_TRUE(Has(run_->LogText(), "session bus had ended; started again")) << run_->LogText();
    EXPECT_EQ(run_->StopLintor(), 0);
    ExpectEachPrintedOnce();
    EXPECT_TRUE(WaitUntil([&] { return run_->RunProcesses().empty(); }, 10s));
}

// A root folder whose path holds blanks, a comma and letters beyond ASCII runs as a service
// (its private bus's address is escaped as D-Bus wants it).
TEST_F(StationFaultsE2e, ARootFolderWithBlanksAndLettersRunsAsAService) {
    RunOptions options;
    options.ready = 2;
    options.root_name = "Büro Drucker, 2";
    Arrange(options);
    if (IsSkipped())
        return;
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(); }, 120s))
        << run_->LintorErrors() << run_->LogText();
    EXPECT_EQ(run_->StopLintor(), 0);
    ExpectEachPrintedOnce();
    EXPECT_TRUE(WaitUntil([&] { return run_->RunProcesses().empty(); }, 10s));
}

// A stop signal while the station starts (a service manager that changes its mind) ends it
// cleanly: status 0 once it runs its own code (before that, the signal's own end, with nothing
// started), nothing left running, its private bus included.
TEST_F(StationFaultsE2e, AStopSignalWhileItStartsEndsItCleanly) {
    RunOptions options;
    options.ready = 1;
    Arrange(options);
    if (IsSkipped())
        return;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const size_t logged = run_->LogText().size();
        ASSERT_TRUE(run_->StartService());
        // Half the rounds at once, the others as soon as it has started its bus and its log.
        if (round % 2 == 1) {
            ASSERT_TRUE(WaitUntil(
                [&] { return Has(run_->LogText().substr(logged), "Running as a service"); }, 30s));
        }
        run_->SignalLintor(SIGTERM);
        const int status = run_->StopLintor(30s);
        if (round % 2 == 1) {
            EXPECT_EQ(status, 0) << run_->LintorErrors();
        } else {
            EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
        }
        EXPECT_TRUE(WaitUntil([&] { return run_->RunProcesses().empty(); }, 10s))
            << ::testing::PrintToString(run_->RunProcesses());
    }
}

} // namespace
