// carrow over HTTPS: certificates are checked against the trusted store, which tests replace
// with a CA made at test time through the standard environment variables.
#include "TransferTestSupport.h"

#include <gtest/gtest.h>

using namespace transfer_test;

namespace {

// A test CA, a server certificate it signed for 127.0.0.1, and one it signed for another name.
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
        (*servers_)["server"] = MakeTlsServer(*certs_, "server");
        (*servers_)["other"] = MakeTlsServer(*certs_, "other");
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
};

INSTANTIATE_TEST_SUITE_P(Certificates, CarrowHttps, ::testing::ValuesIn(kHttpsCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
