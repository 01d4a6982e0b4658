// The document printer's start-up without windows: the settings file Lintor.ini and its checks,
// the start-up log file, closing the log file, and the writes of the exit sequence.
#include "lintor/core/MainMod.h"

#include "common/CError.h"
#include "common/Convert.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "common/MInfIniFileIO.h"
#include "common/MInfLogFileIO.h"
#include "lintor/core/AlertSender.h"
#include "lintor/core/LogMod.h"
#include "lintor/core/Settings.h"
#include "lintor/core/SettingsCheck.h"
#include "platform/MInfRegistry.h"
#include "platform/Printers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LINTOR_VERSION
#define LINTOR_VERSION "1.0.0"
#endif

namespace MainMod {

namespace {

const char* const kSection = "Settings";
const char* const kIniName = "Lintor.ini";
const char* const kProc = "MainMod:GetIniSettings";
const char* const kTeUrlEnd = "/te/servlet/VNServlet";

// Lintor.ini must be a file that can be read: a folder, a FIFO or a device of that name is
// missing, never waited on.
bool IniFileExists(const std::string& path) {
    const int fd = MInfCommon::OpenRegularFile(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The temp folder holds job files and downloaded documents: it is made owner-only, and one of
// ours that is not is tightened (a link is left as it is).
void MakeTempFolder(const std::string& path) {
    if (!MInfCommon::FolderExists(path)) {
        if (::mkdir(path.c_str(), 0700) != 0)
            PlatformError::Raise(PlatformError::FromErrno(errno));
        return;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        (void)::chmod(path.c_str(), st.st_mode & 07700);
}

// The Status list's words; any other stored word selects "All", the empty text stays empty.
std::string StatusWord(const std::string& stored) {
    static const std::array<const char*, 4> words = {"All", "New", "Ready", "Downloaded"};
    if (stored.empty())
        return stored;
    for (const char* word : words)
        if (::strcasecmp(stored.c_str(), word) == 0)
            return word;
    return "All";
}

// The working hours, the alerts' address and header, and the print routes. Hours that cannot be
// read are always open, a refused address is none, and a route with a mistake is left out: the
// check tells why.
void ReadOfficeRules(ProgramSettings& s) {
    const std::string& f = s.IniFileName;
    std::vector<std::string> hours_problems;
    s.PollHours =
        PollHours::Parse(MInfIniFileIO::ReadIniFile(f, kSection, "PollHours"), hours_problems)
            .value_or(PollHours());
    s.AlertUrl = MInfIniFileIO::ReadIniFile(f, kSection, "AlertUrl");
    if (!s.AlertUrl.empty() && !AlertSender::CheckUrl(s.AlertUrl).empty())
        s.AlertUrl.clear();
    s.AlertHeader = MInfIniFileIO::ReadIniFile(f, kSection, "AlertHeader");
    s.Routes = PrintRoutes::Read(f).routes;
}

// Every value as the key table reads it: a bad one reads as its key's fallback, so the program
// can still start and show what is wrong (the check tells the problems).
void ReadSettings(ProgramSettings& s) {
    const std::string& f = s.IniFileName;
    using namespace MInfIniFileIO;
    using SettingsCheck::ReadBoolean;
    using SettingsCheck::ReadWhole;
    s.LoginId = ReadIniFile(f, kSection, "LoginId");
    s.LoginPwd = ReadIniFile(f, kSection, "LoginPwd");
    s.LoginUserId = ReadIniFile(f, kSection, "LoginUserId");
    s.Host = ReadIniFile(f, kSection, "Host");
    s.Proxy = ReadIniFile(f, kSection, "Proxy");
    s.TimeOut = static_cast<int16_t>(ReadWhole(f, "TimeOut"));
    s.AutoStart = ReadBoolean(f, "AutoStart");
    s.PollPeriod = ReadWhole(f, "PollPeriod");
    s.SignalInterval = ReadWhole(f, "SignalInterval");
    s.Debug = ReadBoolean(f, "Debug");
    s.DaysToKeepFiles = ReadWhole(f, "DaysToKeepFiles");
    s.CleanUpTime =
        ReadIniTime(f, kSection, "CleanUpTime", SettingsCheck::Find("CleanUpTime")->fallback);
    s.AcrobatExe = ReadIniFile(f, kSection, "AcrobatExe");
    s.AcrobatCloseWhenFinished = ReadBoolean(f, "AcrobatCloseWhenFinished");
    s.AutoCompany = ReadIniFile(f, kSection, "AutoCompany");
    s.AutoBusDomain = ReadIniFile(f, kSection, "AutoBusDomain");
    s.AutoQueuedBy = ReadIniFile(f, kSection, "AutoQueuedBy");
    for (const Criteria::Row& row : Criteria::kTable)
        s.ManualCriteria[row.field] = ReadIniFile(f, kSection, row.ini_key);
    s.ManualCriteria.status = StatusWord(ReadIniFile(f, kSection, Criteria::kStatusKey));
    s.PrinterName = ReadIniFile(f, kSection, "PrinterName");
    s.PrintCopies = ReadWhole(f, "PrintCopies");
    s.TransferTimeLimit = ReadWhole(f, "TransferTimeLimit");
    s.MaxAnswerMB = ReadWhole(f, "MaxAnswerMB");
    s.PrintAttempts = ReadWhole(f, "PrintAttempts");
    s.PrinterWaitLimit = ReadWhole(f, "PrinterWaitLimit");
    s.JournalUrl = ReadIniFile(f, kSection, "JournalUrl");
    s.JournalPassword = ReadIniFile(f, kSection, "JournalPassword");
    s.StationName = ReadIniFile(f, kSection, "StationName");
    if (s.StationName.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            s.StationName = host;
    }
    s.ClaimLease = ReadWhole(f, "ClaimLease");
    ReadOfficeRules(s);
    s.MetricsFile = ReadIniFile(f, kSection, "MetricsFile");
}

// The named printer when it is installed (exact name), else the default printer, whose name
// then stands for this run (PrinterNote says so). With neither, the stored name stays and
// printing is refused until one is chosen: the check tells why.
void FindPrinter(ProgramSettings& s) {
    const std::string stored = s.PrinterName;
    const SettingsCheck::PrinterChoice choice = SettingsCheck::ChoosePrinter(stored);
    s.PrinterName = choice.name;
    s.PrinterDriver = choice.driver;
    s.PrinterPort = choice.port;
    s.PrinterNote = SettingsCheck::StandInNotice(stored, choice);
}

// A TE URL with the wrong ending, or a port the transfer handler cannot take, is cleared; the
// check tells why, and start-up goes on without one.
void CheckHost(ProgramSettings& s) {
    if (!IsTeUrl(s.Host) || !TeUrlPortProblem(s.Host).empty())
        s.Host.clear();
}

void ReadAndCheck(const StartupArgs& args) {
    ProgramSettings& s = Settings();
    const std::string root = args.command_line.empty() ? args.program_folder : args.command_line;
    // Every job file names documents under the root folder, and the files' code page is UTF-8:
    // a root whose name is not UTF-8 could not be written into a job unchanged, so the handlers
    // would be sent to another file.
    if (Convert::ToAnsi(root) != root)
        SharedError().RaiseMsg(10002, kProc, {"root dir"});

    // 1. The settings file.
    std::string root_bare = root;
    MInfCommon::RemoveBackslash(root_bare);
    s.IniFileName = root_bare + "/" + kIniName;
    if (!IniFileExists(s.IniFileName))
        SharedError().RaiseMsg(10003, kProc, {"Ini file", kIniName});

    // 2. Folders.
    s.RootDir = root;
    s.TempDir = root_bare + "/temp";
    MakeTempFolder(s.TempDir);

    // 3.-5. Values, printer, copies.
    ReadSettings(s);
    FindPrinter(s);

    // 6. TE URL.
    CheckHost(s);

    // 7.-8. Root and temp folders.
    if (!MInfCommon::FolderExists(s.RootDir))
        SharedError().RaiseMsg(10003, kProc, {"root dir", s.RootDir});
    s.RootDir = MInfCommon::AddBackslash(s.RootDir);
    if (!MInfCommon::FolderExists(s.TempDir))
        SharedError().RaiseMsg(10003, kProc, {"temp dir", s.TempDir});
    s.TempDir = MInfCommon::AddBackslash(s.TempDir);

    // 9. The PDF host's executable, unless the file names one.
    if (s.AcrobatExe.empty()) {
        s.AcrobatExe = MInfRegistry::FindAcrobatForLintor();
        if (s.AcrobatExe.empty())
            SharedError().RaiseMsg(10001, kProc, {"Acrobat Reader EXE Path"});
    }

    // 10. Help file.
    s.HelpFile = s.RootDir + "bin/LINTOR.HLP";
}

} // namespace

std::string ProgramVersion() {
    return LINTOR_VERSION;
}

std::string ProgramFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsTeUrl(const std::string& host) {
    const std::string_view end = kTeUrlEnd;
    return host.size() >= end.size() &&
           host.compare(host.size() - end.size(), end.size(), end) == 0;
}

std::string TeUrlPortProblem(const std::string& host) {
    const size_t scheme = host.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authority_end = std::min(host.find_first_of("/?#", authority), host.size());
    const size_t at = host.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    const size_t host_from = at == std::string::npos || at < authority ? authority : at + 1;
    // An IPv6 literal's colons are not the port's.
    const size_t bracket = host.find(']', host_from);
    const size_t colon = host.rfind(':', authority_end == 0 ? 0 : authority_end - 1);
    if (colon == std::string::npos || colon < host_from ||
        (bracket != std::string::npos && bracket < authority_end && colon < bracket))
        return std::string();
    const std::string port = host.substr(colon + 1, authority_end - colon - 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
        return std::string(); // the handler reports what is no number in its own words
    const size_t digits = port.find_first_not_of('0');
    if (digits != std::string::npos && (port.size() - digits > 5 || std::stol(port) > 32767))
        return "the port " + port + " is above 32767, the highest port the transfer handler takes.";
    return std::string();
}

bool ReloadSettings() {
    ProgramSettings& s = Settings();
    try {
        if (!IniFileExists(s.IniFileName))
            SharedError().RaiseMsg(10003, "MainMod:ReloadSettings", {"Ini file", kIniName});
        // A file with errors is not taken: the station goes on as it was.
        const std::vector<SettingsCheck::Problem> problems =
            SettingsCheck::Check(s.IniFileName, SettingsCheck::PrinterRule::MustBeInstalled);
        for (const SettingsCheck::Problem& p : problems)
            if (p.severity == SettingsCheck::Severity::Warning)
                LogMod::LogIt("Warning: " + p.line + "\r\n");
        if (SettingsCheck::HasErrors(problems)) {
            std::string lines;
            for (const SettingsCheck::Problem& p : problems)
                if (p.severity == SettingsCheck::Severity::Error)
                    lines += "\r\n" + p.line;
            throw RuntimeError(10002, "MainMod:ReloadSettings",
                               std::string(kIniName) + " has errors:" + lines);
        }
        ProgramSettings fresh = s;
        ReadSettings(fresh);
        FindPrinter(fresh);
        // A printer gone since the check is never stood in for.
        if (!fresh.PrinterNote.empty())
            throw RuntimeError(10002, "MainMod:ReloadSettings", fresh.PrinterNote);
        s.AutoCompany = fresh.AutoCompany;
        s.AutoBusDomain = fresh.AutoBusDomain;
        s.AutoQueuedBy = fresh.AutoQueuedBy;
        s.PrinterName = fresh.PrinterName;
        s.PrinterDriver = fresh.PrinterDriver;
        s.PrinterPort = fresh.PrinterPort;
        s.PrintCopies = fresh.PrintCopies;
        s.PollPeriod = fresh.PollPeriod;
        s.PollHours = fresh.PollHours;
        s.Routes = fresh.Routes;
        s.AlertUrl = fresh.AlertUrl;
        return true;
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "MainMod:ReloadSettings");
        return false;
    }
}

bool GetIniSettings(const StartupArgs& args) {
    try {
        ReadAndCheck(args);
        return true;
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, kProc);
    }
    MInfDisplay::ShowError(SharedError());
    CloseLogFile();
    if (args.end_process)
        args.end_process();
    else
        MInfDisplay::EndProgram(1);
    return false;
}

void CloseLogFile() {
    try {
        MInfLogFileIO::LogFileClose(Settings().LogHandle);
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "MainMod:CloseLogFile");
        MInfDisplay::ShowError(SharedError());
    }
}

bool StartLogFile() {
    ProgramSettings& s = Settings();
    s.LogHandle = 0;
    if (!LogMod::NewLogFile())
        return false;
    try {
        MInfLogFileIO::LogFileWrite(
            s.LogHandle, "\r\nAcrobat reader path is " + s.AcrobatExe + "\r\n\r\n", true);
        return true;
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "MainMod:Main");
        return false;
    }
}

namespace {

// A settings file that holds the TE password is made owner-only when the program writes it, so
// that a file made by hand with a wider mode does not keep the password readable by others.
void MakeOwnerOnlyIfPassword(const std::string& file, bool writing_password) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0 ||
        st.st_uid != ::geteuid())
        return;
    if (writing_password || !MInfIniFileIO::ReadIniFile(file, kSection, "LoginPwd").empty() ||
        !MInfIniFileIO::ReadIniFile(file, kSection, "JournalPassword").empty() ||
        !MInfIniFileIO::ReadIniFile(file, kSection, "AlertHeader").empty())
        (void)::chmod(file.c_str(), st.st_mode & 07700);
}

} // namespace

void WriteIniSetting(const std::string& key, const std::string& value) {
    const std::string& file = Settings().IniFileName;
    MakeOwnerOnlyIfPassword(file, (::strcasecmp(key.c_str(), "LoginPwd") == 0 ||
                                   ::strcasecmp(key.c_str(), "JournalPassword") == 0 ||
                                   ::strcasecmp(key.c_str(), "AlertHeader") == 0) &&
                                      !value.empty());
    MInfIniFileIO::WriteIniFile(file, kSection, key, value);
}

void SaveSearchFields(const SearchFields& f) {
    const auto write = [](const char* key, const std::string& value) {
        WriteIniSetting(key, std::string(Convert::TrimBlanks(value)));
    };
    for (const Criteria::Row& row : Criteria::kTable)
        write(row.ini_key, f.manual[row.field]);
    write(Criteria::kStatusKey, f.manual.status);
    write("AutoCompany", f.AutoCompany);
    write("AutoBusDomain", f.AutoBusDomain);
    write("AutoQueuedBy", f.AutoQueuedBy);
}

} // namespace MainMod
