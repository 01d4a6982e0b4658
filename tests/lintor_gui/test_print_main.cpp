// The main window end to end: te-sim, real carrow and pagrin processes, the PDF host and the
// private CUPS queue feeding the recording printer.
#include "lintor/core/journal/PgJournal.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "lintor/gui/ResultListModel.h"
#include "lintor/gui/frmCarrow.h"
#include "lintor/gui/frmMain.h"
#include "tests/lintor/JournalTestSupport.h"
#include "tests/lintor_gui/GuiTestSupport.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/PrivatePostgres.h"
#include "tests/tools/RunProgram.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

using namespace gui_test;

namespace {

TEST_F(MainPrintTest, SearchShowsTheRowsThenPrintSendsEachSelectedRow) {
    const auto docs = ReadyDocuments(3, "print-selected");
    Serve(docs);
    frmMain& w = Window();
    // Clear empties every criterion, Queued On too, and sets the status back to All.
    for (const int i : {0, 1, 2, 3, 5, 6, 7})
        w.Text1(i)->setText("X" + QString::number(i));
    w.Text1(4)->setText("25 Aug 2005");
    w.Combo1()->setCurrentText("Ready");
    w.cmdClear()->click();
    for (const int i : {0, 1, 2, 3, 4, 5, 6, 7})
        EXPECT_EQ(w.Text1(i)->text(), "") << i;
    EXPECT_EQ(w.Combo1()->currentText(), "All");
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 3) << SharedError().err_desc;
    for (int r = 0; r < 3; ++r) {
        const std::string n = std::to_string(r + 1);
        EXPECT_EQ(Cell(r, 0), "0" + n + " Aug 2005 14:03:09");
        EXPECT_EQ(Cell(r, 1), "CLERK");
        EXPECT_EQ(Cell(r, 2), "PROD" + n);
        EXPECT_EQ(Cell(r, 3), "POL/" + n);
        EXPECT_EQ(Cell(r, 4), "C" + n);
        EXPECT_EQ(Cell(r, 5), "Cover Note " + n);
        EXPECT_EQ(Cell(r, 6), "Ready");
        EXPECT_EQ(Cell(r, 7), "");
    }
    EXPECT_TRUE(w.cmdPrint()->isEnabled());
    EXPECT_EQ(sim_->Bodies().back().find("<QueuedOn></QueuedOn><Status></Status>") !=
                  std::string::npos,
              true);

    Select({0, 2});
    w.cmdPrint()->click();
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[2].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[1].pdf), 0);
    EXPECT_FALSE(w.Busy());
    EXPECT_TRUE(w.cmdSearch()->isEnabled());
    // Both on the record, as the Print command's, printed once the print system completed
    // their jobs; their copies gone with the print.
    SqliteJournal journal(root_ + "journal.db");
    const auto state = [&](int64_t id) {
        JournalRow row;
        return journal.Row(id, row).Ok() ? row.state : JournalState::Downloading;
    };
    EXPECT_TRUE(WaitUntil(
        [&] { return state(1) == JournalState::Printed && state(2) == JournalState::Printed; }));
    for (const int64_t id : {1, 2}) {
        const JournalRow row = JournalTest::Row(journal, id);
        EXPECT_EQ(row.ref, id == 1 ? "R1" : "R3");
        EXPECT_EQ(row.origin, "print");
        EXPECT_EQ(row.state, JournalState::Printed);
        EXPECT_EQ(row.attempts, 1);
        EXPECT_FALSE(row.job_ids.empty());
        EXPECT_FALSE(std::filesystem::exists(row.stored_path)) << row.stored_path;
    }
}

// A print whose download fails shows the operation's own failure in one box, with its number,
// source and text; the rows after it are not printed, the row is failed on the record, and the
// failure is left nowhere for another command to find.
TEST_F(MainPrintTest, AFailedPrintShowsTheOperationsOwnErrorInOneBox) {
    const auto docs = ReadyDocuments(2, "print-cut");
    Serve(docs);
    frmMain& w = Window();
    w.cmdClear()->click();
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 2);
    ASSERT_TRUE(sim_->Control("GetDocument:cut"));
    Select({0, 1});
    w.cmdPrint()->click();
    ASSERT_EQ(boxes_.Count(), 1u);
    const std::string text = boxes_.Last().text;
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Error);
    const size_t ref = text.find("\r\n\r\nRef: 12030 ");
    ASSERT_NE(ref, std::string::npos) << text;
    EXPECT_GT(ref, 0u) << "the failure's text comes first";
    EXPECT_GT(text.size(), ref + std::string("\r\n\r\nRef: 12030 ").size()) << "and its source";
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    const auto actions = Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetDocument"), 1) << "R2 not asked for";
    SqliteJournal journal(root_ + "journal.db");
    const JournalRow row = JournalTest::Row(journal, 1);
    EXPECT_EQ(row.ref, "R1");
    EXPECT_EQ(row.state, JournalState::Failed);
    EXPECT_EQ(text.rfind(row.reason, 0), 0u)
        << "the box and the record tell the same: " << row.reason;
    EXPECT_FALSE(w.Busy());
}

TEST_F(MainPrintTest, PrintAllAsksThenPrintsEveryRowSelectedOrNot) {
    const auto docs = ReadyDocuments(2, "print-all");
    Serve(docs);
    frmMain& w = Window();
    w.cmdClear()->click();
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 2);
    Select({});
    boxes_.SetNextAnswer(MInfDisplay::AnswerNo);
    w.cmdPrintAll()->click();
    EXPECT_EQ(boxes_.Last().text, "Print all documents?");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Question);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Login", "ListDocuments"})) << "No: nothing";
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    w.cmdPrintAll()->click();
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[1].pdf, 1), 1);
}

// A double-click on a row asks first; Yes prints the selected rows.
TEST_F(MainPrintTest, DoubleClickAsksThenPrintsTheSelectedRow) {
    const auto docs = ReadyDocuments(2, "double-click");
    Serve(docs);
    frmMain& w = Window();
    w.cmdClear()->click();
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 2);
    const QPoint row = w.lvwPrintQ()->visualRect(w.Results()->index(1, 0)).center();
    // A double-click as the mouse makes it: a click, then the second press.
    auto double_click = [&] {
        QTest::mouseClick(w.lvwPrintQ()->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(w.lvwPrintQ()->viewport(), Qt::LeftButton, {}, row);
    };
    boxes_.SetNextAnswer(MInfDisplay::AnswerNo);
    double_click();
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Print this job?");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Question);
    EXPECT_EQ(boxes_.Last().buttons, MInfDisplay::Buttons::YesNo);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Login", "ListDocuments"})) << "No: nothing";
    EXPECT_TRUE(w.lvwPrintQ()->selectionModel()->isRowSelected(1));
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    double_click();
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[1].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[0].pdf), 0);
}

TEST_F(MainPrintTest, PreviewStartsTheViewerWithTheDownloadedFile) {
    const auto docs = ReadyDocuments(2, "preview");
    Serve(docs);
    // The viewer: the PDF host started through a launcher that notes its pid and arguments.
    const std::string launcher = dir_.File("viewer.sh");
    const std::string noted = dir_.File("viewer.args");
    SamplePdf::WriteFile(launcher, "#!/bin/sh\necho $$ > '" + noted +
                                       ".pid'\nprintf '%s\\n' \"$@\" > '" + noted + ".tmp'\nmv '" +
                                       noted + ".tmp' '" + noted + "'\nexec '" + doc_test::kBinDir +
                                       "pdfhost' \"$@\"\n");
    ::chmod(launcher.c_str(), 0755);
    MainMod::Settings().AcrobatExe = launcher;
    frmMain& w = Window();
    w.cmdClear()->click();
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 2);
    Select({1});
    w.cmdPreview()->click();
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(noted); }, 10000));
    std::string file = TestFiles::ReadAll(noted);
    file.pop_back();
    EXPECT_EQ(file.substr(file.size() - 4), ".pdf");
    EXPECT_EQ(TestFiles::ReadAll(file), docs[1].pdf);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[1].pdf), 0) << "a preview prints nothing";
    const std::string pid = TestFiles::ReadAll(noted + ".pid");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return TestFiles::ReadAll("/proc/" + pid.substr(0, pid.size() - 1) + "/cmdline")
                       .find("pdfhost") != std::string::npos;
        },
        10000))
        << "the PDF host runs";
    ::kill(std::stoi(pid), SIGTERM);
}

TEST_F(MainPrintTest, AutoPrintPrintsEachReadyDocumentOnceAndLogsTheFailure) {
    auto docs = ReadyDocuments(3, "auto-print");
    // The second document's answer is neither a PDF nor XML: its download fails.
    docs[1].fields.push_back({"ContentType", "text/plain"});
    docs[1].pdf = "Service temporarily unavailable";
    Serve(docs);
    ManualTickSource* source = StartAutoPrint();
    frmMain& w = *window_;
    EXPECT_FALSE(w.SSTab1()->isTabEnabled(0));
    EXPECT_FALSE(w.cmdStart()->isEnabled());
    EXPECT_TRUE(w.cmdStop()->isEnabled());
    ASSERT_TRUE(source->Fire()); // PollPeriod 0: every tick polls
    EXPECT_FALSE(w.Polling());
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;

    std::vector<std::string> printing;
    int errors = 0;
    size_t error_after = 0;
    for (const std::string& line : LogLines()) {
        if (line.find(" - Printing document ") != std::string::npos)
            printing.push_back(line.substr(line.find(" - Printing document ") + 21));
        if (line.find(" -    Error: ") != std::string::npos) {
            ++errors;
            error_after = printing.size();
        }
    }
    EXPECT_EQ(printing, (std::vector<std::string>{"R1", "R2", "R3"}));
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(error_after, 2u) << "the error follows the second document";
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[2].pdf, 1), 1);
    // The tab says where the documents stand once the print system has completed the two:
    // R2 is waiting for its next attempt.
    EXPECT_TRUE(WaitUntil([&] {
        return w.lblJournal()->text() == "Printed today: 2    Waiting: 1    Needs attention: 0";
    })) << w.lblJournal()->text().toStdString();
    // The next poll finds them Downloaded (the loop asks for Ready ones): nothing more printed;
    // R2 is fetched again, fails again, and now needs attention.
    ASSERT_TRUE(source->Fire());
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[0].pdf), 1);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[2].pdf), 1);
    EXPECT_EQ(w.lblJournal()->text(), "Printed today: 2    Waiting: 0    Needs attention: 1");
    EXPECT_TRUE(w.lblJournal()->font().bold());
    EXPECT_NE(sim_->Bodies().back().find("<Status>R</Status>"), std::string::npos)
        << sim_->Bodies().back();

    w.cmdStop()->click();
    EXPECT_TRUE(w.SSTab1()->isTabEnabled(0));
    // "*** STOPPED" + CR LF: the stamped line and an empty one.
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "");
    EXPECT_NE(lines[lines.size() - 2].find(" - *** STOPPED"), std::string::npos);
}

TEST_F(MainPrintTest, AutoPrintLogsAFailedSearchWithoutABoxAndTheNextPollPrints) {
    auto docs = ReadyDocuments(1, "te-down");
    Serve(docs);
    ManualTickSource* source = StartAutoPrint();
    frmMain& w = *window_;
    // The TE answers the first poll's search with an error page.
    ASSERT_TRUE(sim_->Control("ListDocuments:html500"));
    ASSERT_TRUE(source->Fire());
    EXPECT_FALSE(w.Polling());
    // Nobody is there to answer a box: the failure is logged and the loop goes on.
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
    EXPECT_FALSE(SharedError().IsError());
    int errors = 0;
    for (const std::string& line : LogLines())
        if (line.find(" - Error: ") != std::string::npos)
            ++errors;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[0].pdf), 0);

    ASSERT_TRUE(source->Fire());
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;
    w.cmdStop()->click();
}

// The Auto Print tab says when the next poll is (a period after the last) and polls at once on
// Poll Now, which, like the line, says so while the poll runs; stopped, neither is there.
TEST_F(MainPrintTest, TheAutoPrintTabShowsTheNextPollAndPollNowPollsAtOnce) {
    auto docs = ReadyDocuments(1, "poll-now");
    Serve(docs);
    MainMod::Settings().PollPeriod = 60;
    ManualTickSource* source = StartAutoPrint();
    frmMain& w = *window_;
    // The start's poll: its search fails, and the next is an hour away.
    ASSERT_TRUE(sim_->Control("ListDocuments:html500"));
    ASSERT_TRUE(source->FireSoon());
    QCoreApplication::processEvents();
    EXPECT_GE(w.Loop().NextPoll(), DateTime::Now().AddSeconds(3590));
    EXPECT_EQ(w.lblNextPoll()->text().toStdString(),
              "Next poll at " + w.Loop().NextPoll().Format("HH:NN:SS") +
                  (w.Loop().NextPoll().DatePart() == DateTime::Now().DatePart()
                       ? std::string()
                       : " on " + w.Loop().NextPoll().Format("DD/MM/YY")));
    ASSERT_TRUE(w.cmdPollNow()->isEnabled());

    bool seen = false, enabled = true;
    QString during;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ShownProgressDialog() == nullptr || seen)
            return;
        seen = true;
        enabled = w.cmdPollNow()->isEnabled();
        during = w.lblNextPoll()->text();
    });
    watch.start(5);
    w.cmdPollNow()->click();
    watch.stop();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(enabled) << "no second poll asked for during one";
    EXPECT_EQ(during.toStdString(), "Polling now");
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;

    w.cmdStop()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.cmdPollNow()->isEnabled());
    EXPECT_EQ(w.lblNextPoll()->text(), "");
}

// The printing lines of the log, in order.
std::vector<std::string> Printed(const std::vector<std::string>& lines) {
    std::vector<std::string> printing;
    for (const std::string& line : lines)
        if (const size_t at = line.find(" - Printing document "); at != std::string::npos)
            printing.push_back(line.substr(at + 21));
    return printing;
}

// A poll's progress dialog takes neither the focus nor the window: typing goes where it went,
// and Stop, pressed while the first document is on its way, ends the poll after that document.
// The other documents stay Ready at the TE.
TEST_F(MainPrintTest, APollsDialogTakesNoFocusAndStopEndsThePollAfterTheCurrentDocument) {
    const auto docs = ReadyDocuments(3, "stop-mid-poll");
    Serve(docs);
    ManualTickSource* source = StartAutoPrint();
    frmMain& w = *window_;
    bool seen = false, modal = true, took_focus = true, menus = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        frmCarrow* dialog = ShownProgressDialog();
        if (seen || dialog == nullptr || dialog->Request().document_ref.empty())
            return;
        seen = true;
        modal = dialog->isModal() || QApplication::activeModalWidget() != nullptr;
        // The test platform hands every new window the activation whatever it asks for (a
        // window manager honours the request), so what is checked is that the dialog asks to
        // be shown without it and takes neither the active window nor the keyboard focus.
        took_focus = QApplication::activeWindow() == dialog ||
                     (QApplication::focusWidget() != nullptr &&
                      QApplication::focusWidget()->window() == dialog);
        menus = w.menuBar()->isEnabled();
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        w.cmdStop()->click();
        EXPECT_FALSE(w.cmdStop()->isEnabled());
        EXPECT_FALSE(w.cmdStart()->isEnabled()) << "no Start before the poll has ended";
    });
    watch.start(10);
    ASSERT_TRUE(source->Fire());
    watch.stop();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(modal);
    EXPECT_FALSE(took_focus);
    EXPECT_FALSE(menus) << "the menus wait while a poll runs";
    EXPECT_TRUE(w.menuBar()->isEnabled());
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Last().text;

    EXPECT_EQ(Printed(LogLines()), std::vector<std::string>{"R1"});
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    const auto actions = Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetDocument"), 1)
        << "R2 and R3 are not fetched, so they stay Ready";
    EXPECT_TRUE(w.SSTab1()->isTabEnabled(0));
    EXPECT_TRUE(w.cmdStart()->isEnabled());
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(" - *** STOPPED"), std::string::npos);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[1].pdf), 0);
}

// A stop request from outside (SIGTERM) during a poll ends the poll after its current document,
// then the program: the session closed, "*** STOPPED" and "*** EXIT" logged.
TEST_F(MainPrintTest, AStopRequestDuringAPollEndsItAfterTheCurrentDocumentThenTheProgram) {
    const auto docs = ReadyDocuments(3, "term-mid-poll");
    Serve(docs);
    ManualTickSource* source = StartAutoPrint();
    frmMain& w = *window_;
    bool unloaded = false;
    w.on_unloaded = [&] { unloaded = true; };
    bool requested = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        frmCarrow* dialog = ShownProgressDialog();
        if (requested || dialog == nullptr || dialog->Request().document_ref.empty())
            return;
        requested = true;
        w.RequestClose();
    });
    watch.start(10);
    ASSERT_TRUE(source->Fire());
    watch.stop();
    ASSERT_TRUE(requested);
    ASSERT_TRUE(WaitUntil([&] { return unloaded; }, 10000));
    const std::string log = LogFileText();
    EXPECT_NE(log.find("Printing document R1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Printing document R2"), std::string::npos) << log;
    const size_t stopped = log.find("*** STOPPED");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(log.find("*** EXIT", stopped), std::string::npos) << log;
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    const auto actions = Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetDocument"), 1);
    EXPECT_EQ(actions.back(), "Logout");
}

// Nothing is downloaded while the print could not be done (the TE marks a document Downloaded as
// it serves it): no print handler, then a queue that refuses jobs, each logged once however many
// polls it lasts. Once the queue takes jobs again, the next poll prints every document once.
TEST_F(MainPrintTest, APollDownloadsNothingWhileThePrintCannotBeDone) {
    const auto docs = ReadyDocuments(2, "refusing-queue");
    Serve(docs);
    auto& s = MainMod::Settings();
    const std::string err = dir_.File("cups.err");
    const OwnQueue own("lintor-refusing", err);
    ASSERT_TRUE(own.ok) << TestFiles::ReadAll(err);
    const std::string& queue = own.name;
    s.PrinterName = queue;
    ASSERT_EQ(TestFiles::RunProgram({"cupsreject", "-r", "Out of toner", queue}, err).exit_code, 0)
        << TestFiles::ReadAll(err);
    std::filesystem::rename(root_ + "pagrin", root_ + "pagrin.away");

    ManualTickSource* source = StartAutoPrint();
    ASSERT_TRUE(source->Fire());
    ASSERT_TRUE(source->Fire());
    std::filesystem::rename(root_ + "pagrin.away", root_ + "pagrin");
    ASSERT_TRUE(source->Fire());
    ASSERT_TRUE(source->Fire());
    ASSERT_TRUE(source->Fire());
    EXPECT_TRUE(Actions().empty()) << "nothing asked of the TE while nothing could be printed";
    EXPECT_TRUE(Printed(LogLines()).empty());

    ASSERT_EQ(TestFiles::RunProgram({"cupsaccept", queue}, err).exit_code, 0)
        << TestFiles::ReadAll(err);
    ASSERT_TRUE(source->Fire());
    EXPECT_EQ(Printed(LogLines()), (std::vector<std::string>{"R1", "R2"}));
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[1].pdf, 1), 1);

    std::vector<std::string> failures;
    for (const std::string& line : LogLines())
        for (const char* mark : {" - Error: ", " - Cleared: "})
            if (const size_t at = line.find(mark); at != std::string::npos)
                failures.push_back(line.substr(at + 3));
    const std::string no_handler =
        "Not printing: The print handler '" + root_ + "pagrin' cannot be started.";
    const std::string refusing = "Not printing: The printer '" + queue + "' does not accept jobs";
    ASSERT_EQ(failures.size(), 4u) << ::testing::PrintToString(failures);
    EXPECT_EQ(failures[0], "Error: " + no_handler);
    EXPECT_EQ(failures[1], "Error: " + no_handler + " (repeated 2 times)");
    EXPECT_EQ(failures[2].rfind("Error: " + refusing, 0), 0u) << failures[2];
    EXPECT_EQ(failures[3].rfind("Cleared: " + refusing, 0), 0u) << failures[3];
    EXPECT_NE(failures[3].find("(repeated 3 times)"), std::string::npos) << failures[3];
}

// On a journal shared with other stations the window's Print All claims each document as the
// loop does: one another station prints now is left to it (named in one box, its row closed
// here), one it printed before is printed again on request, and what the window prints is
// claimed, so no other station's loop prints it too.
TEST_F(MainPrintTest, PrintAllOnASharedJournalClaimsEachDocumentFirst) {
    std::string why;
    const std::string conninfo = PrivatePostgres::FreshDatabase(why);
    if (conninfo.empty())
        GTEST_SKIP() << why;
    const auto docs = ReadyDocuments(3, "shared-print-all");
    Serve(docs);
    auto& s = MainMod::Settings();
    s.JournalUrl = conninfo;
    s.StationName = "desk";
    PgJournal other(conninfo, "", "other", 300);
    ASSERT_EQ(other.Claim("R2", ClaimPurpose::Poll).result, DocumentClaim::Won);
    const DocumentClaim r3_claim = other.Claim("R3", ClaimPurpose::Poll);
    ASSERT_EQ(r3_claim.result, DocumentClaim::Won);
    const int64_t printed_there =
        JournalTest::Begin(other, JournalTest::Entry("R3"), "office", 1, r3_claim.token);
    ASSERT_TRUE(JournalTest::MoveTo(other, printed_there, JournalState::Printed));

    frmMain& w = Window();
    w.cmdClear()->click();
    w.cmdSearch()->click();
    ASSERT_EQ(w.Results()->rowCount(), 3);
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    w.cmdPrintAll()->click();
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    EXPECT_EQ(boxes_.Last().text,
              "Not printed here: another station prints these now.\nR2: printed by station other");
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[0].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::WaitForJobs(docs[2].pdf, 1), 1);
    EXPECT_EQ(PrinterSpool::CountJobs(docs[1].pdf), 0);

    const DocumentClaim r1 = other.Claim("R1", ClaimPurpose::Poll);
    EXPECT_EQ(r1.result, DocumentClaim::Taken) << r1.why;
    EXPECT_EQ(r1.holder, "desk");
    PgJournal desk(conninfo, "", "reader", 300);
    std::map<std::string, JournalState> states;
    for (const JournalRow& row : JournalTest::History(desk))
        if (row.station == "desk")
            states[row.ref] = row.state;
    EXPECT_EQ(states.at("R2"), JournalState::Handled);
    EXPECT_TRUE(WaitUntil([&] {
        for (const JournalRow& row : JournalTest::History(desk))
            if (row.station == "desk" && row.ref != "R2" && row.state != JournalState::Printed)
                return false;
        return true;
    })) << "R1 and R3 printed at this station";
}

} // namespace
