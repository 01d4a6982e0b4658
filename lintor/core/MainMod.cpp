// The document printer's start-up without windows: the settings file Lintor.ini and its checks,
// the start-up log file, closing the log file, and the writes of the exit sequence.
#include "MainMod.h"

#include "CError.h"
#include "Convert.h"
#include "Error.h"
#include "LogMod.h"
#include "MInfCommon.h"
#include "MInfDisplay.h"
#include "MInfIniFileIO.h"
#include "MInfLogFileIO.h"
#include "MInfRegistry.h"
#include "Printers.h"
#include "Settings.h"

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

void ReadSettings(ProgramSettings& s) {
    const std::string& f = s.IniFileName;
    using namespace MInfIniFileIO;
    s.LoginId = ReadIniFile(f, kSection, "LoginId");
    s.LoginPwd = ReadIniFile(f, kSection, "LoginPwd");
    s.LoginUserId = ReadIniFile(f, kSection, "LoginUserId");
    s.Host = ReadIniFile(f, kSection, "Host");
    s.Proxy = ReadIniFile(f, kSection, "Proxy");
    s.TimeOut = ReadIniInteger(f, kSection, "TimeOut", 1, 30);
    s.AutoStart = ReadIniBoolean(f, kSection, "AutoStart", false);
    // The values held in 32 bits are read in 32 bits, so every number the Options dialog takes
    // also starts the program.
    s.PollPeriod = ReadIniLong(f, kSection, "PollPeriod", 1, 0);
    s.SignalInterval = ReadIniLong(f, kSection, "SignalInterval", 1, 60);
    s.Debug = ReadIniBoolean(f, kSection, "Debug", false);
    s.DaysToKeepFiles = ReadIniLong(f, kSection, "DaysToKeepFiles", 1, 30);
    s.CleanUpTime = ReadIniTime(f, kSection, "CleanUpTime", "00:00");
    s.AcrobatExe = ReadIniFile(f, kSection, "AcrobatExe");
    s.AcrobatCloseWhenFinished = ReadIniBoolean(f, kSection, "AcrobatCloseWhenFinished", false);
    s.AutoCompany = ReadIniFile(f, kSection, "AutoCompany");
    s.AutoBusDomain = ReadIniFile(f, kSection, "AutoBusDomain");
    s.AutoQueuedBy = ReadIniFile(f, kSection, "AutoQueuedBy");
    s.ManualCompany = ReadIniFile(f, kSection, "ManualCompany");
    s.ManualBusDomain = ReadIniFile(f, kSection, "ManualBusDomain");
    s.ManualQueuedOn = ReadIniFile(f, kSection, "ManualQueuedOn");
    s.ManualQueuedBy = ReadIniFile(f, kSection, "ManualQueuedBy");
    s.ManualInterRef = ReadIniFile(f, kSection, "ManualInterRef");
    s.ManualSupRef = ReadIniFile(f, kSection, "ManualSupRef");
    s.ManualClientId = ReadIniFile(f, kSection, "ManualClientId");
    s.ManualDocStatus = StatusWord(ReadIniFile(f, kSection, "ManualDocStatus"));
    s.ManualDocType = ReadIniFile(f, kSection, "ManualDocType");
    s.PrinterName = ReadIniFile(f, kSection, "PrinterName");
}

// The named printer when it is installed (exact name), else the default printer, whose name
// then stands for this run.
void FindPrinter(ProgramSettings& s) {
    s.PrinterDriver.clear();
    s.PrinterPort.clear();
    if (!s.PrinterName.empty()) {
        for (const Printers::Printer& p : Printers::List()) {
            if (p.device == s.PrinterName) {
                s.PrinterDriver = p.driver;
                s.PrinterPort = p.port;
                return;
            }
        }
    }
    std::string device, driver, port;
    Printers::GetDefaultPrinter(device, driver, port);
    if (device.empty())
        SharedError().RaiseMsg(10001, kProc, {"Default printer"});
    s.PrinterName = device;
    s.PrinterDriver = driver;
    s.PrinterPort = port;
}

// A TE URL with the wrong ending is shown and cleared; start-up goes on without one.
void CheckHost(ProgramSettings& s) {
    if (IsTeUrl(s.Host))
        return;
    s.Host.clear();
    try {
        SharedError().RaiseMsg(10002, kProc, {"Varnel Transaction Engine URL"});
    } catch (const RuntimeError&) {
        MInfDisplay::ShowError(SharedError());
    }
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
    s.PrintCopies = MInfIniFileIO::ReadIniLong(s.IniFileName, kSection, "PrintCopies", 1, 1);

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

std::string CommandLineOf(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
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

void WriteIniSetting(const std::string& key, const std::string& value) {
    MInfIniFileIO::WriteIniFile(Settings().IniFileName, kSection, key, value);
}

void SaveSearchFields(const SearchFields& f) {
    const std::pair<const char*, const std::string*> order[] = {
        {"ManualCompany", &f.ManualCompany},     {"ManualBusDomain", &f.ManualBusDomain},
        {"ManualQueuedOn", &f.ManualQueuedOn},   {"ManualQueuedBy", &f.ManualQueuedBy},
        {"ManualSupRef", &f.ManualSupRef},       {"ManualInterRef", &f.ManualInterRef},
        {"ManualClientId", &f.ManualClientId},   {"ManualDocType", &f.ManualDocType},
        {"ManualDocStatus", &f.ManualDocStatus}, {"AutoCompany", &f.AutoCompany},
        {"AutoBusDomain", &f.AutoBusDomain},     {"AutoQueuedBy", &f.AutoQueuedBy}};
    for (const auto& [key, value] : order)
        WriteIniSetting(key, std::string(Convert::TrimBlanks(*value)));
}

} // namespace MainMod
