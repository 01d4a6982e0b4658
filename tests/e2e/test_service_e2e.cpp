// lintor as a print station's service: the real program with --service, started with no display,
// no session bus and no display plugin in its environment, as a service manager starts it; its
// handlers, its private bus and the PDF host it starts, te-sim and a CUPS queue of the run's own.
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tesim/TeSimTestSupport.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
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

class ServiceE2e : public ::testing::Test {
protected:
    void Arrange(int ready) {
        RunOptions options;
        options.ready = ready;
        options.host_running = false; // the service's own bus has none: pagrin starts one
        run_ = std::make_unique<AutoPrintRun>(options);
        if (!run_->SetupError().empty())
            GTEST_SKIP() << "end-to-end parts not available: " << run_->SetupError();
    }
    bool AllPrinted(int times) const {
        for (const QueuedDocument& doc : run_->ReadyDocuments())
            if (run_->PrintedCount(doc.bytes) < times)
                return false;
        return true;
    }
    // Waits until --status says no document is waiting (the station records each print once
    // the print system has completed it); `status` is its last output.
    bool NothingWaiting(std::string& status) const {
        return WaitUntil(
            [&] {
                status = run_->RunLintor({"--status"}).out;
                return Has(status, "Waiting: 0");
            },
            60s);
    }
    std::unique_ptr<AutoPrintRun> run_;
};

// Every Ready document printed once, byte for byte; a second instance refused while it runs
// (service or window, either order); SIGHUP moves it to a second queue between polls; SIGTERM
// ends it cleanly with nothing left running, its private bus and the PDF host included.
TEST_F(ServiceE2e, AStationWithoutDisplayOrBusPrintsEachDocumentOnceAndStopsCleanly) {
    Arrange(4);
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(1); }, 120s))
        << run_->LintorErrors() << run_->LogText();
    for (const QueuedDocument& doc : run_->ReadyDocuments())
        EXPECT_EQ(run_->PrintedCount(doc.bytes), 1) << doc.ref;
    EXPECT_EQ(run_->TotalJobs(), 4);
    // Every log line also reaches standard error, where a service manager's journal keeps it.
    EXPECT_TRUE(Has(run_->LintorErrors(), "Printing document " + run_->ReadyDocuments()[0].ref))
        << run_->LintorErrors();

    const AutoPrintRun::Finished status = run_->RunLintor({"--status"});
    EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
    EXPECT_TRUE(Has(status.out, "Auto-print loop: running")) << status.out;
    EXPECT_TRUE(Has(status.out, "Printed today: 4")) << status.out;
    EXPECT_TRUE(Has(status.out, "Next poll: ")) << status.out;

    for (const char* mode : {"--service", ""}) {
        SCOPED_TRACE(*mode ? mode : "window");
        // The window shows its refusal in a box too: it is ended once it has said why.
        const AutoPrintRun::Finished second =
            *mode ? run_->RunLintor({mode})
                  : run_->RunLintor({}, {"QT_QPA_PLATFORM=offscreen"}, 5s,
                                    "Another lintor is running");
        EXPECT_NE(second.exit_code, 0);
        EXPECT_TRUE(Has(second.err, "Another lintor is running on this root folder")) << second.err;
    }

    // SIGHUP: the next polls print on the second queue (the first one refuses jobs from now on,
    // so a print there would not happen).
    const std::string second_queue = run_->AddSecondQueue();
    ASSERT_FALSE(second_queue.empty());
    ASSERT_TRUE(run_->QueueCommand("cupsreject"));
    run_->SetSetting("PrinterName", second_queue);
    run_->SignalLintor(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return Has(run_->LogText(), "printer " + second_queue); }, 30s))
        << run_->LogText();
    ASSERT_EQ(tesim_test::Control(run_->Te(), "requeue").status, 200);
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(2); }, 120s)) << run_->LogText();
    EXPECT_EQ(run_->TotalJobs(), 8);

    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
    const std::string log = run_->LogText();
    const size_t stopped = log.find("*** STOPPED");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find("*** EXIT", stopped), std::string::npos) << log;
    EXPECT_TRUE(WaitUntil([&] { return run_->RunProcesses().empty(); }, 10s))
        << "left behind by the service:\n"
        << ::testing::PrintToString(run_->RunProcesses());
    const AutoPrintRun::Finished after = run_->RunLintor({"--status"});
    EXPECT_EQ(after.exit_code, 3) << after.out;
    EXPECT_TRUE(Has(after.out, "Auto-print loop: not running")) << after.out;
}

// A loop killed outright leaves no lock behind: --status says so and a new one starts. A
// start-up that cannot go on ends with status 2 and says why on standard error. The window
// first, then a service: the service is refused.
TEST_F(ServiceE2e, AKilledStationCanBeStartedAgainAndAStartUpFailureEndsWithStatus2) {
    Arrange(1);
    ASSERT_TRUE(run_->StartLintor());
    ASSERT_TRUE(WaitUntil([&] { return run_->RunLintor({"--status"}).exit_code == 0; }, 30s));
    const AutoPrintRun::Finished refused = run_->RunLintor({"--service"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(Has(refused.err, "Another lintor is running on this root folder")) << refused.err;
    EXPECT_EQ(run_->StopLintor(), 0);

    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(1); }, 120s)) << run_->LintorErrors();
    run_->SignalLintor(SIGKILL);
    EXPECT_EQ(run_->StopLintor(10s), 128 + SIGKILL);
    const AutoPrintRun::Finished status = run_->RunLintor({"--status"});
    EXPECT_EQ(status.exit_code, 3) << status.out;
    ASSERT_TRUE(run_->StartService());
    EXPECT_TRUE(WaitUntil([&] { return Has(run_->LogText(), "Running as a service"); }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return run_->RunLintor({"--status"}).exit_code == 0; }, 30s));
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();

    // A TE URL that cannot be used.
    run_->SetSetting("Host", "http://127.0.0.1/not/the/servlet");
    const AutoPrintRun::Finished bad = run_->RunLintor({"--service"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(Has(bad.err, "Lintor.ini: Host=http://127.0.0.1/not/the/servlet: not a TE URL"))
        << bad.err;
    EXPECT_TRUE(WaitUntil([&] { return run_->RunProcesses().empty(); }, 10s));
}

// The station killed outright while the TE is answering a GetDocument (the document is marked
// Downloaded there from now on, and no copy reached the disk): the journal holds it as
// "downloading", so the next run fetches it again and prints it; every document prints once.
TEST_F(ServiceE2e, AStationKilledMidDownloadPrintsThatDocumentOnceAfterItsRestart) {
    Arrange(3);
    ASSERT_EQ(tesim_test::Control(run_->Te(), "GetDocument:slow=4000").status, 200);
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return !run_->GetDocumentTransfer(false).empty(); }, 60s))
        << run_->LintorErrors();
    // The station and everything it started end at once, as in a power cut.
    run_->SignalLintor(SIGKILL);
    EXPECT_EQ(run_->StopLintor(10s), 128 + SIGKILL);
    for (const std::string& process : run_->RunProcesses())
        ::kill(std::stoi(process), SIGKILL);
    EXPECT_EQ(run_->TotalJobs(), 0);

    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(1); }, 120s))
        << run_->LintorErrors() << run_->LogText();
    // The station records each print once the print system has completed it.
    std::string status;
    EXPECT_TRUE(NothingWaiting(status)) << status;
    EXPECT_TRUE(Has(status, "Needs attention: 0")) << status;
    EXPECT_EQ(run_->StopLintor(), 0);
    for (const QueuedDocument& doc : run_->ReadyDocuments())
        EXPECT_EQ(run_->PrintedCount(doc.bytes), 1) << doc.ref;
    EXPECT_EQ(run_->TotalJobs(), 3);
    EXPECT_TRUE(Has(run_->LogText(), "again: it was not downloaded")) << run_->LogText();
}

// The station killed outright (with everything it started, as in a power cut) at each point of
// a print, then started again: every Ready document reaches the printer exactly once, and the
// journal ends with nothing waiting. The print handler is wrapped in a script that marks the
// point and waits there; a stopped queue keeps a released job from completing.
struct CrashCase {
    const char* name;
    // The print handler's wrapper: "before" waits before the real handler runs (nothing sent
    // yet), "after" once it has made its held jobs (their ids not yet recorded); empty: the
    // real handler.
    const char* wrap;
    // The queue stopped before the start (a released job waits there) and started after the
    // restart.
    bool stop_queue;
    // Kill the print handler only (the station lives on) instead of the station.
    bool kill_handler;
};

class ServiceCrashE2e : public ServiceE2e, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(ServiceCrashE2e, EveryDocumentPrintsOnceAfterAKillAtThisPoint) {
    const CrashCase& c = GetParam();
    Arrange(3);
    const std::string root = run_->RootDir();
    const std::string handler = root + "/pagrin";
    const std::string real = fs::read_symlink(handler).string();
    const std::string marker = root + "/at-the-point";
    if (*c.wrap) {
        fs::remove(handler);
        const std::string wait = "touch '" + marker + "'; sleep 60";
        std::ofstream(handler) << "#!/bin/sh\n"
                               << (std::string(c.wrap) == "before" ? wait + "\n" : "") << "'"
                               << real << "' \"$@\"\nrc=$?\n"
                               << (std::string(c.wrap) == "after" ? wait + "\n" : "")
                               << "exit $rc\n";
        fs::permissions(handler, fs::perms::owner_all);
    }
    if (c.stop_queue) {
        ASSERT_TRUE(run_->QueueCommand("cupsdisable"));
    }
    ASSERT_TRUE(run_->StartService());
    if (*c.wrap) {
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }, 60s)) << run_->LintorErrors();
    } else {
        // Released to a stopped queue: the job is recorded and waits there.
        ASSERT_TRUE(WaitUntil([&] { return Has(run_->LogText(), "Printing document"); }, 60s));
        std::this_thread::sleep_for(3s);
    }
    if (c.kill_handler) {
        for (const std::string& process : run_->RunProcesses())
            if (Has(process, "/pagrin "))
                ::kill(std::stoi(process), SIGKILL);
    } else {
        run_->SignalLintor(SIGKILL);
        EXPECT_EQ(run_->StopLintor(10s), 128 + SIGKILL);
        for (const std::string& process : run_->RunProcesses())
            ::kill(std::stoi(process), SIGKILL);
    }
    // The real handler from now on.
    fs::remove(marker);
    fs::remove(handler);
    fs::create_symlink(real, handler);
    if (!c.kill_handler) {
        ASSERT_TRUE(run_->StartService());
    }
    if (c.stop_queue) {
        ASSERT_TRUE(run_->QueueCommand("cupsenable"));
    }

    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(1); }, 120s))
        << run_->LintorErrors() << run_->LogText();
    std::string status;
    EXPECT_TRUE(NothingWaiting(status)) << status << run_->LogText();
    EXPECT_TRUE(Has(status, "Needs attention: 0")) << status;
    // A moment for a second print that should not come.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(run_->StopLintor(), 0);
    for (const QueuedDocument& doc : run_->ReadyDocuments())
        EXPECT_EQ(run_->PrintedCount(doc.bytes), 1) << doc.ref << "\n" << run_->LogText();
    EXPECT_EQ(run_->TotalJobs(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ServiceCrashE2e,
    ::testing::Values(CrashCase{"StationBeforeThePrintHandlerSends", "before", false, false},
                      CrashCase{"StationWithJobsHeldButNotRecorded", "after", false, false},
                      CrashCase{"StationWithAReleasedJobWaiting", "", true, false},
                      CrashCase{"PrintHandlerBeforeItSends", "before", false, true},
                      CrashCase{"PrintHandlerWithJobsHeld", "after", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The printer side: a queue stopped after it took the jobs (they wait past the limit, are
// withdrawn and fail with the printer's reason, and the next polls print them again from their
// stored copies once the queue runs) and a printer whose socket refuses (CUPS keeps trying: the
// wait is told with the printer's message, and each job prints once the printer answers).
struct PrinterCase {
    const char* name;
    bool stop_queue;  // else the queue's device refuses connections
    const char* told; // what the log says of the failure
};

class ServicePrinterE2e : public ServiceE2e, public ::testing::WithParamInterface<PrinterCase> {};

TEST_P(ServicePrinterE2e, AFailedPrintIsLoggedWithTheReasonAndPrintedOnceWhenThePrinterIsBack) {
    const PrinterCase& c = GetParam();
    Arrange(2);
    run_->SetSetting("PrinterWaitLimit", "3");
    run_->SetSetting("PrintAttempts", "99");
    if (c.stop_queue) {
        ASSERT_TRUE(run_->QueueCommand("cupsdisable", {"-r", "Paper jam in tray 2"}));
    } else {
        // Port 9 (discard) has nobody listening on loopback: the connection is refused.
        ASSERT_TRUE(run_->SetQueueDevice("socket://127.0.0.1:9"));
    }
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return Has(run_->LogText(), c.told); }, 90s)) << run_->LogText();
    EXPECT_EQ(run_->TotalJobs(), 0);
    if (c.stop_queue) {
        ASSERT_TRUE(run_->QueueCommand("cupsenable"));
    } else {
        ASSERT_TRUE(run_->SetQueueDevice(""));
    }
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(1); }, 120s))
        << run_->LintorErrors() << run_->LogText();
    std::string status;
    EXPECT_TRUE(NothingWaiting(status)) << status;
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(run_->StopLintor(), 0);
    for (const QueuedDocument& doc : run_->ReadyDocuments())
        EXPECT_EQ(run_->PrintedCount(doc.bytes), 1) << doc.ref << "\n" << run_->LogText();
    EXPECT_TRUE(Has(run_->LogText(), c.stop_queue ? "again (attempt 2 of 99)" : "   Waiting: "))
        << run_->LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Printers, ServicePrinterE2e,
    ::testing::Values(PrinterCase{"QueueStoppedPastTheLimit", true, "not printed within 3 seconds"},
                      PrinterCase{"SocketRefusing", false,
                                  "The printer may not exist or is unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
