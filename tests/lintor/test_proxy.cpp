// The TE through the proxy of the settings: every transfer job carries it, a login and a search
// reach the TE simulator only through a real proxy, and a failed transfer names its peer (never a
// password).
#include "common/MInfDisplay.h"
#include "lintor/core/Sequencer.h"
#include "tests/lintor/DocumentTestSupport.h"
#include "tests/tools/ForwardProxy.h"

#include <gtest/gtest.h>

using namespace doc_test;
using TestFiles::ForwardProxy;

namespace {

const std::string kProxyOnlyName = "te.proxy-test.invalid";
const std::string kSecret = "Pw-pr0xy-7";

std::string BaseOf(const CDocument& doc) {
    const std::string work = doc.WorkFileName();
    return work.substr(0, work.size() - std::string(".work").size());
}

// The URL with its host replaced by the name only the test's proxy resolves.
std::string ThroughProxyOnly(const std::string& url) {
    const std::string host = "127.0.0.1";
    const size_t at = url.find(host);
    return at == std::string::npos
               ? url
               : url.substr(0, at) + kProxyOnlyName + url.substr(at + host.size());
}

// A port below 32768 (the transfer handler's ports are 16-bit) on 127.0.0.1 where nothing
// listens: it was free a moment ago.
int ClosedPort() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(ports(random)));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free)
            return ntohs(addr.sin_port);
    }
    return 1;
}

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------------------------
// The job file

class ProxyJobTest : public LoopbackTeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProxyJobTest, EveryTransferJobCarriesTheSettingsProxy) {
    MainMod::Settings().Proxy = GetParam();
    ASSERT_TRUE(doc_.LoginStart()) << doc_.err_obj.err_desc;
    const std::string job = TestFiles::ReadAll(BaseOf(doc_) + ".in");
    const std::string proxy = GetParam();
    if (proxy.empty())
        EXPECT_EQ(job.find("Proxy="), std::string::npos) << "no key: the environment's proxy";
    else
        EXPECT_NE(job.find("\r\nProxy=" + proxy + "\r\n"), std::string::npos) << job;
    EXPECT_TRUE(doc_.DataTransferCancel());
    EXPECT_TRUE(TempNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, ProxyJobTest,
                         ::testing::Values("", "proxy.example:3128", "http://proxy.example:3128",
                                           "https://proxy.example:8443",
                                           "socks5h://clerk:Pw-pr0xy-7@proxy.example:1080"));

// ---------------------------------------------------------------------------------------------
// The TE simulator by a name only the proxy resolves: a login and a search through real carrow
// processes reach it, the proxy's login taken from the setting, the environment's proxy
// (nothing listens there) never asked.

TEST_F(DocumentTest, ALoginAndASearchReachTheTeThroughTheSettingsProxy) {
    TeSim sim({{"REF-1", {{"DocumentType", "Cover Note"}, {"Status", "R"}}, ""},
               {"REF-2", {{"DocumentType", "Policy"}, {"Status", "R"}}, ""}});
    ForwardProxy proxy;
    ASSERT_TRUE(proxy.Listening());
    proxy.AddHost(kProxyOnlyName);
    proxy.RequireLogin("clerk:" + kSecret);
    auto& s = MainMod::Settings();
    s.Host = ThroughProxyOnly(sim.Url());
    ASSERT_NE(s.Host.find(kProxyOnlyName), std::string::npos) << s.Host;
    s.Proxy = "http://clerk:" + kSecret + "@" + proxy.Address();
    const ScopedVariable env_proxy("http_proxy",
                                   "http://127.0.0.1:" + std::to_string(ClosedPort()));

    CDocument doc;
    ASSERT_TRUE(Login(doc)) << doc.err_obj.err_desc;
    ASSERT_TRUE(Search(doc)) << doc.err_obj.err_desc;
    ASSERT_EQ(doc.DocumentArray().RowCount(), 2u);
    EXPECT_EQ(doc.DocumentArray().Row(0).Text(DocumentEntry::DocumentRef), "REF-1");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.kind, "POST");
        EXPECT_EQ(request.target, s.Host);
        EXPECT_EQ(request.login, "clerk:" + kSecret);
    }
    ASSERT_EQ(sim.Bodies().size(), 2u);
    EXPECT_NE(sim.Bodies()[1].find("ListDocuments"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// A failed transfer as the program reports it: the handler's number and the table's text, then
// the peer and the cause; the error box adds the reference after them.

class SilentView : public SequencerView {
public:
    void SetAction(const std::string&) override {}
    void SetStatus(const std::string&) override {}
};

struct FailureCase {
    const char* name;
    bool proxy; // through a proxy (with a login) where nothing listens; else the TE's port
    int32_t error_no;
    const char* description; // "{port}": the port where nothing listens
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferFailureTest : public LoopbackTeTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailureTest, TheErrorNamesThePeerAndTheCause) {
    const FailureCase& c = GetParam();
    const std::string port = std::to_string(ClosedPort());
    auto& s = MainMod::Settings();
    if (c.proxy) {
        s.Host = ThroughProxyOnly(te_.Url());
        s.Proxy = "http://clerk:" + kSecret + "@127.0.0.1:" + port;
    } else {
        s.Host = "http://127.0.0.1:" + port + kTePath;
    }
    SilentView view;
    Sequencer sequencer(doc_, view);
    sequencer.poll_interval_ms = 20;
    sequencer.Take({Operation::Search});
    sequencer.Run();
    OperationOutcome outcome = sequencer.Outcome();

    std::string description = c.description;
    description.replace(description.find("{port}"), 6, port);
    EXPECT_FALSE(SharedError().IsError()) << "the outcome carries the failure";
    CError& err = outcome.error;
    EXPECT_EQ(err.err_no, c.error_no);
    EXPECT_EQ(err.err_src, "HTTPPostData:HttpSendRequest");
    EXPECT_EQ(err.err_desc, description);
    MInfDisplay::RecordingDisplay display;
    {
        MInfDisplay::ScopedDisplay scoped(display);
        MInfDisplay::ShowError(err);
    }
    EXPECT_EQ(display.Last().text, description + "\r\n\r\nRef: " + std::to_string(c.error_no) +
                                       " HTTPPostData:HttpSendRequest");
    EXPECT_EQ(display.Last().text.find(kSecret), std::string::npos);
    EXPECT_TRUE(te_.Bodies().empty());
}

const FailureCase kFailureCases[] = {
    {"TheTesPortRefuses", false, 12029,
     "Cannot connect. Cannot connect to 127.0.0.1 port {port}: Connection refused"},
    {"TheProxyRefuses", true, 12029,
     "Cannot connect. Cannot connect to the proxy 127.0.0.1 port {port}: Connection refused"},
};

INSTANTIATE_TEST_SUITE_P(Peers, TransferFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
