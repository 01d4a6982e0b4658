// The auto-print loop end to end, as an office runs it unattended: real lintor, carrow, pagrin,
// PDF host, te-sim and CUPS; what a user would check afterwards (the printer's output, the TE's
// statuses, the log file, the temp folder, the processes), first on a clean run and then with
// one fault at a time.
#include "tests/e2e/AutoPrintRun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using e2e::AutoPrintRun;
using e2e::QueuedDocument;
using e2e::RunOptions;
using e2e::WaitUntil;

int CountMessage(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// The position of the first message equal to `message`; -1 when there is none.
int IndexOf(const std::vector<std::string>& messages, const std::string& message) {
    const auto it = std::find(messages.begin(), messages.end(), message);
    return it == messages.end() ? -1 : static_cast<int>(it - messages.begin());
}

// The document's attempt is followed by the line that names its failure.
bool NamedAsFailed(const std::vector<std::string>& messages, const std::string& ref) {
    const int at = IndexOf(messages, "Printing document " + ref);
    return at >= 0 && at + 1 < static_cast<int>(messages.size()) &&
           StartsWith(messages[at + 1], "   Error: ");
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class AutoPrintE2e : public ::testing::Test {
protected:
    void Arrange(const RunOptions& options) {
        options_ = options;
        run_ = std::make_unique<AutoPrintRun>(options);
        ASSERT_EQ(run_->SetupError(), "");
    }

    bool AllGoodDocumentsPrinted() const {
        for (const QueuedDocument& doc : run_->ReadyDocuments())
            if (!IsBroken(doc) && run_->PrintedCount(doc.bytes) < options_.copies)
                return false;
        return true;
    }

    bool IsBroken(const QueuedDocument& doc) const {
        const auto& docs = run_->Documents();
        for (const int i : options_.broken)
            if (docs[static_cast<size_t>(i)].ref == doc.ref)
                return true;
        return false;
    }

    int PrintingLines() const {
        int n = 0;
        for (const std::string& m : run_->LogMessages())
            n += StartsWith(m, "Printing document ") ? 1 : 0;
        return n;
    }

    // Lets the loop poll a few more times (nothing may print twice), then stops lintor with
    // SIGTERM and checks the end a user sees: exit 0, the log's frame lines, an empty temp
    // folder, no process of the run left once the session bus has gone.
    void StopAndCheckEnd() {
        std::this_thread::sleep_for(2500ms);
        ASSERT_EQ(run_->StopLintor(), 0) << "lintor did not end cleanly on SIGTERM";

        const std::vector<std::string> messages = run_->LogMessages();
        const int started = IndexOf(messages, "*** STARTED");
        const int stopped = IndexOf(messages, "*** STOPPED");
        const int exit = IndexOf(messages, "*** EXIT");
        EXPECT_GE(started, 0) << run_->LogText();
        EXPECT_GT(stopped, started) << run_->LogText();
        EXPECT_GT(exit, stopped) << run_->LogText();
        for (int i = 0; i < static_cast<int>(messages.size()); ++i) {
            if (StartsWith(messages[i], "Printing document ")) {
                EXPECT_TRUE(i > started && i < stopped) << messages[i];
            }
        }

        EXPECT_EQ(run_->TempFiles(), std::vector<std::string>{});

        // The PDF host stays for later prints while its session lasts; nothing else may.
        for (const std::string& process : run_->RunProcesses())
            EXPECT_NE(process.find("/pdfhost"), std::string::npos)
                << "left behind by lintor: " << process;
        run_->StopBus();
        EXPECT_TRUE(WaitUntil([&] { return run_->RunProcesses().empty(); }, 10s))
            << "left behind after the session ended:\n"
            << Joined(run_->RunProcesses());
    }

    // Every Ready document was handed over (the TE now lists it as Downloaded) and either
    // reached the printer in exactly the copies asked for, byte for byte, or is named in the log
    // as failed; nothing printed twice, and nothing else printed.
    void CheckEveryDocumentAccountedFor() {
        const std::vector<std::string> messages = run_->LogMessages();
        std::vector<std::string> expected_downloaded;
        int expected_jobs = 0;
        for (const QueuedDocument& doc : run_->Documents()) {
            const int printed = run_->PrintedCount(doc.bytes);
            const int attempts = CountMessage(messages, "Printing document " + doc.ref);
            if (doc.status != "R") {
                EXPECT_EQ(printed, 0) << doc.ref << " (status " << doc.status << ") was printed";
                EXPECT_EQ(attempts, 0) << doc.ref << " (status " << doc.status << ")";
                if (doc.status == "D")
                    expected_downloaded.push_back(doc.ref);
                continue;
            }
            expected_downloaded.push_back(doc.ref);
            // An attempt that failed before the TE handed the document over is tried again
            // at the next poll; one that failed after it is named in the log.
            EXPECT_GE(attempts, 1) << doc.ref << "\n" << run_->LogText();
            if (printed == options_.copies) {
                expected_jobs += printed;
            } else {
                EXPECT_EQ(printed, 0) << doc.ref << " printed " << printed << " times";
                EXPECT_TRUE(NamedAsFailed(messages, doc.ref))
                    << doc.ref << " neither printed nor named as failed\n"
                    << run_->LogText();
            }
        }
        EXPECT_EQ(run_->TotalJobs(), expected_jobs) << "jobs at the printer that are no document";
        std::sort(expected_downloaded.begin(), expected_downloaded.end());
        EXPECT_EQ(run_->TeRefsWithStatus("R"), std::vector<std::string>{});
        EXPECT_EQ(run_->TeRefsWithStatus("D"), expected_downloaded);
    }

    RunOptions options_;
    std::unique_ptr<AutoPrintRun> run_;
};

TEST_F(AutoPrintE2e, EveryReadyDocumentPrintsOnceInItsCopies) {
    RunOptions options;
    options.ready = 10;
    options.copies = 2;
    Arrange(options);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_->StartLintor());
    ASSERT_TRUE(WaitUntil([&] { return AllGoodDocumentsPrinted(); }, 120s)) << run_->LogText();
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "lintor start to the last of 10 documents x 2 copies at the printer: " << seconds
              << " s\n";

    StopAndCheckEnd();
    CheckEveryDocumentAccountedFor();
    for (const QueuedDocument& doc : run_->ReadyDocuments())
        EXPECT_EQ(run_->PrintedCount(doc.bytes), 2) << doc.ref;
    EXPECT_EQ(run_->TotalJobs(), 20);
    EXPECT_EQ(run_->TeRefsWithStatus("N"), std::vector<std::string>{run_->Documents()[10].ref});
}

// The TE answers the first poll's request with a servlet container's error page: the poll's
// failure is logged and the next poll prints.
TEST_F(AutoPrintE2e, TeDownForOnePoll) {
    RunOptions options;
    options.ready = 4;
    Arrange(options);
    ASSERT_EQ(tesim_test::Control(run_->Te(), "html500").status, 200);
    ASSERT_TRUE(run_->StartLintor());
    ASSERT_TRUE(WaitUntil([&] { return AllGoodDocumentsPrinted(); }, 60s)) << run_->LogText();
    StopAndCheckEnd();
    CheckEveryDocumentAccountedFor();
    const std::vector<std::string> messages = run_->LogMessages();
    const auto error = std::find_if(messages.begin(), messages.end(),
                                    [](const std::string& m) { return StartsWith(m, "Error: "); });
    const auto first_print =
        std::find_if(messages.begin(), messages.end(),
                     [](const std::string& m) { return StartsWith(m, "Printing document "); });
    EXPECT_TRUE(error < first_print) << "the missed poll is not logged\n" << run_->LogText();
}

TEST_F(AutoPrintE2e, SessionLapsesMidRun) {
    RunOptions options;
    options.ready = 6;
    Arrange(options);
    ASSERT_TRUE(run_->StartLintor());
    ASSERT_TRUE(WaitUntil([&] { return run_->TotalJobs() >= 1; }, 60s)) << run_->LogText();
    ASSERT_EQ(tesim_test::Control(run_->Te(), "end-sessions").status, 200);
    ASSERT_TRUE(WaitUntil([&] { return AllGoodDocumentsPrinted(); }, 60s)) << run_->LogText();
    StopAndCheckEnd();
    EXPECT_GE(run_->TeLogins(), 2) << "no new login after the session lapsed";
    CheckEveryDocumentAccountedFor();
}

TEST_F(AutoPrintE2e, OneDocumentFailsToPrint) {
    RunOptions options;
    options.ready = 4;
    options.broken = {1};
    Arrange(options);
    ASSERT_TRUE(run_->StartLintor());
    ASSERT_TRUE(WaitUntil([&] { return AllGoodDocumentsPrinted(); }, 60s)) << run_->LogText();
    StopAndCheckEnd();
    CheckEveryDocumentAccountedFor();
    const std::string& broken = run_->Documents()[1].ref;
    EXPECT_TRUE(NamedAsFailed(run_->LogMessages(), broken)) << run_->LogText();
    EXPECT_EQ(run_->PrintedCount(run_->Documents()[1].bytes), 0);
}

TEST_F(AutoPrintE2e, PdfHostNotRunningAtTheStart) {
    RunOptions options;
    options.ready = 4;
    options.host_running = false;
    Arrange(options);
    ASSERT_TRUE(run_->RunProcesses().empty());
    ASSERT_TRUE(run_->StartLintor());
    ASSERT_TRUE(WaitUntil([&] { return AllGoodDocumentsPrinted(); }, 60s)) << run_->LogText();
    const auto processes = run_->RunProcesses();
    EXPECT_TRUE(std::any_of(processes.begin(), processes.end(),
                            [](const std::string& p) { return p.find("/pdfhost") != p.npos; }))
        << "no PDF host was started:\n"
        << Joined(processes);
    StopAndCheckEnd();
    CheckEveryDocumentAccountedFor();
}

TEST_F(AutoPrintE2e, PrinterQueueStoppedForAWhile) {
    RunOptions options;
    options.ready = 4;
    Arrange(options);
    ASSERT_TRUE(run_->QueueCommand("cupsdisable"));
    ASSERT_TRUE(run_->StartLintor());
    // The documents are handed to the stopped queue, which holds them.
    ASSERT_TRUE(WaitUntil([&] { return PrintingLines() >= 4; }, 60s)) << run_->LogText();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(run_->TotalJobs(), 0) << "a stopped queue printed";
    ASSERT_TRUE(run_->QueueCommand("cupsenable"));
    ASSERT_TRUE(WaitUntil([&] { return AllGoodDocumentsPrinted(); }, 60s)) << run_->LogText();
    StopAndCheckEnd();
    CheckEveryDocumentAccountedFor();
}

TEST_F(AutoPrintE2e, CarrowKilledDuringADownload) {
    RunOptions options;
    options.ready = 4;
    Arrange(options);
    // The first download is answered slowly, so its handler can be caught in the middle.
    ASSERT_EQ(tesim_test::Control(run_->Te(), "GetDocument:slow=5000").status, 200);
    ASSERT_TRUE(run_->StartLintor());
    // The TE has the request once its handler waits for the answer.
    std::string victim;
    ASSERT_TRUE(WaitUntil([&] { return !(victim = run_->GetDocumentTransfer(true)).empty(); }, 60s))
        << run_->LogText();
    ASSERT_EQ(::kill(std::stoi(victim), SIGKILL), 0);
    // The TE handed the first document to a handler that was gone: the journal has the next
    // poll fetch it again (the TE serves a Downloaded document too), so all four print once.
    ASSERT_TRUE(WaitUntil([&] { return run_->TotalJobs() >= 4; }, 60s)) << run_->LogText();
    StopAndCheckEnd();
    CheckEveryDocumentAccountedFor();
    EXPECT_TRUE(NamedAsFailed(run_->LogMessages(), run_->Documents()[0].ref)) << run_->LogText();
    EXPECT_EQ(run_->PrintedCount(run_->Documents()[0].bytes), 1);
}

} // namespace
