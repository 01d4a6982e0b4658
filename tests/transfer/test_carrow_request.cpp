// What carrow puts on the wire: the request line from the job's own URL parts, the job's header
// text and nothing of libcurl's own, the body from the body file, and which redirects it follows.
#include "tests/transfer/TransferTestSupport.h"

#include <gtest/gtest.h>

using namespace transfer_test;

namespace {

// ---------------------------------------------------------------------------------------------
// The request line and the headers, byte for byte.

struct RequestCase {
    const char* name;
    std::string url;      // "PORT" stands for the server's port
    std::string encoding; // the job's header text
    std::string target;   // the request line's target; empty: the job fails
    std::string header;   // the job's header line as sent; empty: none
    int32_t error_no;
    const char* error_src;
    const char* error_desc;
    const char* status;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowRequest : public ::testing::TestWithParam<RequestCase> {
protected:
    RecordingServer server_;
    JobFolder job_;
};

std::string WithPort(std::string text, int port) {
    const size_t at = text.find("PORT");
    if (at != std::string::npos)
        text.replace(at, 4, std::to_string(port));
    return text;
}

TEST_P(CarrowRequest, SendsWhatTheJobSays) {
    const RequestCase& c = GetParam();
    const RunResult r = job_.Post(WithPort(c.url, server_.Port()), "<Login/>\r\n", c.encoding);
    if (c.target.empty()) {
        ExpectErrorReport(r, job_.Work(), c.error_no, c.error_src, c.error_desc);
        EXPECT_EQ(WorkValue(job_.Work(), "Status"), c.status);
        EXPECT_EQ(server_.Connections(), 0) << "nothing may be sent";
        EXPECT_FALSE(Exists(job_.Out()));
        return;
    }
    ASSERT_EQ(ReadAll(job_.Out()), "<ok/>") << ::testing::PrintToString(r.trace);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // No Accept, no content type of libcurl's own, the real length.
    EXPECT_EQ(requests[0], "POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(server_.Port()) + "\r\nUser-Agent: HTTPClient\r\n" +
                               (c.header.empty() ? "" : c.header + "\r\n") +
                               "Pragma: no-cache\r\nCache-Control: no-cache\r\n"
                               "Content-Length: 8\r\n\r\n<Login/>");
}

constexpr const char* kPlain = "content-type: text/plain";

RequestCase Sent(const char* name, std::string url, std::string encoding, std::string target,
                 std::string header) {
    return {name,
            std::move(url),
            std::move(encoding),
            std::move(target),
            std::move(header),
            0,
            nullptr,
            nullptr,
            nullptr};
}

RequestCase BadHeader(const char* name, std::string encoding) {
    return {name,
            "http://127.0.0.1:PORT/te",
            std::move(encoding),
            "",
            "",
            12153,
            "HTTPPostData:HttpSendRequest",
            "Invalid HTTP header.",
            "Sending Request"};
}

const RequestCase kRequestCases[] = {
    // The path exactly as the handler's own parsing found it.
    Sent("DotSegmentsKept", "http://127.0.0.1:PORT/te/../../etc/passwd", kPlain,
         "/te/../../etc/passwd", kPlain),
    Sent("QueryKept", "http://127.0.0.1:PORT/te/servlet?a=1&b=/c", kPlain, "/te/servlet?a=1&b=/c",
         kPlain),
    Sent("FragmentKept", "http://127.0.0.1:PORT/te/servlet#frag", kPlain, "/te/servlet#frag",
         kPlain),
    Sent("PercentKeptAsWritten", "http://127.0.0.1:PORT/te/p%41th", kPlain, "/te/p%41th", kPlain),
    Sent("BlankEncoded", "http://127.0.0.1:PORT/te/a b", kPlain, "/te/a%20b", kPlain),
    // The handler reads the host "127.0.0.1?", which is no host name.
    {"QuestionMarkInHost", "http://127.0.0.1?:PORT/te", kPlain, "", "", 12005,
     "HTTPPostData:InternetConnect", "Invalid URL.", "Connecting"},
    // The job's header text, and nothing in its place when there is none.
    Sent("NoHeaderText", "http://127.0.0.1:PORT/te", "", "/te", ""),
    Sent("OtherHeaderOnly", "http://127.0.0.1:PORT/te", "X-Trace: 7", "/te", "X-Trace: 7"),
    Sent("EmptyValueSentEmpty", "http://127.0.0.1:PORT/te", "X-Empty:", "/te", "X-Empty:"),
    Sent("AcceptOfTheJob", "http://127.0.0.1:PORT/te", "Accept: text/xml", "/te",
         "Accept: text/xml"),
    // Header text that is no header, or that would change the request's framing.
    BadHeader("NoColon", "text/plain"),
    BadHeader("EmptyName", ": text/plain"),
    BadHeader("NameWithBlank", "content type: text/plain"),
    BadHeader("ContentLength", "Content-Length: 3"),
    BadHeader("TransferEncoding", "transfer-encoding: chunked"),
    BadHeader("Host", "Host: elsewhere.carrow-test.invalid"),
};

INSTANTIATE_TEST_SUITE_P(Requests, CarrowRequest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The body: streamed from the file as it is sent, with the line breaks left out.

TEST(CarrowBody, LargeBodyArrivesWhole) {
    RecordingServer server;
    JobFolder job;
    std::string file, sent;
    for (int line = 0; file.size() < 8u * 1024 * 1024; ++line) {
        std::string text(997, static_cast<char>('A' + line % 26));
        text += std::to_string(line);
        file += text + (line % 3 == 0 ? "\r\n" : line % 3 == 1 ? "\n" : "\r");
        sent += text;
    }
    const RunResult r = job.Post(server.Url("/te"), file);
    ASSERT_EQ(ReadAll(job.Out()), "<ok/>") << ::testing::PrintToString(r.trace);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    const size_t head_end = request.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(sent.size()) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(request.substr(head_end + 4) == sent) << "the body differs from the file's lines";
}

// ---------------------------------------------------------------------------------------------
// Only the real redirects are followed: 301 to 303 as a GET without body, 307 and 308 with the
// same POST and body. Any other 3xx is the answer, its own body delivered.

struct RedirectCase {
    int code;
    const char* target_method; // nullptr: not followed
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.code;
}

class CarrowRedirectCodes : public ::testing::TestWithParam<RedirectCase> {
protected:
    CarrowRedirectCodes()
        : server_([](RawConnection& c) {
              const std::string request = c.ReadRequest();
              const size_t at = request.find(" /r/");
              if (at != std::string::npos && at < request.find("\r\n")) {
                  const std::string code = request.substr(at + 4, 3);
                  const std::string body = code == "304" ? "" : "own body " + code;
                  c.Send("HTTP/1.1 " + code + " Other\r\nLocation: /landed\r\n" +
                         "Content-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
              } else {
                  c.Send(PlainResponse("landed", "Content-Type: text/plain\r\n"));
              }
          }) {}
    RawServer server_;
    JobFolder job_;
};

TEST_P(CarrowRedirectCodes, FollowsOnlyRealRedirects) {
    const RedirectCase& c = GetParam();
    const std::string code = std::to_string(c.code);
    const RunResult r = job_.Post(server_.Url("/r/" + code), "<Req>\r\n<A/>\r\n</Req>\r\n");
    const auto requests = server_.Requests();
    if (c.target_method == nullptr) {
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(WorkValue(job_.Work(), "StatusCode"), code);
        if (c.code == 304) {
            // A 304 carries no body: the empty answer of any other status.
            EXPECT_EQ(WorkValue(job_.Work(), "ErrorNo"), "9");
            EXPECT_FALSE(Exists(job_.Out()));
        } else {
            EXPECT_EQ(ReadAll(job_.Out()), "own body " + code) << ::testing::PrintToString(r.trace);
        }
        return;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(ReadAll(job_.Out()), "landed") << ::testing::PrintToString(r.trace);
    EXPECT_EQ(WorkValue(job_.Work(), "StatusCode"), "200");
    const std::string& second = requests[1];
    EXPECT_EQ(second.substr(0, second.find("\r\n")),
              std::string(c.target_method) + " /landed HTTP/1.1");
    const std::string body = second.substr(second.find("\r\n\r\n") + 4);
    if (std::string(c.target_method) == "POST") {
        EXPECT_EQ(body, "<Req><A/></Req>");
        EXPECT_NE(second.find("\r\nContent-Length: 15\r\n"), std::string::npos) << second;
    } else {
        EXPECT_EQ(body, "");
        EXPECT_EQ(second.find("Content-Length"), std::string::npos) << second;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, CarrowRedirectCodes,
                         ::testing::Values(RedirectCase{300, nullptr}, RedirectCase{301, "GET"},
                                           RedirectCase{302, "GET"}, RedirectCase{303, "GET"},
                                           RedirectCase{304, nullptr}, RedirectCase{305, nullptr},
                                           RedirectCase{307, "POST"}, RedirectCase{308, "POST"},
                                           RedirectCase{399, nullptr}),
                         [](const auto& info) {
                             return "Status" + std::to_string(info.param.code);
                         });

} // namespace
