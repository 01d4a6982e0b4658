/*
 * Exercises `Printers` against a private CUPS server. The tests cover listing destinations and
 * their instances, finding the default, sending a file whose bytes must arrive at a recording
 * printer, the error text of each failure, and `QueueRefusal` on a server the test starts itself.
 * The fixture points `HOME` at a folder of its own and clears `PRINTER` and `LPDEST`, so only the
 * `lpoptions` a test writes can name a default. Each `Printers` call runs in a fresh thread, so
 * libcups reads the environment as the test has just set it. A test that needs another server, or
 * none, calls `cupsSetServer` inside that thread.
 */
#include "common/Error.h"
#include "common/Process.h"
#include "platform/Printers.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/PrivateCups.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/SamplePdf.h"
#include "tests/tools/TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives an empty string for an unset variable, so one `empty()` test covers both unset and empty.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// libcups keeps its settings (server, home folder) per thread, read when a thread first uses
// it: a fresh thread sees the environment as the test has set it.
void InFreshThread(const std::function<void()>& body) {
    // The thread is joined before return, so results captured by reference are ready afterwards.
    // An exception escaping `body` would end the process, so callers catch `RuntimeError` inside
    // `body`.
    std::thread t(body);
    t.join();
}

class PrintersTest : public ::testing::Test {
protected:
    // Two queues and the recording printer's spool folder must all be present. Otherwise the test
    // fails here and its body does not run.
    void SetUp() override {
        printer_ = Env("LINTOR_TEST_PRINTER");
        printer2_ = Env("LINTOR_TEST_PRINTER2");
        if (Env("CUPS_SERVER").empty() || printer_.empty() || printer2_.empty() ||
            PrinterSpool::Folder().empty())
            FAIL() << "The private CUPS server is not running: run the tests through "
                      "tests/services/run (scripts/test does).";
        // The process id and test name make the folder unique to this run and this test, so runs
        // side by side do not share files.
        dir_ = fs::temp_directory_path() /
               ("printers-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "home");
        // The user's own printer defaults must not leak into the tests.
        old_home_ = Env("HOME");
        // Setting `HOME` makes the test's own folder the place libcups looks for
        // `.cups/lpoptions`. `PRINTER` and `LPDEST` are cleared because either could override the
        // default the tests expect.
        setenv("HOME", (dir_ / "home").c_str(), 1);
        unsetenv("PRINTER");
        unsetenv("LPDEST");
    }
    void TearDown() override {
        setenv("HOME", old_home_.c_str(), 1);
        std::error_code ec;
        // The `error_code` overload does not throw, so a folder that cannot be removed never fails
        // the test.
        fs::remove_all(dir_, ec);
    }

    // Writes the user-level `lpoptions` inside the test's `HOME`. It must be called before the
    // fresh thread, because libcups reads the file when that thread first uses it.
    void WriteLpoptions(const std::string& text) {
        fs::create_directories(dir_ / "home/.cups");
        ASSERT_TRUE(SamplePdf::WriteFile((dir_ / "home/.cups/lpoptions").string(), text));
    }

    std::string printer_, printer2_, old_home_;
    fs::path dir_;
};

// In a `Printer`, `device` holds the destination's name and `port` its device URI. Both test
// queues send to the same local socket URI. The loop checks that the whole list is sorted by name
// without regard to case.
TEST_F(PrintersTest, ListHoldsTheTestQueuesInCupsOrderWithDriverAndDeviceUri) {
    std::vector<Printers::Printer> list;
    InFreshThread([&] { list = Printers::List(); });
    auto find = [&](const std::string& name) {
        return std::find_if(list.begin(), list.end(),
                            [&](const Printers::Printer& p) { return p.device == name; });
    };
    auto first = find(printer_);
    auto second = find(printer2_);
    ASSERT_NE(first, list.end());
    ASSERT_NE(second, list.end());
    // CUPS orders destinations by name.
    EXPECT_LT(first - list.begin(), second - list.begin());
    // `rfind(prefix, 0) == 0` tests that `port` begins with the prefix.
    EXPECT_EQ(first->port.rfind("socket://127.0.0.1:", 0), 0u) << first->port;
    EXPECT_EQ(first->port, second->port);
    EXPECT_FALSE(first->driver.empty());
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_LE(strcasecmp(list[i - 1].device.c_str(), list[i].device.c_str()), 0)
            << list[i - 1].device << " before " << list[i].device;
}

// An instance defined only in `lpoptions` must follow directly after its queue (`inst - base ==
// 1`) and carry the same device URI.
TEST_F(PrintersTest, ListNamesAnInstanceAfterItsQueue) {
    WriteLpoptions("Dest " + printer_ + "/draft copies=2\n");
    std::vector<Printers::Printer> list;
    InFreshThread([&] { list = Printers::List(); });
    std::vector<std::string> names;
    for (const auto& p : list)
        names.push_back(p.device);
    auto base = std::find(names.begin(), names.end(), printer_);
    auto inst = std::find(names.begin(), names.end(), printer_ + "/draft");
    ASSERT_NE(base, names.end());
    ASSERT_NE(inst, names.end()) << "the instance from lpoptions is missing";
    EXPECT_EQ(inst - base, 1);
    EXPECT_EQ(list[inst - names.begin()].port, list[base - names.begin()].port);
}

// Which destination is the default: the server's, the user's lpoptions, or $PRINTER.
struct DefaultCase {
    // Names the case; the parameterised tests' names are built from it.
    const char* what;
    bool lpoptions_names_second;
    bool env_names_second;
    bool expect_second;
};

class DefaultPrinterTest : public PrintersTest,
                           public ::testing::WithParamInterface<DefaultCase> {};

// The server's default is the first queue. A `Default` line in `lpoptions` or `$PRINTER` each move
// it to the second queue.
TEST_P(DefaultPrinterTest, GivesTheDefaultDestinationsThreeParts) {
    const DefaultCase& c = GetParam();
    if (c.lpoptions_names_second)
        WriteLpoptions("Default " + printer2_ + "\n");
    if (c.env_names_second)
        setenv("PRINTER", printer2_.c_str(), 1);
    // Each output starts as `x`, so a call that left an output untouched cannot pass.
    std::string device = "x", driver = "x", port = "x";
    std::vector<Printers::Printer> list;
    InFreshThread([&] {
        Printers::GetDefaultPrinter(device, driver, port);
        list = Printers::List();
    });
    // `PRINTER` is cleared at once, since `TearDown` restores only `HOME`.
    unsetenv("PRINTER");
    std::string expected = c.expect_second ? printer2_ : printer_;
    EXPECT_EQ(device, expected);
    // The same driver and port as the destination's entry in the list.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Printers::Printer& p) { return p.device == expected; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(driver, it->driver);
    EXPECT_EQ(port, it->port);
    EXPECT_FALSE(port.empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, DefaultPrinterTest,
                         ::testing::Values(DefaultCase{"server", false, false, false},
                                           DefaultCase{"lpoptions", true, false, true},
                                           DefaultCase{"environment", false, true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Pointing libcups at a socket that does not exist leaves no server. The three outputs must be
// emptied, the list that starts with one entry must come back empty, and printing must throw a
// text naming the unreachable print system.
TEST_F(PrintersTest, WithoutAServerThereIsNoPrinterAndPrintingSaysWhy) {
    std::string device = "x", driver = "x", port = "x";
    std::vector<Printers::Printer> list{{"x", "x", "x"}};
    std::string pdf = (dir_ / "a.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, SamplePdf::Make()));
    std::string error;
    InFreshThread([&] {
        cupsSetServer((dir_ / "no-such-server.sock").c_str());
        Printers::GetDefaultPrinter(device, driver, port);
        list = Printers::List();
        try {
            Printers::PrintFile(printer_, pdf, "t");
        } catch (const RuntimeError& e) {
            error = e.description;
        }
    });
    EXPECT_EQ(device, "");
    EXPECT_EQ(driver, "");
    EXPECT_EQ(port, "");
    EXPECT_TRUE(list.empty());
    EXPECT_NE(error.find("Cannot reach the print system"), std::string::npos) << error;
}

TEST_F(PrintersTest, PrintFileDeliversTheDocumentBytesToThePrinter) {
    // The process id in the document makes its bytes unique, so `WaitForJobs` counts only this
    // run's job. The file name has blanks to check that such a path is passed through intact.
    std::string bytes = SamplePdf::Make("printers " + std::to_string(getpid()) + " one");
    std::string pdf = (dir_ / "doc with blanks.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, bytes));
    int job = 0;
    InFreshThread([&] { job = Printers::PrintFile(printer_, pdf, "Printers test"); });
    EXPECT_GT(job, 0);
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1) << "no job with the document's bytes "
                                                         "arrived at the recording printer";
}

// `printer2_/proof` exists only in `lpoptions`. Its bytes must arrive at the recording printer,
// which shows the job went to the instance's queue.
TEST_F(PrintersTest, PrintFileToAnInstanceUsesItsQueue) {
    WriteLpoptions("Dest " + printer2_ + "/proof\n");
    std::string bytes = SamplePdf::Make("printers " + std::to_string(getpid()) + " instance");
    std::string pdf = (dir_ / "i.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, bytes));
    InFreshThread([&] { Printers::PrintFile(printer2_ + "/proof", pdf, "instance"); });
    EXPECT_EQ(PrinterSpool::WaitForJobs(bytes, 1), 1);
}

// Failures that must reach the caller as a clear text, with nothing printed.
struct FailureCase {
    const char* what;
    // The queue and file are built from the test's folder, which is only known once `SetUp` has
    // run.
    std::function<std::string(const fs::path& dir)> queue;
    std::function<std::string(const fs::path& dir)> file;
    const char* expected_text;
};

class PrintFileFailureTest : public PrintersTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PrintFileFailureTest, RaisesAClearError) {
    const FailureCase& c = GetParam();
    // Every case gets a readable `ok.pdf` and a folder named `folder.pdf`, so each case differs
    // only in the queue and file it picks.
    SamplePdf::WriteFile((dir_ / "ok.pdf").string(), SamplePdf::Make());
    fs::create_directories(dir_ / "folder.pdf");
    std::string queue = c.queue(dir_);
    std::string file = c.file(dir_);
    std::string text;
    InFreshThread([&] {
        try {
            Printers::PrintFile(queue, file, "t");
            text = "(no error)";
        } catch (const RuntimeError& e) {
            text = e.description;
            // Every failure carries a non-zero number as well as its text.
            EXPECT_NE(e.number, 0);
        }
    });
    // The expected text only has to appear somewhere in the message, not be all of it.
    EXPECT_NE(text.find(c.expected_text), std::string::npos) << text;
}

// The variable is read when a case runs, after `SetUp` has checked that it is set.
const auto kTestQueue = [](const fs::path&) { return Env("LINTOR_TEST_PRINTER"); };
const auto kOkFile = [](const fs::path& d) { return (d / "ok.pdf").string(); };

// The cases are an unknown queue, an instance of a known queue that no `lpoptions` defines, an
// empty name, a file that does not exist, and a folder given as the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintFileFailureTest,
    ::testing::Values(
        FailureCase{"UnknownQueue", [](const fs::path&) { return std::string("no-such-queue"); },
                    kOkFile, "Unknown printer 'no-such-queue'."},
        FailureCase{"UnknownInstance",
                    [](const fs::path&) { return Env("LINTOR_TEST_PRINTER") + "/nothing"; },
                    kOkFile, "Unknown printer"},
        FailureCase{"EmptyQueue", [](const fs::path&) { return std::string(); }, kOkFile,
                    "No printer was named."},
        FailureCase{"MissingFile", kTestQueue,
                    [](const fs::path& d) { return (d / "missing.pdf").string(); },
                    "Cannot read the file"},
        FailureCase{"Folder", kTestQueue,
                    [](const fs::path& d) { return (d / "folder.pdf").string(); },
                    "not a regular file"}),
    [](const auto& info) { return std::string(info.param.what); });

// A queue that exists but does not accept jobs: CUPS's refusal reaches the caller.
TEST_F(PrintersTest, ARefusedJobIsAnErrorWithCupsReason) {
    // The process id keeps the queue's name apart from one made by another run.
    std::string queue = "lintor-refusing-" + std::to_string(getpid());
    // Without -E a new queue is disabled and rejects jobs.
    ChildProcess add = SpawnProcess({"lpadmin", "-p", queue, "-v", "socket://127.0.0.1:9"});
    // Waits up to 30 seconds for `lpadmin`, and requires it to exit with status 0.
    ASSERT_TRUE(add.Wait(30000));
    ASSERT_EQ(add.ExitStatus(), 0);
    std::string pdf = (dir_ / "r.pdf").string();
    ASSERT_TRUE(SamplePdf::WriteFile(pdf, SamplePdf::Make()));
    std::string text;
    InFreshThread([&] {
        try {
            Printers::PrintFile(queue, pdf, "t");
        } catch (const RuntimeError& e) {
            text = e.description;
        }
    });
    // The queue is removed before the expectations, so it is gone even when one of them fails. The
    // removal's own result is not checked.
    ChildProcess remove = SpawnProcess({"lpadmin", "-x", queue});
    remove.Wait(30000);
    EXPECT_NE(text.find("The printer '" + queue + "' refused the job: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("not accepting jobs"), std::string::npos) << text;
}

// Why a job would not be taken, asked of a print server of the test's own: a queue that refuses
// jobs (and takes them again), a stopped queue (it still takes them, to print later), an unknown
// queue, no queue at all, and no server.
TEST_F(PrintersTest, QueueRefusalSaysWhyAJobWouldNotBeTaken) {
    // A server of the test's own lets the test reject, accept and disable a queue without touching
    // the shared test server.
    TestFiles::PrivateCups cups(dir_ / "cups");
    ASSERT_TRUE(cups.Started()) << cups.StartError();
    const std::string queue = cups.Queue();
    // Each call sets the server in a fresh thread, so one test can ask the private server and a
    // server that does not exist.
    const auto refusal = [&](const std::string& name, const std::string& server) {
        std::string why;
        InFreshThread([&] {
            cupsSetServer(server.c_str());
            why = Printers::QueueRefusal(name);
        });
        return why;
    };
    // `env` sets `CUPS_SERVER` for the admin tool only. The tool's error output is kept in a file
    // and shown when it exits non-zero.
    const auto admin = [&](const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"env", "CUPS_SERVER=" + cups.Server()};
        argv.insert(argv.end(), command.begin(), command.end());
        const std::string err = (dir_ / "admin.err").string();
        EXPECT_EQ(TestFiles::RunProgram(argv, err).exit_code, 0) << TestFiles::ReadAll(err);
    };
    // The order matters. The queue is accepted again before it is disabled, so the empty answer
    // after `cupsdisable` reflects the stopped state alone.
    EXPECT_EQ(refusal(queue, cups.Server()), "");
    admin({"cupsreject", "-r", "Out of toner", queue});
    const std::string refused = refusal(queue, cups.Server());
    // The refusal must begin with this text; the reason given to `cupsreject` may follow it.
    EXPECT_EQ(refused.rfind("The printer '" + queue + "' does not accept jobs", 0), 0u) << refused;
    admin({"cupsaccept", queue});
    EXPECT_EQ(refusal(queue, cups.Server()), "");
    admin({"cupsdisable", queue});
    EXPECT_EQ(refusal(queue, cups.Server()), "") << "a stopped queue holds its jobs";
    EXPECT_EQ(refusal("no-such-queue", cups.Server()), "Unknown printer 'no-such-queue'.");
    EXPECT_EQ(refusal("", cups.Server()), "No printer is set.");
    const std::string nowhere = (dir_ / "no-server.sock").string();
    EXPECT_EQ(refusal(queue, nowhere), "Cannot reach the print system (" + nowhere + ").");
}

} // namespace
