// Start-up's reading of Lintor.ini: fallbacks and ranges, the printer found in the private CUPS
// server (the default printer standing in, said), a TE URL that cannot be used cleared, the PDF
// host found in a registry file, the fatal cases with their boxes, and the search fields written
// back at exit. What is wrong with the values is told by the check (test_settings_check).
#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfDisplay.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SettingsCheck.h"
#include "platform/Printers.h"
#include "tests/tools/TestFiles.h"

#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

using MainMod::ProgramSettings;
using MInfDisplay::Icon;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

const std::string kHost = "http://127.0.0.1:8080/te/servlet/VNServlet";

// A root folder with Lintor.ini, a program folder, and a registry file that names an existing
// PDF host executable through its open command.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = Env("LINTOR_TEST_PRINTER");
        printer2_ = Env("LINTOR_TEST_PRINTER2");
        if (Env("CUPS_SERVER").empty() || printer_.empty() || printer2_.empty())
            FAIL() << "The private CUPS server is not running: run the tests through "
                      "tests/services/run (scripts/test does).";
        root_ = tmp_.File("root");
        prog_ = tmp_.File("prog");
        fs::create_directories(root_);
        fs::create_directories(prog_);
        fs::create_directories(tmp_.File("home"));
        old_home_ = Env("HOME");
        setenv("HOME", tmp_.File("home").c_str(), 1);
        unsetenv("PRINTER");
        unsetenv("LPDEST");

        exe_ = tmp_.File("pdf host");
        WriteAll(exe_, "#!/bin/sh\n");
        registry_ = tmp_.File("registry.reg");
        WriteAll(registry_, "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_CLASSES_ROOT\\AcroExch.Document\\CurVer]\r\n"
                            "@=\"AcroExch.Document.7\"\r\n"
                            "[HKEY_CLASSES_ROOT\\AcroExch.Document.7\\shell\\Read\\command]\r\n"
                            "@=\"\\\"" +
                                exe_ + "\\\" \\\"%1\\\"\"\r\n");
        setenv("LINTOR_REGISTRY", registry_.c_str(), 1);

        SetAppTitle(MainMod::kAppTitle);
        SharedError().Clear();
        MainMod::Settings() = ProgramSettings{};
    }
    void TearDown() override {
        unsetenv("LINTOR_REGISTRY");
        setenv("HOME", old_home_.c_str(), 1);
        MainMod::Settings() = ProgramSettings{};
        SharedError().Clear();
    }

    std::string Ini() const { return root_ + "/Lintor.ini"; }
    void WriteIni(const std::string& body) { WriteAll(Ini(), "[Settings]\r\n" + body); }

    // Runs start-up's settings step in a fresh thread (libcups reads its settings per thread),
    // optionally with no print server at all.
    bool Run(std::string command_line, bool no_print_server = false) {
        bool ok = false;
        ended_ = false;
        MainMod::StartupArgs args{command_line, prog_, [this] { ended_ = true; }};
        std::thread t([&] {
            if (no_print_server)
                cupsSetServer(tmp_.File("no-such-server.sock").c_str());
            ok = MainMod::GetIniSettings(args);
        });
        t.join();
        return ok;
    }
    bool Run() { return Run(root_); }

    Printers::Printer Installed(const std::string& name) {
        Printers::Printer found;
        std::thread t([&] {
            for (const auto& p : Printers::List())
                if (p.device == name)
                    found = p;
        });
        t.join();
        return found;
    }

    TestFiles::TempDir tmp_;
    std::string root_, prog_, exe_, registry_, printer_, printer2_, old_home_;
    MInfDisplay::RecordingDisplay display_;
    MInfDisplay::ScopedDisplay scoped_{display_};
    bool ended_ = false;
};

// The missing TE URL is the check's to tell, in the one box of the settings' problems.
TEST_F(SettingsTest, AnEmptyFileStartsWithTheDefaultsAndNoBox) {
    WriteIni("");
    const std::string before = TestFiles::ReadAll(Ini());
    ASSERT_TRUE(Run());
    EXPECT_FALSE(ended_);

    EXPECT_EQ(display_.Count(), 0u);
    EXPECT_FALSE(SharedError().IsError());

    const ProgramSettings& s = MainMod::Settings();
    EXPECT_EQ(s.IniFileName, root_ + "/Lintor.ini");
    EXPECT_EQ(s.RootDir, root_ + "/");
    EXPECT_EQ(s.TempDir, root_ + "/temp/");
    EXPECT_EQ(s.HelpFile, root_ + "/bin/LINTOR.HLP");
    EXPECT_EQ(s.Host, "");
    EXPECT_EQ(s.LoginId, "");
    EXPECT_EQ(s.LoginPwd, "");
    EXPECT_EQ(s.TimeOut, 30);
    EXPECT_FALSE(s.AutoStart);
    EXPECT_EQ(s.PollPeriod, 0);
    EXPECT_EQ(s.SignalInterval, 60);
    EXPECT_FALSE(s.Debug);
    EXPECT_EQ(s.DaysToKeepFiles, 30);
    EXPECT_EQ(s.CleanUpTime.Seconds(), 0);
    EXPECT_FALSE(s.AcrobatCloseWhenFinished);
    EXPECT_EQ(s.PrintCopies, 1);
    EXPECT_EQ(s.ManualCriteria.status, "");
    // The PDF host from the registry's open command, without quotes and placeholder.
    EXPECT_EQ(s.AcrobatExe, exe_);
    // The default printer with its driver and port.
    const Printers::Printer p = Installed(printer_);
    EXPECT_EQ(s.PrinterName, printer_);
    EXPECT_EQ(s.PrinterDriver, p.driver);
    EXPECT_EQ(s.PrinterPort, p.port);
    EXPECT_FALSE(s.PrinterPort.empty());
    EXPECT_EQ(s.PrinterNote, "");

    // The temp folder is made owner-only; the settings file is not written.
    EXPECT_TRUE(fs::is_directory(root_ + "/temp"));
    EXPECT_EQ(ModeOf(root_ + "/temp"), 0700u);
    EXPECT_EQ(TestFiles::ReadAll(Ini()), before);
}

TEST_F(SettingsTest, ARootFolderWhoseNameIsNotUtf8IsRefused) {
    // Job files are UTF-8 text: the name could not reach the handlers as the bytes it is.
    const std::string latin1_root = tmp_.File("caf\xe9");
    fs::create_directories(latin1_root);
    WriteAll(latin1_root + "/Lintor.ini", "[Settings]\r\nHost=" + kHost + "\r\n");
    EXPECT_FALSE(Run(latin1_root));
    EXPECT_TRUE(ended_);
    ASSERT_EQ(display_.Count(), 1u);
    EXPECT_EQ(display_.Last().text, "Invalid root dir.");
    EXPECT_FALSE(fs::exists(latin1_root + "/temp"));
}

TEST_F(SettingsTest, AnEmptyCommandLineUsesTheProgramsFolder) {
    WriteAll(prog_ + "/Lintor.ini", "[Settings]\r\nHost=" + kHost + "\r\nLoginId=from prog\r\n");
    ASSERT_TRUE(Run(""));
    EXPECT_EQ(MainMod::Settings().RootDir, prog_ + "/");
    EXPECT_EQ(MainMod::Settings().LoginId, "from prog");
    EXPECT_EQ(display_.Count(), 0u);
}

TEST_F(SettingsTest, ACommandLineEndingInASeparatorIsTheSameFolder) {
    WriteIni("Host=" + kHost + "\r\n");
    ASSERT_TRUE(Run(root_ + "/"));
    EXPECT_EQ(MainMod::Settings().IniFileName, root_ + "/Lintor.ini");
    EXPECT_EQ(MainMod::Settings().RootDir, root_ + "/");
    EXPECT_EQ(MainMod::Settings().TempDir, root_ + "/temp/");
}

TEST_F(SettingsTest, AnExistingTempFolderOfOursIsMadeOwnerOnly) {
    WriteIni("Host=" + kHost + "\r\n");
    fs::create_directories(root_ + "/temp");
    ::chmod((root_ + "/temp").c_str(), 0755);
    ASSERT_TRUE(Run());
    EXPECT_EQ(ModeOf(root_ + "/temp"), 0700u);
}

// ------------------------------------------------------------------------------------------
// Fatal failures: one error box, the log file closed, the process ended.

// The folders and files a case may change before start-up.
struct Paths {
    std::string root, prog, registry;
    std::string Ini() const { return root + "/Lintor.ini"; }
};

struct FatalCase {
    const char* name;
    std::function<void(const Paths&)> setup;
    bool no_print_server;
    const char* text; // the box's whole text, or its beginning for system failures
    Icon icon;
};

void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class FatalSettingsTest : public SettingsTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalSettingsTest, ShowsTheErrorClosesTheLogAndEnds) {
    const FatalCase& c = GetParam();
    WriteIni("Host=" + kHost + "\r\n");
    c.setup(Paths{root_, prog_, registry_});
    MainMod::Settings().LogHandle = -1; // a failed log open: CloseLogFile makes it 0
    EXPECT_FALSE(Run(root_, c.no_print_server));
    EXPECT_TRUE(ended_);
    ASSERT_EQ(display_.Count(), 1u);
    const MInfDisplay::Box box = display_.Last();
    EXPECT_EQ(box.icon, c.icon);
    if (c.icon == Icon::Warning) {
        EXPECT_EQ(box.text, c.text);
    } else {
        // A system failure shows the reference line with start-up's frame on the stack.
        EXPECT_EQ(box.text.rfind(c.text, 0), 0u) << box.text;
        EXPECT_NE(box.text.find(std::string("[") + MainMod::kAppTitle + ":MainMod:GetIniSettings]"),
                  std::string::npos)
            << box.text;
    }
    EXPECT_EQ(MainMod::Settings().LogHandle, 0);
    EXPECT_FALSE(SharedError().IsError());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalSettingsTest,
    ::testing::Values(
        // The command line's folder decides, even when the program's folder holds a file.
        FatalCase{"CommandLineFolderWithoutIni",
                  [](const Paths& p) { fs::rename(p.Ini(), p.prog + "/Lintor.ini"); }, false,
                  "Cannot find Ini file 'Lintor.ini'.", Icon::Warning},
        FatalCase{"IniIsAFolder",
                  [](const Paths& p) {
                      fs::remove(p.Ini());
                      fs::create_directories(p.Ini());
                  },
                  false, "Cannot find Ini file 'Lintor.ini'.", Icon::Warning},
        FatalCase{"IniIsAFifo",
                  [](const Paths& p) {
                      fs::remove(p.Ini());
                      ASSERT_EQ(::mkfifo(p.Ini().c_str(), 0600), 0);
                  },
                  false, "Cannot find Ini file 'Lintor.ini'.", Icon::Warning},
        FatalCase{"NoPdfHostInTheRegistry", [](const Paths& p) { fs::remove(p.registry); }, false,
                  "Acrobat Reader EXE Path is required.", Icon::Warning},
        FatalCase{"TempIsAFile", [](const Paths& p) { WriteAll(p.root + "/temp", "x"); }, false, "",
                  Icon::Error}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------------------------
// Values read from the file.

struct ValueCase {
    const char* name;
    std::string line; // the line under [Settings], empty for none
    std::function<std::string(const ProgramSettings&)> get;
    std::string expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class ValueTest : public SettingsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTest, ReadsAsItsTypeDefaultAndMinimumSay) {
    const ValueCase& c = GetParam();
    WriteIni("Host=" + kHost + "\r\n" + (c.line.empty() ? "" : c.line + "\r\n"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(display_.Count(), 0u);
    EXPECT_EQ(c.get(MainMod::Settings()), c.expected);
}

std::string Num(int64_t n) {
    return std::to_string(n);
}
const auto kPoll = [](const ProgramSettings& s) { return Num(s.PollPeriod); };
const auto kTimeOut = [](const ProgramSettings& s) { return Num(s.TimeOut); };
const auto kAutoStart = [](const ProgramSettings& s) {
    return std::string(s.AutoStart ? "True" : "False");
};
const auto kStatus = [](const ProgramSettings& s) { return s.ManualCriteria.status; };
const auto kCleanUp = [](const ProgramSettings& s) { return s.CleanUpTime.Format("HH:NN:SS"); };

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueTest,
    ::testing::Values(
        // PollPeriod: missing gives 0 (a poll at every tick, which test runs use); a value that
        // is no whole number its minimum 1, never 0; a number out of range the nearest end.
        ValueCase{"PollPeriodMissing", "", kPoll, "0"},
        ValueCase{"PollPeriodEmpty", "PollPeriod=", kPoll, "0"},
        ValueCase{"PollPeriodNotANumber", "PollPeriod=abc", kPoll, "1"},
        ValueCase{"PollPeriodWithAUnit", "PollPeriod=5m", kPoll, "1"},
        ValueCase{"PollPeriodZero", "PollPeriod=0", kPoll, "1"},
        ValueCase{"PollPeriodNegative", "PollPeriod=-5", kPoll, "1"},
        ValueCase{"PollPeriodFive", "PollPeriod=5", kPoll, "5"},
        ValueCase{"PollPeriodLeadingZeros", "PollPeriod=007", kPoll, "7"},
        ValueCase{"PollPeriodNotWhole", "PollPeriod=2.5", kPoll, "1"},
        ValueCase{"PollPeriodAboveItsRange", "PollPeriod=99999", kPoll, "32767"},
        ValueCase{"PollPeriodBeyond64Bits", "PollPeriod=99999999999999999999999", kPoll, "32767"},
        ValueCase{"TimeOutZero", "TimeOut=0", kTimeOut, "1"},
        ValueCase{"TimeOutNotANumber", "TimeOut=abc", kTimeOut, "30"},
        ValueCase{"TimeOutBeyond16Bits", "TimeOut=40000", kTimeOut, "32767"},
        ValueCase{"TimeOutBlanks", "timeout =  45 ", kTimeOut, "45"},
        ValueCase{"SignalIntervalNotANumber", "SignalInterval=x",
                  [](const ProgramSettings& s) { return Num(s.SignalInterval); }, "60"},
        ValueCase{"DaysToKeepFilesZero", "DaysToKeepFiles=0",
                  [](const ProgramSettings& s) { return Num(s.DaysToKeepFiles); }, "1"},
        ValueCase{"PrintCopiesThree", "PrintCopies=3",
                  [](const ProgramSettings& s) { return Num(s.PrintCopies); }, "3"},
        ValueCase{"PrintCopiesZero", "PrintCopies=0",
                  [](const ProgramSettings& s) { return Num(s.PrintCopies); }, "1"},
        ValueCase{"PrintCopiesInWords", "PrintCopies=two",
                  [](const ProgramSettings& s) { return Num(s.PrintCopies); }, "1"},
        ValueCase{"PrintCopiesAboveItsRange", "PrintCopies=5000",
                  [](const ProgramSettings& s) { return Num(s.PrintCopies); }, "999"},
        // Booleans: True/False, Yes/No, On/Off, 1/0 in any letter case; as before, any text
        // that holds "true" is true, else one with "false"; anything else the default.
        ValueCase{"AutoStartUpper", "AutoStart=TRUE", kAutoStart, "True"},
        ValueCase{"AutoStartYesTrue", "AutoStart=yes true", kAutoStart, "True"},
        ValueCase{"AutoStartTrue", "AutoStart=True", kAutoStart, "True"},
        ValueCase{"AutoStartUntrue", "AutoStart=untrue", kAutoStart, "True"},
        ValueCase{"AutoStartMaybe", "AutoStart=maybe", kAutoStart, "False"},
        ValueCase{"AutoStartOne", "AutoStart=1", kAutoStart, "True"},
        ValueCase{"AutoStartYes", "AutoStart=Yes", kAutoStart, "True"},
        ValueCase{"AutoStartOn", "AutoStart=on", kAutoStart, "True"},
        ValueCase{"AutoStartNo", "AutoStart=NO", kAutoStart, "False"},
        ValueCase{"AutoStartZero", "AutoStart=0", kAutoStart, "False"},
        ValueCase{"AutoStartOff", "AutoStart=Off", kAutoStart, "False"},
        ValueCase{"DebugTrue", "Debug=true",
                  [](const ProgramSettings& s) { return std::string(s.Debug ? "T" : "F"); }, "T"},
        ValueCase{"CloseWhenFinishedTrue", "AcrobatCloseWhenFinished=True",
                  [](const ProgramSettings& s) {
                      return std::string(s.AcrobatCloseWhenFinished ? "T" : "F");
                  },
                  "T"},
        // Times of day.
        ValueCase{"CleanUpTime", "CleanUpTime=13:30", kCleanUp, "13:30:00"},
        ValueCase{"CleanUpTimeInvalid", "CleanUpTime=25:00", kCleanUp, "00:00:00"},
        // Texts: blanks around dropped, cut to 254 characters.
        ValueCase{"TextTrimmed", "LoginId=  clerk 7  ",
                  [](const ProgramSettings& s) { return s.LoginId; }, "clerk 7"},
        ValueCase{"TextCut", "AutoCompany=" + std::string(300, 'c'),
                  [](const ProgramSettings& s) { return s.AutoCompany; }, std::string(254, 'c')},
        // The Status list's words, in any letter case; any other word selects "All".
        ValueCase{"StatusReady", "ManualDocStatus=Ready", kStatus, "Ready"},
        ValueCase{"StatusLowerCase", "ManualDocStatus=downloaded", kStatus, "Downloaded"},
        ValueCase{"StatusUnknown", "ManualDocStatus=Printed", kStatus, "All"},
        ValueCase{"StatusCode", "ManualDocStatus=R", kStatus, "All"},
        // A path in the file is used as it stands, without looking for the file.
        ValueCase{"AcrobatExeFromFile", "AcrobatExe=/no/such/host",
                  [](const ProgramSettings& s) { return s.AcrobatExe; }, "/no/such/host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AnAcrobatExeInTheFileNeedsNoRegistry) {
    WriteIni("Host=" + kHost + "\r\nAcrobatExe=/opt/host/bin/pdfhost\r\n");
    fs::remove(registry_);
    ASSERT_TRUE(Run());
    EXPECT_EQ(MainMod::Settings().AcrobatExe, "/opt/host/bin/pdfhost");
}

// ------------------------------------------------------------------------------------------
// The printer and the TE URL.

TEST_F(SettingsTest, PrinterNameMatchesExactlyElseTheDefaultPrinterStandsIn) {
    const Printers::Printer second = Installed(printer2_);
    const Printers::Printer first = Installed(printer_);
    ASSERT_FALSE(second.port.empty());
    struct Case {
        std::string stored;
        const Printers::Printer& expected;
    } cases[] = {{printer2_, second},
                 {"no-such-printer", first},
                 {"LINTOR-TEST-2", first}, // letter case counts
                 {"", first}};
    for (const Case& c : cases) {
        SCOPED_TRACE("PrinterName=" + c.stored);
        WriteIni("Host=" + kHost + "\r\nPrinterName=" + c.stored + "\r\n");
        const std::string before = TestFiles::ReadAll(Ini());
        ASSERT_TRUE(Run());
        const ProgramSettings& s = MainMod::Settings();
        EXPECT_EQ(s.PrinterName, c.expected.device);
        EXPECT_EQ(s.PrinterDriver, c.expected.driver);
        EXPECT_EQ(s.PrinterPort, c.expected.port);
        // A stand-in is said (the window tells it once).
        EXPECT_EQ(s.PrinterNote, c.stored.empty() || c.stored == printer2_
                                     ? ""
                                     : "Printer '" + c.stored +
                                           "' is not installed; printing on the default printer '" +
                                           printer_ + "'");
        // The stand-in is for this run only.
        EXPECT_EQ(TestFiles::ReadAll(Ini()), before);
    }
    EXPECT_EQ(display_.Count(), 0u);
}

TEST_F(SettingsTest, APrinterNotInstalledShowsAsTheDefaultPrinterInTheLogHeader) {
    WriteIni("Host=" + kHost + "\r\nPrinterName=no-such-printer\r\n");
    ASSERT_TRUE(Run());
    ASSERT_TRUE(MainMod::StartLogFile());
    const std::string text = TestFiles::ReadAll(MainMod::Settings().LogFileName);
    MainMod::CloseLogFile();
    EXPECT_NE(text.find("\r\n  PrinterName: " + printer_ + "\r\n"), std::string::npos) << text;
}

// Without a print server there is no printer to find: start-up goes on with the name as stored
// (the check tells why nothing can print, and no print reaches another printer).
TEST_F(SettingsTest, WithoutAPrintServerStartUpGoesOnWithThePrinterAsStored) {
    for (const std::string stored : {"Office_Laser", ""}) {
        SCOPED_TRACE("PrinterName=" + stored);
        WriteIni("Host=" + kHost + "\r\nPrinterName=" + stored + "\r\n");
        ASSERT_TRUE(Run(root_, true));
        EXPECT_FALSE(ended_);
        const ProgramSettings& s = MainMod::Settings();
        EXPECT_EQ(s.PrinterName, stored);
        EXPECT_EQ(s.PrinterDriver, "");
        EXPECT_EQ(s.PrinterPort, "");
        EXPECT_EQ(s.PrinterNote, "");
    }
    EXPECT_EQ(display_.Count(), 0u);
}

// A station's reload takes a sound file and refuses one with errors (a printer not installed
// among them, never stood in for), keeping what it had; warnings are logged and do not stop it.
TEST_F(SettingsTest, AReloadRefusesAFileWithErrorsAndKeepsWhatItHad) {
    fs::create_directories(tmp_.File("pdfhost-dir"));
    const std::string host = tmp_.File("pdfhost-dir/pdfhost");
    WriteAll(host, "#!/bin/sh\n");
    ::chmod(host.c_str(), 0755);
    const std::string base = "Host=" + kHost + "\r\nAcrobatExe=" + host + "\r\n";
    WriteIni(base + "PrinterName=" + printer2_ + "\r\nPrintCopies=2\r\nPollPeriod=5\r\n");
    ASSERT_TRUE(Run());
    const auto reload = [] {
        bool ok = false;
        std::thread t([&] { ok = MainMod::ReloadSettings(); });
        t.join();
        return ok;
    };
    const struct {
        const char* name;
        std::string lines;
        std::string reason; // empty: taken
        std::string printer;
        int copies;
    } cases[] = {
        {"Misspelt", "PrinterName=" + printer2_ + "x\r\nPrintCopies=3\r\n",
         ": PrinterName=" + printer2_ + "x: not an installed printer", printer2_, 2},
        {"BadCopies", "PrinterName=" + printer_ + "\r\nPrintCopies=two\r\n",
         ": PrintCopies=two: not a whole number of copies (1-999)", printer2_, 2},
        {"SoundWithAWarning", "PrinterName=" + printer_ + "\r\nPrintCopies=3\r\nColour=red\r\n", "",
         printer_, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(base + c.lines);
        SharedError().Clear();
        const bool taken = reload();
        EXPECT_EQ(taken, c.reason.empty());
        if (!c.reason.empty()) {
            EXPECT_NE(SharedError().err_desc.find("Lintor.ini has errors:\r\n" + Ini() + c.reason),
                      std::string::npos)
                << SharedError().err_desc;
        }
        EXPECT_EQ(MainMod::Settings().PrinterName, c.printer);
        EXPECT_EQ(MainMod::Settings().PrintCopies, c.copies);
    }
}

// The working hours, the alerts' address and header and the routes reach the settings; what
// cannot be read reads as nothing (always open, no alerts, the route left out).
TEST_F(SettingsTest, HoursAlertsAndRoutesAreReadAndWhatCannotBeReadIsLeftOut) {
    const std::string base = "Host=" + kHost + "\r\nPrinterName=" + printer_ + "\r\n";
    const struct {
        const char* name;
        std::string lines;
        std::string hours; // as PollHours::Text gives it back; empty: always open
        std::string url, header;
        std::vector<std::string> routes; // the routes' names
    } cases[] = {
        {"Sound",
         "PollHours=mon-fri 7:30-18:00, Sat 09:00-12:00\r\n"
         "AlertUrl=https://alerts.example/hook\r\nAlertHeader=Authorization: Bearer t\r\n"
         "[Routes]\r\nRoute2=DocumentType=POL; Printer=" +
             printer2_ + "; Copies=2\r\nRoute1=Printer=" + printer_ + "\r\n",
         "Mon-Fri 07:30-18:00, Sat 09:00-12:00", "https://alerts.example/hook",
         "Authorization: Bearer t", std::vector<std::string>{"Route1", "Route2"}},
        {"Unreadable",
         "PollHours=Mon-Fri 7:3-18\r\nAlertUrl=http://alerts.example/hook\r\n"
         "[Routes]\r\nRoute1=Printer=" +
             printer_ + "; Copies=0\r\nRoute2=Printer=" + printer2_ + "\r\n",
         "", "", "", std::vector<std::string>{"Route2"}},
        {"None", "", "", "", "", std::vector<std::string>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(base + c.lines);
        MainMod::Settings() = ProgramSettings{};
        ASSERT_TRUE(Run());
        const ProgramSettings& s = MainMod::Settings();
        EXPECT_EQ(s.PollHours.Text(), c.hours);
        EXPECT_EQ(s.PollHours.AlwaysOpen(), c.hours.empty());
        EXPECT_EQ(s.AlertUrl, c.url);
        EXPECT_EQ(s.AlertHeader, c.header);
        std::vector<std::string> names;
        for (const PrintRoute& route : s.Routes)
            names.push_back(route.name);
        EXPECT_EQ(names, c.routes);
    }
    ASSERT_EQ(MainMod::Settings().Routes.size(), 0u);
    WriteIni(base + cases[0].lines);
    ASSERT_TRUE(Run());
    const PrintRoute& second = MainMod::Settings().Routes.at(1);
    EXPECT_EQ(second.printer, printer2_);
    EXPECT_EQ(second.copies, 2);
}

// A reload takes new working hours and routes with the printer; a file with errors changes none.
TEST_F(SettingsTest, AReloadTakesTheHoursAndRoutesOfASoundFileOnly) {
    fs::create_directories(tmp_.File("pdfhost-dir"));
    const std::string host = tmp_.File("pdfhost-dir/pdfhost");
    WriteAll(host, "#!/bin/sh\n");
    ::chmod(host.c_str(), 0755);
    const std::string base =
        "Host=" + kHost + "\r\nAcrobatExe=" + host + "\r\nPrinterName=" + printer_ + "\r\n";
    WriteIni(base + "PollHours=Mon 08:00-12:00\r\n[Routes]\r\nRoute1=Printer=" + printer_ + "\r\n");
    ASSERT_TRUE(Run());
    const auto reload = [] {
        bool ok = false;
        std::thread t([&] { ok = MainMod::ReloadSettings(); });
        t.join();
        return ok;
    };
    WriteIni(base + "PollHours=Tue 08:00-12:00\r\n[Routes]\r\nRoute1=Printer=Not_Installed\r\n");
    EXPECT_FALSE(reload());
    EXPECT_EQ(MainMod::Settings().PollHours.Text(), "Mon 08:00-12:00");
    ASSERT_EQ(MainMod::Settings().Routes.size(), 1u);
    EXPECT_EQ(MainMod::Settings().Routes[0].printer, printer_);

    WriteIni(base + "PollHours=Tue 08:00-12:00\r\n[Routes]\r\nRoute1=Printer=" + printer2_ +
             "; Copies=3\r\n");
    EXPECT_TRUE(reload()) << SharedError().err_desc;
    EXPECT_EQ(MainMod::Settings().PollHours.Text(), "Tue 08:00-12:00");
    ASSERT_EQ(MainMod::Settings().Routes.size(), 1u);
    EXPECT_EQ(MainMod::Settings().Routes[0].printer, printer2_);
    EXPECT_EQ(MainMod::Settings().Routes[0].copies, 3);
}

TEST_F(SettingsTest, AHostWithTheWrongEndingIsClearedAndStartUpGoesOn) {
    struct Case {
        std::string host;
        bool accepted;
    } cases[] = {{kHost, true},
                 {"https://te.example/te/servlet/VNServlet", true},
                 {"http://127.0.0.1:8080/te/servlet/vnservlet", false},
                 {kHost + "/", false},
                 {"http://127.0.0.1:8080/", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        display_.Clear();
        WriteIni("Host=" + c.host + "\r\n");
        ASSERT_TRUE(Run());
        EXPECT_FALSE(ended_);
        EXPECT_EQ(MainMod::Settings().Host, c.accepted ? c.host : "");
        // The check's box says why.
        EXPECT_EQ(display_.Count(), 0u);
        EXPECT_FALSE(SharedError().IsError());
    }
}

// A number too large for any type reads as the top of its key's range (the check names it).
TEST_F(SettingsTest, ANumberSettingTooLargeForItsTypeReadsAsTheTopOfItsRange) {
    const std::pair<const char*, std::function<int64_t(const ProgramSettings&)>> keys[] = {
        {"TimeOut", [](const ProgramSettings& s) { return s.TimeOut; }},
        {"PollPeriod", [](const ProgramSettings& s) { return s.PollPeriod; }},
        {"SignalInterval", [](const ProgramSettings& s) { return s.SignalInterval; }},
        {"DaysToKeepFiles", [](const ProgramSettings& s) { return s.DaysToKeepFiles; }},
        {"PrintCopies", [](const ProgramSettings& s) { return s.PrintCopies; }},
        {"TransferTimeLimit", [](const ProgramSettings& s) { return s.TransferTimeLimit; }},
        {"MaxAnswerMB", [](const ProgramSettings& s) { return s.MaxAnswerMB; }},
        {"PrintAttempts", [](const ProgramSettings& s) { return s.PrintAttempts; }},
        {"PrinterWaitLimit", [](const ProgramSettings& s) { return s.PrinterWaitLimit; }},
        {"ClaimLease", [](const ProgramSettings& s) { return s.ClaimLease; }}};
    for (const auto& [key, get] : keys) {
        SCOPED_TRACE(key);
        WriteIni("Host=" + kHost + "\r\n" + key + "=99999999999\r\n");
        ASSERT_TRUE(Run());
        EXPECT_EQ(display_.Count(), 0u);
        EXPECT_EQ(get(MainMod::Settings()), SettingsCheck::Find(key)->max);
    }
}

// A port the transfer handler cannot take is cleared at start-up (the check says why), not
// failed with a bare "Overflow" at every poll.
TEST_F(SettingsTest, AHostWhosePortTheHandlerCannotTakeIsCleared) {
    const struct {
        std::string host;
        const char* refusal; // empty: accepted
    } cases[] = {
        {"http://127.0.0.1:32767/te/servlet/VNServlet", ""},
        {"http://127.0.0.1/te/servlet/VNServlet", ""},
        {"http://[::1]:8080/te/servlet/VNServlet", ""},
        {"http://user:pw@127.0.0.1:0080/te/servlet/VNServlet", ""},
        {"http://127.0.0.1:32768/te/servlet/VNServlet", "32768"},
        {"https://te.example:65535/te/servlet/VNServlet", "65535"},
        {"http://127.0.0.1:999999999999/te/servlet/VNServlet", "999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        display_.Clear();
        WriteIni("Host=" + c.host + "\r\n");
        ASSERT_TRUE(Run());
        if (*c.refusal == '\0') {
            EXPECT_EQ(MainMod::Settings().Host, c.host);
            EXPECT_EQ(display_.Count(), 0u);
            continue;
        }
        EXPECT_EQ(MainMod::Settings().Host, "");
        EXPECT_EQ(display_.Count(), 0u);
        EXPECT_FALSE(SharedError().IsError());
    }
}

// ------------------------------------------------------------------------------------------
// The search fields written back at exit.

TEST_F(SettingsTest, SearchFieldsAreWrittenTrimmedAndReadAtTheNextStart) {
    WriteIni("Host=" + kHost + "\r\nLoginPwd=secret\r\nManualCompany=old\r\n");
    ASSERT_TRUE(Run());
    MainMod::SearchFields f;
    f.manual[Criteria::Company] = "  Acme Ltd ";
    f.manual[Criteria::BusDomain] = "marine";
    f.manual[Criteria::QueuedOn] = " 25 Aug 2005 ";
    f.manual[Criteria::QueuedBy] = "jo";
    f.manual[Criteria::SupRef] = "P-1";
    f.manual[Criteria::InterRef] = "R-2";
    f.manual[Criteria::ClientId] = "C 3";
    f.manual[Criteria::DocType] = "Cover note";
    f.manual.status = "Ready";
    f.AutoCompany = " Auto Co";
    f.AutoBusDomain = "motor ";
    f.AutoQueuedBy = "";
    MainMod::SaveSearchFields(f);

    const std::string text = TestFiles::ReadAll(Ini());
    EXPECT_NE(text.find("LoginPwd=secret\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ManualCompany=Acme Ltd\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AutoQueuedBy=\r\n"), std::string::npos) << text;

    ASSERT_TRUE(Run());
    const ProgramSettings& s = MainMod::Settings();
    const std::pair<Criteria::Field, const char*> read[] = {
        {Criteria::Company, "Acme Ltd"},     {Criteria::BusDomain, "marine"},
        {Criteria::QueuedOn, "25 Aug 2005"}, {Criteria::QueuedBy, "jo"},
        {Criteria::SupRef, "P-1"},           {Criteria::InterRef, "R-2"},
        {Criteria::ClientId, "C 3"},         {Criteria::DocType, "Cover note"}};
    for (const auto& [field, value] : read)
        EXPECT_EQ(s.ManualCriteria[field], value) << Criteria::kTable[field].ini_key;
    EXPECT_EQ(s.ManualCriteria.status, "Ready");
    EXPECT_EQ(s.AutoCompany, "Auto Co");
    EXPECT_EQ(s.AutoBusDomain, "motor");
}

TEST_F(SettingsTest, ASettingsFileTheProgramMakesIsOwnerOnly) {
    WriteIni("Host=" + kHost + "\r\n");
    ASSERT_TRUE(Run());
    // Gone while the program ran: the write at exit makes a new one, readable by its owner only
    // since it holds the password.
    fs::remove(Ini());
    MainMod::WriteIniSetting("LoginPwd", "secret");
    EXPECT_EQ(ModeOf(Ini()), 0600u);
    EXPECT_EQ(TestFiles::ReadAll(Ini()), "[Settings]\r\nLoginPwd=secret\r\n");
}

// A file made by hand with a wider mode is made owner-only once the program writes it while it
// holds the password (or the write puts one there); a file without a password keeps its mode.
TEST_F(SettingsTest, WritingASettingsFileThatHoldsThePasswordMakesItOwnerOnly) {
    const struct {
        const char* name;
        const char* body;
        const char* key;
        const char* value;
        unsigned mode_before, mode_after;
    } cases[] = {
        {"HoldsPassword", "LoginPwd=secret\r\n", "ManualCompany", "Acme", 0644, 0600},
        {"GetsPassword", "", "LoginPwd", "secret", 0644, 0600},
        {"GroupReadable", "LoginPwd=secret\r\n", "AutoQueuedBy", "", 0640, 0600},
        {"NoPassword", "", "ManualCompany", "Acme", 0644, 0644},
        {"PasswordCleared", "", "LoginPwd", "", 0644, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni("Host=" + kHost + "\r\n" + c.body);
        ASSERT_TRUE(Run());
        ASSERT_EQ(::chmod(Ini().c_str(), c.mode_before), 0);
        MainMod::WriteIniSetting(c.key, c.value);
        EXPECT_EQ(ModeOf(Ini()), c.mode_after);
        EXPECT_NE(TestFiles::ReadAll(Ini()).find(std::string(c.key) + "=" + c.value),
                  std::string::npos);
    }
}

} // namespace
