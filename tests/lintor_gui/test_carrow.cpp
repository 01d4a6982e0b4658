// The progress dialog against te-sim and real carrow processes: captions, the lapsed session,
// Cancel, a killed handler, a TE error during a search, a failed logout, the close box.
#include "lintor/core/Sequencer.h"
#include "lintor/gui/frmCarrow.h"
#include "tests/lintor_gui/GuiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <csignal>

using namespace gui_test;

namespace {

class CarrowTest : public GuiTest {
protected:
    // Runs one operation modally and notes every caption it showed, in order.
    struct Run {
        std::vector<std::string> captions;
        std::string file;
        CError error; // the outcome's failure
    };
    Run Operation(::Operation action, const std::string& id = "",
                  const std::function<void(frmCarrow&)>& during = nullptr) {
        Run run;
        frmCarrow dialog;
        dialog.Take({action, id});
        QTimer spy;
        QObject::connect(&spy, &QTimer::timeout, [&] {
            const std::string caption = dialog.lblAction()->text().toStdString();
            if (!caption.empty() && (run.captions.empty() || run.captions.back() != caption))
                run.captions.push_back(caption);
            if (during)
                during(dialog);
        });
        spy.start(5);
        dialog.exec();
        const OperationOutcome outcome = dialog.Outcome();
        run.file = outcome.file;
        run.error = outcome.error;
        // Nothing is left behind for another caller to take as its own.
        EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
        return run;
    }
};

TEST_F(CarrowTest, SearchLogsInFirstAndAgainAfterALapsedSession) {
    Serve(ReadyDocuments(2, "carrow"));
    auto run = Operation(Operation::Search);
    EXPECT_EQ(run.captions, (std::vector<std::string>{"Logging in ...", "Searching ..."}));
    EXPECT_FALSE(run.error.IsError()) << run.error.err_desc;
    EXPECT_EQ(CDocument::Instance().DocumentArray().RowCount(), 2u);

    // The TE forgets the session: the search is answered SessionInUseorNotFound, the dialog logs
    // in again and searches again.
    ASSERT_TRUE(sim_->Control("end-sessions"));
    run = Operation(Operation::Search);
    EXPECT_EQ(run.captions,
              (std::vector<std::string>{"Searching ...", "Logging in ...", "Searching ..."}));
    EXPECT_FALSE(run.error.IsError()) << run.error.err_desc;
    EXPECT_EQ(Actions(), (std::vector<std::string>{"Login", "ListDocuments", "ListDocuments",
                                                   "Login", "ListDocuments"}));
    EXPECT_EQ(CDocument::Instance().DocumentArray().RowCount(), 2u);
}

TEST_F(CarrowTest, CancelDuringTheLoginWaitSendsNoSearch) {
    Serve(ReadyDocuments(1, "carrow"), {"--fault", "Login:slow=3000"});
    boxes_.SetNextAnswer(MInfDisplay::AnswerYes);
    bool clicked = false;
    const auto run = Operation(Operation::Search, "", [&](frmCarrow& d) {
        if (!clicked && d.lblAction()->text() == "Logging in ...") {
            clicked = true;
            d.CancelButton()->click();
        }
    });
    EXPECT_EQ(run.captions, std::vector<std::string>{"Logging in ..."});
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Last().text, "Cancel processing?");
    EXPECT_EQ(boxes_.Last().icon, MInfDisplay::Icon::Question);
    EXPECT_EQ(boxes_.Last().buttons, MInfDisplay::Buttons::YesNo);
    EXPECT_FALSE(run.error.IsError()) << "a cancel reports nothing";
    // Give a search that should not come the time to arrive.
    WaitUntil([] { return false; }, 3500);
    // The login may not have reached the TE before the handler was stopped (a busy machine);
    // a search never does.
    const std::vector<std::string> actions = Actions();
    EXPECT_TRUE(actions.empty() || actions == std::vector<std::string>{"Login"})
        << ::testing::PrintToString(actions);
    EXPECT_LE(sim_->Bodies().size(), 1u);
}

TEST_F(CarrowTest, NoToTheQuestionAndTheCloseBoxLetTheOperationGoOn) {
    Serve(ReadyDocuments(1, "carrow"), {"--fault", "ListDocuments:slow=1500"});
    boxes_.SetNextAnswer(MInfDisplay::AnswerNo);
    boxes_.SetNextAnswer(MInfDisplay::AnswerNo);
    int asked = 0;
    const auto run = Operation(Operation::Search, "", [&](frmCarrow& d) {
        if (asked == 0 && d.lblAction()->text() == "Searching ...") {
            ++asked;
            d.CancelButton()->click(); // answered No
            d.close();                 // the close box asks too, answered No
        }
    });
    EXPECT_EQ(boxes_.Count(), 2u);
    EXPECT_EQ(boxes_.Last().text, "Cancel processing?");
    EXPECT_FALSE(run.error.IsError()) << run.error.err_desc;
    EXPECT_EQ(CDocument::Instance().DocumentArray().RowCount(), 1u) << "the search completed";
}

TEST_F(CarrowTest, AKilledHandlerEndsTheWaitWithAnError) {
    Serve(ReadyDocuments(1, "carrow"), {"--fault", "GetDocument:slow=20000"});
    bool killed = false;
    QElapsedTimer clock;
    clock.start();
    const auto run = Operation(Operation::Download, "R1", [&](frmCarrow& d) {
        if (!killed && d.lblAction()->text() == "Downloading File ...") {
            for (pid_t pid : doc_test::ChildrenRunning("carrow")) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
    });
    EXPECT_TRUE(killed);
    EXPECT_LT(clock.elapsed(), 15000) << "the wait ended without the answer";
    EXPECT_EQ(run.error.err_no, CDocument::kHandlerLost);
    EXPECT_EQ(run.error.err_desc, "The transfer handler ended without a response or an error.");
    EXPECT_EQ(run.error.err_severity, 3);
    EXPECT_EQ(doc_test::Zombies(), 0);
}

struct FailureCase {
    const char* name;
    ::Operation action;
    std::string fault;
    int32_t err_no;
    std::string desc_part;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowFailureTest : public CarrowTest, public ::testing::WithParamInterface<FailureCase> {};

// What the caller finds after a failed operation: the failure in its outcome, and only there.
TEST_P(CarrowFailureTest, ComesBackInTheOutcome) {
    const FailureCase& c = GetParam();
    Serve(ReadyDocuments(1, "carrow"), {"--fault", c.fault});
    const auto run = Operation(c.action, "R1");
    EXPECT_EQ(run.error.err_no, c.err_no) << run.error.err_desc;
    EXPECT_NE(run.error.err_desc.find(c.desc_part), std::string::npos) << run.error.err_desc;
    if (c.action == Operation::Download) {
        EXPECT_EQ(run.file, "");
    }
    // Every job's files are gone.
    for (const auto& e : std::filesystem::directory_iterator(MainMod::Settings().TempDir))
        EXPECT_EQ(e.path().filename().string().rfind("CARROW_", 0), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarrowFailureTest,
    ::testing::Values(
        // A TE error answering the search is reported, not passed off as an empty result.
        FailureCase{"TeErrorDuringSearch", Operation::Search, "ListDocuments:teerror=QueueClosed",
                    1000, " [QueueClosed]"},
        FailureCase{"ExpiredDocument", Operation::Download,
                    "GetDocument:teerror=DocumentURLExpired", 1000,
                    "This document has been removed from the print queue.  Please re-print your "
                    "document."},
        FailureCase{"LoginFailed", Operation::Search, "Login:teerror=LoginFailed", 1000,
                    "Login to the Varnel\u2122 Exchange failed."},
        FailureCase{"ResponseCut", Operation::Search, "ListDocuments:cut", 12030, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CarrowTest, AFailedLogoutLeavesNoErrorForTheNextCaller) {
    Serve(ReadyDocuments(1, "carrow"), {});
    Operation(Operation::Search);
    ASSERT_TRUE(CDocument::Instance().IsLoggedIn());
    ASSERT_TRUE(sim_->Control("Logout:cut"));
    const auto run = Operation(Operation::Logout);
    EXPECT_EQ(run.captions, std::vector<std::string>{"Logging out ..."});
    EXPECT_FALSE(run.error.IsError()) << run.error.err_desc;
    EXPECT_FALSE(CDocument::Instance().IsLoggedIn());
    EXPECT_EQ(Actions().back(), "Logout");
}

TEST_F(CarrowTest, ActivationClearsLeftoverPlaceholdersAtMost101AtATime) {
    const std::string temp = MainMod::Settings().TempDir;
    for (int i = 0; i < 150; ++i) {
        const std::string base = temp + "prt" + std::to_string(10000 + i);
        SamplePdf::WriteFile(base + ".tmp", "");
        SamplePdf::WriteFile(base + ".pdf", "x");
    }
    SamplePdf::WriteFile(temp + "keep.pdf", "x");
    auto count = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(temp))
            n += e.path().extension() == ".tmp";
        return n;
    };
    // A logout while logged out sends nothing: only the activation's clean-up runs.
    Operation(Operation::Logout);
    EXPECT_EQ(count(), 49);
    Operation(Operation::Logout);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(std::filesystem::exists(temp + "keep.pdf"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp),
                            std::filesystem::directory_iterator()),
              1);
}

// The caption line and the status lines each have their own room: the status's three lines
// (progress word, empty line, byte count) fit below the caption, in the normal weight.
TEST_F(CarrowTest, TheStatusLinesFitBelowTheCaption) {
    frmCarrow dialog;
    dialog.lblAction()->setText("Sending document to printer ...");
    dialog.lblStatus()->setText("Receiving\n\n67108864 Bytes Received");
    const QRect action = dialog.lblAction()->geometry();
    const QRect status = dialog.lblStatus()->geometry();
    EXPECT_FALSE(action.intersects(status));
    EXPECT_GE(action.height(), dialog.lblAction()->sizeHint().height());
    EXPECT_GE(status.height(), dialog.lblStatus()->heightForWidth(status.width()));
    EXPECT_GE(action.width(), dialog.lblAction()->sizeHint().width());
    EXPECT_TRUE(dialog.lblAction()->font().bold());
    EXPECT_FALSE(dialog.lblStatus()->font().bold());
    const QRect frame = dialog.lblAction()->parentWidget()->geometry();
    EXPECT_FALSE(frame.intersects(dialog.CancelButton()->geometry()));
    EXPECT_TRUE(dialog.rect().contains(frame));
    EXPECT_TRUE(dialog.rect().contains(dialog.CancelButton()->geometry()));
}

} // namespace
