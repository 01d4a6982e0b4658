// CDocument against the TE simulator and a loopback TE, through real carrow processes: the four
// operations and their exact request bytes, the session, and every way a response is checked.
#include "common/MInfDisplay.h"
#include "tests/lintor/DocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace doc_test;

namespace {

std::string Title() {
    return AppTitle();
}

// The simulator's queue of these tests.
std::vector<SimDocument> Queue() {
    return {
        {"REF-1",
         {{"DocumentType", "Cover Note"},
          {"ClientId", "C1"},
          {"SupplierRef", "POL/1"},
          {"QueuedOn", "2024-03-01 09:30:00"},
          {"Status", "R"}},
         ""},
        {"REF-2",
         {{"DocumentType", "Policy"},
          {"ClientId", "<&>\"'"},
          {"QueuedOn", "2024-03-02 10:00:00"},
          {"Status", "N"}},
         ""},
        {"REF-3",
         {{"DocumentType", "Policy"},
          {"ClientId", "C1"},
          {"QueuedOn", "2024-03-01 17:00:00"},
          {"DownloadedOn", "2024-03-02 08:00:00"},
          {"Status", "D"}},
         ""},
    };
}

// Returns the text between the first `open` and the next `close` after it, or an empty string if
// either is missing. Example: Between("<a>x</a>", "<a>", "</a>") finds a=0 and b=4, so substr(3,
// 1) gives "x". An element that is present but empty also gives an empty string, so callers cannot
// tell it from a missing one.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t a = text.find(open);
    if (a == std::string::npos)
        return std::string();
    // The search for `close` starts past the end of `open`, so a closing tag that comes before the
    // opening tag is never matched.
    const size_t b = text.find(close, a + open.size());
    return b == std::string::npos ? std::string()
                                  : text.substr(a + open.size(), b - a - open.size());
}

// Keeps the rows' order, so comparing the result against a vector checks both which documents came
// back and in what order.
std::vector<std::string> Refs(const DocumentList& list) {
    std::vector<std::string> refs;
    for (const DocumentEntry& e : list.Rows())
        refs.push_back(e.Text(DocumentEntry::DocumentRef));
    return refs;
}

// Each test gets a fresh simulator seeded with Queue(), and its URL becomes the host before any
// CDocument call, so no request leaves the machine.
class TeSimTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        sim_ = std::make_unique<TeSim>(Queue());
        // Host is set after the base SetUp, so the simulator's URL is the host the document sees
        // for the whole test.
        MainMod::Settings().Host = sim_->Url();
    }
    void TearDown() override {
        // The simulator is stopped before the base TearDown runs.
        sim_.reset();
        DocumentTest::TearDown();
    }
    std::unique_ptr<TeSim> sim_;
    // One document per test, default-constructed, so no session carries over from an earlier test.
    CDocument doc_;
};

// ---------------------------------------------------------------------------------------------
// The four operations against the simulator

TEST_F(TeSimTest, LoginSearchDownloadLogoutWithTheirExactRequests) {
    auto& s = MainMod::Settings();
    ASSERT_TRUE(Login(doc_)) << doc_.err_obj.err_desc;
    EXPECT_TRUE(doc_.IsLoggedIn());

    SearchCriteria criteria;
    criteria[Criteria::ClientId] = "C1";
    // Only a date is given; the search body below shows it sent as "2024-03-01 00:00:00". REF-3 is
    // included even though it was queued later that day.
    criteria[Criteria::QueuedOn] = "2024-03-01";
    ASSERT_TRUE(Search(doc_, criteria)) << doc_.err_obj.err_desc;
    // REF-2 has a different ClientId, so only REF-1 and REF-3 match, in queue order.
    EXPECT_EQ(Refs(doc_.DocumentArray()), (std::vector<std::string>{"REF-1", "REF-3"}));
    const DocumentEntry& first = doc_.DocumentArray().Row(0);
    EXPECT_EQ(first.Text(DocumentEntry::DocumentType), "Cover Note");
    EXPECT_EQ(first.Text(DocumentEntry::SupplierRef), "POL/1");
    // The simulator's "2024-03-01 09:30:00" text must parse into the same DateTime as these parts.
    EXPECT_EQ(first.queued_on, DateTime::FromParts(2024, 3, 1, 9, 30, 0));
    EXPECT_EQ(first.Text(DocumentEntry::Status), "R");

    // Download is handed this placeholder name and answers with the name plus ".pdf", the file it
    // actually wrote.
    const std::string placeholder = MInfCommon::CreateTempFile(s.TempDir, "prt");
    const std::string pdf = Download(doc_, "REF-1", placeholder);
    EXPECT_EQ(pdf, placeholder + ".pdf") << doc_.err_obj.err_desc;
    EXPECT_EQ(TestFiles::ReadAll(pdf), SamplePdf::Make("REF-1"));
    struct stat st {};
    ASSERT_EQ(::stat(pdf.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so the file-type bits of st_mode do not
    // affect the check.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a downloaded document is the user's only";

    ASSERT_TRUE(Logout(doc_)) << doc_.err_obj.err_desc;
    EXPECT_FALSE(doc_.IsLoggedIn());
    // After logout, the only names left in TempDir are the document and the placeholder's ".tmp"
    // companion; no job or body file of any of the four operations remains. substr strips the
    // TempDir prefix from the full path.
    EXPECT_EQ(TempNames(),
              (std::vector<std::string>{placeholder.substr(s.TempDir.size()) + ".pdf",
                                        placeholder.substr(s.TempDir.size()) + ".tmp"}))
        << "every job's files are gone";

    const std::vector<std::string> bodies = sim_->Bodies();
    // Exactly one request for each operation: login, search, download, logout.
    ASSERT_EQ(bodies.size(), 4u);
    // The session id is read from the search body because the login request carries none; every
    // later body must repeat it.
    const std::string session = Between(bodies[1], "<SessionId>", "</SessionId>");
    ASSERT_FALSE(session.empty());
    // The login request takes its credentials from the settings and carries no SessionId.
    EXPECT_EQ(bodies[0], "<?xml version=\"1.0\"?><RequestTransaction Version=\"1.0\">"
                         "<Application>Authentication</Application><Action>Login</Action><Data>"
                         "<SystemLoginType>I</SystemLoginType><SystemLoginId>office1"
                         "</SystemLoginId><SystemLoginPassword>secret</SystemLoginPassword>"
                         "<SystemName>Rorivuru</SystemName><SystemVersion/><SystemUserId>clerk"
                         "</SystemUserId></Data></RequestTransaction>");
    // Every search criterion is sent, with the unset ones as empty elements, inside one
    // DocumentEntry under Data.
    EXPECT_EQ(bodies[1], "<?xml version=\"1.0\"?><RequestTransaction Version=\"1.0\">"
                         "<Application>System</Application><Action>ListDocuments</Action>"
                         "<Phase>beginX</Phase><SessionId>" +
                             session +
                             "</SessionId><Data><DocumentRef/><DocumentEntry><DocumentType>"
                             "</DocumentType><BusinessDomain></BusinessDomain><SupplierId>"
                             "</SupplierId><IntermediaryId></IntermediaryId><ProductId>"
                             "</ProductId><TransRef></TransRef><SupplierRef></SupplierRef>"
                             "<IntermediaryRef></IntermediaryRef><ClientId>C1</ClientId><UserId>"
                             "</UserId><QueuedOn>2024-03-01 00:00:00</QueuedOn><Status></Status>"
                             "<OrderBy></OrderBy></DocumentEntry></Data></RequestTransaction>");
    // A download names only its DocumentRef and sends an empty DocumentEntry element.
    EXPECT_EQ(bodies[2], "<?xml version=\"1.0\"?><RequestTransaction Version=\"1.0\">"
                         "<Application>System</Application><Action>GetDocument</Action>"
                         "<Phase>beginX</Phase><SessionId>" +
                             session +
                             "</SessionId><Data><DocumentRef>REF-1</DocumentRef><DocumentEntry/>"
                             "</Data></RequestTransaction>");
    // Logout has no Phase and no Data, only the session.
    EXPECT_EQ(bodies[3], "<?xml version=\"1.0\"?><RequestTransaction Version=\"1.0\">"
                         "<Application>Authentication</Application><Action>Logout</Action>"
                         "<SessionId>" +
                             session + "</SessionId></RequestTransaction>");
    // Every request's head must declare text/plain. Lowercasing first makes the match ignore the
    // case of the header name and value.
    for (const std::string& head : sim_->Heads()) {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_NE(lower.find("content-type: text/plain"), std::string::npos) << head;
    }
}

// The criterion is escaped on the way out, but the list row gives back the raw characters.
TEST_F(TeSimTest, CriterionWithMarkupCharactersArrivesIntact) {
    ASSERT_TRUE(Login(doc_)) << doc_.err_obj.err_desc;
    SearchCriteria criteria;
    criteria[Criteria::ClientId] = "<&>\"'";
    criteria[Criteria::DocType] = "Policy";
    ASSERT_TRUE(Search(doc_, criteria)) << doc_.err_obj.err_desc;
    EXPECT_EQ(Refs(doc_.DocumentArray()), std::vector<std::string>{"REF-2"});
    EXPECT_EQ(doc_.DocumentArray().Row(0).Text(DocumentEntry::ClientId), "<&>\"'");
    const std::string body = sim_->Bodies().at(1);
    // Only <, & and > are turned into entities; the quote and apostrophe go out as they are.
    EXPECT_NE(body.find("<ClientId>&lt;&amp;&gt;\"'</ClientId>"), std::string::npos) << body;
}

TEST_F(TeSimTest, PasswordAndIdentifiersAreEscapedToo) {
    auto& s = MainMod::Settings();
    s.LoginPwd = "a<b&c";
    // The simulator's account expects "secret", restored below, so this login fails with 1000, yet
    // its body still shows the escaped password.
    EXPECT_FALSE(Login(doc_)) << "the simulator's account has another password";
    EXPECT_EQ(doc_.err_obj.err_no, 1000);
    EXPECT_NE(sim_->Bodies().at(0).find("<SystemLoginPassword>a&lt;b&amp;c</SystemLoginPassword>"),
              std::string::npos);
    s.LoginPwd = "secret";
    ASSERT_TRUE(Login(doc_));
    // The reference is escaped, and the simulator rejects it with the same text the check gives
    // for DocumentURLExpired (see the Expired case below).
    EXPECT_EQ(Download(doc_, "REF-<1>&", dir_.File("x")), "");
    EXPECT_NE(sim_->Bodies().back().find("<DocumentRef>REF-&lt;1&gt;&amp;</DocumentRef>"),
              std::string::npos);
    EXPECT_EQ(doc_.err_obj.err_desc,
              "This document has been removed from the print queue.  Please re-print your "
              "document.");
}

TEST_F(TeSimTest, LapsedSessionIsFalseWithoutErrorAndLogsOut) {
    ASSERT_TRUE(Login(doc_));
    // "end-sessions" makes the simulator forget every session, so the next request is answered as
    // a lapsed session.
    ASSERT_TRUE(sim_->Control("end-sessions"));
    // A search answered with the lapse: true, no list, no error, no session.
    EXPECT_TRUE(Search(doc_));
    // A lapsed search leaves the list absent rather than empty.
    EXPECT_TRUE(doc_.DocumentArray().IsAbsent());
    EXPECT_FALSE(doc_.err_obj.IsError()) << doc_.err_obj.err_desc;
    EXPECT_FALSE(doc_.IsLoggedIn());
    // A download answered with the lapse: empty text, no error, no session.
    ASSERT_TRUE(Login(doc_));
    ASSERT_TRUE(sim_->Control("end-sessions"));
    EXPECT_EQ(Download(doc_, "REF-1", dir_.File("p")), "");
    EXPECT_FALSE(doc_.err_obj.IsError());
    EXPECT_FALSE(doc_.IsLoggedIn());
    // Logging in again works, and no Logout went for the forgotten session.
    ASSERT_TRUE(Login(doc_));
    ASSERT_TRUE(Search(doc_));
    EXPECT_EQ(doc_.DocumentArray().RowCount(), 3u);
    // A lapse drops the session silently: no request in the whole test was a Logout.
    for (const std::string& body : sim_->Bodies())
        EXPECT_EQ(body.find("<Action>Logout</Action>"), std::string::npos);
}

// With no session, LogoutStart succeeds without creating job files or sending anything.
TEST_F(TeSimTest, LogoutWithoutSessionSendsNothing) {
    EXPECT_TRUE(doc_.LogoutStart());
    EXPECT_TRUE(TempNames().empty());
    EXPECT_TRUE(sim_->Bodies().empty());
}

// IsLoggedIn compares the current LoginId and Host with the ones the session was made with:
// LoginId case-sensitively, and Host including a trailing space. A change to the password or user
// id does not count.
TEST_F(TeSimTest, ChangedLoginIdOrHostMakesTheSessionUnusable) {
    auto& s = MainMod::Settings();
    ASSERT_TRUE(Login(doc_));
    s.LoginPwd = "changed";
    s.LoginUserId = "changed";
    EXPECT_TRUE(doc_.IsLoggedIn()) << "password and user id alone do not count";
    s.LoginId = "OFFICE1";
    EXPECT_FALSE(doc_.IsLoggedIn()) << "letter case counts";
    s.LoginId = "office1";
    EXPECT_TRUE(doc_.IsLoggedIn());
    s.Host = sim_->Url() + " ";
    EXPECT_FALSE(doc_.IsLoggedIn());
}

TEST_F(TeSimTest, ChangedHostLogsTheOldSessionOutAtTheNewUrlFirst) {
    // The early logout gets one pause of the yield (300 ms) before it is ended, so on a busy
    // machine it may be cut before it was sent: the test tries a few times and needs one logout
    // that arrived; every try must keep the order and leave the old URL alone.
    auto& s = MainMod::Settings();
    // Looping stops at the first attempt whose early logout reached the new simulator, or after
    // five attempts.
    bool logout_seen = false;
    for (int attempt = 0; attempt < 5 && !logout_seen; ++attempt) {
        // Each attempt starts from the first simulator, since the previous attempt left Host
        // pointing at a simulator that no longer exists.
        s.Host = sim_->Url();
        ASSERT_TRUE(Login(doc_));
        ASSERT_TRUE(Search(doc_));
        const std::vector<std::string> old_bodies = sim_->Bodies();
        const std::string old_session = Between(old_bodies.back(), "<SessionId>", "</SessionId>");
        ASSERT_FALSE(old_session.empty());

        // A second simulator with the same queue, local to this attempt and destroyed at the end
        // of it.
        TeSim other(Queue());
        s.Host = other.Url();
        // Changing the host alone makes the held session unusable before any request is sent.
        ASSERT_FALSE(doc_.IsLoggedIn());
        // This login first sends the old session's Logout to the new URL, then the Login.
        ASSERT_TRUE(Login(doc_)) << doc_.err_obj.err_desc;
        EXPECT_TRUE(doc_.IsLoggedIn());
        EXPECT_FALSE(doc_.err_obj.IsError()) << "the early logout's outcome is not reported";
        EXPECT_EQ(sim_->Bodies().size(), old_bodies.size()) << "nothing more went to the old URL";
        const std::vector<std::string> bodies = other.Bodies();
        ASSERT_FALSE(bodies.empty());
        EXPECT_NE(bodies.back().find("<Action>Login</Action>"), std::string::npos);
        // At most two bodies: an optional Logout that was not cut off, then the Login.
        ASSERT_LE(bodies.size(), 2u);
        if (bodies.size() == 2) {
            EXPECT_EQ(bodies[0], "<?xml version=\"1.0\"?><RequestTransaction Version=\"1.0\">"
                                 "<Application>Authentication</Application><Action>Logout"
                                 "</Action><SessionId>" +
                                     old_session + "</SessionId></RequestTransaction>");
            logout_seen = true;
        }
        EXPECT_EQ(TempNames(), std::vector<std::string>{});
        // Clears the document's transfer state before the next attempt starts.
        doc_.DataTransferCancel();
    }
    EXPECT_TRUE(logout_seen) << "no logout reached the new URL in five tries";
}

// ---------------------------------------------------------------------------------------------
// Faults of the simulator

TEST_F(TeSimTest, NonXmlAnswersFailWith40000) {
    // Two kinds of non-XML login answer: an HTML error page, and a body that is not XML at all.
    for (const char* fault : {"Login:html500", "Login:notxml"}) {
        ASSERT_TRUE(sim_->Control(fault));
        EXPECT_FALSE(Login(doc_)) << fault;
        EXPECT_EQ(doc_.err_obj.err_no, 40000) << fault;
        // rfind(prefix, 0) == 0 is a starts-with test; the rest of the text comes from the parser.
        EXPECT_EQ(doc_.err_obj.err_desc.rfind("XML Parse error: ", 0), 0u) << doc_.err_obj.err_desc;
        // The LoginEnd prefix appears twice, followed by the parser's own source, XMLParseString.
        EXPECT_EQ(doc_.err_obj.err_src.rfind(
                      "[" + Title() + ":LoginEnd][" + Title() + ":LoginEnd]XMLParseString", 0),
                  0u)
            << doc_.err_obj.err_src;
        EXPECT_FALSE(doc_.IsLoggedIn());
    }
    // The same error number applies to a download answered with an HTML page.
    ASSERT_TRUE(Login(doc_));
    ASSERT_TRUE(sim_->Control("GetDocument:html500"));
    EXPECT_EQ(Download(doc_, "REF-1", dir_.File("p")), "");
    EXPECT_EQ(doc_.err_obj.err_no, 40000);
}

TEST_F(TeSimTest, SearchAnswerWithoutDataIsAnAbsentList) {
    ASSERT_TRUE(Login(doc_));
    ASSERT_TRUE(Search(doc_));
    ASSERT_EQ(doc_.DocumentArray().RowCount(), 3u);
    // The simulator now answers ListDocuments with no Data element.
    ASSERT_TRUE(sim_->Control("ListDocuments:nodata"));
    EXPECT_TRUE(Search(doc_));
    // Unlike a lapse, a missing Data element leaves the list absent but keeps the session.
    EXPECT_TRUE(doc_.DocumentArray().IsAbsent());
    EXPECT_FALSE(doc_.err_obj.IsError());
    EXPECT_TRUE(doc_.IsLoggedIn());
}

// A label with a parameter does not turn a PDF into XML: the body's signature decides.
TEST_F(TeSimTest, PdfContentTypeWithParameterStillGivesThePdf) {
    ASSERT_TRUE(Login(doc_));
    // The content type carries a charset parameter after the media type.
    ASSERT_TRUE(sim_->Control("GetDocument:contenttype=application/pdf; charset=UTF-8"));
    const std::string placeholder = dir_.File("prt1");
    EXPECT_EQ(Download(doc_, "REF-1", placeholder), placeholder + ".pdf") << doc_.err_obj.err_desc;
    EXPECT_FALSE(doc_.err_obj.IsError());
    // Success also removes the job files, leaving nothing in TempDir.
    EXPECT_TRUE(TempNames().empty());
}

TEST_F(TeSimTest, DownloadCutMidBodyLeavesNoDocument) {
    ASSERT_TRUE(Login(doc_));
    ASSERT_TRUE(sim_->Control("GetDocument:cut"));
    // The placeholder is created before the transfer, so its ".tmp" is a known name that should be
    // the only one left afterwards.
    const std::string placeholder = MInfCommon::CreateTempFile(MainMod::Settings().TempDir, "prt");
    ASSERT_TRUE(doc_.GetDocumentStart("REF-1"));
    // When the body is cut mid-transfer, the handler itself records an error instead of
    // disappearing.
    EXPECT_EQ(WaitForTransfer(doc_), Outcome::HandlerError);
    // The handler's error number is read straight from the work file's Params section; the test
    // expects 12030.
    EXPECT_EQ(MInfIniFileIO::ReadIniLong(doc_.WorkFileName(), "Params", "ErrorNo", 0, 0), 12030);
    EXPECT_TRUE(doc_.DataTransferCancel());
    // Cancelling removes the job files and any partial document, leaving only the placeholder's
    // companion.
    EXPECT_EQ(TempNames(),
              std::vector<std::string>{placeholder.substr(placeholder.rfind('/') + 1) + ".tmp"});
}

// A windowed display makes the error text the window's wording, which tells the user to check the
// Options dialog.
TEST_F(TeSimTest, LoginFailedFromTheTe) {
    // The window's wording (without a window the text names the settings: test_proxy).
    MInfDisplay::RecordingDisplay window;
    window.SetWindowed(true);
    const MInfDisplay::ScopedDisplay scoped(window);
    MainMod::Settings().LoginId = "nobody";
    EXPECT_FALSE(Login(doc_));
    EXPECT_EQ(doc_.err_obj.err_no, 1000);
    // Severity 2 here, against 3 for a lost handler below.
    EXPECT_EQ(doc_.err_obj.err_severity, 2);
    EXPECT_EQ(doc_.err_obj.err_desc, "Login to the Varnel\u2122 Exchange failed.\r\n\r\nFrom the "
                                     "Tools menu, select Options and check your login details.");
    EXPECT_FALSE(doc_.IsLoggedIn());
}

// ---------------------------------------------------------------------------------------------
// Handler processes

TEST_F(TeSimTest, EndAfterTheHandlerEndedSucceeds) {
    ASSERT_TRUE(doc_.LoginStart());
    ASSERT_EQ(WaitForTransfer(doc_), Outcome::Output);
    // Polls for up to 5 seconds (500 × 10 ms) until the handler process has exited.
    for (int i = 0; i < 500 && doc_.DataTransferStillRunning(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(doc_.DataTransferStillRunning());
    // An exited handler that left its response is not lost.
    EXPECT_FALSE(doc_.HandlerLost()) << "it left its response";
    EXPECT_TRUE(doc_.DataTransferCancel());
    EXPECT_TRUE(TempNames().empty());
    // Cancelling must also reap the finished handler, so no zombie child remains.
    EXPECT_EQ(Zombies(), 0);
    // With no job it only clears.
    EXPECT_TRUE(doc_.DataTransferCancel());
    EXPECT_FALSE(doc_.err_obj.IsError());
}

TEST_F(TeSimTest, HandlerKilledMidTransferIsLostNotWaitedFor) {
    // The simulator delays its login answer by 20 seconds, so the handler is still running when it
    // is killed.
    ASSERT_TRUE(sim_->Control("Login:slow=20000"));
    ASSERT_TRUE(doc_.LoginStart());
    std::vector<pid_t> handlers;
    // Looks for the job's handler for up to 5 seconds, by the work file name without its last five
    // characters.
    for (int i = 0; i < 500 && handlers.empty(); ++i) {
        handlers = ChildrenRunning(doc_.WorkFileName().substr(0, doc_.WorkFileName().size() - 5));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_FALSE(doc_.HandlerLost()) << "it still runs";
    ::kill(handlers[0], SIGKILL);
    const auto start = std::chrono::steady_clock::now();
    // The loss must be noticed within 5 seconds, well before the 10-second limit, without waiting
    // for the slow answer.
    EXPECT_EQ(WaitForTransfer(doc_, 10s), Outcome::HandlerLost);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(doc_.err_obj.err_no, CDocument::kHandlerLost);
    EXPECT_EQ(doc_.err_obj.err_desc, "The transfer handler ended without a response or an error.");
    // A lost handler is reported with severity 3.
    EXPECT_EQ(doc_.err_obj.err_severity, 3);
    EXPECT_TRUE(doc_.DataTransferCancel());
    EXPECT_EQ(Zombies(), 0);
}

TEST_F(TeSimTest, HandlerMissingIs10003AndItsJobFilesStayUntilTheEnd) {
    // An existing but empty root folder, so the handler program cannot be found there.
    MainMod::Settings().RootDir = dir_.File("empty") + "/";
    std::filesystem::create_directory(dir_.File("empty"));
    EXPECT_FALSE(doc_.LoginStart());
    EXPECT_EQ(doc_.err_obj.err_no, 10003);
    EXPECT_EQ(doc_.err_obj.err_desc, "Cannot find file '" + dir_.File("empty") + "/carrow'.");
    EXPECT_EQ(doc_.err_obj.err_severity, 2);
    EXPECT_EQ(doc_.err_obj.err_src,
              "[" + Title() + ":LoginStart]" + Title() + ":DataTransferStart");
    // The job file and body file are written before the handler is looked for, and they stay until
    // DataTransferCancel.
    EXPECT_EQ(TempNames().size(), 2u) << "the job file and the body file";
    EXPECT_TRUE(doc_.DataTransferCancel());
    EXPECT_TRUE(TempNames().empty());
    // Nothing reached the simulator.
    EXPECT_TRUE(sim_->Bodies().empty());
}

TEST_F(TeSimTest, HandlerThatCannotBeStartedIs10000) {
    const std::string root = dir_.File("root");
    std::filesystem::create_directory(root);
    // The file exists but lacks execute permission, so starting it fails, with 10000 rather than
    // 10003.
    SamplePdf::WriteFile(root + "/carrow", "not a program"); // no execute permission
    MainMod::Settings().RootDir = root + "/";
    EXPECT_FALSE(doc_.SearchStart({}));
    EXPECT_EQ(doc_.err_obj.err_no, 10000);
    // The description continues past the path with further text, so only its start is fixed.
    EXPECT_EQ(doc_.err_obj.err_desc.rfind("Cannot execute: " + root + "/carrow ", 0), 0u)
        << doc_.err_obj.err_desc;
    EXPECT_EQ(doc_.err_obj.err_src, "[" + Title() + ":SearchStart][" + Title() +
                                        ":DataTransferStart]MDocument:MyExecuteExe");
    EXPECT_TRUE(doc_.DataTransferCancel());
}

// ---------------------------------------------------------------------------------------------
// Every branch of the response check, against a loopback TE answering what the case says

struct CheckCase {
    // The test name suffix, also shown by PrintTo.
    const char* name;
    // The whole HTTP body the loopback TE returns to the login.
    std::string body;
    // The expected result of both Login and IsLoggedIn.
    bool logged_in;
    // The expected err_no; 0 means no error.
    int32_t error_no;
    // The expected err_desc; it is ignored when error_no is 40000, because that text comes from
    // the parser.
    std::string description;
};
// gtest prints the case's name instead of dumping the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// The windowed login-failure text, matched exactly.
const std::string kLoginFailed = "Login to the Varnel\u2122 Exchange failed.\r\n\r\nFrom the Tools "
                                 "menu, select Options and check your login details.";
// The text for a reply whose ReturnCode is missing or not recognised.
const std::string kInvalid = "Invalid Transaction Return return XML. Refer to the log file..";

// Each case gets a new loopback TE and document, with a windowed display so the check produces the
// window's texts.
class CheckTest : public DocumentTest, public ::testing::WithParamInterface<CheckCase> {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        // Set after the base SetUp, so the window mode holds for the whole test.
        window_.SetWindowed(true); // the texts of the window
    }
    LoopbackTe te_;
    CDocument doc_;
    MInfDisplay::RecordingDisplay window_;
    // Declared after window_, so it is built after the display it refers to and destroyed before
    // it.
    MInfDisplay::ScopedDisplay scoped_{window_};
};

TEST_P(CheckTest, LoginEndReadsTheAnswer) {
    MainMod::Settings().Host = te_.Url();
    te_.AnswerAlways(Reply{.body = GetParam().body});
    EXPECT_EQ(Login(doc_), GetParam().logged_in);
    EXPECT_EQ(doc_.IsLoggedIn(), GetParam().logged_in);
    EXPECT_EQ(doc_.err_obj.err_no, GetParam().error_no);
    if (GetParam().error_no == 40000) {
        EXPECT_EQ(doc_.err_obj.err_desc.rfind("XML Parse error: ", 0), 0u);
    } else {
        EXPECT_EQ(doc_.err_obj.err_desc, GetParam().description);
    }
    // Severity is checked only for the TE-failure and invalid-reply cases.
    if (GetParam().error_no == 1000 || GetParam().error_no == 10002) {
        EXPECT_EQ(doc_.err_obj.err_severity, 2);
    }
}

// ReturnCode must be exactly "OK" and a direct child of the root; lowercase or nested fails with
// 10002. SessionInUseorNotFound and DocumentURLExpired are matched case-sensitively; otherwise the
// text becomes "Message [code]". LoginFailed is found in any case and anywhere inside the code.
// FAILED without UserInfo gives 91. A processing instruction mid-body becomes a parse error,
// 40000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    ::testing::Values(
        CheckCase{"Ok", TeReply("<ReturnCode>OK</ReturnCode><SessionId>S1</SessionId>"), true, 0,
                  ""},
        CheckCase{"NoDeclarationParsedWhole",
                  "<R><ReturnCode>OK</ReturnCode><SessionId>S1</SessionId></R>", true, 0, ""},
        CheckCase{"OkInLowerCase", TeReply("<ReturnCode>ok</ReturnCode><SessionId>S</SessionId>"),
                  false, 10002, kInvalid},
        CheckCase{"NoReturnCode", TeReply("<SessionId>S</SessionId>"), false, 10002, kInvalid},
        CheckCase{"ReturnCodeNested", TeReply("<X><ReturnCode>OK</ReturnCode></X>"), false, 10002,
                  kInvalid},
        CheckCase{"Lapsed", TeFailed("SessionInUseorNotFound"), false, 0, ""},
        CheckCase{"LapsedInLowerCaseIsAnError", TeFailed("sessioninuseornotfound", "Gone"), false,
                  1000, "Gone [sessioninuseornotfound]"},
        CheckCase{"Expired", TeFailed("DocumentURLExpired"), false, 1000,
                  "This document has been removed from the print queue.  Please re-print your "
                  "document."},
        CheckCase{"ExpiredInLowerCaseIsAnyOther", TeFailed("documenturlexpired", "M"), false, 1000,
                  "M [documenturlexpired]"},
        CheckCase{"LoginFailed", TeFailed("LoginFailed"), false, 1000, kLoginFailed},
        CheckCase{"LoginFailedInLowerCase", TeFailed("loginfailed"), false, 1000, kLoginFailed},
        CheckCase{"LoginFailedInsideOtherText", TeFailed("E42.LOGINFAILED.x"), false, 1000,
                  kLoginFailed},
        CheckCase{"OtherCode", TeFailed("Busy", "Try later"), false, 1000, "Try later [Busy]"},
        CheckCase{"FailedWithoutUserInfo", TeReply("<ReturnCode>FAILED</ReturnCode>"), false, 91,
                  "Object variable or With block variable not set"},
        CheckCase{"DeclarationInsideCutsTheText",
                  "<R><ReturnCode>OK</ReturnCode><?pi x?><SessionId>S</SessionId></R>", false,
                  40000, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The parse error's text is the parser's; only its start is fixed.
TEST_F(DocumentTest, ParseErrorDescriptionAndDebugBlocks) {
    // Same sequence as a login with Debug on, whose source blocks carry the raw bodies.
    LoopbackTe te;
    CDocument doc;
    MainMod::Settings().Host = te.Url();
    MainMod::Settings().Debug = true;
    te.AnswerAlways(Reply{.body = "<?xml version=\"1.0\"?>not xml"});
    EXPECT_FALSE(Login(doc));
    EXPECT_EQ(doc.err_obj.err_no, 40000);
    EXPECT_EQ(doc.err_obj.err_desc.rfind("XML Parse error: ", 0), 0u);
    const std::string t = Title();
    // The Response block holds the body without its XML declaration ("not xml").
    EXPECT_EQ(doc.err_obj.err_src,
              "[" + t + ":LoginEnd][" + t + ":LoginEnd]XMLParseString[DEBUG=Response:not xml]");

    // A TE error: the check's XML block, then the member's response block.
    te.AnswerAlways(Reply{.body = "<?xml version=\"1.0\"?>" + std::string("<R><ReturnCode>FAILED"
                                                                          "</ReturnCode><UserInfo>"
                                                                          "<MessageId>X</MessageId>"
                                                                          "<Message>M</Message>"
                                                                          "</UserInfo></R>")});
    EXPECT_FALSE(Login(doc));
    const std::string xml = "<R><ReturnCode>FAILED</ReturnCode><UserInfo><MessageId>X</MessageId>"
                            "<Message>M</Message></UserInfo></R>";
    // A TE failure has a single bracketed prefix followed by "LoginEnd", then the checked XML
    // block and the response block, both without the declaration.
    EXPECT_EQ(doc.err_obj.err_src,
              "[" + t + ":LoginEnd]LoginEnd[DEBUG=XML: " + xml + "][DEBUG=Response:" + xml + "]");

    // A lapsed session records nothing, debug blocks included.
    te.AnswerAlways(Reply{.body = TeFailed("SessionInUseorNotFound")});
    // A lapse returns false but clears every error field, including err_src.
    EXPECT_FALSE(Login(doc));
    EXPECT_FALSE(doc.err_obj.IsError());
    EXPECT_EQ(doc.err_obj.err_src, "");

    // Debug off: no blocks.
    MainMod::Settings().Debug = false;
    te.AnswerAlways(Reply{.body = TeFailed("X", "M")});
    EXPECT_FALSE(Login(doc));
    // With Debug off, only the source prefix remains.
    EXPECT_EQ(doc.err_obj.err_src, "[" + t + ":LoginEnd]LoginEnd");
}

TEST_F(DocumentTest, LogoutEndForgetsTheSessionWhateverTheAnswer) {
    LoopbackTe te;
    CDocument doc;
    MainMod::Settings().Host = te.Url();
    te.AnswerAlways(Reply{.body = TeReply("<ReturnCode>OK</ReturnCode><SessionId>S</SessionId>")});
    ASSERT_TRUE(Login(doc));
    // The logout is answered with an HTML 500 page.
    te.AnswerAlways(Reply{.status = 500, .content_type = "text/html", .body = "<html>"});
    EXPECT_FALSE(Logout(doc));
    EXPECT_EQ(doc.err_obj.err_no, 40000);
    // The session is forgotten even though Logout failed.
    EXPECT_FALSE(doc.IsLoggedIn());
    EXPECT_TRUE(TempNames().empty()) << "LogoutEnd ends its job even when it fails";
    // The failed logout still carried the session it ended.
    EXPECT_EQ(te.Bodies().back().find("<SessionId>S</SessionId>") != std::string::npos, true);
}

TEST_F(DocumentTest, AcceptedGetDocumentReplyWithoutDocumentGivesTheNameUnchanged) {
    LoopbackTe te;
    CDocument doc;
    MainMod::Settings().Host = te.Url();
    te.AnswerAlways(Reply{.body = TeReply("<ReturnCode>OK</ReturnCode>")});
    const std::string name = dir_.File("prt9");
    // An OK reply without a document returns the given name unchanged, and no file is written at
    // that name or at name + ".pdf".
    EXPECT_EQ(Download(doc, "R", name), name);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_FALSE(std::filesystem::exists(name + ".pdf"));
}

TEST_F(DocumentTest, DocumentNeverReplacesAnExistingFile) {
    LoopbackTe te;
    CDocument doc;
    MainMod::Settings().Host = te.Url();
    te.AnswerAlways(Reply{.content_type = "application/pdf", .body = "%PDF-new"});
    const std::string name = dir_.File("prt8");
    // A file already sits at the name the download would write.
    SamplePdf::WriteFile(name + ".pdf", "old");
    EXPECT_EQ(Download(doc, "R", name), "");
    // The download fails with FileAlreadyExists and leaves the old contents in place.
    EXPECT_EQ(doc.err_obj.err_no, PlatformError::FileAlreadyExists);
    EXPECT_EQ(TestFiles::ReadAll(name + ".pdf"), "old");
    // Even on this failure, the job files are removed.
    EXPECT_TRUE(TempNames().empty());
}

} // namespace
