// The real pdfhost program serving "acroview"/"control" on the session bus, printing through
// the private CUPS server to the recording printer (run through tests/services/run).
#include "common/Error.h"
#include "common/Process.h"
#include "pdfhost/HostCommand.h"
#include "platform/Conversation.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/PrivateCups.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/StallingIppProxy.h"
#include "tests/tools/TestFiles.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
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
    // Files that mention a PDF header but are no PDF document, and special files.
    SamplePdf::WriteFile((dir_ / "mentions.pdf").string(),
                         "Dear customer,\nthe attached file starts with %PDF-1.4 as usual.\n");
    SamplePdf::WriteFile((dir_ / "script.pdf").string(),
                         "#!/bin/sh\n# writes a %PDF-1.4 header\nprintf '%%PDF-1.4'\n");
    SamplePdf::WriteFile((dir_ / "header only.pdf").string(),
                         "%PDF-1.4\nthis is all there is\n%%EOF\n");
    SamplePdf::WriteFile((dir_ / "far header.pdf").string(),
                         std::string(1100, ' ') + SamplePdf::Make());
    ::mkfifo((dir_ / "fifo.pdf").c_str(), 0600);
    fs::create_symlink("/dev/zero", dir_ / "zero.pdf");
    const auto start = std::chrono::steady_clock::now();
    auto [number, text] = Execute(GetParam().command(dir_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the host was held up";
    EXPECT_EQ(number, PlatformError::PartnerRefused);
    EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
    EXPECT_TRUE(host_.IsRunning());
    EXPECT_EQ(Execute("[AppExit()]").first, 0);
}

std::string PrintOf(const fs::path& dir, const char* name) {
    return HostCommand::FilePrintToText((dir / name).string(), Env("LINTOR_TEST_PRINTER"), "d",
                                        "p");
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
                    "four quoted values"},
        // A header mentioned in the text, a header with nothing of a document behind it, and
        // one further in than readers look: none opens as a PDF document.
        RefusalCase{"MentionsTheHeader",
                    [](const fs::path& d) { return PrintOf(d, "mentions.pdf"); },
                    "it is not a PDF document."},
        RefusalCase{"ScriptWritingAHeader",
                    [](const fs::path& d) { return PrintOf(d, "script.pdf"); },
                    "it is not a PDF document."},
        RefusalCase{"HeaderOnly", [](const fs::path& d) { return PrintOf(d, "header only.pdf"); },
                    "it is not a PDF document."},
        RefusalCase{"HeaderBeyond1024Bytes",
                    [](const fs::path& d) { return PrintOf(d, "far header.pdf"); },
                    "it is not a PDF document."},
        // Special files are refused at once; a FIFO with no writer does not hold the host.
        RefusalCase{"Fifo", [](const fs::path& d) { return PrintOf(d, "fifo.pdf"); },
                    "it is not a regular file."},
        RefusalCase{"LinkToDevZero", [](const fs::path& d) { return PrintOf(d, "zero.pdf"); },
                    "it is not a regular file."},
        RefusalCase{"Folder", [](const fs::path& d) { return PrintOf(d, ""); },
                    "it is not a regular file."},
        // A name that only begins like a command's, or no name at all, is no command.
        RefusalCase{"PrefixOfFilePrintTo",
                    [](const fs::path& d) {
                        std::string text = PrintOf(d, "ok.pdf");
                        return text.replace(0, 12, "[FilePrint");
                    },
                    "Unknown command"},
        RefusalCase{"NoCommandName",
                    [](const fs::path& d) {
                        std::string text = PrintOf(d, "ok.pdf");
                        return text.replace(0, 12, "[");
                    },
                    "Unknown command"},
        RefusalCase{"PrefixOfAppExit", [](const fs::path&) { return std::string("[App()]"); },
                    "Unknown command"}),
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

// Bytes before the header are allowed, as readers allow them.
TEST_F(HostServerTest, APdfWithBytesBeforeItsHeaderIsPrinted) {
    std::string pdf = (dir_ / "with preamble.pdf").string();
    std::string bytes = "preamble of a mail gateway\r\n" +
                        SamplePdf::Make("host " + std::to_string(getpid()) + " after preamble");
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, bytes));
    EXPECT_EQ(Execute(HostCommand::FilePrintToText(pdf, Env("LINTOR_TEST_PRINTER"), "d", "p")),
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

// Sets an environment variable for the programs a test starts, and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = old ? old : "";
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// The session ends (its bus goes away): the host ends too instead of running on unreachable.
TEST(HostLifetime, EndsWhenItsSessionBusGoesAway) {
    TestFiles::TempDir dir;
    const std::string address = "unix:path=" + dir.File("bus");
    ChildProcess bus = SpawnProcess(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
        SpawnOptions{.error_file = dir.File("bus.err")});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.File("bus")); }, 10s))
        << TestFiles::ReadAll(dir.File("bus.err"));
    ChildProcess host;
    {
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
        host = SpawnProcess({kHost}, SpawnOptions{.error_file = dir.File("host.err")});
    }
    // Serving on that bus: the host's name is taken there.
    bool serving = false;
    {
        QDBusConnection own = QDBusConnection::connectToBus(QString::fromStdString(address),
                                                            QStringLiteral("lifetime-test"));
        serving = WaitFor(
            [&] {
                return own.interface() && own.interface()
                                              ->isServiceRegistered(QString::fromStdString(
                                                  Conversation::BusName("acroview")))
                                              .value();
            },
            15s);
        QDBusConnection::disconnectFromBus(QStringLiteral("lifetime-test"));
    }
    ASSERT_TRUE(serving) << TestFiles::ReadAll(dir.File("host.err"));
    bus.Terminate();
    const bool ended = host.Wait(10000);
    EXPECT_TRUE(ended) << "the host runs on without its bus";
    if (!ended)
        host.Terminate();
    EXPECT_NE(TestFiles::ReadAll(dir.File("host.err")).find("the session bus has gone"),
              std::string::npos);
}

// Where the print system hangs: stopped before the host's first request, or silent from the
// document's upload on, once the job exists (the job must then be withdrawn).
enum class Hang { SchedulerStopped, UploadHeld };
const char* NameOf(Hang hang) {
    return hang == Hang::SchedulerStopped ? "SchedulerStopped" : "UploadHeld";
}
void PrintTo(Hang hang, std::ostream* os) {
    *os << NameOf(hang);
}

class HostStalledPrintSystem : public ::testing::TestWithParam<Hang> {};

// A print system that hangs: the host gives the copy up before the print handler would, and
// withdraws it, so it never prints when the print system comes back; a retry prints it once.
TEST_P(HostStalledPrintSystem, GivesUpInItsOwnTimeAndTheRetryPrintsOnce) {
    ASSERT_TRUE(WaitFor([] { return !ServiceAnswers(); }, 10s))
        << "another program already serves acroview: " << OwnerText();
    TestFiles::TempDir dir;
    TestFiles::PrivateCups cups(dir.Path() / "cups");
    ASSERT_TRUE(cups.Started()) << cups.StartError();
    TestFiles::StallingIppProxy proxy(cups.Server(), dir.File("proxy.sock"));
    ASSERT_TRUE(proxy.Listening());
    const bool held = GetParam() == Hang::UploadHeld;
    ChildProcess host;
    {
        ScopedEnv server("CUPS_SERVER", held ? proxy.Socket() : cups.Server());
        ScopedEnv timeout("LINTOR_PRINT_TIMEOUT", "3");
        host = SpawnProcess({kHost});
    }
    ASSERT_TRUE(WaitFor([] { return ServiceAnswers(); }, 15s));
    Conversation::Client client;
    client.Initiate("acroview", "control");
    const std::string pdf = dir.File("stalled.pdf");
    const std::string bytes = SamplePdf::Make("host " + std::to_string(getpid()) + " stalled");
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, bytes));
    const std::string command = HostCommand::FilePrintToText(pdf, cups.Queue(), "d", "p");

    if (!held)
        cups.Stall();
    const auto start = std::chrono::steady_clock::now();
    int32_t number = 0;
    std::string text;
    try {
        client.Execute(command, kTimeoutMs);
    } catch (const RuntimeError& e) {
        number = e.number;
        text = e.description;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (held) {
        EXPECT_TRUE(proxy.Holding()) << "the upload was never held";
        proxy.Release();
    } else {
        cups.Resume();
    }
    EXPECT_EQ(number, PlatformError::PartnerRefused);
    EXPECT_NE(text.find("did not answer within 3 seconds"), std::string::npos)
        << text << "\n"
        << TestFiles::ReadAll(dir.Path() / "cups/cups/log/error_log");
    EXPECT_LT(took, 20s);
    // What the print system had been sent is not printed once it runs again, and no job of it
    // is left waiting in the queue.
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1, 5s, cups.Spool()), 0);
    const TestFiles::ProgramRun pending = TestFiles::RunProgram(
        {"/bin/sh", "-c", "CUPS_SERVER=\"$1\" lpstat -W not-completed -o \"$2\" >&2", "lpstat",
         cups.Server(), cups.Queue()},
        dir.File("lpstat.out"));
    EXPECT_EQ(pending.exit_code, 0);
    EXPECT_EQ(pending.err, "") << "a job is left in the queue";

    EXPECT_NO_THROW(client.Execute(command, kTimeoutMs));
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1, 30s, cups.Spool()), 1)
        << TestFiles::ReadAll(dir.Path() / "cups/cups/log/error_log");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(PrinterSpool::CountJobs(bytes, cups.Spool()), 1) << "the copy printed twice";

    try {
        client.Execute("[AppExit()]", kTimeoutMs);
    } catch (const RuntimeError&) {
    }
    if (!host.Wait(10000))
        host.Terminate();
}

INSTANTIATE_TEST_SUITE_P(Hangs, HostStalledPrintSystem,
                         ::testing::Values(Hang::SchedulerStopped, Hang::UploadHeld),
                         [](const ::testing::TestParamInfo<Hang>& info) {
                             return std::string(NameOf(info.param));
                         });

} // namespace

int main(int argc, char** argv) {
    // Qt's bus layer wants an application object; no event loop runs here.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
