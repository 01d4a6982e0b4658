/*
 * Runs the ini readers and writers against real files in a fresh temporary folder per test. Each
 * test writes bytes with Put, calls the code under test, then checks the exact bytes with Get and
 * the mode, inode and link count with stat; failures are checked through RuntimeError's number,
 * source and description. Two tests fork a writer process while this one reads, to check that a
 * read never sees a torn or missing key. A parameterized suite runs a copied tool as an ordinary
 * user and checks the owner, group, mode and names a save leaves; it is skipped unless the tests
 * run as root.
 */
#include "common/Error.h"
#include "common/MInfIniFileIO.h"
#include "tests/common/ChildRun.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestUser.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace MInfIniFileIO;

namespace {

// Fixture shared by every test here: SetUp makes a private folder, TearDown removes it with
// everything in it, and the helpers read and write raw bytes so line ends and byte order marks
// compare exactly.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X characters in place, so the template must be a writable
        // array, not a string literal.
        char tmpl[] = "/tmp/lintor_ini_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Only a path: no file exists until a test writes one, so tests can also check what a
        // writer creates from nothing.
        file_ = dir_ + "/Lintor.ini";
    }
    void TearDown() override {
        // The path goes to the shell in single quotes; the template holds no quote. rm -rf also
        // removes read-only files, fifos, hard links and symlinks without following them.
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    static void Put(const std::string& path, const std::string& text) {
        // Binary mode keeps "\r\n" byte for byte, and the temporary stream is flushed and closed
        // at the end of the statement, before the next call reads the file.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A settings file with one key in [Settings], or none when value is nullopt.
    void PutSetting(const std::string& key, const std::optional<std::string>& value) {
        // Each call replaces the whole file, so cases run in a loop never see a value left by the
        // case before.
        Put(file_, value ? "[Settings]\r\n" + key + "=" + *value + "\r\n" : "[Settings]\r\n");
    }
    // Names in readdir order without "." and ".."; tests compare it with a single name or a count
    // to prove a writer left no temporary file or new folder behind.
    std::vector<std::string> DirEntries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    std::string dir_;
    std::string file_;
};

// ---- reading text ----

TEST_F(IniTest, ReadIniFileFindsValuesTheWayProfileFilesDo) {
    // 300 bytes is past the 254-byte cut, so the Long case shows the cut.
    const std::string long_value(300, 'x');
    // One file holds each rule at once: a leading comment, the same key in two sections, a padded
    // section name, blanks around key and value, "=" inside a value, a line without "=", and a
    // last section with LF-only line ends.
    Put(file_, "; comment\r\n"
               "[Other]\r\n"
               "Key=other section\r\n"
               "\r\n"
               "[ Settings ]\r\n"
               "  Padded  =   a value with blanks   \r\n"
               "UPPER=1\r\n"
               "Eq=a=b=c\r\n"
               "Empty=\r\n"
               "Long=" +
                   long_value +
                   "\r\n"
                   "NoEquals\r\n"
                   "Key=settings section\r\n"
                   "[Last]\n"
                   "LfOnly=yes\n");
    // Section and key names differ in case from the file to show that matching ignores case; a
    // missing section or key reads as empty.
    struct {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"Settings", "Padded", "a value with blanks"},
        {"settings", "upper", "1"},
        {"SETTINGS", "UpPeR", "1"},
        {"Settings", "Eq", "a=b=c"},
        {"Settings", "Empty", ""},
        {"Settings", "Long", std::string(254, 'x')},
        {"Settings", "NoEquals", ""},
        {"Settings", "Key", "settings section"},
        {"Other", "Key", "other section"},
        {"Last", "LfOnly", "yes"},
        {"Settings", "Missing", ""},
        {"Missing", "Key", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ReadIniFile(file_, c.section, c.key), c.expected);
    }
    // A file that does not exist reads the same as a missing key.
    EXPECT_EQ(ReadIniFile(dir_ + "/none.ini", "Settings", "Key"), "");
}

// The keys a section holds, as the readers find them: the first copy of the section, each key
// once in its first spelling, comments and lines without "=" left out.
TEST_F(IniTest, ReadIniKeysListsTheSectionsKeysInFileOrder) {
    // The byte order mark sits before the first section; the section later appears again as
    // [ROUTES] with LF line ends, and Route2 appears again as ROUTE2.
    Put(file_, "\xEF\xBB\xBF[Routes]\r\n"
               "Route2=b\r\n"
               "; Route9=commented\r\n"
               "  route10 = c\r\n"
               "NoEquals\r\n"
               "=no name\r\n"
               "ROUTE2=again\r\n"
               "[Other]\r\n"
               "Route1=other section\r\n"
               "[ROUTES]\n"
               "Route3=second copy\n");
    // The list holds the trimmed text before "=" in first spelling: "; Route9" is among it,
    // "NoEquals" and the nameless "=no name" are not, ROUTE2 adds nothing, and Route3 from the
    // second copy is not seen.
    EXPECT_EQ(ReadIniKeys(file_, "routes"),
              (std::vector<std::string>{"Route2", "; Route9", "route10"}));
    EXPECT_EQ(ReadIniKeys(file_, "Other"), std::vector<std::string>{"Route1"});
    EXPECT_TRUE(ReadIniKeys(file_, "Missing").empty());
    EXPECT_TRUE(ReadIniKeys(dir_ + "/none.ini", "Routes").empty());
}

// The cut steps back to the start of a character rather than stopping at 254 bytes exactly.
TEST_F(IniTest, LongValueIsCutAt254BytesWithoutSplittingACharacter) {
    // 253 ASCII bytes then a two-byte character: byte 254 would cut it in two.
    PutSetting("Long", std::string(253, 'a') + "\xC3\xA9" + "tail");
    EXPECT_EQ(ReadIniFile(file_, "Settings", "Long"), std::string(253, 'a'));
    // Blanks before the cut go after it.
    PutSetting("Long", std::string(250, 'a') + "    " + std::string(10, 'b'));
    EXPECT_EQ(ReadIniFile(file_, "Settings", "Long"), std::string(250, 'a'));
}

// The three-byte mark must not become part of the first section name, or [Settings] would never
// match.
TEST_F(IniTest, FileSavedWithAByteOrderMarkStillMatchesItsFirstSection) {
    Put(file_, "\xEF\xBB\xBF[Settings]\r\nHost=h\r\n");
    EXPECT_EQ(ReadIniFile(file_, "Settings", "Host"), "h");
    WriteIniFile(file_, "Settings", "Host", "x");
    // The writer keeps the mark in front when it rewrites the line.
    EXPECT_EQ(Get(file_), "\xEF\xBB\xBF[Settings]\r\nHost=x\r\n");
}

// ---- numbers ----

struct IntCase {
    std::optional<std::string> text; // nullopt: key missing
    // Smallest value accepted: a parsed number below it gives this bound, but a missing key gives
    // def even when def is below it.
    int16_t lower;
    // Given for a missing key, empty text or text that is not a whole number.
    int16_t def;
    int16_t expected;
};

// Halves round to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, 0.5 gives 0, while 2.51 gives 3
// as it is past the half. Blanks and a leading "+" are accepted, "12abc" is not a number so gives
// 30, and "1e2" reads as 100.
TEST_F(IniTest, ReadIniIntegerAppliesDefaultLowerBoundAndHalfToEvenRounding) {
    const IntCase cases[] = {
        {std::nullopt, 1, 0, 0}, // PollPeriod missing: the default, even below the bound
        {"0", 1, 0, 1},          // PollPeriod=0
        {"-5", 1, 0, 1},         // PollPeriod=-5
        {"", 1, 30, 30},         {"abc", 1, 30, 30},      {"12abc", 1, 30, 30},
        {"  45 ", 1, 30, 45},    {"+7", 1, 30, 7},        {"2.5", 0, 9, 2},
        {"3.5", 0, 9, 4},        {"-2.5", -10, 9, -2},    {"0.5", -10, 9, 0},
        {"2.51", 0, 9, 3},       {"32767", 1, 30, 32767}, {"-32768", -32768, 0, -32768},
        {"1e2", 1, 30, 100},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text.value_or("(missing)"));
        // A nullopt text writes the section without the key.
        PutSetting("PollPeriod", c.text);
        EXPECT_EQ(ReadIniInteger(file_, "Settings", "PollPeriod", c.lower, c.def), c.expected);
    }
}

// long_reader picks ReadIniLong's 32-bit range instead of ReadIniInteger's 16-bit one. "32767.5"
// overflows though its whole part fits: it rounds half to even to 32768, one past 32767. "1e10" is
// ten thousand million, past 2147483647.
TEST_F(IniTest, NumbersBeyondTheWidthRaiseOverflow) {
    const struct {
        const char* text;
        bool long_reader;
    } cases[] = {{"40000", false},     {"32767.5", false},    {"-32769", false},
                 {"2147483648", true}, {"-2147483649", true}, {"1e10", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PutSetting("TimeOut", std::string(c.text));
        // A return of either reader reaches ADD_FAILURE; a RuntimeError with another number fails
        // the EXPECT below.
        try {
            if (c.long_reader)
                ReadIniLong(file_, "Settings", "TimeOut", 0, 0);
            else
                ReadIniInteger(file_, "Settings", "TimeOut", 1, 30);
            ADD_FAILURE() << "no overflow raised";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number, PlatformError::Overflow);
        }
    }
}

// 40000 fits only the long reader; -12002 is below a lower bound of 0 and gives 0, but passes once
// the bound is -100000; a missing key gives the default 1.
TEST_F(IniTest, ReadIniLongHoldsWhatTheShortReaderCannot) {
    PutSetting("ErrorNo", std::string("40000"));
    EXPECT_EQ(ReadIniLong(file_, "Settings", "ErrorNo", 0, 0), 40000);
    PutSetting("ErrorNo", std::string("2147483647"));
    EXPECT_EQ(ReadIniLong(file_, "Settings", "ErrorNo", 0, 0), 2147483647);
    PutSetting("ErrorNo", std::string("-12002"));
    EXPECT_EQ(ReadIniLong(file_, "Settings", "ErrorNo", 0, 0), 0);
    EXPECT_EQ(ReadIniLong(file_, "Settings", "ErrorNo", -100000, 0), -12002);
    PutSetting("Copies", std::nullopt);
    EXPECT_EQ(ReadIniLong(file_, "Settings", "Copies", 1, 1), 1);
}

// ---- booleans ----

TEST_F(IniTest, ReadIniBooleanLooksForTrueThenFalseAnywhere) {
    // "true" is looked for first, in any case and anywhere in the text, so "untrue" and "false
    // true" give true; failing that "false" gives false; anything else ("1", "-1", "no", "") or a
    // missing key gives def.
    const struct {
        std::optional<std::string> text;
        bool def;
        bool expected;
    } cases[] = {
        {"TRUE", false, true},      {"True", false, true},        {"yes true", false, true},
        {"untrue", false, true},    {"false true", false, true},  {"1", false, false},
        {"1", true, true},          {"-1", false, false},         {"False", true, false},
        {"FALSE", true, false},     {"no", true, true},           {"", true, true},
        {std::nullopt, true, true}, {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(missing)") + (c.def ? " default true" : " default false"));
        PutSetting("AutoStart", c.text);
        EXPECT_EQ(ReadIniBoolean(file_, "Settings", "AutoStart", c.def), c.expected);
    }
}

// ---- times ----

TEST_F(IniTest, ReadIniTimeGivesTheTimeOfDayOrTheDefaults) {
    // Only the time of day is kept: "2005-08-25 13:45" gives 13:45, a date alone ("25 Aug 2005")
    // gives midnight, and text that is not a valid time (25:00, 13:60, 31/02) gives the default,
    // which is read the same way, so "25 Aug 2005 07:00" as a default gives 07:00. An invalid
    // default is not touched when the text itself is valid.
    const struct {
        std::optional<std::string> text;
        const char* def;
        DateTime expected;
    } cases[] = {
        {"25:00", "00:00", DateTime::FromTime(0, 0, 0)},
        {"13:30", "00:00", DateTime::FromTime(13, 30, 0)},
        {"13:30:15", "00:00", DateTime::FromTime(13, 30, 15)},
        {"13:60", "06:15", DateTime::FromTime(6, 15, 0)},
        {std::nullopt, "06:15", DateTime::FromTime(6, 15, 0)},
        {"", "06:15:01", DateTime::FromTime(6, 15, 1)},
        {"2005-08-25 13:45", "00:00", DateTime::FromTime(13, 45, 0)},
        {"25 Aug 2005", "06:15", DateTime::FromTime(0, 0, 0)},
        {"31/02/2005 10:00", "06:15", DateTime::FromTime(6, 15, 0)},
        {"13:30", "not a time", DateTime::FromTime(13, 30, 0)},
        {"x", "25 Aug 2005 07:00", DateTime::FromTime(7, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(missing)"));
        PutSetting("CleanUpTime", c.text);
        const DateTime t = ReadIniTime(file_, "Settings", "CleanUpTime", c.def);
        EXPECT_EQ(t, c.expected);
        // A null date part means the result holds no date, whatever date the text held.
        EXPECT_TRUE(t.DatePart().IsNull());
    }
}

// With the text 25:00 invalid the reader must use the default, and "24:00" is no time of day
// either.
TEST_F(IniTest, ReadIniTimeWithAnInvalidDefaultRaisesTypeMismatch) {
    PutSetting("CleanUpTime", std::string("25:00"));
    try {
        ReadIniTime(file_, "Settings", "CleanUpTime", "24:00");
        ADD_FAILURE() << "no type mismatch raised";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, PlatformError::TypeMismatch);
    }
}

// ---- writing ----

const char kOriginal[] = "; settings of the printer\r\n"
                         "[Settings]\r\n"
                         "Host = http://te/te/servlet/VNServlet\r\n"
                         "PollPeriod=5\r\n"
                         "; keep this comment\r\n"
                         "\r\n"
                         "[Other]\r\n"
                         "PollPeriod=7\r\n"
                         "Odd line without equals\r\n";

// Each case starts again from kOriginal and expects a change to one line only; comments, blank
// lines, the line without "=" and PollPeriod in [Other] stay as they were.
TEST_F(IniTest, WriteIniFileChangesOnlyItsOwnLine) {
    const struct {
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        // Replace in place, names matched without regard to case.
        {"SETTINGS", "pollperiod", "10",
         "; settings of the printer\r\n[Settings]\r\nHost = http://te/te/servlet/VNServlet\r\n"
         "PollPeriod=10\r\n; keep this comment\r\n\r\n[Other]\r\nPollPeriod=7\r\n"
         "Odd line without equals\r\n"},
        // The text before the "=" stays as it was.
        {"Settings", "HOST", "x",
         "; settings of the printer\r\n[Settings]\r\nHost =x\r\n"
         "PollPeriod=5\r\n; keep this comment\r\n\r\n[Other]\r\nPollPeriod=7\r\n"
         "Odd line without equals\r\n"},
        // A new key goes at the end of its section, before the blank line.
        {"Settings", "Debug", "False",
         "; settings of the printer\r\n[Settings]\r\nHost = http://te/te/servlet/VNServlet\r\n"
         "PollPeriod=5\r\n; keep this comment\r\nDebug=False\r\n\r\n[Other]\r\nPollPeriod=7\r\n"
         "Odd line without equals\r\n"},
        {"other", "New", "v",
         "; settings of the printer\r\n[Settings]\r\nHost = http://te/te/servlet/VNServlet\r\n"
         "PollPeriod=5\r\n; keep this comment\r\n\r\n[Other]\r\nPollPeriod=7\r\n"
         "Odd line without equals\r\nNew=v\r\n"},
        // A new section goes at the end of the file.
        {"Params", "Status", "Connecting",
         std::string(kOriginal) + "[Params]\r\nStatus=Connecting\r\n"},
        // The empty text leaves the key present.
        {"Other", "PollPeriod", "",
         "; settings of the printer\r\n[Settings]\r\nHost = http://te/te/servlet/VNServlet\r\n"
         "PollPeriod=5\r\n; keep this comment\r\n\r\n[Other]\r\nPollPeriod=\r\n"
         "Odd line without equals\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        Put(file_, kOriginal);
        // WriteIniFile returns true on success and raises on failure.
        EXPECT_TRUE(WriteIniFile(file_, c.section, c.key, c.value));
        EXPECT_EQ(Get(file_), c.expected);
        // Reading back gives exactly what was written, so writer and reader agree on where the key
        // is.
        EXPECT_EQ(ReadIniFile(file_, c.section, c.key), c.value);
    }
    // The one name left shows no temporary file from any of the six writes.
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"Lintor.ini"}); // no temporary file left
}

TEST_F(IniTest, EmptyValueKeepsTheKeyAndReadsAsEmpty) {
    // With no file at all, the writer creates the section and the key.
    WriteIniFile(file_, "Params", "ErrorDesc", "");
    EXPECT_EQ(Get(file_), "[Params]\r\nErrorDesc=\r\n");
    EXPECT_EQ(ReadIniFile(file_, "Params", "ErrorDesc"), "");
}

TEST_F(IniTest, NewFileHasCrLfLinesAndOwnerOnlyMode) {
    // The second write appends BytesReceived after Status; the third replaces Status in place, so
    // the order stays Status then BytesReceived.
    WriteIniFile(file_, "Params", "Status", "Connecting");
    WriteIniFile(file_, "Params", "BytesReceived", "1024");
    WriteIniFile(file_, "Params", "Status", "Receiving");
    EXPECT_EQ(Get(file_), "[Params]\r\nStatus=Receiving\r\nBytesReceived=1024\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // A newly created file gets owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write through a symlink changes the target: the link is still a link (lstat) and the target
// keeps its 0640 mode and gets the new value.
TEST_F(IniTest, ExistingFileKeepsItsModeAndALinkStaysALink) {
    Put(file_, "[Settings]\r\nA=1\r\n");
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    const std::string link = dir_ + "/link.ini";
    ASSERT_EQ(::symlink(file_.c_str(), link.c_str()), 0);
    WriteIniFile(link, "Settings", "A", "2");
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Get(file_), "[Settings]\r\nA=2\r\n");
}

// CR and LF in a value each become a blank: "first\r\nErrorNo=0" reads back as "first  ErrorNo=0"
// with two blanks, and no ErrorNo key exists.
TEST_F(IniTest, LineBreaksInAValueCannotAddKeys) {
    WriteIniFile(file_, "Params", "ErrorDesc", "first\r\nErrorNo=0");
    EXPECT_EQ(ReadIniFile(file_, "Params", "ErrorDesc"), "first  ErrorNo=0");
    EXPECT_EQ(ReadIniFile(file_, "Params", "ErrorNo"), "");
}

// Three paths that cannot be written: a read-only file, a file under folders that do not exist,
// and the test folder itself.
TEST_F(IniTest, WriteFailuresRaise40000AndLeaveTheFileAlone) {
    const std::string readonly = dir_ + "/readonly.ini";
    Put(readonly, "[Settings]\r\nA=1\r\n");
    ASSERT_EQ(::chmod(readonly.c_str(), 0444), 0);
    const std::string missing = dir_ + "/no/such/folder/Lintor.ini";
    for (const std::string& path : {readonly, missing, dir_}) {
        SCOPED_TRACE(path);
        try {
            WriteIniFile(path, "Settings", "A", "2");
            ADD_FAILURE() << "no error raised";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number, 40000);
            EXPECT_EQ(e.source, "WriteIniFile");
            EXPECT_EQ(e.description, "Cannot write the ini file: " + path);
        }
    }
    EXPECT_EQ(Get(readonly), "[Settings]\r\nA=1\r\n");
    // The count of one also shows that the missing folders "no/such/folder" were not created.
    EXPECT_EQ(DirEntries().size(), 1u); // only readonly.ini: no temporary file left
}

// Removing a key takes its whole lines, every copy of it in the first matching section, and
// leaves every other byte as it was: line ends, comments, blanks, a byte order mark, the same
// key in other sections.
TEST_F(IniTest, DeleteIniKeyRemovesTheKeysLinesAndKeepsTheRestByteForByte) {
    // Each case removes LoginPwd from [Settings]: CaseAndBlanks matches "[ settings ]" and "
    // loginpwd = pw ", LastLineWithoutEnd removes a final line that has no line end, and
    // OnlyTheFirstSection keeps the copy in the second [Settings].
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"CrLf",
         "; top\r\n[Settings]\r\nHost=h\r\nLoginPwd=pw\r\nLoginId=id\r\n\r\n"
         "[Other]\r\nLoginPwd=other\r\n",
         "; top\r\n[Settings]\r\nHost=h\r\nLoginId=id\r\n\r\n[Other]\r\nLoginPwd=other\r\n"},
        {"LfOnly", "[Settings]\nLoginPwd=pw\nHost=h\n", "[Settings]\nHost=h\n"},
        {"CaseAndBlanks", "[ settings ]\r\n  loginpwd = pw \r\nHost=h\r\n",
         "[ settings ]\r\nHost=h\r\n"},
        {"EveryCopy", "[Settings]\r\nLoginPwd=a\r\nHost=h\r\nLOGINPWD=b\r\n",
         "[Settings]\r\nHost=h\r\n"},
        {"LastLineWithoutEnd", "[Settings]\r\nHost=h\r\nLoginPwd=pw", "[Settings]\r\nHost=h\r\n"},
        {"ByteOrderMark", "\xEF\xBB\xBF[Settings]\r\nLoginPwd=pw\r\n",
         "\xEF\xBB\xBF[Settings]\r\n"},
        {"OnlyTheFirstSection", "[Settings]\r\nLoginPwd=a\r\n[Settings]\r\nLoginPwd=b\r\n",
         "[Settings]\r\n[Settings]\r\nLoginPwd=b\r\n"},
        {"CommentedOutStays", "[Settings]\r\n;LoginPwd=old\r\nLoginPwd=pw\r\n",
         "[Settings]\r\n;LoginPwd=old\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(file_, c.before);
        // The mode is set before every case so the check below shows that a delete keeps it.
        ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
        EXPECT_TRUE(DeleteIniKey(file_, "Settings", "LoginPwd"));
        EXPECT_EQ(Get(file_), c.after);
        struct stat st {};
        ASSERT_EQ(::stat(file_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"Lintor.ini"});
}

// Nothing to remove writes nothing (the file is not even replaced), a missing file is not made,
// a link stays a link to the file that loses the key, and a file that cannot be written raises
// the writer's error with its text whole.
TEST_F(IniTest, DeleteIniKeyWithNothingToRemoveOrNoWayToWrite) {
    // LoginPwd appears only under [Other], so deleting it from [Settings] or from a missing
    // section finds nothing.
    Put(file_, "[Settings]\r\nHost=h\r\n[Other]\r\nLoginPwd=x\r\n");
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    EXPECT_TRUE(DeleteIniKey(file_, "Settings", "LoginPwd"));
    EXPECT_TRUE(DeleteIniKey(file_, "Missing", "LoginPwd"));
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    // The same inode shows the file was not replaced by a new one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Get(file_), "[Settings]\r\nHost=h\r\n[Other]\r\nLoginPwd=x\r\n");

    const std::string missing = dir_ + "/missing.ini";
    // A missing file counts as success and stays missing.
    EXPECT_TRUE(DeleteIniKey(missing, "Settings", "LoginPwd"));
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);

    Put(file_, "[Settings]\r\nLoginPwd=pw\r\nHost=h\r\n");
    const std::string link = dir_ + "/link.ini";
    ASSERT_EQ(::symlink(file_.c_str(), link.c_str()), 0);
    // Through a symlink the key leaves the target file and the link stays a link.
    EXPECT_TRUE(DeleteIniKey(link, "Settings", "LoginPwd"));
    ASSERT_EQ(::lstat(link.c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    EXPECT_EQ(Get(file_), "[Settings]\r\nHost=h\r\n");

    const std::string readonly = dir_ + "/readonly.ini";
    Put(readonly, "[Settings]\r\nLoginPwd=pw\r\n");
    // A 0400 file and a folder both raise 40000, and the read-only file keeps the key.
    ASSERT_EQ(::chmod(readonly.c_str(), 0400), 0);
    for (const std::string& path : {readonly, dir_}) {
        SCOPED_TRACE(path);
        try {
            DeleteIniKey(path, "Settings", "LoginPwd");
            ADD_FAILURE() << "no error raised";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number, 40000);
        }
    }
    EXPECT_EQ(Get(readonly), "[Settings]\r\nLoginPwd=pw\r\n");
}

// ---- two processes ----

// Values that say how long they are, so a reader can tell a whole value from a torn one.
std::string ValueFor(int key, int round) {
    // Length is 0 to 199; key 2 in round 1 gives 37 + 22 = 59, so "59:" and 59 'c'. At most 4 +
    // 199 = 203 bytes, under the 254-byte cut, so no whole value is ever cut.
    const int length = (round * 37 + key * 11) % 200;
    return std::to_string(length) + ":" + std::string(static_cast<size_t>(length), 'a' + key);
}

// Whole means a non-empty prefix before ":", exactly that many bytes after it, all the key's
// letter; an empty read from a missing key has no ":" and fails.
bool IsWholeValue(const std::string& v, int key) {
    const size_t colon = v.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    // atoi gives 0 for a prefix that is not a number, which then fails the length check unless
    // nothing follows the colon.
    const int length = std::atoi(v.substr(0, colon).c_str());
    return v.size() == colon + 1 + static_cast<size_t>(length) &&
           v.find_first_not_of(static_cast<char>('a' + key), colon + 1) == std::string::npos;
}

// One process writes four keys again and again while this one reads them: every read must
// give a whole value, and the other section must never go missing.
void ExpectWholeValuesWhileAnotherProcessWrites(const std::string& file) {
    constexpr int kKeys = 4;
    // The child makes 400 rounds of 4 writes, 1600 in all.
    constexpr int kRounds = 400;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, any exception becomes exit code 1; _exit ends it without atexit handlers or
    // flushing stdio buffers copied from the parent.
    if (child == 0) {
        int rc = 0;
        try {
            for (int round = 1; round <= kRounds; ++round)
                for (int k = 0; k < kKeys; ++k)
                    WriteIniFile(file, "Params", "Key" + std::to_string(k), ValueFor(k, round));
        } catch (...) {
            rc = 1;
        }
        ::_exit(rc);
    }

    int reads = 0, bad = 0;
    std::string first_bad;
    int status = 0;
    bool done = false;
    // Reads until the writer has ended, then once more; the bound only stops a runaway.
    for (int pass = 0; pass < 1000000 && !done; ++pass) {
        // done is set before this pass's reads, so the pass after the writer ends still reads once
        // more, then the loop stops.
        done = ::waitpid(child, &status, WNOHANG) == child;
        for (int k = 0; k < kKeys; ++k) {
            const std::string v = ReadIniFile(file, "Params", "Key" + std::to_string(k));
            ++reads;
            if (!IsWholeValue(v, k)) {
                ++bad;
                if (first_bad.empty())
                    first_bad = "Key" + std::to_string(k) + "=" + v;
            }
        }
        // The child never writes [Other], so it must always read "keep"; a writer that dropped or
        // cut the rest of the file would lose it.
        if (ReadIniFile(file, "Other", "Fixed") != "keep") {
            ++bad;
            if (first_bad.empty())
                first_bad = "Fixed lost";
        }
    }
    // Reached only when the pass bound ran out first: wait for the child without WNOHANG.
    if (!done)
        ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer failed";
    EXPECT_EQ(bad, 0) << "first bad read: " << first_bad << " of " << reads;
    // Once the writer has ended, each key holds its round-400 value.
    for (int k = 0; k < kKeys; ++k)
        EXPECT_EQ(ReadIniFile(file, "Params", "Key" + std::to_string(k)), ValueFor(k, kRounds));
}

// Round-0 values and [Other] Fixed=keep exist before the child starts, so a missing key during the
// run counts as a bad read.
void WriteStartValues(const std::string& file) {
    for (int k = 0; k < 4; ++k)
        WriteIniFile(file, "Params", "Key" + std::to_string(k), ValueFor(k, 0));
    WriteIniFile(file, "Other", "Fixed", "keep");
}

TEST_F(IniTest, AReaderInAnotherProcessNeverSeesAMissingOrTornKey) {
    WriteStartValues(file_);
    ExpectWholeValuesWhileAnotherProcessWrites(file_);
}

// A file with a second name is rewritten in place (replacing it would split the names): the
// lock that readers take must keep them from a half-written file all the same.
TEST_F(IniTest, AReaderNeverSeesATornKeyWhileTheFileIsRewrittenInPlace) {
    WriteStartValues(file_);
    const std::string second = dir_ + "/second.ini";
    // A second hard link makes the writer rewrite the file in place rather than replace it.
    ASSERT_EQ(::link(file_.c_str(), second.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    ExpectWholeValuesWhileAnotherProcessWrites(file_);
    struct stat after {};
    ASSERT_EQ(::stat(second.c_str(), &after), 0);
    // Same inode and still two links after 1600 writes show every write went in place while the
    // reads still saw whole values.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(ReadIniFile(second, "Other", "Fixed"), "keep");
}

// ---- names, values and sections ----

TEST_F(IniTest, NamesThatWouldNotReadBackAsThemselvesAreRefusedAndNothingIsWritten) {
    // Each name holds CR, LF, "=", "[" or "]", which would change the file's structure on reading
    // back; each is refused before anything is written.
    const struct {
        const char* section;
        const char* key;
    } cases[] = {
        {"S", "K\r\nA"}, // would add the key A
        {"S", "K\nA"},   {"S", "K\rA"}, {"S\r\n[T]", "K"},
        {"S\n", "K"},    {"S", "A=B"}, // would read as the key A
        {"S", "[T]"},                  // would read as a section
        {"S]x", "K"},                  // would read as the section S
    };
    const std::string original = "[S]\r\nK=1\r\n";
    for (const auto& c : cases) {
        // PrintToString shows the control characters escaped in the trace.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.section) + "/" + c.key));
        Put(file_, original);
        try {
            WriteIniFile(file_, c.section, c.key, "9");
            ADD_FAILURE() << "no error raised";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number, 40000);
            EXPECT_EQ(e.description, "Cannot write the ini file: " + file_);
        }
        EXPECT_EQ(Get(file_), original);
    }
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"Lintor.ini"});
}

TEST_F(IniTest, NamesAndValuesAreWrittenInTheSystemsCodePage) {
    // Valid UTF-8 passes unchanged; a byte that is no character becomes U+FFFD, as in the log.
    WriteIniFile(file_, "S\xC3\xA9", "K\xFF", "caf\xE9 \xE2\x82\xAC");
    // \xFF in the key and \xE9 in the value are not valid UTF-8 and become EF BF BD; the section's
    // é and the value's € are valid and pass unchanged.
    EXPECT_EQ(Get(file_), "[S\xC3\xA9]\r\nK\xEF\xBF\xBD=caf\xEF\xBF\xBD \xE2\x82\xAC\r\n");
    // Read by the names the program gave, which pass through the same conversion.
    EXPECT_EQ(ReadIniFile(file_, "S\xC3\xA9", "K\xFF"), "caf\xEF\xBF\xBD \xE2\x82\xAC");
}

TEST_F(IniTest, ARepeatedSectionIsReadAndWrittenInItsFirstCopy) {
    // [s] is a second copy of [S] as names ignore case; C exists only in it.
    const std::string original = "[S]\r\nA=1\r\n\r\n[T]\r\nB=2\r\n[s]\r\nA=3\r\nC=4\r\n";
    Put(file_, original);
    EXPECT_EQ(ReadIniFile(file_, "S", "A"), "1");
    EXPECT_EQ(ReadIniFile(file_, "S", "C"), ""); // only in the second copy
    WriteIniFile(file_, "S", "A", "9");
    WriteIniFile(file_, "S", "C", "5");
    // A is replaced in the first copy and C is added at its end, before the blank line; the second
    // copy is untouched.
    EXPECT_EQ(Get(file_), "[S]\r\nA=9\r\nC=5\r\n\r\n[T]\r\nB=2\r\n[s]\r\nA=3\r\nC=4\r\n");
    EXPECT_EQ(ReadIniFile(file_, "S", "A"), "9");
    EXPECT_EQ(ReadIniFile(file_, "S", "C"), "5");
}

// ---- special files ----

// The whole file line by line, as the readers see it: each line's kind, its section (the first
// of a repeated name is the one read), key and value as ReadIniFile gives it with the length
// before the cut. Every key line that ReadIniFile would answer from agrees with it.
TEST_F(IniTest, ReadIniLinesSeesEachLineAsTheReadersDo) {
    // A comment holding "=", a key before any section, a padded section name, a blank line, a "#"
    // comment, an LF-only line without "=", a 300-byte value, a second copy as [settings], and a
    // last line without a line end.
    Put(file_, "\xEF\xBB\xBF; comment=with equals\r\n"
               "Early=1\r\n"
               "[ Settings ]\r\n"
               "  Host = h \r\n"
               "\r\n"
               "# also a comment\r\n"
               "no key here\n"
               "Long=" +
                   std::string(300, 'x') +
                   "\r\n"
                   "[Other]\r\n"
                   "Host=other\r\n"
                   "[settings]\r\n"
                   "Host=second");
    std::vector<IniLine> lines;
    ASSERT_TRUE(ReadIniLines(file_, lines));
    using Kind = IniLine::Kind;
    // Lines before any section have an empty section and first false; the blank line counts as
    // Comment; bytes is the value's length before the cut, so Long gives 300 with a 254-byte value
    // and " h " gives 1.
    const struct {
        Kind kind;
        const char* section;
        bool first;
        const char* key;
        std::string value;
        size_t bytes;
    } expected[] = {
        {Kind::Comment, "", false, "", "", 0},
        {Kind::Key, "", false, "Early", "1", 1},
        {Kind::Section, "Settings", true, "", "", 0},
        {Kind::Key, "Settings", true, "Host", "h", 1},
        {Kind::Comment, "Settings", true, "", "", 0},
        {Kind::Comment, "Settings", true, "", "", 0},
        {Kind::Other, "Settings", true, "", "", 0},
        {Kind::Key, "Settings", true, "Long", std::string(254, 'x'), 300},
        {Kind::Section, "Other", true, "", "", 0},
        {Kind::Key, "Other", true, "Host", "other", 5},
        {Kind::Section, "settings", false, "", "", 0},
        {Kind::Key, "settings", false, "Host", "second", 6},
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // Line numbers start at 1.
        EXPECT_EQ(lines[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(lines[i].kind, expected[i].kind);
        EXPECT_EQ(lines[i].section, expected[i].section);
        EXPECT_EQ(lines[i].first_section, expected[i].first);
        EXPECT_EQ(lines[i].key, expected[i].key);
        EXPECT_EQ(lines[i].value, expected[i].value);
        EXPECT_EQ(lines[i].value_bytes, expected[i].bytes);
    }
    EXPECT_EQ(ReadIniFile(file_, "Settings", "Host"), lines[3].value);
    EXPECT_EQ(ReadIniFile(file_, "Settings", "Long"), lines[7].value);
    EXPECT_EQ(ReadIniFile(file_, "Other", "Host"), lines[9].value);

    // Only a regular file is read.
    ASSERT_EQ(::unlink(file_.c_str()), 0);
    // A missing file gives false.
    EXPECT_FALSE(ReadIniLines(file_, lines));
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    // A fifo with no writer also gives false, and the call must return rather than wait for one.
    EXPECT_FALSE(ReadIniLines(file_, lines));
}

// A fifo, a link to /dev/zero, a folder, a link to a folder and /dev/zero itself must each act as
// a missing file.
TEST_F(IniTest, OnlyARegularFileIsReadOrWrittenAnythingElseIsAMissingFile) {
    const std::string fifo = dir_ + "/fifo.in";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir_ + "/zero.in";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string folder = dir_ + "/folder.in";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string folder_link = dir_ + "/folder-link.in";
    ASSERT_EQ(::symlink(folder.c_str(), folder_link.c_str()), 0);
    for (const std::string& path : {fifo, zero, folder, folder_link, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // Each call runs through InChildWithin with a 5000 bound, and the expected text is what
        // each call gives: empty for the read, the default 7 for the long reader, and error 40000
        // for the write.
        EXPECT_EQ(InChildWithin(5000, [&] { return ReadIniFile(path, "Params", "Key"); }),
                  std::optional<std::string>(""));
        EXPECT_EQ(
            InChildWithin(
                5000, [&] { return std::to_string(ReadIniLong(path, "Params", "Copies", 1, 7)); }),
            std::optional<std::string>("7"));
        EXPECT_EQ(InChildWithin(5000,
                                [&] {
                                    WriteIniFile(path, "Params", "Key", "v");
                                    return std::string("written");
                                }),
                  std::optional<std::string>("raised 40000"));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(zero.c_str(), &st), 0);
    // The failed write left the link to /dev/zero as a link.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---- files of other owners, written by an ordinary user ----

enum class Owner { Root, User };

// One row of the ownership suite, printed by its label.
struct OwnerCase {
    const char* label;
    Owner folder_owner;
    mode_t folder_mode;
    Owner file_owner; // its group is the user's group either way
    mode_t file_mode;
    bool second_name; // a hard link beside the file
    // Whether the user's write is expected to succeed and change PollPeriod.
    bool saved;
    bool replaced; // saved as a new file (atomically) rather than rewritten in place
};

// Lets gtest print a case by its label in failure messages.
void PrintTo(const OwnerCase& c, std::ostream* os) {
    *os << c.label;
}

class IniOwnerTest : public IniTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(IniOwnerTest, AUserWhoMayWriteTheFileCanSaveItAndItKeepsOwnerGroupModeAndNames) {
    // Only root can chown the files and run the tool as another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: cannot act as the ordinary test user";
    const std::optional<TestFiles::TestUser> user = TestFiles::OrdinaryUser();
    ASSERT_TRUE(user) << "LINTOR_TEST_USER is not set: run the tests inside tests/services/run";
    const OwnerCase& c = GetParam();

    // The test's folder is root's; the user may pass through it and run the tool from it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string tool = dir_ + "/ini_tool";
    std::filesystem::copy_file(LINTOR_TEST_BIN_DIR "/ini_tool", tool);
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);

    const std::string folder = dir_ + "/root";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The folder, like the file, always has the user's group, so group bits decide what the user
    // may do.
    const uid_t folder_uid = c.folder_owner == Owner::User ? user->uid : 0;
    ASSERT_EQ(::chown(folder.c_str(), folder_uid, user->gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const std::string file = folder + "/Lintor.ini";
    const std::string original = "[Settings]\r\nHost=h\r\nPollPeriod=5\r\n";
    Put(file, original);
    const uid_t file_uid = c.file_owner == Owner::User ? user->uid : 0;
    ASSERT_EQ(::chown(file.c_str(), file_uid, user->gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    const std::string second = folder + "/second.ini";
    if (c.second_name) {
        ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // The tool runs as the user with write, path, section, key and value, its stderr goes to a
    // file, and 20000 bounds the run.
    const TestFiles::ProgramRun run = TestFiles::RunProgram(
        TestFiles::AsUser(*user, {tool, "write", file, "Settings", "PollPeriod", "10"}),
        dir_ + "/stderr.txt", 20000);
    ASSERT_TRUE(run.ended);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    if (c.saved) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(Get(file), "[Settings]\r\nHost=h\r\nPollPeriod=10\r\n");
    } else {
        // A refused save ends the tool with code 3 and one line naming error 40000 and the path.
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.err, "40000: Cannot write the ini file: " + file + "\n");
        EXPECT_EQ(Get(file), original);
    }
    // Owner, group and mode must match before and after whether or not the save succeeded.
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // The inode changes only when the case expects the file to be replaced.
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    if (c.second_name) {
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(Get(second), Get(file));
    }
    // No temporary file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++entries;
    // Only the file, and its second name when there is one, may remain in the folder.
    EXPECT_EQ(entries, c.second_name ? 2u : 1u);
}

// Only OwnFileInOwnFolder expects a replacement: the other saved cases have a root-owned file, a
// folder the user may not write, or a second name, and are rewritten in place. ReadableOnly is
// refused though its folder is writable.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniOwnerTest,
    ::testing::Values(
        // A file shared by a group (root:group 0664) stays root's after a member saves it.
        OwnerCase{"SharedByTheGroup", Owner::Root, 0775, Owner::Root, 0664, false, true, false},
        // An installed folder of root's that the user may not write, with a group-writable file.
        OwnerCase{"InAFolderTheUserMayNotWrite", Owner::Root, 0755, Owner::Root, 0664, false, true,
                  false},
        // A second name of the file keeps seeing the same file.
        OwnerCase{"WithASecondName", Owner::User, 0755, Owner::User, 0640, true, true, false},
        // The user's own file in the user's own folder is still replaced atomically.
        OwnerCase{"OwnFileInOwnFolder", Owner::User, 0755, Owner::User, 0640, false, true, true},
        // A file the user may only read is not saved, though the folder is writable.
        OwnerCase{"ReadableOnly", Owner::Root, 0775, Owner::Root, 0644, false, false, false}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.label; });

} // namespace
