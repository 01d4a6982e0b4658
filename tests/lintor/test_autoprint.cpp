// The auto-print loop driven by hand: ticks from a hand-driven source, a clock that moves one
// second per tick, a real print journal in a temporary folder, and hooks that record the log
// lines, searches, downloads, prints and schedule steps.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "tests/lintor/JournalTestSupport.h"
#include "tests/tools/TestFiles.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct LoopFixture : ::testing::Test {
    void SetUp() override {
        auto& s = MainMod::Settings();
        saved_ = s;
        s.PollPeriod = 1;
        s.Host = "http://127.0.0.1:9/te/servlet/VNServlet";
        s.SignalInterval = 60;
        s.CleanUpTime = DateTime::FromTime(0, 0, 0);
        s.PrinterName = "office";
        SharedError().Clear();
        now = DateTime::FromParts(2005, 8, 25, 10, 0, 0);
        journal = std::make_unique<SqliteJournal>(dir.File("journal.db"));
    }
    void TearDown() override {
        MainMod::Settings() = saved_;
        SharedError().Clear();
    }

    // The TE and the print handler as the loop's road asks them: the search lists `rows`, a
    // download writes the document, a print of the stored copy takes it. The loop never asks
    // for a download and print in one (that is the window's request without a journal).
    AutoPrintHooks Hooks() {
        AutoPrintHooks h;
        h.log = [this](const std::string& m, bool file_only) {
            lines.push_back((file_only ? "F:" : "") + m);
        };
        h.journal = journal.get();
        h.spool_dir = dir.File("spool") + "/";
        h.run = [this](const OperationRequest& request) {
            OperationOutcome outcome;
            operations.push_back(OperationName(request.action));
            switch (request.action) {
            case Operation::Search:
                ++searches;
                search_times.push_back(tick_no);
                searched_with = request.criteria;
                if (on_search)
                    on_search();
                if (!search_failure.empty()) {
                    outcome.error.Raise(12029, "HTTPPostData", search_failure, 3);
                    return outcome;
                }
                outcome.cancelled = !search_completes;
                if (search_completes && !rows.empty()) {
                    std::vector<DocumentEntry> entries(rows.size());
                    for (size_t i = 0; i < rows.size(); ++i)
                        entries[i].text[DocumentEntry::DocumentRef] = rows[i];
                    outcome.documents = DocumentList(std::move(entries));
                }
                return outcome;
            case Operation::Download: {
                const std::string& ref = request.document_ref;
                printed.push_back(ref);
                if (on_print)
                    on_print(ref);
                if (ref == failing_ref || !download_failure.empty()) {
                    outcome.error.Raise(1000, "GetDocumentEnd",
                                        download_failure.empty() ? "gone" : download_failure, 2);
                    return outcome;
                }
                outcome.cancelled = ref == cancelled_ref;
                outcome.file = dir.File("prt" + std::to_string(printed.size()) + ".pdf");
                std::ofstream(outcome.file) << "%PDF-1.4 " << ref;
                return outcome;
            }
            case Operation::PrintFile:
                print_files.push_back(request.file);
                if (request.document_ref == refused_print_ref)
                    outcome.error.Raise(285, "Pagrin", "media-empty", 3);
                else
                    outcome.file = request.file;
                return outcome;
            case Operation::Print:
            case Operation::Logout:
                break;
            }
            ADD_FAILURE() << "the loop asked for " << OperationName(request.action);
            return outcome;
        };
        h.show_documents = [this](const DocumentList& documents) {
            shown.push_back(documents.RowCount());
        };
        h.print_readiness = [this] {
            ++readiness_asked;
            return refusal;
        };
        h.cleanup = [this] { events.push_back("cleanup " + now.Format("DD HH:NN:SS")); };
        h.new_log_file = [this] { events.push_back("newlog " + now.Format("DD HH:NN:SS")); };
        return h;
    }
    // n ticks, the clock one second on before each.
    void Run(int n) {
        for (int i = 0; i < n; ++i) {
            now = now.AddSeconds(1);
            ++tick_no;
            ticks.Fire();
        }
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines)
            n += l == line;
        return n;
    }
    // The newest row of a document in the journal.
    JournalRow Newest(const std::string& ref) {
        for (const JournalRow& row : JournalTest::History(*journal))
            if (row.ref == ref)
                return row;
        ADD_FAILURE() << ref << " is not in the journal";
        return {};
    }

    TestFiles::TempDir dir;
    std::unique_ptr<SqliteJournal> journal;
    MainMod::ProgramSettings saved_;
    ManualTickSource ticks;
    DateTime now;
    int tick_no = 0;
    int searches = 0;
    std::vector<int> search_times;
    std::vector<std::string> lines, printed, print_files, operations, events, rows;
    std::string failing_ref, cancelled_ref, refusal, search_failure, download_failure;
    std::string refused_print_ref;
    int readiness_asked = 0;
    bool search_completes = true;
    SearchCriteria searched_with;
    std::vector<size_t> shown;
    std::function<void()> on_search;
    std::function<void(const std::string&)> on_print;
};

TEST_F(LoopFixture, StartSetsTheLoopCriteriaAndLogsThem) {
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("ACME", "DOM", "JOE");
    EXPECT_TRUE(loop.Running());
    EXPECT_EQ(ticks.Interval(), 1000);
    EXPECT_EQ(loop.Criteria(), SearchCriteria::AutoPrint("ACME", "DOM", "JOE"));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"*** STARTED\r\n", "F:Search Criteria: ACME DOM JOE\r\n"}));
    loop.Start("X", "Y", "Z");
    EXPECT_EQ(lines.size(), 2u) << "a second Start while running does nothing";
    loop.Stop();
    EXPECT_FALSE(loop.Running());
    EXPECT_EQ(lines.back(), "*** STOPPED\r\n");
    EXPECT_TRUE(loop.DownloadStopped());
    EXPECT_EQ(loop.ReplyText(), "cancel");
}

TEST_F(LoopFixture, PollPeriodCountsTicksFromTheEndOfThePreviousPoll) {
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    Run(59);
    EXPECT_EQ(searches, 0);
    EXPECT_EQ(loop.TickCounter(), 59);
    Run(1);
    EXPECT_EQ(search_times, std::vector<int>{60});
    EXPECT_FALSE(loop.TickCounter().has_value());
    Run(120);
    EXPECT_EQ(search_times, (std::vector<int>{60, 120, 180}));
}

// Each Start polls once the event loop runs (its caller returns first), before any tick; the
// next poll is a whole period after that one. A Stop before the event loop comes to it polls
// nothing.
TEST_F(LoopFixture, EachStartPollsAtOnceAndTheNextPollIsAPeriodLater) {
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    EXPECT_EQ(searches, 0) << "not inside Start";
    ASSERT_TRUE(ticks.FireSoon());
    EXPECT_EQ(search_times, std::vector<int>{0}) << "before the first tick";
    Run(59);
    EXPECT_EQ(searches, 1);
    Run(1);
    EXPECT_EQ(search_times, (std::vector<int>{0, 60}));
    Run(37);
    loop.Stop();
    EXPECT_FALSE(ticks.FireSoon());
    loop.Start("", "", "");
    ASSERT_TRUE(ticks.FireSoon());
    EXPECT_EQ(search_times, (std::vector<int>{0, 60, 97}));
    Run(59);
    EXPECT_EQ(searches, 3);
    Run(1);
    EXPECT_EQ(search_times, (std::vector<int>{0, 60, 97, 157}));

    loop.Stop();
    loop.Start("", "", "");
    loop.Stop();
    EXPECT_FALSE(ticks.FireSoon()) << "stopped before the event loop came to it";
    EXPECT_EQ(searches, 4);
}

// A Start while another operation runs (a logout after Options): its poll waits for the first
// tick free of that operation, as a due tick does.
TEST_F(LoopFixture, TheStartsPollWaitsForAnotherOperationToEnd) {
    bool other_operation = true;
    AutoPrintHooks hooks = Hooks();
    hooks.busy = [&] { return other_operation; };
    AutoPrintLoop loop(ticks, hooks, [this] { return now; });
    loop.Start("", "", "");
    ASSERT_TRUE(ticks.FireSoon());
    Run(5);
    EXPECT_EQ(searches, 0);
    other_operation = false;
    Run(1);
    EXPECT_EQ(search_times, std::vector<int>{6});
    Run(59);
    EXPECT_EQ(searches, 1) << "the next one a period after it";
}

// What the prints need is started beside the search of a poll that may print (once nothing
// stands in the way of printing), so that the first print does not wait for it; a poll that
// may not print starts nothing.
TEST_F(LoopFixture, ThePrintsNeedsAreStartedRightBeforeTheSearch) {
    MainMod::Settings().PollPeriod = 0;
    std::vector<std::string> order;
    AutoPrintHooks hooks = Hooks();
    hooks.before_search = [&] { order.push_back("host " + std::to_string(searches)); };
    on_search = [&] { order.push_back("search " + std::to_string(searches)); };
    refusal = "The printer 'P' does not accept jobs.";
    AutoPrintLoop loop(ticks, hooks, [this] { return now; });
    loop.Start("", "", "");
    ASSERT_TRUE(ticks.FireSoon());
    EXPECT_TRUE(order.empty());
    refusal.clear();
    Run(2);
    EXPECT_EQ(order, (std::vector<std::string>{"host 0", "search 1", "host 1", "search 2"}));
}

TEST_F(LoopFixture, PeriodZeroPollsEveryTickAndAChangeAppliesAtTheNextTick) {
    MainMod::Settings().PollPeriod = 0;
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    Run(3);
    EXPECT_EQ(searches, 3);
    MainMod::Settings().PollPeriod = 2;
    Run(119);
    EXPECT_EQ(searches, 3);
    Run(1);
    EXPECT_EQ(searches, 4);
}

TEST_F(LoopFixture, TicksDuringAPollAreNotCounted) {
    MainMod::Settings().PollPeriod = 0;
    AutoPrintLoop* self = nullptr;
    int nested = 0;
    on_search = [&] {
        // The poll yields; the timer keeps ticking meanwhile.
        ++nested;
        if (nested == 1)
            Run(5);
        EXPECT_TRUE(self->Polling());
    };
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    self = &loop;
    loop.Start("", "", "");
    Run(1);
    EXPECT_EQ(searches, 1) << "no second poll from the ticks inside the first";
    EXPECT_FALSE(loop.Polling());
    EXPECT_FALSE(loop.TickCounter().has_value());
}

TEST_F(LoopFixture, TicksDuringAnotherOperationAreNotCounted) {
    bool other_operation = false;
    AutoPrintHooks hooks = Hooks();
    hooks.busy = [&] { return other_operation; };
    AutoPrintLoop loop(ticks, hooks, [this] { return now; });
    loop.Start("", "", "");
    Run(30);
    other_operation = true;
    Run(100);
    EXPECT_EQ(loop.TickCounter(), 30);
    other_operation = false;
    Run(30);
    EXPECT_EQ(searches, 1);
}

TEST_F(LoopFixture, EveryRowIsPrintedAndEachFailureLoggedAfterItsDocument) {
    MainMod::Settings().PollPeriod = 0;
    rows = {"DOC1", "DOC2", "DOC3"};
    failing_ref = "DOC2";
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    Run(1);
    EXPECT_EQ(printed, rows);
    EXPECT_EQ(lines, (std::vector<std::string>{"Printing document DOC1", "Printing document DOC2",
                                               "   Error: gone", "Printing document DOC3"}));
    EXPECT_FALSE(SharedError().IsError());
    // Each went its own road: the two downloaded ones printed from their stored copies, the
    // failed one recorded with the download's reason.
    EXPECT_EQ(operations, (std::vector<std::string>{"search", "download", "print-file", "download",
                                                    "download", "print-file"}));
    ASSERT_EQ(print_files.size(), 2u);
    for (const std::string& file : print_files)
        EXPECT_EQ(file.rfind(dir.File("spool") + "/", 0), 0u) << file;
    EXPECT_EQ(Newest("DOC1").state, JournalState::Printed);
    EXPECT_EQ(Newest("DOC2").state, JournalState::Failed);
    EXPECT_EQ(Newest("DOC2").reason, "gone");
    EXPECT_EQ(Newest("DOC3").state, JournalState::Printed);
}

// The loop judges each operation by its own outcome: a failure some other part of the program
// left in the shared error object is not the loop's, and the loop neither reports nor clears it.
TEST_F(LoopFixture, AFailureLeftInTheSharedErrorObjectIsNotThePolls) {
    MainMod::Settings().PollPeriod = 0;
    rows = {"DOC1"};
    SharedError().Raise(75, "Lintor", "Path/File access error", 3);
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    Run(1);
    EXPECT_EQ(lines, std::vector<std::string>{"Printing document DOC1"});
    EXPECT_EQ(Newest("DOC1").state, JournalState::Printed);
    EXPECT_EQ(SharedError().err_no, 75) << "left to whoever raised it";
}

// Without a print journal nothing is downloaded, since nothing could be recorded: the polls'
// failure says so once.
TEST_F(LoopFixture, WithoutAJournalNothingIsDownloaded) {
    MainMod::Settings().PollPeriod = 0;
    rows = {"DOC1"};
    AutoPrintHooks hooks = Hooks();
    hooks.journal = nullptr;
    AutoPrintLoop loop(ticks, hooks, [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    Run(3);
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(lines,
              std::vector<std::string>{"Error: Not printing: there is no print journal\r\n"});
}

TEST_F(LoopFixture, ARunTimeErrorOfATickIsLoggedAndTheLoopGoesOn) {
    MainMod::Settings().PollPeriod = 0;
    on_search = [this] {
        if (searches == 1)
            throw RuntimeError(53, "Lintor", "File not found");
    };
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    Run(2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Error: File not found\r\n");
    EXPECT_FALSE(SharedError().IsError());
    EXPECT_FALSE(loop.Polling());
    EXPECT_EQ(searches, 2);
}

TEST_F(LoopFixture, APollPrintsOnlyWhatItsOwnSearchFoundEachReferenceOnce) {
    MainMod::Settings().PollPeriod = 0;
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    // The list a cancelled search leaves is an earlier one's: nothing of it is printed.
    rows = {"DOC1", "DOC2"};
    search_completes = false;
    Run(1);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(lines,
              std::vector<std::string>{"Cancelled: the search; nothing printed in this poll."});
    // A reference listed twice is printed once; a cancelled document is logged as such.
    search_completes = true;
    rows = {"DOC1", "DOC2", "DOC1", "DOC3", "DOC2"};
    cancelled_ref = "DOC2";
    lines.clear();
    Run(1);
    EXPECT_EQ(printed, (std::vector<std::string>{"DOC1", "DOC2", "DOC3"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Printing document DOC1", "Printing document DOC2",
                                               "   Cancelled: DOC2", "Printing document DOC3"}));
    EXPECT_EQ(Newest("DOC2").state, JournalState::Cancelled);
}

TEST_F(LoopFixture, OutsideTextCannotStartALineOfItsOwnInTheLog) {
    MainMod::Settings().PollPeriod = 0;
    rows = {"REF\r\n09/12/26 10:00:00 - *** EXIT", "A\tB\x01"};
    on_print = [this](const std::string& ref) {
        if (ref[0] == 'A')
            download_failure = "Refused:\r\nfake *** EXIT\x1b[2J";
    };
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    Run(1);
    EXPECT_EQ(printed, rows) << "the TE is asked for the references as it listed them";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Printing document REF\\r\\n09/12/26 10:00:00 - *** EXIT",
                                        "Printing document A\\tB\\x01",
                                        "   Error: Refused: fake *** EXIT\\x1B[2J"}));
}

TEST_F(LoopFixture, NothingIsDownloadedWhileThePrintCannotBeDone) {
    MainMod::Settings().PollPeriod = 0;
    rows = {"DOC1", "DOC2", "DOC3"};
    refusal = "Unknown printer 'Gone'.";
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    Run(3);
    EXPECT_EQ(searches, 0) << "not even searched";
    EXPECT_TRUE(printed.empty());
    // The printer goes away while the first document is printed, which fails: asked again
    // after that failure, the printer refuses, and the rest stay at the TE.
    refusal.clear();
    refused_print_ref = "DOC1";
    on_print = [this](const std::string&) { refusal = "The printer 'P' does not accept jobs."; };
    Run(1);
    EXPECT_EQ(printed, std::vector<std::string>{"DOC1"});
    // The poll did not end clean: the failure changed, it did not clear.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Error: Not printing: Unknown printer 'Gone'.\r\n",
                         "Printing document DOC1", "   Error: media-empty",
                         "Error: Not printing: Unknown printer 'Gone'. (repeated 3 times)\r\n",
                         "Error: Not printing: The printer 'P' does not accept jobs.\r\n"}));
}

// The readiness (the printer, the handlers, the bus) is asked once a poll and again only after
// a document that was not printed, not before every document.
TEST_F(LoopFixture, TheReadinessIsAskedOnceAPollAndAfterAFailure) {
    MainMod::Settings().PollPeriod = 0;
    rows = {"DOC1", "DOC2", "DOC3", "DOC4"};
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    Run(1);
    EXPECT_EQ(printed, rows);
    EXPECT_EQ(readiness_asked, 1);
    rows = {"DOC5", "DOC6", "DOC7"};
    refused_print_ref = "DOC5";
    readiness_asked = 0;
    Run(1);
    EXPECT_EQ(print_files.size(), 4u + 3u);
    EXPECT_EQ(readiness_asked, 2) << "at the start and after DOC5";
}

TEST_F(LoopFixture, AFailureRepeatedAtEveryPollIsLoggedWhenItStartsChangesAndClears) {
    MainMod::Settings().PollPeriod = 0;
    search_failure = "Cannot connect.";
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    lines.clear();
    Run(29);
    search_failure = "Timed out.";
    Run(1);
    search_failure.clear();
    Run(2);
    search_failure = "Timed out.";
    Run(1);
    EXPECT_EQ(searches, 33);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot connect.\r\n",
                                               "Error: Cannot connect. (repeated 29 times)\r\n",
                                               "Error: Timed out.\r\n", "Cleared: Timed out.\r\n",
                                               "Error: Timed out.\r\n"}));
    EXPECT_FALSE(SharedError().IsError());
}

TEST_F(LoopFixture, AStopDuringAPollEndsItAfterTheCurrentDocument) {
    MainMod::Settings().PollPeriod = 0;
    rows = {"DOC1", "DOC2", "DOC3"};
    AutoPrintLoop* self = nullptr;
    bool timer_stopped = false;
    on_print = [&](const std::string& ref) {
        if (ref != "DOC1")
            return;
        // The Stop button, pressed while the first document prints.
        self->Stop([&] { timer_stopped = true; });
        EXPECT_TRUE(self->StopPending());
        EXPECT_FALSE(self->Running()) << "no tick starts another poll";
        EXPECT_FALSE(timer_stopped) << "the window's controls wait for the poll's end";
        self->Stop(); // a second click changes nothing
        self->Start("", "", "");
        EXPECT_FALSE(self->Running()) << "no Start before the poll has ended";
    };
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    self = &loop;
    loop.Start("", "", "");
    lines.clear();
    Run(1);
    EXPECT_EQ(printed, std::vector<std::string>{"DOC1"}) << "DOC2 and DOC3 stay Ready";
    EXPECT_TRUE(timer_stopped);
    EXPECT_FALSE(loop.StopPending());
    EXPECT_FALSE(loop.Polling());
    EXPECT_EQ(lines, (std::vector<std::string>{"Printing document DOC1", "*** STOPPED\r\n"}));
    loop.Start("", "", "");
    EXPECT_TRUE(loop.Running());
}

// The loop searches with criteria of its own: the three Auto Print fields, Ready documents, every
// other criterion empty, whatever the Find Print Job criteria hold; it changes no setting.
TEST_F(LoopFixture, ThePollSearchesWithTheLoopsOwnCriteriaAndChangesNoSetting) {
    auto& s = MainMod::Settings();
    s.PollPeriod = 0;
    for (const Criteria::Row& row : Criteria::kTable)
        s.ManualCriteria[row.field] = "left over";
    s.ManualCriteria.status = "New";
    const SearchCriteria manual = s.ManualCriteria;
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("ACME", "DOM", "JOE");
    Run(1);
    ASSERT_EQ(searches, 1);
    const struct {
        Criteria::Field field;
        const char* searched;
    } fields[] = {{Criteria::Company, "ACME"}, {Criteria::BusDomain, "DOM"},
                  {Criteria::QueuedOn, ""},    {Criteria::QueuedBy, "JOE"},
                  {Criteria::SupRef, ""},      {Criteria::InterRef, ""},
                  {Criteria::ClientId, ""},    {Criteria::DocType, ""}};
    static_assert(std::size(fields) == Criteria::Count, "every criterion in the table");
    for (const auto& f : fields)
        EXPECT_EQ(searched_with[f.field], f.searched) << Criteria::kTable[f.field].ini_key;
    EXPECT_EQ(searched_with.status, "Ready");
    EXPECT_EQ(s.ManualCriteria, manual) << "the settings keep what Lintor.ini holds";
}

struct ScheduleCase {
    const char* name;
    int cleanup_hour;
    std::vector<std::string> expected; // cleanups and new log files, with day and time
};

class ScheduleTest : public LoopFixture, public ::testing::WithParamInterface<ScheduleCase> {};

// Forty hours of ticks from 10:00 on 25 August with a poll every five minutes.
TEST_P(ScheduleTest, ADayOfTicksRunsEachStepAtTheFirstPollAfterItsTime) {
    auto& s = MainMod::Settings();
    s.PollPeriod = 5;
    s.CleanUpTime = DateTime::FromTime(GetParam().cleanup_hour, 0, 0);
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    Run(40 * 3600);
    EXPECT_EQ(searches, 40 * 12);
    EXPECT_EQ(events, GetParam().expected);
    // The signal falls due every hour after Start (11:00, 12:00, ...); a poll exactly at the due
    // time is not later than it, so each line comes with the poll five minutes after.
    EXPECT_EQ(Count("Still running ...\r\n"), 39);
    EXPECT_EQ(Count("Making new log file ...\r\n"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    CleanUpTimes, ScheduleTest,
    ::testing::Values(
        ScheduleCase{
            "TwoAtNight", 2, {"newlog 26 00:05:00", "cleanup 26 02:05:00", "newlog 27 00:05:00"}},
        ScheduleCase{"ElevenAtNight",
                     23,
                     {"cleanup 25 23:05:00", "newlog 26 00:05:00", "cleanup 26 23:05:00",
                      "newlog 27 00:05:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a long gap (a machine that slept, a clock put right) each step runs once, and its next
// time is the first still to come; a clock put back takes the times from now again.
TEST_F(LoopFixture, AfterALongGapEachStepRunsOnce) {
    MainMod::Settings().PollPeriod = 0;
    AutoPrintLoop loop(ticks, Hooks(), [this] { return now; });
    loop.Start("", "", "");
    const DateTime signal = loop.NextSignalTime;
    now = now.AddSeconds(3 * 3600 + 30); // three signal periods later, no poll between
    lines.clear();
    Run(1);
    EXPECT_EQ(Count("Still running ...\r\n"), 1);
    EXPECT_EQ(loop.NextSignalTime, signal.AddSeconds(3 * 3600)) << "the first one to come";
    Run(3);
    EXPECT_EQ(Count("Still running ...\r\n"), 1) << "not once a poll until caught up";
    now = now.AddDays(-30);
    Run(1);
    EXPECT_EQ(loop.NextSignalTime, now.AddSeconds(3600)) << "taken from now again";
    EXPECT_LE(loop.NextCleanupTime, now.AddDays(1));
}

} // namespace
