// carrow over HTTPS: certificates are checked against the trusted store, which tests replace
// with a CA made at test time through the standard environment variables.
#include "common/MInfIniFileIO.h"
#include "tests/tools/ForwardProxy.h"
#include "tests/transfer/TransferTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

using namespace transfer_test;

namespace {

// A test CA, a server certificate it signed for 127.0.0.1, one it signed for another name, and
// two for 127.0.0.1 outside their validity period: one not yet valid, one expired.
class Certificates {
public:
    // Every file is made by the openssl command in dir_. ok_ is chained with &&, so after the
    // first failing step no later tool runs and Ok() stays false.
    Certificates() {
        const std::string d = dir_.Path().string();
        WriteFile(d + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                     "basicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n");
        WriteFile(d + "/other.ext", "subjectAltName=DNS:other.carrow-test.invalid\n"
                                    "basicConstraints=CA:FALSE\n"
                                    "extendedKeyUsage=serverAuth\n");
        // A self-signed P-256 CA with an unencrypted key (-nodes), valid for two days and marked
        // critical CA:TRUE with certificate-signing usage.
        ok_ = RunTool({"openssl",
                       "req",
                       "-x509",
                       "-new",
                       "-newkey",
                       "ec",
                       "-pkeyopt",
                       "ec_paramgen_curve:prime256v1",
                       "-nodes",
                       "-keyout",
                       d + "/ca.key",
                       "-out",
                       CA(),
                       "-days",
                       "2",
                       "-subj",
                       "/CN=Carrow Test CA",
                       "-addext",
                       "basicConstraints=critical,CA:TRUE",
                       "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"}) == 0;
        // Pre-incremented below, so "server" gets serial 1001 and "other" 1002: each certificate
        // from this CA has its own serial.
        int serial = 1000;
        for (const std::string name : {"server", "other"}) {
            // For each name a fresh key and request, then the CA signs it with that name's
            // extension file.
            ok_ = ok_ &&
                  RunTool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                           d + "/" + name + ".key", "-out", d + "/" + name + ".csr", "-subj",
                           "/CN=" + name}) == 0 &&
                  RunTool({"openssl", "x509", "-req", "-in", d + "/" + name + ".csr", "-CA", CA(),
                           "-CAkey", d + "/ca.key", "-set_serial", std::to_string(++serial),
                           "-days", "2", "-extfile", d + "/" + name + ".ext", "-out",
                           d + "/" + name + ".pem"}) == 0;
        }
        // openssl ca is the tool that sets a certificate's start date.
        WriteFile(d + "/index.txt", "");
        // openssl ca needs a serial file and an index database; both start here and are updated by
        // the tool as it signs.
        WriteFile(d + "/serial", "2000\n");
        // A minimal ca configuration whose policy requires only a commonName and allows repeated
        // subjects.
        WriteFile(d + "/ca.cnf", "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = " + d +
                                     "/index.txt\nnew_certs_dir = " + d + "\nserial = " + d +
                                     "/serial\ndefault_md = sha256\npolicy = any\n"
                                     "unique_subject = no\n[any]\ncommonName = supplied\n");
        // Start and end times in the GeneralizedTime form openssl ca accepts: one period lying
        // wholly ahead, one wholly behind.
        const std::pair<const char*, std::pair<const char*, const char*>> dated[] = {
            {"future", {"20900101000000Z", "20910101000000Z"}},
            {"expired", {"20000101000000Z", "20010101000000Z"}}};
        // Signed with the server extensions, so these differ from the server certificate only in
        // their validity period; -notext keeps the PEM free of the text dump.
        for (const auto& [name_text, period] : dated) {
            const std::string name = name_text;
            ok_ = ok_ &&
                  RunTool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                           d + "/" + name + ".key", "-out", d + "/" + name + ".csr", "-subj",
                           "/CN=" + name}) == 0 &&
                  RunTool({"openssl",
                           "ca",
                           "-batch",
                           "-config",
                           d + "/ca.cnf",
                           "-cert",
                           CA(),
                           "-keyfile",
                           d + "/ca.key",
                           "-in",
                           d + "/" + name + ".csr",
                           "-out",
                           d + "/" + name + ".pem",
                           "-startdate",
                           period.first,
                           "-enddate",
                           period.second,
                           "-extfile",
                           d + "/server.ext",
                           "-notext"}) == 0;
        }
    }
    bool Ok() const { return ok_; }
    std::string CA() const { return dir_.File("ca.pem"); }
    std::string Cert(const std::string& name) const { return dir_.File(name + ".pem"); }
    std::string Key(const std::string& name) const { return dir_.File(name + ".key"); }

private:
    TempDir dir_;
    bool ok_ = false;
};

// The handler echoes the posted body behind "secure:", so a test can see that the body crossed TLS
// unchanged.
std::unique_ptr<HttpServer> MakeTlsServer(const Certificates& certs, const std::string& name) {
    auto server = std::make_unique<HttpServer>(
        std::make_unique<httplib::SSLServer>(certs.Cert(name).c_str(), certs.Key(name).c_str()));
    (*server)->Post("/te/servlet", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("secure:" + req.body, "text/xml");
    });
    server->Start();
    return server;
}

struct HttpsCase {
    const char* name;
    const char* server;      // "server", "other" or "plain"
    const char* ca_variable; // nullptr: the system store only
    int32_t error_no;        // 0: success
    // "{port}": the server's port; a text ending in "*" is the description's beginning (the
    // rest is the TLS library's own words, its version among them).
    const char* error_desc;
};

void PrintTo(const HttpsCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowHttps : public ::testing::TestWithParam<HttpsCase> {
protected:
    // If the certificates fail, servers_ stays null; every SetUp then fails its Ok() assertion
    // before any test reaches servers_.
    static void SetUpTestSuite() {
        certs_ = new Certificates();
        if (!certs_->Ok())
            return;
        // Keyed by the names HttpsCase::server uses: four TLS servers, one per certificate, and
        // one plain server.
        servers_ = new std::map<std::string, std::unique_ptr<HttpServer>>();
        for (const char* name : {"server", "other", "future", "expired"})
            (*servers_)[name] = MakeTlsServer(*certs_, name);
        // A plain HTTP server on the same route, used to show that a TLS handshake against a
        // server that speaks no TLS fails.
        auto plain = std::make_unique<HttpServer>();
        (*plain)->Post("/te/servlet", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("plain", "text/plain");
        });
        plain->Start();
        (*servers_)["plain"] = std::move(plain);
    }
    // The servers are deleted before the certificates' folder goes; deleting null pointers after a
    // failed setup does nothing.
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
        delete certs_;
        certs_ = nullptr;
    }
    // All CA and proxy variables are cleared, so only the one a case sets decides which
    // certificates are trusted and how the request travels.
    void SetUp() override {
        ASSERT_TRUE(certs_->Ok()) << "the openssl command could not make the certificates";
        for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy",
                                 "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env_.Unset(name);
    }

    static Certificates* certs_;
    static std::map<std::string, std::unique_ptr<HttpServer>>* servers_;
    ScopedEnv env_;
    TempDir dir_;
};

Certificates* CarrowHttps::certs_ = nullptr;
std::map<std::string, std::unique_ptr<HttpServer>>* CarrowHttps::servers_ = nullptr;

TEST_P(CarrowHttps, ChecksTheServerCertificate) {
    const HttpsCase& c = GetParam();
    // With no variable set only the system store is used, which does not hold the test CA.
    if (c.ca_variable != nullptr)
        env_.Set(c.ca_variable, certs_->CA());
    // The job (.in), body (.in_post), work file (.work) and output (.out) share this base name.
    const std::string base = dir_.File("CARROW_81234");
    WriteFile(base + ".in_post", "<Login/>\r\n");
    WriteJob(base + ".in", servers_->at(c.server)->Url("/te/servlet", "https"), "POST",
             base + ".in_post");
    const RunResult r = RunCarrow({base + ".in"});
    ASSERT_TRUE(r.ended);
    // ErrorNo is absent from the work file on success; its description is printed if it shows up
    // anyway.
    const auto error_no = WorkValue(base + ".work", "ErrorNo");
    if (c.error_no == 0) {
        EXPECT_EQ(error_no, std::nullopt) << WorkValue(base + ".work", "ErrorDesc").value_or("");
        EXPECT_EQ(ReadAll(base + ".out"), "secure:<Login/>");
        EXPECT_EQ(WorkValue(base + ".work", "Status"), "Completed");
    } else {
        EXPECT_EQ(error_no, std::to_string(c.error_no));
        EXPECT_EQ(WorkValue(base + ".work", "ErrorSrc"), "HTTPPostData:HttpSendRequest");
        const std::string desc = WorkValue(base + ".work", "ErrorDesc").value_or("");
        std::string expected =
            Filled(c.error_desc, {{"port", std::to_string(servers_->at(c.server)->Port())}});
        // A trailing '*' turns the check into a prefix match: the text before it, with {port}
        // filled in, must begin the description, and the TLS library's own words after it are not
        // compared.
        if (!expected.empty() && expected.back() == '*') {
            expected.pop_back();
            EXPECT_EQ(desc.substr(0, expected.size()), expected) << desc;
        } else {
            EXPECT_EQ(desc, expected);
        }
        // A failed handshake leaves Status at the step it stopped in, and no .out file.
        EXPECT_EQ(WorkValue(base + ".work", "Status"), "Sending Request");
        EXPECT_FALSE(Exists(base + ".out"));
    }
}

// The trusted cases go through two variables; each error case differs from success in one thing
// only: missing CA, wrong name, no TLS, or a validity period outside the current time.
const HttpsCase kHttpsCases[] = {
    {"TrustedThroughCurlCaBundle", "server", "CURL_CA_BUNDLE", 0, ""},
    {"TrustedThroughSslCertFile", "server", "SSL_CERT_FILE", 0, ""},
    {"UntrustedIssuer", "server", nullptr, 12169,
     "Invalid secrutiy certificate. 127.0.0.1 port {port}: SSL certificate problem: unable to get "
     "local issuer certificate"},
    {"NameDoesNotMatch", "other", "CURL_CA_BUNDLE", 12038,
     "Invalid certificate number. 127.0.0.1 port {port}: SSL: no alternative certificate subject "
     "name matches target host name '127.0.0.1'"},
    {"ServerSpeaksNoTls", "plain", "CURL_CA_BUNDLE", 12157,
     "Internet secruity channel error. 127.0.0.1 port {port}: *"},
    {"CertificateNotYetValid", "future", "CURL_CA_BUNDLE", 12037,
     "Invalid certificate date. 127.0.0.1 port {port}: SSL certificate problem: certificate is not "
     "yet valid"},
    {"CertificateExpired", "expired", "CURL_CA_BUNDLE", 12037,
     "Invalid certificate date. 127.0.0.1 port {port}: SSL certificate problem: certificate has "
     "expired"},
};

INSTANTIATE_TEST_SUITE_P(Certificates, CarrowHttps, ::testing::ValuesIn(kHttpsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A redirect never takes the request from https to plain http: whatever the code, the job fails
// before a connection to the plain address is even made. From https to https it is followed.
struct SecureRedirectCase {
    int code;
    bool to_plain;
};

// Prints e.g. "to plain 301" in failure messages.
void PrintTo(const SecureRedirectCase& c, std::ostream* os) {
    *os << (c.to_plain ? "to plain " : "to tls ") << c.code;
}

class CarrowHttpsRedirect : public ::testing::TestWithParam<SecureRedirectCase> {
protected:
    // The plain server counts its connections; the counter is atomic because the server's thread
    // increments it while the test thread reads it.
    static void SetUpTestSuite() {
        certs_ = new Certificates();
        if (!certs_->Ok())
            return;
        plain_ = new RawServer([](RawConnection& c) {
            ++plain_connections_;
            c.ReadRequest();
            c.Send(PlainResponse("plain answer", "Content-Type: application/pdf\r\n"));
        });
        // Handlers read plain_ and tls_ through the static pointers; plain_ is set before this
        // server exists and tls_ is assigned before Start, so both are set by the time a request
        // arrives.
        tls_ = new HttpServer(std::make_unique<httplib::SSLServer>(certs_->Cert("server").c_str(),
                                                                   certs_->Key("server").c_str()));
        (*tls_)->Post(R"(/to-(plain|tls)/(\d+))", [](const httplib::Request& req,
                                                     httplib::Response& res) {
            // matches[1] picks the target ("plain" or "tls") and matches[2] the status code, e.g.
            // /to-plain/307 redirects with 307 to the plain server.
            const std::string target = req.matches[1] == "plain" ? plain_->Url("/te/landed")
                                                                 : tls_->Url("/te/landed", "https");
            res.set_redirect(target, std::stoi(req.matches[2]));
        });
        // Served for both POST and GET, so the redirected request gets the answer whichever method
        // the client uses after the redirect.
        auto landed = [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure answer", "text/xml");
        };
        (*tls_)->Post("/te/landed", landed);
        (*tls_)->Get("/te/landed", landed);
        tls_->Start();
    }
    static void TearDownTestSuite() {
        delete tls_;
        tls_ = nullptr;
        delete plain_;
        plain_ = nullptr;
        delete certs_;
        certs_ = nullptr;
    }
    // The test CA is trusted for the TLS leg, so a failure can only come from the redirect itself;
    // proxy variables are cleared so no request is routed elsewhere.
    void SetUp() override {
        ASSERT_TRUE(certs_->Ok()) << "the openssl command could not make the certificates";
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY",
                                 "http_proxy", "all_proxy", "ALL_PROXY"})
            env_.Unset(name);
        env_.Set("CURL_CA_BUNDLE", certs_->CA());
    }

    static Certificates* certs_;
    static RawServer* plain_;
    static HttpServer* tls_;
    static std::atomic<int> plain_connections_;
    ScopedEnv env_;
    JobFolder job_;
};

Certificates* CarrowHttpsRedirect::certs_ = nullptr;
RawServer* CarrowHttpsRedirect::plain_ = nullptr;
HttpServer* CarrowHttpsRedirect::tls_ = nullptr;
std::atomic<int> CarrowHttpsRedirect::plain_connections_{0};

TEST_P(CarrowHttpsRedirect, NeverLeavesTls) {
    const SecureRedirectCase& c = GetParam();
    // The counter is shared by the whole suite, so each test compares against its own starting
    // value instead of zero.
    const int before = plain_connections_;
    const std::string route =
        std::string(c.to_plain ? "/to-plain/" : "/to-tls/") + std::to_string(c.code);
    // The posted body carries a password field, so a request reaching the plain address would
    // carry it in clear.
    const RunResult r = job_.Post(tls_->Url(route, "https"), "<Login password=\"secret\"/>\r\n");
    if (c.to_plain) {
        // Every code to plain fails with the same report, leaves no output or partial file, and
        // records no StatusCode.
        ExpectErrorReport(r, job_.Work(), 12156, "HTTPPostData:HttpSendRequest",
                          "HTTP redirect failed.");
        EXPECT_FALSE(Exists(job_.Out()));
        EXPECT_FALSE(Exists(job_.Partial()));
        EXPECT_EQ(WorkValue(job_.Work(), "StatusCode"), std::nullopt);
        EXPECT_EQ(plain_connections_, before) << "nothing may reach the plain address";
    } else {
        EXPECT_EQ(ReadAll(job_.Out()), "secure answer") << r.stderr_text;
        EXPECT_EQ(WorkValue(job_.Work(), "StatusCode"), "200");
    }
}

// Five codes toward plain and two toward TLS; names read e.g. ToPlain301 or ToTls307.
INSTANTIATE_TEST_SUITE_P(
    Codes, CarrowHttpsRedirect,
    ::testing::Values(SecureRedirectCase{301, true}, SecureRedirectCase{302, true},
                      SecureRedirectCase{303, true}, SecureRedirectCase{307, true},
                      SecureRedirectCase{308, true}, SecureRedirectCase{307, false},
                      SecureRedirectCase{302, false}),
    [](const auto& info) {
        return std::string(info.param.to_plain ? "ToPlain" : "ToTls") +
               std::to_string(info.param.code);
    });

// ---------------------------------------------------------------------------------------------
// https through a proxy: CONNECT through a plain one, and an https:// proxy (TLS to the proxy,
// checked against the same trusted certificates).

// TLS in front of a plain service: every connection's TLS is ended here and its bytes passed to
// the service's port on loopback, so the service (a forward proxy) is reached as an https one.
class TlsFront {
public:
    // Binds to loopback with port zero so the system picks a free one, which getsockname then
    // reads back. On any failed step the constructor returns before starting the accept thread, so
    // Listening() is false.
    TlsFront(const std::string& cert, const std::string& key, int upstream_port)
        : upstream_port_(upstream_port) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Started only after port_ is set.
        accepting_ = std::thread([this] { Accept(); });
    }
    // stopping_ ends the accept loop within one poll interval; the workers are joined only after
    // the accept thread, because until then that thread may still be appending to workers_.
    ~TlsFront() {
        stopping_ = true;
        if (accepting_.joinable())
            accepting_.join();
        for (std::thread& t : workers_)
            t.join();
        if (listener_ >= 0)
            ::close(listener_);
        if (ctx_ != nullptr)
            SSL_CTX_free(ctx_);
    }
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // True only when every step in the constructor succeeded.
    bool Listening() const { return accepting_.joinable(); }
    int Port() const { return port_; }

private:
    // The 50 ms poll timeout makes the loop recheck stopping_ regularly; a failed accept is simply
    // dropped.
    void Accept() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                workers_.emplace_back([this, client] { Serve(client); });
        }
    }

    // Each client gets one TLS session and one plain TCP connection to the upstream port on
    // loopback, and bytes are relayed both ways until either side ends.
    void Serve(int client) {
        SSL* ssl = SSL_new(ctx_);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(upstream_port_));
        // A five-second receive timeout on the client socket keeps a stalled handshake from
        // blocking this thread, and so the destructor's join, forever.
        timeval wait{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Relaying starts only if every setup step and the handshake succeed; otherwise the code
        // goes straight to cleanup.
        if (ssl != nullptr && SSL_set_fd(ssl, client) == 1 && SSL_accept(ssl) == 1 && server >= 0 &&
            ::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
            char buffer[16384];
            while (!stopping_) {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                // Bytes already decrypted inside the SSL object do not show up on the socket, so
                // poll is skipped while SSL_pending reports any.
                if (SSL_pending(ssl) == 0 && ::poll(p, 2, 50) <= 0)
                    continue;
                if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    // MSG_NOSIGNAL makes a closed upstream return an error instead of raising
                    // SIGPIPE; a short send also ends the relay.
                    if (n <= 0 || ::send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                        break;
                }
                if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                    // Plain bytes from the service go back encrypted; a closed service or a short
                    // TLS write ends the session.
                    if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n)
                        break;
                }
            }
        }
        // The TLS session, when there is one, is shut down and freed before both sockets close;
        // the client socket is closed on every path.
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    int upstream_port_;
    // Shared by the accept thread and every worker and set by the destructor, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread accepting_;
    // Appended to only by the accept thread and joined by the destructor.
    std::vector<std::thread> workers_;
};

struct ProxiedCase {
    const char* name;
    bool tls_proxy;         // the job's proxy is an https:// one (else http://)
    bool trusted;           // CURL_CA_BUNDLE names the test CA
    int32_t error_no;       // 0: delivered
    const char* error_desc; // "{front}": the https proxy's port, "{port}": the server's
};

void PrintTo(const ProxiedCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowHttpsProxy : public ::testing::TestWithParam<ProxiedCase> {
protected:
    static void SetUpTestSuite() {
        certs_ = new Certificates();
        // release hands the server to the static raw pointer, which TearDownTestSuite deletes.
        if (certs_->Ok())
            server_ = MakeTlsServer(*certs_, "server").release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete certs_;
        certs_ = nullptr;
    }
    // http_proxy is cleared too, so neither proxy variable can carry the request without the test
    // setting it.
    void SetUp() override {
        ASSERT_TRUE(certs_->Ok()) << "the openssl command could not make the certificates";
        for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy",
                                 "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
            env_.Unset(name);
    }

    static Certificates* certs_;
    static HttpServer* server_;
    ScopedEnv env_;
    JobFolder job_;
};

Certificates* CarrowHttpsProxy::certs_ = nullptr;
HttpServer* CarrowHttpsProxy::server_ = nullptr;

// The job's proxy carries the request whatever https_proxy says; the proxy sees only the
// tunnel's end points, the body stays inside TLS.
TEST_P(CarrowHttpsProxy, TunnelsThroughTheJobsProxy) {
    const ProxiedCase& c = GetParam();
    // proxy is the one the job names; other is the one https_proxy names and must stay untouched.
    TestFiles::ForwardProxy proxy;
    TestFiles::ForwardProxy other;
    ASSERT_TRUE(proxy.Listening() && other.Listening());
    // The front uses the server certificate, so the test CA that the trusted cases set covers both
    // the proxy's TLS and the server's.
    TlsFront front(certs_->Cert("server"), certs_->Key("server"), proxy.Port());
    ASSERT_TRUE(front.Listening());
    if (c.trusted)
        env_.Set("CURL_CA_BUNDLE", certs_->CA());
    // Set on every case so that a request following the environment instead of the job would reach
    // other.
    env_.Set("https_proxy", "http://" + other.Address());
    // The job's Proxy value: the TLS front on its own port, or the plain proxy's address.
    const std::string key = c.tls_proxy ? "https://127.0.0.1:" + std::to_string(front.Port())
                                        : "http://" + proxy.Address();
    WriteFile(job_.Body(), "<Login/>\r\n");
    WriteJob(job_.Job(), server_->Url("/te/servlet", "https"), "POST", job_.Body());
    // The Proxy key is added to the Params section after WriteJob has written the job file.
    MInfIniFileIO::WriteIniFile(job_.Job(), "Params", "Proxy", key);
    const RunResult r = job_.Run({job_.Job()});
    EXPECT_TRUE(other.Requests().empty()) << "the environment's proxy is never asked";
    if (c.error_no == 0) {
        EXPECT_EQ(ReadAll(job_.Out()), "secure:<Login/>")
            << WorkValue(job_.Work(), "ErrorDesc").value_or("");
        // The proxy sees exactly one CONNECT to the server's host and port, and the request and
        // body stay inside the tunnel.
        const auto requests = proxy.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, "CONNECT");
        EXPECT_EQ(requests[0].target, "127.0.0.1:" + std::to_string(server_->Port()));
        return;
    }
    // {front} in the expected text becomes the TLS front's port, the one the proxy certificate
    // check ran against.
    ExpectErrorReport(r, job_.Work(), c.error_no, "HTTPPostData:HttpSendRequest",
                      Filled(c.error_desc, {{"front", std::to_string(front.Port())},
                                            {"port", std::to_string(server_->Port())}}));
    // The handshake with the front fails first, so no bytes reach the forward proxy behind it.
    EXPECT_TRUE(proxy.Requests().empty()) << "nothing passed the proxy's TLS";
    EXPECT_FALSE(Exists(job_.Out()));
}

// Plain and TLS proxies with the CA trusted, and a TLS proxy whose certificate the client cannot
// check.
const ProxiedCase kProxiedCases[] = {
    {"ConnectThroughAnHttpProxy", false, true, 0, ""},
    {"ThroughAnHttpsProxy", true, true, 0, ""},
    {"HttpsProxyNotTrusted", true, false, 12169,
     "Invalid secrutiy certificate. The proxy 127.0.0.1 port {front}: SSL certificate problem: "
     "unable to get local issuer certificate"},
};

INSTANTIATE_TEST_SUITE_P(Proxies, CarrowHttpsProxy, ::testing::ValuesIn(kProxiedCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
