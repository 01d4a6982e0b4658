// A pass-through for a CUPS server's local socket that, on the first connection that sends a
// document, holds back every answer from the server from then on until released: to the client
// the print system hangs in the middle of a job's submission, after the job was created. Other
// connections pass freely.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestFiles {

class StallingIppProxy {
public:
    // Listens on own_socket and passes every connection through to upstream_socket.
    StallingIppProxy(const std::string& upstream_socket, const std::string& own_socket)
        : upstream_(upstream_socket), socket_(own_socket) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = Address(socket_);
        ::unlink(socket_.c_str());
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            return;
        accepting_ = std::thread([this] { Accept(); });
    }
    ~StallingIppProxy() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            released_ = true;
        }
        changed_.notify_all();
        if (accepting_.joinable())
            accepting_.join();
        for (auto& link : links_) {
            ::shutdown(link->client, SHUT_RDWR);
            ::shutdown(link->server, SHUT_RDWR);
        }
        for (auto& link : links_) {
            for (std::thread* t : {&link->up, &link->down})
                if (t->joinable())
                    t->join();
            ::close(link->client);
            ::close(link->server);
        }
        if (listener_ >= 0)
            ::close(listener_);
        ::unlink(socket_.c_str());
    }
    StallingIppProxy(const StallingIppProxy&) = delete;
    StallingIppProxy& operator=(const StallingIppProxy&) = delete;

    bool Listening() const { return accepting_.joinable(); }
    const std::string& Socket() const { return socket_; }
    // True once an answer is being held.
    bool Holding() const { return holding_; }
    // Lets the held answers and all after them through.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    struct Link {
        int client = -1, server = -1;
        std::thread up, down;
        std::atomic<bool> hold{false}; // the server's answers on this link are held
    };

    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    void Accept() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_)
                    return;
            }
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = Address(upstream_);
            if (server < 0 ||
                ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            auto link = std::make_unique<Link>();
            link->client = client;
            link->server = server;
            Link* l = link.get();
            link->up = std::thread([this, l] { Pump(*l, l->client, l->server, true); });
            link->down = std::thread([this, l] { Pump(*l, l->server, l->client, false); });
            links_.push_back(std::move(link));
        }
    }

    // Forwards what one side sends to the other. Requests are watched for a document's upload
    // (libcups sends a document, whose length it does not know beforehand, chunked); from then on
    // the answers on that link wait until released. The mark is set before the request's header
    // is passed on, so the server cannot answer before it.
    void Pump(Link& link, int from, int to, bool requests) {
        static const std::string upload = "Transfer-Encoding: chunked";
        std::string window; // the last bytes seen, so a header split between reads is found
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(from, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (requests && !link.hold) {
                window.append(buffer, static_cast<size_t>(n));
                if (window.find(upload) != std::string::npos) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!claimed_)
                        claimed_ = link.hold = true;
                }
                if (window.size() > upload.size())
                    window.erase(0, window.size() - upload.size());
            }
            if (!requests && link.hold) {
                std::unique_lock<std::mutex> lock(mutex_);
                holding_ = true;
                changed_.wait(lock, [this] { return released_; });
            }
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t w =
                    ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                if (w <= 0)
                    return;
                sent += w;
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    std::string upstream_, socket_;
    int listener_ = -1;
    std::thread accepting_;
    std::vector<std::unique_ptr<Link>> links_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false, released_ = false, claimed_ = false;
    std::atomic<bool> holding_{false};
};

} // namespace TestFiles
