#include "common/MInfCommon.h"

#include "common/DateTime.h"
#include "common/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace MInfCommon {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The names in a folder, "." and ".." left out; false when the folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// A plain file: a regular file that is not hidden (dot-files count as hidden). Links, folders
// and special files are neither matched nor deleted by the sweeps.
bool IsPlainFile(const std::string& folder, const std::string& name) {
    if (name.empty() || name[0] == '.')
        return false;
    struct stat st {};
    if (lstat((folder + name).c_str(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode);
}

// The plain files of a folder whose names begin with `prefix`.
std::vector<std::string> PlainFilesStartingWith(const std::string& folder,
                                                const std::string& prefix) {
    std::vector<std::string> names, found;
    if (!ListFolder(folder, names))
        return found;
    for (const std::string& name : names)
        if (name.compare(0, prefix.size(), prefix) == 0 && IsPlainFile(folder, name))
            found.push_back(name);
    return found;
}

// Deletes the files; true when every one of them went.
bool DeleteFiles(const std::string& folder, const std::vector<std::string>& names) {
    bool ok = true;
    for (const std::string& name : names)
        if (unlink((folder + name).c_str()) != 0)
            ok = false;
    return ok;
}

// The first `count` characters of a UTF-8 text (a character is never cut in two).
std::string FirstCharacters(const std::string& text, size_t count) {
    size_t i = 0;
    for (size_t chars = 0; i < text.size() && chars < count; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

int SecondsSinceMidnight() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t whole = now.tv_sec;
    if (now.tv_nsec >= 500000000)
        ++whole; // to the nearest whole second
    tm local{};
    localtime_r(&whole, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

} // namespace

std::string AddBackslash(const std::string& path) {
    if (!path.empty() && IsSeparator(path.back()))
        return path;
    return path + "/";
}

std::string RemoveBackslash(std::string& path) {
    if (!path.empty() && IsSeparator(path.back()))
        path.pop_back();
    return path;
}

void SplitPath(const std::string& path, std::string& drive, std::string& directory,
               std::string& name, std::string& extension) {
    drive.clear();
    directory.clear();
    name.clear();
    extension.clear();
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        drive = path.substr(0, 2);
        rest = path.substr(2);
    }
    // The file name starts after the last separator; its extension at its first dot.
    size_t name_start = 0;
    for (size_t i = rest.size(); i > 0; --i) {
        if (IsSeparator(rest[i - 1])) {
            name_start = i;
            break;
        }
    }
    directory = rest.substr(0, name_start);
    const size_t dot = rest.find('.', name_start);
    if (dot == std::string::npos) {
        name = rest.substr(name_start);
    } else {
        name = rest.substr(name_start, dot - name_start);
        extension = rest.substr(dot);
    }
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    const std::string used_prefix = prefix.empty() ? "qlt" : FirstCharacters(prefix, 3);
    const std::string dir = AddBackslash(folder);

    std::vector<std::string> names;
    if (!ListFolder(dir, names))
        PlatformError::Raise(errno == ENOENT ? 76 : PlatformError::FromErrno(errno));

    int counter = SecondsSinceMidnight();
    for (int tried = 0; tried < 500; ++tried, ++counter) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d", counter);
        const std::string base_name = used_prefix + digits;
        // Taken when any entry base.* exists (or one named like the base itself, which a
        // companion folder of an earlier job may be).
        const bool taken = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.compare(0, base_name.size(), base_name) == 0 &&
                   (n.size() == base_name.size() || n[base_name.size()] == '.');
        });
        if (taken)
            continue;
        const std::string base = dir + base_name;
        // O_EXCL: a marker made by another process since the folder was listed leaves this
        // base to that process.
        const int fd = open((base + ".tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return base;
        }
        if (errno != EEXIST)
            PlatformError::Raise(errno == ENOENT ? 76 : PlatformError::FromErrno(errno));
    }
    return std::string();
}

bool DeleteBaseFiles(const std::string& path, bool also_folder) {
    if (path.empty())
        return true;
    std::string drive, directory, name, extension;
    SplitPath(path, drive, directory, name, extension);
    bool ok = true;

    const std::string folder = drive + directory;
    if (!DeleteFiles(folder, PlainFilesStartingWith(folder, name + ".")))
        ok = false;

    if (also_folder) {
        const std::string own_folder = AddBackslash(drive + directory + name);
        // A link named like the base is no folder of the group: the files it leads to are
        // someone else's, so nothing is deleted through it.
        struct stat st {};
        std::string link = own_folder;
        if (lstat(RemoveBackslash(link).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return false;
        if (!DeleteFiles(own_folder, PlainFilesStartingWith(own_folder, "")))
            ok = false;
        if (PlainFilesStartingWith(own_folder, "").empty()) {
            std::string to_remove = own_folder;
            if (rmdir(RemoveBackslash(to_remove).c_str()) != 0)
                ok = false;
        } else {
            ok = false;
        }
    }
    return ok;
}

bool CleanUpFiles(const std::string& folder, int32_t days, bool tmp_only) {
    const std::string dir = AddBackslash(folder);
    std::vector<std::string> names;
    if (!ListFolder(dir, names))
        return true;
    const DateTime today = DateTime::Now();
    std::vector<std::string> old;
    for (const std::string& name : names) {
        if (tmp_only && (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0))
            continue;
        if (!IsPlainFile(dir, name))
            continue;
        struct stat st {};
        if (lstat((dir + name).c_str(), &st) != 0)
            continue;
        if (DateTime::DaysBetween(DateTime::FromTimeT(st.st_mtime), today) > days)
            old.push_back(name);
    }
    for (const std::string& name : old) {
        if (tmp_only)
            DeleteBaseFiles(dir + name, true);
        else
            unlink((dir + name).c_str());
    }
    return true;
}

void SortArray(std::vector<std::string>& list, bool ignore_case) {
    if (list.size() < 2)
        return;
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    // Bubble sort: stable, and the lists are short (a folder's log files).
    for (size_t i = list.size() - 1; i > 0; --i) {
        for (size_t j = 1; j <= i; ++j) {
            const bool greater =
                ignore_case ? upper(list[j - 1]) > upper(list[j]) : list[j - 1] > list[j];
            if (greater)
                std::swap(list[j - 1], list[j]);
        }
    }
}

std::string FormEncodeField(const std::string& name, const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = name + "=";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

bool FileExists(const std::string& path) {
    // A folder is not a file; a link counts as the file it points to.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenRegularFile(const std::string& path, bool follow_links) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK so that opening a FIFO with no writer returns at once; the type is then
    // checked on the open descriptor, so a swap between a check and the open cannot fool it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                            (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool ReadRegularFile(const std::string& path, std::string& out) {
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size)); // one allocation for the usual case
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string OneLine(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            joined += text[i];
            continue;
        }
        while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n'))
            ++i;
        if (!joined.empty() && joined.back() != ' ' && i + 1 < text.size())
            joined += ' ';
    }
    return EscapeControls(joined);
}

std::string CommandProgram(const std::string& command) {
    if (command.size() >= 2 && command.front() == '"') {
        const size_t close = command.find('"', 1);
        if (close != std::string::npos)
            return command.substr(1, close - 1);
    }
    return command;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string EscapeControls(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

namespace {

// Where the password of a URL's user part lies: [from, to) in the text; false when it has none.
bool PasswordSpan(const std::string& url, size_t& from, size_t& to) {
    const size_t scheme = url.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    if (authority_end == 0)
        return false;
    const size_t at = url.rfind('@', authority_end - 1);
    if (at == std::string::npos || at < authority)
        return false;
    const size_t colon = url.find(':', authority);
    if (colon == std::string::npos || colon > at)
        return false;
    from = colon + 1;
    to = at;
    return true;
}

} // namespace

std::string UrlWithoutPassword(const std::string& url) {
    size_t from = 0, to = 0;
    if (!PasswordSpan(url, from, to))
        return url;
    return url.substr(0, from) + "****" + url.substr(to);
}

std::string UrlPassword(const std::string& url) {
    size_t from = 0, to = 0;
    if (!PasswordSpan(url, from, to))
        return std::string();
    return url.substr(from, to - from);
}

} // namespace MInfCommon
