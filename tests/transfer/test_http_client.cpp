// The HTTP client's pure parts: URL splitting, form encoding, the error mapping and the error
// text that carrow splits.
#include "transfer/MainMod.h"
#include "transfer/MyMInfHTTP.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <optional>

namespace {

// One ParseURL input with the four parts it must split into, compared field by field.
struct UrlCase {
    std::string url;
    MyMInfHTTP::URLParts parts;
};

// Lets gtest name a failing parameter by its URL alone instead of dumping the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class ParseURLTest : public ::testing::TestWithParam<UrlCase> {};

// Each part is checked separately, so a failure shows which of scheme, host, port or path differs.
TEST_P(ParseURLTest, SplitsIntoSchemeHostPortPath) {
    const auto parts = MyMInfHTTP::ParseURL(GetParam().url);
    const auto& want = GetParam().parts;
    EXPECT_EQ(parts.scheme, want.scheme);
    EXPECT_EQ(parts.host, want.host);
    EXPECT_EQ(parts.port, want.port);
    EXPECT_EQ(parts.path, want.path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ParseURLTest,
    ::testing::Values(UrlCase{"https://server/te/servlet/VNServlet",
                              {"https://", "server", "443", "te/servlet/VNServlet"}},
                      UrlCase{"HTTP://Server:8080/a/b", {"http://", "Server", "8080", "a/b"}},
                      UrlCase{"server/x", {"http://", "server", "80", "x"}},
                      UrlCase{"http://server", {"http://", "server", "80", ""}},
                      UrlCase{"http://server/", {"http://", "server", "80", ""}},
                      UrlCase{"http:///x", {"http://", "", "80", "x"}},
                      UrlCase{"ftp://files/x", {"ftp://", "files", "21", "x"}},
                      UrlCase{"gopher://hole/x", {"gopher://", "hole", "", "x"}},
                      UrlCase{"http://h:1:2/p?q=a/b", {"http://", "h", "1:2", "p?q=a/b"}}));

// Letters and digits pass through and a space becomes "+". Every other byte becomes %XX in
// upper-case hex, "-" and control bytes included. Each byte above 0x7F is escaped on its own, so
// two bytes give two escapes.
TEST(URLEncodeFieldTest, EncodesByteByByte) {
    EXPECT_EQ(MyMInfHTTP::URLEncodeField("q", "a b-c"), "q=a+b%2Dc");
    EXPECT_EQ(MyMInfHTTP::URLEncodeField("n", "Az09"), "n=Az09");
    EXPECT_EQ(MyMInfHTTP::URLEncodeField("n", std::string("\x01\n", 2)), "n=%01%0A");
    EXPECT_EQ(MyMInfHTTP::URLEncodeField("n", "\xc3\xab"), "n=%C3%AB");
}

// One curl result with the errno and certificate-verify result that go with it, and the number and
// text MapCurlError must give. The name labels the test instance.
struct MapCase {
    const char* name;
    int curl_code;
    long os_errno;
    long verify_result;
    int32_t number;
    const char* text;
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

class MapCurlErrorTest : public ::testing::TestWithParam<MapCase> {};

// Both halves are checked because the carrow error text carries the number and the description
// separately.
TEST_P(MapCurlErrorTest, GivesTheInternetNumberAndText) {
    const auto& c = GetParam();
    const auto e = MyMInfHTTP::MapCurlError(c.curl_code, c.os_errno, c.verify_result);
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.description, c.text);
}

// The cases show how the extra inputs pick the result. A receive error with ECONNRESET, or a send
// error with EPIPE, gives 12031. A receive error with errno 0 gives 12030. A failed peer
// verification is split by its verify result: 20, 10, and 62 or 64 give three different numbers.
// An unlisted curl code falls back to 13027 with the text "Error 13027".
INSTANTIATE_TEST_SUITE_P(
    Codes, MapCurlErrorTest,
    ::testing::Values(
        MapCase{"Refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, 12029, "Cannot connect."},
        MapCase{"Unresolvable", CURLE_COULDNT_RESOLVE_HOST, 0, 0, 12007,
                "Cannot resolve URL in DNS."},
        MapCase{"TimedOut", CURLE_OPERATION_TIMEDOUT, 0, 0, 12002, "Timed out."},
        MapCase{"ResetWhileReading", CURLE_RECV_ERROR, ECONNRESET, 0, 12031, "Connection reset."},
        MapCase{"ResetWhileSending", CURLE_SEND_ERROR, EPIPE, 0, 12031, "Connection reset."},
        MapCase{"ReceiveFailed", CURLE_RECV_ERROR, 0, 0, 12030, "Connection aborted."},
        MapCase{"CutShort", CURLE_PARTIAL_FILE, 0, 0, 12030, "Connection aborted."},
        MapCase{"Handshake", CURLE_SSL_CONNECT_ERROR, 0, 0, 12157,
                "Internet secruity channel error."},
        MapCase{"Untrusted", CURLE_PEER_FAILED_VERIFICATION, 0, 20, 12169,
                "Invalid secrutiy certificate."},
        MapCase{"Expired", CURLE_PEER_FAILED_VERIFICATION, 0, 10, 12037,
                "Invalid certificate date."},
        MapCase{"WrongName", CURLE_PEER_FAILED_VERIFICATION, 0, 62, 12038,
                "Invalid certificate number."},
        MapCase{"WrongAddress", CURLE_PEER_FAILED_VERIFICATION, 0, 64, 12038,
                "Invalid certificate number."},
        MapCase{"NotHttp", CURLE_UNSUPPORTED_PROTOCOL, 0, 0, 12152,
                "Invalid server response. Check server URL."},
        MapCase{"NothingReceived", CURLE_GOT_NOTHING, 0, 0, 12152,
                "Invalid server response. Check server URL."},
        MapCase{"TooManyRedirects", CURLE_TOO_MANY_REDIRECTS, 0, 0, 12156, "HTTP redirect failed."},
        MapCase{"MalformedUrl", CURLE_URL_MALFORMAT, 0, 0, 12005, "Invalid URL."},
        MapCase{"Unmapped", CURLE_OUT_OF_MEMORY, 0, 0, 13027, "Error 13027"}),
    [](const auto& info) { return std::string(info.param.name); });

// The job's limits and the announced Content-Length are read with it.
struct WholeNumberCase {
    // Suffix of the test instance name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string text;
    // nullopt for text that must be refused rather than read as a partial number.
    std::optional<uint64_t> value;
};

void PrintTo(const WholeNumberCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeNumberTest : public ::testing::TestWithParam<WholeNumberCase> {};

// The optional is compared whole, so a value given where nullopt is expected fails too, and the
// reverse.
TEST_P(WholeNumberTest, TakesOnlyDecimalDigits) {
    EXPECT_EQ(MyMInfHTTP::WholeNumber(GetParam().text), GetParam().value);
}

// Leading zeros are accepted. UINT64_MAX is taken exactly, and one more is refused, so overflow is
// caught rather than wrapped. Signs, blanks, decimal points, exponents, units and hex prefixes are
// all refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, WholeNumberTest,
    ::testing::Values(
        WholeNumberCase{"One", "1", 1}, WholeNumberCase{"Zero", "0", 0},
        WholeNumberCase{"LeadingZeros", "0042", 42},
        WholeNumberCase{"Largest", "18446744073709551615", UINT64_MAX},
        WholeNumberCase{"TooLarge", "18446744073709551616", std::nullopt},
        WholeNumberCase{"Empty", "", std::nullopt}, WholeNumberCase{"Negative", "-1", std::nullopt},
        WholeNumberCase{"Plus", "+1", std::nullopt},
        WholeNumberCase{"Fraction", "1.5", std::nullopt},
        WholeNumberCase{"Exponent", "1e3", std::nullopt},
        WholeNumberCase{"Unit", "2s", std::nullopt}, WholeNumberCase{"Blank", " 2", std::nullopt},
        WholeNumberCase{"Hex", "0x10", std::nullopt}, WholeNumberCase{"Word", "ten", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The number comes before the first bar and the source lies between the first and second bars. The
// description runs from the second bar up to a third, if there is one.
TEST(SplitErrorTextTest, TakesNumberSourceAndDescriptionUpToTheNextBar) {
    int32_t number = 0;
    std::string source, description;
    MainMod::SplitErrorText("12029|HTTPPostData:HttpSendRequest|Cannot connect.", number, source,
                            description);
    EXPECT_EQ(number, 12029);
    EXPECT_EQ(source, "HTTPPostData:HttpSendRequest");
    EXPECT_EQ(description, "Cannot connect.");

    // The same variables are reused, and the results show the earlier values are replaced. The
    // description stops at "a", the first bar after the source.
    MainMod::SplitErrorText("40000|WriteIniFile|Cannot write a|b.work|x", number, source,
                            description);
    EXPECT_EQ(number, 40000);
    EXPECT_EQ(source, "WriteIniFile");
    EXPECT_EQ(description, "Cannot write a");
}

} // namespace
