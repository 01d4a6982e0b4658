// What a handler reports reaches the user whole, whatever the moment the sequencer looks: handlers
// that write their error keys one at a time (with pauses between), that leave a key out, or that
// are killed, run as real processes in a root folder of their own beside the real carrow.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/Sequencer.h"
#include "tests/lintor/DocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace doc_test;

namespace {

class QuietView : public SequencerView {
public:
    void SetAction(const std::string& caption) override { captions.push_back(caption); }
    void SetStatus(const std::string&) override {}
    std::vector<std::string> captions;
};

const std::string kLoginOk = TeReply("<ReturnCode>OK</ReturnCode><SessionId>S1</SessionId>");

class HandlerReportTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        SharedError().Clear();
        auto& s = MainMod::Settings();
        root_ = dir_.File("root") + "/";
        std::filesystem::create_directories(root_);
        s.RootDir = root_;
        s.Host = te_.Url();
        s.PrinterName = "Nowhere";
        events_ = dir_.File("events");
        // The TE: a login, then the document as a PDF.
        te_.Answer([](const std::string& body) {
            if (body.find("<Action>Login</Action>") != std::string::npos)
                return Reply{200, "text/xml", kLoginOk};
            return Reply{200, "application/pdf", SamplePdf::Make("a policy")};
        });
    }
    void TearDown() override {
        SharedError().Clear();
        DocumentTest::TearDown();
    }

    // A handler of the root folder: a shell script that notes its start in the events file, then
    // runs `body` with W set to its work file.
    void Handler(const std::string& name, const std::string& body) {
        const std::string path = root_ + name;
        SamplePdf::WriteFile(path, "#!/bin/sh\nprintf 'start " + name + "\\n' >> '" + events_ +
                                       "'\nW=\"${1%.in}.work\"\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    // The real transfer handler, its start noted.
    void RealCarrow() { Handler("carrow", "exec '" + kBinDir + "carrow' \"$@\""); }

    OperationOutcome RunOperation(const OperationRequest& request) {
        QuietView view;
        Sequencer sequencer(doc_, view);
        sequencer.poll_interval_ms = 20;
        sequencer.Take(request);
        sequencer.Run();
        return sequencer.Outcome();
    }

    std::string root_, events_;
    LoopbackTe te_;
    CDocument doc_;
};

// Each handler writes "[Params]" first; the keys follow one at a time with pauses, longer than the
// sequencer's own, between them.
struct ReportCase {
    const char* name;
    const char* handler; // "pagrin" or "carrow"
    const char* writes;  // shell commands appending to "$W"
    int32_t number;
    const char* description;
};

const ReportCase kReports[] = {
    {"PrintKeysAfterStatus", "pagrin",
     "printf 'Status=ERROR\\r\\n' >> \"$W\"; sleep 0.3; printf 'ErrorNo=285\\r\\n' >> \"$W\"; "
     "sleep 0.3; printf 'ErrorSrc=Pagrin\\r\\nErrorDesc=The host refused the file.\\r\\n' >> "
     "\"$W\"",
     285, "The host refused the file."},
    {"PrintStatusAlone", "pagrin", "printf 'Status=ERROR\\r\\n' >> \"$W\"",
     CDocument::kHandlerErrorUnnumbered,
     "The print handler reported a failure without its error number."},
    {"PrintNumberThatDoesNotRead", "pagrin",
     "printf 'Status=ERROR\\r\\nErrorNo=abc\\r\\nErrorDesc=No paper.\\r\\n' >> \"$W\"",
     CDocument::kHandlerErrorUnnumbered,
     "The print handler reported a failure without its error number: No paper."},
    {"PrintNumberWithoutDescription", "pagrin",
     "printf 'Status=ERROR\\r\\nErrorNo=285\\r\\n' >> \"$W\"", 285,
     "The print handler reported error 285 without a description."},
    {"TransferDescriptionAfterNumber", "carrow",
     "printf 'ErrorNo=12029\\r\\n' >> \"$W\"; sleep 0.4; "
     "printf 'ErrorSrc=HTTPPostData\\r\\nErrorDesc=Cannot connect.\\r\\n' >> \"$W\"",
     12029, "Cannot connect."},
    {"TransferNumberAlone", "carrow", "printf 'ErrorNo=12029\\r\\n' >> \"$W\"", 12029,
     "The transfer handler reported error 12029 without a description."},
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class HandlerReportCases : public HandlerReportTest,
                           public ::testing::WithParamInterface<ReportCase> {};

TEST_P(HandlerReportCases, TheFailureIsReportedWithItsNumberAndText) {
    const ReportCase& c = GetParam();
    Handler(c.handler, std::string("printf '[Params]\\r\\n' > \"$W\"; ") + c.writes);
    if (std::string(c.handler) == "pagrin")
        RealCarrow();
    const OperationOutcome printed = RunOperation({Operation::Print, "REF-1"});
    const CError& err = printed.error;
    ASSERT_TRUE(printed.Failed()) << "a failure passed for a print";
    EXPECT_EQ(err.err_no, c.number);
    EXPECT_EQ(err.err_desc, c.description);
    EXPECT_EQ(err.err_severity, 3);
    EXPECT_FALSE(SharedError().IsError()) << "the outcome carries it, nothing else";
    EXPECT_EQ(Zombies(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reports, HandlerReportCases, ::testing::ValuesIn(kReports),
                         [](const auto& info) { return std::string(info.param.name); });

// The auto-print loop with the real sequencer: each document's line comes before its handlers
// start, so a hung download or print shows which document it is; a print handler killed while
// the sequencer waits for it is named in the log, and the loop goes on with the next document.
TEST_F(HandlerReportTest, APollLogsEachDocumentBeforeItsHandlersAndAKilledPrintAsAFailure) {
    RealCarrow();
    // The first print handler is killed; the second reports a finished print.
    const std::string count = dir_.File("count");
    Handler("pagrin", "if [ ! -e '" + count + "' ]; then : > '" + count +
                          "'; kill -9 $$; fi\nprintf '[Params]\\r\\nStatus=FINISH\\r\\n' > \"$W\"");
    MainMod::Settings().PollPeriod = 0;
    SqliteJournal journal(dir_.File("journal.db"));
    AutoPrintHooks hooks;
    hooks.journal = &journal;
    hooks.spool_dir = dir_.File("spool") + "/";
    hooks.log = [&](const std::string& message, bool) {
        std::ofstream(events_, std::ios::app) << "log " << message << "\n";
    };
    hooks.run = [&](const OperationRequest& request) {
        if (request.action == Operation::Search) {
            OperationOutcome outcome;
            std::vector<DocumentEntry> rows(2);
            rows[0].text[DocumentEntry::DocumentRef] = "R1";
            rows[1].text[DocumentEntry::DocumentRef] = "R2";
            outcome.documents = DocumentList(std::move(rows));
            return outcome;
        }
        return RunOperation(request);
    };
    ManualTickSource ticks;
    AutoPrintLoop loop(ticks, hooks);
    loop.Start("", "", "");
    ticks.Fire();
    loop.Stop();
    std::vector<std::string> events;
    std::istringstream lines(TestFiles::ReadAll(events_));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("log Search", 0) != 0 && line.rfind("log ***", 0) != 0 && !line.empty())
            events.push_back(line);
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "log Printing document R1", "start carrow", "start carrow", "start pagrin",
                  "log    Error: The print handler ended without reporting an outcome.",
                  "log Printing document R2", "start carrow", "start pagrin"}));
    EXPECT_FALSE(SharedError().IsError());
    EXPECT_EQ(Zombies(), 0);
}

} // namespace
