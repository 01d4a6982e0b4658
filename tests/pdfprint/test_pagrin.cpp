// pagrin as a real process: against a stand-in partner that records the commands it receives,
// and end to end against the real PDF host and the private CUPS server, checking what arrived
// at the recording printer.
#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "platform/MInfRegistry.h"
#include "platform/Printers.h"
#include "tests/pdfprint/BusTestSupport.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/SamplePdf.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// SetUp unsets LINTOR_PEER_SERVICE, so the peer serves this default name. The tests expect pagrin
// to talk to the same service.
const std::string kService = "acroview";
const std::string kPagrin = std::string(LINTOR_BIN_DIR) + "/pagrin";
const std::string kPdfHost = std::string(LINTOR_BIN_DIR) + "/pdfhost";
const std::string kPeer = std::string(LINTOR_TEST_BIN_DIR) + "/conversation_peer";

using Keys = std::vector<std::pair<std::string, std::string>>;

// Fixture for pagrin as a separate process. Each test gets a temporary folder with its own
// registry path, peer log and starts log. SetUp and TearDown both end whatever owns kService, so a
// host left running by one test is never used by the next.
class PagrinTest : public ::testing::Test {
protected:
    void SetUp() override {
        BusTest::EnsureApp();
        if (!BusTest::HaveSessionBus())
            GTEST_SKIP() << "no session bus (run through tests/services/run)";
        // Clears any host left serving, for example by a test that keeps its host running.
        BusTest::StopService(kService);
        // Nothing registered unless a test registers it.
        registry_ = dir_.Path() / "registry.reg";
        ::setenv("LINTOR_REGISTRY", registry_.c_str(), 1);
        peer_log_ = dir_.Path() / "peer.log";
        starts_log_ = dir_.Path() / "starts.log";
        ::setenv("LINTOR_PEER_LOG", peer_log_.c_str(), 1);
        ::setenv("LINTOR_PEER_MODE", "ok", 1);
        ::unsetenv("LINTOR_PEER_SERVICE");
    }
    void TearDown() override {
        BusTest::StopService(kService);
        // host_ is held only when StartHost spawned it. StopService has normally ended it already.
        if (host_.Held())
            host_.Terminate();
        ::unsetenv("LINTOR_REGISTRY");
    }

    // An executable that notes each start in starts.log, waits delay_s seconds and becomes the
    // given host. It lives in a folder with a blank in its name.
    std::string Launcher(const std::string& host, int delay_s = 0) {
        // The folder and file names contain blanks, so a host path is used only if pagrin passes
        // it as one argument.
        const fs::path dir = dir_.Path() / "host bin";
        fs::create_directories(dir);
        const fs::path path = dir / "start host";
        std::ofstream out(path);
        // Every launch, whether by the test or by pagrin, appends one "start" line, which Starts
        // counts.
        out << "#!/bin/sh\necho start >> '" << starts_log_.string() << "'\n";
        if (delay_s > 0)
            out << "sleep " << delay_s << "\n";
        // exec replaces the shell with the host, so the process the test holds is the host itself
        // and its end can be awaited.
        out << "exec '" << host << "'\n";
        out.close();
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    // A missing log reads as no lines, so no launch counts as 0.
    int Starts() { return static_cast<int>(BusTest::ReadLines(starts_log_).size()); }

    // Starts a host from the test (held, so its end can be seen) and waits until it serves.
    void StartHost(const std::string& host) {
        host_ = SpawnProcess({Launcher(host)});
        ASSERT_TRUE(BusTest::WaitForService(kService)) << "the host did not come up";
    }

    // Writes a [Params] section with CRLF line ends, keys in the given order. Binary mode keeps
    // each "\r\n" as written.
    std::string WriteJob(const std::string& name, const Keys& keys) {
        const fs::path path = dir_.Path() / name;
        std::ofstream out(path, std::ios::binary);
        out << "[Params]\r\n";
        for (const auto& [k, v] : keys)
            out << k << "=" << v << "\r\n";
        return path.string();
    }
    // The program path becomes the first argument, and standard error is collected in pagrin.err.
    TestFiles::ProgramRun RunPagrin(std::vector<std::string> args) {
        args.insert(args.begin(), kPagrin);
        return TestFiles::RunProgram(args, dir_.File("pagrin.err"), 120000);
    }
    // Runs pagrin with the given working folder, its standard output kept in out.txt there.
    TestFiles::ProgramRun RunPagrinIn(const fs::path& folder, std::vector<std::string> args) {
        // In the shell script $0 is "sh" and $1 is the folder. After cd and shift, "$@" is pagrin
        // and its arguments, so {"--help"} runs pagrin --help inside the folder with its output in
        // out.txt.
        args.insert(args.begin(), {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\" > out.txt",
                                   "sh", folder.string(), kPagrin});
        return TestFiles::RunProgram(args, dir_.File("pagrin.err"), 120000);
    }
    // The work file's lines after the section line.
    std::vector<std::string> Work(const std::string& work_name = "job.work") {
        // pagrin writes the work file beside the job file. ReadLines drops the carriage returns,
        // and the section line is removed so tests compare only keys.
        auto lines = BusTest::ReadLines(dir_.Path() / work_name);
        if (!lines.empty() && lines.front() == "[Params]")
            lines.erase(lines.begin());
        return lines;
    }
    // The commands the peer logged, in order, without the "EXEC " prefix.
    std::vector<std::string> PeerCommands() {
        std::vector<std::string> commands;
        for (const std::string& line : BusTest::ReadLines(peer_log_))
            if (line.rfind("EXEC ", 0) == 0)
                commands.push_back(line.substr(5));
        return commands;
    }

    TestFiles::TempDir dir_;
    fs::path registry_;
    fs::path peer_log_;
    fs::path starts_log_;
    ChildProcess host_;
};

// ------------------------------------------------------------------------------------------
// What pagrin sends, against the stand-in partner

TEST_F(PagrinTest, SendsOnePrintCommandPerCopyThenAppExit) {
    // The test starts the peer itself through the launcher. AcrobatPath points nowhere, so a
    // second start by pagrin could not succeed.
    StartHost(kPeer);
    const std::string job = WriteJob("job.in", {{"PdfFileName", "/tmp/my docs/say \"hi\".pdf"},
                                                {"PrinterName", "Office \"2\""},
                                                {"PrinterDriver", "cups"},
                                                {"PrinterPort", "socket://127.0.0.1:9"},
                                                {"Copies", "3"},
                                                {"AcrobatPath", "/nowhere/never-started"},
                                                {"AcrobatCloseWhenFinish", "True"}});
    const auto run = RunPagrin({job});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    // Copies=3 and AcrobatCloseWhenFinish=True must give exactly three print commands and then
    // AppExit. The value 'say "hi"' travels as 'say ""hi""'.
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    // Quotes inside a value are doubled; each command ends in one blank.
    const std::string print =
        "[FilePrintTo(\"/tmp/my docs/say \"\"hi\"\".pdf\", \"Office \"\"2\"\"\", "
        "\"cups\", \"socket://127.0.0.1:9\")] ";
    EXPECT_EQ(PeerCommands(), (std::vector<std::string>{print, print, print, "[AppExit()]"}));
    // The peer quits after acknowledging AppExit, so the held host process ends.
    EXPECT_TRUE(host_.Wait(10000)) << "the partner was asked to exit";
    EXPECT_EQ(Starts(), 1) << "the running partner was used";
}

TEST_F(PagrinTest, RefusedCopyStopsTheJobWith285) {
    ::setenv("LINTOR_PEER_MODE", "refuse-after:1", 1);
    StartHost(kPeer);
    const std::string job = WriteJob("job.in", {{"PdfFileName", "/tmp/x.pdf"},
                                                {"PrinterName", "p"},
                                                {"PrinterDriver", "d"},
                                                {"PrinterPort", "o"},
                                                {"Copies", "3"},
                                                {"AcrobatPath", "/nowhere/never-started"},
                                                {"AcrobatCloseWhenFinish", "True"}});
    const auto run = RunPagrin({job});
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(Work(), (std::vector<std::string>{"Status=ERROR", "ErrorNo=285",
                                                "ErrorSrc=[Pagrin:MainMod:Main]Pagrin",
                                                "ErrorDesc=Refused after 1"}));
    // The refusal ends the job: no third copy and no AppExit follow.
    EXPECT_EQ(PeerCommands().size(), 2u)
        << "the first copy went, the second was refused, no more followed";
    EXPECT_TRUE(BusTest::ServiceAnswers(kService)) << "a failed job does not close the host";
}

// The bus's own monitor (dbus-monitor) writing every method call made to the bus into a file,
// from its construction to its end.
class BusCallMonitor {
public:
    // Spawns the bus's monitor with a match rule for method calls sent to the bus daemon itself,
    // writing its text output to the given file.
    explicit BusCallMonitor(const std::string& file) : file_(file) {
        monitor_ = SpawnProcess(
            {"dbus-monitor", "--session", "type='method_call',destination='org.freedesktop.DBus'"},
            SpawnOptions{.output_file = file});
        // It tells of becoming a monitor (its name lost) before it reports anything.
        ready_ = BusTest::WaitFor(
            [&] { return TestFiles::ReadAll(file_).find("member=NameLost") != std::string::npos; },
            10s);
    }
    ~BusCallMonitor() { monitor_.Terminate(500); }
    bool Ready() const { return ready_; }
    // The questions about who owns the name (GetNameOwner, NameHasOwner) seen so far.
    int OwnerQuestions(const std::string& name) const {
        std::istringstream lines(TestFiles::ReadAll(file_));
        int count = 0;
        bool question = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("method call ", 0) == 0)
                question = line.find("member=GetNameOwner") != std::string::npos ||
                           line.find("member=NameHasOwner") != std::string::npos;
            else if (question && line.find("string \"" + name + "\"") != std::string::npos)
                ++count;
        }
        return count;
    }

private:
    std::string file_;
    ChildProcess monitor_;
    bool ready_ = false;
};

// A host that takes two seconds to serve is waited for by the bus's word that its name has an
// owner: pagrin asks who owns the name a fixed few times, however long the start takes.
TEST_F(PagrinTest, HostSlowToAnswerIsWaitedFor) {
    // AcrobatPath holds the launcher path in double quotes, with blanks inside. The launcher
    // sleeps two seconds before it becomes the peer, and SetUp left no host running, so pagrin
    // must start it and wait.
    const std::string job = WriteJob("job.in", {{"PdfFileName", "/tmp/x.pdf"},
                                                {"PrinterName", "p"},
                                                {"PrinterDriver", "d"},
                                                {"PrinterPort", "o"},
                                                {"AcrobatPath", "\"" + Launcher(kPeer, 2) + "\""}});
    // The monitor runs before pagrin, so every ownership question pagrin asks is recorded.
    BusCallMonitor monitor(dir_.File("bus-calls.txt"));
    ASSERT_TRUE(monitor.Ready()) << TestFiles::ReadAll(dir_.File("bus-calls.txt"));
    const auto run = RunPagrin({job});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(PeerCommands().size(), 1u);
    // Before the start, once the watch is on the bus, and the opening: no asking in a loop.
    EXPECT_LE(monitor.OwnerQuestions(Conversation::BusName(kService)), 3)
        << TestFiles::ReadAll(dir_.File("bus-calls.txt"));
}

// A host path that cannot serve, and the error number pagrin must report for it.
struct HostFailure {
    const char* name;
    std::string acrobat_path;
    int32_t error_no;
};
// Lets gtest print the parameter by its name.
void PrintTo(const HostFailure& c, std::ostream* os) {
    *os << c.name;
}

class PagrinHostFailureTest : public PagrinTest,
                              public ::testing::WithParamInterface<HostFailure> {};

// Nothing serves the name. pagrin must notice the host ending or failing to start, and finish
// within 15 s instead of waiting out its whole limit. ErrorDesc is not compared.
TEST_P(PagrinHostFailureTest, IsReportedWithoutWaitingInVain) {
    const std::string job = WriteJob("job.in", {{"PdfFileName", "/tmp/x.pdf"},
                                                {"PrinterName", "p"},
                                                {"PrinterDriver", "d"},
                                                {"PrinterPort", "o"},
                                                {"AcrobatPath", GetParam().acrobat_path}});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunPagrin({job}).ended);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    const auto work = Work();
    ASSERT_EQ(work.size(), 4u);
    EXPECT_EQ(work[0], "Status=ERROR");
    EXPECT_EQ(work[1], "ErrorNo=" + std::to_string(GetParam().error_no));
    EXPECT_EQ(work[2], "ErrorSrc=[Pagrin:MainMod:Main]Pagrin");
}

// The third argument makes each case's name part of the test name.
INSTANTIATE_TEST_SUITE_P(Cases, PagrinHostFailureTest,
                         ::testing::Values(HostFailure{"EndsWithoutServing", "/bin/true", 282},
                                           HostFailure{"ProgramMissing", "/nowhere/pdfhost", 53}),
                         [](const auto& info) { return std::string(info.param.name); });

// The job checks, in order; none of them reaches the bus.
struct JobCheck {
    // Cases from the job file checks. When they are not overridden, the error is 10001 with a
    // source written without brackets.
    const char* name;
    Keys keys;
    std::string desc;
    int32_t error_no = 10001;
    std::string error_src = "Pagrin:MainMod:GetInputSettings";
};
void PrintTo(const JobCheck& c, std::ostream* os) {
    *os << c.name;
}

class PagrinJobCheckTest : public PagrinTest, public ::testing::WithParamInterface<JobCheck> {};

// The test's own host is running, so a conversation would be possible. An empty peer log and a
// single start show the check failed before pagrin reached the bus.
TEST_P(PagrinJobCheckTest, FailsBeforeAnyConversation) {
    StartHost(kPeer);
    Keys keys = GetParam().keys;
    const std::string job = WriteJob("job.in", keys);
    ASSERT_TRUE(RunPagrin({job}).ended);
    EXPECT_EQ(Work(), (std::vector<std::string>{
                          "Status=ERROR", "ErrorNo=" + std::to_string(GetParam().error_no),
                          "ErrorSrc=" + GetParam().error_src, "ErrorDesc=" + GetParam().desc}));
    EXPECT_TRUE(PeerCommands().empty());
    EXPECT_EQ(Starts(), 1) << "only the test's own host was started";
}

// A job with every required key. Its AcrobatPath is never started, because each case fails before
// any start.
const Keys kFullJob = {{"PdfFileName", "/tmp/x.pdf"},
                       {"PrinterName", "p"},
                       {"PrinterDriver", "d"},
                       {"PrinterPort", "o"},
                       {"AcrobatPath", "/x"}};
// Returns the full job with one key appended after the others.
Keys With(const std::string& key, const std::string& value) {
    Keys keys = kFullJob;
    keys.push_back({key, value});
    return keys;
}
// Drops the key, or with keep_empty replaces its value with three blanks. PrinterPortBlank uses
// this to show that a blank value counts as missing.
Keys Without(const std::string& key, bool keep_empty = false) {
    Keys keys;
    for (const auto& kv : kFullJob) {
        if (kv.first != key)
            keys.push_back(kv);
        else if (keep_empty)
            keys.push_back({key, "   "});
    }
    return keys;
}

// FirstMissingCounts leaves four keys out, and only the first in check order, PdfFileName, is
// reported. NoHostAnywhere has no AcrobatPath and an empty registry. CopiesOverflow has its own
// number and a bracketed source.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagrinJobCheckTest,
    ::testing::Values(
        JobCheck{"PdfFileName", Without("PdfFileName"), "PdfFileName is required."},
        JobCheck{"PrinterName", Without("PrinterName"), "PrinterName is required."},
        JobCheck{"PrinterDriver", Without("PrinterDriver"), "PrinterDriver is required."},
        JobCheck{"PrinterPortMissing", Without("PrinterPort"), "PrinterPort is required."},
        JobCheck{"PrinterPortBlank", Without("PrinterPort", true), "PrinterPort is required."},
        JobCheck{"FirstMissingCounts", {{"AcrobatPath", "/x"}}, "PdfFileName is required."},
        JobCheck{"NoHostAnywhere", Without("AcrobatPath"), "Acrobat Reader EXE Path is required."},
        // A number of copies beyond 32 bits is the conversion's overflow, not one copy.
        JobCheck{"CopiesOverflow", With("Copies", "99999999999"), "Overflow", 6,
                 "[Pagrin:MainMod:GetInputSettings]Pagrin"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no arguments the message goes only to standard error. The temporary folder must hold
// nothing but pagrin.err: no work file and no registry.
TEST_F(PagrinTest, EmptyCommandLineGoesToStandardError) {
    const auto run = RunPagrin({});
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("Command line parameter is required."), std::string::npos) << run.err;
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().filename(), "pagrin.err") << "nothing else is written";
}

// The job is missing, so no work file is made for it.
TEST_F(PagrinTest, MissingJobFileGoesToStandardError) {
    const std::string job = (dir_.Path() / "gone.in").string();
    const auto run = RunPagrin({job});
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("Cannot find Input file '" + job + "'."), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_.Path() / "gone.work"));
}

// The arguments are joined with single blanks: "my", "" and "job.1.in" give "my  job.1.in", with
// two blanks. The work name keeps everything before the first dot, so it is "my  job.work".
TEST_F(PagrinTest, JobPathIsTheWholeCommandLineAndWorkNameEndsAtFirstDot) {
    StartHost(kPeer);
    WriteJob("my  job.1.in", kFullJob);
    const std::string folder = dir_.Path().string();
    ASSERT_TRUE(RunPagrin({folder + "/my", "", "job.1.in"}).ended);
    EXPECT_EQ(Work("my  job.work"), std::vector<std::string>{"Status=FINISH"});
}

// The partner leaving while pagrin prints is the partner gone (282), whether it dies while it
// works on a copy or ends (as on another job's AppExit) between two copies; pagrin ends at once.
struct PartnerLeaves {
    // How the partner leaves: its peer mode, and whether the test kills it during the first copy.
    const char* name;
    const char* mode;
    bool kill_during_first_copy;
};
void PrintTo(const PartnerLeaves& c, std::ostream* os) {
    *os << c.name;
}

class PagrinPartnerLeavesTest : public PagrinTest,
                                public ::testing::WithParamInterface<PartnerLeaves> {};

// The peer's mode comes from the environment, so it is set before StartHost.
TEST_P(PagrinPartnerLeavesTest, Is282) {
    ::setenv("LINTOR_PEER_MODE", GetParam().mode, 1);
    StartHost(kPeer);
    // The owner's pid is read from the bus. That is the process the kill case ends.
    const pid_t peer = BusTest::OwnerPid(kService);
    Keys job = kFullJob;
    // Enough copies that the partner has surely gone before the last.
    job.push_back({"Copies", "50"});
    // pagrin is spawned rather than run to its end, so the test can act while it prints.
    ChildProcess pagrin = SpawnProcess({kPagrin, WriteJob("job.in", job)});
    if (GetParam().kill_during_first_copy) {
        // Once the first command is logged, the slow peer is inside its 30 s sleep, and the kill
        // lands during that copy.
        ASSERT_TRUE(BusTest::WaitFor([&] { return !PeerCommands().empty(); }, 20s));
        ::kill(peer, SIGKILL);
    }
    // pagrin must end within 15 s, well before the slow peer's 30 s sleep or the 50 copies could
    // run out.
    ASSERT_TRUE(pagrin.Wait(15000)) << "pagrin waits for a partner that is gone";
    EXPECT_EQ(Work(), (std::vector<std::string>{"Status=ERROR", "ErrorNo=282",
                                                "ErrorSrc=[Pagrin:MainMod:Main]Pagrin",
                                                "ErrorDesc=" + PlatformError::Text(282)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PagrinPartnerLeavesTest,
                         ::testing::Values(PartnerLeaves{"KilledDuringACopy", "slow:30000", true},
                                           PartnerLeaves{"EndsBetweenCopies", "exit-after:1",
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

// pagrin's own inputs are read only when they are regular files: a FIFO with no writer, a
// device or a folder is the missing job (10003) or, as the registry file, no host registered
// (10001); nothing waits and nothing is read without end.
struct SpecialInput {
    // Which input is made special, the registry file or the job file, and of which kind.
    const char* name;
    bool registry; // else the job file
    const char* kind;
};
void PrintTo(const SpecialInput& c, std::ostream* os) {
    *os << c.name;
}

class PagrinSpecialInputTest : public PagrinTest,
                               public ::testing::WithParamInterface<SpecialInput> {
protected:
    // "fifo" makes a FIFO with no writer, "zero" a symlink to /dev/zero, and any other kind a
    // folder at the path.
    void MakeSpecial(const fs::path& path) {
        const std::string kind = GetParam().kind;
        if (kind == "fifo")
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (kind == "zero")
            fs::create_symlink("/dev/zero", path);
        else
            fs::create_directories(path);
    }
};

TEST_P(PagrinSpecialInputTest, IsRefusedAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    // In the job-file cases pagrin must report the job as missing on standard error.
    if (!GetParam().registry) {
        const fs::path job = dir_.Path() / "special.in";
        MakeSpecial(job);
        const auto run = RunPagrin({job.string()});
        ASSERT_TRUE(run.ended);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_NE(run.err.find("Cannot find Input file '" + job.string() + "'."), std::string::npos)
            << run.err;
    } else {
        // In the registry cases the job has no AcrobatPath, so pagrin must consult the registry
        // and report that no host was found.
        MakeSpecial(registry_);
        const auto run = RunPagrin({WriteJob("job.in", Without("AcrobatPath"))});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(Work(),
                  (std::vector<std::string>{"Status=ERROR", "ErrorNo=10001",
                                            "ErrorSrc=Pagrin:MainMod:GetInputSettings",
                                            "ErrorDesc=Acrobat Reader EXE Path is required."}));
    }
    // The 15 s bound shows that pagrin neither blocked opening the FIFO nor read /dev/zero without
    // end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagrinSpecialInputTest,
                         ::testing::Values(SpecialInput{"JobFifo", false, "fifo"},
                                           SpecialInput{"JobLinkToDevZero", false, "zero"},
                                           SpecialInput{"RegistryFifo", true, "fifo"},
                                           SpecialInput{"RegistryLinkToDevZero", true, "zero"},
                                           SpecialInput{"RegistryFolder", true, "folder"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --help and --version answer on standard output and write nothing; a job file whose name
// begins with "-" (even "--help") is still a job.
TEST_F(PagrinTest, HelpAndVersionWriteNothing) {
    // pagrin runs in an empty folder, so any file it writes shows up next to out.txt.
    const fs::path folder = dir_.Path() / "cwd";
    fs::create_directories(folder);
    auto run = RunPagrinIn(folder, {"--help"});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string usage = TestFiles::ReadAll(folder / "out.txt");
    // The usage text must begin with its fixed first line and name both environment variables.
    EXPECT_EQ(usage.rfind("Usage: pagrin JOB_FILE\n", 0), 0u) << usage;
    EXPECT_NE(usage.find("LINTOR_REGISTRY"), std::string::npos);
    EXPECT_NE(usage.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos);
    // The second run's redirection truncates out.txt, so only the version text is checked.
    run = RunPagrinIn(folder, {"--version"});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(TestFiles::ReadAll(folder / "out.txt").rfind("pagrin ", 0), 0u);
    EXPECT_TRUE(run.err.empty()) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // After both runs the folder must hold only out.txt.
    EXPECT_EQ(names, std::vector<std::string>{"out.txt"}) << "nothing else is written";
}

// The files are moved into the working folder and passed by their bare names, so each name that
// looks like an option is given to pagrin as it is.
TEST_F(PagrinTest, JobFilesNamedLikeOptionsAreJobs) {
    StartHost(kPeer);
    const fs::path folder = dir_.Path() / "cwd";
    fs::create_directories(folder);
    for (const std::string name : {"--help", "-job.in", "--version"}) {
        SCOPED_TRACE(name);
        const std::string job = WriteJob(name, kFullJob);
        fs::rename(job, folder / name);
        const auto run = RunPagrinIn(folder, {name});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The expected work name keeps everything up to the first dot: "-job.in" gives
        // "-job.work", and "--help" has no dot, so it gives "--help.work".
        std::string base =
            name.substr(0, name.find('.') == std::string::npos ? name.size() : name.find('.'));
        EXPECT_EQ(BusTest::ReadLines(folder / (base + ".work")),
                  (std::vector<std::string>{"[Params]", "Status=FINISH"}));
        EXPECT_EQ(TestFiles::ReadAll(folder / "out.txt"), "") << "no usage text";
    }
    // Each job has one copy and no close request, so the peer logs exactly one command per run and
    // no AppExit.
    EXPECT_EQ(PeerCommands().size(), 3u);
}

// ------------------------------------------------------------------------------------------
// End to end: the real PDF host, the private CUPS server, the recording printer

class PagrinPrintTest : public PagrinTest {
protected:
    // GTEST_SKIP in the base SetUp only returns from that function, so IsSkipped must be checked
    // before going on.
    void SetUp() override {
        PagrinTest::SetUp();
        if (IsSkipped())
            return;
        if (!fs::exists(kPdfHost))
            GTEST_SKIP() << "the PDF host is not built";
        const char* printer = std::getenv("LINTOR_TEST_PRINTER");
        if (!printer || !*printer || PrinterSpool::Folder().empty())
            GTEST_SKIP() << "no test printer (run through tests/services/run)";
        printer_ = printer;
    }
    // A PDF of the test's own, so its jobs can be told from other tests' at the printer.
    std::string MakePdf(const fs::path& path) {
        // The PDF's content carries the suite, the test name and the pid, so counting jobs by
        // these bytes at the printer separates this test's jobs from other tests' jobs.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        pdf_bytes_ = SamplePdf::Make(std::string(info->test_suite_name()) + "." + info->name() +
                                     " " + std::to_string(::getpid()));
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(SamplePdf::WriteFile(path.string(), pdf_bytes_));
        return path.string();
    }
    Keys PrintJob(const std::string& pdf) {
        return {{"PdfFileName", pdf},
                {"PrinterName", printer_},
                {"PrinterDriver", "cups"},
                {"PrinterPort", "socket://127.0.0.1"}};
    }
    // Jobs with this test's bytes that arrived; waits for `expected`, then a moment for extras.
    int Arrived(int expected) {
        // Waits up to 30 s for the expected count, then another 300 ms. The larger of the two
        // counts is returned, so a job arriving late shows up as too many.
        const int n = PrinterSpool::WaitForJobs(pdf_bytes_, expected, 30s);
        std::this_thread::sleep_for(300ms);
        return std::max(n, PrinterSpool::CountJobs(pdf_bytes_));
    }

    std::string printer_;
    std::string pdf_bytes_;
};

// No host is running, so pagrin starts pdfhost through the launcher. With CloseWhenFinish False
// the host keeps serving after the job.
TEST_F(PagrinPrintTest, OneCopyStartsTheHostAndLeavesItRunning) {
    Keys job = PrintJob(MakePdf(dir_.Path() / "prt1.pdf"));
    job.push_back({"Copies", "1"});
    job.push_back({"AcrobatPath", Launcher(kPdfHost)});
    job.push_back({"AcrobatCloseWhenFinish", "False"});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(1), 1);
    EXPECT_EQ(Starts(), 1);
    EXPECT_TRUE(BusTest::ServiceAnswers(kService)) << "the host keeps running";
}

struct CopiesCase {
    const char* name;
    std::optional<std::string> copies;
    int jobs;
};
void PrintTo(const CopiesCase& c, std::ostream* os) {
    *os << c.name;
}

class PagrinCopiesTest : public PagrinPrintTest,
                         public ::testing::WithParamInterface<CopiesCase> {};

// One print job is expected for "3" copies three, and one each for "0", "-2", "x" and no Copies
// key.
TEST_P(PagrinCopiesTest, PrintsThatManyJobs) {
    StartHost(kPdfHost);
    Keys job = PrintJob(MakePdf(dir_.Path() / "prt.pdf"));
    if (GetParam().copies)
        job.push_back({"Copies", *GetParam().copies});
    job.push_back({"AcrobatPath", "/nowhere/never-started"});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(GetParam().jobs), GetParam().jobs);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagrinCopiesTest,
                         ::testing::Values(CopiesCase{"Three", "3", 3}, CopiesCase{"Zero", "0", 1},
                                           CopiesCase{"Negative", "-2", 1},
                                           CopiesCase{"NotANumber", "x", 1},
                                           CopiesCase{"Missing", std::nullopt, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
    const char* name;
    std::optional<std::string> value;
    bool host_ends;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class PagrinCloseTest : public PagrinPrintTest, public ::testing::WithParamInterface<CloseCase> {};

// The test holds the host. Only "True" and "true" must end it. For the other values, a failed 500
// ms wait and an unchanged owner pid show it still serves.
TEST_P(PagrinCloseTest, ClosesTheHostOnlyWhenAsked) {
    StartHost(kPdfHost);
    const pid_t host_pid = BusTest::OwnerPid(kService);
    Keys job = PrintJob(MakePdf(dir_.Path() / "prt.pdf"));
    job.push_back({"AcrobatPath", "/nowhere/never-started"});
    if (GetParam().value)
        job.push_back({"AcrobatCloseWhenFinish", *GetParam().value});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(1), 1);
    if (GetParam().host_ends) {
        EXPECT_TRUE(host_.Wait(10000)) << "the host did not end";
    } else {
        EXPECT_FALSE(host_.Wait(500));
        EXPECT_EQ(BusTest::OwnerPid(kService), host_pid);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PagrinCloseTest,
                         ::testing::Values(CloseCase{"True", "True", true},
                                           CloseCase{"LowerTrue", "true", true},
                                           CloseCase{"False", "False", false},
                                           CloseCase{"No", "no", false},
                                           CloseCase{"Missing", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Held jobs: one a copy, their ids in the work file before FINISH, nothing printed until
// they are released.
TEST_F(PagrinPrintTest, HeldJobsAreNamedInTheWorkFileAndPrintOnlyWhenReleased) {
    // With HoldJobs the work file must list the held jobs' ids ahead of Status=FINISH.
    StartHost(kPdfHost);
    Keys job = PrintJob(MakePdf(dir_.Path() / "prt.pdf"));
    job.push_back({"Copies", "2"});
    job.push_back({"HoldJobs", "True"});
    job.push_back({"AcrobatPath", "/nowhere/never-started"});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    const auto work = Work();
    ASSERT_EQ(work.size(), 2u) << run.err;
    EXPECT_EQ(work[1], "Status=FINISH");
    ASSERT_EQ(work[0].rfind("JobIds=", 0), 0u) << work[0];
    std::vector<int> jobs;
    // Skips the seven characters of "JobIds=" and reads the ids that follow, separated by blanks.
    std::istringstream ids(work[0].substr(7));
    for (int id = 0; ids >> id;)
        jobs.push_back(id);
    ASSERT_EQ(jobs.size(), 2u) << work[0];
    for (int id : jobs)
        EXPECT_EQ(Printers::Job(id).state, Printers::JobStatus::Held) << id;
    // After half a second with nothing at the printer, the jobs are released one by one, and both
    // must arrive.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(PrinterSpool::CountJobs(pdf_bytes_), 0) << "a held job printed";
    for (int id : jobs) {
        std::string why;
        EXPECT_TRUE(Printers::ReleaseJob(id, why)) << why;
    }
    EXPECT_EQ(Arrived(2), 2);
}

// A copy that fails after others were made: the held jobs of the copies before it are
// withdrawn, never released, so nothing of the failed print reaches the printer.
TEST_F(PagrinPrintTest, ACopyThatFailsWithdrawsTheHeldJobsOfTheCopiesBeforeIt) {
    // The test makes two printer jobs itself. The peer answers the first two print commands with
    // their ids, so pagrin records them as its copies' jobs, and the third copy is refused.
    const std::string pdf = MakePdf(dir_.Path() / "prt.pdf");
    std::vector<int> made;
    for (int i = 0; i < 2; ++i)
        made.push_back(
            Printers::PrintFile(printer_, pdf, "prt.pdf", Printers::kDefaultPrintTimeout, true));
    ::setenv("LINTOR_PEER_MODE", "refuse-after:2", 1);
    ::setenv("LINTOR_PEER_JOBS", (std::to_string(made[0]) + " " + std::to_string(made[1])).c_str(),
             1);
    StartHost(kPeer);
    ::unsetenv("LINTOR_PEER_JOBS");
    Keys job = PrintJob(pdf);
    job.push_back({"Copies", "3"});
    job.push_back({"HoldJobs", "True"});
    job.push_back({"AcrobatPath", "/nowhere/never-started"});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    ASSERT_FALSE(Work().empty()) << run.err;
    EXPECT_EQ(Work().front(), "Status=ERROR");
    // pagrin must cancel the jobs of the copies made before the failure rather than release them.
    for (int id : made)
        EXPECT_EQ(Printers::Job(id).state, Printers::JobStatus::Cancelled) << id;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(PrinterSpool::CountJobs(pdf_bytes_), 0) << "a copy of the failed print printed";
}

// A host is already serving, so the launcher must not run. Starts stays at the test's own start,
// and the owner pid does not change.
TEST_F(PagrinPrintTest, RunningHostIsUsedAndNoSecondOneStarted) {
    StartHost(kPdfHost);
    const pid_t host_pid = BusTest::OwnerPid(kService);
    Keys job = PrintJob(MakePdf(dir_.Path() / "prt.pdf"));
    job.push_back({"AcrobatPath", Launcher(kPdfHost)});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(1), 1);
    EXPECT_EQ(Starts(), 1) << "only the test started a host";
    EXPECT_EQ(BusTest::OwnerPid(kService), host_pid);
}

TEST_F(PagrinPrintTest, HostFoundThroughTheRegistry) {
    // --register writes to the file named by LINTOR_REGISTRY, which SetUp set in this process.
    const auto reg = TestFiles::RunProgram({kPdfHost, "--register"}, dir_.File("register.err"));
    ASSERT_TRUE(reg.ended);
    ASSERT_EQ(reg.exit_code, 0) << reg.err;
    // The document printer's probe finds the same host.
    const std::string found = MInfRegistry::FindAcrobatForLintor();
    ASSERT_FALSE(found.empty());
    // Both paths are canonicalized, so links and relative parts do not make the same program
    // compare as different.
    EXPECT_EQ(fs::canonical(found), fs::canonical(kPdfHost));
    // The job has no AcrobatPath, so pagrin must find the host through the registry and start it.
    const std::string job = WriteJob("job.in", PrintJob(MakePdf(dir_.Path() / "prt.pdf")));
    const auto run = RunPagrin({job});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(1), 1);
    EXPECT_TRUE(BusTest::ServiceAnswers(kService)) << "pagrin started the registered host";
}

TEST_F(PagrinPrintTest, UnknownPrinterIs285) {
    StartHost(kPdfHost);
    Keys job = PrintJob(MakePdf(dir_.Path() / "prt.pdf"));
    // PrintJob puts PrinterName second, so this replaces the queue name.
    job[1].second = "no-such-queue";
    job.push_back({"AcrobatPath", "/nowhere/never-started"});
    ASSERT_TRUE(RunPagrin({WriteJob("job.in", job)}).ended);
    const auto work = Work();
    ASSERT_EQ(work.size(), 4u);
    EXPECT_EQ(work[0], "Status=ERROR");
    EXPECT_EQ(work[1], "ErrorNo=285");
    EXPECT_EQ(work[2], "ErrorSrc=[Pagrin:MainMod:Main]Pagrin");
    // ErrorDesc must carry the host's reason, not be left empty.
    EXPECT_GT(work[3].size(), std::string("ErrorDesc=").size()) << "the host's reason is passed on";
    EXPECT_EQ(PrinterSpool::CountJobs(pdf_bytes_), 0);
}

// File names are bytes: a name in Latin-1 prints that very file, not one whose name has the
// byte replaced.
TEST_F(PagrinPrintTest, ANameThatIsNotUtf8PrintsThatFile) {
    StartHost(kPdfHost);
    // The file is named with the raw byte. A second file under the name with that byte replaced
    // holds other bytes, so printing the wrong one shows up as a job with those bytes.
    const std::string mine = MakePdf(dir_.Path() / "caf\xE9.pdf");
    const std::string other_bytes = SamplePdf::Make("replaced name " + std::to_string(::getpid()));
    ASSERT_TRUE(SamplePdf::WriteFile((dir_.Path() / "caf\xEF\xBF\xBD.pdf").string(), other_bytes));
    Keys job = PrintJob(mine);
    job.push_back({"AcrobatPath", "/nowhere/never-started"});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(1), 1);
    EXPECT_EQ(PrinterSpool::CountJobs(other_bytes), 0) << "another file was printed";
}

// A relative name is the file in the folder pagrin runs in, whichever folder the long-running
// host was started from.
TEST_F(PagrinPrintTest, RelativeNamesAreTakenInPagrinsOwnFolder) {
    // Two folders each hold a file named prt1.pdf with different bytes. MakePdf sets pdf_bytes_ to
    // the second folder's file.
    const fs::path first = dir_.Path() / "first";
    const fs::path second = dir_.Path() / "second";
    const std::string first_bytes = SamplePdf::Make("relative first " + std::to_string(getpid()));
    MakePdf(second / "prt1.pdf");
    fs::create_directories(first);
    ASSERT_TRUE(SamplePdf::WriteFile((first / "prt1.pdf").string(), first_bytes));
    Keys job = PrintJob("prt1.pdf");
    // The first job starts the host, in its own folder.
    job.push_back({"AcrobatPath", Launcher(kPdfHost)});
    const std::string job_file = WriteJob("job.in", job);
    auto run = RunPagrinIn(first, {job_file});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(PrinterSpool::WaitForJobs(first_bytes, 1), 1);
    // The second run goes through the running host. It must print the second folder's file, and
    // the first file's count must stay at one.
    run = RunPagrinIn(second, {job_file});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(1), 1) << "the second folder's file was not printed";
    EXPECT_EQ(PrinterSpool::CountJobs(first_bytes), 1) << "the first folder's file again";
    EXPECT_EQ(Starts(), 1);
}

// The host that pagrin starts holds none of pagrin's descriptors: a caller that reads a pipe
// it gave pagrin sees its end when pagrin ends, not when the host does.
TEST_F(PagrinPrintTest, TheStartedHostHoldsNoneOfPagrinsDescriptors) {
    // pipe() does not set close-on-exec, so both ends are open when pagrin is spawned.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    Keys job = PrintJob(MakePdf(dir_.Path() / "prt.pdf"));
    job.push_back({"AcrobatPath", Launcher(kPdfHost)});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ::close(pipe_fds[1]);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    pollfd reader{pipe_fds[0], POLLIN, 0};
    // Once the test closes its write end, POLLHUP within 3 s shows that no other process,
    // including the host pagrin started, still holds it.
    EXPECT_EQ(::poll(&reader, 1, 3000), 1) << "the host holds the caller's pipe open";
    EXPECT_TRUE(reader.revents & POLLHUP);
    EXPECT_TRUE(BusTest::ServiceAnswers(kService)) << "the host keeps running";
    ::close(pipe_fds[0]);
}

TEST_F(PagrinPrintTest, PdfPathWithBlanks) {
    StartHost(kPdfHost);
    // Both the folder and the file name contain blanks.
    Keys job = PrintJob(MakePdf(dir_.Path() / "my docs" / "prt 1.pdf"));
    job.push_back({"AcrobatPath", "/nowhere/never-started"});
    const auto run = RunPagrin({WriteJob("job.in", job)});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(Work(), std::vector<std::string>{"Status=FINISH"}) << run.err;
    EXPECT_EQ(Arrived(1), 1);
}

} // namespace
