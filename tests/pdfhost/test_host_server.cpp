// The real pdfhost program serving "acroview"/"control" on the session bus, printing through
// the private CUPS server to the recording printer (run through tests/services/run).
#include "Conversation.h"
#include "Error.h"
#include "HostCommand.h"
#include "PrinterSpool.h"
#include "Process.h"
#include "SamplePdf.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kHost = std::string(LINTOR_BIN_DIR) + "/pdfhost";
constexpr int kTimeoutMs = 30000;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool ServiceAnswers() {
    try {
        Conversation::Client client;
        client.Initiate("acroview", "control");
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

// Who owns the service, for the failure message.
std::string OwnerText() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return "(no bus)";
    QDBusReply<uint> pid =
        bus->servicePid(QString::fromStdString(Conversation::BusName("acroview")));
    if (!pid.isValid())
        return "(unknown)";
    std::error_code ec;
    std::string exe =
        fs::read_symlink("/proc/" + std::to_string(pid.value()) + "/exe", ec).string();
    return "process " + std::to_string(pid.value()) + " " + exe;
}

template <typename F> bool WaitFor(F condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class HostServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("DBUS_SESSION_BUS_ADDRESS").empty() || Env("CUPS_SERVER").empty() ||
            Env("LINTOR_TEST_PRINTER").empty() || PrinterSpool::Folder().empty())
            FAIL() << "No session bus or private CUPS server: run the tests through "
                      "tests/services/run (scripts/test does).";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // A host that a previous test ended may still be leaving the bus.
        ASSERT_TRUE(WaitFor([] { return !ServiceAnswers(); }, 10s))
            << "another program already serves acroview: " << OwnerText();
        dir_ = fs::temp_directory_path() /
               ("pdfhost-server-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        host_ = SpawnProcess({kHost});
        ASSERT_TRUE(WaitFor([] { return ServiceAnswers(); }, 15s))
            << "pdfhost did not start serving";
        client_.Initiate("acroview", "control");
    }
    void TearDown() override {
        if (host_.Held() && host_.IsRunning()) {
            try {
                client_.Execute("[AppExit()]", kTimeoutMs);
            } catch (const RuntimeError&) {
            }
            if (!host_.Wait(10000))
                host_.Terminate();
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Executes a command; the refusal's number and text, or 0 and "" when it succeeded.
    std::pair<int, std::string> Execute(const std::string& command) {
        try {
            client_.Execute(command, kTimeoutMs);
            return {0, ""};
        } catch (const RuntimeError& e) {
            return {e.number, e.description};
        }
    }

    fs::path dir_;
    ChildProcess host_;
    Conversation::Client client_;
};

TEST_F(HostServerTest, EachFilePrintToIsOneJobWithTheDocumentsBytes) {
    // A path with blanks and a double quote, which the command carries doubled.
    std::string pdf = (dir_ / "policy \"A\" 12.pdf").string();
    std::string bytes = SamplePdf::Make("host " + std::to_string(getpid()) + " three copies");
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, bytes));
    const std::string command = HostCommand::FilePrintToText(
        pdf, Env("LINTOR_TEST_PRINTER"), "Local Raw Printer", "socket://127.0.0.1:1");
    for (int copy = 0; copy < 3; ++copy)
        EXPECT_EQ(Execute(command), std::make_pair(0, std::string()));
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 3), 3);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes), 3) << "more jobs than commands";
}

struct RefusalCase {
    const char* what;
    std::string (*command)(const fs::path& dir);
    const char* text;
};

class HostRefusalTest : public HostServerTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused command is an error reply with the reason; the host goes on serving.
TEST_P(HostRefusalTest, RepliesWithAnErrorAndKeepsServing) {
    SamplePdf::WriteFile((dir_ / "ok.pdf").string(), SamplePdf::Make());
    SamplePdf::WriteFile((dir_ / "letter.pdf").string(), "not a document\n");
    auto [number, text] = Execute(GetParam().command(dir_));
    EXPECT_EQ(number, PlatformError::PartnerRefused);
    EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
    EXPECT_TRUE(host_.IsRunning());
    EXPECT_EQ(Execute("[AppExit()]").first, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownPrinter",
                    [](const fs::path& d) {
                        return HostCommand::FilePrintToText((d / "ok.pdf").string(),
                                                            "no-such-printer", "d", "p");
                    },
                    "Unknown printer 'no-such-printer'."},
        RefusalCase{"MissingFile",
                    [](const fs::path& d) {
                        return HostCommand::FilePrintToText((d / "gone.pdf").string(),
                                                            Env("LINTOR_TEST_PRINTER"), "d", "p");
                    },
                    "Cannot read the file"},
        RefusalCase{"NotAPdf",
                    [](const fs::path& d) {
                        return HostCommand::FilePrintToText((d / "letter.pdf").string(),
                                                            Env("LINTOR_TEST_PRINTER"), "d", "p");
                    },
                    "it is not a PDF document."},
        RefusalCase{"UnknownCommand",
                    [](const fs::path&) { return std::string("[FileOpen(\"/x.pdf\")]"); },
                    "Unknown command"},
        RefusalCase{"TooFewValues",
                    [](const fs::path&) { return std::string("[FilePrintTo(\"/x.pdf\")] "); },
                    "four quoted values"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(HostServerTest, ASecondHostEndsQuietlyAndTheFirstKeepsServing) {
    ChildProcess second = SpawnProcess({kHost});
    ASSERT_TRUE(second.Wait(15000)) << "the second host did not end";
    EXPECT_TRUE(WIFEXITED(second.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(second.ExitStatus()), 0);
    EXPECT_TRUE(host_.IsRunning());
    std::string pdf = (dir_ / "after.pdf").string();
    std::string bytes = SamplePdf::Make("host " + std::to_string(getpid()) + " after second");
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, bytes));
    EXPECT_EQ(Execute(HostCommand::FilePrintToText(pdf, Env("LINTOR_TEST_PRINTER2"), "d", "p")),
              std::make_pair(0, std::string()));
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1);
}

TEST_F(HostServerTest, AppExitRepliesThenTheHostEnds) {
    EXPECT_EQ(Execute("[AppExit()]"), std::make_pair(0, std::string()));
    ASSERT_TRUE(host_.Wait(10000)) << "the host is still running";
    EXPECT_TRUE(WIFEXITED(host_.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(host_.ExitStatus()), 0);
    EXPECT_FALSE(ServiceAnswers());
}

} // namespace

int main(int argc, char** argv) {
    // Qt's bus layer wants an application object; no event loop runs here.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
