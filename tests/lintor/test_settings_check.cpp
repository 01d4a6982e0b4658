// The check of a whole Lintor.ini: every key with a good value and a bad one (its exact line),
// the keys and sections it does not know, lines it never reads, a password others can read, a
// file that cannot be read, and the printer against a print server of the test's own (with and
// without a default printer, and one that does not answer).
#include "common/MInfIniFileIO.h"
#include "lintor/core/SettingsCheck.h"
#include "tests/tools/OptionsQueue.h"
#include "tests/tools/PrivateCups.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <cups/cups.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using SettingsCheck::PrinterRule;
using SettingsCheck::Problem;
using SettingsCheck::Severity;

namespace {

const std::string kHost = "http://127.0.0.1:8080/te/servlet/VNServlet";
// What the check shows for a byte that is no UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A root folder with a runnable PDF host; the test services' print server (its default printer
// stands in for a PrinterName left out), or for tests that name the installed printers a server
// of the suite's own, whose queues are exactly lintor-test (the default) and lintor-test-2
// whatever other tests add to the shared one.
class SettingsCheckTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete cups_;
        delete dir_;
        cups_ = nullptr;
        dir_ = nullptr;
    }
    // The suite's own print server, started on first use.
    static const std::string& OwnServer() {
        if (cups_ == nullptr) {
            dir_ = new TestFiles::TempDir;
            cups_ = new TestFiles::PrivateCups(dir_->Path() / "cups");
        }
        if (!cups_->Started())
            ADD_FAILURE() << "no print server of the test's own: " << cups_->StartError();
        return cups_->Server();
    }

    void SetUp() override {
        if (Env("CUPS_SERVER").empty())
            FAIL() << "The private CUPS server is not running: run the tests through "
                      "tests/services/run (scripts/test does).";
        root_ = tmp_.File("root");
        fs::create_directories(root_);
        host_ = tmp_.File("pdfhost");
        TestFiles::WriteBytes(host_, "#!/bin/sh\n");
        ::chmod(host_.c_str(), 0755);
        fs::create_directories(tmp_.File("home"));
        old_home_ = Env("HOME");
        setenv("HOME", tmp_.File("home").c_str(), 1);
        unsetenv("PRINTER");
        unsetenv("LPDEST");
        // No registry file names a PDF host: the file's AcrobatExe decides.
        old_registry_ = Env("LINTOR_REGISTRY");
        setenv("LINTOR_REGISTRY", tmp_.File("no-registry.reg").c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", old_home_.c_str(), 1);
        if (old_registry_.empty())
            unsetenv("LINTOR_REGISTRY");
        else
            setenv("LINTOR_REGISTRY", old_registry_.c_str(), 1);
    }

    std::string Ini() const { return root_ + "/Lintor.ini"; }
    // A sound file with `lines` after [Settings]'s Host and AcrobatExe, owner-only.
    void WriteIni(const std::string& lines, const std::string& before = "") {
        ASSERT_TRUE(TestFiles::WriteBytes(Ini(), before + "[Settings]\r\nHost=" + kHost +
                                                     "\r\nAcrobatExe=" + host_ + "\r\n" + lines));
        ::chmod(Ini().c_str(), 0600);
    }
    // The check, asked of the given print server (libcups keeps its server per thread).
    std::vector<Problem> Check(PrinterRule rule = PrinterRule::MustBeInstalled,
                               const std::string& server = "") const {
        std::vector<Problem> problems;
        std::thread t([&] {
            cupsSetServer((server.empty() ? Env("CUPS_SERVER") : server).c_str());
            problems = SettingsCheck::Check(Ini(), rule);
        });
        t.join();
        return problems;
    }
    static std::vector<std::string> LinesOf(const std::vector<Problem>& problems) {
        std::vector<std::string> lines;
        for (const Problem& p : problems)
            lines.push_back(p.line);
        return lines;
    }
    // Runs an administration command against the suite's print server.
    static bool Admin(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/env", "CUPS_SERVER=" + OwnServer()});
        return TestFiles::RunProgram(argv, dir_->File("admin.err")).exit_code == 0;
    }

    static TestFiles::TempDir* dir_;
    static TestFiles::PrivateCups* cups_;
    TestFiles::TempDir tmp_;
    std::string root_, host_, old_home_, old_registry_;
};

TestFiles::TempDir* SettingsCheckTest::dir_ = nullptr;
TestFiles::PrivateCups* SettingsCheckTest::cups_ = nullptr;

TEST_F(SettingsCheckTest, ASoundFileHasNoProblem) {
    WriteIni("LoginId=office1\r\nLoginPwd=secret\r\nPollPeriod=5\r\nAutoStart=True\r\n"
             "PrinterName=lintor-test-2\r\n");
    EXPECT_EQ(LinesOf(Check()), std::vector<std::string>{});
}

// ------------------------------------------------------------------------------------------
// Every key: a value it takes, and one it does not with its exact line.

struct KeyCase {
    std::string key;
    std::optional<std::string> good; // nullopt: no good value beyond those of other rows
    std::optional<std::string> bad;  // nullopt: the key left out of the file
    std::string line;                // after "FILE: "
    Severity severity = Severity::Error;
};

std::vector<KeyCase> KeyCases(const std::string& host) {
    const std::string long_text(300, 'c');
    const std::string cut(254, 'c');
    return {
        {"Host", kHost, "http://127.0.0.1:8080/te/servlet/vnservlet",
         "Host=http://127.0.0.1:8080/te/servlet/vnservlet: not a TE URL: it must end in "
         "/te/servlet/VNServlet (letter case counts)"},
        {"Host", "https://[::1]:32767/te/servlet/VNServlet", "http://te:40000/te/servlet/VNServlet",
         "Host=http://te:40000/te/servlet/VNServlet: the port 40000 is above 32767, the highest "
         "port the transfer handler takes"},
        // A password in the URL is never shown.
        {"Host", std::nullopt, "http://clerk:pw@te/servlet",
         "Host=http://clerk:****@te/servlet: not a TE URL: it must end in /te/servlet/VNServlet "
         "(letter case counts)"},
        {"Host", std::nullopt, "", "Host: empty; the TE's URL, ending in /te/servlet/VNServlet"},
        {"Host", std::nullopt, std::nullopt,
         "Host: missing; the TE's URL, ending in /te/servlet/VNServlet"},
        {"LoginId", "clerk 7", "caf\xe9", "LoginId=caf" + kReplacement + ": not UTF-8 text"},
        {"LoginPwd", "s3cr=t;#", long_text,
         "LoginPwd: longer than 254 bytes; only the first 254 are read"},
        {"LoginPwd", std::nullopt, "caf\xe9", "LoginPwd: not UTF-8 text"},
        {"LoginUserId", "CLERK", "\xff", "LoginUserId=" + kReplacement + ": not UTF-8 text"},
        {"Proxy", "proxy:3128", "http://u:pw@proxy:3128/\xe9",
         "Proxy=http://u:****@proxy:3128/" + kReplacement + ": not UTF-8 text"},
        {"TimeOut", "45", "0", "TimeOut=0: not a whole number of seconds (1-32767)"},
        {"AutoStart", "Yes", "maybe",
         "AutoStart=maybe: not True or False (also taken: Yes/No, On/Off, 1/0)"},
        {"PollPeriod", "5", "5m", "PollPeriod=5m: not a whole number of minutes (1-32767)"},
        {"PollPeriod", "32767", "2.5", "PollPeriod=2.5: not a whole number of minutes (1-32767)"},
        {"SignalInterval", "60", "x", "SignalInterval=x: not a whole number of minutes (1-32767)"},
        {"Debug", "off", "ja", "Debug=ja: not True or False (also taken: Yes/No, On/Off, 1/0)"},
        {"DaysToKeepFiles", "30", "-1", "DaysToKeepFiles=-1: not a whole number of days (1-32767)"},
        {"CleanUpTime", "13:30", "25:00",
         "CleanUpTime=25:00: not a time of day (HH:MM or HH:MM:SS, 00:00 to 23:59:59)"},
        {"CleanUpTime", "23:59:59", "2005-08-25",
         "CleanUpTime=2005-08-25: not a time of day (HH:MM or HH:MM:SS, 00:00 to 23:59:59)"},
        {"AcrobatExe", host, "/no/such/host",
         "AcrobatExe=/no/such/host: cannot be run (no such program, or it is not executable)"},
        {"AcrobatCloseWhenFinished", "1", "2",
         "AcrobatCloseWhenFinished=2: not True or False (also taken: Yes/No, On/Off, 1/0)"},
        {"PrinterName", "lintor-test-2", "lintor-tset",
         "PrinterName=lintor-tset: not an installed printer; installed: lintor-test, "
         "lintor-test-2; did you mean lintor-test?"},
        {"PrintCopies", "999", "two", "PrintCopies=two: not a whole number of copies (1-999)"},
        {"PrintAttempts", "3", "100", "PrintAttempts=100: not a whole number of attempts (1-99)"},
        {"PrinterWaitLimit", "0", "86401",
         "PrinterWaitLimit=86401: not a whole number of seconds (0-86400)"},
        {"TransferTimeLimit", "0", "5 min",
         "TransferTimeLimit=5 min: not a whole number of seconds (0-86400)"},
        {"MaxAnswerMB", "4096", "5000",
         "MaxAnswerMB=5000: not a whole number of megabytes (0-4096)"},
        {"JournalUrl", "postgresql://lintor@db.example.com/lintor", "host=db port",
         "JournalUrl=host=db port: not a PostgreSQL URL or key=value string: missing \"=\" after "
         "\"port\" in connection info string"},
        // The journal still opens with it: a warning, and the URL is never shown.
        {"JournalUrl", "host=db dbname=lintor sslmode=verify-full", "postgresql://u:pw@db/lintor",
         "JournalUrl: holds a password, stored as plain text; put it in JournalPassword (or "
         "~/.pgpass) instead",
         Severity::Warning},
        {"JournalPassword", "pw", long_text,
         "JournalPassword: longer than 254 bytes; only the first 254 are read"},
        {"StationName", "north", "\xff", "StationName=" + kReplacement + ": not UTF-8 text"},
        {"ClaimLease", "30", "29", "ClaimLease=29: not a whole number of seconds (30-86400)"},
        {"MetricsFile", "/var/lib/prometheus/node-exporter/lintor.prom", "/tmp/\xe9.prom",
         "MetricsFile=/tmp/" + kReplacement + ".prom: not UTF-8 text"},
        {"AutoCompany", "Acme Ltd", long_text,
         "AutoCompany=" + cut + ": longer than 254 bytes; only the first 254 are read"},
        {"AutoBusDomain", "marine", "\xe9", "AutoBusDomain=" + kReplacement + ": not UTF-8 text"},
        {"AutoQueuedBy", "JO", "\xe9", "AutoQueuedBy=" + kReplacement + ": not UTF-8 text"},
        {"ManualCompany", "Acme", "\xe9", "ManualCompany=" + kReplacement + ": not UTF-8 text"},
        {"ManualBusDomain", "M", "\xe9", "ManualBusDomain=" + kReplacement + ": not UTF-8 text"},
        {"ManualQueuedOn", "25 Aug 2005", "\xe9",
         "ManualQueuedOn=" + kReplacement + ": not UTF-8 text"},
        {"ManualQueuedBy", "JO", "\xe9", "ManualQueuedBy=" + kReplacement + ": not UTF-8 text"},
        {"ManualSupRef", "P-1", "\xe9", "ManualSupRef=" + kReplacement + ": not UTF-8 text"},
        {"ManualInterRef", "R-2", "\xe9", "ManualInterRef=" + kReplacement + ": not UTF-8 text"},
        {"ManualClientId", "C 3", "\xe9", "ManualClientId=" + kReplacement + ": not UTF-8 text"},
        {"ManualDocType", "Cover note", "\xe9",
         "ManualDocType=" + kReplacement + ": not UTF-8 text"},
        {"ManualDocStatus", "downloaded", "Printed",
         "ManualDocStatus=Printed: not one of All, New, Ready, Downloaded"},
        // Working hours: each problem names its item; empty is always open.
        {"PollHours", "Mon-Fri 07:30-18:00, Sat 09:00-12:00", "Mon-Fri 7:3-18",
         "PollHours: \"Mon-Fri 7:3-18\": not a time range (HH:MM-HH:MM)"},
        {"PollHours", "Fri 22:00-06:00", "Funday 09:00-12:00",
         "PollHours: \"Funday 09:00-12:00\": \"Funday\" is not a day (Mon, Tue, Wed, Thu, Fri, "
         "Sat, Sun)"},
        {"PollHours", "", "Mon-Fri 08:00-17:00,",
         "PollHours: an empty item (two commas together, or a comma at an end)"},
        // The alerts' address: https:// only, and never shown (its path may hold a token).
        {"AlertUrl", "https://alerts.example.com/hook/T0KEN?key=abc", "http://alerts.example/T0KEN",
         "AlertUrl: only https:// addresses are taken: over http:// the alerts and their header "
         "would be sent in the clear"},
        {"AlertUrl", "", "https://clerk:T0KEN@alerts.example/hook",
         "AlertUrl: the address holds a user name or password; credentials belong in "
         "AlertHeader"},
        {"AlertUrl", "https://[::1]:8443/alerts", "ftp://alerts.example/T0KEN",
         "AlertUrl: only https:// addresses are taken"},
        {"AlertUrl", std::nullopt, "no address", "AlertUrl: not an address (https://HOST/PATH)"},
        {"AlertUrl", std::nullopt, "https://alerts.example/\xe9T0KEN", "AlertUrl: not UTF-8 text"},
        // The alerts' header: a secret, never shown.
        {"AlertHeader", "Authorization: Bearer T0KEN", "Bearer T0KEN",
         "AlertHeader: not a header (Name: value)"},
        {"AlertHeader", "X-Api-Key:T0KEN",
         "Authorization:", "AlertHeader: not a header (Name: value)"},
        {"AlertHeader", std::nullopt, "X-Key: T0KEN\x01",
         "AlertHeader: the header holds a line break or another control character"},
        {"AlertHeader", std::nullopt, long_text,
         "AlertHeader: longer than 254 bytes; only the first 254 are read"},
    };
}

TEST_F(SettingsCheckTest, EveryKeyTakesAGoodValueAndNamesWhatABadOneLacks) {
    const std::vector<KeyCase> cases = KeyCases(host_);
    // The table holds every key of the file, and only those.
    std::set<std::string> covered, known;
    for (const KeyCase& c : cases)
        covered.insert(c.key);
    for (const SettingsCheck::KeyRule& rule : SettingsCheck::Keys())
        EXPECT_TRUE(known.insert(rule.key).second) << "twice in the table: " << rule.key;
    EXPECT_EQ(covered, known);

    // The file without the key's own line from the base (Host, AcrobatExe), then the value.
    const auto write = [&](const std::string& key, const std::optional<std::string>& value) {
        std::string base = "[Settings]\r\n";
        if (key != "Host")
            base += "Host=" + kHost + "\r\n";
        if (key != "AcrobatExe")
            base += "AcrobatExe=" + host_ + "\r\n";
        if (value)
            base += key + "=" + *value + "\r\n";
        ASSERT_TRUE(TestFiles::WriteBytes(Ini(), base));
        ::chmod(Ini().c_str(), 0600);
    };
    const std::string server = OwnServer();
    for (const KeyCase& c : cases) {
        if (c.good) {
            SCOPED_TRACE(c.key + "=" + *c.good);
            write(c.key, c.good);
            EXPECT_EQ(LinesOf(Check(PrinterRule::MustBeInstalled, server)),
                      std::vector<std::string>{});
        }
        SCOPED_TRACE(c.key + (c.bad ? "=" + *c.bad : " left out"));
        write(c.key, c.bad);
        const std::vector<Problem> problems = Check(PrinterRule::MustBeInstalled, server);
        ASSERT_EQ(LinesOf(problems), std::vector<std::string>{Ini() + ": " + c.line});
        EXPECT_EQ(problems[0].severity, c.severity);
        EXPECT_EQ(problems[0].key, c.key);
        EXPECT_EQ(SettingsCheck::HasErrors(problems), c.severity == Severity::Error);
    }
}

// A password never reaches a message, whatever is wrong with its line.
TEST_F(SettingsCheckTest, APasswordIsNeverShown) {
    for (const char* key : {"LoginPwd", "JournalPassword", "AlertHeader"}) {
        SCOPED_TRACE(key);
        WriteIni(std::string(key) + "=" + std::string(250, 'p') + "secretXYZ\r\n");
        ::chmod(Ini().c_str(), 0644);
        const std::vector<Problem> problems = Check();
        ASSERT_EQ(problems.size(), 2u) << SettingsCheck::Lines(problems);
        for (const Problem& p : problems) {
            EXPECT_EQ(p.line.find("ppp"), std::string::npos) << p.line;
            EXPECT_EQ(p.value, "");
        }
    }
}

// Working hours with several mistakes: one line each, naming its item.
TEST_F(SettingsCheckTest, EachMistakeOfTheWorkingHoursHasALineOfItsOwn) {
    WriteIni("PollHours=Mon-Fri 07:30-18:00, Mo 09:00-12:00, Sat 8-12\r\n");
    const std::vector<Problem> problems = Check();
    EXPECT_EQ(LinesOf(problems),
              (std::vector<std::string>{
                  Ini() + ": PollHours: \"Mo 09:00-12:00\": \"Mo\" is not a day (Mon, Tue, Wed, "
                          "Thu, Fri, Sat, Sun)",
                  Ini() + ": PollHours: \"Sat 8-12\": not a time range (HH:MM-HH:MM)"}));
    for (const Problem& p : problems) {
        EXPECT_EQ(p.key, "PollHours");
        EXPECT_EQ(p.severity, Severity::Error);
    }
}

// ------------------------------------------------------------------------------------------
// The print routes: [Routes] is a section the program reads; each route's mistakes and what its
// printer does not support are named with the route, against the test services' print server.

TEST_F(SettingsCheckTest, EachRouteIsCheckedAgainstItsPrinterAndNamedInItsLines) {
    const std::string raw = Env("LINTOR_TEST_PRINTER");
    ASSERT_FALSE(raw.empty());
    OptionsQueue::Queue queue("lintor-check-routes", raw);
    ASSERT_TRUE(queue.Made()) << queue.Error();
    const std::string q = queue.Name();
    const struct {
        const char* name;
        std::string routes; // the [Routes] section's lines
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    } cases[] = {
        {"Sound",
         "Route1=DocumentType=POL|SCH; Printer=" + q +
             "; sides=two-sided-long-edge; Copies=2\r\nRoute2=Printer=" + raw + "\r\n",
         {},
         {}},
        {"Unsupported",
         "Route1=Printer=" + q + "\r\nRoute2=DocumentType=CN; Printer=" + q +
             "; sides=two-sided-sideways\r\n",
         {"Route2: sides=two-sided-sideways: the printer " + q +
          " does not support it (supported: one-sided, two-sided-long-edge, "
          "two-sided-short-edge)"},
         {}},
        {"UnknownPrinter",
         "Route1=Printer=Office_Laser\r\n",
         {"Route1: Printer=Office_Laser: Unknown printer 'Office_Laser'."},
         {}},
        {"Malformed",
         "Route3=Printer=" + q + "; Copies=0\r\nRoute1=DocumentType=POL\r\n",
         {"Route1: Printer=QUEUE is required",
          "Route3: Copies=0: the number of copies is a whole number from 1 to 999"},
         {}},
        {"NotARouteAndUndescribed",
         "Colour=red\r\nRoute1=Printer=" + q + "; Duplex=DuplexNoTumble\r\n",
         {},
         {"[Routes]: Colour is not a route (Route1, Route2, ...): it is not used",
          "Route1: Duplex=DuplexNoTumble: the print system does not say whether the printer " + q +
              " supports it; it is sent as it is"}},
        {"SecondSection",
         "Route1=Printer=" + q + "\r\n[ROUTES]\r\nRoute2=Printer=Office_Laser\r\n",
         {},
         {"[ROUTES]: a second [Routes] section (line 7): its routes are not read"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni("PrinterName=" + raw + "\r\n[Routes]\r\n" + c.routes);
        const std::vector<Problem> problems = Check();
        std::vector<std::string> expected;
        for (const std::string& line : c.errors)
            expected.push_back(Ini() + ": " + line);
        for (const std::string& line : c.warnings)
            expected.push_back(Ini() + ": " + line);
        EXPECT_EQ(LinesOf(problems), expected);
        for (size_t i = 0; i < problems.size(); ++i)
            EXPECT_EQ(problems[i].severity,
                      i < c.errors.size() ? Severity::Error : Severity::Warning)
                << problems[i].line;
        EXPECT_EQ(SettingsCheck::HasErrors(problems), !c.errors.empty());
    }
}

// `lintor --check` tells a bad route and fails.
TEST_F(SettingsCheckTest, TheCheckCommandNamesABadRouteAndFails) {
    WriteIni("[Routes]\r\nRoute1=Printer=" + Env("LINTOR_TEST_PRINTER") +
             "\r\nRoute2=Printer=" + Env("LINTOR_TEST_PRINTER") + "; job-name=x\r\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = SettingsCheck::Command(root_, true);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find(Ini() + ": Route2: job-name=x: the program sets job-name itself\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, Ini() + ": 1 error, 0 warnings\n");
}

// ------------------------------------------------------------------------------------------
// What the readers never read: keys and sections they do not know, lines of no use.

TEST_F(SettingsCheckTest, WhatIsNeverReadIsAWarningNamingTheNearestKnownName) {
    const struct {
        const char* name;
        std::string before; // lines before [Settings]
        std::string lines;  // lines after its Host and AcrobatExe (lines 2 and 3)
        std::vector<std::string> expected;
    } cases[] = {
        {"MisspeltKey",
         "",
         "PrinterNmae=lintor-test\r\n",
         {"PrinterNmae: unknown key; did you mean PrinterName?"}},
        {"KeyInAnotherCase", "", "pollperiod = 5\r\nprinternAME=lintor-test-2\r\n", {}},
        {"FarFromAnyKey", "", "Colour=red\r\n", {"Colour: unknown key; it is not read"}},
        // The value of a key it does not know is never shown: it may be a password.
        {"UnknownPasswordKey",
         "",
         "LoginPassword=hunter2\r\n",
         {"LoginPassword: unknown key; it is not read"}},
        {"MisspeltSection",
         "",
         "[Setings]\r\nPollPeriod=5\r\n",
         {"[Setings]: unknown section; did you mean [Settings]?"}},
        {"OtherSection",
         "",
         "[Printers]\r\nPrinterName=x\r\n",
         {"[Printers]: unknown section; its keys are not read"}},
        {"SecondSettings",
         "",
         "[Other]\r\n[SETTINGS]\r\nPollPeriod=5\r\n",
         {"[Other]: unknown section; its keys are not read",
          "[SETTINGS]: a second [Settings] section (line 5): its keys are not read"}},
        {"SetTwice",
         "",
         "PollPeriod=5\r\nPollPeriod=7\r\n",
         {"PollPeriod: set again on line 5; only the first one (line 4) is read"}},
        {"BeforeAnySection",
         "PollPeriod=5\r\n",
         "",
         {"PollPeriod: before any section; it is not read (settings belong under [Settings])"}},
        {"NoKeyValueLine",
         "",
         "PollPeriod 5\r\n",
         {"line 4: neither a [section] nor a key=value line; it is not read"}},
        {"CommentsBlanksAndAByteOrderMark",
         "\xEF\xBB\xBF; Lintor.ini\r\n\r\n",
         "; PollPeriod=5m\r\n# Debug=maybe\r\n   \r\n",
         {}},
        // Outside text cannot write to the terminal: control characters show escaped.
        {"ControlCharacters",
         "",
         "Poll\x1b[31mPeriod=5\r\n",
         {"Poll\\x1B[31mPeriod: unknown key; it is not read"}},
        {"AVeryLongKey",
         "",
         std::string(5000, 'k') + "=1\r\n",
         {std::string(64, 'k') + "...: unknown key; it is not read"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.lines, c.before);
        const std::vector<Problem> problems = Check();
        std::vector<std::string> expected;
        for (const std::string& line : c.expected)
            expected.push_back(Ini() + ": " + line);
        EXPECT_EQ(LinesOf(problems), expected);
        EXPECT_FALSE(SettingsCheck::HasErrors(problems));
        for (const Problem& p : problems)
            EXPECT_EQ(p.line.find("hunter2"), std::string::npos);
    }
}

// A misspelt section leaves [Settings] without its keys: what they leave missing are the errors
// (here the TE URL and the PDF host, which no registry file names), and the section is named.
TEST_F(SettingsCheckTest, AMisspeltSectionNamesItselfBesideWhatItsKeysLeaveMissing) {
    ASSERT_TRUE(TestFiles::WriteBytes(Ini(), "[Setings]\r\nHost=" + kHost +
                                                 "\r\nAcrobatExe=" + host_ + "\r\n"));
    ::chmod(Ini().c_str(), 0600);
    EXPECT_EQ(LinesOf(Check()),
              (std::vector<std::string>{
                  Ini() + ": Host: missing; the TE's URL, ending in /te/servlet/VNServlet",
                  Ini() + ": AcrobatExe: empty, and the registry file names no PDF host; the "
                          "PDF host's executable (the installed pdfhost)",
                  Ini() + ": [Setings]: unknown section; did you mean [Settings]?"}));
}

// ------------------------------------------------------------------------------------------
// The file itself.

TEST_F(SettingsCheckTest, AFileThatHoldsAPasswordAndOthersCanReadIsAWarning) {
    const struct {
        const char* lines;
        mode_t mode;
        const char* held; // nullptr: no warning
    } cases[] = {
        {"LoginPwd=secret\r\n", 0644, "LoginPwd"},
        {"JournalPassword=pw\r\n", 0640, "JournalPassword"},
        {"LoginPwd=secret\r\nJournalPassword=pw\r\n", 0604, "LoginPwd and JournalPassword"},
        {"AlertHeader=Authorization: Bearer t\r\n", 0644, "AlertHeader"},
        {"LoginPwd=secret\r\n", 0600, nullptr},
        {"LoginPwd=secret\r\n", 0622, nullptr}, // others may write it, not read it
        {"LoginPwd=\r\n", 0644, nullptr},
        {"", 0644, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lines) + " " + std::to_string(c.mode));
        WriteIni(c.lines);
        ASSERT_EQ(::chmod(Ini().c_str(), c.mode), 0);
        const std::vector<Problem> problems = Check();
        if (c.held == nullptr) {
            EXPECT_EQ(LinesOf(problems), std::vector<std::string>{});
            continue;
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(LinesOf(problems), std::vector<std::string>{Ini() + ": holds " + c.held +
                                                              ", and others can read it (mode " +
                                                              mode + "): chmod 600 " + Ini()});
        EXPECT_FALSE(SettingsCheck::HasErrors(problems));
    }
}

TEST_F(SettingsCheckTest, AFileThatCannotBeReadIsOneError) {
    const std::string line =
        ": cannot be read (missing, or not a regular file the program may read)";
    EXPECT_EQ(LinesOf(Check()), std::vector<std::string>{Ini() + line}); // missing
    ASSERT_EQ(::mkfifo(Ini().c_str(), 0600), 0);
    EXPECT_EQ(LinesOf(Check()), std::vector<std::string>{Ini() + line}); // never waited on
    fs::remove(Ini());
    fs::create_directories(Ini());
    EXPECT_EQ(LinesOf(Check()), std::vector<std::string>{Ini() + line});
}

TEST_F(SettingsCheckTest, NoPdfHostInTheFileNorInTheRegistryIsAnError) {
    ASSERT_TRUE(TestFiles::WriteBytes(Ini(), "[Settings]\r\nHost=" + kHost + "\r\n"));
    ::chmod(Ini().c_str(), 0600);
    EXPECT_EQ(LinesOf(Check()),
              std::vector<std::string>{Ini() + ": AcrobatExe: empty, and the registry file "
                                               "names no PDF host; the PDF host's executable "
                                               "(the installed pdfhost)"});
}

// ------------------------------------------------------------------------------------------
// The printer: installed or not, with or without a default printer, a print system that does not
// answer.

TEST_F(SettingsCheckTest, APrinterNotInstalledIsNamedWithThoseThatAre) {
    struct Case {
        std::string stored; // empty: PrinterName left out
        PrinterRule rule;
        std::string line;   // empty: no problem
        std::string notice; // the window's sentence for a stand-in (whatever the rule)
    };
    const auto run = [&](const std::vector<Case>& cases, const std::string& server) {
        for (const Case& c : cases) {
            SCOPED_TRACE("PrinterName=" + c.stored +
                         (c.rule == PrinterRule::MustBeInstalled ? " (must)" : " (stand-in)"));
            WriteIni(c.stored.empty() ? "" : "PrinterName=" + c.stored + "\r\n");
            EXPECT_EQ(LinesOf(Check(c.rule, server)),
                      c.line.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{Ini() + ": " + c.line});
            std::string notice;
            std::thread t([&] {
                cupsSetServer(server.c_str());
                notice =
                    SettingsCheck::StandInNotice(c.stored, SettingsCheck::ChoosePrinter(c.stored));
            });
            t.join();
            EXPECT_EQ(notice, c.notice);
        }
    };
    const PrinterRule must = PrinterRule::MustBeInstalled;
    const PrinterRule stands_in = PrinterRule::DefaultStandsIn;
    const std::string not_installed = "PrinterName=Ofice_Laser: not an installed printer";
    run({{"", must, "", ""},
         {"lintor-test-2", must, "", ""},
         {"Ofice_Laser", must, not_installed + "; installed: lintor-test, lintor-test-2",
          "Printer 'Ofice_Laser' is not installed; printing on the default printer "
          "'lintor-test'"},
         // Letter case counts.
         {"LINTOR-TEST", must,
          "PrinterName=LINTOR-TEST: not an installed printer; installed: lintor-test, "
          "lintor-test-2; did you mean lintor-test?",
          "Printer 'LINTOR-TEST' is not installed; printing on the default printer "
          "'lintor-test'"},
         {"Ofice_Laser", stands_in, "",
          "Printer 'Ofice_Laser' is not installed; printing on the default printer "
          "'lintor-test'"}},
        OwnServer());

    // A print system that does not answer says so, and where.
    const std::string nobody = tmp_.File("nobody-listens.sock");
    run({{"lintor-test", must,
          "PrinterName=lintor-test: cannot reach the print system (" + nobody + ")", ""},
         {"", stands_in, "PrinterName: cannot reach the print system (" + nobody + ")", ""}},
        nobody);

    // No default printer: the window has nothing to stand in either.
    ASSERT_TRUE(Admin({"lpadmin", "-x", "lintor-test"}));
    run({{"", must,
          "PrinterName: no printer named, and the print system has no default printer; "
          "installed: lintor-test-2",
          ""},
         {"", stands_in,
          "PrinterName: no printer named, and the print system has no default printer; "
          "installed: lintor-test-2",
          ""},
         {"Ofice_Laser", must, not_installed + "; installed: lintor-test-2", ""},
         {"Ofice_Laser", stands_in,
          not_installed + ", and the print system has no default printer; installed: "
                          "lintor-test-2",
          ""},
         {"lintor-test-2", stands_in, "", ""}},
        OwnServer());
    ASSERT_TRUE(Admin({"lpadmin", "-x", "lintor-test-2"}));
    run({{"", must,
          "PrinterName: no printer named, and the print system has no default printer; no "
          "printer is installed",
          ""}},
        OwnServer());
}

} // namespace
