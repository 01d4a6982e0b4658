// carrow through a proxy: the job's Proxy key against a real forward proxy on loopback (plain
// HTTP, CONNECT and SOCKS5), its precedence over the environment's proxy settings, and what a
// failed transfer says of the peer it was talking to, never showing a password.
#include "common/MInfIniFileIO.h"
#include "tests/tools/ForwardProxy.h"
#include "tests/transfer/TransferTestSupport.h"

#include <gtest/gtest.h>

using namespace transfer_test;
using TestFiles::ForwardProxy;

namespace {

// A name only the test's proxy resolves: a request reaches the server by it only through the
// proxy.
const std::string kProxyOnlyName = "te.proxy-test.invalid";
const std::string kSecret = "Pw-pr0xy-7";

// The server behind the proxy: answers "ok:" and the body.
HttpServer& Server() {
    static HttpServer* server = [] {
        auto* s = new HttpServer();
        (**s).Post("/te/servlet", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("ok:" + req.body, "text/xml");
        });
        s->Start();
        return s;
    }();
    return *server;
}

std::string ServerPort() {
    return std::to_string(Server().Port());
}

void SetProxyKey(const JobFolder& job, const std::string& proxy) {
    MInfIniFileIO::WriteIniFile(job.Job(), "Params", "Proxy", proxy);
}

// Writes the job for url with the Proxy key (none when nullopt) and runs carrow on it.
RunResult PostThrough(JobFolder& job, const std::string& url,
                      const std::optional<std::string>& proxy) {
    WriteFile(job.Body(), "<Login/>\r\n");
    WriteJob(job.Job(), url, "POST", job.Body());
    if (proxy)
        SetProxyKey(job, *proxy);
    return job.Run({job.Job()});
}

// Nothing of a job's run shows the password: not the work file, not its write trace, not
// standard error.
void ExpectNoSecret(const JobFolder& job, const RunResult& r) {
    EXPECT_EQ(ReadAll(job.Work()).find(kSecret), std::string::npos) << ReadAll(job.Work());
    for (const std::string& line : r.trace)
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_EQ(r.stderr_text.find(kSecret), std::string::npos) << r.stderr_text;
}

class CarrowProxy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(proxy_.Listening());
        proxy_.AddHost(kProxyOnlyName);
    }
    ForwardProxy proxy_;
    JobFolder job_;
};

// ---------------------------------------------------------------------------------------------
// Every form of the key carries the request through the proxy.

struct FormCase {
    const char* name;
    const char* proxy;  // the key, "{proxy}" standing for the proxy's 127.0.0.1:PORT
    const char* host;   // the URL's host
    const char* login;  // the login the proxy asks for; "" for none
    const char* kind;   // what the proxy saw
    const char* target; // ... and for where, "{server}" standing for the server's port
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowProxyForm : public CarrowProxy, public ::testing::WithParamInterface<FormCase> {};

TEST_P(CarrowProxyForm, CarriesTheRequestThroughTheProxy) {
    const FormCase& c = GetParam();
    if (*c.login != '\0')
        proxy_.RequireLogin(Filled(c.login, {{"secret", kSecret}}));
    const std::map<std::string, std::string> values = {
        {"proxy", proxy_.Address()}, {"server", ServerPort()}, {"secret", kSecret}};
    const RunResult r =
        PostThrough(job_, "http://" + std::string(c.host) + ":" + ServerPort() + "/te/servlet",
                    Filled(c.proxy, values));
    EXPECT_EQ(ReadAll(job_.Out()), "ok:<Login/>")
        << WorkValue(job_.Work(), "ErrorDesc").value_or("");
    const auto requests = proxy_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, c.kind);
    EXPECT_EQ(requests[0].target, Filled(c.target, values));
    EXPECT_EQ(requests[0].login, Filled(c.login, values));
    ExpectNoSecret(job_, r);
}

const FormCase kFormCases[] = {
    {"HttpScheme", "http://{proxy}", "te.proxy-test.invalid", "", "POST",
     "http://te.proxy-test.invalid:{server}/te/servlet"},
    {"BareHostAndPortIsHttp", "{proxy}", "te.proxy-test.invalid", "", "POST",
     "http://te.proxy-test.invalid:{server}/te/servlet"},
    {"HttpWithLogin", "http://clerk:{secret}@{proxy}", "te.proxy-test.invalid", "clerk:{secret}",
     "POST", "http://te.proxy-test.invalid:{server}/te/servlet"},
    {"BareWithLogin", "clerk:{secret}@{proxy}", "te.proxy-test.invalid", "clerk:{secret}", "POST",
     "http://te.proxy-test.invalid:{server}/te/servlet"},
    // socks5:// resolves the server's name here, socks5h:// at the proxy.
    {"Socks5", "socks5://{proxy}", "127.0.0.1", "", "SOCKS5", "127.0.0.1:{server}"},
    {"Socks5ResolvedAtTheProxy", "socks5h://{proxy}", "te.proxy-test.invalid", "", "SOCKS5",
     "te.proxy-test.invalid:{server}"},
    {"Socks5WithLogin", "socks5h://clerk:{secret}@{proxy}", "te.proxy-test.invalid",
     "clerk:{secret}", "SOCKS5", "te.proxy-test.invalid:{server}"},
};

INSTANTIATE_TEST_SUITE_P(Forms, CarrowProxyForm, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The key goes ahead of the environment; without it (or empty) the environment decides.

struct EnvironmentCase {
    const char* name;
    std::map<std::string, std::string> env; // "{other}" stands for the environment's proxy
    std::optional<std::string> key;         // "{proxy}" stands for the job's proxy
    bool through_key;                       // the job's proxy carried it
    bool through_environment;               // the environment's proxy carried it
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowProxyPrecedence : public CarrowProxy,
                              public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(CarrowProxyPrecedence, TheKeyGoesFirst) {
    const EnvironmentCase& c = GetParam();
    ForwardProxy other;
    other.AddHost(kProxyOnlyName);
    const std::map<std::string, std::string> values = {{"proxy", "http://" + proxy_.Address()},
                                                       {"other", "http://" + other.Address()}};
    ScopedEnv env;
    for (const auto& [name, value] : c.env)
        env.Set(name, Filled(value, values));
    const std::string host = c.through_key || c.through_environment ? kProxyOnlyName : "127.0.0.1";
    const RunResult r =
        PostThrough(job_, "http://" + host + ":" + ServerPort() + "/te/servlet",
                    c.key ? std::optional<std::string>(Filled(*c.key, values)) : std::nullopt);
    EXPECT_EQ(ReadAll(job_.Out()), "ok:<Login/>")
        << WorkValue(job_.Work(), "ErrorDesc").value_or("");
    EXPECT_EQ(proxy_.Requests().size(), c.through_key ? 1u : 0u);
    EXPECT_EQ(other.Requests().size(), c.through_environment ? 1u : 0u);
}

const EnvironmentCase kEnvironmentCases[] = {
    {"KeyBeforeHttpProxy", {{"http_proxy", "{other}"}}, "{proxy}", true, false},
    {"KeyBeforeAllProxy",
     {{"all_proxy", "{other}"}, {"ALL_PROXY", "{other}"}},
     "{proxy}",
     true,
     false},
    {"KeyDespiteNoProxyForEveryHost",
     {{"http_proxy", "{other}"}, {"no_proxy", "*"}, {"NO_PROXY", "*"}},
     "{proxy}",
     true,
     false},
    {"KeyDespiteNoProxyForTheHost",
     {{"no_proxy", "te.proxy-test.invalid"}},
     "{proxy}",
     true,
     false},
    {"EmptyKeyLeavesItToTheEnvironment", {{"http_proxy", "{other}"}}, "", false, true},
    {"NoKeyLeavesItToTheEnvironment", {{"http_proxy", "{other}"}}, std::nullopt, false, true},
    {"EmptyKeyKeepsNoProxy",
     {{"http_proxy", "{other}"}, {"no_proxy", "127.0.0.1"}},
     "",
     false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Environment, CarrowProxyPrecedence, ::testing::ValuesIn(kEnvironmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Failures name the host, the port and the cause, and the proxy where it is involved; the error
// numbers and their texts are those of the table.

struct FailureCase {
    const char* name;
    const char* url; // "{server}": the raw server's port, "{closed}": a port nobody listens on
    const char* key; // the job's proxy; "" for none; "{proxy}": the proxy's 127.0.0.1:PORT
    const char* env; // http_proxy and https_proxy; "" for none
    ForwardProxy::Mode mode;
    bool proxy_login; // the proxy asks for a login the job does not give
    bool stalling_server;
    int32_t error_no;
    const char* error_desc; // "{proxy_port}": the proxy's port
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowProxyFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CarrowProxyFailure, SaysWhatFailed) {
    const FailureCase& c = GetParam();
    ForwardProxy proxy(c.mode);
    ASSERT_TRUE(proxy.Listening());
    proxy.AddHost(kProxyOnlyName);
    if (c.proxy_login)
        proxy.RequireLogin("clerk:other");
    std::unique_ptr<RawServer> server;
    if (c.stalling_server)
        server = std::make_unique<RawServer>([](RawConnection& conn) {
            conn.ReadRequest();
            conn.Pause(20000);
        });
    const std::map<std::string, std::string> values = {
        {"proxy", proxy.Address()},
        {"proxy_port", std::to_string(proxy.Port())},
        {"server", server ? std::to_string(server->Port()) : ServerPort()},
        {"closed", std::to_string(ClosedPort())},
        {"secret", kSecret}};
    ScopedEnv env({{"CARROW_IDLE_TIMEOUT_MS", "300"}, {"CARROW_CONNECT_TIMEOUT_MS", "2000"}});
    if (*c.env != '\0') {
        env.Set("http_proxy", Filled(c.env, values));
        env.Set("https_proxy", Filled(c.env, values));
    }
    JobFolder job;
    const RunResult r = PostThrough(
        job, Filled(c.url, values),
        *c.key != '\0' ? std::optional<std::string>(Filled(c.key, values)) : std::nullopt);
    ExpectErrorReport(r, job.Work(), c.error_no, "HTTPPostData:HttpSendRequest",
                      Filled(c.error_desc, values));
    EXPECT_FALSE(Exists(job.Out()));
    ExpectNoSecret(job, r);
}

const FailureCase kFailureCases[] = {
    {"RefusedPort", "http://127.0.0.1:{closed}/te", "", "", ForwardProxy::Mode::Forward, false,
     false, 12029, "Cannot connect. Cannot connect to 127.0.0.1 port {closed}: Connection refused"},
    {"UnresolvableName", "http://nonexistent.invalid/te", "", "", ForwardProxy::Mode::Forward,
     false, false, 12007,
     "Cannot resolve URL in DNS. Cannot find the address of nonexistent.invalid"},
    {"ServerStalls", "http://127.0.0.1:{server}/te", "", "", ForwardProxy::Mode::Forward, false,
     true, 12002, "Timed out. No data from 127.0.0.1 port {server} for 300 ms"},
    {"ProxyRefusesConnections", "http://te.proxy-test.invalid/te", "http://127.0.0.1:{closed}", "",
     ForwardProxy::Mode::Forward, false, false, 12029,
     "Cannot connect. Cannot connect to the proxy 127.0.0.1 port {closed}: Connection refused"},
    {"ProxyWithLoginRefusesConnections", "http://te.proxy-test.invalid/te",
     "http://clerk:{secret}@127.0.0.1:{closed}", "", ForwardProxy::Mode::Forward, false, false,
     12029,
     "Cannot connect. Cannot connect to the proxy 127.0.0.1 port {closed}: Connection refused"},
    {"EnvironmentsProxyRefusesConnections", "http://te.proxy-test.invalid/te", "",
     "http://clerk:{secret}@127.0.0.1:{closed}", ForwardProxy::Mode::Forward, false, false, 12029,
     "Cannot connect. Cannot connect to the proxy 127.0.0.1 port {closed}: Connection refused"},
    {"ProxysNameUnresolvable", "http://te.proxy-test.invalid/te",
     "http://clerk:{secret}@nonexistent.invalid:3128", "", ForwardProxy::Mode::Forward, false,
     false, 12165,
     "Proxy server unreachable. Cannot find the address of the proxy nonexistent.invalid port "
     "3128"},
    {"Socks5ProxysNameUnresolvable", "http://127.0.0.1:{server}/te", "socks5://nonexistent.invalid",
     "", ForwardProxy::Mode::Forward, false, false, 12007,
     "Cannot resolve URL in DNS. Cannot find the address of the proxy nonexistent.invalid port "
     "1080"},
    {"ProxyRefusesTheTunnel", "https://te.proxy-test.invalid/te", "{proxy}", "",
     ForwardProxy::Mode::Refuse, false, false, 12030,
     "Connection aborted. The proxy 127.0.0.1 port {proxy_port} refused the connection to "
     "te.proxy-test.invalid port 443: CONNECT tunnel failed, response 403"},
    {"ProxyAsksForALogin", "https://te.proxy-test.invalid/te", "http://{proxy}", "",
     ForwardProxy::Mode::Forward, true, false, 12030,
     "Connection aborted. The proxy 127.0.0.1 port {proxy_port} refused the connection to "
     "te.proxy-test.invalid port 443: CONNECT tunnel failed, response 407"},
    {"EnvironmentsProxyRefusesTheTunnel", "https://te.proxy-test.invalid/te", "", "http://{proxy}",
     ForwardProxy::Mode::Refuse, false, false, 12030,
     "Connection aborted. The proxy 127.0.0.1 port {proxy_port} refused the connection to "
     "te.proxy-test.invalid port 443: CONNECT tunnel failed, response 403"},
    {"Socks5ProxyRefuses", "http://127.0.0.1:{server}/te", "socks5://clerk:{secret}@{proxy}", "",
     ForwardProxy::Mode::Refuse, false, false, 13097,
     "Error 13097 The proxy 127.0.0.1 port {proxy_port} did not connect to 127.0.0.1 port "
     "{server}: Can't complete SOCKS5 connection to 127.0.0.1. (2)"},
    {"ProxyStalls", "http://te.proxy-test.invalid/te", "http://clerk:{secret}@{proxy}", "",
     ForwardProxy::Mode::Stall, false, false, 12002,
     "Timed out. No data from te.proxy-test.invalid port 80 through the proxy 127.0.0.1 port "
     "{proxy_port} for 300 ms"},
    {"ServerStallsBehindTheProxy", "http://te.proxy-test.invalid:{server}/te", "{proxy}", "",
     ForwardProxy::Mode::Forward, false, true, 12002,
     "Timed out. No data from te.proxy-test.invalid port {server} through the proxy 127.0.0.1 "
     "port {proxy_port} for 300 ms"},
    // libcurl quotes a setting it cannot use; the password in it is masked.
    {"UnsupportedProxyScheme", "http://te.proxy-test.invalid/te",
     "ftp://clerk:{secret}@127.0.0.1:{closed}", "", ForwardProxy::Mode::Forward, false, false,
     12029,
     "Cannot connect. Cannot connect to the proxy 127.0.0.1 port {closed}: Unsupported proxy "
     "scheme for 'ftp://clerk:****@127.0.0.1:{closed}'"},
};

INSTANTIATE_TEST_SUITE_P(Peers, CarrowProxyFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
