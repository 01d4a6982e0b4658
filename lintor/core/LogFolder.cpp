// What the log viewer lists: drives, folder entries, sizes and the folder caption.
#include "lintor/core/LogFolder.h"

#include "common/DateTime.h"
#include "common/Error.h"
#include "common/MInfCommon.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fnmatch.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace LogFolder {

namespace {

// The mount table escapes blanks, tabs, newlines and backslashes as three octal digits.
std::string Unescape(const std::string& field) {
    // Walks the field once and decodes each backslash followed by three digits as one octal byte,
    // so "\040" becomes 4*8+0 = 32, a blank; every other character is copied unchanged.
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The bound keeps all three digit reads inside the string, so a backslash with fewer than
        // three characters after it is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            // Together with the loop's own ++i, this steps past the backslash and its three
            // digits.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool IsNetworkType(const std::string& fs_type) {
    // The match is exact and case-sensitive against the whole type text; any type not in the set
    // counts as not networked.
    static const std::set<std::string> network{"nfs",   "nfs4",       "cifs", "smb3",
                                               "smbfs", "fuse.sshfs", "sshfs"};
    return network.count(fs_type) != 0;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsRemovableDevice(const std::string& device, const std::string& sys_block) {
    // Only a "/dev/" path can have an entry in the block-device folder; any other device field,
    // such as a share or a pseudo file system's name, is never removable.
    if (device.rfind("/dev/", 0) != 0)
        return false;
    // The kernel name is the last path part: "/dev/sdb1" gives "sdb1", so the flag is looked for
    // under sys_block + "/sdb1".
    const std::string name = device.substr(device.rfind('/') + 1);
    const std::string own = sys_block + "/" + name;
    // A partition's flag is kept by the disk it belongs to, one folder up.
    struct stat st {};
    if (::stat((own + "/partition").c_str(), &st) == 0)
        return ReadFirstLine(own + "/../removable") == "1";
    return ReadFirstLine(own + "/removable") == "1";
}

} // namespace

int DriveTypeOf(const std::string& fs_type, const std::string& device,
                const std::string& sys_block) {
    // The order settles overlaps: the file-system type is tested before the device, so a disc in a
    // removable drive is still CdRom.
    if (fs_type == "iso9660" || fs_type == "udf")
        return CdRom;
    if (IsNetworkType(fs_type))
        return Remote;
    if (IsRemovableDevice(device, sys_block))
        return Removable;
    return Fixed;
}

std::vector<DriveEntry> LogicalDrives(const std::string& mounts_file,
                                      const std::string& sys_block) {
    std::vector<DriveEntry> drives;
    std::string content;
    // The whole table is read into content first, and only then split into lines.
    if (!MInfCommon::ReadRegularFile(mounts_file, content)) {
        // /proc files are not regular files to every kernel; read them as a stream then.
        std::ifstream in(mounts_file);
        std::ostringstream all;
        all << in.rdbuf();
        content = all.str();
    }
    // Mount points already taken: when a point is mounted twice, the entry from its first real
    // line is kept.
    std::set<std::string> seen;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mount_point, fs_type;
        // A line with fewer than three fields is skipped; any fields after the type are never
        // read.
        if (!(fields >> device >> mount_point >> fs_type))
            continue;
        device = Unescape(device);
        mount_point = Unescape(mount_point);
        // Pseudo file systems have no "/dev/" device and fail every other test, so they never
        // become drives; the root is kept whatever its device is.
        const bool real = device.rfind("/dev/", 0) == 0 || IsNetworkType(fs_type) ||
                          fs_type == "iso9660" || fs_type == "udf" || mount_point == "/";
        // The insert runs only for real mounts, so a pseudo mount cannot claim a point that a
        // later real mount uses.
        if (!real || !seen.insert(mount_point).second)
            continue;
        drives.push_back(DriveEntry{mount_point, DriveTypeOf(fs_type, device, sys_block)});
    }
    return drives;
}

// Any number other than the three named types, Fixed included, gets "drive".
std::string DriveIcon(int type) {
    switch (type) {
    case CdRom:
        return "cdrom";
    case Remote:
        return "network_drive";
    case Removable:
        return "floppy";
    default:
        return "drive";
    }
}

bool MatchesFilter(const std::string& name, const std::string& filter) {
    // An empty filter is treated as "*", which lists every file.
    const std::string pattern = filter.empty() ? std::string("*") : filter;
    // FNM_CASEFOLD makes the match ignore letter case, so "*.LOG" matches "app.log".
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
        return true;
    // "X.*" also matches names without an extension.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos) {
        // "report.*" tested against "report": the first match fails, the name has no dot, and the
        // stem "report" matches. "*.*" becomes "*" and accepts every name without a dot.
        const std::string stem = pattern.substr(0, pattern.size() - 2);
        return ::fnmatch(stem.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    }
    return false;
}

std::string FormatSizeKB(uint64_t bytes) {
    // Whole kilobytes, a half rounded up, as the number pattern "#,##0" rounds.
    const uint64_t kb = (bytes + 512) / 1024;
    std::string digits = std::to_string(kb);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        // left counts the digits still to come, and a comma goes in when a multiple of three
        // remain: 1234567 becomes "1,234,567".
        const size_t left = n - 1 - i;
        if (left > 0 && left % 3 == 0)
            out += ',';
    }
    return out + "KB";
}

std::string FrameCaption(const std::string& folder) {
    std::string text = folder;
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    // A 40-character folder becomes its first 3 characters, " ... " and its last 35, which is 43
    // characters in all; a folder of 35 or fewer is kept whole.
    if (text.size() > 35)
        text = text.substr(0, 3) + " ... " + text.substr(text.size() - 35);
    return "Log Files in " + text;
}

std::string ParentDir(const std::string& dir) {
    // "" becomes "/", and any single character, such as "/", is returned unchanged.
    if (dir.size() < 2)
        return dir.empty() ? std::string("/") : dir;
    // From the character before the trailing separator back to the previous one.
    const size_t end = dir.back() == '/' ? dir.size() - 2 : dir.size() - 1;
    const size_t at = dir.rfind('/', end);
    // A name with no separator before its last part, such as "logs", has the root as its parent.
    if (at == std::string::npos)
        return "/";
    return dir.substr(0, at + 1);
}

std::vector<Entry> ListFolder(const std::string& path, const std::string& filter,
                              const std::vector<DriveEntry>& drives) {
    // closedir runs on every way out, including when a later stat, sort or allocation throws.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir)
        PlatformError::Raise(PlatformError::BadFileName);

    std::vector<std::string> folders;
    std::vector<std::string> files;
    const std::string base = MInfCommon::AddBackslash(path);
    // Only the root gets no ".." row.
    if (base != "/")
        folders.push_back("..");
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // stat follows links, so a link to a folder is listed as a folder and a link to a file as
        // a file.
        if (::stat((base + name).c_str(), &st) != 0)
            continue; // cannot be examined (a dangling link, no right to look)
        if (S_ISDIR(st.st_mode))
            folders.push_back(name);
        else if (S_ISREG(st.st_mode) && MatchesFilter(name, filter))
            files.push_back(name);
    }

    std::vector<Entry> entries;
    MInfCommon::SortArray(folders, true);
    for (const auto& name : folders)
        entries.push_back(Entry{name, 'd', "folder", "", ""});
    MInfCommon::SortArray(files, true);
    for (const auto& name : files) {
        struct stat st {};
        // A second stat reads the size and time; a file removed since the listing is dropped here
        // rather than shown without them.
        if (::stat((base + name).c_str(), &st) != 0)
            continue;
        entries.push_back(Entry{name, 'f', "file", FormatSizeKB(static_cast<uint64_t>(st.st_size)),
                                DateTime::FromTimeT(st.st_mtime).Format("DD/MM/YYYY HH:NN:SS")});
    }
    // Drives come after every folder and file, in the order the caller gave them.
    for (const auto& drive : drives)
        entries.push_back(Entry{drive.root, 'v', DriveIcon(drive.type), "", ""});
    return entries;
}

} // namespace LogFolder
