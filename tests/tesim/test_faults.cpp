// te-sim misbehaving on demand, its control endpoint and its record of the requests received.
#include "tests/tesim/TeSimTestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tesim_test;

namespace {

// One POST over a plain socket, everything the server sent until it closed.
std::string RawPost(int port, const std::string& body) {
    // A raw socket is used instead of the HTTP client so that a body shorter than its
    // Content-Length comes back exactly as sent, rather than being reported as a failed request.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When the connection fails, the result is an empty string, so callers find no status line and
    // no body.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // Connection: close makes the server end the connection after this one answer, so the read
    // loop below stops at end of stream instead of waiting for another request.
    const std::string request = "POST /te/servlet/VNServlet HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: text/plain\r\nConnection: close\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buf[65536];
    // Each recv waits at most 20 seconds, so a server that holds the connection open without
    // sending still lets the loop end with what has arrived.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The loop ends when recv returns 0 (the peer closed) or a negative value (an error or the
    // receive timeout).
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        received.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return received;
}

// This reads the first "Content-Length: " header, matched case-sensitively; 16 is the length of
// that text. For "Content-Length: 1234\r\n", stoul reads 1234 and stops at the \r. A response
// without the header gives 0.
size_t ContentLength(const std::string& response) {
    const size_t at = response.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(response.substr(at + 16));
}

// The body is everything after the first blank line; a response whose header never ended gives an
// empty body.
std::string BodyOf(const std::string& response) {
    const size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// Every test gets its own queue, its own simulator and a logged-in session. Members are built in
// declaration order, so dir_ must come before queue_ and queue_ before sim_.
class TeSimFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Started()) << sim_.Errors();
        session_ = LogIn(sim_);
        ASSERT_FALSE(session_.empty());
    }
    // Each armed fault is used up by the request it changes, so tests arm again before every
    // faulted request. A failed ASSERT here returns only from Arm; the calling test keeps running.
    void Arm(const std::string& commands) {
        const Answer answer = Control(sim_, commands);
        ASSERT_EQ(answer.status, 200) << answer.body;
    }
    // This is the return code of a plain list with the fixture's session; an unfaulted simulator
    // answers "OK".
    std::string ListCode() { return Parse(PostTe(sim_, ListRequest(session_)).body).return_code; }

    TempDir dir_;
    KnownQueue queue_ = MakeKnownQueue(dir_);
    TeSim sim_{ServeArgs(queue_)};
    std::string session_;
};

// Every case arms one fault, checks that the next list answer shows it, then checks that the
// answer after that is normal again.
TEST_F(TeSimFaults, EachFaultChangesTheNextAnswerOnly) {
    struct Case {
        const char* fault;
        int status;
        const char* content_type;
        bool xml;
        const char* return_code;
        const char* message_id;
    };
    // A bare "returncode" gives lowercase "ok", while "returncode=" gives an empty code. teerror
    // answers FAILED with its value as MessageId. The contenttype fault changes only the header,
    // so the XML still parses.
    const Case cases[] = {
        {"html500", 500, "text/html; charset=UTF-8", false, "", ""},
        {"notxml", 200, "text/plain; charset=UTF-8", false, "", ""},
        {"returncode", 200, "text/xml; charset=UTF-8", true, "ok", ""},
        {"returncode=Ok", 200, "text/xml; charset=UTF-8", true, "Ok", ""},
        {"returncode=", 200, "text/xml; charset=UTF-8", true, "", ""},
        {"teerror=loginfailed", 200, "text/xml; charset=UTF-8", true, "FAILED", "loginfailed"},
        {"teerror=sessioninuseornotfound", 200, "text/xml; charset=UTF-8", true, "FAILED",
         "sessioninuseornotfound"},
        {"nodata", 200, "text/xml; charset=UTF-8", true, "OK", ""},
        {"contenttype=application/pdf; charset=UTF-8", 200, "application/pdf; charset=UTF-8", true,
         "OK", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Arm(c.fault);
        const Answer answer = PostTe(sim_, ListRequest(session_));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.content_type, c.content_type);
        const TeAnswer te = Parse(answer.body);
        // Only html500 and notxml give bodies that do not parse as an answer.
        EXPECT_EQ(te.parsed, c.xml) << answer.body;
        EXPECT_EQ(te.return_code, c.return_code);
        EXPECT_EQ(te.message_id, c.message_id);
        // nodata keeps ReturnCode OK but leaves out the data, so it is the only case that checks
        // has_data.
        if (std::string(c.fault) == "nodata") {
            EXPECT_FALSE(te.has_data);
        }
        // Used up: the next answer is the TE's own.
        EXPECT_EQ(ListCode(), "OK");
    }
}

TEST_F(TeSimFaults, LapseEndsTheSession) {
    // lapse ends the session at the next request, whatever its action. From then on, both Get and
    // List are refused.
    Arm("lapse");
    EXPECT_EQ(Parse(PostTe(sim_, GetRequest(session_, "X1")).body).message_id,
              "SessionInUseorNotFound");
    EXPECT_EQ(Parse(PostTe(sim_, ListRequest(session_)).body).message_id, "SessionInUseorNotFound");
    // Nothing was served: the document keeps its status.
    const std::string fresh = LogIn(sim_);
    EXPECT_EQ(Refs(Parse(PostTe(sim_, ListRequest(fresh, {{"Status", "R"}})).body)),
              (std::vector<std::string>{"X1", "X4"}));
}

TEST_F(TeSimFaults, SlowAnswersLateButWhole) {
    // The GetDocument: prefix limits the delay to document requests. The answer must take at least
    // 1500 ms and still match the file byte for byte.
    Arm("GetDocument:slow=1500");
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = PostTe(sim_, GetRequest(session_, "X2"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_EQ(answer.body, queue_.pdf.at("X2"));
}

TEST_F(TeSimFaults, CutAnnouncesTheWholeBodyAndSendsHalf) {
    // Both a PDF answer and an XML answer are cut. With an announced length of 101, the body holds
    // 101 / 2 = 50 bytes after integer division.
    for (const std::string& request : {GetRequest(session_, "X3"), ListRequest(session_)}) {
        Arm("cut");
        const std::string response = RawPost(sim_.Port(), request);
        ASSERT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response.substr(0, 200);
        const size_t announced = ContentLength(response);
        ASSERT_GT(announced, 0u);
        EXPECT_EQ(BodyOf(response).size(), announced / 2);
        // A client sees the cut as a failure.
        Arm("cut");
        const Answer answer = PostTe(sim_, request);
        EXPECT_EQ(answer.status, 0) << answer.body.size();
    }
    // No fault is armed after the loop, so a raw read returns the whole file.
    const std::string whole = BodyOf(RawPost(sim_.Port(), GetRequest(session_, "X3")));
    EXPECT_EQ(whole, queue_.pdf.at("X3"));
}

TEST_F(TeSimFaults, CountsActionsAndOrderChooseTheRequests) {
    // Armed lines are tried in order. A line with an action matches only that action; a line
    // without one matches any request. Trace: the login skips ListDocuments and GetDocument and
    // takes teerror=First. The next list takes html500 (2 left, now 1), the get takes notxml, the
    // next list takes the last html500, and the list after that takes teerror=Second.
    Arm("2*ListDocuments:html500\nGetDocument:notxml\nteerror=First\nteerror=Second");
    // A login takes the first fault without an action.
    EXPECT_EQ(Parse(PostTe(sim_, LoginRequest("agent", "s3cret", "U1")).body).message_id, "First");
    EXPECT_EQ(PostTe(sim_, ListRequest(session_)).status, 500);
    EXPECT_EQ(PostTe(sim_, GetRequest(session_, "X1")).content_type, "text/plain; charset=UTF-8");
    EXPECT_EQ(PostTe(sim_, ListRequest(session_)).status, 500);
    EXPECT_EQ(Parse(PostTe(sim_, ListRequest(session_)).body).message_id, "Second");
    EXPECT_EQ(ListCode(), "OK");

    // A count of 0 keeps the fault armed for every matching request. It is still listed after
    // three logouts and stays until clear.
    Arm("0*Logout:returncode=ok");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Parse(PostTe(sim_, LogoutRequest(session_)).body).return_code, "ok");
    const Answer status = Get(sim_.Base(), "/control");
    EXPECT_NE(status.body.find("armed: 0*Logout:returncode=ok"), std::string::npos) << status.body;
    Arm("clear");
    EXPECT_EQ(Parse(PostTe(sim_, LogoutRequest(session_)).body).return_code, "OK");
}

TEST_F(TeSimFaults, AWrongControlTextArmsNothing) {
    // Each text puts a valid html500 line before a bad one. The 400 answer and the normal ListCode
    // at the end show that a bad line leaves the valid line unarmed too.
    for (const std::string bad : {"bogus", "2*", "x*cut", "-1*cut", "Fetch:cut", "teerror",
                                  "contenttype=", "cut=1", "slow=abc", "expire=NOPE"}) {
        SCOPED_TRACE(bad);
        const Answer answer = Control(sim_, "html500\n" + bad + "\n");
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body.rfind("ERROR: ", 0), 0u) << answer.body;
    }
    EXPECT_EQ(ListCode(), "OK");
}

TEST_F(TeSimFaults, ExpireEndSessionsAndReset) {
    const std::string session = LogIn(sim_);
    ASSERT_EQ(PostTe(sim_, GetRequest(session, "X1")).content_type, "application/pdf");
    // Control lines may also end in \r\n. Expired documents answer DocumentURLExpired and are
    // dropped from the list.
    Arm("expire=X2\r\nexpire=X5");
    EXPECT_EQ(Parse(PostTe(sim_, GetRequest(session, "X2")).body).message_id, "DocumentURLExpired");
    EXPECT_EQ(Refs(Parse(PostTe(sim_, ListRequest(session)).body)),
              (std::vector<std::string>{"X1", "X3", "X4"}));
    // reset brings all five documents back with status R, including X1, which was downloaded
    // above.
    Arm("reset");
    const TeAnswer again = Parse(PostTe(sim_, ListRequest(session)).body);
    EXPECT_EQ(Refs(again), (std::vector<std::string>{"X1", "X2", "X3", "X4", "X5"}));
    EXPECT_EQ(again.entries[0].at("Status"), "R");
    const std::string queued = again.entries[0].at("QueuedOn");
    // requeue keeps the same five documents but gives them a later QueuedOn, compared here as
    // text.
    Arm("requeue");
    const TeAnswer requeued = Parse(PostTe(sim_, ListRequest(session)).body);
    EXPECT_EQ(Refs(requeued), (std::vector<std::string>{"X1", "X2", "X3", "X4", "X5"}));
    EXPECT_GT(requeued.entries[0].at("QueuedOn"), queued) << "queued again now";
    // end-sessions ends every session: both this test's login and the fixture's.
    Arm("end-sessions");
    EXPECT_EQ(Parse(PostTe(sim_, ListRequest(session)).body).message_id, "SessionInUseorNotFound");
    EXPECT_EQ(Parse(PostTe(sim_, ListRequest(session_)).body).message_id, "SessionInUseorNotFound");
}

TEST(TeSimFaultOptions, FaultsFromTheCommandLineAndNoControlWithoutTheOption) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    // This command line has no --control, so /control answers 404 below. Faults come from --fault
    // instead: the first login gets teerror, the next two logins are cut (status 0), and the
    // fourth is normal.
    TeSim sim({"--manifest", queue.manifest, "--quiet", "--fault", "Login:teerror=LoginFailedNow",
               "--fault", "2*cut"});
    ASSERT_TRUE(sim.Started()) << sim.Errors();
    EXPECT_EQ(Parse(PostTe(sim, LoginRequest("agent", "s3cret", "U1")).body).message_id,
              "LoginFailedNow");
    EXPECT_EQ(PostTe(sim, LoginRequest("agent", "s3cret", "U1")).status, 0);
    EXPECT_EQ(PostTe(sim, LoginRequest("agent", "s3cret", "U1")).status, 0);
    EXPECT_EQ(Parse(PostTe(sim, LoginRequest("agent", "s3cret", "U1")).body).return_code, "OK");
    EXPECT_EQ(Control(sim, "clear").status, 404);
    EXPECT_EQ(Get(sim.Base(), "/control").status, 404);
}

TEST(TeSimRecord, EveryRequestIsKeptWithItsExactBytesInOrder) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    const std::string record = dir.File("requests");
    std::vector<std::string> args = ServeArgs(queue);
    // Each request is recorded as a numbered .head and .body file pair.
    args.insert(args.end(), {"--record", record});
    TeSim sim(args);
    ASSERT_TRUE(sim.Started()) << sim.Errors();

    const std::string login = LoginRequest("agent", "s3cret", "U1");
    const std::string session = Parse(PostTe(sim, login).body).session_id;
    // The explicit length 31 keeps the embedded NUL and the bytes after it: 10 + 9 + 2 + 5 + 1 + 4
    // = 31.
    const std::string odd = std::string("line one\r\nline two\n\xff\xfe <&> \0 end", 31);
    const std::vector<std::string> bodies = {login, ListRequest(session, {{"ClientId", "<&>\"'"}}),
                                             odd, GetRequest(session, "X1")};
    // bodies[0] was already sent as the login above, so the loop starts at 1.
    for (size_t i = 1; i < bodies.size(); ++i)
        PostTe(sim, bodies[i]);
    Post(sim.Base(), "/elsewhere", "lost");
    Control(sim, "clear");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(record))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Five pairs: four TE requests and the post to another path. The control post is not among
    // them.
    EXPECT_EQ(names,
              (std::vector<std::string>{"000001.body", "000001.head", "000002.body", "000002.head",
                                        "000003.body", "000003.head", "000004.body", "000004.head",
                                        "000005.body", "000005.head"}));
    for (size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(ReadAll(record + "/00000" + std::to_string(i + 1) + ".body"), bodies[i]) << i;
    EXPECT_EQ(ReadAll(record + "/000005.body"), "lost");
    const std::string head = ReadAll(record + "/000002.head");
    EXPECT_EQ(head.rfind("POST /te/servlet/VNServlet HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << head;
    EXPECT_NE(ReadAll(record + "/000005.head").find("POST /elsewhere "), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((record + "/000001.body").c_str(), &st), 0);
    // Recorded files are readable by their owner only (0600), and the folder is open to its owner
    // only (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TeSimRecord, ARecordFolderInUseIsRefused) {
    TempDir dir;
    const KnownQueue queue = MakeKnownQueue(dir);
    std::filesystem::create_directory(dir.File("used"));
    std::ofstream(dir.File("used/000001.body")) << "old";
    std::vector<std::string> args = ServeArgs(queue);
    args.insert(args.end(), {"--record", dir.File("used")});
    // A record folder that already holds a file makes the run end with code 1, and the old file
    // keeps its content.
    const Finished run = RunTeSim(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("not empty"), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(dir.File("used/000001.body")), "old");
}

} // namespace
