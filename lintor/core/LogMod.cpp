// The document printer's activity log and its log files.
#include "lintor/core/LogMod.h"

#include "common/CError.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfLogFileIO.h"
#include "lintor/core/MainMod.h"
#include "lintor/core/Settings.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LogMod {

namespace {

// Every log line ends in CR LF, whatever the platform.
const char* const kCrLf = "\r\n";
// Clean-up's temp sweep stops after this many groups, even when files remain.
constexpr int kTempRounds = 101;

// Both name tests ignore ASCII letter case, so "lintr-x.log" passes the "LINTR" test as
// "LINTR-x.log" does.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

bool EndsWithNoCase(const std::string& text, const char* end) {
    const size_t n = std::char_traits<char>::length(end);
    // Compares the text's last n characters with end, so "a.TMP" ends in ".tmp".
    return text.size() >= n && ::strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

// The folder's regular files (links, folders and hidden files left out) whose names pass the
// test, sorted by name. A folder that cannot be listed has none.
template <typename Test> std::vector<std::string> PlainFiles(const std::string& folder, Test test) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A name starting with '.' (including "." and "..") is skipped before any stat is made.
        if (name.empty() || name[0] == '.' || !test(name))
            continue;
        struct stat st {};
        // lstat does not follow links, so a link to a regular file is left out too.
        if (::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorting fixes the order, so the clean-up always takes the first ".tmp" name by byte order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Header() {
    const MainMod::ProgramSettings& s = MainMod::Settings();
    const auto line = [](const char* label, const std::string& value) {
        return std::string("  ") + label + ": " + value + kCrLf;
    };
    // The title line comes first; each later line is two spaces, the label, ": ", the value and CR
    // LF.
    std::string h = AppTitle() + kCrLf;
    h += line("Version", MainMod::ProgramVersion());
    h += line("RootDir", s.RootDir);
    h += line("TempDir", s.TempDir);
    h += line("LoginId", s.LoginId);
    // Host and Proxy pass through UrlWithoutPassword before they reach the file.
    h += line("Host", MInfCommon::UrlWithoutPassword(s.Host));
    h += line("Proxy", MInfCommon::UrlWithoutPassword(s.Proxy));
    h += line("TimeOut", std::to_string(s.TimeOut));
    h += line("AutoStart", s.AutoStart ? "True" : "False");
    h += line("PollPeriod", std::to_string(s.PollPeriod) + " minutes");
    h += line("SignalInterval", std::to_string(s.SignalInterval) + " minutes");
    h += line("CleanUpTime", s.CleanUpTime.Format("HH:NN:SS"));
    h += line("DaysToKeepFiles", std::to_string(s.DaysToKeepFiles));
    h += line("PrinterName", s.PrinterName);
    h += line("PrintCopies", std::to_string(s.PrintCopies));
    h += line("AutoCompany", s.AutoCompany);
    h += line("AutoBusDomain", s.AutoBusDomain);
    h += line("AutoQueuedBy", s.AutoQueuedBy);
    return h;
}

} // namespace

std::string UrlForLog(const std::string& url) {
    const size_t scheme = url.find("://");
    // Without "://" the authority starts at 0, so "user:pw@host" is handled as well.
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const size_t at = url.rfind('@', authority_end - 1);
    if (at == std::string::npos || at < authority)
        return url;
    const size_t colon = url.find(':', authority);
    // With no colon before the '@' there is no password to hide.
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "****" + url.substr(at);
}

ActivityList& Activity() {
    // A function-local static is built on first use and shared by every caller.
    static ActivityList list;
    return list;
}

std::string LogFileNameFor(const DateTime& day) {
    // One file per day: every call on the same day gives the same name, so a later open appends to
    // it.
    std::string name = MainMod::Settings().RootDir + "logs/LINTR-" + day.ToDayStamp() + ".log";
    // A drive letter is written as a capital; a path without a drive is kept as it is.
    if (name.size() >= 2 && name[1] == ':' && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

bool NewLogFile() {
    MainMod::ProgramSettings& s = MainMod::Settings();
    try {
        const std::string folder = s.RootDir + "logs";
        // An existing folder is not an error; a failed mkdir raises, and the catch below turns
        // that into false.
        if (!MInfCommon::FolderExists(folder) && ::mkdir(folder.c_str(), 0777) != 0)
            PlatformError::Raise(PlatformError::FromErrno(errno));
        // The old file is closed before the name and handle are replaced, so it is never left
        // open.
        MInfLogFileIO::LogFileClose(s.LogHandle);
        s.LogFileName = LogFileNameFor(DateTime::Now());
        s.LogHandle = MInfLogFileIO::LogFileOpen(s.LogFileName);
        // The header is written only to a file that opened; the -1 handle stays in the settings,
        // and later LogIt writes are given it.
        if (s.LogHandle == -1)
            return false;
        MInfLogFileIO::LogFileWrite(s.LogHandle, Header(), true);
        return true;
    } catch (const std::exception& e) {
        // The reason goes into the shared error object; the caller sees only false.
        RecordError(SharedError(), e, "MainMod:NewLogFile");
        return false;
    }
}

std::string FmtLogMsg(const std::string& msg) {
    return DateTime::Now().ToLogStamp() + " - " + msg + kCrLf;
}

namespace {
std::function<void(const std::string&)>& Echo() {
    static std::function<void(const std::string&)> echo;
    return echo;
}
} // namespace

void SetEcho(std::function<void(const std::string& message)> echo) {
    Echo() = std::move(echo);
}

void LogIt(const std::string& log_msg, bool file_only) noexcept {
    try {
        // Each stage has its own try, so a throwing echo, stamp or write does not stop the later
        // stages, and nothing reaches the noexcept boundary, where it would end the program.
        if (Echo())
            Echo()(log_msg);
    } catch (...) {
    }
    std::string line;
    try {
        line = FmtLogMsg(log_msg);
    } catch (...) {
        return; // not even the text could be made
    }
    try {
        MInfLogFileIO::LogFileWrite(MainMod::Settings().LogHandle, line, true);
    } catch (...) {
        // The list still gets the line.
    }
    // The line has already gone to the file, so file_only only keeps it out of the list.
    if (file_only)
        return;
    try {
        Activity().AddText(line);
    } catch (...) {
    }
}

std::string FmtLogError(const std::string& print_file_name) {
    const CError& e = SharedError();
    std::string text = "ERROR: " + e.err_desc + kCrLf + "NUMBER: " + std::to_string(e.err_no) +
                       kCrLf + "LOCATION: " + e.err_src;
    if (!print_file_name.empty())
        text += kCrLf + std::string("PRINT FILE:") + print_file_name;
    return text;
}

bool Cleanup() {
    // This line goes through LogIt before any setting is checked, so it is logged even when
    // nothing is swept.
    LogIt(std::string("Cleaning up...") + kCrLf);
    try {
        const MainMod::ProgramSettings& s = MainMod::Settings();
        // With DaysToKeepFiles 7 the cut-off is now minus seven days; a log last written at or
        // before that moment is deleted.
        const DateTime cut_off = DateTime::Now().AddDays(-static_cast<int64_t>(s.DaysToKeepFiles));

        // Old log files; the one being written stays whatever its age.
        // Nothing is swept before the folders are known: an empty folder name would be "/".
        if (s.RootDir.empty() || s.TempDir.empty())
            return true;
        const std::string logs = s.RootDir + "logs/";
        std::vector<std::string> paths;
        for (const std::string& name :
             PlainFiles(logs, [](const std::string& n) { return StartsWithNoCase(n, "LINTR"); }))
            paths.push_back(logs + name);
        for (const std::string& path : paths) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue; // already gone
            // A file modified strictly after the cut-off is kept.
            if (DateTime::FromTimeT(st.st_mtime) > cut_off)
                continue;
            // Both sides are compared as full paths, ignoring case, so the current file is kept
            // even when LogFileNameFor changed its drive letter to a capital.
            if (::strcasecmp(path.c_str(), s.LogFileName.c_str()) == 0)
                continue;
            // A file that vanished between the lstat and the unlink is not an error; any other
            // failure raises and ends the whole clean-up at the catch.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                PlatformError::Raise(PlatformError::FromErrno(errno));
        }

        // Leftover temporary files, each with the files that share its base name.
        const std::string temp = MInfCommon::AddBackslash(s.TempDir);
        // Each round lists the folder again, because DeleteBaseFiles may remove more names than
        // the one it is given; the fixed count bounds the loop when a ".tmp" name stays on the
        // list.
        for (int round = 0; round < kTempRounds; ++round) {
            const std::vector<std::string> tmp =
                PlainFiles(temp, [](const std::string& n) { return EndsWithNoCase(n, ".tmp"); });
            if (tmp.empty())
                break;
            MInfCommon::DeleteBaseFiles(temp + tmp.front());
        }
        return true;
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "frmMain:Cleanup:");
        // The failure is logged and then cleared, so code run later does not see it.
        LogIt(FmtLogError());
        SharedError().Clear();
        return false;
    }
}

int RemoveJobFiles() {
    const std::string folder = MainMod::Settings().TempDir;
    // An empty folder setting deletes nothing and reports 0.
    if (folder.empty())
        return 0;
    int deleted = 0;
    for (const std::string& name : PlainFiles(folder, [](const std::string& n) {
             return StartsWithNoCase(n, "CARROW_") || StartsWithNoCase(n, "PAGRIN_");
         }))
        deleted += ::unlink((folder + name).c_str()) == 0;
    return deleted;
}

} // namespace LogMod
