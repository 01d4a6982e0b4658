// The Print History commands on a real journal file: Print Again through real operations (te-sim,
// carrow, pagrin, the PDF host, the private CUPS server), from a copy of the stored one or
// downloaded again when there is no regular file to copy; Mark as Handled by state; the filter.
#include "lintor/core/Sequencer.h"
#include "lintor/core/journal/JobFollower.h"
#include "lintor/core/journal/PrintHistory.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "tests/lintor/DocumentTestSupport.h"
#include "tests/tools/PrinterSpool.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace doc_test;
namespace fs = std::filesystem;

namespace {

// Every document's route: one copy on the printer, no options.
PrintHistory::Route On(const std::string& printer) {
    return [printer](const DocumentEntry&) { return PrintTarget{printer, 1, {}, {}}; };
}

std::vector<JournalRow> HistoryRows(PrintHistory& history, const JournalQuery& query) {
    std::vector<JournalRow> rows;
    const JournalResult read = history.Rows(query, rows);
    EXPECT_TRUE(read.Ok()) << read.why;
    return rows;
}

// Operations run as the service runs them: the sequencer with nobody watching.
class QuietView : public SequencerView {
public:
    void SetAction(const std::string&) override {}
    void SetStatus(const std::string&) override {}
};

class HistoryPrintTest : public PrintDocumentTest {
protected:
    void SetUp() override {
        PrintDocumentTest::SetUp();
        if (IsSkipped())
            return;
        SharedError().Clear();
        spool_ = dir_.File("spool") + "/";
        journal_ = std::make_unique<SqliteJournal>(dir_.File("journal.db"));
    }
    void TearDown() override {
        doc_.DataTransferCancel();
        SharedError().Clear();
        PrintDocumentTest::TearDown();
    }
    PrintHistory History() {
        return PrintHistory(*journal_, spool_, [this](const OperationRequest& request) {
            QuietView view;
            Sequencer sequencer(doc_, view);
            sequencer.poll_interval_ms = 20;
            sequencer.Take(request);
            sequencer.Run();
            return sequencer.Outcome();
        });
    }
    // te-sim serving the documents, each its own bytes.
    void Serve(const std::vector<std::pair<std::string, std::string>>& documents) {
        std::vector<SimDocument> docs;
        for (const auto& [ref, pdf] : documents)
            docs.push_back({ref, {{"Status", "D"}}, pdf});
        sim_ = std::make_unique<TeSim>(docs);
        MainMod::Settings().Host = sim_->Url();
    }
    int Downloads() const {
        int n = 0;
        for (const std::string& body : sim_->Bodies())
            n += body.find("<Action>GetDocument</Action>") != std::string::npos;
        return n;
    }
    // Bytes no other test prints.
    static std::string Pdf(const std::string& marker) {
        return SamplePdf::Make(marker + " " + std::to_string(::getpid()));
    }

    std::string spool_;
    std::unique_ptr<SqliteJournal> journal_;
    std::unique_ptr<TeSim> sim_;
    CDocument doc_;
};

// From the stored copy: a new "reprint" row with the old row's TE fields and the printer and
// copies its route gives, the copy's bytes at the printer once, nothing asked of the TE; the old
// row that needed attention is handled and keeps its copy. A link planted where the new copy goes
// is replaced, not written through.
TEST_F(HistoryPrintTest, PrintAgainPrintsACopyOfTheStoredOneOnANewRow) {
    const std::string copy = Pdf("stored copy"), served = Pdf("served");
    Serve({{"R1", served}});
    const int64_t old = AddJournalRow(*journal_, spool_, "R1", JournalState::NeedsAttention, copy);
    const std::string victim = dir_.File("victim.pdf");
    SamplePdf::WriteFile(victim, "not to be overwritten");
    fs::create_symlink(victim, spool_ + JournaledPrint::StoredName(old + 1, "R1"));
    const std::string printer = MainMod::Settings().PrinterName;

    // The route of the document as the old row knows it.
    std::vector<std::string> routed;
    const Reprint reprint = History().PrintAgain(old, [&](const DocumentEntry& entry) {
        routed.push_back(entry.Text(DocumentEntry::DocumentRef) + " " +
                         entry.Text(DocumentEntry::ClientId));
        return PrintTarget{printer, 1, {}, "Route1"};
    });
    EXPECT_EQ(routed, std::vector<std::string>{"R1 C-R1"});
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    EXPECT_EQ(reprint.refused, "");
    ASSERT_EQ(reprint.id, old + 1);
    EXPECT_TRUE(reprint.from_copy);
    EXPECT_TRUE(PrintHistory::Succeeded(reprint.print)) << reprint.print.reason;
    EXPECT_TRUE(reprint.old_handled);
    EXPECT_EQ(PrinterSpool::WaitForJobs(copy, 1), 1);
    EXPECT_EQ(PrinterSpool::CountJobs(served), 0);
    EXPECT_EQ(Downloads(), 0);
    EXPECT_EQ(TestFiles::ReadAll(victim), "not to be overwritten");

    // Printed once the print system has completed its job.
    EXPECT_EQ(reprint.print.result, RecordedPrint::Submitted);
    JobFollower follower(*journal_, nullptr);
    for (int i = 0;
         i < 300 && JournalTest::Row(*journal_, reprint.id).state == JournalState::Submitted; ++i) {
        follower.Follow();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const JournalRow before = JournalTest::Row(*journal_, old);
    const JournalRow now = JournalTest::Row(*journal_, reprint.id);
    EXPECT_EQ(now.origin, "reprint");
    EXPECT_EQ(now.state, JournalState::Printed);
    EXPECT_EQ(now.printer, printer);
    EXPECT_EQ(now.copies, 1);
    EXPECT_EQ(now.attempts, 1);
    EXPECT_EQ(now.stored_path, spool_ + JournaledPrint::StoredName(reprint.id, "R1"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(now.stored_path))) << "printed: its copy is gone";
    const auto te_fields = [](const JournalRow& r) {
        return std::vector<std::string>{r.ref,          r.document_type, r.user_id,  r.product_id,
                                        r.supplier_ref, r.client_id,     r.queued_on};
    };
    EXPECT_EQ(te_fields(now), te_fields(before));
    EXPECT_EQ(before.queued_on, "2005-08-01 14:03:09");
    EXPECT_EQ(before.state, JournalState::Handled);
    EXPECT_EQ(before.reason, "media-empty; printed again");
    EXPECT_EQ(before.attempts, 1);
    EXPECT_EQ(TestFiles::ReadAll(before.stored_path), copy) << "the old row keeps its copy";
    EXPECT_EQ(JournalTest::Unfinished(*journal_).size(), 0u)
        << "nothing left for the loop to print again";
}

// No regular file to copy, whatever stands in its place: the document is downloaded again and
// printed once; a link is not followed (its target never reaches the printer), a FIFO is not
// waited on. A printed row is left printed.
TEST_F(HistoryPrintTest, WithoutARegularStoredCopyTheDocumentIsDownloadedAgain) {
    const std::string target = dir_.File("elsewhere.pdf");
    const std::string elsewhere = Pdf("link target");
    SamplePdf::WriteFile(target, elsewhere);
    struct Case {
        const char* ref;
        JournalState state;
        // Puts something where the stored copy was.
        std::function<void(const std::string& path)> replace;
    } cases[] = {
        {"GONE", JournalState::Printed, [](const std::string& path) { fs::remove(path); }},
        {"LINK", JournalState::Failed,
         [&](const std::string& path) {
             fs::remove(path);
             fs::create_symlink(target, path);
         }},
        {"FIFO", JournalState::Cancelled,
         [](const std::string& path) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"FOLDER", JournalState::NeedsAttention,
         [](const std::string& path) {
             fs::remove(path);
             fs::create_directory(path);
         }},
    };
    std::vector<std::pair<std::string, std::string>> served;
    for (const Case& c : cases)
        served.push_back({c.ref, Pdf(std::string("served ") + c.ref)});
    Serve(served);
    PrintHistory history = History();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.ref);
        const int64_t old = AddJournalRow(*journal_, spool_, c.ref, c.state, Pdf("old copy"));
        c.replace(JournalTest::Row(*journal_, old).stored_path);
        const int downloads = Downloads();
        const Reprint reprint = history.PrintAgain(old, On(MainMod::Settings().PrinterName));
        EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
        SharedError().Clear();
        EXPECT_FALSE(reprint.from_copy);
        EXPECT_TRUE(PrintHistory::Succeeded(reprint.print)) << reprint.print.reason;
        EXPECT_EQ(Downloads(), downloads + 1);
        EXPECT_EQ(PrinterSpool::WaitForJobs(served[i].second, 1), 1);
        EXPECT_EQ(JournalTest::Row(*journal_, reprint.id).state, JournalState::Submitted)
            << "followed";
        EXPECT_FALSE(JournalTest::Row(*journal_, reprint.id).job_ids.empty());
        EXPECT_EQ(JournalTest::Row(*journal_, reprint.id).origin, "reprint");
        EXPECT_EQ(JournalTest::Row(*journal_, old).state,
                  c.state == JournalState::Printed ? JournalState::Printed : JournalState::Handled);
        EXPECT_EQ(history.Preview(old), "") << "nothing there to show";
    }
    EXPECT_EQ(PrinterSpool::CountJobs(elsewhere), 0);
    EXPECT_EQ(TestFiles::ReadAll(target), elsewhere);
}

// Mark as Handled by state, and Print Again refused for what is still on its way to the printer
// (no operation is run for it): each row keeps or changes its state, with a sentence when
// refused. The filter then finds the handled ones, newest first.
TEST(PrintHistoryCommands, MarkAsHandledTakesFailedCancelledAndAttentionRowsOnly) {
    TestFiles::TempDir dir;
    SqliteJournal journal(dir.File("journal.db"));
    const std::string spool = dir.File("spool") + "/";
    PrintHistory history(journal, spool, [](const OperationRequest& request) {
        ADD_FAILURE() << "no operation for a refused row: " << OperationName(request.action);
        return OperationOutcome{};
    });
    struct Case {
        JournalState state;
        bool handled;
        bool reprint_refused;
    } cases[] = {
        {JournalState::Downloading, false, true},    {JournalState::Stored, false, true},
        {JournalState::Submitted, false, true},      {JournalState::Printed, false, false},
        {JournalState::Failed, true, false},         {JournalState::Cancelled, true, false},
        {JournalState::NeedsAttention, true, false}, {JournalState::Handled, false, false},
    };
    std::vector<std::string> handled;
    for (const Case& c : cases) {
        const std::string name = JournalStates::Name(c.state);
        SCOPED_TRACE(name);
        const std::string ref = "REF " + name;
        // A row still downloading has no copy yet.
        const int64_t id =
            AddJournalRow(journal, spool, ref, c.state,
                          c.state == JournalState::Downloading ? "" : "%PDF " + name);
        std::string why;
        EXPECT_EQ(history.MarkHandled(id, why), c.handled);
        const JournalRow row = JournalTest::Row(journal, id);
        EXPECT_EQ(row.state, c.handled ? JournalState::Handled : c.state);
        if (c.handled) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(row.reason, "media-empty") << "the reason stays";
            handled.insert(handled.begin(), ref);
        } else {
            EXPECT_EQ(why, "Document " + ref + " is " + name +
                               ": only a document that failed, was cancelled or needs attention "
                               "can be marked as handled.");
        }
        if (c.reprint_refused) {
            const Reprint reprint = history.PrintAgain(id, On("office"));
            EXPECT_EQ(reprint.refused, "Document " + ref + " is " + name +
                                           ": it is still on its way to the printer, so it is "
                                           "not printed again.");
            EXPECT_EQ(reprint.id, 0);
            EXPECT_EQ(JournalTest::Row(journal, id).state, c.state);
        }
    }
    std::string why;
    EXPECT_FALSE(history.MarkHandled(999, why));
    EXPECT_EQ(why, "That document is no longer in the print journal.");
    EXPECT_EQ(history.PrintAgain(999, On("office")).refused, why);
    EXPECT_EQ(HistoryRows(history, {}).size(), std::size(cases)) << "no row was added";

    handled.insert(handled.begin(), "REF handled");
    std::vector<std::string> found;
    for (const JournalRow& row : HistoryRows(history, {JournalState::Handled, "", 0}))
        found.push_back(row.ref);
    EXPECT_EQ(found, handled);
    found.clear();
    for (const JournalRow& row : HistoryRows(history, {JournalState::Handled, "c-ref fail", 0}))
        found.push_back(row.ref);
    EXPECT_EQ(found, std::vector<std::string>{"REF failed"});
}

// A folder where the new row's copy goes: the new row fails with the reason, nothing is run, and
// the loop's next attempt downloads it; the old row has been taken over all the same.
TEST(PrintHistoryCommands, AFolderWhereTheNewCopyGoesFailsTheNewRowWithItsReason) {
    TestFiles::TempDir dir;
    SqliteJournal journal(dir.File("journal.db"));
    const std::string spool = dir.File("spool") + "/";
    PrintHistory history(journal, spool, [](const OperationRequest& request) {
        ADD_FAILURE() << "nothing to run: " << OperationName(request.action);
        return OperationOutcome{};
    });
    const int64_t old = AddJournalRow(journal, spool, "R1", JournalState::Failed, "%PDF-1.4 R1");
    const std::string blocked = spool + JournaledPrint::StoredName(old + 1, "R1");
    fs::create_directory(blocked);
    const Reprint reprint = history.PrintAgain(old, On("office"));
    ASSERT_EQ(reprint.id, old + 1);
    EXPECT_EQ(reprint.print.result, RecordedPrint::Failed);
    EXPECT_EQ(reprint.print.reason.rfind("the document cannot be stored: " + blocked, 0), 0u)
        << reprint.print.reason;
    const JournalRow now = JournalTest::Row(journal, reprint.id);
    EXPECT_EQ(now.state, JournalState::Failed);
    EXPECT_EQ(now.reason, reprint.print.reason);
    EXPECT_EQ(now.stored_path, "");
    EXPECT_EQ(JournalTest::Row(journal, old).state, JournalState::Handled);
    const auto unfinished = JournalTest::Unfinished(journal);
    ASSERT_EQ(unfinished.size(), 1u) << "one row left for the loop, not two";
    EXPECT_EQ(unfinished[0].id, reprint.id);
    EXPECT_TRUE(fs::is_directory(blocked));
}

// The preview's file: the stored copy when it is a regular file, never a link to one.
TEST(PrintHistoryCommands, PreviewNamesTheStoredCopyOnlyWhenItIsARegularFile) {
    TestFiles::TempDir dir;
    SqliteJournal journal(dir.File("journal.db"));
    const std::string spool = dir.File("spool") + "/";
    PrintHistory history(journal, spool, nullptr);
    const int64_t kept =
        AddJournalRow(journal, spool, "KEPT", JournalState::Failed, "%PDF-1.4 kept");
    const int64_t linked =
        AddJournalRow(journal, spool, "LINKED", JournalState::Failed, "%PDF-1.4 x");
    const int64_t none = AddJournalRow(journal, spool, "NONE", JournalState::Printed);
    const std::string link = JournalTest::Row(journal, linked).stored_path;
    fs::remove(link);
    fs::create_symlink(JournalTest::Row(journal, kept).stored_path, link);
    EXPECT_EQ(history.Preview(kept), spool + std::to_string(kept) + ".pdf");
    EXPECT_EQ(history.Preview(linked), "");
    EXPECT_EQ(history.Preview(none), "");
}

} // namespace
