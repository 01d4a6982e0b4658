#include "common/MInfLogFileIO.h"

#include "common/CError.h"
#include "common/Convert.h"
#include "common/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace MInfLogFileIO {

namespace {
constexpr int32_t kLogFileError = 10010;

[[noreturn]] void RaiseCode(const std::string& source, int code) {
    throw RuntimeError(kLogFileError, source, "Log file error: " + std::to_string(code));
}
} // namespace

void RaiseLogFileError(const std::string& source) {
    RaiseCode(source, errno);
}

int32_t LogFileOpen(const std::string& file_name) {
    try {
        int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0)
            RaiseLogFileError("LogFileOpen");
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno; // EWOULDBLOCK while another writer holds the file
            ::close(fd);
            RaiseCode("LogFileOpen", code);
        }
        if (fd == 0) {
            // 0 means "no file" to the callers: move the file to a descriptor above it. The
            // lock belongs to the open file and goes with it.
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
            const int code = errno;
            ::close(fd);
            if (moved < 0)
                RaiseCode("LogFileOpen", code);
            fd = moved;
        }
        return fd;
    } catch (const RuntimeError& e) {
        RecordError(SharedError(), e, "LogFileOpen");
        return -1;
    }
}

bool LogFileWrite(int32_t handle, const std::string& text, bool flush) {
    if (handle <= 0) {
        // Never a log file, whatever descriptor 0 happens to be.
        RaiseCode("LogFileWrite", EBADF);
    }
    const std::string bytes = Convert::ToAnsi(text);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(handle, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLogFileError("LogFileWrite");
        if (n == 0)
            RaiseCode("LogFileWrite", EIO);
        done += static_cast<size_t>(n);
    }
    if (flush)
        (void)::fdatasync(handle); // a failed flush is not reported
    return true;
}

void LogFileClose(int32_t& handle) {
    if (handle > 0)
        ::close(handle);
    handle = 0;
}

} // namespace MInfLogFileIO
