// The real lintor behind a proxy: a print station whose Lintor.ini names a proxy reaches the TE
// (by a name only the proxy resolves) through it alone, whatever the environment's proxy says;
// its log never shows the proxy's password; and without a window its texts name the settings.
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tools/ForwardProxy.h"

#include <gtest/gtest.h>
#include <string>

using namespace e2e;
using namespace std::chrono_literals;
using TestFiles::ForwardProxy;

namespace {

const std::string kProxyOnlyName = "te.proxy-e2e.invalid";
const std::string kSecret = "Pw-e2e-pr0xy";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The TE's URL with its host replaced by the name only the proxy resolves.
std::string ThroughProxyOnly(const std::string& url) {
    const std::string host = "127.0.0.1";
    const size_t at = url.find(host);
    return at == std::string::npos
               ? url
               : url.substr(0, at) + kProxyOnlyName + url.substr(at + host.size());
}

class ProxyE2e : public ::testing::Test {
protected:
    void Arrange(const RunOptions& options) {
        run_ = std::make_unique<AutoPrintRun>(options);
        if (!run_->SetupError().empty())
            GTEST_SKIP() << "end-to-end parts not available: " << run_->SetupError();
        ASSERT_TRUE(proxy_.Listening());
        proxy_.AddHost(kProxyOnlyName);
        proxy_.RequireLogin("clerk:" + kSecret);
        host_ = ThroughProxyOnly(run_->Te().Url());
        ASSERT_TRUE(Has(host_, kProxyOnlyName)) << host_;
        run_->SetSetting("Host", host_);
        run_->SetSetting("Proxy", "http://clerk:" + kSecret + "@" + proxy_.Address());
        ASSERT_TRUE(env_proxy_.Listening());
    }
    bool AllPrinted() const {
        for (const QueuedDocument& doc : run_->ReadyDocuments())
            if (run_->PrintedCount(doc.bytes) < 1)
                return false;
        return true;
    }
    // The environment's proxies: one the station must never ask.
    std::vector<std::string> EnvironmentProxies() const {
        const std::string other = "http://" + env_proxy_.Address();
        return {"http_proxy=" + other, "https_proxy=" + other, "all_proxy=" + other};
    }

    ForwardProxy proxy_;
    ForwardProxy env_proxy_;
    std::unique_ptr<AutoPrintRun> run_;
    std::string host_;
};

// The station logs in, searches and downloads every Ready document through the proxy of its
// settings, and prints each once.
TEST_F(ProxyE2e, AStationReachesTheTeThroughTheProxyOfItsSettings) {
    RunOptions options;
    options.ready = 2;
    options.host_running = false;
    Arrange(options);
    ASSERT_TRUE(run_->StartService(false, EnvironmentProxies()));
    ASSERT_TRUE(WaitUntil([&] { return AllPrinted(); }, 120s))
        << run_->LintorErrors() << run_->LogText();
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
    EXPECT_EQ(run_->TotalJobs(), 2);

    const auto requests = proxy_.Requests();
    ASSERT_GE(requests.size(), 4u) << "a login, a search and two downloads at least";
    for (const auto& request : requests) {
        EXPECT_EQ(request.kind, "POST");
        EXPECT_EQ(request.target, host_);
        EXPECT_EQ(request.login, "clerk:" + kSecret);
    }
    EXPECT_TRUE(env_proxy_.Requests().empty());
    const std::string log = run_->LogText();
    EXPECT_TRUE(Has(log, "  Proxy: http://clerk:****@" + proxy_.Address())) << log;
    EXPECT_FALSE(Has(log, kSecret)) << log;
    EXPECT_FALSE(Has(run_->LintorErrors(), kSecret));
}

// A TE login refused at a station without a window: the log names the settings to check and
// the file, not the window's menu.
TEST_F(ProxyE2e, AStationsRefusedLoginNamesTheSettings) {
    RunOptions options;
    options.ready = 1;
    options.host_running = false;
    Arrange(options);
    run_->SetSetting("LoginPwd", "not-the-password");
    ASSERT_TRUE(run_->StartService(false, EnvironmentProxies()));
    const std::string advice = "Check the settings LoginId, LoginPwd and LoginUserId in " +
                               run_->RootDir() + "/Lintor.ini";
    EXPECT_TRUE(WaitUntil([&] { return Has(run_->LogText(), advice); }, 60s)) << run_->LogText();
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
    EXPECT_FALSE(Has(run_->LogText(), "Tools menu")) << run_->LogText();
    EXPECT_FALSE(proxy_.Requests().empty()) << "the login went through the proxy";
    EXPECT_EQ(run_->TotalJobs(), 0);
}

} // namespace
