// A network between a program and a server that the test can cut: it takes TCP connections on a
// loopback port of its own and passes each to a unix socket (the private PostgreSQL server's).
// Stall() stops passing bytes on every connection while keeping them open, as a network that
// drops everything does (the program's calls then get no answer); Resume() passes them on
// again; Cut() closes every connection.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestFiles {

// Relays connections with one thread each: Accept takes a TCP connection, opens a new connection
// to the unix socket for it and starts a Pump that carries bytes both ways until either side ends.
// open_ lists the descriptors of live connections under mutex_, so Cut can end them from the
// test's thread while pumps run; each pump removes its own pair when it ends.
class TcpProxy {
public:
    explicit TcpProxy(std::string unix_socket) : target_(std::move(unix_socket)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The zeroed address leaves port 0, so the system picks a free port, which getsockname
        // reads back. On any failure Port() stays 0 and no connection is taken.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        accepting_ = std::thread([this] { Accept(); });
    }
    ~TcpProxy() {
        // Shutting the listener down makes the blocked accept4 fail, so Accept returns and can be
        // joined. Cut then ends every pump's connection.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (accepting_.joinable())
            accepting_.join();
        ::close(listener_);
        Cut();
        // The threads are moved out so they are joined without holding mutex_. Each pump takes
        // mutex_ as it ends, so joining under it would deadlock.
        std::vector<std::thread> pumps;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            pumps.swap(pumps_);
        }
        for (std::thread& pump : pumps)
            if (pump.joinable())
                pump.join();
    }
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int Port() const { return port_; }
    void Stall() { stalled_ = true; }
    void Resume() { stalled_ = false; }
    // Only shuts the sockets down: each pump then reads the end and closes its pair itself, so no
    // descriptor is closed while a pump still polls it.
    void Cut() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    void Accept() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The zeroed address keeps the last byte of sun_path as the terminator when the path
            // is cut short.
            target_.copy(address.sun_path, sizeof address.sun_path - 1);
            if (server < 0 ||
                ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            // The pair is listed before its pump starts, so the pump's erase always finds it and
            // Cut can reach it at once.
            std::lock_guard<std::mutex> hold(mutex_);
            open_.push_back(client);
            open_.push_back(server);
            pumps_.emplace_back([this, client, server] { Pump(client, server); });
        }
    }
    // Passes bytes both ways until either end closes.
    void Pump(int a, int b) {
        char buffer[16384];
        while (!stopping_) {
            // While stalled nothing is read, so sent bytes wait in the socket buffers; stopping_
            // is still checked every 50 ms.
            if (stalled_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            // The 100 ms timeout rechecks stopping_ and stalled_. On a timeout or EINTR every
            // revents stays 0, so nothing is read.
            if (::poll(fds, 2, 100) < 0 && errno != EINTR)
                break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                // POLLHUP and POLLERR count as readable, so a closed end gives 0 or an error and
                // ends the connection.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                const int to = i == 0 ? b : a;
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w =
                        ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (closed)
                break;
        }
        // Closing and erasing under mutex_ means Cut only shuts down descriptors still open, never
        // a number the system has handed out again.
        std::lock_guard<std::mutex> hold(mutex_);
        for (int fd : {a, b}) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            std::erase(open_, fd);
        }
    }

    std::string target_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stalled_{false};
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> pumps_;
};

} // namespace TestFiles
