// Tests of the Options dialog's rules: entry rules, leaving checks, the Done checks in their order,
// and saving exactly the changed fields, in their order, to the settings and to Lintor.ini.
#include "common/CError.h"
#include "common/Error.h"
#include "lintor/core/ConfigRules.h"
#include "lintor/core/Settings.h"
#include "platform/Printers.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

using namespace ConfigRules;

namespace {

// ---------------------------------------------------------------------------------------------
// Entry rules and leaving checks

TEST(ConfigEntryRules, DigitFieldsAdmitDigitsUpToTheirLength) {
    struct Case {
        Field field;
        std::string text;
        bool admitted;
    } cases[] = {
        {TimeOut, "999", true},          {TimeOut, "1000", false},
        {TimeOut, "1a", false},          {PollPeriod, "99999", true},
        {PollPeriod, "123456", false},   {SignalInterval, "60", true},
        {DaysToKeepFiles, "99", true},   {DaysToKeepFiles, "100", false},
        {PrintAttempts, "99", true},     {PrintAttempts, "100", false},
        {PrintAttempts, "x", false},     {PrintCopies, "-1", false},
        {CleanUpTime, "02:30:00", true}, {CleanUpTime, "02:30:001", false},
        {CleanUpTime, "2.30", false},    {Proxy, "proxy:8080 x", true},
        {LoginPwd, "p@ss w:rd", true},   {PrintCopies, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Admits(RuleOf(c.field), c.text), c.admitted) << c.field << " '" << c.text << "'";
}

TEST(ConfigLeaving, EmptyBecomesOneAndValuesBelowOneAreRefused) {
    struct Case {
        Field field;
        std::string text;
        std::string after;
        std::string message;
    } cases[] = {
        {PollPeriod, "", "1", ""},
        {PrintCopies, "0", "0", "Minimum value is 1."},
        {TimeOut, "000", "000", "Minimum value is 1."},
        {SignalInterval, "1", "1", ""},
        {DaysToKeepFiles, "99", "99", ""},
        // Lintor.ini's numbers are read as 16-bit integers; a larger one would stop the start.
        {PollPeriod, "32767", "32767", ""},
        {PollPeriod, "32768", "32768", "Maximum value is 32767."},
    };
    for (const auto& c : cases) {
        const LeaveResult r = LeaveNumberField(c.field, c.text);
        EXPECT_EQ(r.text, c.after) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
    EXPECT_EQ(LeaveCleanUpTime(""), "0:00");
    EXPECT_EQ(LeaveCleanUpTime("2:30"), "2:30");
}

// ---------------------------------------------------------------------------------------------
// Done checks

Values Valid() {
    Values v;
    v.texts[LoginId] = "id";
    v.texts[LoginUserId] = "user";
    v.texts[Host] = "http://te.example/te/servlet/VNServlet";
    return v;
}

// The table's words for a TE URL that does not end as it must, then what it must end in.
const std::string kBadTeUrl = "Invalid Varnel Transaction Engine URL. The URL must end in "
                              "/te/servlet/VNServlet, e.g. "
                              "https://te.example.com/te/servlet/VNServlet.";

TEST(ConfigDone, ChecksRunInOrderAndReportTheFirstFailure) {
    struct Case {
        std::string login, user, host;
        std::string journal;
        std::optional<Field> field;
        int32_t number;
        std::string text;
    } cases[] = {
        {"", "", "", "", LoginId, 10001, "Login ID is required."},
        {"id", "", "", "", LoginUserId, 10001, "User ID is required."},
        {"id", "u", "", "", Host, 10001, "Varnel Transaction Engine URL is required."},
        {"id", "u", "http://h/te/servlet/VNServlet/", "", Host, 10002, kBadTeUrl},
        {"id", "u", "http://h/te/servlet/vnservlet", "", Host, 10002, kBadTeUrl},
        {"id", "u", "http://h/te/servlet/VNServlet", "", std::nullopt, 0, ""},
        // The shared journal's URL: empty (this station's own), a URL, key=value pairs, a bare
        // database name; libpq's reason for what it cannot read.
        {"id", "u", "http://h/te/servlet/VNServlet",
         "postgresql://db.office/journal?sslmode=require", std::nullopt, 0, ""},
        {"id", "u", "http://h/te/servlet/VNServlet", "host=db.office dbname=journal", std::nullopt,
         0, ""},
        {"id", "u", "http://h/te/servlet/VNServlet", "journal", std::nullopt, 0, ""},
        // A password in the URL would be shown and stored as plain text.
        {"id", "u", "http://h/te/servlet/VNServlet", "postgresql://clerk:s3cret@db.office/journal",
         JournalUrl, 10002,
         "Invalid Shared Journal URL: it holds a password; put the password in Journal Password "
         "instead"},
        {"id", "u", "http://h/te/servlet/VNServlet", "host=db.office password=s3cret", JournalUrl,
         10002,
         "Invalid Shared Journal URL: it holds a password; put the password in Journal Password "
         "instead"},
        {"id", "u", "http://h/te/servlet/VNServlet", "postgresql://clerk@db.office/journal",
         std::nullopt, 0, ""},
        {"id", "u", "http://h/te/servlet/VNServlet", "host=db.office colour=blue", JournalUrl,
         10002, "Invalid Shared Journal URL: invalid connection option \"colour\""},
        {"id", "u", "http://h/te/servlet/VNServlet", "postgresql://db.office/journal?colour=blue",
         JournalUrl, 10002, "Invalid Shared Journal URL: invalid URI query parameter: \"colour\""},
    };
    for (const auto& c : cases) {
        Values v;
        v.texts[LoginId] = c.login;
        v.texts[LoginUserId] = c.user;
        v.texts[Host] = c.host;
        v.texts[JournalUrl] = c.journal;
        // The password may be empty.
        CError error;
        EXPECT_EQ(CheckDone(v, error), c.field) << c.text;
        EXPECT_EQ(error.err_no, c.number);
        EXPECT_EQ(error.err_desc, c.text);
        if (c.field) {
            EXPECT_EQ(error.err_severity, 2);
        }
        EXPECT_TRUE(error.raise_runtime_error) << "the object's raising mode is kept";
    }
}

// The working hours, the alerts' address and header: each refused with what is wrong, the
// header's value never in the text; empty is taken (always open, no alerts, no header).
TEST(ConfigDone, TheHoursAndTheAlertsAreCheckedAfterTheConnection) {
    const struct {
        std::string hours, url, header;
        std::optional<Field> field;
        std::string text;
    } cases[] = {
        {"", "", "", std::nullopt, ""},
        {"Mon-Fri 07:30-18:00, Sat 09:00-12:00", "https://alerts.example/hook?t=1",
         "Authorization: Bearer s3cret", std::nullopt, ""},
        {"Mon-Fri 7:3-18, Sun", "", "", ConfigRules::PollHours,
         "Invalid Working Hours:\nPollHours: \"Mon-Fri 7:3-18\": not a time range "
         "(HH:MM-HH:MM)\nPollHours: \"Sun\": days without a time range (HH:MM-HH:MM)"},
        {"Mon-Fri 7:3-18", "http://alerts.example", "bad", ConfigRules::PollHours,
         "Invalid Working Hours:\nPollHours: \"Mon-Fri 7:3-18\": not a time range "
         "(HH:MM-HH:MM)"},
        {"", "http://alerts.example/s3cret", "", AlertUrl,
         "Invalid Alert URL: only https:// addresses are taken: over http:// the alerts "
         "and their header would be sent in the clear"},
        {"", "https://u:s3cret@alerts.example/", "", AlertUrl,
         "Invalid Alert URL: the address holds a user name or password; credentials "
         "belong in AlertHeader"},
        {"", "https://alerts.example/", "Bearer s3cret", AlertHeader,
         "Invalid Alert Header: not a header (Name: value)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hours + " | " + c.url + " | " + c.header);
        Values v = Valid();
        v.texts[ConfigRules::PollHours] = c.hours;
        v.texts[AlertUrl] = c.url;
        v.texts[AlertHeader] = c.header;
        CError error;
        EXPECT_EQ(CheckDone(v, error), c.field);
        EXPECT_EQ(error.err_desc, c.text);
        if (c.field) {
            EXPECT_EQ(error.err_no, 10002);
            EXPECT_EQ(error.err_severity, 2);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Saving

class ConfigSave : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MainMod::Settings();
        ini_ = dir_.File("Lintor.ini");
        MainMod::Settings().IniFileName = ini_;
    }
    void TearDown() override { MainMod::Settings() = saved_; }

    void WriteIni(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }
    std::string Ini() const { return TestFiles::ReadAll(ini_); }

    TestFiles::TempDir dir_;
    std::string ini_;
    MainMod::ProgramSettings saved_;
};

TEST_F(ConfigSave, NothingChangedWritesNothing) {
    const std::string before = "[Settings]\r\nProxy=old\r\n; a comment\r\n";
    WriteIni(before);
    bool changed[FieldCount] = {};
    SaveChanged(Valid(), changed);
    EXPECT_EQ(Ini(), before);
}

TEST_F(ConfigSave, OnlyTheChangedKeysAreWrittenAndRestartFieldsStayOutOfMemory) {
    WriteIni("[Settings]\r\nProxy=old\r\nLoginId=old\r\nHost=keep\r\n");
    ::chmod(ini_.c_str(), 0644);
    MainMod::Settings().Proxy = "old";
    MainMod::Settings().Host = "keep";
    Values v = Valid();
    v.texts[Proxy] = "proxy:3128";
    v.texts[Host] = "changed but not marked";
    v.texts[LoginPwd] = "s3cret";
    bool changed[FieldCount] = {};
    changed[Proxy] = true;
    changed[LoginPwd] = true;
    SaveChanged(v, changed);
    EXPECT_EQ(Ini(), "[Settings]\r\nProxy=proxy:3128\r\nLoginId=old\r\nHost=keep\r\n"
                     "LoginPwd=s3cret\r\n");
    EXPECT_EQ(MainMod::Settings().Proxy, "old") << "taken at the next start only";
    struct stat st {};
    ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file with the password is the owner's only";
    EXPECT_EQ(MainMod::Settings().LoginPwd, "s3cret");
    EXPECT_TRUE(NeedsRestart(changed));
    bool login_only[FieldCount] = {};
    login_only[LoginId] = login_only[LoginPwd] = login_only[LoginUserId] = true;
    EXPECT_FALSE(NeedsRestart(login_only));
}

// Each field changed alone: the restart notice comes exactly for the settings taken at start-up
// only (the TE URL, the proxy, the time-out, AutoStart and the shared journal's fields).
TEST(ConfigRestart, TheNoticeComesExactlyForTheFieldsThatNeedIt) {
    const std::pair<Field, bool> fields[] = {{PrinterName, false},
                                             {PrintCopies, false},
                                             {PollPeriod, false},
                                             {SignalInterval, false},
                                             {AutoStart, true},
                                             {Debug, false},
                                             {CleanUpTime, false},
                                             {DaysToKeepFiles, false},
                                             {Host, true},
                                             {Proxy, true},
                                             {TimeOut, true},
                                             {LoginId, false},
                                             {LoginPwd, false},
                                             {LoginUserId, false},
                                             {PrintAttempts, false},
                                             {JournalUrl, true},
                                             {JournalPassword, true},
                                             {StationName, true},
                                             {ConfigRules::PollHours, false},
                                             {AlertUrl, true},
                                             {AlertHeader, true}};
    static_assert(std::size(fields) == FieldCount, "every field in the table");
    for (const auto& [field, restart] : fields) {
        bool changed[FieldCount] = {};
        changed[field] = true;
        EXPECT_EQ(NeedsRestart(changed), restart) << "field " << field;
    }
    bool none[FieldCount] = {};
    EXPECT_FALSE(NeedsRestart(none));
}

TEST_F(ConfigSave, EveryFieldIsSavedInItsOrderWithItsForm) {
    WriteIni("[Settings]\r\n");
    Values v = Valid();
    v.texts[PrintCopies] = "2";
    v.texts[PollPeriod] = "5";
    v.texts[SignalInterval] = "30";
    v.texts[CleanUpTime] = "2:30";
    v.texts[DaysToKeepFiles] = "7";
    v.texts[Proxy] = "p";
    v.texts[TimeOut] = "45";
    v.texts[LoginPwd] = "pw";
    v.texts[PrintAttempts] = "5";
    v.texts[JournalUrl] = "postgresql://db.office/journal";
    v.texts[JournalPassword] = "jpw";
    v.texts[StationName] = "desk-2";
    v.texts[ConfigRules::PollHours] = "Mon-Fri 07:30-18:00";
    v.texts[AlertUrl] = "https://alerts.example/hook";
    v.texts[AlertHeader] = "Authorization: Bearer t";
    v.auto_start = true;
    v.debug = false;
    v.texts[PrinterName] = "not-installed";
    bool changed[FieldCount];
    std::fill(std::begin(changed), std::end(changed), true);
    SaveChanged(v, changed);
    EXPECT_EQ(Ini(), "[Settings]\r\nPrinterName=not-installed\r\nPrintCopies=2\r\nPollPeriod=5\r\n"
                     "SignalInterval=30\r\nAutoStart=True\r\nDebug=False\r\n"
                     "CleanUpTime=02:30:00\r\nDaysToKeepFiles=7\r\n"
                     "Host=http://te.example/te/servlet/VNServlet\r\nProxy=p\r\nTimeOut=45\r\n"
                     "LoginId=id\r\nLoginPwd=pw\r\nLoginUserId=user\r\nPrintAttempts=5\r\n"
                     "JournalUrl=postgresql://db.office/journal\r\nJournalPassword=jpw\r\n"
                     "StationName=desk-2\r\nPollHours=Mon-Fri 07:30-18:00\r\n"
                     "AlertUrl=https://alerts.example/hook\r\n"
                     "AlertHeader=Authorization: Bearer t\r\n");
    const auto& s = MainMod::Settings();
    EXPECT_EQ(s.PrintCopies, 2);
    EXPECT_EQ(s.PollPeriod, 5);
    EXPECT_EQ(s.SignalInterval, 30);
    EXPECT_TRUE(s.AutoStart);
    EXPECT_FALSE(s.Debug);
    EXPECT_EQ(s.CleanUpTime.Format("HH:NN:SS"), "02:30:00");
    EXPECT_EQ(s.DaysToKeepFiles, 7);
    EXPECT_EQ(s.PrinterName, "not-installed");
    EXPECT_EQ(s.PrinterDriver, "") << "no such printer: no driver";
    EXPECT_EQ(s.LoginUserId, "user");
    EXPECT_EQ(s.PrintAttempts, 5);
    EXPECT_EQ(s.PollHours.Text(), "Mon-Fri 07:30-18:00") << "taken at once";
    struct stat st {};
    ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file with the alerts' header is the owner's only";
}

TEST_F(ConfigSave, AFailingFieldStopsTheSaveAndKeepsTheFieldsBeforeIt) {
    WriteIni("[Settings]\r\n");
    Values v = Valid();
    v.texts[PollPeriod] = "3";
    v.texts[CleanUpTime] = "99:99";
    v.texts[LoginPwd] = "never";
    bool changed[FieldCount] = {};
    changed[PollPeriod] = changed[CleanUpTime] = changed[LoginPwd] = true;
    try {
        SaveChanged(v, changed);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number, 13);
    }
    EXPECT_EQ(Ini(), "[Settings]\r\nPollPeriod=3\r\n");
    EXPECT_EQ(MainMod::Settings().PollPeriod, 3);
    EXPECT_NE(MainMod::Settings().LoginPwd, "never");
}

TEST_F(ConfigSave, AChosenPrinterTakesItsDriverAndPortFromTheSystem) {
    const char* queue = std::getenv("LINTOR_TEST_PRINTER");
    if (queue == nullptr)
        GTEST_SKIP() << "needs the private CUPS server of tests/services";
    WriteIni("[Settings]\r\n");
    std::string driver, port;
    for (const auto& p : Printers::List())
        if (p.device == queue) {
            driver = p.driver;
            port = p.port;
        }
    ASSERT_FALSE(port.empty());
    Values v = Valid();
    v.texts[PrinterName] = queue;
    bool changed[FieldCount] = {};
    changed[PrinterName] = true;
    SaveChanged(v, changed);
    EXPECT_EQ(MainMod::Settings().PrinterName, queue);
    EXPECT_EQ(MainMod::Settings().PrinterDriver, driver);
    EXPECT_EQ(MainMod::Settings().PrinterPort, port);
    EXPECT_EQ(Ini(), std::string("[Settings]\r\nPrinterName=") + queue + "\r\n");
}

} // namespace
