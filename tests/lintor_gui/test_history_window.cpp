// The Print History window opened from the main window's Tools menu: the list filtered by state
// and by a text typed, sorted by a column; Print Again to the printer (te-sim, the real handlers,
// the PDF host, the private CUPS queue), not while a poll prints; Mark as Handled with the main
// window's counts line.
#include "lintor/core/journal/SqliteJournal.h"
#include "lintor/gui/HistoryModel.h"
#include "lintor/gui/frmHistory.h"
#include "tests/lintor_gui/GuiTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

using namespace gui_test;

namespace {

using Refs = std::vector<std::string>;

class HistoryWindowTest : public MainPrintTest {
protected:
    void SetUp() override {
        MainPrintTest::SetUp();
        if (IsSkipped())
            return;
        journal_ = std::make_unique<SqliteJournal>(root_ + "journal.db");
    }
    void TearDown() override {
        journal_.reset();
        MainPrintTest::TearDown();
    }
    int64_t Add(const std::string& ref, JournalState state, const std::string& copy = "") {
        return doc_test::AddJournalRow(*journal_, root_ + "spool/", ref, state, copy);
    }
    frmHistory& OpenHistory() {
        window_->findChild<QAction*>("mnuPrintHistory")->trigger();
        frmHistory* history = window_->History();
        EXPECT_TRUE(history != nullptr && history->isVisible());
        return *history;
    }
    static Refs Listed(const frmHistory& h) {
        Refs refs;
        for (const JournalRow& row : h.Rows()->Rows())
            refs.push_back(row.ref);
        return refs;
    }
    static std::string Cell(const frmHistory& h, int row, int column) {
        return h.Rows()->index(row, column).data().toString().toStdString();
    }
    std::string Counts() const { return window_->lblJournal()->text().toStdString(); }
    int Downloads() const {
        const auto actions = Actions();
        return static_cast<int>(std::count(actions.begin(), actions.end(), "GetDocument"));
    }

    std::unique_ptr<SqliteJournal> journal_;
};

TEST_F(HistoryWindowTest, TheListFollowsTheStateChosenAndTheTextTyped) {
    Add("A1", JournalState::Printed);
    Add("A2", JournalState::Failed);
    Add("B3", JournalState::NeedsAttention);
    Add("B4", JournalState::Printed);
    Add("C5", JournalState::Handled);
    Window();
    frmHistory& h = OpenHistory();
    EXPECT_EQ(Listed(h), (Refs{"C5", "B4", "B3", "A2", "A1"})) << "newest first";
    EXPECT_EQ(h.lblCount()->text(), "5 documents");
    EXPECT_EQ(Cell(h, 1, HistoryModel::QueuedOn), "01 Aug 2005 14:03:09");
    EXPECT_EQ(Cell(h, 1, HistoryModel::PolicyNo), "POL/B4");
    EXPECT_EQ(Cell(h, 1, HistoryModel::State), "printed");
    EXPECT_EQ(Cell(h, 1, HistoryModel::Printer), "old-office");
    EXPECT_EQ(Cell(h, 1, HistoryModel::Printed).size(), 20u);
    EXPECT_EQ(Cell(h, 1, HistoryModel::Attempts), "1");
    EXPECT_EQ(Cell(h, 3, HistoryModel::Reason), "media-empty");
    EXPECT_EQ(Cell(h, 3, HistoryModel::Origin), "poll");
    EXPECT_EQ(Cell(h, 1, HistoryModel::Options), "3 copies") << "the queue's own defaults";

    struct Case {
        const char* state;
        const char* typed;
        Refs listed;
    } cases[] = {
        {"printed", "", {"B4", "A1"}},
        {"All", "media", {"C5", "B3", "A2"}},
        {"printed", "pol/b", {"B4"}},
        {"needs attention", "", {"B3"}},
        {"All", "c-", {"C5", "B4", "B3", "A2", "A1"}},
        {"All", "'%_", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.typed);
        h.cboState()->setCurrentText(c.state);
        h.txtFind()->clear();
        QTest::keyClicks(h.txtFind(), c.typed);
        EXPECT_TRUE(WaitUntil([&] { return Listed(h) == c.listed; }, 5000))
            << ::testing::PrintToString(Listed(h));
    }

    // By a column's header, then back to the newest first.
    h.cboState()->setCurrentText("All");
    h.txtFind()->clear();
    ASSERT_TRUE(WaitUntil([&] { return Listed(h).size() == 5; }, 5000));
    h.lvwHistory()->sortByColumn(HistoryModel::State, Qt::AscendingOrder);
    EXPECT_EQ(Listed(h), (Refs{"B4", "A1", "A2", "B3", "C5"}));
    h.lvwHistory()->sortByColumn(-1, Qt::AscendingOrder);
    EXPECT_EQ(Listed(h), (Refs{"C5", "B4", "B3", "A2", "A1"}));
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
}

// Two rows printed again at once: one from its stored copy (the TE is not asked), one that was
// printed and has none (downloaded again); each reaches the printer once, on a new "reprint"
// row. The row that needed attention is handled, and the counts line says so.
TEST_F(HistoryWindowTest, PrintAgainPrintsEachSelectedDocumentOnce) {
    const auto docs = ReadyDocuments(2, "history-print-again");
    Serve(docs);
    const std::string copy = SamplePdf::Make("history stored copy " + std::to_string(::getpid()));
    Add("R1", JournalState::NeedsAttention, copy);
    Add("R2", JournalState::Printed);
    frmMain& w = Window();
    EXPECT_EQ(Counts(), "Printed today: 1    Waiting: 0    Needs attention: 1");
    frmHistory& h = OpenHistory();
    EXPECT_FALSE(h.cmdPrintAgain()->isEnabled()) << "nothing selected";
    h.lvwHistory()->selectAll();
    ASSERT_TRUE(h.cmdPrintAgain()->isEnabled());
    h.cmdPrintAgain()->click();
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
    EXPECT_EQ(PrinterSpool::WaitForJobs(copy, 1), 1);
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[1].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[0].pdf), 0) << "R1 was printed from its copy";
    EXPECT_EQ(Downloads(), 1);

    // The list refreshed once the print system completed both: the new rows on top, the
    // selection still on the old ones.
    EXPECT_TRUE(WaitUntil([&] { return Counts().rfind("Printed today: 3", 0) == 0; })) << Counts();
    // The list is refreshed from the event loop once the counts have changed.
    const auto states = [&] {
        Refs shown;
        for (int r = 0; r < h.lvwHistory()->model()->rowCount(); ++r)
            shown.push_back(Cell(h, r, HistoryModel::State));
        return shown;
    };
    EXPECT_TRUE(WaitUntil([&] {
        return states() == Refs{"printed", "printed", "printed", "handled"};
    })) << ::testing::PrintToString(states());
    EXPECT_EQ(Listed(h), (Refs{"R1", "R2", "R2", "R1"}));
    std::vector<std::string> origins;
    for (int r = 0; r < 4; ++r)
        origins.push_back(Cell(h, r, HistoryModel::Origin));
    EXPECT_EQ(origins, (Refs{"reprint", "reprint", "poll", "poll"}));
    EXPECT_EQ(h.SelectedIds(), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(Counts(), "Printed today: 3    Waiting: 0    Needs attention: 0");
    EXPECT_FALSE(w.lblJournal()->font().bold());
    EXPECT_FALSE(w.Busy());
    EXPECT_TRUE(h.cmdPrintAgain()->isEnabled());
}

// While a poll prints, Print Again and Mark as Handled are disabled and a Print Again asked for
// all the same is refused with a sentence; once the poll has ended they are back, and the list
// shows what the poll printed.
TEST_F(HistoryWindowTest, NothingIsPrintedAgainWhileAPollPrints) {
    const auto docs = ReadyDocuments(1, "history-poll");
    Serve(docs);
    Add("OLD", JournalState::Cancelled);
    ManualTickSource* source = StartAutoPrint();
    frmHistory& h = OpenHistory();
    h.lvwHistory()->selectAll();
    ASSERT_TRUE(h.cmdPrintAgain()->isEnabled()) << "the loop runs, but no poll";
    bool seen = false, print_again = true, handled = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen || ShownProgressDialog() == nullptr)
            return;
        seen = true;
        print_again = h.cmdPrintAgain()->isEnabled();
        handled = h.cmdHandled()->isEnabled();
        h.PrintAgain();
    });
    watch.start(10);
    ASSERT_TRUE(source->Fire());
    watch.stop();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(print_again);
    EXPECT_FALSE(handled);
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text,
              "The auto-print loop is printing: try again when its poll has ended.");
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);

    EXPECT_TRUE(WaitUntil([&] { return h.cmdPrintAgain()->isEnabled(); }, 5000));
    EXPECT_EQ(Listed(h), (Refs{"R1", "OLD"}));
    EXPECT_EQ(Cell(h, 1, HistoryModel::State), "cancelled") << "not printed again";
    window_->cmdStop()->click();
}

// Preview shows the stored copy as it is, or downloads the document when there is none.
TEST_F(HistoryWindowTest, PreviewShowsTheStoredCopyOrTheDocumentDownloaded) {
    auto docs = ReadyDocuments(2, "history-preview");
    Serve(docs);
    Add("R1", JournalState::Failed, "%PDF-1.4 stored copy of R1");
    Add("R2", JournalState::Printed);
    frmMain& w = Window();
    std::vector<std::string> shown;
    w.start_viewer = [&](const std::string& program, const std::string& file) {
        EXPECT_EQ(program, MainMod::Settings().AcrobatExe);
        shown.push_back(file);
    };
    frmHistory& h = OpenHistory();
    auto* selection = h.lvwHistory()->selectionModel();
    for (const int row : {1, 0}) {
        selection->select(h.Rows()->index(row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        h.cmdPreview()->click();
    }
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], root_ + "spool/1.pdf");
    EXPECT_EQ(TestFiles::ReadAll(shown[1]), docs[1].pdf);
    EXPECT_EQ(Downloads(), 1) << "R2 only";
    EXPECT_EQ(PrinterSpool::CountJobs(docs[1].pdf), 0) << "a preview prints nothing";
    EXPECT_EQ(Cell(h, 1, HistoryModel::State), "failed");
}

// Mark as Handled on a selection: the rows that failed or need attention are handled, a printed
// one is refused with a sentence, and the counts line follows.
TEST_F(HistoryWindowTest, MarkAsHandledChangesTheRowsAndTheCountsLine) {
    Add("R1", JournalState::NeedsAttention);
    Add("R2", JournalState::Failed);
    Add("R3", JournalState::Printed);
    frmMain& w = Window();
    EXPECT_EQ(Counts(), "Printed today: 1    Waiting: 1    Needs attention: 1");
    EXPECT_TRUE(w.lblJournal()->font().bold());
    frmHistory& h = OpenHistory();
    h.lvwHistory()->selectionModel()->select(h.Rows()->index(0, 0), QItemSelectionModel::Select |
                                                                        QItemSelectionModel::Rows);
    EXPECT_FALSE(h.cmdHandled()->isEnabled()) << "a printed row only";
    h.lvwHistory()->selectAll();
    ASSERT_TRUE(h.cmdHandled()->isEnabled());
    h.cmdHandled()->click();
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Document R3 is printed: only a document that failed, was "
                                  "cancelled or needs attention can be marked as handled.");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Information);
    EXPECT_EQ(Listed(h), (Refs{"R3", "R2", "R1"}));
    EXPECT_EQ(Cell(h, 0, HistoryModel::State), "printed");
    EXPECT_EQ(Cell(h, 1, HistoryModel::State), "handled");
    EXPECT_EQ(Cell(h, 2, HistoryModel::State), "handled");
    EXPECT_EQ(Cell(h, 2, HistoryModel::Reason), "media-empty");
    EXPECT_EQ(Counts(), "Printed today: 1    Waiting: 0    Needs attention: 0");
    EXPECT_FALSE(w.lblJournal()->font().bold());
    EXPECT_FALSE(h.cmdHandled()->isEnabled()) << "nothing selected is left to handle";
}

// The Options column: the copies a route gave when more than one, and the print options.
TEST(HistoryModelCells, TheOptionsColumnShowsTheCopiesAndTheOptions) {
    const struct {
        int copies;
        std::string options, shown;
    } cases[] = {
        {1, "", ""},
        {1, "media-source=tray-2", "media-source=tray-2"},
        {2, "", "2 copies"},
        {3, "sides=two-sided-long-edge media=iso_a4_210x297mm",
         "3 copies; sides=two-sided-long-edge media=iso_a4_210x297mm"},
    };
    for (const auto& c : cases) {
        JournalRow row;
        row.copies = c.copies;
        row.options = c.options;
        EXPECT_EQ(HistoryModel::CellText(row, HistoryModel::Options), c.shown) << c.options;
    }
}

} // namespace
