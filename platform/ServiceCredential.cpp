// Reading a credential of the service manager's, with the care a secret's file needs.
#include "platform/ServiceCredential.h"

#include "common/MInfCommon.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ServiceCredential {

Credential Read(const std::string& name) {
    Credential result;
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (folder == nullptr || *folder == '\0')
        return result;
    const std::string path = std::string(folder) + "/" + name;
    const auto refuse = [&](const std::string& why) {
        result.status = Credential::Refused;
        result.why = why;
        return result;
    };
    // The service manager always names an absolute folder; a relative one would be read from
    // wherever the program happens to run.
    if (folder[0] != '/')
        return refuse("CREDENTIALS_DIRECTORY is no absolute path");

    // Not followed through a link; anything but a regular file is refused once opened (a FIFO
    // opens without waiting for a writer).
    const int fd = MInfCommon::OpenRegularFile(path, false);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return result;
            return refuse(std::strerror(errno));
        }
        if (S_ISLNK(st.st_mode))
            return refuse("it is a symbolic link");
        if (!S_ISREG(st.st_mode))
            return refuse("it is not a regular file");
        return refuse(std::strerror(err));
    }
    std::string data;
    char buf[1024];
    bool read_failed = false;
    while (data.size() <= kMaxBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            read_failed = true;
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (read_failed)
        return refuse("it cannot be read");
    if (data.size() > kMaxBytes)
        return refuse("it is larger than " + std::to_string(kMaxBytes) + " bytes");
    if (data.size() >= 1 && data.back() == '\n')
        data.pop_back();
    if (data.size() >= 1 && data.back() == '\r')
        data.pop_back();
    // A password is one line of text: a line break or a NUL inside would be cut or change its
    // meaning on its way to the TE.
    if (data.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return refuse("it holds more than one line");
    if (data.empty())
        return result;
    result.status = Credential::Taken;
    result.value = std::move(data);
    return result;
}

} // namespace ServiceCredential
