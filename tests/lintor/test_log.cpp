// The activity log: the daily log file with its header, the start-up lines, stamped lines and
// their split into list lines, the activity list's length rule, and clean-up of old log files and
// temp file groups.
#include "common/CError.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "common/MInfLogFileIO.h"
#include "common/Process.h"
#include "lintor/core/ActivityList.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Settings.h"
#include "tests/tools/TestFiles.h"
#include "tests/tools/TestUser.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using MainMod::ProgramSettings;

// Binary mode writes each "\r\n" byte for byte, and trunc replaces anything already at the path,
// so a test sees exactly the bytes it gave.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Splits on CR LF pairs only. A text ending in CR LF yields no empty last piece, but bytes after
// the last pair come back with "<no line end>" added, so an unterminated last line fails any
// comparison: "a\r\n\r\nb" gives {"a", "", "b<no line end>"}.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each search resumes at start, just past the previous pair, and end - start is the length of
    // the piece before the pair.
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // Reached only when bytes follow the last CR LF.
    if (start < text.size())
        lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// Two-digit groups "dd/dd/dd dd:dd:dd - " make a fixed 20 characters, which is why the tests cut
// stamps with substr(0, 20) and substr(20).
const std::regex kStamp(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d - )");

bool StartsWithStamp(const std::string& line) {
    // match_continuous pins the match to the first character, so a stamp later in the line does
    // not count.
    return std::regex_search(line, kStamp, std::regex_constants::match_continuous);
}

// A root folder with its temp folder, settings that fill every header line, and a fresh
// activity list.
class LogTest : public ::testing::Test {
protected:
    // Settings, SharedError and the activity list are shared by every test in the process, so each
    // is reset here. Every header field gets a value that differs from its default, so each header
    // line can be checked.
    void SetUp() override {
        SetAppTitle(MainMod::kAppTitle);
        SharedError().Clear();
        // The trailing slash matters because every path below is built by plain string
        // concatenation.
        root_ = tmp_.File("root") + "/";
        fs::create_directories(root_ + "temp");
        ProgramSettings& s = MainMod::Settings();
        s = ProgramSettings{};
        s.RootDir = root_;
        s.TempDir = root_ + "temp/";
        s.LoginId = "clerk";
        // A value distinct enough that a search of the log text for it cannot match by chance.
        s.LoginPwd = "pw-Zq81-never-logged";
        s.LoginUserId = "U7";
        s.Host = "http://127.0.0.1:8080/te/servlet/VNServlet";
        s.Proxy = "proxy:3128";
        s.TimeOut = 45;
        s.AutoStart = true;
        s.PollPeriod = 5;
        s.SignalInterval = 60;
        s.CleanUpTime = DateTime::FromTime(7, 5, 0);
        s.DaysToKeepFiles = 30;
        s.PrinterName = "lintor-test";
        s.PrintCopies = 2;
        s.AutoCompany = "Acme";
        s.AutoBusDomain = "marine";
        s.AutoQueuedBy = "jo";
        s.AcrobatExe = "/opt/host/pdfhost";
        LogMod::Activity().Clear();
    }
    // The log file is closed first so the next test's open is not refused by the writer's lock on
    // a file still held.
    void TearDown() override {
        MainMod::CloseLogFile();
        MainMod::Settings() = ProgramSettings{};
        LogMod::Activity().Clear();
        SharedError().Clear();
    }

    // Reads whatever Settings().LogFileName names, so it is only meaningful after a log file was
    // started or that name was set.
    std::string LogText() const { return TestFiles::ReadAll(MainMod::Settings().LogFileName); }

    TestFiles::TempDir tmp_;
    std::string root_;
};

TEST_F(LogTest, StartLogFileWritesTheHeaderAndTheAcrobatLines) {
    // StartLogFile writes the 18 header lines, a blank line, the reader path line and another
    // blank line.
    ASSERT_TRUE(MainMod::StartLogFile());
    const ProgramSettings& s = MainMod::Settings();
    EXPECT_GT(s.LogHandle, 0);
    const std::string today = DateTime::Now().ToDayStamp();
    // The day stamp has the form shown by the later case: 2005-08-25 gives 20050825.
    EXPECT_EQ(s.LogFileName, root_ + "logs/LINTR-" + today + ".log");

    const std::vector<std::string> expected = {
        MainMod::kAppTitle,
        "  Version: " + MainMod::ProgramVersion(),
        "  RootDir: " + root_,
        "  TempDir: " + root_ + "temp/",
        "  LoginId: clerk",
        "  Host: http://127.0.0.1:8080/te/servlet/VNServlet",
        "  Proxy: proxy:3128",
        "  TimeOut: 45",
        "  AutoStart: True",
        "  PollPeriod: 5 minutes",
        "  SignalInterval: 60 minutes",
        "  CleanUpTime: 07:05:00",
        "  DaysToKeepFiles: 30",
        "  PrinterName: lintor-test",
        "  PrintCopies: 2",
        "  AutoCompany: Acme",
        "  AutoBusDomain: marine",
        "  AutoQueuedBy: jo",
        "",
        "Acrobat reader path is /opt/host/pdfhost",
        "",
    };
    // The last expected entry is "" without "<no line end>", so the file must end in CR LF CR LF
    // with every line closed.
    EXPECT_EQ(SplitCrLf(LogText()), expected);
    // The version is three dotted numbers, e.g. 1.4.12.
    EXPECT_TRUE(std::regex_match(MainMod::ProgramVersion(), std::regex(R"(\d+\.\d+\.\d+)")));
}

TEST_F(LogTest, TheLogFileIsNamedForItsDayAndOnlyADriveLetterBecomesACapital) {
    const DateTime day = DateTime::FromParts(2005, 8, 25, 13, 45, 0);
    const std::pair<std::string, std::string> cases[] = {
        {"/srv/lintor/", "/srv/lintor/logs/LINTR-20050825.log"},
        {"c:/app/", "C:/app/logs/LINTR-20050825.log"},
        // A relative root keeps its letters: the capital would name another folder.
        {"root/", "root/logs/LINTR-20050825.log"},
    };
    // Only a root starting with a drive letter and a colon has its first letter raised, as in
    // "c:/app/" giving "C:/app/...".
    for (const auto& [root, expected] : cases) {
        MainMod::Settings().RootDir = root;
        EXPECT_EQ(LogMod::LogFileNameFor(day), expected);
    }
}

TEST_F(LogTest, ANewLogFileOnTheSameDayContinuesTheFileWithANewHeader) {
    // NewLogFile writes the header alone, which splits into 18 lines and has no reader path lines.
    ASSERT_TRUE(LogMod::NewLogFile());
    LogMod::LogIt("first run");
    // The old handle is closed first: the writer's lock would refuse a second open otherwise.
    ASSERT_TRUE(LogMod::NewLogFile());
    EXPECT_GT(MainMod::Settings().LogHandle, 0);
    const std::vector<std::string> lines = SplitCrLf(LogText());
    // 18 header lines, the one stamped "first run" line, then the second header appended to the
    // same file.
    ASSERT_EQ(lines.size(), 18u + 1u + 18u);
    EXPECT_TRUE(StartsWithStamp(lines[18]));
    EXPECT_EQ(lines[19], MainMod::kAppTitle);
}

TEST_F(LogTest, NoPasswordAnywhereInTheLog) {
    // Both a list-and-file line and a file-only line are written, so neither path may leak the
    // password set in SetUp or its label.
    ASSERT_TRUE(MainMod::StartLogFile());
    LogMod::LogIt("*** STARTED\r\n");
    LogMod::LogIt("Search Criteria: Acme marine jo\r\n", true);
    const std::string text = LogText();
    EXPECT_EQ(text.find(MainMod::Settings().LoginPwd), std::string::npos);
    EXPECT_EQ(text.find("LoginPwd"), std::string::npos);
    EXPECT_EQ(text.find("Password"), std::string::npos);
}

TEST_F(LogTest, ALogFolderThatCannotBeMadeFailsWithTheErrorRecorded) {
    // A plain file named "logs" stands where the folder must go, so creating the folder fails.
    WriteAll(root_ + "logs", "a file where the folder belongs");
    EXPECT_FALSE(LogMod::NewLogFile());
    // The error's source carries the location in the form "[title:MainMod:NewLogFile]".
    EXPECT_TRUE(SharedError().IsError());
    EXPECT_NE(
        SharedError().err_src.find(std::string("[") + MainMod::kAppTitle + ":MainMod:NewLogFile]"),
        std::string::npos)
        << SharedError().err_src;
}

TEST_F(LogTest, AFileHeldByAnotherWriterFailsTheOpenWithTheWritersError) {
    fs::create_directories(root_ + "logs");
    const std::string name = LogMod::LogFileNameFor(DateTime::Now());
    // A second writer opens today's file first; its lock makes the program's own open fail.
    int32_t other = MInfLogFileIO::LogFileOpen(name);
    ASSERT_GT(other, 0);
    EXPECT_FALSE(MainMod::StartLogFile());
    // On failure the handle is left at -1, and the error number is the writer's 10010.
    EXPECT_EQ(MainMod::Settings().LogHandle, -1);
    EXPECT_EQ(SharedError().err_no, 10010);
    MInfLogFileIO::LogFileClose(other);
}

// ------------------------------------------------------------------------------------------
// Stamped lines: the file and the list.

struct LineCase {
    const char* name;
    std::string message;
    // When true the line goes to the file only and the list stays empty, as in the FileOnly case.
    bool file_only;
    // After the stamp: the file's lines and the list's lines.
    std::vector<std::string> file_lines;
    // As with file_lines, the first entry is compared after its 20-character stamp.
    std::vector<std::string> list_lines;
};

// Gives gtest the case name to print for a failing parameter instead of a dump of the struct's
// bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LogItTest : public LogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogItTest, OnlyTheFirstLineIsStampedAndEachCrLfEndsAListLine) {
    const LineCase& c = GetParam();
    ASSERT_TRUE(LogMod::NewLogFile());
    // Everything up to here is header, so only LogIt's own output is split below.
    const size_t header_bytes = LogText().size();
    // The clock may tick to a new second during LogIt, so a stamp matching either reading is
    // accepted.
    const DateTime before = DateTime::Now();
    LogMod::LogIt(c.message, c.file_only);
    const DateTime after = DateTime::Now();

    const std::vector<std::string> file = SplitCrLf(LogText().substr(header_bytes));
    ASSERT_EQ(file.size(), c.file_lines.size());
    // The stamp is the first 20 characters of the first line; later lines carry none.
    const std::string stamp = file[0].substr(0, 20);
    EXPECT_TRUE(stamp == before.ToLogStamp() + " - " || stamp == after.ToLogStamp() + " - ")
        << stamp;
    for (size_t i = 0; i < file.size(); ++i)
        EXPECT_EQ(i == 0 ? file[i].substr(20) : file[i], c.file_lines[i]) << "file line " << i;

    const std::vector<std::string>& list = LogMod::Activity().Lines();
    ASSERT_EQ(list.size(), c.list_lines.size());
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(i == 0 ? list[i].substr(20) : list[i], c.list_lines[i]) << "list line " << i;
    if (!list.empty()) {
        EXPECT_EQ(list[0].substr(0, 20), stamp);
        // After each addition the list selects its last row, e.g. row 1 of a two-line list.
        EXPECT_EQ(LogMod::Activity().Selected(), static_cast<long>(list.size()) - 1);
    }
}

// LogIt closes every message with CR LF, so "A\r\nB" gives two lines and "*** EXIT\r\n\r\n" gives
// three, the last two empty. The lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogItTest,
    ::testing::Values(
        LineCase{"Plain",
                 "Printing document 42",
                 false,
                 {"Printing document 42"},
                 {"Printing document 42"}},
        LineCase{"EndsInCrLf", "*** STARTED\r\n", false, {"*** STARTED", ""}, {"*** STARTED", ""}},
        LineCase{"Exit", "*** EXIT\r\n\r\n", false, {"*** EXIT", "", ""}, {"*** EXIT", "", ""}},
        LineCase{"TwoLines", "A\r\nB", false, {"A", "B"}, {"A", "B"}},
        LineCase{
            "FileOnly", "Search Criteria: a b c\r\n", true, {"Search Criteria: a b c", ""}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, LogItWithoutALogFileStillFillsTheListAndRecordsNothing) {
    // Both 0 and -1 count as no open file: the line still reaches the list as two rows, and no
    // error is raised.
    for (int32_t handle : {0, -1}) {
        MainMod::Settings().LogHandle = handle;
        LogMod::Activity().Clear();
        LogMod::LogIt("Still running ...\r\n");
        ASSERT_EQ(LogMod::Activity().Size(), 2u);
        EXPECT_TRUE(StartsWithStamp(LogMod::Activity().Lines()[0]));
        EXPECT_FALSE(SharedError().IsError());
    }
}

TEST_F(LogTest, FmtLogErrorFormsTheErrorLines) {
    SharedError().Raise(75, "Lintor", "Path/File access error", 3);
    // The parts are joined by CR LF with none after the last. An optional print file adds a
    // further line, "PRINT FILE:" followed directly by the path with no space.
    EXPECT_EQ(LogMod::FmtLogError(),
              "ERROR: Path/File access error\r\nNUMBER: 75\r\nLOCATION: Lintor");
    EXPECT_EQ(LogMod::FmtLogError("/r/temp/prt1.pdf"),
              "ERROR: Path/File access error\r\nNUMBER: 75\r\nLOCATION: Lintor\r\n"
              "PRINT FILE:/r/temp/prt1.pdf");
}

// ------------------------------------------------------------------------------------------
// The activity list's length rule.

// Records what a list model would be told.
struct RecordingObserver : ActivityList::Observer {
    std::vector<std::string> events;
    // Must be set before the observer is attached, since each callback reads the list's size.
    const ActivityList* list = nullptr;
    void AboutToRemove(size_t first, size_t count) override {
        // Recording the size inside each callback shows when the rows actually go: 301 before the
        // removal, 250 after it.
        events.push_back("remove " + std::to_string(first) + "+" + std::to_string(count) + " of " +
                         std::to_string(list->Size()));
    }
    void Removed() override { events.push_back("removed, " + std::to_string(list->Size())); }
    void AboutToAppend(size_t row) override { events.push_back("append " + std::to_string(row)); }
    void Appended() override { events.push_back("appended"); }
    void Selected(size_t row) override { events.push_back("select " + std::to_string(row)); }
};

// A list at 301 lines drops its oldest 51 before taking the next line. With lines "0".."300"
// present, adding "a" removes "0".."50", leaving 250, and the append makes 251 with "51" first; at
// 300 lines no trim happens, so the count becomes 301.
TEST(ActivityListTest, AFullListLosesItsOldest51LinesBeforeTheNextLine) {
    struct Case {
        size_t before;
        std::string text;
        size_t after;
        std::string first; // the oldest line left
    } cases[] = {
        {0, "a\r\n", 1, "a"},
        {300, "a\r\n", 301, "0"},
        {301, "a\r\n", 251, "51"},
        // Three lines to a list of 300: the second of them finds 301 lines.
        {300, "a\r\nb\r\nc\r\n", 252, "51"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " lines");
        ActivityList list;
        for (size_t i = 0; i < c.before; ++i)
            list.Add(std::to_string(i));
        list.AddText(c.text);
        EXPECT_EQ(list.Size(), c.after);
        EXPECT_EQ(list.Lines().front(), c.first);
        // AddText makes one line per CR LF with no empty line after the last, so the newest line
        // is the letter just before the final pair.
        EXPECT_EQ(list.Lines().back(), c.text.substr(c.text.size() - 3, 1));
        EXPECT_EQ(list.Selected(), static_cast<long>(c.after) - 1);
    }
}

TEST(ActivityListTest, TheObserverHearsEachChangeBeforeAndAfter) {
    ActivityList list;
    for (int i = 0; i < 301; ++i)
        list.Add(std::to_string(i));
    RecordingObserver observer;
    observer.list = &list;
    list.SetObserver(&observer);
    list.AddText("x\r\n");
    // The order is removal announced and done, then the append announced and done, then the
    // selection of the new last row.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"remove 0+51 of 301", "removed, 250",
                                                         "append 250", "appended", "select 250"}));
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    // An emptied list selects nothing, shown as -1.
    EXPECT_EQ(list.Selected(), -1);
    // Detaches the observer before it goes out of scope; it is declared after the list, so it is
    // destroyed first.
    list.SetObserver(nullptr);
}

// ------------------------------------------------------------------------------------------
// Clean-up.

class CleanupTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        logs_ = root_ + "logs/";
        // The logs folder exists before any log file is opened, so old files can be placed in it
        // first.
        fs::create_directories(logs_);
    }
    // A file dated by touch -d, the way a user or another program would leave it.
    void Touch(const std::string& path, const std::string& when) {
        WriteAll(path, "old\r\n");
        // touch -d sets the file's modification time from a phrase such as "29 days ago", so each
        // file gets a chosen age.
        ChildProcess touch = SpawnProcess({"touch", "-d", when, path});
        ASSERT_TRUE(touch.Wait(10000));
        ASSERT_EQ(touch.ExitStatus(), 0) << "touch -d " << when;
    }
    std::string logs_;
};

TEST_F(CleanupTest, DeletesLogFilesAtTheCutOffAndKeepsTheCurrentOne) {
    ASSERT_TRUE(LogMod::NewLogFile());
    // With DaysToKeepFiles at 30, a file 30 days and a minute old goes and one 29 days old stays.
    Touch(logs_ + "LINTR-20000101.log", "30 days ago 1 minute ago");
    Touch(logs_ + "LINTR-20000102.log", "29 days ago");
    // The LINTR- prefix is matched in any letter case, while other prefixes are never touched.
    Touch(logs_ + "lintr-lower.log", "40 days ago");
    Touch(logs_ + "OTHER-20000101.log", "40 days ago");
    // The current file stays whatever its age.
    Touch(MainMod::Settings().LogFileName, "400 days ago");

    EXPECT_TRUE(LogMod::Cleanup());
    EXPECT_FALSE(fs::exists(logs_ + "LINTR-20000101.log"));
    EXPECT_TRUE(fs::exists(logs_ + "LINTR-20000102.log"));
    EXPECT_FALSE(fs::exists(logs_ + "lintr-lower.log"));
    EXPECT_TRUE(fs::exists(logs_ + "OTHER-20000101.log"));
    EXPECT_TRUE(fs::exists(MainMod::Settings().LogFileName));

    const std::vector<std::string> list = LogMod::Activity().Lines();
    ASSERT_EQ(list.size(), 2u);
    // Cleanup writes "Cleaning up..." with a trailing CR LF, so the list gets two rows and the
    // file shows a blank line after it.
    EXPECT_EQ(list[0].substr(20), "Cleaning up...");
    EXPECT_NE(LogText().find(" - Cleaning up...\r\n\r\n"), std::string::npos);
    EXPECT_FALSE(SharedError().IsError());
}

TEST_F(CleanupTest, TheCurrentFileIsKeptWhateverTheLetterCaseOfItsName) {
    // The name on disk and the remembered name differ in letter case only.
    Touch(logs_ + "lintr-20000101.log", "100 days ago");
    // The comparison with the current file ignores letter case, so this old file survives.
    MainMod::Settings().LogFileName = logs_ + "LINTR-20000101.LOG";
    EXPECT_TRUE(LogMod::Cleanup());
    EXPECT_TRUE(fs::exists(logs_ + "lintr-20000101.log"));
}

TEST_F(CleanupTest, LinksAndFoldersNamedLikeLogFilesAreLeftAlone) {
    Touch(tmp_.File("elsewhere.log"), "100 days ago");
    // The link's target lies outside logs; the check below shows that neither the link nor its
    // target is deleted.
    fs::create_symlink(tmp_.File("elsewhere.log"), logs_ + "LINTR-link.log");
    fs::create_directories(logs_ + "LINTR-folder");
    EXPECT_TRUE(LogMod::Cleanup());
    EXPECT_TRUE(fs::is_symlink(logs_ + "LINTR-link.log"));
    EXPECT_TRUE(fs::exists(tmp_.File("elsewhere.log")));
    EXPECT_TRUE(fs::is_directory(logs_ + "LINTR-folder"));
}

TEST_F(CleanupTest, EveryTempGroupOfATmpFileGoesInAtMost101Rounds) {
    const std::string temp = MainMod::Settings().TempDir;
    // A .tmp file marks a group, and every file sharing its stem goes with it. CARROW_7.in has no
    // .tmp partner and stays.
    WriteAll(temp + "A1.tmp", "");
    WriteAll(temp + "A1.in", "job");
    WriteAll(temp + "A1.in_post", "body");
    WriteAll(temp + "CARROW_7.in", "a job without a marker stays");
    EXPECT_TRUE(LogMod::Cleanup());
    EXPECT_FALSE(fs::exists(temp + "A1.tmp"));
    EXPECT_FALSE(fs::exists(temp + "A1.in"));
    EXPECT_FALSE(fs::exists(temp + "A1.in_post"));
    EXPECT_TRUE(fs::exists(temp + "CARROW_7.in"));

    // 105 groups: 101 rounds take 101 of them, the rest waits for the next clean-up.
    for (int i = 0; i < 105; ++i) {
        // 16 bytes hold "p" plus three digits and the terminator. Zero padding makes the name
        // order match the numeric order.
        char name[16];
        std::snprintf(name, sizeof name, "p%03d", i);
        WriteAll(temp + name + ".tmp", "");
        WriteAll(temp + name + ".pdf", "%PDF");
    }
    // The lowest 101 names, p000 to p100, are expected to go, leaving p101 to p104.
    EXPECT_TRUE(LogMod::Cleanup());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"CARROW_7.in", "p101.pdf", "p101.tmp", "p102.pdf",
                                              "p102.tmp", "p103.pdf", "p103.tmp", "p104.pdf",
                                              "p104.tmp"}));
}

// A log file that cannot be deleted stops clean-up there, with the error lines in the log. Run
// in a child process as the tests' ordinary user when the tests run as root, since root may
// delete anything.
TEST_F(CleanupTest, AFileThatCannotBeDeletedStopsCleanupWithTheErrorLogged) {
    // Without a test user the child can only do its work if the tests already run as an ordinary
    // user.
    const std::optional<TestFiles::TestUser> user = TestFiles::OrdinaryUser();
    if (::getuid() == 0 && !user)
        FAIL() << "No ordinary test user: run the tests through tests/services/run.";
    ASSERT_TRUE(LogMod::NewLogFile());
    const std::string current = MainMod::Settings().LogFileName;
    Touch(logs_ + "LINTR-20000101.log", "100 days ago");
    // The logs folder becomes read-only so no entry in it can be deleted. The parent folders can
    // be traversed, and TempDir is writable, so A1.tmp surviving proves Cleanup stopped rather
    // than lacked permission.
    WriteAll(MainMod::Settings().TempDir + "A1.tmp", "");
    ::chmod(logs_.c_str(), 0555);
    ::chmod(tmp_.Path().c_str(), 0755);
    ::chmod(root_.c_str(), 0755);
    ::chmod(MainMod::Settings().TempDir.c_str(), 0777);

    // In the child, supplementary groups and then the gid are dropped before the uid, because
    // after setuid the process can no longer change them. Exit 3 reports a failed switch.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0))
            ::_exit(3);
        // The open log file's descriptor goes on being written by the unprivileged user.
        const bool ran = LogMod::Cleanup();
        const bool cleared = !SharedError().IsError();
        ::_exit(!ran && cleared ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(logs_.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Cleanup succeeded or left the error in place";

    EXPECT_TRUE(fs::exists(logs_ + "LINTR-20000101.log"));
    // Stopped at the failure: the temp sweep never ran.
    EXPECT_TRUE(fs::exists(MainMod::Settings().TempDir + "A1.tmp"));
    const std::string text = TestFiles::ReadAll(current);
    const std::string expected = " - ERROR: Permission denied\r\nNUMBER: 70\r\nLOCATION: [" +
                                 std::string(MainMod::kAppTitle) + ":frmMain:Cleanup:]Lintor\r\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// Job files a killed run left (a login request with the password, a live session id, a whole
// document) are deleted, in any letter case; nothing else of the temp folder is touched, and a
// link or a folder of such a name stays.
TEST(JobFileSweep, RemovesEveryJobFileAndNothingElse) {
    TestFiles::TempDir dir;
    const std::string temp = dir.File("temp") + "/";
    std::filesystem::create_directories(temp);
    const std::string outside = dir.File("outside.txt");
    std::ofstream(outside) << "keep";
    // Five names begin with CARROW_ or PAGRIN_ in some letter case; prt5.* and notes.txt do not.
    for (const char* name : {"CARROW_123.in", "CARROW_123.in_post", "carrow_9.out",
                             "Pagrin_77.work", "PAGRIN_1.in", "prt5.tmp", "prt5.pdf", "notes.txt"})
        std::ofstream(temp + name) << "x";
    std::filesystem::create_directory(temp + "CARROW_dir");
    std::filesystem::create_symlink(outside, temp + "CARROW_link.in");
    // A plain TEST has no fixture, so the shared settings are saved and restored by hand. The
    // check before the restore is non-fatal, so the restore always runs.
    const auto saved = MainMod::Settings();
    MainMod::Settings().TempDir = temp;
    EXPECT_EQ(LogMod::RemoveJobFiles(), 5);
    MainMod::Settings() = saved;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(temp))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"CARROW_dir", "CARROW_link.in", "notes.txt",
                                              "prt5.pdf", "prt5.tmp"}));
    // The link was removed or kept without its target's contents being touched.
    EXPECT_EQ(TestFiles::ReadAll(outside), "keep");
}

} // namespace
