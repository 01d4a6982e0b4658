/*
 * Checks the path and file helpers of MInfCommon. They split paths in both separator styles, add
 * and drop trailing separators, and build temp names from a prefix and the seconds since local
 * midnight. They also delete every file sharing a base name, clean a folder up by age, and help
 * sort, form-encode and show text. File tests run in a fresh folder made by the TempFolder fixture
 * and removed afterwards. Tests whose names depend on the clock repeat a call until the second
 * does not change during it, so a tick cannot shift the expected counter.
 */
#include "common/Error.h"
#include "common/MInfCommon.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace MInfCommon;

namespace {

// A fresh folder under the system's temp folder, removed with everything in it afterwards.
class TempFolder : public ::testing::Test {
protected:
    // The template lives in a std::string so mkdtemp can rewrite its X characters through data().
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "lintor-paths-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        // Owner permissions are restored first because a test may leave a read-only folder that
        // remove_all could not empty; the error_code overloads keep teardown from throwing.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Touch(const std::string& name) const { std::ofstream(Path(name)) << "x"; }
    bool Exists(const std::string& name) const { return fs::exists(Path(name)); }
    // Sorted, so tests compare against a fixed list whatever order the directory gives.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir;
};

// ---------------------------------------------------------------------------------------------
// SplitPath, AddBackslash, RemoveBackslash

struct SplitCase {
    // Drive, directory, name and extension must also concatenate back to path.
    std::string path, drive, directory, name, extension;
};

// Lets gtest name a failing case by its path.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.path;
}

class SplitPathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, SplitsIntoFourPartsThatGiveThePathBack) {
    const SplitCase& c = GetParam();
    // Outputs start as junk so the test sees that SplitPath overwrites every part, even with empty
    // text.
    std::string drive = "junk", directory = "junk", name = "junk", extension = "junk";
    SplitPath(c.path, drive, directory, name, extension);
    EXPECT_EQ(drive, c.drive);
    EXPECT_EQ(directory, c.directory);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(extension, c.extension);
    EXPECT_EQ(drive + directory + name + extension, c.path);
}

// The extension starts at the first dot of the name (x.tar.gz gives x and .tar.gz), a dot in a
// folder name does not count, a trailing separator leaves name and extension empty, and a
// leading-dot name is taken wholly as extension.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathTest,
    ::testing::Values(SplitCase{R"(C:\App\temp\CARROW_4523.in)", "C:", R"(\App\temp\)",
                                "CARROW_4523", ".in"},
                      SplitCase{R"(\\server\share\a.log)", "", R"(\\server\share\)", "a", ".log"},
                      SplitCase{"C:file", "C:", "", "file", ""},
                      SplitCase{"x.tar.gz", "", "", "x", ".tar.gz"},
                      SplitCase{"/a/b.c/d", "", "/a/b.c/", "d", ""},
                      SplitCase{"/srv/lintor/temp/CARROW_00012.in", "", "/srv/lintor/temp/",
                                "CARROW_00012", ".in"},
                      SplitCase{"/mixed\\sep/a.b", "", "/mixed\\sep/", "a", ".b"},
                      SplitCase{"/tmp/dir/", "", "/tmp/dir/", "", ""},
                      SplitCase{"/tmp/.profile", "", "/tmp/", "", ".profile"},
                      SplitCase{"plain", "", "", "plain", ""}, SplitCase{"", "", "", "", ""},
                      SplitCase{"C:", "C:", "", "", ""}));

// One input with its expected result after AddBackslash and after RemoveBackslash.
struct BackslashCase {
    std::string in, added, removed;
};

// AddBackslash appends a forward slash only when the last character is neither separator, and
// RemoveBackslash drops one trailing separator of either kind, so "" gains "/" and "/" empties
// out.
TEST(Backslash, AddAndRemoveLookAtTheLastCharacterOnly) {
    const BackslashCase cases[] = {
        {"", "/", ""},
        {"C:", "C:/", "C:"},
        {"C:\\", "C:\\", "C:"},
        {"/tmp", "/tmp/", "/tmp"},
        {"/tmp/", "/tmp/", "/tmp"},
        {"C:\\temp\\\\", "C:\\temp\\\\", "C:\\temp\\"}, // only one of two goes
        {"/srv//", "/srv//", "/srv/"},
        {"/", "/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(AddBackslash(c.in), c.added);
        // RemoveBackslash takes its argument by reference, so a copy is passed to keep the case
        // table intact.
        std::string arg = c.in;
        EXPECT_EQ(RemoveBackslash(arg), c.removed);
        EXPECT_EQ(arg, c.removed); // the argument itself changes too
    }
}

// ---------------------------------------------------------------------------------------------
// CreateTempFile

int SecondsSinceMidnightNow() {
    // Rounds to the nearest second, then takes the local time of day, which the temp names carry
    // as their counter; 13:45:00 gives 46800 + 2700 + 0 = 49500.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t whole = now.tv_sec + (now.tv_nsec >= 500000000 ? 1 : 0);
    tm local{};
    localtime_r(&whole, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// Zero-padded to five digits, so 42 gives 00042; seconds of a day plus the 510 of slack used below
// stay under 100000, so five digits always fit.
std::string Counter(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05d", n);
    return buf;
}

class CreateTempFileTest : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // Near midnight the counter would wrap to zero within a few calls, so the last 30 seconds
        // of the day are skipped rather than predicted.
        if (SecondsSinceMidnightNow() > 86400 - 30)
            GTEST_SKIP() << "the counter restarts at midnight";
    }
    // Each attempt needs its own empty subfolder, since a marker left by an earlier attempt would
    // take a base and shift the expected name.
    std::string FreshFolder() {
        const std::string folder = Path("try" + std::to_string(folders_++));
        fs::create_directory(folder);
        return folder;
    }
    int folders_ = 0;

    struct Outcome {
        std::string folder; // the fresh subfolder the call ran in
        int now;            // the counter value the clock stood at during the call
        std::string result;
    };
    // Calls CreateTempFile(subfolder + folder_suffix, prefix) in a fresh subfolder prepared by
    // `prepare`; again in another one when the second moved on meanwhile, so the expected names
    // do not depend on timing.
    Outcome StableCall(const std::string& prefix,
                       const std::function<void(const std::string&, int)>& prepare = {},
                       const std::string& folder_suffix = "") {
        // The result counts only if the clock read the same second before and after, with the
        // files from prepare placed for that second.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string folder = FreshFolder();
            const int now = SecondsSinceMidnightNow();
            if (prepare)
                prepare(folder, now);
            std::string result = CreateTempFile(folder + folder_suffix, prefix);
            if (SecondsSinceMidnightNow() == now)
                return Outcome{folder, now, result};
        }
        ADD_FAILURE() << "the clock never stood still for the length of one call";
        return Outcome{};
    }
};

// Two calls in one second get consecutive counters because the first call's .tmp marker occupies
// its base.
TEST_F(CreateTempFileTest, TakesTheFirstFreeBaseAndMakesAnOwnerOnlyMarker) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string folder = FreshFolder();
        const int now = SecondsSinceMidnightNow();
        const std::string first = CreateTempFile(folder, "prt");
        const std::string second = CreateTempFile(folder, "prt");
        // A second boundary between the calls would shift both names, so the attempt is repeated
        // in a new folder.
        if (SecondsSinceMidnightNow() != now)
            continue;
        EXPECT_EQ(first, folder + "/prt" + Counter(now));
        // The marker of the first call takes the base, so the same second gives the next one.
        EXPECT_EQ(second, folder + "/prt" + Counter(now + 1));
        struct stat st {};
        ASSERT_EQ(stat((first + ".tmp").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(fs::exists(first)); // the base itself is left to the caller
        return;
    }
    FAIL() << "the clock never stood still for the length of two calls";
}

// Any extension, even a double one, or a folder named exactly as the base moves the counter on;
// with now to now+3 taken, the call lands on now+4, since prt<n>x.pdf has a different base.
TEST_F(CreateTempFileTest, AnyExtensionOrAFolderOfTheBaseNameMakesTheBaseTaken) {
    const Outcome o = StableCall("prt", [](const std::string& folder, int now) {
        std::ofstream(folder + "/prt" + Counter(now) + ".pdf");
        std::ofstream(folder + "/prt" + Counter(now + 1) + ".in");
        std::ofstream(folder + "/prt" + Counter(now + 2) + ".a.b");
        fs::create_directory(folder + "/prt" + Counter(now + 3));
        std::ofstream(folder + "/prt" + Counter(now + 4) + "x.pdf"); // another base: free
    });
    EXPECT_EQ(o.result, o.folder + "/prt" + Counter(o.now + 4));
}

// Three characters are counted as UTF-8 characters, two are used as given, and empty text gets the
// default prefix.
TEST_F(CreateTempFileTest, PrefixIsCutToThreeCharactersOrDefaults) {
    const struct {
        std::string given, used;
    } cases[] = {{"download", "dow"},
                 {"", "qlt"},
                 {"ab", "ab"},
                 {"prt", "prt"},
                 {"\xC3\xA9t\xC3\xA9s", "\xC3\xA9t\xC3\xA9"}}; // characters, not bytes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const Outcome o = StableCall(c.given);
        EXPECT_EQ(o.result, o.folder + "/" + c.used + Counter(o.now));
    }
}

// A trailing separator on the folder is not doubled in the result.
TEST_F(CreateTempFileTest, FolderWithTrailingSeparatorGetsNoSecondOne) {
    const Outcome o = StableCall("prt", {}, "/");
    EXPECT_EQ(o.result, o.folder + "/prt" + Counter(o.now));
}

// Filling 510 counters covers every candidate even if the clock moves a few seconds, and the
// unchanged listing shows no marker was left behind.
TEST_F(CreateTempFileTest, GivesEmptyTextAndCreatesNothingWhenFiveHundredAreTaken) {
    const int now = SecondsSinceMidnightNow();
    // Every candidate the call can try, with a few seconds of slack.
    for (int n = now; n < now + 510; ++n)
        std::ofstream(Path("prt" + Counter(n) + ".pdf"));
    const auto before = Names();
    EXPECT_EQ(CreateTempFile(dir, "prt"), "");
    EXPECT_EQ(Names(), before);
}

// A missing folder and one without write permission raise RuntimeError with different numbers; as
// root the permission half cannot fail, so it is skipped.
TEST_F(CreateTempFileTest, MissingOrUnwritableFolderRaisesTheFileError) {
    try {
        CreateTempFile(Path("missing"), "prt");
        FAIL() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 76);
        EXPECT_EQ(e.description, "Path not found");
    }
    if (geteuid() == 0)
        return; // root writes anywhere
    fs::create_directory(Path("ro"));
    fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    try {
        CreateTempFile(Path("ro"), "prt");
        FAIL() << "no error raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 70);
    }
}

// ---------------------------------------------------------------------------------------------
// DeleteBaseFiles

class DeleteBaseFilesTest : public TempFolder {
protected:
    // Files of base a with several extensions, one of them double, plus ab and b, whose bases only
    // resemble it.
    void SetUp() override {
        TempFolder::SetUp();
        for (const char* name : {"a.in", "a.out", "a.work", "a.tmp", "a.b.c", "ab.in", "b.in"})
            Touch(name);
    }
};

TEST_F(DeleteBaseFilesTest, DeletesEveryFileOfTheBaseNameAndNoOther) {
    EXPECT_TRUE(DeleteBaseFiles(Path("a.in")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"ab.in", "b.in"}));
}

TEST_F(DeleteBaseFilesTest, AnyExtensionOfThePathNamesTheSameGroup) {
    EXPECT_TRUE(DeleteBaseFiles(Path("a.whatever")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"ab.in", "b.in"}));
}

// With the second argument true, a folder named exactly as the base is removed together with its
// plain files.
TEST_F(DeleteBaseFilesTest, AlsoFolderRemovesTheFolderOfTheBaseName) {
    fs::create_directory(Path("a"));
    Touch("a/one.txt");
    Touch("a/two");
    EXPECT_TRUE(DeleteBaseFiles(Path("a.tmp"), true));
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"ab.in", "b.in"}));
}

// A hidden file or a subfolder keeps the base folder in place and makes the result false, but
// plain files in it and the group's own files are still deleted.
TEST_F(DeleteBaseFilesTest, FolderHoldingHiddenFilesOrSubfoldersStaysAndFails) {
    fs::create_directory(Path("a"));
    Touch("a/plain");
    Touch("a/.hidden");
    fs::create_directory(Path("b"));
    fs::create_directory(Path("b/sub"));
    EXPECT_FALSE(DeleteBaseFiles(Path("a.in"), true));
    EXPECT_TRUE(Exists("a/.hidden"));
    EXPECT_FALSE(Exists("a/plain")); // plain files still go
    EXPECT_FALSE(Exists("a.out"));
    EXPECT_FALSE(DeleteBaseFiles(Path("b.in"), true));
    EXPECT_TRUE(Exists("b/sub"));
    EXPECT_FALSE(Exists("b.in"));
}

// A symbolic link named as the base is neither followed nor removed, so the target's file survives
// and the call gives false.
TEST_F(DeleteBaseFilesTest, ALinkNamedLikeTheBaseIsNotFollowed) {
    fs::create_directory(Path("elsewhere"));
    Touch("elsewhere/keep.txt");
    fs::create_directory_symlink(Path("elsewhere"), Path("a"));
    EXPECT_FALSE(DeleteBaseFiles(Path("a.tmp"), true));
    EXPECT_TRUE(Exists("elsewhere/keep.txt"));
    EXPECT_TRUE(fs::is_symlink(Path("a")));
    EXPECT_FALSE(Exists("a.in")); // the files of the group still go
}

// Only a requested folder counts as missing; without the flag, a base with no files, a missing
// folder in the path and empty text all give true.
TEST_F(DeleteBaseFilesTest, MissingFolderFailsOnlyWhenAskedToRemoveIt) {
    EXPECT_FALSE(DeleteBaseFiles(Path("a.in"), true)); // files go, the folder a is missing
    EXPECT_FALSE(Exists("a.in"));
    EXPECT_TRUE(DeleteBaseFiles(Path("zzz.in")));
    EXPECT_TRUE(DeleteBaseFiles(Path("nowhere/zzz.in")));
    EXPECT_TRUE(DeleteBaseFiles(""));
}

// Names starting with a dot, and folders whose names carry an extension, are outside the group.
TEST_F(DeleteBaseFilesTest, HiddenFilesAndFoldersOfTheBaseNameAreNotTouched) {
    fs::create_directory(Path("a.d"));
    Touch(".a.in");
    EXPECT_TRUE(DeleteBaseFiles(Path("a.in")));
    EXPECT_TRUE(Exists("a.d"));
    EXPECT_TRUE(Exists(".a.in"));
}

// ---------------------------------------------------------------------------------------------
// CleanUpFiles

class CleanUpFilesTest : public TempFolder {
protected:
    // Sets a file's modification time to local noon `days_ago` calendar days before today.
    void Age(const std::string& name, int days_ago) {
        // mktime normalises a tm_mday of zero or below to the right calendar day, and tm_isdst -1
        // lets it decide daylight saving itself.
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        local.tm_mday -= days_ago;
        local.tm_hour = 12;
        local.tm_min = 0;
        local.tm_sec = 0;
        local.tm_isdst = -1;
        const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
        // Flags 0 follows links and sets both access and modification time.
        ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0);
    }
};

// With the flag true, only .tmp markers older than the limit count, and each takes its base's
// other files and folder along; age is in calendar days, so a marker three days old stays at limit
// 3 but goes at 2, and a trailing separator on the folder is accepted.
TEST_F(CleanUpFilesTest, TmpOnlyTakesOldMarkersWithTheirCompanionsAndFolder) {
    Touch("old.tmp");
    Age("old.tmp", 10);
    Touch("old.in"); // new, but a companion of an old marker
    fs::create_directory(Path("old"));
    Touch("old/page.pdf");
    Touch("new.tmp");
    Touch("stale.log"); // old, but not a .tmp file
    Age("stale.log", 10);
    Touch("edge.tmp");
    Age("edge.tmp", 3); // exactly three day boundaries: not more than three
    EXPECT_TRUE(CleanUpFiles(dir, 3, true));
    EXPECT_EQ(Names(), (std::vector<std::string>{"edge.tmp", "new.tmp", "stale.log"}));
    EXPECT_TRUE(CleanUpFiles(dir + "/", 2, true));
    EXPECT_EQ(Names(), (std::vector<std::string>{"new.tmp", "stale.log"}));
}

// With false, each old visible file goes on its own, hidden files and folders are left, and a
// fresh file of the same base stays.
TEST_F(CleanUpFilesTest, AllFilesSweepsEachOldFileAlone) {
    Touch("old.log");
    Age("old.log", 8);
    Touch("old.in"); // not old itself: stays although it shares the base
    Touch("fresh.log");
    Touch(".hidden");
    Age(".hidden", 30);
    fs::create_directory(Path("sub"));
    EXPECT_TRUE(CleanUpFiles(dir, 7, false));
    EXPECT_EQ(Names(), (std::vector<std::string>{".hidden", "fresh.log", "old.in", "sub"}));
}

// A folder that cannot be read is not a failure.
TEST_F(CleanUpFilesTest, MissingFolderStillGivesTrue) {
    EXPECT_TRUE(CleanUpFiles(Path("missing"), 0, false));
}

// ---------------------------------------------------------------------------------------------
// SortArray, FormEncodeField, FileExists

TEST(SortArray, BubbleSortByCodesStableAndOptionallyIgnoringCase) {
    using V = std::vector<std::string>;
    // Bytes compare as unsigned codes, so the multibyte text sorts after "z"; with ignore_case,
    // keys compare in one case while equal keys keep their input order, as x, X, x shows.
    const struct {
        V in;
        bool ignore_case;
        V out;
    } cases[] = {
        {{"b", "A", "c"}, true, {"A", "b", "c"}},
        {{"b", "A", "c"}, false, {"A", "b", "c"}},
        {{"B", "a"}, false, {"B", "a"}},
        {{"B", "a"}, true, {"a", "B"}},
        {{"x", "X", "a", "x"}, true, {"a", "x", "X", "x"}}, // equal keys keep their order
        {{"X", "x", "a"}, true, {"a", "X", "x"}},
        {{"LINTR-20050826.log", "LINTR-20050825.log", "lintr-20050824.log"},
         true,
         {"lintr-20050824.log", "LINTR-20050825.log", "LINTR-20050826.log"}},
        {{"\xC3\xA9", "z", "A"}, false, {"A", "z", "\xC3\xA9"}}, // codes, not signed chars
        {{"one"}, false, {"one"}},
        {{}, true, {}},
    };
    for (const auto& c : cases) {
        V list = c.in;
        SortArray(list, c.ignore_case);
        EXPECT_EQ(list, c.out) << ::testing::PrintToString(c.in) << " ignore_case "
                               << c.ignore_case;
    }
    // Without the second argument the sort is case-sensitive.
    V list = {"b", "a"};
    SortArray(list); // ignore_case defaults to false
    EXPECT_EQ(list, (V{"a", "b"}));
}

// Only ASCII letters and digits pass, a blank becomes +, and every other byte, including each byte
// of a multibyte character, becomes % with two uppercase hex digits; the name is joined as given.
TEST(FormEncodeField, KeepsLettersAndDigitsEncodesTheRest) {
    const struct {
        std::string name, value, out;
    } cases[] = {
        {"q", "a b", "q=a+b"},
        {"q", "AZaz09", "q=AZaz09"},
        {"q", "&=/~%+.-_", "q=%26%3D%2F%7E%25%2B%2E%2D%5F"},
        {"q", "\n\t", "q=%0A%09"},
        {"q", "\xC3\xA9", "q=%C3%A9"},
        {"a b&", "x", "a b&=x"}, // the name is not encoded
        {"q", "", "q="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormEncodeField(c.name, c.value), c.out) << c.value;
}

// True only for something that exists and is not a folder.
TEST_F(TempFolder, FileExistsForFilesAndNotForFolders) {
    Touch("f");
    EXPECT_TRUE(FileExists(Path("f")));
    EXPECT_FALSE(FileExists(dir));
    EXPECT_FALSE(FileExists(Path("missing")));
    EXPECT_FALSE(FileExists(""));
}

} // namespace

// CR, LF and TAB show as \r, \n and \t, and other control bytes, including NUL, DEL and escape, as
// \x with two uppercase hex digits; bytes from 0x80 up pass unchanged whether valid or not.
TEST(TextForShow, ControlCharactersShowEscapedEverythingElseStays) {
    // The length 14 keeps the NUL byte and the bytes after it in the string.
    const std::pair<std::string, std::string> cases[] = {
        {"REF-1", "REF-1"},
        {"A\r\n*** EXIT", "A\\r\\n*** EXIT"},
        {std::string("t\tnul\0del\x7F\x1B[2J", 14), "t\\tnul\\x00del\\x7F\\x1B[2J"},
        {"\xC3\xA9 \xFF", "\xC3\xA9 \xFF"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MInfCommon::EscapeControls(in), out);
}

// A quoted path comes back without its quotes and without any arguments after it; unquoted text,
// or text whose opening quote is never closed, comes back whole.
TEST(TextForShow, CommandProgramTakesTheQuotedPathOrTheWholeText) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"/opt/x y/pdfhost\"", "/opt/x y/pdfhost"},
        {"\"/opt/pdfhost\" --flag", "/opt/pdfhost"},
        {"/usr/bin/pdf host", "/usr/bin/pdf host"},
        {"\"unclosed", "\"unclosed"},
        {"", ""}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MInfCommon::CommandProgram(in), out);
}
