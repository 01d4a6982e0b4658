// The conversation layer on the real session bus, against a stand-in partner process.
#include "common/Error.h"
#include "common/Process.h"
#include "platform/Conversation.h"
#include "tests/pdfprint/BusTestSupport.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Fixture for the conversation tests. The service name is built from the test process's id, so
// test runs in separate processes use separate names on one bus. The partner's log lives in a
// temporary folder. SetUp leaves service_ empty when it skips, and TearDown then does nothing on
// the bus.
class ConversationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before HaveSessionBus touches Qt's bus layer.
        BusTest::EnsureApp();
        if (!BusTest::HaveSessionBus())
            GTEST_SKIP() << "no session bus (run through tests/services/run)";
        // This is set only after the skip check, so a skipped test keeps service_ empty and
        // TearDown calls no StopService.
        service_ = "lintortest_" + std::to_string(::getpid());
        log_ = dir_.Path() / "peer.log";
    }
    void TearDown() override {
        // StopService asks the owner to exit with AppExit and kills it after five seconds. When a
        // test has already stopped the partner, OwnerPid is 0 and the call returns at once.
        if (!service_.empty())
            BusTest::StopService(service_);
        if (peer_.Held())
            peer_.Terminate();
    }
    // The peer takes its settings only from the environment, so they are set in this process
    // before the spawn. A later StartPeer in the same test overwrites them.
    void StartPeer(const std::string& mode) {
        ::setenv("LINTOR_PEER_LOG", log_.c_str(), 1);
        ::setenv("LINTOR_PEER_SERVICE", service_.c_str(), 1);
        ::setenv("LINTOR_PEER_MODE", mode.c_str(), 1);
        peer_ = SpawnProcess({std::string(LINTOR_TEST_BIN_DIR) + "/conversation_peer"});
        // WaitForService opens a conversation every 20 ms for up to 15 s, so the test begins only
        // once the partner really answers.
        ASSERT_TRUE(BusTest::WaitForService(service_)) << "the partner did not come up";
    }
    // The command lines the partner received.
    std::vector<std::string> Received() {
        // The peer's log also holds START, TAKEN and EXIT lines. Only "EXEC " lines are commands,
        // returned without their five-character prefix: "EXEC [AppExit()]" gives "[AppExit()]".
        std::vector<std::string> commands;
        for (const std::string& line : BusTest::ReadLines(log_))
            if (line.rfind("EXEC ", 0) == 0)
                commands.push_back(line.substr(5));
        return commands;
    }
    // Returns 0 when the call throws nothing, otherwise the RuntimeError's number, copying its
    // description and source into the pointers that are given. Exceptions of other types pass
    // through.
    int32_t ErrorOf(const std::function<void()>& call, std::string* description = nullptr,
                    std::string* source = nullptr) {
        try {
            call();
        } catch (const RuntimeError& e) {
            if (description)
                *description = e.description;
            if (source)
                *source = e.source;
            return e.number;
        }
        return 0;
    }

    // Members are destroyed in reverse order, so client_ and peer_ go before the temporary folder.
    TestFiles::TempDir dir_;
    std::filesystem::path log_;
    std::string service_;
    ChildProcess peer_;
    Conversation::Client client_;
};

// The service name goes under a fixed bus-name prefix, and the topic becomes the object path with
// a leading slash.
TEST(ConversationNames, MapServiceAndTopic) {
    EXPECT_EQ(Conversation::BusName("acroview"), "org.lintor.conversation.acroview");
    EXPECT_EQ(Conversation::ObjectPath("control"), "/control");
}

// No partner is started, so nothing owns the name. Opening fails, and the client stays closed.
TEST_F(ConversationTest, NoOwnerIs282WithTheProgramAsSource) {
    std::string source;
    EXPECT_EQ(ErrorOf([&] { client_.Initiate(service_, "control"); }, nullptr, &source),
              PlatformError::NoConversationPartner);
    EXPECT_EQ(source, ProgramName());
    EXPECT_FALSE(client_.IsOpen());
}

TEST_F(ConversationTest, ExecuteDeliversTheTextVerbatim) {
    StartPeer("ok");
    client_.Initiate(service_, "control");
    EXPECT_TRUE(client_.IsOpen());
    // Doubled quotes, a blank inside the path and a trailing blank must all reach the partner
    // unchanged. Received compares the text byte for byte.
    const std::string print = "[FilePrintTo(\"/tmp/a b/\"\"x\"\".pdf\", \"q\", \"d\", \"p\")] ";
    EXPECT_EQ(ErrorOf([&] { client_.Execute(print, 10000); }), 0);
    std::string answer;
    EXPECT_EQ(ErrorOf([&] { answer = client_.Execute("caf\xC3\xA9", 10000); }), 0);
    // With no job numbers set, the peer answers with its running count, so the second command
    // gives "received 2".
    EXPECT_EQ(answer, "received 2") << "the partner's answer comes back";
    EXPECT_EQ(Received(), (std::vector<std::string>{print, "caf\xC3\xA9"}));
    // Terminate closes only this client. The partner keeps serving until TearDown.
    client_.Terminate();
    EXPECT_FALSE(client_.IsOpen());
}

TEST_F(ConversationTest, RefusalIs285WithThePartnersText) {
    StartPeer("refuse");
    client_.Initiate(service_, "control");
    std::string description, source;
    EXPECT_EQ(ErrorOf([&] { client_.Execute("[Nonsense()]", 10000); }, &description, &source),
              PlatformError::PartnerRefused);
    // In "refuse" mode the peer answers with "Refused: " followed by the command, and that text
    // becomes the error's description.
    EXPECT_EQ(description, "Refused: [Nonsense()]");
    EXPECT_EQ(source, ProgramName());
}

TEST_F(ConversationTest, NoReplyInTimeIs286) {
    // The peer sleeps 3000 ms before it answers. The 300 ms time-out must end the call with
    // PartnerTimeout well under the 2500 ms bound, which shows the client did not wait for the
    // late reply.
    StartPeer("slow:3000");
    client_.Initiate(service_, "control");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { client_.Execute("x", 300); }), PlatformError::PartnerTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "the time-out was not kept";
}

TEST_F(ConversationTest, PrintHandlersLongTimeOutWaitsForTheReply) {
    StartPeer("slow:1500");
    client_.Initiate(service_, "control");
    // The partner answers after 1.5 s. A call with this long time-out must wait for that reply and
    // succeed.
    EXPECT_EQ(ErrorOf([&] { client_.Execute("x", 3276700); }), 0);
}

TEST_F(ConversationTest, PartnerGoneAfterOpeningIs282) {
    StartPeer("ok");
    client_.Initiate(service_, "control");
    // StopService ends the partner through its own client's AppExit. The already open conversation
    // must then report the partner gone, not a time-out.
    BusTest::StopService(service_);
    EXPECT_EQ(ErrorOf([&] { client_.Execute("x", 5000); }), PlatformError::NoConversationPartner);
}

// Bytes that are not UTF-8 (a file name in Latin-1) arrive as they were sent, not replaced.
TEST_F(ConversationTest, ACommandThatIsNotUtf8ArrivesAsItsBytes) {
    StartPeer("ok");
    client_.Initiate(service_, "control");
    const std::string latin1 = "[FilePrintTo(\"/tmp/caf\xE9.pdf\", \"q\", \"d\", \"p\")] ";
    const std::string broken = "cut \xC3 and overlong \xC0\xAF";
    // Both commands must be accepted, and Received must show their bytes exactly as sent.
    EXPECT_EQ(ErrorOf([&] { client_.Execute(latin1, 10000); }), 0);
    EXPECT_EQ(ErrorOf([&] { client_.Execute(broken, 10000); }), 0);
    EXPECT_EQ(Received(), (std::vector<std::string>{latin1, broken}));
}

// The partner leaving is 282 however it leaves: killed while it works on a command, or ending
// (as on another client's AppExit) just before the next command arrives.
TEST_F(ConversationTest, PartnerKilledDuringACommandIs282AtOnce) {
    StartPeer("slow:20000");
    client_.Initiate(service_, "control");
    // The killer waits until the peer has logged the command, so the peer is inside its 20 s
    // sleep. It then kills the peer, and the Execute with the long time-out must return
    // NoConversationPartner within 10 s.
    std::thread killer([&] {
        BusTest::WaitFor([&] { return !Received().empty(); }, 10s);
        ::kill(peer_.Pid(), SIGKILL);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { client_.Execute("x", 3276700); }),
              PlatformError::NoConversationPartner);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The killer is joined after the checks, so it has finished before TearDown touches peer_.
    killer.join();
    EXPECT_FALSE(client_.IsOpen());
}

// exit-after:1 acknowledges "first" and schedules the peer's quit. Each "next" that still arrives
// before the quit is served, so up to 50 tries run until one fails. That failure must be
// NoConversationPartner whichever way the race falls, and six rounds give both orders a chance.
TEST_F(ConversationTest, PartnerEndingBetweenCommandsIs282) {
    // The end races with the next command; whichever way it falls, the answer is the same.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        StartPeer("exit-after:1");
        client_.Initiate(service_, "control");
        EXPECT_EQ(ErrorOf([&] { client_.Execute("first", 10000); }), 0);
        // A command that arrives before the partner has ended is still served.
        int32_t error = 0;
        for (int i = 0; i < 50 && error == 0; ++i)
            error = ErrorOf([&] { client_.Execute("next", 10000); });
        EXPECT_EQ(error, PlatformError::NoConversationPartner);
        // The old peer's end and the release of its name are awaited, so the next round's
        // WaitForService cannot be answered by the process that is leaving.
        peer_.Wait(10000);
        BusTest::WaitFor([&] { return BusTest::OwnerPid(service_) == 0; }, 5s);
    }
}

// A conversation is with the program that answered its opening: a new owner of the name is
// not taken for it.
TEST_F(ConversationTest, ANewOwnerOfTheNameIsAnotherConversation) {
    StartPeer("ok");
    client_.Initiate(service_, "control");
    BusTest::StopService(service_);
    // The first peer must be gone before the second starts, or StartPeer could find the old owner
    // answering.
    peer_.Wait(10000);
    StartPeer("ok");
    // The conversation belongs to the first partner. Although a new process owns the same name,
    // the old conversation reports the partner gone.
    EXPECT_EQ(ErrorOf([&] { client_.Execute("to the first", 5000); }),
              PlatformError::NoConversationPartner);
    // Only a fresh Initiate reaches the second owner.
    client_.Initiate(service_, "control");
    EXPECT_EQ(ErrorOf([&] { client_.Execute("to the second", 5000); }), 0);
}

TEST_F(ConversationTest, ServerStartFailsWhenTheNameIsTaken) {
    StartPeer("ok");
    Conversation::Server second;
    // The name is already owned by the peer, so a second Server in this process gets false from
    // Start. This is the peer's TAKEN case.
    EXPECT_FALSE(second.Start(service_, "control",
                              [](const std::string&, std::string&) { return std::nullopt; }));
    // The first owner keeps serving.
    client_.Initiate(service_, "control");
    EXPECT_EQ(ErrorOf([&] { client_.Execute("still there", 10000); }), 0);
    // The failed Start sent nothing to the first owner, so the only command logged is the test's
    // own.
    EXPECT_EQ(Received(), (std::vector<std::string>{"still there"}));
}

TEST_F(ConversationTest, ServerStopReleasesTheName) {
    // The test process itself serves here, so OwnerPid must equal its own pid. The handler accepts
    // every command.
    Conversation::Server server;
    ASSERT_TRUE(server.Start(service_, "control",
                             [](const std::string&, std::string&) { return std::nullopt; }));
    EXPECT_EQ(BusTest::OwnerPid(service_), ::getpid());
    // After Stop nothing owns the name, and opening a conversation fails.
    server.Stop();
    EXPECT_EQ(ErrorOf([&] { client_.Initiate(service_, "control"); }),
              PlatformError::NoConversationPartner);
    // The name can be taken again.
    EXPECT_TRUE(server.Start(service_, "control",
                             [](const std::string&, std::string&) { return std::nullopt; }));
    // Stopping again leaves no owner, so TearDown's StopService returns without sending AppExit to
    // this process.
    server.Stop();
}

} // namespace
