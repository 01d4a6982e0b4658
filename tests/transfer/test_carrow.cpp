// carrow as the printer program uses it: real carrow processes, real HTTP over loopback.
#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/MyMInfHTTP.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace transfer_test;

namespace {

// Every byte value, so any conversion of the body would show.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    // 7 is odd, so i*7 mod 256 runs through all 256 values over any 256 consecutive i. The i/251
    // term adds one every 251 bytes, so no block repeats exactly. Example: i=1 gives 7, i=251
    // gives (1757+1)%256 = 222.
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return s;
}

// What the routes saw of the last request.
struct Seen {
    // Guards every field below. The routes write from server threads while the tests read from the
    // test thread.
    std::mutex mutex;
    int requests = 0;
    std::string body;
    std::string content_type;
    std::string cookie_on_final = "<none>";
    std::string user_agent;
};

Seen& Last() {
    // A function-local static is built once on first use, before any route can record into it.
    static Seen seen;
    return seen;
}

void Record(const httplib::Request& req) {
    // Only the latest request's values are kept. requests counts all of them since the last SetUp.
    std::lock_guard<std::mutex> lock(Last().mutex);
    ++Last().requests;
    Last().body = req.body;
    Last().content_type = req.get_header_value("Content-Type");
    Last().user_agent = req.get_header_value("User-Agent");
}

// A fixed date, so the expected LastModified is known in advance.
const std::string kLastModified = "Tue, 15 Nov 1994 12:45:26 GMT";
const std::string kErrorPage = "<html><body><h1>Server error</h1></body></html>";

// The well-behaved server with every route the tests use.
HttpServer& Routes() {
    // The lambda runs once, on the first call. All routes are registered before Start, and the
    // server then lives for the rest of the process.
    static HttpServer* server = [] {
        auto* s = new HttpServer();
        auto& svr = **s;
        // Echoes the body back, so a test can compare what was sent with B.out.
        svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_content("ok:" + req.body, "text/plain");
        });
        // A 10000-byte binary body with a Last-Modified header.
        svr.Post("/big", [](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_header("Last-Modified", kLastModified);
            res.set_content(Pattern(10000), "application/pdf");
        });
        // A 500 status with an HTML body. carrow still delivers the body (see Status500WithHtml).
        svr.Post("/error", [](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.status = 500;
            res.set_content(kErrorPage, "text/html");
        });
        svr.Post("/chunked", [](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            // Three pieces written without Content-Length, so the answer goes out chunked and
            // ContentLength is expected empty.
            res.set_chunked_content_provider("text/xml", [](size_t, httplib::DataSink& sink) {
                for (const std::string& piece :
                     {std::string("<reply>"), Pattern(5000), std::string("</reply>")})
                    sink.write(piece.data(), piece.size());
                sink.done();
                return true;
            });
        });
        // Cookie, Last-Modified and an HTML body on the redirect itself. Tests check that none of
        // them reach the report or the request that follows.
        svr.Post("/redirect", [](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.set_header("Set-Cookie", "session=abc; Path=/");
            res.set_header("Last-Modified", kLastModified);
            res.set_content("<html>moved</html>", "text/html");
            // A 302 after a POST is followed here with GET, which is why /final is a Get route.
            res.set_redirect("/final", 302);
        });
        // Records only the cookie, so the request count shows only the POST to /redirect.
        svr.Get("/final", [](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(Last().mutex);
                Last().cookie_on_final =
                    req.has_header("Cookie") ? req.get_header_value("Cookie") : "<none>";
            }
            res.set_content("<final/>", "text/xml");
        });
        // A 307 back to itself never ends, so only carrow's redirect limit stops it.
        for (const char* loop : {"/loop"}) {
            svr.Post(loop, [](const httplib::Request&, httplib::Response& res) {
                res.set_redirect("/loop", 307);
            });
        }
        // /hop/N redirects N times before it answers.
        auto hop = [](const httplib::Request& req, httplib::Response& res) {
            // matches[1] is the digits of the path. Example: /hop/2 sends 307 to /hop/1, then
            // /hop/0, which answers "landed" after two redirects.
            const int left = std::stoi(req.matches[1]);
            if (left == 0)
                res.set_content("landed", "text/plain");
            else
                res.set_redirect("/hop/" + std::to_string(left - 1), 307);
        };
        // Registered for POST and GET, because a 307 keeps the method while the GET twin fetches
        // with GET.
        svr.Post(R"(/hop/(\d+))", hop);
        svr.Get(R"(/hop/(\d+))", hop);
        // Content-Length 0 with no body. carrow reports an error after the headers (see
        // EmptyResponseBody).
        svr.Post("/empty", [](const httplib::Request& req, httplib::Response& res) {
            Record(req);
            res.status = 200;
            res.set_header("Content-Type", "text/xml");
            res.set_header("Content-Length", "0");
        });
        // Start after all routes, as HttpServer requires.
        s->Start();
        return s;
    }();
    return *server;
}

// Proxy settings and CA bundles of the machine must not leak into the tests.
class CleanEnvironment : public ::testing::Environment {
public:
    // Runs once before any test. Unsetting here also clears the environment every carrow child
    // inherits.
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
              "NO_PROXY", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "CARROW_TRACE",
              "CARROW_CONNECT_TIMEOUT_MS", "CARROW_IDLE_TIMEOUT_MS"})
            ::unsetenv(name);
    }
};
// Registering during static initialisation, before main runs the tests, makes the environment
// apply to every test. gtest takes ownership of the object.
const auto* const kCleanEnvironment = ::testing::AddGlobalTestEnvironment(new CleanEnvironment);

// One job folder per test: B = folder + "/CARROW_4523710".
class CarrowJob : public ::testing::Test {
protected:
    // Each test gets a fresh TempDir, so the job files of one test cannot reach another.
    void SetUp() override {
        base_ = dir_.File("CARROW_4523710");
        // The shared Seen is cleared so that counts and bodies of earlier tests do not show.
        // cookie_on_final and user_agent are left as they are.
        std::lock_guard<std::mutex> lock(Last().mutex);
        Last().requests = 0;
        Last().body.clear();
        Last().content_type.clear();
    }

    std::string Job() const { return base_ + ".in"; }
    std::string Body() const { return base_ + ".in_post"; }
    std::string Work() const { return base_ + ".work"; }
    std::string Out() const { return base_ + ".out"; }
    std::string Partial() const { return base_ + ".o"; }

    // Writes the job for url with a small XML body and the further job keys, then runs carrow
    // on it.
    RunResult Post(const std::string& url, const std::string& body = "<Login/>\r\n",
                   const std::map<std::string, std::string>& params = {}) {
        WriteFile(Body(), body);
        WriteJob(Job(), url, "POST", Body());
        // Extra keys such as TimeLimit or MaxBytes are added to the job after WriteJob has written
        // the base keys.
        for (const auto& [key, value] : params)
            MInfIniFileIO::WriteIniFile(Job(), "Params", key, value);
        return Run({Job()});
    }

    RunResult Run(const std::vector<std::string>& args) {
        // Same steps as JobFolder::Run: the old trace is removed so that only this run's writes
        // are read.
        const std::string trace = trace_dir_.File("trace");
        ::unlink(trace.c_str());
        RunResult r = RunCarrow(args, trace);
        EXPECT_TRUE(r.ended) << "carrow did not end";
        return r;
    }

    // Counts only requests to routes that call Record.
    int RequestsSeen() {
        std::lock_guard<std::mutex> lock(Last().mutex);
        return Last().requests;
    }

    TempDir dir_;
    TempDir trace_dir_;
    std::string base_;
};

// The expected values as they appear after "Key=" in the trace. An empty string means the key is
// written with no value.
struct HeaderValues {
    std::string content_type;
    std::string content_length;
    std::string last_modified;
    std::string status_code;
    std::string status_text;
};

// The whole sequence of writes of a successful run, in order.
void ExpectSuccessTrace(const std::vector<std::string>& trace, const HeaderValues& h, size_t total,
                        size_t min_pieces) {
    // The eleven writes every successful run starts with, in this order, before any BytesReceived.
    const std::vector<std::string> head = {
        "Status=Opening",
        "Status=Connecting",
        "Status=Opening Request",
        "Status=Sending Request",
        "Status=Waiting for Response",
        "ContentType=" + h.content_type,
        "ContentLength=" + h.content_length,
        "LastModified=" + h.last_modified,
        "Version=HTTP/1.1",
        "StatusCode=" + h.status_code,
        "StatusText=" + h.status_text,
    };
    // At least the head, two BytesReceived lines and Status=Completed.
    ASSERT_GE(trace.size(), head.size() + 3) << ::testing::PrintToString(trace);
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + head.size()), head);
    EXPECT_EQ(trace.back(), "Status=Completed");
    std::vector<unsigned long long> counts;
    // Every line between the head and the final Status must be a BytesReceived write.
    for (size_t i = head.size(); i + 1 < trace.size(); ++i) {
        ASSERT_EQ(trace[i].rfind("BytesReceived=", 0), 0u) << trace[i];
        // 14 is the length of "BytesReceived=".
        counts.push_back(std::stoull(trace[i].substr(14)));
    }
    ASSERT_GE(counts.size(), 2u);
    // Strictly growing up to the last but one. Example for three pieces: 1000, 2000, 3000, then
    // 3000 again passes.
    for (size_t i = 1; i + 1 < counts.size(); ++i)
        EXPECT_LT(counts[i - 1], counts[i]) << "BytesReceived must grow with every piece";
    // The final read, which returns no data, writes the total a second time.
    EXPECT_EQ(counts[counts.size() - 2], counts.back()) << "the final read repeats the total";
    EXPECT_EQ(counts.back(), total);
    // The repeated final value is not a piece. Example: counts 1000, 2000, 3000, 3000 make 3
    // pieces.
    EXPECT_GE(counts.size() - 1, min_pieces);
}

// ---------------------------------------------------------------------------------------------
// Responses that arrive whole: the body lands in B.out, the work file tells the story.

struct SuccessCase {
    const char* name;
    // Empty when raw is set. The test picks the server by whether raw is set.
    const char* route; // on the well-behaved server; empty: the raw server below
    RawHandler raw;
    std::string body;
    HeaderValues headers;
    // The least number of growing BytesReceived writes this case needs.
    size_t min_pieces;
};

// gtest prints the parameter by its name alone, not as a dump of its 10000-byte body.
void PrintTo(const SuccessCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowSuccess : public CarrowJob, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(CarrowSuccess, DeliversBodyAndReportsEveryStep) {
    const SuccessCase& c = GetParam();
    std::unique_ptr<RawServer> raw;
    std::string url;
    // Each raw case gets its own server, destroyed at the end of the test, which joins its handler
    // thread.
    if (c.raw) {
        raw = std::make_unique<RawServer>(c.raw);
        url = raw->Url("/te/servlet");
    } else {
        url = Routes().Url(c.route);
    }
    const RunResult r = Post(url);
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    ASSERT_TRUE(Exists(Out())) << ::testing::PrintToString(r.trace);
    // EXPECT_TRUE on the comparison, so a mismatch does not print two long binary bodies.
    EXPECT_TRUE(ReadAll(Out()) == c.body) << "B.out differs from the body sent";
    EXPECT_FALSE(Exists(Partial()));
    EXPECT_EQ(WorkValue(Work(), "Status"), "Completed");
    // BytesReceived in the work file is the final total, as a decimal string.
    EXPECT_EQ(WorkValue(Work(), "BytesReceived"), std::to_string(c.body.size()));
    EXPECT_EQ(WorkValue(Work(), "ErrorNo"), std::nullopt);
    EXPECT_EQ(WorkValue(Work(), "ErrorSrc"), std::nullopt);
    ExpectSuccessTrace(r.trace, c.headers, c.body.size(), c.min_pieces);
}

void InterimThenFinal(RawConnection& c) {
    c.ReadRequest();
    // An interim 100 answer with a type of its own. The report must show the type and status of
    // the 201 that follows.
    c.Send("HTTP/1.1 100 Continue\r\nContent-Type: text/plain\r\n\r\n");
    c.Send(PlainResponse("<created/>", "Content-Type: text/xml\r\n", "201 Created"));
}

void ThreePieces(RawConnection& c) {
    c.ReadRequest();
    // Content-Length 3000 announced at once, then the body in three 1000-byte sends.
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 3000\r\n"
           "Last-Modified: " +
           kLastModified + "\r\n\r\n");
    const std::string body = Pattern(3000);
    for (int i = 0; i < 3; ++i) {
        c.Send(body.substr(i * 1000, 1000));
        // The 150 ms gaps make the pieces arrive as separate reads, so the trace holds three
        // growing counts. The handler stops early once the server is stopping.
        if (i < 2 && c.Pause(150))
            return;
    }
}

// The status line is the first line of each response whatever its letter case, and a header
// line that merely looks like one is a header line.
void LowerCaseStatusLine(RawConnection& c) {
    c.ReadRequest();
    c.Send("http/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 8\r\n"
           "Last-Modified: " +
           kLastModified + "\r\nConnection: close\r\n\r\n%PDF-1.4");
}

void ContinueThenLowerCaseFinal(RawConnection& c) {
    c.ReadRequest();
    // The interim answer and a final answer with a lower-case status line arrive in one send.
    c.Send("HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
           "Content-Length: 8\r\nConnection: close\r\n\r\n%PDF-1.4");
}

void RedirectThenLowerCaseFinal(RawConnection& c) {
    // The request line tells the first POST apart from the redirected request.
    if (c.ReadRequest().rfind("POST ", 0) == 0)
        c.Send("HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Type: text/html\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n");
    else
        c.Send("http/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 8\r\n"
               "Connection: close\r\n\r\n%PDF-1.4");
}

void HeaderLineLikeAStatusLine(RawConnection& c) {
    c.ReadRequest();
    // The middle line begins like a status line with 404, yet the status reported stays 200.
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nHTTP/1.0 404 Not-Found: yes\r\n"
           "Content-Length: 8\r\nConnection: close\r\n\r\n%PDF-1.4");
}

void SameContentLengthTwice(RawConnection& c) {
    c.ReadRequest();
    // The same length twice is accepted. Two different lengths fail (see
    // TwoDifferentContentLengths).
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n"
           "Content-Length: 4\r\nConnection: close\r\n\r\n<a/>");
}

// A value fits the 1024-byte query buffer with its terminating zero up to 1023 bytes.
void ValuesOf1023And1024Bytes(RawConnection& c) {
    c.ReadRequest();
    // The 1023-byte Content-Type is reported whole, while the 1024-byte Last-Modified is expected
    // as an empty value.
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: " + std::string(1023, 't') + "\r\nLast-Modified: " +
           std::string(1024, 'm') + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\n<a/>");
}

// Each row gives the name, the route or handler, the body expected in B.out, the header values and
// the least number of pieces.
const SuccessCase kSuccessCases[] = {
    {"Body10000",
     "/big",
     nullptr,
     Pattern(10000),
     {"application/pdf", "10000", kLastModified, "200", "OK"},
     1},
    {"Status500WithHtml",
     "/error",
     nullptr,
     kErrorPage,
     {"text/html", std::to_string(kErrorPage.size()), "", "500", "Internal Server Error"},
     1},
    {"Chunked",
     "/chunked",
     nullptr,
     "<reply>" + Pattern(5000) + "</reply>",
     {"text/xml", "", "", "200", "OK"},
     1},
    // The redirect's own header values (its Last-Modified, its type) must not show.
    {"RedirectReportsFinalResponse",
     "/redirect",
     nullptr,
     "<final/>",
     {"text/xml", "8", "", "200", "OK"},
     1},
    {"InterimResponseDoesNotCount",
     "",
     InterimThenFinal,
     "<created/>",
     {"text/xml", "10", "", "201", "Created"},
     1},
    {"BytesReceivedAfterEveryPiece",
     "",
     ThreePieces,
     Pattern(3000),
     {"application/pdf", "3000", kLastModified, "200", "OK"},
     3},
    {"LowerCaseStatusLine",
     "",
     LowerCaseStatusLine,
     "%PDF-1.4",
     {"application/pdf", "8", kLastModified, "200", "OK"},
     1},
    {"ContinueThenLowerCaseFinal",
     "",
     ContinueThenLowerCaseFinal,
     "%PDF-1.4",
     {"application/pdf", "8", "", "200", "OK"},
     1},
    {"RedirectThenLowerCaseFinal",
     "",
     RedirectThenLowerCaseFinal,
     "%PDF-1.4",
     {"application/pdf", "8", "", "200", "OK"},
     1},
    {"HeaderLineLikeAStatusLine",
     "",
     HeaderLineLikeAStatusLine,
     "%PDF-1.4",
     {"application/pdf", "8", "", "200", "OK"},
     1},
    {"SameContentLengthTwice",
     "",
     SameContentLengthTwice,
     "<a/>",
     {"text/xml", "4", "", "200", "OK"},
     1},
    {"ValuesOf1023And1024Bytes",
     "",
     ValuesOf1023And1024Bytes,
     "<a/>",
     {std::string(1023, 't'), "4", "", "200", "OK"},
     1},
};

// The test name is the case's name, for example Responses/CarrowSuccess.Chunked/Chunked.
INSTANTIATE_TEST_SUITE_P(Responses, CarrowSuccess, ::testing::ValuesIn(kSuccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CarrowJob, RedirectKeepsNoCookie) {
    const RunResult r = Post(Routes().Url("/redirect"));
    ASSERT_TRUE(Exists(Out())) << r.stderr_text;
    std::lock_guard<std::mutex> lock(Last().mutex);
    // The 302 set a cookie, yet the request to /final carried no Cookie header.
    EXPECT_EQ(Last().cookie_on_final, "<none>");
}

// ---------------------------------------------------------------------------------------------
// The request body: the body file's lines joined, sent with the job's header.

struct BodyCase {
    const char* name;
    std::string file;
    std::string sent;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowBodyFile : public CarrowJob, public ::testing::WithParamInterface<BodyCase> {};

// The route echoes the body, so B.out must hold "ok:" followed by exactly what was sent.
TEST_P(CarrowBodyFile, SendsLinesJoinedWithTheJobsHeader) {
    const RunResult r = Post(Routes().Url("/echo"), GetParam().file);
    ASSERT_TRUE(Exists(Out())) << r.stderr_text << ::testing::PrintToString(r.trace);
    std::lock_guard<std::mutex> lock(Last().mutex);
    // The lock keeps a late route thread from changing the values while they are compared.
    EXPECT_EQ(Last().body, GetParam().sent);
    EXPECT_EQ(Last().content_type, "text/plain");
    // carrow sends this User-Agent whatever the job says.
    EXPECT_EQ(Last().user_agent, "HTTPClient");
    EXPECT_EQ(ReadAll(Out()), "ok:" + GetParam().sent);
}

// Line ends of any kind (CRLF, CR alone, LF alone) are dropped and the lines are joined with
// nothing between them. Leading blanks and UTF-8 bytes stay.
const BodyCase kBodyCases[] = {
    {"CrLfLines", "A\r\nB\r\n", "AB"},
    {"CrLines", "A\rB\r", "AB"},
    {"LfLines", "A\nB\n", "AB"},
    {"XmlRequest", "<Request>\r\n  <Login id=\"x|y\"/>\r\n</Request>\r\n",
     "<Request>  <Login id=\"x|y\"/></Request>"},
    {"NoFinalLineEnd", "<a/>", "<a/>"},
    {"Utf8Kept", "Zo\xc3\xab\r\n", "Zo\xc3\xab"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, CarrowBodyFile, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Failures: ErrorNo, ErrorSrc, ErrorDesc in that order, last; no B.out, no leftover B.o.

// The port a test URL names ("http://127.0.0.1:PORT/...").
std::string PortOf(const std::string& url) {
    // The search for ':' starts after "://", so the scheme's colon is skipped.
    const size_t colon = url.find(':', url.find("://") + 3);
    if (colon == std::string::npos)
        return std::string();
    return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

struct FailureCase {
    const char* name;
    // Called with the raw server, or with null when the case has none, so only cases with a
    // handler may use RawUrl.
    std::function<std::string(const RawServer*)> url;
    RawHandler raw;
    int32_t error_no;
    const char* error_src;
    const char* error_desc; // "{port}": the port of the URL
    // A null status means the work file must have no Status key at all.
    const char* status;     // nullptr: no Status at all
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowFailure : public CarrowJob, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CarrowFailure, ReportsTheErrorAndDeliversNothing) {
    const FailureCase& c = GetParam();
    std::unique_ptr<RawServer> raw;
    if (c.raw)
        raw = std::make_unique<RawServer>(c.raw);
    // The time-outs are shortened for the child: 300 ms idle, 2 s to connect. The stalling
    // handlers wait 20 s, so only carrow's own time-out ends them.
    ScopedEnv env({{"CARROW_IDLE_TIMEOUT_MS", "300"}, {"CARROW_CONNECT_TIMEOUT_MS", "2000"}});
    // The URL is built after the raw server exists, because RawUrl needs its port.
    const std::string url = c.url(raw.get());
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = Post(url);
    const auto took = std::chrono::steady_clock::now() - started;
    // "{port}" in the expected text becomes the port named in this case's URL.
    ExpectErrorReport(r, Work(), c.error_no, c.error_src,
                      Filled(c.error_desc, {{"port", PortOf(url)}}));
    if (c.status == nullptr)
        EXPECT_EQ(WorkValue(Work(), "Status"), std::nullopt);
    else
        EXPECT_EQ(WorkValue(Work(), "Status"), c.status);
    EXPECT_FALSE(Exists(Out()));
    EXPECT_FALSE(Exists(Partial()));
    // Stalls of 20 s must not decide the outcome. With a 300 ms idle limit the whole run stays far
    // below 15 s.
    EXPECT_LT(took, std::chrono::seconds(15)) << "a shortened time-out must end the transfer";
}

// Nothing listens on ClosedPort, so connecting to it fails.
std::string RefusedUrl(const RawServer*) {
    return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/te";
}

// Wraps a fixed URL in the shape FailureCase::url needs and ignores the server.
auto Fixed(const std::string& url) {
    return [url](const RawServer*) { return url; };
}
auto RawUrl() {
    return [](const RawServer* raw) { return raw->Url("/te/servlet"); };
}
auto RouteUrl(const char* route) {
    return [route](const RawServer*) { return Routes().Url(route); };
}

void StallBeforeResponse(RawConnection& c) {
    c.ReadRequest();
    // The 20 s pause ends early when the test's RawServer is destroyed and sets stopping.
    c.Pause(20000);
}

void StallInBody(RawConnection& c) {
    c.ReadRequest();
    // The head and 10 of 100 announced bytes, then silence past the idle limit.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    c.Pause(20000);
}

void CutShort(RawConnection& c) {
    c.ReadRequest();
    // Half of the announced 1000 bytes. The handler then returns and the worker closes the socket
    // in order.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'x'));
}

void BrokenChunk(RawConnection& c) {
    c.ReadRequest();
    // "ZZ" is not a hexadecimal chunk size.
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
           "chunked\r\n\r\n5\r\nhello\r\nZZ\r\nabc\r\n0\r\n\r\n");
    // The connection stays open for 2 s, so the parse error and not an early close ends the
    // transfer.
    c.Pause(2000);
}

void ChunkedWithoutEnd(RawConnection& c) {
    c.ReadRequest();
    // One chunk and no closing zero chunk. The socket then closes.
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
}

void ResetInBody(RawConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'x'));
    // 200 ms stays below the 300 ms idle limit, so the reset and not the time-out ends the
    // transfer.
    c.Pause(200);
    c.Reset();
}

void NothingBack(RawConnection& c) {
    // Returning at once closes the connection without a single byte of answer.
    c.ReadRequest();
}

void Garbage(RawConnection& c) {
    c.ReadRequest();
    c.Send("this is not http\r\n\r\n");
}

// No protocol switch is ever asked for.
void UnrequestedSwitch(RawConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\nConnection: Upgrade\r\n\r\n"
           "raw bytes of another protocol");
    // The connection stays open for a moment, so the reply is judged before the socket closes.
    c.Pause(500);
}

void TwoDifferentLengths(RawConnection& c) {
    c.ReadRequest();
    // Two different lengths, and 8 body bytes that match neither 3 nor a single length.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 8\r\n\r\n12345678");
    c.Pause(500);
}

void HeaderLineOf200KB(RawConnection& c) {
    c.ReadRequest();
    // One header line of 200 × 1024 = 204800 bytes.
    c.Send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'b') +
           "\r\nContent-Length: 4\r\n\r\n<a/>");
}

void HeadersOver300KB(RawConnection& c) {
    c.ReadRequest();
    std::string head = "HTTP/1.1 200 OK\r\n";
    // 40 lines with 9000-byte values, 360000 bytes in all, above 300 KB = 307200, while each line
    // stays far below 200 KB.
    for (int i = 0; i < 40; ++i)
        head += "X-Part-" + std::to_string(i) + ": " + std::string(9000, 'p') + "\r\n";
    c.Send(head + "Content-Length: 4\r\n\r\n<a/>");
}

// The first three rows fail before any connection is tried and write no Status. The port rows fail
// while Connecting.
const FailureCase kFailureCases[] = {
    {"UrlWithoutPath", Fixed("http://127.0.0.1"), nullptr, 40100,
     "HTTPPostData:", "File name required", nullptr},
    {"UrlWithOnlySlash", Fixed("http://127.0.0.1:8080/"), nullptr, 40100,
     "HTTPPostData:", "File name required", nullptr},
    {"UrlWithoutHost", Fixed("http:///te/servlet"), nullptr, 40100,
     "HTTPPostData:", "Host name required", nullptr},
    {"PortAbove32767", Fixed("http://127.0.0.1:40000/te"), nullptr, 6, "Carrow", "Overflow",
     "Connecting"},
    {"PortNotANumber", Fixed("http://127.0.0.1:http/te"), nullptr, 13, "Carrow", "Type mismatch",
     "Connecting"},
    {"PortEmpty", Fixed("http://127.0.0.1:/te"), nullptr, 13, "Carrow", "Type mismatch",
     "Connecting"},
    {"UnknownSchemeHasNoPort", Fixed("gopher://127.0.0.1/te"), nullptr, 13, "Carrow",
     "Type mismatch", "Connecting"},
    {"BadHostName", Fixed("http://bad host/te"), nullptr, 12005, "HTTPPostData:InternetConnect",
     "Invalid URL.", "Connecting"},
    {"Refused", RefusedUrl, nullptr, 12029, "HTTPPostData:HttpSendRequest",
     "Cannot connect. Cannot connect to 127.0.0.1 port {port}: Connection refused",
     "Sending Request"},
    {"StallBeforeResponse", RawUrl(), StallBeforeResponse, 12002, "HTTPPostData:HttpSendRequest",
     "Timed out. No data from 127.0.0.1 port {port} for 300 ms", "Waiting for Response"},
    {"StallInBody", RawUrl(), StallInBody, 12002, "HTTPPostData:InternetReadFile",
     "Timed out. No data from 127.0.0.1 port {port} for 300 ms", "Waiting for Response"},
    {"BodyCutShort", RawUrl(), CutShort, 12030, "HTTPPostData:InternetReadFile",
     "Connection aborted. 127.0.0.1 port {port}: the connection closed before the whole answer "
     "arrived",
     "Waiting for Response"},
    {"BrokenChunkedBody", RawUrl(), BrokenChunk, 12030, "HTTPPostData:InternetReadFile",
     "Connection aborted. 127.0.0.1 port {port}: Illegal or missing hexadecimal sequence in "
     "chunked-encoding",
     "Waiting for Response"},
    {"ChunkedBodyWithoutEnd", RawUrl(), ChunkedWithoutEnd, 12030, "HTTPPostData:InternetReadFile",
     "Connection aborted. 127.0.0.1 port {port}: the connection closed before the whole answer "
     "arrived",
     "Waiting for Response"},
    {"ResetInBody", RawUrl(), ResetInBody, 12031, "HTTPPostData:InternetReadFile",
     "Connection reset. 127.0.0.1 port {port}: Recv failure: Connection reset by peer",
     "Waiting for Response"},
    {"NothingReceived", RawUrl(), NothingBack, 12152, "HTTPPostData:HttpSendRequest",
     "Invalid server response. Check server URL. 127.0.0.1 port {port}: Empty reply from server",
     "Waiting for Response"},
    {"NotHttp", RawUrl(), Garbage, 12152, "HTTPPostData:HttpSendRequest",
     "Invalid server response. Check server URL. 127.0.0.1 port {port}: Received HTTP/0.9 when "
     "not allowed",
     "Waiting for Response"},
    {"TooManyRedirects", RouteUrl("/loop"), nullptr, 12156, "HTTPPostData:HttpSendRequest",
     "HTTP redirect failed.", "Waiting for Response"},
    {"EmptyResponseBody", RouteUrl("/empty"), nullptr, 9, "Carrow", "Subscript out of range",
     "Waiting for Response"},
    {"UnrequestedProtocolSwitch", RawUrl(), UnrequestedSwitch, 12152,
     "HTTPPostData:HttpSendRequest", "Invalid server response. Check server URL.",
     "Waiting for Response"},
    {"TwoDifferentContentLengths", RawUrl(), TwoDifferentLengths, 12152,
     "HTTPPostData:HttpSendRequest", "Invalid server response. Check server URL.",
     "Waiting for Response"},
    {"HeaderLineOf200KB", RawUrl(), HeaderLineOf200KB, 12153, "HTTPPostData:HttpSendRequest",
     "Invalid HTTP header.", "Waiting for Response"},
    {"HeadersOver300KB", RawUrl(), HeadersOver300KB, 12153, "HTTPPostData:HttpSendRequest",
     "Invalid HTTP header.", "Waiting for Response"},
};

INSTANTIATE_TEST_SUITE_P(Faults, CarrowFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The headers and a final read of 0 bytes are written before the error, and nothing is delivered.
TEST_F(CarrowJob, EmptyResponseBodyStillReportsHeadersAndTheFinalRead) {
    const RunResult r = Post(Routes().Url("/empty"));
    EXPECT_EQ(WorkValue(Work(), "StatusCode"), "200");
    EXPECT_EQ(WorkValue(Work(), "ContentType"), "text/xml");
    EXPECT_EQ(WorkValue(Work(), "BytesReceived"), "0");
    EXPECT_EQ(WorkValue(Work(), "ErrorNo"), "9");
    EXPECT_FALSE(Exists(Out()));
}

// Redirects are followed up to ten times.
struct HopCase {
    int hops;
    bool delivered;
};

class CarrowRedirects : public CarrowJob, public ::testing::WithParamInterface<HopCase> {};

// 10 redirects still deliver the body, while 11 give the redirect error.
TEST_P(CarrowRedirects, FollowsAtMostTen) {
    const RunResult r = Post(Routes().Url("/hop/" + std::to_string(GetParam().hops)));
    if (GetParam().delivered) {
        EXPECT_EQ(ReadAll(Out()), "landed") << ::testing::PrintToString(r.trace);
    } else {
        ExpectErrorReport(r, Work(), 12156, "HTTPPostData:HttpSendRequest",
                          "HTTP redirect failed.");
        EXPECT_FALSE(Exists(Out()));
    }
}

INSTANTIATE_TEST_SUITE_P(Hops, CarrowRedirects,
                         ::testing::Values(HopCase{1, true}, HopCase{10, true}, HopCase{11, false}),
                         [](const auto& info) { return std::to_string(info.param.hops) + "Hops"; });

// A connection that cannot be made within the connect time-out: the listener's queue is full,
// so the handshake is never answered.
TEST_F(CarrowJob, ConnectTimeOut) {
    // The handler is null and accept is false, so nothing is ever accepted and the listen queue
    // only fills.
    RawServer full(nullptr, 0, /*accept=*/false);
    std::vector<int> fillers;
    // Four non-blocking connects fill the backlog-0 queue, so the handshake of carrow's own
    // connect is expected to stay unanswered.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so each connect returns at once even when it is not answered.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(full.Port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    // 400 ms to connect against 30 s idle, so only the connect time-out can end the run early.
    ScopedEnv env({{"CARROW_CONNECT_TIMEOUT_MS", "400"}, {"CARROW_IDLE_TIMEOUT_MS", "30000"}});
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = Post(full.Url("/te"));
    const auto took = std::chrono::steady_clock::now() - started;
    // The fillers are closed only after the run, so the queue stays full the whole time.
    for (int fd : fillers)
        ::close(fd);
    ExpectErrorReport(r, Work(), 12002, "HTTPPostData:HttpSendRequest",
                      "Timed out. No connection to 127.0.0.1 port " + std::to_string(full.Port()) +
                          " in time");
    // Status stops at Sending Request, because no connection was ever made.
    EXPECT_EQ(WorkValue(Work(), "Status"), "Sending Request");
    EXPECT_LT(took, std::chrono::seconds(10));
}

// ---------------------------------------------------------------------------------------------
// TimeLimit: one budget in seconds for the whole transfer, every redirect included.

// Announces count bytes and sends them one by one, gap_ms apart: bytes keep moving, so the idle
// time-out never fires.
RawHandler Trickle(int count, int gap_ms) {
    // The head goes out first. Each later byte follows after gap_ms, and a stopping server ends
    // the handler.
    return [count, gap_ms](RawConnection& c) {
        c.ReadRequest();
        if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                    std::to_string(count) + "\r\nConnection: close\r\n\r\n"))
            return;
        for (int i = 0; i < count; ++i) {
            // Pause returns true when the server is stopping. The handler then returns instead of
            // sending the rest.
            if (i > 0 && c.Pause(gap_ms))
                return;
            if (!c.Send(std::string(1, static_cast<char>('a' + i % 26))))
                return;
        }
    };
}

// The same letters as Trickle sends: 'a' to 'z' over and over.
std::string Trickled(int count) {
    std::string body;
    for (int i = 0; i < count; ++i)
        body += static_cast<char>('a' + i % 26);
    return body;
}

TEST_F(CarrowJob, TimeLimitEndsATrickleThatNeverGoesIdle) {
    // 100000 bytes × 300 ms = 30000 s, about 8.3 hours. The idle time-out keeps its default,
    // because CleanEnvironment unset it.
    RawServer trickle(Trickle(100000, 300)); // more than eight hours at this pace
    const auto started = std::chrono::steady_clock::now();
    // TimeLimit 2 goes into the job through WriteIniFile.
    const RunResult r = Post(trickle.Url("/te"), "<Login/>\r\n", {{"TimeLimit", "2"}});
    const auto took = std::chrono::steady_clock::now() - started;
    ExpectErrorReport(r, Work(), 12002, "HTTPPostData:InternetReadFile",
                      "Timed out. The transfer with 127.0.0.1 port " +
                          std::to_string(trickle.Port()) +
                          " took longer than its time limit of 2 s");
    // value_or("0") makes a missing key fail the same way as a zero count.
    EXPECT_NE(WorkValue(Work(), "BytesReceived").value_or("0"), "0") << "the body was arriving";
    EXPECT_FALSE(Exists(Out()));
    EXPECT_FALSE(Exists(Partial()));
    // The budget must have run its full 2 s before carrow stops.
    EXPECT_GE(took, std::chrono::seconds(2)) << "not before the limit";
    EXPECT_LT(took, std::chrono::seconds(15));
}

// The job's TimeLimit text against a trickle of about 1.4 s that the idle time-out lets through.
struct TimeLimitCase {
    const char* name;
    const char* value; // nullptr: no TimeLimit key
    bool delivered;
};

void PrintTo(const TimeLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowTimeLimit : public CarrowJob, public ::testing::WithParamInterface<TimeLimitCase> {};

TEST_P(CarrowTimeLimit, BoundsOnlyWithAPositiveWholeNumber) {
    const TimeLimitCase& c = GetParam();
    // 8 bytes with 200 ms between them: 7 gaps × 200 ms = 1.4 s of transfer.
    constexpr int kBytes = 8;
    RawServer trickle(Trickle(kBytes, 200));
    ScopedEnv env;
    // 1000 ms idle is well above the 200 ms gaps, so only TimeLimit can end the trickle.
    env.Set("CARROW_IDLE_TIMEOUT_MS", "1000");
    std::map<std::string, std::string> params;
    if (c.value != nullptr)
        params["TimeLimit"] = c.value;
    const RunResult r = Post(trickle.Url("/te"), "<Login/>\r\n", params);
    if (c.delivered) {
        EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(r.trace);
        EXPECT_EQ(ReadAll(Out()), Trickled(kBytes));
    } else {
        ExpectErrorReport(r, Work(), 12002, "HTTPPostData:InternetReadFile",
                          "Timed out. The transfer with 127.0.0.1 port " +
                              std::to_string(trickle.Port()) +
                              " took longer than its time limit of " + c.value + " s");
        EXPECT_FALSE(Exists(Out()));
        EXPECT_FALSE(Exists(Partial()));
    }
}

// "0" and "1.5" set no limit, so the 1.4 s trickle completes. "1" is below 1.4 s and must fail.
// "60" is above it.
INSTANTIATE_TEST_SUITE_P(Values, CarrowTimeLimit,
                         ::testing::Values(TimeLimitCase{"Absent", nullptr, true},
                                           TimeLimitCase{"Zero", "0", true},
                                           TimeLimitCase{"Fraction", "1.5", true},
                                           TimeLimitCase{"AboveTheTransfer", "60", true},
                                           TimeLimitCase{"BelowTheTransfer", "1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// /h/N answers after 800 ms with a redirect to /h/N-1, /h/0 with the body. Each hop stays far
// below a limit of two seconds and the last of /h/2 begins within it, but the three together
// take longer: only a budget shared by all hops ends the transfer in the last one.
void SlowHops(RawConnection& c) {
    // The request line holds the hop count, for example "POST /h/2 HTTP/1.1".
    const std::string request = c.ReadRequest();
    const size_t at = request.find(" /h/");
    // With no " /h/" in the request the count is 0, and the body is answered at once after the
    // pause.
    const int left = at == std::string::npos ? 0 : std::atoi(request.c_str() + at + 4);
    // Every answer comes 800 ms late. A stopping server ends the handler without answering.
    if (c.Pause(800))
        return;
    if (left == 0)
        c.Send(PlainResponse("landed", "Content-Type: text/plain\r\n"));
    else
        c.Send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /h/" + std::to_string(left - 1) +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

class CarrowTimeLimitRedirects : public CarrowJob,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(CarrowTimeLimitRedirects, CountsEveryHop) {
    const std::string limit = GetParam();
    RawServer hops(SlowHops);
    const RunResult r = Post(hops.Url("/h/2"), "<Login/>\r\n", {{"TimeLimit", limit}});
    // Each request, cut off or whole, is recorded by ReadRequest, so this counts the hops tried.
    const size_t requests = hops.Requests().size();
    // With a limit of 2 s the third request starts at about 1.6 s and would end at 2.4 s. Only a
    // budget shared by all hops stops it.
    if (limit == "2") {
        ExpectErrorReport(r, Work(), 12002, "HTTPPostData:HttpSendRequest",
                          "Timed out. The transfer with 127.0.0.1 port " +
                              std::to_string(hops.Port()) +
                              " took longer than its time limit of 2 s");
        EXPECT_GE(requests, 2u) << "redirects were followed until the budget ran out";
        EXPECT_FALSE(Exists(Out()));
        EXPECT_FALSE(Exists(Partial()));
    } else {
        EXPECT_EQ(ReadAll(Out()), "landed") << ::testing::PrintToString(r.trace);
        EXPECT_EQ(requests, 3u);
    }
}

// A budget of 10 s leaves room for all three 800 ms hops, so three requests and the body are
// expected.
INSTANTIATE_TEST_SUITE_P(Limits, CarrowTimeLimitRedirects, ::testing::Values("2", "10"),
                         [](const auto& info) { return std::string("Seconds") + info.param; });

// ---------------------------------------------------------------------------------------------
// MaxBytes: the largest answer body carrow takes.

// Content-Length size, then that much of Pattern.
RawHandler Announced(size_t size) {
    // The body length is given in Content-Length, so the size is known from the headers alone.
    return [size](RawConnection& c) {
        c.ReadRequest();
        c.Send(PlainResponse(Pattern(size), "Content-Type: application/pdf\r\n"));
    };
}

// Pattern in chunks of the sizes; without the last chunk the server then stalls, so only a
// client that stops by itself ends before the idle time-out.
RawHandler Chunked(std::vector<size_t> sizes, bool end) {
    return [sizes, end](RawConnection& c) {
        c.ReadRequest();
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
        // The body is generated once at its full size and cut into chunks, so B.out can be
        // compared with Pattern(total).
        size_t total = 0;
        for (const size_t size : sizes)
            total += size;
        const std::string body = Pattern(total);
        size_t at = 0;
        for (const size_t size : sizes) {
            char hex[32];
            // Chunk sizes are hexadecimal: 600 is "258", 400 is "190", 1001 is "3e9".
            std::snprintf(hex, sizeof hex, "%zx\r\n", size);
            out += hex + body.substr(at, size) + "\r\n";
            at += size;
        }
        if (end)
            out += "0\r\n\r\n";
        c.Send(out);
        // Without the closing chunk the server waits 20 s, far past the 15 s bound the test
        // checks.
        if (!end)
            c.Pause(20000);
    };
}

// No length at all: the body, then the end of the connection (or a stall).
RawHandler Unframed(size_t size, bool end) {
    return [size, end](RawConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n\r\n" +
               Pattern(size));
        // With end set, the handler returns and the close marks the end of the body. Without it
        // the stall leaves only the size check to end the run.
        if (!end)
            c.Pause(20000);
    };
}

// A redirect with a body larger than the limit, then an answer within it.
void BigRedirectBody(RawConnection& c) {
    // The first request is the POST. A later one is the redirected request to /final.
    if (c.ReadRequest().rfind("POST ", 0) == 0)
        c.Send(PlainResponse(Pattern(5000), "Location: /final\r\n", "302 Found"));
    else
        c.Send(PlainResponse(Pattern(500), "Content-Type: application/pdf\r\n"));
}

struct MaxBytesCase {
    const char* name;
    RawHandler raw;
    const char* max_bytes;
    // A value of 0 means carrow must refuse the answer with the size error.
    size_t delivered; // the size of the body in B.out; 0: refused
};

void PrintTo(const MaxBytesCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowMaxBytes : public CarrowJob, public ::testing::WithParamInterface<MaxBytesCase> {};

TEST_P(CarrowMaxBytes, TakesTheAnswerUpToTheLimit) {
    const MaxBytesCase& c = GetParam();
    RawServer server(c.raw);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = Post(server.Url("/te"), "<Login/>\r\n", {{"MaxBytes", c.max_bytes}});
    const auto took = std::chrono::steady_clock::now() - started;
    // The delivered cases must also report the byte count that was taken.
    if (c.delivered > 0) {
        EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(r.trace);
        EXPECT_TRUE(ReadAll(Out()) == Pattern(c.delivered)) << "B.out differs from the body sent";
        EXPECT_EQ(WorkValue(Work(), "BytesReceived"), std::to_string(c.delivered));
    } else {
        ExpectErrorReport(r, Work(), 40100, "HTTPPostData:",
                          std::string("The answer is larger than the limit of ") + c.max_bytes +
                              " bytes.");
        // The refusal comes after the headers, so StatusCode is already written.
        EXPECT_EQ(WorkValue(Work(), "StatusCode"), "200");
        EXPECT_FALSE(Exists(Out()));
        EXPECT_FALSE(Exists(Partial()));
    }
    // The stalling servers leave only the client's own check to end the transfer in time.
    EXPECT_LT(took, std::chrono::seconds(15));
}

// The limit is 1000 throughout. Exactly 1000 passes and 1001 fails, whether the length is
// announced, chunked or unframed. A 5000-byte redirect body does not count, and anything but a
// positive whole number sets no limit.
const MaxBytesCase kMaxBytesCases[] = {
    {"LengthAtTheLimit", Announced(1000), "1000", 1000},
    {"LengthOneAbove", Announced(1001), "1000", 0},
    {"ChunkedAtTheLimit", Chunked({600, 400}, true), "1000", 1000},
    {"ChunkedPastTheLimit", Chunked({600, 401}, false), "1000", 0},
    {"ChunkedPastTheLimitInItsFirstPiece", Chunked({1001}, false), "1000", 0},
    {"UnframedAtTheLimit", Unframed(1000, true), "1000", 1000},
    {"UnframedPastTheLimit", Unframed(1001, false), "1000", 0},
    {"RedirectBodyIsNoAnswer", BigRedirectBody, "1000", 500},
    // Anything but a positive whole number sets no limit.
    {"Zero", Announced(5000), "0", 5000},
    {"Fraction", Announced(5000), "1.5", 5000},
    {"Negative", Unframed(5000, true), "-1", 5000},
    {"TooLargeToCount", Chunked({5000}, true), "99999999999999999999", 5000},
};

INSTANTIATE_TEST_SUITE_P(Answers, CarrowMaxBytes, ::testing::ValuesIn(kMaxBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An announced length above the limit is refused on the headers alone: the server sends none of
// the body and waits (idle time-out far away), and sees the connection closed.
TEST_F(CarrowJob, AnnouncedLengthAboveMaxBytesIsRefusedBeforeTheBody) {
    // Shared with the handler's thread. It is read only after server.reset() has joined that
    // thread.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto server = std::make_unique<RawServer>([closed](RawConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 1000000\r\n"
               "\r\n");
        // Waits until the socket becomes readable, which is also the case when carrow closes it.
        // Pause(0) checks for the stop without waiting.
        pollfd p{c.Fd(), POLLIN, 0};
        while (::poll(&p, 1, 100) == 0)
            if (c.Pause(0))
                return;
        // recv gives 0 for an orderly close and -1 for a reset. Both count as closed.
        char byte = 0;
        *closed = ::recv(c.Fd(), &byte, 1, 0) <= 0;
    });
    // The announced length of 1000000 is far above the limit of 4096, and not a single body byte
    // is sent.
    const RunResult r = Post(server->Url("/te"), "<Login/>\r\n", {{"MaxBytes", "4096"}});
    ExpectErrorReport(r, Work(), 40100,
                      "HTTPPostData:", "The answer is larger than the limit of 4096 bytes.");
    // The announced length is still reported before the refusal.
    EXPECT_EQ(WorkValue(Work(), "ContentLength"), "1000000");
    EXPECT_EQ(WorkValue(Work(), "Status"), "Waiting for Response");
    EXPECT_FALSE(Exists(Out()));
    EXPECT_FALSE(Exists(Partial()));
    // Destroying the server sets stopping and joins the handler, so the flag is final.
    server.reset(); // the handler has seen the end of the connection
    EXPECT_TRUE(*closed) << "carrow must close the connection without waiting for the body";
}

// ---------------------------------------------------------------------------------------------
// The job itself.

struct EmptyBodyCase {
    const char* name;
    std::string file;
};

void PrintTo(const EmptyBodyCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowEmptyRequest : public CarrowJob, public ::testing::WithParamInterface<EmptyBodyCase> {};

TEST_P(CarrowEmptyRequest, FailsWhileSending) {
    const RunResult r = Post(Routes().Url("/echo"), GetParam().file);
    ExpectErrorReport(r, Work(), 9, "Carrow", "Subscript out of range");
    EXPECT_EQ(WorkValue(Work(), "Status"), "Sending Request");
    // No request reached the server, because carrow stopped before sending.
    EXPECT_EQ(RequestsSeen(), 0);
    EXPECT_FALSE(Exists(Out()));
}

// A file of only line breaks joins to an empty body, the same as an empty file.
INSTANTIATE_TEST_SUITE_P(Bodies, CarrowEmptyRequest,
                         ::testing::Values(EmptyBodyCase{"EmptyFile", ""},
                                           EmptyBodyCase{"OnlyLineBreaks", "\r\n\r\n\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

class CarrowMethod : public CarrowJob, public ::testing::WithParamInterface<const char*> {};

// The method is compared by exact text, so only "POST" posts. "post", "Post", "GET", "PUT" and an
// empty value end without a word.
TEST_P(CarrowMethod, AnythingButPostEndsWithNothingWritten) {
    WriteFile(Body(), "<Login/>\r\n");
    WriteJob(Job(), Routes().Url("/echo"), GetParam(), Body());
    const RunResult r = Run({Job()});
    EXPECT_EQ(r.exit_code, 0);
    // Only the two input files remain, so no work file, B.out or B.o was made.
    EXPECT_EQ(dir_.Names(),
              (std::vector<std::string>{"CARROW_4523710.in", "CARROW_4523710.in_post"}));
    EXPECT_TRUE(r.trace.empty());
    EXPECT_EQ(RequestsSeen(), 0);
}

// The empty method gets the name "Empty", because a gtest name cannot be empty.
INSTANTIATE_TEST_SUITE_P(Methods, CarrowMethod, ::testing::Values("post", "GET", "Post", "", "PUT"),
                         [](const auto& info) {
                             const std::string n = info.param;
                             return n.empty() ? std::string("Empty") : n;
                         });

// The work file is made beside the missing job, from the job path's base name.
TEST_F(CarrowJob, MissingJobFileIsReportedBesideIt) {
    const RunResult r = Run({Job()});
    ExpectErrorReport(r, Work(), 10003, "Carrow:MainMod:GetInputSettings",
                      "Cannot find Input file '" + Job() + "'.");
    // Names() lists the folder's entries, and the work file is the only one.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"CARROW_4523710.work"});
}

TEST_F(CarrowJob, AFolderAtTheJobPathIsNoJobFile) {
    ASSERT_EQ(::mkdir(Job().c_str(), 0700), 0);
    const RunResult r = Run({Job()});
    ExpectErrorReport(r, Work(), 10003, "Carrow:MainMod:GetInputSettings",
                      "Cannot find Input file '" + Job() + "'.");
}

// Only the body file named as PostData is missing.
TEST_F(CarrowJob, MissingBodyFile) {
    WriteJob(Job(), Routes().Url("/echo"), "POST", Body());
    const RunResult r = Run({Job()});
    ExpectErrorReport(r, Work(), 53, "[Carrow:MainMod:Main]Carrow", "File not found");
    // No Status was written, since the failure comes before the first step.
    EXPECT_EQ(WorkValue(Work(), "Status"), std::nullopt);
    EXPECT_EQ(RequestsSeen(), 0);
}

TEST_F(CarrowJob, NameEndsAtTheFirstDot) {
    // "CARROW_12.5.in" gives the base "CARROW_12": all that follows the first dot is dropped.
    const std::string job = dir_.File("CARROW_12.5.in");
    WriteFile(Body(), "<Login/>\r\n");
    WriteJob(job, Routes().Url("/echo"), "POST", Body());
    const RunResult r = Run({job});
    EXPECT_EQ(ReadAll(dir_.File("CARROW_12.out")), "ok:<Login/>") << r.stderr_text;
    EXPECT_EQ(WorkValue(dir_.File("CARROW_12.work"), "Status"), "Completed");
}

// The path arrives whole, or split by the shell at its blanks; either way it is used whole.
class CarrowBlankPath : public CarrowJob, public ::testing::WithParamInterface<bool> {};

TEST_P(CarrowBlankPath, PathWithBlanksIsUsedWhole) {
    const std::string folder = dir_.File("temp  folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string job = folder + "/CARROW 77.in";
    WriteFile(Body(), "<Login/>\r\n");
    WriteJob(job, Routes().Url("/echo"), "POST", Body());
    std::vector<std::string> args;
    if (GetParam()) {
        args = {job};
    } else {
        // carrow joins the arguments with single blanks. "temp" + "" + "folder/CARROW" + "77.in"
        // gives "temp  folder/CARROW 77.in", and the empty argument supplies the second blank.
        args = {dir_.File("temp"), "", "folder/CARROW", "77.in"}; // split at every blank
    }
    const RunResult r = Run(args);
    EXPECT_EQ(ReadAll(folder + "/CARROW 77.out"), "ok:<Login/>") << r.stderr_text;
    EXPECT_EQ(WorkValue(folder + "/CARROW 77.work", "Status"), "Completed");
}

INSTANTIATE_TEST_SUITE_P(Arguments, CarrowBlankPath, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "OneArgument" : "SplitArguments");
});

TEST_F(CarrowJob, ExistingOutputIsNotReplaced) {
    WriteFile(Out(), "older response");
    const RunResult r = Post(Routes().Url("/big"));
    // The transfer itself succeeded, so the error is reported after Status=Completed.
    ExpectErrorReport(r, Work(), 58, "[Carrow:MainMod:Main]Carrow", "File already exists");
    EXPECT_EQ(ReadAll(Out()), "older response");
    // B.out keeps its old text, while the body just received stays in B.o.
    EXPECT_TRUE(ReadAll(Partial()) == Pattern(10000)) << "B.o keeps the new body";
    EXPECT_EQ(WorkValue(Work(), "Status"), "Completed");
}

TEST_F(CarrowJob, LeftoverPartialOutputIsReplaced) {
    // A 50000-byte leftover is longer than the new 10000-byte body. B.out must hold the new body
    // exactly, with none of the leftover's tail.
    WriteFile(Partial(), std::string(50000, 'z'));
    const RunResult r = Post(Routes().Url("/big"));
    ASSERT_TRUE(Exists(Out())) << r.stderr_text;
    EXPECT_TRUE(ReadAll(Out()) == Pattern(10000));
}

// No work file can be written: the error goes to the display and the program still ends.
TEST_F(CarrowJob, UnwritableWorkFileShowsTheError) {
    // The folder does not exist, so neither a work file nor the job can be there.
    const std::string job = dir_.File("missing folder/CARROW_5.in");
    const RunResult r = Run({job});
    // Exit code 2, not the 1 that a work-file error report gives.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.stderr_text.find("Cannot find Input file '" + job + "'."), std::string::npos)
        << r.stderr_text;
    // Nothing at all was created in the test folder.
    EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(CarrowJob, EmptyCommandLineShowsTheErrorAndWritesNothing) {
    const RunResult r = Run({});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.stderr_text.find("Command line parameter is required."), std::string::npos)
        << r.stderr_text;
    EXPECT_TRUE(r.trace.empty()) << "nothing may be written";
}

// The GET twin, in process: the body in memory, nothing reported anywhere.
TEST_F(CarrowJob, GetTwinFetchesIntoMemory) {
    // CARROW_TRACE points into dir_, so a trace write by the twin would show up in the final
    // check.
    ScopedEnv env({{"CARROW_TRACE", dir_.File("trace")}});
    std::vector<char> response;
    // An empty string means success. The body comes back in memory after two redirects.
    EXPECT_EQ(MyMInfHTTP::HTTPGetData(Routes().Url("/hop/2"), "", response), "");
    EXPECT_EQ(std::string(response.begin(), response.end()), "landed");
    const std::string refused = RefusedUrl(nullptr);
    // Failures come back as "number|source|description" instead of work-file writes.
    EXPECT_EQ(
        MyMInfHTTP::HTTPGetData(refused, "", response),
        "12029|HTTPGetData:HttpSendRequest|Cannot connect. Cannot connect to 127.0.0.1 port " +
            PortOf(refused) + ": Connection refused");
    // The buffer is emptied on failure, so the earlier "landed" is gone.
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(MyMInfHTTP::HTTPGetData("http://127.0.0.1", "", response),
              "40100|HTTPGetData:|File name required");
    // Neither a trace nor any other file was written in the folder.
    EXPECT_TRUE(dir_.Names().empty()) << "the GET twin writes nothing";
}

// ---------------------------------------------------------------------------------------------
// Proxies come from the environment.

TEST_F(CarrowJob, HttpProxyFromEnvironmentIsUsed) {
    RawServer proxy([](RawConnection& c) {
        c.ReadRequest();
        c.Send(PlainResponse("via proxy", "Content-Type: text/plain\r\n"));
    });
    // http_proxy goes into the environment that carrow inherits.
    ScopedEnv env({{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())}});
    // This host name does not resolve, so only the proxy can answer.
    const RunResult r = Post("http://te.carrow-test.invalid/te/servlet");
    EXPECT_EQ(ReadAll(Out()), "via proxy") << ::testing::PrintToString(r.trace);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("POST http://te.carrow-test.invalid", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("/te/servlet HTTP/1.1\r\n"), std::string::npos);
}

TEST_F(CarrowJob, NoProxyBypassesTheProxy) {
    // The proxy would refuse the connection, so the body can arrive only if no_proxy bypasses it
    // for 127.0.0.1.
    ScopedEnv env({{"http_proxy", RefusedUrl(nullptr)}, {"no_proxy", "127.0.0.1"}});
    const RunResult r = Post(Routes().Url("/echo"));
    EXPECT_EQ(ReadAll(Out()), "ok:<Login/>") << ::testing::PrintToString(r.trace);
}

// ---------------------------------------------------------------------------------------------
// A reader in another process, polling the work file the way the printer program does.

struct PollCase {
    const char* name;
    bool complete; // the body arrives whole, or the connection ends early
};

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowPolled : public CarrowJob, public ::testing::WithParamInterface<PollCase> {};

std::map<std::string, std::string> ReadReport(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream in(ReadAll(path));
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' splits a line, so a value may contain '='. Lines without one are
        // skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

TEST_P(CarrowPolled, ReaderNeverSeesATornFileOrAHalfError) {
    const bool complete = GetParam().complete;
    constexpr int kPieces = 40;
    constexpr int kPiece = 700;
    // 40 pieces of 700 bytes, 25 ms apart, about one second of transfer that the poller can
    // overlap.
    RawServer slow([complete](RawConnection& c) {
        c.ReadRequest();
        // CutShort announces one byte more than it sends: 28001 against 28000. The close then cuts
        // the body short.
        const int announced = complete ? kPieces * kPiece : kPieces * kPiece + 1;
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: " +
               std::to_string(announced) + "\r\n\r\n");
        for (int i = 0; i < kPieces; ++i) {
            c.Send(std::string(kPiece, static_cast<char>('a' + i % 26)));
            if (c.Pause(25))
                return;
        }
    });
    // The job is written before the poller starts, and carrow runs only after that.
    WriteFile(Body(), "<GetDocument/>\r\n");
    WriteJob(Job(), slow.Url("/te"), "POST", Body());
    const std::string report = dir_.File("poller.report");
    // The poller runs in a separate process alongside carrow and writes its findings to report.
    ChildProcess poller =
        SpawnProcess({LINTOR_TEST_BIN_DIR "/work_poller", Work(), Out(), report, "20000"});
    const RunResult r = Run({Job()});
    // Up to 25 s for the poller to end and write its report.
    ASSERT_TRUE(poller.Wait(25000));
    const auto rep = ReadReport(report);
    // At least 50 reads, so the polling really overlapped the transfer.
    EXPECT_GE(std::stol(rep.at("reads")), 50) << "the reader must overlap the transfer";
    EXPECT_EQ(rep.at("torn"), "0");
    EXPECT_EQ(rep.at("error_src_without_no"), "0");
    EXPECT_EQ(rep.at("desc_without_src"), "0");
    // Each counter must be 0: no torn file, no ErrorSrc before ErrorNo, no ErrorDesc before
    // ErrorSrc, and no Status or BytesReceived going backwards.
    EXPECT_EQ(rep.at("status_backwards"), "0");
    EXPECT_EQ(rep.at("bytes_backwards"), "0");
    if (complete) {
        EXPECT_EQ(rep.at("last_bytes"), std::to_string(kPieces * kPiece));
        // Completed must come straight after Waiting for Response in the sequence of statuses
        // seen.
        EXPECT_NE(rep.at("statuses").find("Waiting for Response,Completed"), std::string::npos)
            << rep.at("statuses");
        EXPECT_TRUE(Exists(Out()));
    } else {
        // A body cut short by the close ends in this error, and nothing is delivered.
        EXPECT_EQ(WorkValue(Work(), "ErrorNo"), "12030");
        EXPECT_FALSE(Exists(Out()));
    }
    (void)r;
}

// One run completes and one is cut short, so both the success and the error writes are polled.
INSTANTIATE_TEST_SUITE_P(SlowTransfers, CarrowPolled,
                         ::testing::Values(PollCase{"Completes", true},
                                           PollCase{"CutShort", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
