// The sequencer's waits end as soon as the job's handler has ended, not at the next look at its
// files: the pause between looks is set far longer than the whole test may take.
#include "CError.h"
#include "DocumentTestSupport.h"
#include "MainMod.h"
#include "Sequencer.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

using namespace doc_test;

namespace {

constexpr int kLongPauseMs = 10 * 60 * 1000;

class SilentView : public SequencerView {
public:
    void SetAction(const std::string&) override {}
    void SetStatus(const std::string&) override {}
};

class SequencerWaitTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        SharedError().Clear();
        MainMod::Settings().Host = te_.Url();
    }
    void TearDown() override {
        SharedError().Clear();
        DocumentTest::TearDown();
    }
    // Runs one operation and returns how long it took.
    std::chrono::milliseconds Run(const std::string& action) {
        SilentView view;
        Sequencer sequencer(doc_, view);
        sequencer.poll_interval_ms = kLongPauseMs;
        sequencer.ActionToPerform = action;
        const auto start = std::chrono::steady_clock::now();
        sequencer.Run();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    LoopbackTe te_;
    CDocument doc_;
};

bool Has(const std::string& body, const char* action) {
    return body.find(std::string("<Action>") + action + "</Action>") != std::string::npos;
}

TEST_F(SequencerWaitTest, ALoginAndASearchEachEndWithTheirHandler) {
    te_.Answer([](const std::string& body) {
        if (Has(body, "Login"))
            return Reply{200, "text/xml",
                         TeReply("<ReturnCode>OK</ReturnCode><SessionId>S1</SessionId>")};
        return Reply{200, "text/xml",
                     TeReply("<ReturnCode>OK</ReturnCode><Data><DocumentList><DocumentEntry>"
                             "<DocumentRef>A</DocumentRef><Status>R</Status></DocumentEntry>"
                             "</DocumentList></Data>")};
    });
    const auto took = Run("search");
    EXPECT_FALSE(SharedError().IsError()) << SharedError().err_desc;
    EXPECT_EQ(doc_.DocumentArray().RowCount(), 1u);
    EXPECT_EQ(te_.Bodies().size(), 2u);
    EXPECT_LT(took.count(), kLongPauseMs / 2);
}

// A handler killed while its request is at the TE: the wait ends at once with the lost-handler
// error.
TEST_F(SequencerWaitTest, AKilledHandlerEndsTheWaitAtOnce) {
    te_.Answer([](const std::string&) {
        for (pid_t pid : ChildrenRunning("carrow"))
            ::kill(pid, SIGKILL);
        return Reply{200, "text/xml", TeFailed("LoginFailed")};
    });
    const auto took = Run("search");
    EXPECT_EQ(SharedError().err_no, CDocument::kHandlerLost) << SharedError().err_desc;
    EXPECT_LT(took.count(), kLongPauseMs / 2);
    EXPECT_EQ(Zombies(), 0);
}

} // namespace
