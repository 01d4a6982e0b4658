// The document printer's core against a TE that lies, stalls or answers oddly, and handlers that
// end early: every operation runs through the sequencer with real carrow processes, and must end
// with the document list, the files and the error object telling the truth, without waiting longer
// than the handler runs.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Sequencer.h"
#include "tests/lintor/DocumentTestSupport.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

using namespace doc_test;

namespace {

// Counts the captions; cancels an operation that keeps logging in, so a test never hangs.
class CountingView : public SequencerView {
public:
    explicit CountingView(Sequencer*& sequencer) : sequencer_(sequencer) {}
    void SetAction(const std::string& caption) override {
        captions.push_back(caption);
        if (caption == "Logging in ..." && ++logins > 6 && sequencer_ != nullptr)
            sequencer_->Cancel();
    }
    void SetStatus(const std::string&) override {}
    std::vector<std::string> captions;
    int logins = 0;

private:
    Sequencer*& sequencer_;
};

struct SequencerRun {
    std::vector<std::string> captions;
    int logins = 0;
    bool cancelled = false;
    std::string file;
    std::chrono::milliseconds took{};
    CError error; // the outcome's failure
};

SequencerRun RunSequencer(CDocument& doc, Operation action, const std::string& ref = "",
                          int pause_ms = 20) {
    Sequencer* self = nullptr;
    CountingView view(self);
    Sequencer sequencer(doc, view);
    self = &sequencer;
    sequencer.poll_interval_ms = pause_ms;
    sequencer.Take({action, ref});
    const auto start = std::chrono::steady_clock::now();
    sequencer.Run();
    const OperationOutcome outcome = sequencer.Outcome();
    // The failure travels in the outcome alone.
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    return {view.captions,
            view.logins,
            sequencer.Cancelled(),
            outcome.file,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start),
            outcome.error};
}

// Four lapses in a row, then the list: still within what one operation takes up again.
constexpr int kSearchesBeforeList = 5;

const std::string kLoginOk = TeReply("<ReturnCode>OK</ReturnCode><SessionId>S1</SessionId>");

std::string ListOf(const std::vector<std::string>& refs) {
    std::string rows;
    for (const std::string& r : refs)
        rows += "<DocumentEntry><DocumentRef>" + r +
                "</DocumentRef><Status>R</Status>"
                "<QueuedOn>2024-03-01 09:30:00</QueuedOn></DocumentEntry>";
    return TeReply("<ReturnCode>OK</ReturnCode><Data><DocumentList>" + rows +
                   "</DocumentList></Data>");
}

bool Has(const std::string& body, const char* action) {
    return body.find(std::string("<Action>") + action + "</Action>") != std::string::npos;
}

using HostileTest = LoopbackTeTest;

// The files a finished operation may leave in the temp folder: only its ".tmp" placeholders,
// which the next operation's clean-up takes.
std::vector<std::string> JobLeftovers(const std::vector<std::string>& names) {
    std::vector<std::string> left;
    for (const std::string& n : names)
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".tmp") != 0)
            left.push_back(n);
    return left;
}

// A TE that refuses the login with "SessionInUseorNotFound": the search fails with an error,
// and the list of the search before it is not passed off as this search's.
TEST_F(HostileTest, LoginRefusedAsSessionInUseIsAFailureNotAnEmptySuccess) {
    te_.Answer([](const std::string& body) {
        return Reply{200, "text/xml", Has(body, "Login") ? kLoginOk : ListOf({"A", "B"})};
    });
    const SequencerRun listed = RunSequencer(doc_, Operation::Search);
    ASSERT_FALSE(listed.error.IsError()) << listed.error.err_desc;
    ASSERT_EQ(doc_.DocumentArray().RowCount(), 2u);

    // Options changed the login id: the next search logs in, and the TE refuses.
    MainMod::Settings().LoginId = "office2";
    te_.AnswerAlways(Reply{200, "text/xml", TeFailed("SessionInUseorNotFound", "Busy")});
    const size_t sent = te_.Bodies().size();
    const SequencerRun run = RunSequencer(doc_, Operation::Search);
    EXPECT_EQ(run.logins, 1);
    EXPECT_EQ(run.error.err_no, 1000);
    EXPECT_EQ(run.error.err_severity, 2);
    EXPECT_NE(run.error.err_desc.find("[SessionInUseorNotFound]"), std::string::npos)
        << run.error.err_desc;
    // The old session's logout, then the login; no search is sent.
    const std::vector<std::string> bodies = te_.Bodies();
    ASSERT_EQ(bodies.size(), sent + 2);
    EXPECT_TRUE(Has(bodies[sent], "Logout"));
    EXPECT_TRUE(Has(bodies[sent + 1], "Login"));
    EXPECT_FALSE(doc_.IsLoggedIn());
    EXPECT_EQ(JobLeftovers(TempNames()), std::vector<std::string>{});
}

// TE answers that used to send an operation round its login loop for ever, or pass a failure
// off as success: each ends the operation by itself, with an error, and leaves no job behind.
struct LoopCase {
    const char* name;
    Operation action;
    std::function<Reply(const std::string&)> answer;
    int logins;
    int32_t error_no;
    std::string description; // the start of it
};
void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileLoopTest : public HostileTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(HostileLoopTest, EndsWithAnError) {
    const LoopCase& c = GetParam();
    te_.Answer(c.answer);
    const SequencerRun run = RunSequencer(doc_, c.action, "A");
    EXPECT_EQ(run.logins, c.logins); // the view cancels after six
    EXPECT_EQ(run.error.err_no, c.error_no) << run.error.err_desc;
    EXPECT_EQ(run.error.err_desc.rfind(c.description, 0), 0u) << run.error.err_desc;
    EXPECT_EQ(run.file, "");
    EXPECT_EQ(JobLeftovers(TempNames()), std::vector<std::string>{});
    EXPECT_EQ(ChildrenRunning("carrow"), std::vector<pid_t>{});
    EXPECT_EQ(Zombies(), 0);
}

Reply LoginThen(const std::string& body, const std::string& otherwise) {
    return Reply{200, "text/xml", Has(body, "Login") ? kLoginOk : otherwise};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLoopTest,
    ::testing::Values(LoopCase{"LoginAcceptedWithoutSessionId", Operation::Search,
                               [](const std::string& body) {
                                   return Reply{200, "text/xml",
                                                Has(body, "Login")
                                                    ? TeReply("<ReturnCode>OK</ReturnCode>")
                                                    : ListOf({"A"})};
                               },
                               1, 10002, "Invalid Transaction Return return XML."},
                      LoopCase{"EverySearchLapses", Operation::Search,
                               [](const std::string& body) {
                                   return LoginThen(body, TeFailed("SessionInUseorNotFound"));
                               },
                               5, 1000, "The Transaction Engine did not keep the session."},
                      LoopCase{"EveryDownloadLapses", Operation::Download,
                               [](const std::string& body) {
                                   return LoginThen(body, TeFailed("SessionInUseorNotFound"));
                               },
                               5, 1000, "The Transaction Engine did not keep the session."},
                      LoopCase{"EveryPrintLapses", Operation::Print,
                               [](const std::string& body) {
                                   return LoginThen(body, TeFailed("SessionInUseorNotFound"));
                               },
                               5, 1000, "The Transaction Engine did not keep the session."},
                      LoopCase{"DownloadAcceptedWithoutTheDocument", Operation::Download,
                               [](const std::string& body) {
                                   return LoginThen(body, TeReply("<ReturnCode>OK</ReturnCode>"));
                               },
                               1, 10003, "Cannot find document 'A'."},
                      LoopCase{"PrintAcceptedWithoutTheDocument", Operation::Print,
                               [](const std::string& body) {
                                   return LoginThen(body, TeReply("<ReturnCode>OK</ReturnCode>"));
                               },
                               1, 10003, "Cannot find document 'A'."}),
    [](const auto& info) { return std::string(info.param.name); });

// A session that lapses once is still taken up again: the limit is on a TE that drops every one.
TEST_F(HostileTest, ASessionThatLapsesOnceIsLoggedInAgain) {
    int searches = 0;
    te_.Answer([&](const std::string& body) {
        if (Has(body, "Login"))
            return Reply{200, "text/xml", kLoginOk};
        return Reply{200, "text/xml",
                     ++searches < kSearchesBeforeList ? TeFailed("SessionInUseorNotFound")
                                                      : ListOf({"A"})};
    });
    const SequencerRun run = RunSequencer(doc_, Operation::Search);
    EXPECT_FALSE(run.error.IsError()) << run.error.err_desc;
    EXPECT_EQ(run.logins, kSearchesBeforeList);
    EXPECT_EQ(doc_.DocumentArray().RowCount(), 1u);
}

// A TE URL or proxy with a password in its user part: the log header shows the URL with the
// password masked, and the password nowhere.
// The waits end as soon as the job's handler has ended, not at the next look at its files: the
// pause between looks is set far longer than these operations may take.
constexpr int kLongPauseMs = 10 * 60 * 1000;

TEST_F(HostileTest, ALoginAndASearchEachEndWithTheirHandler) {
    te_.Answer([](const std::string& body) {
        return Reply{200, "text/xml", Has(body, "Login") ? kLoginOk : ListOf({"A"})};
    });
    const SequencerRun run = RunSequencer(doc_, Operation::Search, "", kLongPauseMs);
    EXPECT_FALSE(run.error.IsError()) << run.error.err_desc;
    EXPECT_EQ(doc_.DocumentArray().RowCount(), 1u);
    EXPECT_EQ(te_.Bodies().size(), 2u);
    EXPECT_LT(run.took.count(), kLongPauseMs / 2);
}

// A handler killed while its request is at the TE: the wait ends at once with the lost-handler
// error.
TEST_F(HostileTest, AKilledHandlerEndsTheWaitAtOnce) {
    te_.Answer([](const std::string&) {
        for (pid_t pid : ChildrenRunning("carrow"))
            ::kill(pid, SIGKILL);
        return Reply{200, "text/xml", TeFailed("LoginFailed")};
    });
    const SequencerRun run = RunSequencer(doc_, Operation::Search, "", kLongPauseMs);
    EXPECT_EQ(run.error.err_no, CDocument::kHandlerLost) << run.error.err_desc;
    EXPECT_LT(run.took.count(), kLongPauseMs / 2);
    EXPECT_EQ(Zombies(), 0);
}

TEST_F(DocumentTest, APasswordInTheUrlsUserPartNeverReachesTheLog) {
    auto& s = MainMod::Settings();
    s.RootDir = dir_.File("root") + "/";
    std::filesystem::create_directories(s.RootDir);
    s.LogHandle = 0;
    const std::pair<std::string, std::string> cases[] = {
        {"http://clerk:Pw-h0st-9@127.0.0.1:8080/te/servlet/VNServlet",
         "http://clerk:****@127.0.0.1:8080/te/servlet/VNServlet"},
        {"https://a:b:Pw-h0st-9@te.example/te/servlet/VNServlet?x=@",
         "https://a:****@te.example/te/servlet/VNServlet?x=@"},
        {"http://clerk@127.0.0.1/te/servlet/VNServlet",
         "http://clerk@127.0.0.1/te/servlet/VNServlet"},
        {"http://127.0.0.1/te/servlet/VNServlet?who=a:b@c",
         "http://127.0.0.1/te/servlet/VNServlet?who=a:b@c"},
    };
    for (const auto& [host, shown] : cases) {
        s.Host = host;
        s.Proxy = "proxyuser:Pw-pr0xy-7@proxy:3128";
        ASSERT_TRUE(LogMod::NewLogFile()) << SharedError().err_desc;
        const std::string text = TestFiles::ReadAll(s.LogFileName);
        MainMod::CloseLogFile();
        std::filesystem::remove(s.LogFileName);
        EXPECT_NE(text.find("\r\n  Host: " + shown + "\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\n  Proxy: proxyuser:****@proxy:3128\r\n"), std::string::npos);
        EXPECT_EQ(text.find("Pw-h0st-9"), std::string::npos) << text;
        EXPECT_EQ(text.find("Pw-pr0xy-7"), std::string::npos) << text;
    }
}

// The day's new log file cannot be made (a file stands where the log folder belongs): the loop
// logs why and goes on, and the next operation does not find that failure as its own.
TEST_F(DocumentTest, ANewLogFileThatCannotBeMadeIsLoggedAndNotLeftForTheNextOperation) {
    auto& s = MainMod::Settings();
    s.RootDir = dir_.File("root") + "/";
    std::filesystem::create_directories(s.RootDir);
    SamplePdf::WriteFile(s.RootDir + "logs", "a file where the folder belongs");
    s.LogHandle = 0;
    SharedError().Clear();
    std::vector<std::string> logged;
    AutoPrintHooks hooks;
    hooks.log = [&](const std::string& message, bool) { logged.push_back(message); };
    hooks.new_log_file = [] { LogMod::NewLogFile(); };
    DateTime now = DateTime::FromParts(2026, 3, 1, 23, 59, 0);
    ManualTickSource ticks;
    AutoPrintLoop loop(ticks, hooks, [&] { return now; });
    loop.Start("", "", "");
    now = DateTime::FromParts(2026, 3, 2, 0, 0, 30);
    loop.CheckSchedule();
    loop.Stop();
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    const auto at = std::find(logged.begin(), logged.end(), "Making new log file ...\r\n");
    ASSERT_NE(at, logged.end());
    ASSERT_NE(at + 1, logged.end());
    EXPECT_EQ(at[1].rfind("Error: ", 0), 0u) << at[1];
    EXPECT_GT(at[1].size(), std::string("Error: \r\n").size());
}

} // namespace
