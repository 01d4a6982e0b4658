// carrow and the file system: inputs that are no regular files, a link where B.o goes, and the
// command line as a new user or a careless caller gives it.
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestUser.h"
#include "tests/transfer/TransferTestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace transfer_test;

namespace {

// lstat does not follow links, so a symlink counts as not regular even when its target is a
// regular file; this is what tells a real B.out from the planted link.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat is used so that a dangling link still counts as present; false on any lstat failure, not
// only a missing path.
bool IsThere(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------------------------
// A link at B.o is never written through: the body lands in a new file of the job folder.

struct OutputLinkCase {
    // Used as the test-name suffix by the instantiation lambda and printed by PrintTo.
    const char* name;
    // When false, the victim is never written and the planted link dangles.
    bool target_exists;
};

// Found by gtest through argument-dependent lookup, so failure messages show the case name instead
// of the struct's raw bytes.
void PrintTo(const OutputLinkCase& c, std::ostream* os) {
    *os << c.name;
}

// outside_ is a separate temporary folder, so the link's target lies outside the job folder and
// any write through the link shows there.
class CarrowOutputLink : public ::testing::TestWithParam<OutputLinkCase> {
protected:
    RecordingServer server_;
    JobFolder job_;
    TempDir outside_;
};

TEST_P(CarrowOutputLink, IsReplacedNotFollowed) {
    const std::string victim = outside_.File("victim");
    if (GetParam().target_exists)
        WriteFile(victim, "keep");
    // The link takes the place of the partial output before carrow runs, so the run meets it where
    // it would write the body.
    ASSERT_EQ(::symlink(victim.c_str(), job_.Partial().c_str()), 0);
    const RunResult r = job_.Post(server_.Url("/te"));
    // The run's trace is printed only if the body is not in B.out.
    EXPECT_EQ(ReadAll(job_.Out()), "<ok/>") << ::testing::PrintToString(r.trace);
    EXPECT_TRUE(IsRegularFile(job_.Out())) << "B.out must be a file of its own, not a link";
    // Nothing is left at the partial path after a successful run, not even the link.
    EXPECT_FALSE(IsThere(job_.Partial()));
    // An existing target keeps its old text; a dangling link's target must not be created by
    // writing through it.
    if (GetParam().target_exists)
        EXPECT_EQ(ReadAll(victim), "keep");
    else
        EXPECT_FALSE(IsThere(victim));
}

// Test names come from the case names, e.g. Links/CarrowOutputLink.IsReplacedNotFollowed/Dangling.
INSTANTIATE_TEST_SUITE_P(Links, CarrowOutputLink,
                         ::testing::Values(OutputLinkCase{"ToExistingFile", true},
                                           OutputLinkCase{"Dangling", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Only regular files are read: a FIFO with no writer, a device or a folder at the job path or at
// PostData is the missing-file case at once, never a wait or an endless read.

enum class Input { Job, Body };

// input chooses whether the special entry replaces the job file itself or the file that PostData
// names; make builds that entry at the given path.
struct SpecialInputCase {
    const char* name;
    Input input;
    std::function<void(const std::string&)> make;
};

void PrintTo(const SpecialInputCase& c, std::ostream* os) {
    *os << c.name;
}

// A FIFO that no process opens for writing; a plain blocking open for reading would wait for a
// writer. An ASSERT inside a void helper returns only from the helper, but the failure is still
// recorded for the test.
void MakeFifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}
// /dev/zero is a character device that never reaches end of file, so a reader following this link
// without checking the file type would read forever.
void LinkToDevZero(const std::string& path) {
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
}
void MakeFolder(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
}

class CarrowSpecialInput : public ::testing::TestWithParam<SpecialInputCase> {
protected:
    RecordingServer server_;
    JobFolder job_;
};

TEST_P(CarrowSpecialInput, IsTheMissingFileCase) {
    const SpecialInputCase& c = GetParam();
    // For Body the job file is an ordinary one whose PostData points at the special entry, so only
    // the body path is unusual.
    if (c.input == Input::Job) {
        c.make(job_.Job());
    } else {
        c.make(job_.Body());
        WriteJob(job_.Job(), server_.Url("/te"), "POST", job_.Body());
    }
    const RunResult r = job_.Run({job_.Job()}, 10000);
    // Checked first and fatally, so a run that hangs on the FIFO or the device fails here instead
    // of in the error checks below.
    ASSERT_TRUE(r.ended);
    // The two inputs fail at different places: the job path with its own number, source and quoted
    // path, the body with a shorter "File not found".
    if (c.input == Input::Job)
        ExpectErrorReport(r, job_.Work(), 10003, "Carrow:MainMod:GetInputSettings",
                          "Cannot find Input file '" + job_.Job() + "'.");
    else
        ExpectErrorReport(r, job_.Work(), 53, "[Carrow:MainMod:Main]Carrow", "File not found");
    // No Status, no connection and no B.out: the run stops before any transfer step starts.
    EXPECT_EQ(WorkValue(job_.Work(), "Status"), std::nullopt);
    EXPECT_EQ(server_.Connections(), 0);
    EXPECT_FALSE(IsThere(job_.Out()));
}

// Each case is named after its name field, e.g.
// Inputs/CarrowSpecialInput.IsTheMissingFileCase/BodyFifo.
INSTANTIATE_TEST_SUITE_P(Inputs, CarrowSpecialInput,
                         ::testing::Values(SpecialInputCase{"JobFifo", Input::Job, MakeFifo},
                                           SpecialInputCase{"JobDevice", Input::Job, LinkToDevZero},
                                           SpecialInputCase{"BodyFifo", Input::Body, MakeFifo},
                                           SpecialInputCase{"BodyDevice", Input::Body,
                                                            LinkToDevZero},
                                           SpecialInputCase{"BodyFolder", Input::Body, MakeFolder}),
                         [](const auto& info) { return std::string(info.param.name); });

// An input that is there but may not be read is the platform's permission error, not a missing
// file. Run as the ordinary test user: root reads everything.
struct UnreadableCase {
    const char* name;
    Input input;
    // Expected ErrorSrc value in the work file for this input.
    const char* error_src;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

// dir_ is handed to the test user so carrow, run as that user, can write the .work file beside its
// inputs.
class CarrowUnreadableInput : public ::testing::TestWithParam<UnreadableCase> {
protected:
    RecordingServer server_;
    TempDir dir_;
};

// Changing owners and running as another user both need root, so other users skip the test.
TEST_P(CarrowUnreadableInput, IsAPermissionError) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: cannot act as the ordinary test user";
    const std::optional<TestFiles::TestUser> user = TestFiles::OrdinaryUser();
    ASSERT_TRUE(user) << "LINTOR_TEST_USER is not set: run the tests inside tests/services/run";
    const UnreadableCase& c = GetParam();
    // Only the folder goes to the user here; each input's owner is set in the loop below.
    ASSERT_EQ(::chown(dir_.Path().c_str(), user->uid, user->gid), 0);
    const std::string base = dir_.File("CARROW_77");
    WriteFile(base + ".in_post", "<Login/>\r\n");
    WriteJob(base + ".in", server_.Url("/te"), "POST", base + ".in_post");
    for (const char* suffix : {".in", ".in_post"}) {
        // Exactly one of the two files is closed to the user. Job case: ".in" gives true != true,
        // false, so root owns it; ".in_post" gives true != false, true. Body case: ".in" is
        // readable and ".in_post" is not.
        const bool readable = (c.input == Input::Job) != (std::string(suffix) == ".in");
        ASSERT_EQ(::chown((base + suffix).c_str(), readable ? user->uid : 0, 0), 0);
        // Mode 0600 lets only the owner read, so a file left owned by root cannot be opened by the
        // test user.
        ASSERT_EQ(::chmod((base + suffix).c_str(), 0600), 0);
    }
    // stderr goes to a file inside dir_, which the user owns.
    const TestFiles::ProgramRun run = TestFiles::RunProgram(
        TestFiles::AsUser(*user, {CarrowPath(), base + ".in"}), dir_.File("stderr"), 20000);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(WorkValue(base + ".work", "ErrorNo"), "70");
    EXPECT_EQ(WorkValue(base + ".work", "ErrorSrc"), c.error_src);
    EXPECT_EQ(WorkValue(base + ".work", "ErrorDesc"), "Permission denied");
    // The permission error stops the run before carrow makes any connection.
    EXPECT_EQ(server_.Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CarrowUnreadableInput,
    ::testing::Values(UnreadableCase{"Job", Input::Job, "[Carrow:MainMod:GetInputSettings]Carrow"},
                      UnreadableCase{"Body", Input::Body, "[Carrow:MainMod:Main]Carrow"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The command line, run in a folder of its own so that any file written there shows.

class CarrowCommandLine : public ::testing::Test {
protected:
    // carrow runs with here_ as its working folder while stdout goes to elsewhere_, so
    // here_.Names() lists only what carrow itself writes. EXPECT instead of ASSERT lets callers
    // still look at the result.
    RunResult RunHere(const std::vector<std::string>& args) {
        const RunResult r = RunCarrowIn(here_.Path().string(), args, StdoutPath(), 10000);
        EXPECT_TRUE(r.ended);
        return r;
    }
    // Kept in elsewhere_ so that the captured stdout never shows up as a file carrow wrote.
    std::string StdoutPath() const { return elsewhere_.File("stdout"); }
    std::string Stdout() const { return ReadAll(StdoutPath()); }

    TempDir here_;
    TempDir elsewhere_;
};

TEST_F(CarrowCommandLine, HelpPrintsUsageAndWritesNothing) {
    const RunResult r = RunHere({"--help"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    // rfind with start position 0 is a starts-with check: the usage line must open the output.
    EXPECT_EQ(Stdout().rfind("Usage: carrow JOB_FILE\n", 0), 0u) << Stdout();
    // Each job key and environment variable only has to appear somewhere in the help text, in any
    // order.
    for (const char* name :
         {"URL", "Method", "Encoding", "PostData", "TimeLimit", "MaxBytes", "http_proxy",
          "CURL_CA_BUNDLE", "CARROW_CONNECT_TIMEOUT_MS", "CARROW_IDLE_TIMEOUT_MS", "CARROW_TRACE"})
        EXPECT_NE(Stdout().find(name), std::string::npos) << name;
    EXPECT_EQ(r.stderr_text, "");
    // Printing help must leave the working folder empty.
    EXPECT_TRUE(here_.Names().empty());
}

TEST_F(CarrowCommandLine, VersionPrintsOneLineAndWritesNothing) {
    const RunResult r = RunHere({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    const std::string out = Stdout();
    // Rejects empty output too: for an empty string size() - 1 wraps to npos, which find also
    // returns, so the next line alone would pass.
    EXPECT_EQ(out.rfind("carrow ", 0), 0u) << out;
    // The first newline is the last character, so the version is exactly one line that ends in a
    // newline.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_TRUE(here_.Names().empty());
}

// Empty arguments joined make a path of blanks: no job, and no " .work" beside it.
TEST_F(CarrowCommandLine, BlankPathWritesNothing) {
    // Two empty arguments joined become the one-blank path ' ' that the message quotes.
    const RunResult r = RunHere({"", ""});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.stderr_text.find("Cannot find Input file ' '."), std::string::npos)
        << r.stderr_text;
    // Names are printed on failure, so a stray " .work" or other file shows by name.
    EXPECT_TRUE(here_.Names().empty()) << ::testing::PrintToString(here_.Names());
}

// A job file whose name begins with "-" is a job, whatever the name.
class CarrowDashName : public CarrowCommandLine, public ::testing::WithParamInterface<const char*> {
protected:
    RecordingServer server_;
};

// A file with an option-like name exists in the working folder, and carrow must take it as the job
// instead of acting on the option.
TEST_P(CarrowDashName, ExistingFileIsTheJob) {
    const std::string name = GetParam();
    // base stops at the first '.': "-j.in" gives "-j", while "--help" has no '.', so find returns
    // npos and substr keeps the whole name, giving "--help.out".
    const std::string base = name.substr(0, name.find('.'));
    const std::string body = elsewhere_.File("body");
    WriteFile(body, "<Login/>\r\n");
    // The body lives in elsewhere_, so here_ holds only the job file and what carrow writes.
    WriteJob(here_.File(name), server_.Url("/te"), "POST", body);
    const RunResult r = RunHere({name});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(ReadAll(here_.File(base + ".out")), "<ok/>");
    // Empty stdout shows that no usage or version text was printed as well.
    EXPECT_EQ(Stdout(), "");
    EXPECT_EQ(server_.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Names, CarrowDashName, ::testing::Values("--help", "--version", "-j.in"),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param; *p != '\0'; ++p)
                                 n += (*p == '-' || *p == '.') ? '_' : *p;
                             return "Dash" + n;
                         });

} // namespace
