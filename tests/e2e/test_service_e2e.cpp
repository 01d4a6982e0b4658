// lintor as a print station's service: the real program with --service, started with no display,
// no session bus and no display plugin in its environment, as a service manager starts it; its
// handlers, its private bus and the PDF host it starts, te-sim and a CUPS queue of the run's own.
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tesim/TeSimTestSupport.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace e2e;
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
    ASSERT_EQ(tesim_test::Control(run_->Te(), "reset").status, 200);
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
    EXPECT_TRUE(Has(bad.err, "Error: Invalid Varnel Transaction Engine URL.")) << bad.err;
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
    EXPECT_EQ(run_->StopLintor(), 0);
    for (const QueuedDocument& doc : run_->ReadyDocuments())
        EXPECT_EQ(run_->PrintedCount(doc.bytes), 1) << doc.ref;
    EXPECT_EQ(run_->TotalJobs(), 3);
    EXPECT_TRUE(Has(run_->LogText(), "again: it was not downloaded")) << run_->LogText();
    const AutoPrintRun::Finished status = run_->RunLintor({"--status"});
    EXPECT_TRUE(Has(status.out, "Waiting: 0")) << status.out;
    EXPECT_TRUE(Has(status.out, "Needs attention: 0")) << status.out;
}

} // namespace
