// Several print stations of one office on one TE account and one shared print journal (the
// private PostgreSQL server): three `lintor --service` on root folders of their own, one te-sim,
// one CUPS queue. Every document is printed once between them, also when a station is killed
// in the middle of a poll and the database server is stopped and started under them.
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tesim/TeSimTestSupport.h"
#include "tests/tools/PrivatePostgres.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class StationsE2e : public ::testing::Test {
protected:
    // The run with `ready` documents, and the stations named, on a fresh database.
    void Arrange(int ready, const std::vector<std::string>& names, int lease_seconds) {
        std::string why;
        const std::string conninfo = PrivatePostgres::FreshDatabase(why);
        if (conninfo.empty())
            GTEST_SKIP() << why;
        RunOptions options;
        options.ready = ready;
        options.host_running = false; // each station's own bus: pagrin starts a PDF host there
        run_ = std::make_unique<AutoPrintRun>(options);
        if (!run_->SetupError().empty())
            GTEST_SKIP() << "end-to-end parts not available: " << run_->SetupError();
        for (const std::string& name : names)
            run_->AddStation(name, {{"JournalUrl", conninfo},
                                    {"StationName", name},
                                    {"ClaimLease", std::to_string(lease_seconds)}});
        names_ = names;
    }
    bool AllPrinted() const {
        for (const QueuedDocument& doc : run_->ReadyDocuments())
            if (run_->PrintedCount(doc.bytes) < 1)
                return false;
        return true;
    }
    std::string Logs() const {
        std::string text;
        for (const std::string& name : names_)
            text += "--- " + name + "\n" + run_->StationLogText(name);
        return text;
    }
    void ExpectEachPrintedOnce() const {
        bool once = true;
        for (const QueuedDocument& doc : run_->ReadyDocuments()) {
            EXPECT_EQ(run_->PrintedCount(doc.bytes), 1) << doc.ref;
            once = once && run_->PrintedCount(doc.bytes) == 1;
        }
        if (!once)
            ADD_FAILURE() << "the stations' logs:\n" << Logs();
        EXPECT_EQ(run_->TotalJobs(), static_cast<int>(run_->ReadyDocuments().size()));
        EXPECT_TRUE(run_->TeRefsWithStatus("R").empty());
    }
    std::unique_ptr<AutoPrintRun> run_;
    std::vector<std::string> names_;
};

// Three stations started together list the same Ready documents: each is claimed by one,
// printed there once, and the others log whose it is.
TEST_F(StationsE2e, ThreeStationsPrintEachDocumentOnceBetweenThem) {
    Arrange(30, {"north", "south", "west"}, 300);
    for (const std::string& name : names_)
        ASSERT_TRUE(run_->StartStation(name)) << name;
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(); }, 180s)) << Logs();
    // Time for a second print of anything to show.
    std::this_thread::sleep_for(3s);
    ExpectEachPrintedOnce();
    int printing = 0;
    for (const std::string& name : names_) {
        const std::string log = run_->StationLogText(name);
        EXPECT_NE(Count(log, "Print journal shared with other stations; this station: " + name), 0)
            << log;
        printing += Count(log, " - Printing document ");
    }
    EXPECT_EQ(printing, 30) << Logs();
    for (const std::string& name : names_)
        EXPECT_EQ(run_->StopStation(name), 0) << name;
}

// One station killed outright while the TE answers its GetDocument (the document is Downloaded
// there from now on, and the station never comes back); the other two start, and the database
// server is stopped and started under them: the killed station's document is taken over once
// its claim's lease has run out, and every document is printed once.
TEST_F(StationsE2e, AStationKilledMidPollAndTheDatabaseRestartedStillPrintEachOnce) {
    Arrange(30, {"north", "south", "west"}, 30);
    ASSERT_EQ(tesim_test::Control(run_->Te(), "GetDocument:slow=4000").status, 200);
    ASSERT_TRUE(run_->StartStation("north"));
    ASSERT_TRUE(WaitUntil([&] { return !run_->GetDocumentTransfer(false).empty(); }, 60s))
        << Logs();
    run_->SignalStation("north", SIGKILL);
    EXPECT_EQ(run_->StopStation("north", 10s), 128 + SIGKILL);
    for (const std::string& process : run_->RunProcesses())
        ::kill(std::stoi(process), SIGKILL);

    for (const char* name : {"south", "west"})
        ASSERT_TRUE(run_->StartStation(name)) << name;
    ASSERT_TRUE(WaitUntil([&] { return run_->TotalJobs() >= 5; }, 120s)) << Logs();
    ASSERT_TRUE(PrivatePostgres::Control(false));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(PrivatePostgres::Control(true));

    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(); }, 180s)) << Logs();
    std::this_thread::sleep_for(3s);
    ExpectEachPrintedOnce();
    const std::string logs = Logs();
    EXPECT_EQ(Count(logs, "station north left it unfinished"), 1) << logs;
    EXPECT_NE(Count(logs, "Not printing: The shared print journal"), 0) << logs;
    EXPECT_EQ(Count(logs, "Needs attention"), 0) << logs;
    for (const char* name : {"south", "west"})
        EXPECT_EQ(run_->StopStation(name), 0) << name;
}

} // namespace
