// What the log viewer lists, without windows: the drives (mount points of real file systems,
// typed like the platform's drive types), the entries of one folder (folders, matching files,
// drives), file sizes in whole kilobytes and the shortened folder caption.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace LogFolder {

// The platform's drive type numbers.
enum DriveType : int { Removable = 2, Fixed = 3, Remote = 4, CdRom = 5 };

struct DriveEntry {
    std::string root; // the mount point, as listed and as the drive part of a path
    int type = Fixed;
};

// The drives: every mount of a real file system in the mount table's order (a mount point listed
// twice counts once). Real means backed by a block device, a network file system or the root.
// mounts_file and sys_block are the mount table and the kernel's block-device folder (for the
// removable flag); tests give their own.
std::vector<DriveEntry> LogicalDrives(const std::string& mounts_file = "/proc/self/mounts",
                                      const std::string& sys_block = "/sys/class/block");
// The drive type of a mount: iso9660/udf CD-ROM, nfs/cifs/smb3/sshfs network, a block device
// whose removable flag is 1 removable, anything else fixed.
int DriveTypeOf(const std::string& fs_type, const std::string& device,
                const std::string& sys_block = "/sys/class/block");
// The list icon of a drive type: "cdrom", "network_drive", "floppy" or "drive".
std::string DriveIcon(int type);

struct Entry {
    std::string name;
    char tag = 'f'; // 'd' folder, 'f' file, 'v' drive
    std::string icon;
    std::string size;     // files only: "#,##0KB"
    std::string modified; // files only: the general date form "DD/MM/YYYY HH:NN:SS"
};

// The entries of the folder `path` (ending in "/"): its folders sorted ignoring case (".." first
// unless `path` is "/"), then its regular files whose names match `filter` ("*" when empty)
// sorted ignoring case, then the drives. Entries that cannot be examined are skipped. A folder
// that cannot be read raises RuntimeError 52.
std::vector<Entry> ListFolder(const std::string& path, const std::string& filter,
                              const std::vector<DriveEntry>& drives);

// A file name against a pattern of * and ?, ignoring case; "*.*" and a pattern ending in ".*"
// also match names without a dot, as the patterns of the original file dialogs did.
bool MatchesFilter(const std::string& name, const std::string& filter);

// A length in bytes as whole kilobytes with thousands separators and "KB": 1536000 -> "1,500KB".
std::string FormatSizeKB(uint64_t bytes);

// "Log Files in " + the folder with its first character in capitals, shortened to its first 3
// characters + " ... " + its last 35 characters when longer than 35.
std::string FrameCaption(const std::string& folder);

// The folder one up: "/App/logs/" -> "/App/"; "/" stays "/".
std::string ParentDir(const std::string& dir);

} // namespace LogFolder
