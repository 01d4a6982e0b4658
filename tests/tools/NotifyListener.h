// A service manager's notify socket of a test's own: a unix datagram socket (a path, or an
// abstract name as "@NAME" in NOTIFY_SOCKET) that takes what a program sends with sd_notify,
// each message with the process id the kernel vouches for.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestFiles {

class NotifyListener {
public:
    struct Message {
        std::string text;
        pid_t pid = 0;
    };

    // `name`: a path, or with `abstract` a name in the abstract namespace.
    NotifyListener(const std::string& name, bool abstract) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        size_t length = name.size();
        if (abstract) {
            address.sun_path[0] = '\0';
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            ++length;
            variable_ = "@" + name;
        } else {
            std::memcpy(address.sun_path, name.data(), name.size());
            variable_ = name;
        }
        const int on = 1;
        ok_ = fd_ >= 0 && name.size() < sizeof address.sun_path - 1 &&
              ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
              ::bind(fd_, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) == 0;
    }
    ~NotifyListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool Ok() const { return ok_; }
    // NOTIFY_SOCKET's value for it.
    const std::string& Variable() const { return variable_; }

    // The next message, waiting at most `timeout` (0: only one already there).
    std::optional<Message> Receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        char buffer[8192];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{buffer, sizeof buffer};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &header, 0);
        if (n < 0)
            return std::nullopt;
        Message message;
        message.text.assign(buffer, static_cast<size_t>(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                message.pid = credentials.pid;
            }
        return message;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string variable_;
};

} // namespace TestFiles
