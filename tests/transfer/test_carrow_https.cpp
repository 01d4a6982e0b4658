// carrow over HTTPS: certificates are checked against the trusted store, which tests replace
// with a CA made at test time through the standard environment variables.
#include "tests/transfer/TransferTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace transfer_test;

namespace {

// A test CA, a server certificate it signed for 127.0.0.1, one it signed for another name, and
// two for 127.0.0.1 outside their validity period: one not yet valid, one expired.
class Certificates {
public:
    Certificates() {
        const std::string d = dir_.Path().string();
        WriteFile(d + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                     "basicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n");
        WriteFile(d + "/other.ext", "subjectAltName=DNS:other.carrow-test.invalid\n"
                                    "basicConstraints=CA:FALSE\n"
                                    "extendedKeyUsage=serverAuth\n");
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
        int serial = 1000;
        for (const std::string name : {"server", "other"}) {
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
        WriteFile(d + "/serial", "2000\n");
        WriteFile(d + "/ca.cnf", "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = " + d +
                                     "/index.txt\nnew_certs_dir = " + d + "\nserial = " + d +
                                     "/serial\ndefault_md = sha256\npolicy = any\n"
                                     "unique_subject = no\n[any]\ncommonName = supplied\n");
        const std::pair<const char*, std::pair<const char*, const char*>> dated[] = {
            {"future", {"20900101000000Z", "20910101000000Z"}},
            {"expired", {"20000101000000Z", "20010101000000Z"}}};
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
    const char* error_desc;
};

void PrintTo(const HttpsCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrowHttps : public ::testing::TestWithParam<HttpsCase> {
protected:
    static void SetUpTestSuite() {
        certs_ = new Certificates();
        if (!certs_->Ok())
            return;
        servers_ = new std::map<std::string, std::unique_ptr<HttpServer>>();
        for (const char* name : {"server", "other", "future", "expired"})
            (*servers_)[name] = MakeTlsServer(*certs_, name);
        auto plain = std::make_unique<HttpServer>();
        (*plain)->Post("/te/servlet", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("plain", "text/plain");
        });
        plain->Start();
        (*servers_)["plain"] = std::move(plain);
    }
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
        delete certs_;
        certs_ = nullptr;
    }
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
    if (c.ca_variable != nullptr)
        env_.Set(c.ca_variable, certs_->CA());
    const std::string base = dir_.File("CARROW_81234");
    WriteFile(base + ".in_post", "<Login/>\r\n");
    WriteJob(base + ".in", servers_->at(c.server)->Url("/te/servlet", "https"), "POST",
             base + ".in_post");
    const RunResult r = RunCarrow({base + ".in"});
    ASSERT_TRUE(r.ended);
    const auto error_no = WorkValue(base + ".work", "ErrorNo");
    if (c.error_no == 0) {
        EXPECT_EQ(error_no, std::nullopt) << WorkValue(base + ".work", "ErrorDesc").value_or("");
        EXPECT_EQ(ReadAll(base + ".out"), "secure:<Login/>");
        EXPECT_EQ(WorkValue(base + ".work", "Status"), "Completed");
    } else {
        EXPECT_EQ(error_no, std::to_string(c.error_no));
        EXPECT_EQ(WorkValue(base + ".work", "ErrorSrc"), "HTTPPostData:HttpSendRequest");
        EXPECT_EQ(WorkValue(base + ".work", "ErrorDesc"), c.error_desc);
        EXPECT_EQ(WorkValue(base + ".work", "Status"), "Sending Request");
        EXPECT_FALSE(Exists(base + ".out"));
    }
}

const HttpsCase kHttpsCases[] = {
    {"TrustedThroughCurlCaBundle", "server", "CURL_CA_BUNDLE", 0, ""},
    {"TrustedThroughSslCertFile", "server", "SSL_CERT_FILE", 0, ""},
    {"UntrustedIssuer", "server", nullptr, 12169, "Invalid secrutiy certificate."},
    {"NameDoesNotMatch", "other", "CURL_CA_BUNDLE", 12038, "Invalid certificate number."},
    {"ServerSpeaksNoTls", "plain", "CURL_CA_BUNDLE", 12157, "Internet secruity channel error."},
    {"CertificateNotYetValid", "future", "CURL_CA_BUNDLE", 12037, "Invalid certificate date."},
    {"CertificateExpired", "expired", "CURL_CA_BUNDLE", 12037, "Invalid certificate date."},
};

INSTANTIATE_TEST_SUITE_P(Certificates, CarrowHttps, ::testing::ValuesIn(kHttpsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A redirect never takes the request from https to plain http: whatever the code, the job fails
// before a connection to the plain address is even made. From https to https it is followed.
struct SecureRedirectCase {
    int code;
    bool to_plain;
};

void PrintTo(const SecureRedirectCase& c, std::ostream* os) {
    *os << (c.to_plain ? "to plain " : "to tls ") << c.code;
}

class CarrowHttpsRedirect : public ::testing::TestWithParam<SecureRedirectCase> {
protected:
    static void SetUpTestSuite() {
        certs_ = new Certificates();
        if (!certs_->Ok())
            return;
        plain_ = new RawServer([](RawConnection& c) {
            ++plain_connections_;
            c.ReadRequest();
            c.Send(PlainResponse("plain answer", "Content-Type: application/pdf\r\n"));
        });
        tls_ = new HttpServer(std::make_unique<httplib::SSLServer>(certs_->Cert("server").c_str(),
                                                                   certs_->Key("server").c_str()));
        (*tls_)->Post(R"(/to-(plain|tls)/(\d+))", [](const httplib::Request& req,
                                                     httplib::Response& res) {
            const std::string target = req.matches[1] == "plain" ? plain_->Url("/te/landed")
                                                                 : tls_->Url("/te/landed", "https");
            res.set_redirect(target, std::stoi(req.matches[2]));
        });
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
    const int before = plain_connections_;
    const std::string route =
        std::string(c.to_plain ? "/to-plain/" : "/to-tls/") + std::to_string(c.code);
    const RunResult r = job_.Post(tls_->Url(route, "https"), "<Login password=\"secret\"/>\r\n");
    if (c.to_plain) {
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

} // namespace
