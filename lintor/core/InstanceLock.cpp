// The root folder's instance lock.
#include "lintor/core/InstanceLock.h"

#include "common/DateTime.h"
#include "common/MInfCommon.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock file's two lines: the process id, the start time.
void ReadHolder(int fd, InstanceLock::Holder& holder) {
    // At most 255 bytes from offset 0 are read into a zeroed buffer; a failed or empty read leaves
    // holder unchanged.
    char text[256] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return;
    const std::string content(text, static_cast<size_t>(n));
    const size_t line = content.find('\n');
    // Without a newline the whole text is the pid and since stays empty.
    holder.pid = content.substr(0, line);
    if (line != std::string::npos)
        holder.since = content.substr(line + 1, content.find('\n', line + 1) - line - 1);
}

int OpenLockFile(const std::string& path, int flags) {
    // O_NOFOLLOW makes open fail on a symbolic link, O_CLOEXEC keeps the descriptor out of child
    // programs, and 0600 applies only when the file is created.
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

std::string InstanceLock::FileName(const std::string& root_dir) {
    return MInfCommon::AddBackslash(root_dir) + "lintor.lock";
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_); // drops the lock; the file stays for the next run
}

bool InstanceLock::Take(const std::string& root_dir, std::string& why) {
    const std::string path = FileName(root_dir);
    const int fd = OpenLockFile(path, O_RDWR | O_CREAT);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "Cannot use the lock file '" + path +
              "': " + (fd < 0 ? std::strerror(errno) : "it is not a regular file") + ".";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Non-blocking, so a running holder gives an immediate refusal instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Holder holder;
        // The holder's note is read before the descriptor is closed.
        ReadHolder(fd, holder);
        ::close(fd);
        why = "Another lintor is running on this root folder" +
              (holder.pid.empty()
                   ? std::string()
                   : " (process " + holder.pid +
                         (holder.since.empty() ? "" : ", since " + holder.since) + ")") +
              ": two would print every document twice.";
        return false;
    }
    const std::string text =
        std::to_string(::getpid()) + "\n" + DateTime::Now().Format("DD/MM/YY HH:NN:SS") + "\n";
    // Truncating first keeps a shorter note from leaving the previous holder's tail behind.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // The lock holds without its note; --status then names no process.
    }
    // The descriptor stays open for the object's life; the destructor's close releases the lock.
    fd_ = fd;
    return true;
}

InstanceLock::Holder InstanceLock::Find(const std::string& root_dir) {
    Holder holder;
    // A missing or unopenable file gives a holder that is not running.
    const int fd = OpenLockFile(FileName(root_dir), O_RDONLY);
    if (fd < 0)
        return holder;
    // A shared lock is refused while the holder has its exclusive one.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        holder.running = true;
        ReadHolder(fd, holder);
    }
    ::close(fd);
    return holder;
}
