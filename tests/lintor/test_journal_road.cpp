// The print road's order, recorded: every journal write and every print-system call of one
// document, in the order they happen, held against the one allowed order; then a fault between
// each pair of steps (the program killed there, or its claim taken over there by another
// station), each ending with the document printed once or flagged, and nothing left held. The
// print system is the private CUPS server with the recording printer; the held jobs are real.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/JobFollower.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/PgJournal.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "lintor/core/journal/StoredCopy.h"
#include "platform/Printers.h"
#include "tests/lintor/JournalTestSupport.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/PrivatePostgres.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The steps of the road, as they are recorded.
using Steps = std::vector<std::string>;

// Called after each recorded step with its name and its number (from 1).
using AfterStep = std::function<void(const std::string& step, size_t number)>;

// A journal that records each write it passes on.
class RecordingJournal : public PrintJournal {
public:
    RecordingJournal(PrintJournal& inner, Steps& steps, AfterStep after)
        : inner_(inner), steps_(steps), after_(std::move(after)) {}
    JournalResult Writable() override { return inner_.Writable(); }
    JournalResult Begin(const JournalBegin& begin, int64_t& id) override {
        return Step("begin", Out("begin") ? Failure([&] { inner_.Begin(begin, id); })
                                          : inner_.Begin(begin, id));
    }
    JournalResult Move(const JournalMove& move) override {
        const std::string name = move.job_ids ? "jobs" : JournalStates::Name(move.to);
        return Step(name, Out(name) ? Failure([&] { inner_.Move(move); }) : inner_.Move(move));
    }
    // Moves written together are one step ("stored+submitted").
    JournalResult Moves(const std::vector<JournalMove>& moves) override {
        std::string name;
        for (const JournalMove& move : moves)
            name += (name.empty() ? "" : "+") +
                    std::string(move.job_ids ? "jobs" : JournalStates::Name(move.to));
        return Step(name, Out(name) ? Failure([&] { inner_.Moves(moves); }) : inner_.Moves(moves));
    }
    // The write of this step fails once, as when the journal's server goes away: not made, or
    // (`written`) made but its answer lost.
    std::string out_at;
    bool written = false;
    JournalResult Unfinished(std::vector<JournalRow>& rows) override {
        return inner_.Unfinished(rows);
    }
    JournalResult History(const JournalQuery& q, std::vector<JournalRow>& rows) override {
        return inner_.History(q, rows);
    }
    JournalResult Row(int64_t id, JournalRow& row) override { return inner_.Row(id, row); }
    JournalResult RowsOf(const std::string& ref, std::vector<JournalRow>& rows) override {
        return inner_.RowsOf(ref, rows);
    }
    JournalResult Counts(const std::string& since, JournalCounts& counts) override {
        return inner_.Counts(since, counts);
    }
    JournalResult Purge(const std::string& b, const std::string& w, JournalPurge& p) override {
        return inner_.Purge(b, w, p);
    }
    std::string Station() const override { return inner_.Station(); }
    int LeaseSeconds() const override { return inner_.LeaseSeconds(); }
    DocumentClaim Claim(const std::string& ref, ClaimPurpose purpose, int64_t replacing) override {
        const DocumentClaim claim = inner_.Claim(ref, purpose, replacing);
        Step("claim", {});
        return claim;
    }

private:
    bool Out(const std::string& name) {
        if (name != out_at)
            return false;
        out_at.clear();
        return true;
    }
    JournalResult Failure(const std::function<void()>& write) {
        if (written)
            write();
        return JournalResult::Fail("The print journal cannot be written: the server went away.");
    }
    JournalResult Step(const std::string& name, const JournalResult& result) {
        if (!result.Ok())
            steps_.push_back(name + " refused");
        else
            steps_.push_back(name);
        if (after_)
            after_(steps_.back(), steps_.size());
        return result;
    }
    PrintJournal& inner_;
    Steps& steps_;
    AfterStep after_;
};

// The print system of CUPS, each release and withdrawal recorded; a withdrawal can be made to
// fail, as when the print system cannot be asked.
class RecordingPrintSystem : public PrintSystem {
public:
    RecordingPrintSystem(Steps& steps, AfterStep after) : steps_(steps), after_(std::move(after)) {}
    bool Release(int job, std::string& why) override {
        const bool done = PrintSystem::Cups().Release(job, why);
        Step("release");
        return done;
    }
    bool Cancel(int job, std::string& why) override {
        if (refuse_cancel) {
            why = "the print system cannot be asked";
            steps_.push_back("cancel refused");
            return false;
        }
        const bool done = PrintSystem::Cups().Cancel(job, why);
        Step("cancel");
        return done;
    }
    Printers::JobStatus Job(int job) override { return PrintSystem::Cups().Job(job); }
    std::optional<std::map<int, Printers::JobStatus>> OpenJobs() override {
        return PrintSystem::Cups().OpenJobs();
    }
    std::optional<std::vector<Printers::TitledJob>> Titled(const std::string& title) override {
        return PrintSystem::Cups().Titled(title);
    }
    bool refuse_cancel = false;

private:
    void Step(const std::string& name) {
        steps_.push_back(name);
        if (after_)
            after_(name, steps_.size());
    }
    Steps& steps_;
    AfterStep after_;
};

// The program killed at a step: thrown from the step's recorder, it unwinds the road there, as
// the end of the process would (what was written stays written).
struct Killed {};

class PrintRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* queue = std::getenv("LINTOR_TEST_PRINTER");
        if (queue == nullptr)
            GTEST_SKIP() << "run through tests/services/run";
        saved_ = MainMod::Settings();
        auto& s = MainMod::Settings();
        s.PrinterName = queue;
        s.PollPeriod = 0;
        s.Host = "http://127.0.0.1:9/te/servlet/VNServlet";
        s.PrintAttempts = 3;
        s.PrinterWaitLimit = 600;
        queue_ = queue;
        SharedError().Clear();
    }
    void TearDown() override {
        MainMod::Settings() = saved_;
        SharedError().Clear();
    }
    // The document's bytes, the test's own.
    std::string Bytes(const std::string& tag) const {
        return "%PDF-1.4 road " + tag + " " + std::to_string(::getpid()) + "\n";
    }
    // What the TE and the print handler do: a download writes the document; a print makes its
    // held job on the queue and names it.
    JournaledPrint::Runner Runner(const std::string& bytes, Steps& steps, const AfterStep& after) {
        return [this, bytes, &steps, after](const OperationRequest& request) {
            OperationOutcome outcome;
            if (request.action == Operation::Download) {
                outcome.file = dir_.File("download-" + std::to_string(++downloads_) + ".pdf");
                std::ofstream(outcome.file) << bytes;
            } else if (request.action == Operation::PrintFile) {
                const int job = Printers::PrintFile(queue_, request.file,
                                                    fs::path(request.file).filename().string(),
                                                    Printers::kDefaultPrintTimeout, true);
                outcome.job_ids = std::to_string(job);
                outcome.file = request.file;
            } else if (request.action == Operation::Search) {
                return outcome;
            }
            steps.push_back(OperationName(request.action));
            if (after)
                after(OperationName(request.action), steps.size());
            return outcome;
        };
    }
    // The row of the document that decides what became of it: the newest of the station.
    JournalRow Newest(PrintJournal& journal, const std::string& ref) {
        std::vector<JournalRow> rows;
        EXPECT_TRUE(journal.RowsOf(ref, rows).Ok());
        return rows.empty() ? JournalRow{} : rows.front();
    }
    // Follows the station's prints until none is left at the printer.
    void FollowToEnd(PrintJournal& journal, PrintSystem& print) {
        JobFollower follower(journal, nullptr, &std::chrono::steady_clock::now, print);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            follower.Watch();
            follower.Follow();
            bool submitted = false;
            for (const JournalRow& row : JournalTest::Unfinished(journal))
                submitted = submitted || row.state == JournalState::Submitted;
            if (!submitted)
                return;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "prints still at the printer after 30 s";
    }
    // A poll of a station's loop: the take-up of what it left, then a search that finds
    // `listed` unless the take-up downloaded a document (the TE then lists it as Downloaded).
    void Poll(PrintJournal& journal, PrintSystem& print, const std::string& bytes,
              const std::vector<std::string>& listed) {
        Steps steps;
        AutoPrintHooks hooks;
        hooks.journal = &journal;
        hooks.print_system = &print;
        hooks.spool_dir = dir_.File("spool") + "/";
        hooks.log = [this](const std::string& line, bool) { lines_.push_back(line); };
        const JournaledPrint::Runner runner = Runner(bytes, steps, nullptr);
        const int downloads = downloads_;
        hooks.run = [&](const OperationRequest& request) {
            if (request.action != Operation::Search)
                return runner(request);
            OperationOutcome found;
            if (downloads_ != downloads)
                return found;
            std::vector<DocumentEntry> rows;
            for (const std::string& ref : listed)
                rows.push_back(JournalTest::Entry(ref));
            if (!rows.empty())
                found.documents = DocumentList(std::move(rows));
            return found;
        };
        ManualTickSource ticks;
        AutoPrintLoop loop(ticks, hooks);
        loop.Start("", "", "");
        ticks.Fire();
        SharedError().Clear();
    }
    // No job of the document is left held.
    int HeldJobs(const std::string& ref) {
        int held = 0;
        if (const auto open = Printers::OpenJobs())
            for (const auto& [job, status] : *open)
                held += status.state == Printers::JobStatus::Held &&
                        status.title.find(ref) != std::string::npos;
        return held;
    }

    TestFiles::TempDir dir_;
    MainMod::ProgramSettings saved_;
    std::string queue_;
    std::vector<std::string> lines_;
    int downloads_ = 0;
};

// The one allowed order: each state written before the step it announces, the jobs recorded
// before they are released, the end recorded by the follower once the print system completed
// them.
TEST_F(PrintRoadTest, OneDocumentTakesTheOneAllowedOrder) {
    SqliteJournal file(dir_.File("journal.db"));
    Steps steps;
    RecordingJournal journal(file, steps, nullptr);
    RecordingPrintSystem print(steps, nullptr);
    const std::string bytes = Bytes("order");
    JournaledPrint road(journal, dir_.File("spool") + "/", Runner(bytes, steps, nullptr), print);
    JournalBegin begin;
    begin.entry = JournalTest::Entry("ORDER");
    begin.origin = "poll";
    begin.printer = queue_;
    const RecordedPrint outcome = road.Print(begin, ClaimPurpose::Poll, false);
    EXPECT_EQ(outcome.result, RecordedPrint::Submitted) << outcome.reason;
    FollowToEnd(journal, print);
    EXPECT_EQ(steps, (Steps{"claim", "begin", "download", "stored+submitted", "print-file", "jobs",
                            "release", "printed"}));
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1);
    const JournalRow row = Newest(file, "ORDER");
    EXPECT_EQ(row.state, JournalState::Printed);
    EXPECT_EQ(row.sha256.size(), 64u);
}

// The program killed between any two steps of the road: at the next start the loop takes up
// what it left and the follower follows it; the document is printed exactly once, and nothing
// of it is left held.
class KilledAtStep : public PrintRoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(KilledAtStep, TheDocumentIsPrintedOnceAfterTheRestart) {
    const int kill_at = GetParam();
    const std::string ref = "KILL" + std::to_string(kill_at);
    const std::string bytes = Bytes(ref);
    {
        SqliteJournal file(dir_.File("journal.db"));
        Steps steps;
        const AfterStep after = [&](const std::string&, size_t number) {
            if (static_cast<int>(number) == kill_at)
                throw Killed{};
        };
        RecordingJournal journal(file, steps, after);
        RecordingPrintSystem print(steps, after);
        JournaledPrint road(journal, dir_.File("spool") + "/", Runner(bytes, steps, after), print);
        JournalBegin begin;
        begin.entry = JournalTest::Entry(ref);
        begin.origin = "poll";
        begin.printer = queue_;
        bool killed = false;
        try {
            road.Print(begin, ClaimPurpose::Poll, false);
        } catch (const Killed&) {
            killed = true;
        }
        ASSERT_TRUE(killed) << "the road has fewer steps than " << kill_at;
        SharedError().Clear();
    }
    // The next run: a new journal on the same file, the take-up, the follower. A document not
    // downloaded yet is still Ready at the TE, whose search lists it again.
    SqliteJournal file(dir_.File("journal.db"));
    Steps steps;
    RecordingPrintSystem print(steps, nullptr);
    Poll(file, print, bytes,
         kill_at < 3 ? std::vector<std::string>{ref} : std::vector<std::string>{});
    FollowToEnd(file, print);
    const JournalRow row = Newest(file, ref);
    EXPECT_EQ(row.state, JournalState::Printed)
        << JournalStates::Name(row.state) << ": " << row.reason;
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 1) << "printed once";
    EXPECT_EQ(HeldJobs(ref), 0) << "nothing left held";
}

// claim, begin, download, stored, submitted, print-file, jobs, release: killed after each.
INSTANTIATE_TEST_SUITE_P(Road, KilledAtStep, ::testing::Range(1, 8),
                         [](const auto& info) { return "After" + std::to_string(info.param); });

// The journal out of reach at one of the road's writes (its server restarted): the write not
// made, or made with its answer lost. The next poll prints the document once, whatever the
// journal and the spool folder hold by then.
class JournalOutAtStep : public PrintRoadTest,
                         public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(JournalOutAtStep, TheDocumentIsPrintedOnceAtTheNextPoll) {
    const auto [step, written] = GetParam();
    const std::string ref = std::string("OUT-") + step + (written ? "-W" : "");
    const std::string bytes = Bytes(ref);
    SqliteJournal file(dir_.File("journal.db"));
    {
        Steps steps;
        RecordingJournal journal(file, steps, nullptr);
        journal.out_at = step;
        journal.written = written;
        RecordingPrintSystem print(steps, nullptr);
        JournaledPrint road(journal, dir_.File("spool") + "/", Runner(bytes, steps, nullptr),
                            print);
        JournalBegin begin;
        begin.entry = JournalTest::Entry(ref);
        begin.origin = "poll";
        begin.printer = queue_;
        EXPECT_EQ(road.Print(begin, ClaimPurpose::Poll, false).result, RecordedPrint::NotRecorded);
        SharedError().Clear();
    }
    Steps steps;
    RecordingPrintSystem print(steps, nullptr);
    // Not downloaded yet: the TE lists it again. A print whose jobs were recorded although
    // the road withdrew them ends failed at the first poll, and is printed at the second.
    for (int poll = 0; poll < 2; ++poll) {
        Poll(file, print, bytes,
             std::string(step) == "begin" && poll == 0 ? std::vector<std::string>{ref}
                                                       : std::vector<std::string>{});
        FollowToEnd(file, print);
    }
    std::string log;
    for (const std::string& line : lines_)
        log += line + "\n";
    EXPECT_EQ(Newest(file, ref).state, JournalState::Printed) << log;
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1) << log;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 1) << "printed once\n" << log;
    EXPECT_EQ(HeldJobs(ref), 0) << "nothing left held";
}

INSTANTIATE_TEST_SUITE_P(Road, JournalOutAtStep,
                         ::testing::Combine(::testing::Values("begin", "stored+submitted", "jobs"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param);
                             if (const size_t plus = name.find('+'); plus != std::string::npos)
                                 name.replace(plus, 1, "And");
                             return name + (std::get<1>(info.param) ? "Written" : "NotWritten");
                         });

// A submitted row without jobs whose held jobs cannot be withdrawn (the print system cannot be
// asked) is not printed again: it waits, and is printed once the withdrawal works.
TEST_F(PrintRoadTest, ARowWhoseHeldJobsCannotBeWithdrawnIsNotPrintedAgainYet) {
    const std::string bytes = Bytes("withdraw");
    const std::string ref = "WITHDRAW";
    {
        SqliteJournal file(dir_.File("journal.db"));
        Steps steps;
        const AfterStep after = [&](const std::string& step, size_t) {
            if (step == "print-file")
                throw Killed{};
        };
        RecordingJournal journal(file, steps, after);
        JournaledPrint road(journal, dir_.File("spool") + "/", Runner(bytes, steps, after));
        JournalBegin begin;
        begin.entry = JournalTest::Entry(ref);
        begin.printer = queue_;
        EXPECT_THROW(road.Print(begin, ClaimPurpose::Poll, false), Killed);
        SharedError().Clear();
    }
    SqliteJournal file(dir_.File("journal.db"));
    Steps steps;
    RecordingPrintSystem print(steps, nullptr);
    print.refuse_cancel = true;
    Poll(file, print, bytes, {});
    EXPECT_EQ(Newest(file, ref).state, JournalState::Submitted) << "it waits";
    EXPECT_EQ(HeldJobs(ref), 1) << "its held job, not released";
    print.refuse_cancel = false;
    Poll(file, print, bytes, {});
    FollowToEnd(file, print);
    EXPECT_EQ(Newest(file, ref).state, JournalState::Printed);
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 1);
}

// A job waiting on a stopped printer past the limit whose withdrawal fails is not recorded as
// failed (a retry would print beside it): the row stays submitted until it is withdrawn.
TEST_F(PrintRoadTest, AJobThatCannotBeWithdrawnIsNeverRecordedFailed) {
    const std::string err = dir_.File("admin.err");
    std::string port;
    for (const Printers::Printer& p : Printers::List())
        if (p.device == queue_)
            port = p.port;
    const std::string queue = "lintor-road-" + std::to_string(::getpid());
    ASSERT_EQ(TestFiles::RunProgram({"lpadmin", "-p", queue, "-E", "-v", port}, err).exit_code, 0);
    TestFiles::RunProgram({"cupsdisable", queue}, err);
    MainMod::Settings().PrinterWaitLimit = 0;
    SqliteJournal file(dir_.File("journal.db"));
    const int64_t id = JournalTest::Begin(file, JournalTest::Entry("STUCK"), queue);
    const std::string copy = dir_.File("stuck.pdf");
    std::ofstream(copy) << Bytes("stuck");
    ASSERT_TRUE(file.RecordStored(id, copy, "").Ok() && file.RecordSubmitted(id).Ok());
    const int job =
        Printers::PrintFile(queue, copy, "stuck.pdf", Printers::kDefaultPrintTimeout, false);
    ASSERT_TRUE(file.RecordJobs(id, std::to_string(job)).Ok());
    Steps steps;
    RecordingPrintSystem print(steps, nullptr);
    JobFollower follower(file, nullptr, &std::chrono::steady_clock::now, print);
    // Past the limit, but the withdrawal fails: nothing is decided.
    print.refuse_cancel = true;
    for (int look = 0; look < 3; ++look)
        follower.Follow();
    EXPECT_EQ(JournalTest::Row(file, id).state, JournalState::Submitted);
    print.refuse_cancel = false;
    follower.Watch();
    follower.Follow();
    EXPECT_EQ(JournalTest::Row(file, id).state, JournalState::Failed);
    EXPECT_EQ(Printers::Job(job).state, Printers::JobStatus::Cancelled);
    TestFiles::RunProgram({"lpadmin", "-x", queue}, err);
}

// Two stations on the shared journal. Station A's claim is taken over by station B between two
// steps of A's road (A froze there past its lease): the document is printed once (by B, or by
// A when its print had already reached the printer, which B then flags), A's later writes are
// refused and its held jobs withdrawn.
class TakenOverAtStep : public PrintRoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(TakenOverAtStep, TheDocumentIsPrintedOnceByOneStation) {
    std::string why;
    const std::string conninfo = PrivatePostgres::FreshDatabase(why);
    if (conninfo.empty())
        GTEST_SKIP() << why;
    const int take_at = GetParam();
    const std::string ref = "TAKEN" + std::to_string(take_at);
    const std::string bytes = Bytes(ref);
    PgJournal a_journal(conninfo, "", "station-a", 300);
    PgJournal b_journal(conninfo, "", "station-b", 300);
    const auto take_over = [&] {
        // A's lease run out, as if it had not renewed it; then B's poll finds it abandoned.
        PGconn* conn = ::PQconnectdb(conninfo.c_str());
        ::PQclear(::PQexec(conn, "UPDATE claims SET lease_until = now() - interval '1 day'"));
        ::PQfinish(conn);
        Steps b_steps;
        RecordingPrintSystem b_print(b_steps, nullptr);
        Poll(b_journal, b_print, bytes, {});
    };
    Steps steps;
    const AfterStep after = [&](const std::string&, size_t number) {
        if (static_cast<int>(number) == take_at)
            take_over();
    };
    RecordingJournal journal(a_journal, steps, after);
    RecordingPrintSystem print(steps, after);
    JournaledPrint road(journal, dir_.File("spool-a") + "/", Runner(bytes, steps, after), print);
    JournalBegin begin;
    begin.entry = JournalTest::Entry(ref);
    begin.origin = "poll";
    begin.printer = queue_;
    const RecordedPrint outcome = road.Print(begin, ClaimPurpose::Poll, false);
    SharedError().Clear();
    Steps follow_steps;
    RecordingPrintSystem follow_print(follow_steps, nullptr);
    FollowToEnd(a_journal, follow_print);
    FollowToEnd(b_journal, follow_print);
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 1) << "printed once; A's outcome: " << outcome.reason;
    EXPECT_EQ(HeldJobs(ref), 0);
    // One row says printed; every other row of it is closed or flagged, none waiting.
    int printed = 0;
    for (const JournalRow& row : JournalTest::History(b_journal)) {
        printed += row.state == JournalState::Printed;
        EXPECT_FALSE(JournalStates::Unfinished(row.state))
            << row.station << ": " << JournalStates::Name(row.state);
    }
    EXPECT_EQ(printed, 1);
}

// claim, begin, download, stored, submitted, print-file, jobs, release: taken over after each.
INSTANTIATE_TEST_SUITE_P(Road, TakenOverAtStep, ::testing::Range(1, 8),
                         [](const auto& info) { return "After" + std::to_string(info.param); });

} // namespace
