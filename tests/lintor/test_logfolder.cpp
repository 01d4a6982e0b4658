// Tests of the log viewer's listing: drives from a mount table, folder entries in their groups and
// orders, sizes in whole kilobytes, the folder caption and the step up.
#include "common/Error.h"
#include "lintor/core/LogFolder.h"
#include "tests/tools/TestFiles.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace LogFolder;
namespace fs = std::filesystem;

namespace {

// Creates or truncates the file and fills it with `bytes` copies of 'x'.
void Touch(const std::string& path, size_t bytes = 0) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// Kilobytes are 1024 bytes, rounded half up: 511 gives 0 and 512 gives 1, while 1536 gives 2.
// 1536000 / 1024 is exactly 1500, shown as "1,500KB", with a comma every three digits.
TEST(LogFolderText, SizesAreWholeKilobytesWithSeparators) {
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0KB"},
        {511, "0KB"},
        {512, "1KB"},
        {1500, "1KB"},
        {1536, "2KB"},
        {1536000, "1,500KB"},
        {1024000, "1,000KB"},
        {1024ull * 999, "999KB"},
        {1024ull * 1234567, "1,234,567KB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatSizeKB(bytes), text) << bytes;
}

// A drive letter is upper-cased ("c:" becomes "C:"). exact35 is 1 + 33 + 1 = 35 characters and is
// kept whole. A longer folder keeps its first three characters, then " ... ", then its last 35.
TEST(LogFolderText, CaptionCapitalisesAndShortensLongFolders) {
    EXPECT_EQ(FrameCaption("/App/logs/"), "Log Files in /App/logs/");
    EXPECT_EQ(FrameCaption("c:/app/"), "Log Files in C:/app/");
    const std::string exact35 = "/" + std::string(33, 'a') + "/";
    EXPECT_EQ(FrameCaption(exact35), "Log Files in " + exact35);
    const std::string long_dir = "/home/someone/programs/printer/and/its/logs/";
    EXPECT_EQ(FrameCaption(long_dir),
              "Log Files in /ho ... " + long_dir.substr(long_dir.size() - 35));
}

// The root has no parent and stays the root.
TEST(LogFolderText, ParentDirDropsTheLastFolder) {
    EXPECT_EQ(ParentDir("/App/logs/"), "/App/");
    EXPECT_EQ(ParentDir("/App/"), "/");
    EXPECT_EQ(ParentDir("/"), "/");
}

// Matching ignores case, and "LINTR*.*" also matches a name with no dot. An empty filter matches
// everything, and "*.*" matches a name without an extension.
TEST(LogFolderText, FilterMatchesLikeTheFileDialogs) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"LINTR-20050825.log", "LINTR*.*", true},
        {"lintr-20050825.LOG", "LINTR*.*", true},
        {"LINTR", "LINTR*.*", true},
        {"other.log", "LINTR*.*", false},
        {"x.log", "", true},
        {"x.log", "*.txt", false},
        {"noext", "*.*", true},
    };
    for (const auto& [name, filter, match] : cases)
        EXPECT_EQ(MatchesFilter(name, filter), match) << name << " " << filter;
}

// Expected order: ".." first, then folders by name ignoring case, where a link to a folder counts
// as one. Next come matching files, also ignoring case, then drives in the order given. The FIFO,
// the dangling link and other.txt are left out, and tags are 'd', 'f' and 'v' for the three
// groups.
TEST(LogFolderList, FoldersThenMatchingFilesThenDrivesEachInOrder) {
    TestFiles::TempDir dir;
    fs::create_directory(dir.Path() / "b");
    fs::create_directory(dir.Path() / "A");
    Touch(dir.File("LINTR-2.log"), 1536000);
    Touch(dir.File("lintr-1.log"), 10);
    Touch(dir.File("other.txt"));
    ASSERT_EQ(::mkfifo(dir.File("LINTR-fifo.log").c_str(), 0600), 0);
    fs::create_symlink(dir.File("missing"), dir.File("LINTR-dangling.log"));
    fs::create_directory_symlink(dir.Path() / "A", dir.Path() / "c-link");
    // 25 Aug 2005 14:03:09 local time.
    struct tm when {};
    // tm_year counts from 1900 and tm_mon from 0.
    when.tm_year = 105;
    when.tm_mon = 7;
    when.tm_mday = 25;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 9;
    // -1 lets mktime work out whether daylight saving applies.
    when.tm_isdst = -1;
    // Sets both access and modification times to the same moment.
    const timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    ASSERT_EQ(::utimes(dir.File("LINTR-2.log").c_str(), times), 0);

    const std::vector<DriveEntry> drives{{"/", Fixed}, {"/media/cd", CdRom}};
    const auto entries = ListFolder(dir.Path().string() + "/", "LINTR*.*", drives);
    std::vector<std::string> names;
    std::string tags;
    for (const auto& e : entries) {
        names.push_back(e.name);
        tags += e.tag;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"..", "A", "b", "c-link", "lintr-1.log",
                                               "LINTR-2.log", "/", "/media/cd"}));
    EXPECT_EQ(tags, "ddddffvv");
    EXPECT_EQ(entries[0].icon, "folder");
    EXPECT_EQ(entries[4].icon, "file");
    // 10 bytes round down to 0KB.
    EXPECT_EQ(entries[4].size, "0KB");
    EXPECT_EQ(entries[5].size, "1,500KB");
    // Modification time in local time, as day/month/year hours:minutes:seconds.
    EXPECT_EQ(entries[5].modified, "25/08/2005 14:03:09");
    EXPECT_EQ(entries[6].icon, "drive");
    EXPECT_EQ(entries[7].icon, "cdrom");
}

TEST(LogFolderList, TheRootListsNoStepUp) {
    // No file matches the filter, yet the list is not empty because the root's folders are listed
    // whatever the filter; only the step up must be missing.
    const auto entries = ListFolder("/", "NO-SUCH-NAME*", {});
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entries[0].name, "..");
}

TEST(LogFolderList, AFolderThatCannotBeReadRaises52) {
    TestFiles::TempDir dir;
    Touch(dir.File("plain"));
    // A missing folder and a regular file named as a folder must both raise RuntimeError with
    // number 52.
    for (const std::string& path : {dir.File("missing") + "/", dir.File("plain") + "/"}) {
        try {
            ListFolder(path, "", {});
            ADD_FAILURE() << path;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number, 52) << path;
        }
    }
}

// The mount table keeps the overlay root but drops proc and tmpfs, and lists the repeated /home
// once. "\040" is decoded to a blank, nfs4 and cifs are Remote, and iso9660 is CdRom. Each device
// is resolved through a link in the class folder to its partition, whose disk folder one level up
// holds the removable flag: 1 for sdb, 0 for sda.
TEST(LogFolderDrives, RealFileSystemsFromTheMountTableTypedByKind) {
    TestFiles::TempDir dir;
    // A removable disk's partition: the flag is the disk's, one folder up.
    fs::create_directories(dir.Path() / "devices/sdb/sdb1");
    fs::create_directories(dir.Path() / "devices/sda/sda1");
    fs::create_directories(dir.Path() / "class");
    Touch((dir.Path() / "devices/sdb/sdb1/partition").string());
    std::ofstream((dir.Path() / "devices/sdb/removable").string()) << "1\n";
    Touch((dir.Path() / "devices/sda/sda1/partition").string());
    std::ofstream((dir.Path() / "devices/sda/removable").string()) << "0\n";
    fs::create_directory_symlink("../devices/sdb/sdb1", dir.Path() / "class/sdb1");
    fs::create_directory_symlink("../devices/sda/sda1", dir.Path() / "class/sda1");
    const std::string mounts = dir.File("mounts");
    std::ofstream(mounts) << "overlay / overlay rw 0 0\n"
                             "proc /proc proc rw 0 0\n"
                             "tmpfs /run tmpfs rw 0 0\n"
                             "/dev/sda1 /home ext4 rw 0 0\n"
                             "/dev/sda1 /home ext4 rw 0 0\n"
                             "/dev/sr0 /media/cd iso9660 ro 0 0\n"
                             "server:/x /mnt/nfs nfs4 rw 0 0\n"
                             "//srv/share /mnt/smb cifs rw 0 0\n"
                             "/dev/sdb1 /media/my\\040stick vfat rw 0 0\n";
    const auto drives = LogicalDrives(mounts, (dir.Path() / "class").string());
    std::vector<std::pair<std::string, int>> got;
    for (const auto& d : drives)
        got.emplace_back(d.root, d.type);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"/", Fixed},
                                                             {"/home", Fixed},
                                                             {"/media/cd", CdRom},
                                                             {"/mnt/nfs", Remote},
                                                             {"/mnt/smb", Remote},
                                                             {"/media/my stick", Removable}}));
    EXPECT_EQ(DriveIcon(CdRom), "cdrom");
    EXPECT_EQ(DriveIcon(Remote), "network_drive");
    EXPECT_EQ(DriveIcon(Removable), "floppy");
    EXPECT_EQ(DriveIcon(Fixed), "drive");
    // Without arguments, the machine's own mount table and device folders are read.
    EXPECT_FALSE(LogicalDrives().empty()) << "this machine's own table lists at least the root";
}

} // namespace
