// The real `lintor` and its launcher on the command line: options it does not know refused with
// the usage and nothing made, --check on sound and faulty settings, --status and --check on a root
// folder that does not exist, a root folder with a blank; --check and --service with a printer
// that is not installed, without a default printer and with a print server nobody answers (a
// print server of the test's own), and as an ordinary user; the window started with such a
// printer: it does not end, and a stand-in printer is said in the log.
#include "common/DateTime.h"
#include "tests/lintor/DocumentTestSupport.h"
#include "tests/tools/PrivateCups.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"
#include "tests/tools/TestUser.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kLintor = doc_test::kBinDir + "lintor";
const std::string kHost = "http://127.0.0.1:9/te/servlet/VNServlet";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct Finished {
    int exit_code = -1;
    std::string out, err;
};

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("CUPS_SERVER").empty())
            FAIL() << "The private CUPS server is not running: run the tests through "
                      "tests/services/run (scripts/test does).";
        cwd_ = tmp_.File("cwd");
        fs::create_directories(cwd_);
        host_ = tmp_.File("pdfhost");
        TestFiles::WriteBytes(host_, "#!/bin/sh\n");
        ::chmod(host_.c_str(), 0755);
    }

    // A root folder with Lintor.ini holding the lines after a sound Host and AcrobatExe.
    std::string Root(const std::string& name, const std::string& lines = "",
                     mode_t mode = 0600) const {
        const std::string root = tmp_.File(name);
        fs::create_directories(root);
        const std::string ini = root + "/Lintor.ini";
        TestFiles::WriteBytes(ini, "[Settings]\r\nHost=" + kHost + "\r\nAcrobatExe=" + host_ +
                                       "\r\n" + lines);
        ::chmod(ini.c_str(), mode);
        return root;
    }

    // Runs the program to its end in the working folder, without a display; `env` goes before
    // it (NAME=VALUE), `prefix` before that (setpriv for another user).
    Finished Start(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& env = {},
                   const std::vector<std::string>& prefix = {},
                   const std::string& program = kLintor) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\" > out.txt",
                                 "sh", cwd_, "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(program);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const TestFiles::ProgramRun run = TestFiles::RunProgram(argv, tmp_.File("err"), 60000);
        EXPECT_TRUE(run.ended);
        Finished result{run.exit_code, TestFiles::ReadAll(fs::path(cwd_) / "out.txt"), run.err};
        fs::remove(fs::path(cwd_) / "out.txt");
        return result;
    }

    std::vector<std::string> CwdNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(cwd_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TestFiles::TempDir tmp_;
    std::string cwd_, host_;
};

const std::string kUsage = "Usage: lintor [ROOT_FOLDER]\n"
                           "       lintor --service [ROOT_FOLDER]\n"
                           "       lintor --status [--json] [ROOT_FOLDER]\n"
                           "       lintor --check [ROOT_FOLDER]\n"
                           "       lintor --help | --version\n"
                           "Try 'lintor --help' for more.\n";

TEST_F(CommandLineTest, EachCommandLineIsTakenOrRefusedAndARefusalMakesNothing) {
    const std::string good = Root("good");
    const std::string bad = Root("bad", "PollPeriod=5m\r\nPrinterNmae=lintor-test\r\n");
    const std::string blank = Root("my root");
    fs::create_directories(fs::path(cwd_) / "-dash");
    fs::copy_file(good + "/Lintor.ini", fs::path(cwd_) / "-dash" / "Lintor.ini");
    const std::string bad_ini = bad + "/Lintor.ini";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
        std::string err; // the whole of standard error
        std::string out; // the whole of standard output ("*": not compared)
    } cases[] = {
        {"UnknownOption", {"--verbose"}, 2, "lintor: unknown option '--verbose'\n" + kUsage, ""},
        {"UnknownFlagOfStatus",
         {"--status", "--jsn"},
         2,
         "lintor: unknown option '--jsn'\n" + kUsage,
         ""},
        // A flag goes with its one mode: alone it means the window, which does not take it.
        {"JsonWithoutStatus",
         {"--json"},
         2,
         "lintor: '--json' goes with '--status'\n" + kUsage,
         ""},
        {"JsonWithCheck",
         {"--check", "--json", good},
         2,
         "lintor: '--json' goes with '--status'\n" + kUsage,
         ""},
        {"JsonTakesNoValue",
         {"--status", "--json=yes", good},
         2,
         "lintor: unknown option '--json=yes'\n" + kUsage,
         ""},
        {"UnknownOptionAfterTheFolder",
         {good, "--verbose"},
         2,
         "lintor: unknown option '--verbose'\n" + kUsage,
         ""},
        {"ShortUnknownOption", {"-v"}, 2, "lintor: unknown option '-v'\n" + kUsage, ""},
        // A folder of that name does not make it a folder argument.
        {"FolderNamedLikeAnOption", {"-dash"}, 2, "lintor: unknown option '-dash'\n" + kUsage, ""},
        {"TwoModes",
         {"--service", "--status"},
         2,
         "lintor: '--service' and '--status' cannot be given together\n" + kUsage,
         ""},
        {"HelpWithAnUnknownOption",
         {"--help", "--verbose"},
         2,
         "lintor: unknown option '--verbose'\n" + kUsage,
         ""},
        {"VersionWithAFolder",
         {"--version", good},
         2,
         "lintor: '--version' takes no folder\n" + kUsage,
         ""},
        {"ToolkitOptionOutsideTheWindow",
         {"-style", "Fusion", "--check", good},
         2,
         "lintor: '-style' is an option of the window, not of '--check'\n" + kUsage,
         ""},
        {"ToolkitOptionWithoutItsValue",
         {"-style"},
         2,
         "lintor: '-style' needs a value\n" + kUsage,
         ""},
        {"CheckSound", {"--check", good}, 0, "", good + "/Lintor.ini: 0 errors, 0 warnings\n"},
        {"CheckFaulty",
         {"--check", bad},
         2,
         bad_ini + ": PollPeriod=5m: not a whole number of minutes (1-32767)\n" + bad_ini +
             ": PrinterNmae: unknown key; did you mean PrinterName?\n",
         bad_ini + ": 1 error, 1 warning\n"},
        {"CheckMissingFolder",
         {"--check", tmp_.File("nonexistent")},
         2,
         "lintor: the root folder '" + tmp_.File("nonexistent") + "' does not exist\n",
         ""},
        {"StatusMissingFolder",
         {"--status", tmp_.File("nonexistent")},
         2,
         "lintor: the root folder '" + tmp_.File("nonexistent") + "' does not exist\n",
         ""},
        {"CheckFolderWithABlank",
         {"--check", blank},
         0,
         "",
         blank + "/Lintor.ini: 0 errors, 0 warnings\n"},
        // A shell that split the path: the pieces are joined again.
        {"CheckFolderWithABlankSplit",
         {"--check", tmp_.File("my"), "root"},
         0,
         "",
         blank + "/Lintor.ini: 0 errors, 0 warnings\n"},
        {"StatusFolderWithABlank",
         {"--status", blank},
         3,
         "",
         "Root folder: " + blank + "\nAuto-print loop: not running\n"},
        {"CheckFolderNamedLikeAnOption",
         {"--check", "./-dash"},
         0,
         "",
         "./-dash/Lintor.ini: 0 errors, 0 warnings\n"},
    };
    const std::vector<std::string> before = CwdNames();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = Start(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
        // Nothing made: no folder for an argument, no temp, logs or lock in a root folder.
        EXPECT_EQ(CwdNames(), before);
        EXPECT_FALSE(fs::exists(tmp_.File("nonexistent")));
        for (const std::string& root : {good, bad, blank})
            for (const char* made : {"temp", "logs", "lintor.lock", "journal.db"})
                EXPECT_FALSE(fs::exists(fs::path(root) / made)) << root << "/" << made;
    }
}

// The launcher (the installed `lintor` command) hands every option it does not know to lintor
// and makes no folder for it, nor for --check and --status.
TEST_F(CommandLineTest, TheLauncherMakesNothingForAnOptionNorForCheckAndStatus) {
    const fs::path lib = tmp_.Path() / "prefix" / "lib" / "lintor";
    fs::create_directories(lib);
    fs::create_directories(tmp_.Path() / "prefix" / "share" / "lintor");
    fs::copy_file(std::string(LINTOR_SOURCE_DIR) + "/packaging/lintor-session",
                  lib / "lintor-session");
    fs::create_symlink(kLintor, lib / "lintor");
    TestFiles::WriteBytes(tmp_.Path() / "prefix" / "share" / "lintor" / "Lintor.ini.sample",
                          "[Settings]\r\n");
    const std::string launcher = (lib / "lintor-session").string();
    const std::string home = tmp_.File("home");
    fs::create_directories(home);
    const std::vector<std::string> env = {"HOME=" + home,
                                          "XDG_DATA_HOME=", "LINTOR_ROOT=" + tmp_.File("absent")};
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string err_start;
    } cases[] = {
        {{"--verbose"}, 2, "lintor: unknown option '--verbose'\n"},
        {{"--service", "--verbose"}, 2, "lintor: unknown option '--verbose'\n"},
        {{"--status", "--jsn"}, 2, "lintor: unknown option '--jsn'\n"},
        {{"-dash"}, 2, "lintor: unknown option '-dash'\n"},
        {{"--check"}, 2, "lintor: the root folder '" + tmp_.File("absent") + "' does not exist\n"},
        {{"--status"}, 2, "lintor: the root folder '" + tmp_.File("absent") + "' does not exist\n"},
        // The flag does not keep the launcher from picking the root folder.
        {{"--status", "--json"},
         2,
         "lintor: the root folder '" + tmp_.File("absent") + "' does not exist\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        const Finished run = Start(c.arguments, env, {}, launcher);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
        EXPECT_EQ(CwdNames(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(tmp_.File("absent")));
        EXPECT_FALSE(fs::exists(fs::path(home) / ".local"));
    }
    // --help still answers through it.
    const Finished help = Start({"--help"}, env, {}, launcher);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: lintor [ROOT_FOLDER]\n", 0), 0u) << help.out;
}

// ------------------------------------------------------------------------------------------
// The printer, against a print server of the test's own.

class PrinterCommandTest : public CommandLineTest {
protected:
    void SetUp() override {
        CommandLineTest::SetUp();
        cups_ = std::make_unique<TestFiles::PrivateCups>(tmp_.Path() / "cups");
        if (!cups_->Started())
            FAIL() << "no print server of the test's own: " << cups_->StartError();
    }
    // The environment's part for `env`: the print server, no default printer of the user's.
    std::vector<std::string> PrintEnv(const std::string& server = "") const {
        return {"-u",
                "PRINTER",
                "-u",
                "LPDEST",
                "CUPS_SERVER=" + (server.empty() ? cups_->Server() : server),
                "HOME=" + tmp_.File("home")};
    }
    bool Admin(const std::vector<std::string>& argv) {
        std::vector<std::string> full = {"/usr/bin/env", "CUPS_SERVER=" + cups_->Server()};
        full.insert(full.end(), argv.begin(), argv.end());
        return TestFiles::RunProgram(full, tmp_.File("admin.err")).exit_code == 0;
    }
    static std::string LogOf(const std::string& root) {
        return TestFiles::ReadAll(fs::path(root) / "logs" /
                                  ("LINTR-" + DateTime::Now().ToDayStamp() + ".log"));
    }
    std::unique_ptr<TestFiles::PrivateCups> cups_;
};

// --check and --service refuse what the window would print elsewhere: a printer that is not
// installed (the installed ones named), none named without a default printer, and a print
// server nobody answers (named). The service says it on standard error and in its log.
TEST_F(PrinterCommandTest, CheckAndServiceRefuseAPrinterTheyCannotPrintOn) {
    const std::string nobody = tmp_.File("nobody-listens.sock");
    struct Case {
        const char* name;
        std::string printer_line; // PrinterName's line in Lintor.ini
        std::string server;       // empty: the test's own
        bool drop_default;
        std::string problem; // after "FILE: "
    };
    const Case cases[] = {
        {"Misspelt", "PrinterName=Ofice_Laser\r\n", "", false,
         "PrinterName=Ofice_Laser: not an installed printer; installed: lintor-test, "
         "lintor-test-2"},
        {"Unreachable", "PrinterName=lintor-test\r\n", nobody, false,
         "PrinterName=lintor-test: cannot reach the print system (" + nobody + ")"},
        {"NoDefault", "", "", true,
         "PrinterName: no printer named, and the print system has no default printer; "
         "installed: lintor-test-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.drop_default) {
            ASSERT_TRUE(Admin({"lpadmin", "-x", "lintor-test"}));
        }
        const std::string root = Root(std::string("root-") + c.name, c.printer_line);
        const std::string line = root + "/Lintor.ini: " + c.problem;

        const Finished check = Start({"--check", root}, PrintEnv(c.server));
        EXPECT_EQ(check.exit_code, 2);
        EXPECT_EQ(check.err, line + "\n");
        EXPECT_EQ(check.out, root + "/Lintor.ini: 1 error, 0 warnings\n");

        const Finished service = Start({"--service", root}, PrintEnv(c.server));
        EXPECT_EQ(service.exit_code, 2);
        EXPECT_NE(service.err.find("Error: " + line + "\n"), std::string::npos) << service.err;
        EXPECT_NE(service.err.find("Not started: Lintor.ini has errors.\n"), std::string::npos)
            << service.err;
        const std::string log = LogOf(root);
        EXPECT_NE(log.find(" - Error: " + line + "\r\n"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(root + "/lintor.lock"));
    }
}

// The print station's sound start is not held up: --check passes what --service takes.
TEST_F(PrinterCommandTest, ANamedInstalledPrinterPassesWithOrWithoutADefault) {
    ASSERT_TRUE(Admin({"lpadmin", "-x", "lintor-test"}));
    const std::string root = Root("root", "PrinterName=lintor-test-2\r\n");
    const Finished check = Start({"--check", root}, PrintEnv());
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.err, "");
}

// An ordinary user: a Lintor.ini it may not read is an error; its own that others can read,
// holding a password, a warning.
TEST_F(CommandLineTest, CheckAsAnOrdinaryUser) {
    const auto user = TestFiles::OrdinaryUser();
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: no ordinary user";
    ASSERT_TRUE(user) << "the test services' user is missing";
    ::chmod(tmp_.Path().c_str(), 0755);
    ::chmod(cwd_.c_str(), 0777);
    const std::string theirs = Root("theirs", "LoginPwd=secret\r\n", 0600);
    const std::string own = Root("own", "LoginPwd=secret\r\n", 0644);
    ASSERT_EQ(::chown((own + "/Lintor.ini").c_str(), user->uid, user->gid), 0);

    const Finished refused = Start({"--check", theirs}, {}, TestFiles::AsUser(*user, {}));
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err, theirs + "/Lintor.ini: cannot be read (missing, or not a regular file "
                                    "the program may read)\n");

    const Finished warned = Start({"--check", own}, {}, TestFiles::AsUser(*user, {}));
    EXPECT_EQ(warned.exit_code, 0) << warned.err;
    EXPECT_EQ(warned.err, own +
                              "/Lintor.ini: holds LoginPwd, and others can read it (mode "
                              "0644): chmod 600 " +
                              own + "/Lintor.ini\n");
    EXPECT_EQ(warned.out, own + "/Lintor.ini: 0 errors, 1 warning\n");
}

// The window keeps going: without a default printer it shows the problem and opens Options
// (where it waits, until the stop request); with a PrinterName not installed it prints on the
// default printer and says so once.
TEST_F(PrinterCommandTest, TheWindowStartsWithAPrinterProblemAndSaysIt) {
    const struct {
        const char* name;
        std::string printer_line;
        bool drop_default;
        std::string said;     // a line of the log
        std::string not_said; // never in the log
    } cases[] = {
        {"StandIn", "PrinterName=Ofice_Laser\r\n", false,
         " - Printer 'Ofice_Laser' is not installed; printing on the default printer "
         "'lintor-test'\r\n",
         "Error:"},
        {"NoDefault", "", true,
         " - Error: %ROOT%/Lintor.ini: PrinterName: no printer named, and the print system has "
         "no default printer; installed: lintor-test-2\r\n",
         "is not installed; printing on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.drop_default) {
            ASSERT_TRUE(Admin({"lpadmin", "-x", "lintor-test"}));
        }
        const std::string root =
            Root(std::string("window-") + c.name, "PollPeriod=5\r\n" + c.printer_line);
        for (const char* handler : {"carrow", "pagrin"})
            fs::create_symlink(doc_test::kBinDir + handler, fs::path(root) / handler);
        std::vector<std::string> argv = {"/usr/bin/env"};
        const std::vector<std::string> env = PrintEnv();
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {"QT_QPA_PLATFORM=offscreen", kLintor, root});
        ChildProcess lintor =
            SpawnProcess(argv, SpawnOptions{.error_file = tmp_.File("window.err")});
        std::string said = c.said;
        if (const size_t at = said.find("%ROOT%"); at != std::string::npos)
            said.replace(at, 6, root);
        const bool logged =
            WaitFor([&] { return LogOf(root).find(said) != std::string::npos; }, 30s);
        // Still running: the start did not end at the printer.
        const bool running = lintor.IsRunning();
        ::kill(lintor.Pid(), SIGTERM);
        const bool ended = lintor.Wait(20000);
        if (!ended)
            lintor.Terminate(500);
        const std::string log = LogOf(root);
        EXPECT_TRUE(logged) << log << TestFiles::ReadAll(tmp_.File("window.err"));
        EXPECT_TRUE(running);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(lintor.ExitStatus()));
        EXPECT_EQ(WEXITSTATUS(lintor.ExitStatus()), 0);
        // Said once.
        EXPECT_EQ(log.find(said), log.rfind(said)) << log;
        EXPECT_EQ(log.find(c.not_said), std::string::npos) << log;
    }
}

} // namespace
