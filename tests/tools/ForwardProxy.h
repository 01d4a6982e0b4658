// A forward proxy on loopback for the tests, which records every request it is asked to carry:
// plain HTTP requests in absolute form, CONNECT tunnels (https through it) and SOCKS5
// connections, all on one port. It can ask for a login, refuse every request, or take requests
// and never answer; names it alone resolves stand for servers that only it can reach.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestFiles {

// A loopback proxy for tests. The constructor binds a free port and starts an accept thread. That
// thread gives each connection its own worker, which peeks at the first byte to choose SOCKS5 or
// HTTP. All shared state (hosts, login, records, open descriptors, workers) is guarded by mutex_.
class ForwardProxy {
public:
    // The mode is fixed at construction and is read without the lock, because it never changes
    // afterwards.
    enum class Mode {
        Forward, // carries every request
        Refuse,  // answers 403 (HTTP) or "not allowed" (SOCKS5) to every request
        Stall,   // takes the request and never answers
    };

    struct Request {
        std::string kind;   // the method of an absolute-form request, "CONNECT" or "SOCKS5"
        std::string target; // the absolute URI, or "host:port" for a tunnel
        std::string login;  // "user:password" the client sent; empty when it sent none
    };

    // "localhost" is mapped from the start, because ConnectTo accepts only IPv4 literals and the
    // names added here. If any socket step fails, port_ stays 0 and no thread starts, which
    // Listening reports.
    explicit ForwardProxy(Mode mode = Mode::Forward) : mode_(mode) {
        hosts_["localhost"] = "127.0.0.1";
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        accepting_ = std::thread([this] { Accept(); });
    }

    // Order matters here. Stopping and joining the accept thread first means no new workers
    // appear. Shutting down every tracked descriptor then wakes workers blocked in poll or recv.
    // Only after that can they be joined.
    ~ForwardProxy() {
        stopping_ = true;
        if (accepting_.joinable())
            accepting_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : workers_)
            if (t.joinable())
                t.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    // This is true only when the constructor got as far as starting the accept thread.
    bool Listening() const { return accepting_.joinable(); }
    int Port() const { return port_; }
    // "127.0.0.1:PORT", the proxy as a setting names it without a scheme.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // A name the proxy resolves to the address (set before the first request).
    void AddHost(const std::string& name, const std::string& address = "127.0.0.1") {
        // The lock is needed because workers read hosts_ in ConnectTo while serving.
        std::lock_guard<std::mutex> lock(mutex_);
        hosts_[name] = address;
    }
    // Every request must carry this login ("user:password"): Basic in Proxy-Authorization (407
    // without it), or SOCKS5's user and password.
    void RequireLogin(const std::string& login) {
        std::lock_guard<std::mutex> lock(mutex_);
        login_ = login;
    }

    // This returns a copy taken under the lock, so the caller can read it while workers go on
    // appending.
    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Connections accepted so far.
    int Connections() const { return connections_; }

private:
    // The 50 ms poll timeout lets the loop see stopping_ soon after the destructor sets it, since
    // a blocking accept would never return.
    void Accept() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++connections_;
            // The client is tracked before its worker starts, so the destructor can shut it down
            // even if the worker has not yet begun.
            Track(client);
            std::lock_guard<std::mutex> lock(mutex_);
            // The worker always closes the client itself, and Close also removes it from open_, so
            // the destructor never shuts down a reused descriptor number.
            workers_.emplace_back([this, client] {
                Serve(client);
                Close(client);
            });
        }
    }

    void Track(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(fd);
    }
    void Close(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.erase(fd);
        }
        ::close(fd);
    }

    void Record(const Request& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    std::string Login() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return login_;
    }

    // Waits until the descriptor is readable; false when the proxy stops or 20 s pass.
    bool WaitReadable(int fd) const {
        // This makes up to 400 polls of 50 ms each, which is the 20 s limit, checking stopping_
        // between polls.
        for (int waited = 0; waited < 20000 && !stopping_; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }

    // This loops because recv may return fewer bytes than asked for. It fails on timeout, on stop,
    // or when the peer closes or errors.
    bool ReadExact(int fd, void* data, size_t size) const {
        auto* out = static_cast<char*>(data);
        while (size > 0) {
            if (!WaitReadable(fd))
                return false;
            const ssize_t n = ::recv(fd, out, size, 0);
            if (n <= 0)
                return false;
            out += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    static bool SendAll(int fd, const std::string& data) {
        for (size_t sent = 0; sent < data.size();) {
            // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising
            // SIGPIPE in the test process.
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Holds the connection, answering nothing, until the client goes or the proxy stops.
    void Hold(int fd) const {
        char buffer[4096];
        // Anything the client sends is read and thrown away. This ends when the client closes, or
        // when WaitReadable gives up after 20 s or on stop.
        while (WaitReadable(fd))
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return;
    }

    // A connection to host:port, the host looked up among the proxy's own names or taken as an
    // IPv4 address; -1 when it cannot be made.
    int ConnectTo(const std::string& host, int port) {
        std::string address = host;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (const auto found = hosts_.find(host); found != hosts_.end())
                address = found->second;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        // inet_pton accepts only dotted IPv4, so a name that is neither mapped nor a literal gives
        // -1. The caller turns that into 502 or SOCKS reply 4.
        if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
            return -1;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        // The server side is tracked too, so the destructor's shutdown also ends a Pump that is
        // waiting on it.
        Track(fd);
        return fd;
    }

    // Carries bytes both ways until either side ends.
    void Pump(int a, int b) const {
        char buffer[65536];
        while (!stopping_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 and ends the
                // pump for both directions.
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !SendAll(p[1 - i].fd, std::string(buffer, static_cast<size_t>(n))))
                    return;
            }
        }
    }

    // Decoding stops at the first character outside the alphabet, such as '=' padding or a
    // trailing space. For example, "dTpw" gives 24 bits, emitted as one byte after each of the
    // 2nd, 3rd and 4th characters, which yields "u:p".
    static std::string Base64Decoded(const std::string& text) {
        static const std::string kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned bits = 0;
        int count = 0;
        for (const char c : text) {
            const size_t v = kAlphabet.find(c);
            if (v == std::string::npos)
                break;
            bits = (bits << 6) | static_cast<unsigned>(v);
            count += 6;
            if (count >= 8) {
                count -= 8;
                out += static_cast<char>((bits >> count) & 0xff);
            }
        }
        return out;
    }

    static std::string Lower(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    }

    // "host:port" (or "[v6]:port") into its parts; the default port when none is written.
    static void SplitHostPort(const std::string& text, int default_port, std::string& host,
                              int& port) {
        const size_t colon = text.rfind(':');
        const size_t bracket = text.rfind(']');
        // A colon before the last ']' lies inside an IPv6 literal, so no port was written. For
        // example, "[::1]" keeps the default port, while "[::1]:8080" splits into "[::1]" and
        // 8080. A non-numeric port makes atoi return 0, which ConnectTo refuses.
        if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
            host = text;
            port = default_port;
        } else {
            host = text.substr(0, colon);
            port = std::atoi(text.substr(colon + 1).c_str());
        }
    }

    void Serve(int client) {
        unsigned char first = 0;
        // MSG_PEEK leaves the byte in the socket, so the chosen handler still reads the whole
        // request from its start.
        if (!WaitReadable(client) || ::recv(client, &first, 1, MSG_PEEK) != 1)
            return;
        // A first byte of 5 is the SOCKS version; anything else is taken as an HTTP request line.
        if (first == 0x05)
            Socks5(client);
        else
            Http(client);
    }

    void Http(int client) {
        std::string head;
        char buffer[8192];
        size_t end = std::string::npos;
        // The header is read until the blank line, giving up past 64 KiB without one. A single
        // recv may also bring body or tunnel bytes after the header.
        while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < 65536) {
            if (!WaitReadable(client))
                return;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<size_t>(n));
        }
        if (end == std::string::npos)
            return;
        // The bytes after the blank line are kept in rest and sent on to the server. Trimming head
        // to end + 2 leaves a CRLF after every header line, which the header loop below relies on.
        const std::string rest = head.substr(end + 4);
        head.resize(end + 2);

        // The request line and the header lines.
        const size_t line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const size_t sp1 = line.find(' ');
        const size_t sp2 = line.rfind(' ');
        // A request line with only one space has no separate version and is dropped without an
        // answer.
        if (sp1 == std::string::npos || sp2 == sp1)
            return;
        Request request{line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1), ""};
        const std::string version = line.substr(sp2 + 1);
        std::vector<std::string> kept;
        for (size_t at = line_end + 2; at < head.size();) {
            const size_t next = head.find("\r\n", at);
            const std::string header = head.substr(at, next - at);
            at = next + 2;
            const std::string name = Lower(header.substr(0, header.find(':')));
            // The proxy's own credentials are taken out and not forwarded, with the Basic value
            // decoded into "user:password".
            if (name == "proxy-authorization") {
                const size_t basic = Lower(header).find("basic ");
                if (basic != std::string::npos)
                    request.login = Base64Decoded(header.substr(basic + 6));
                continue;
            }
            // Hop-by-hop connection headers are dropped, because a single "Connection: close" is
            // added to the forwarded request.
            if (name == "proxy-connection" || name == "connection")
                continue;
            kept.push_back(header);
        }
        // Recording comes before the mode and login checks, so stalled, refused and
        // unauthenticated requests appear in Requests() too.
        Record(request);

        // Stall is checked before the login, so a stalling proxy never sends a 407.
        if (mode_ == Mode::Stall)
            return Hold(client);
        if (const std::string login = Login(); !login.empty() && request.login != login) {
            SendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (mode_ == Mode::Refuse) {
            SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 22\r\nConnection: close\r\n\r\n"
                            "The proxy refuses it.\n");
            return;
        }
        const std::string bad_gateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                        "Connection: close\r\n\r\n";
        std::string host;
        int port = 0;
        if (request.kind == "CONNECT") {
            SplitHostPort(request.target, 443, host, port);
            const int server = ConnectTo(host, port);
            if (server < 0) {
                SendAll(client, bad_gateway);
                return;
            }
            // The bytes that arrived with the CONNECT header, such as an early TLS hello, must
            // reach the server before pumping starts, or they would be lost.
            if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                SendAll(server, rest))
                Pump(client, server);
            Close(server);
            return;
        }
        // An absolute-form request: passed on in origin form, on a connection of its own.
        const std::string scheme = "http://";
        if (Lower(request.target.substr(0, scheme.size())) != scheme) {
            SendAll(client, bad_gateway);
            return;
        }
        const size_t path = request.target.find('/', scheme.size());
        SplitHostPort(request.target.substr(scheme.size(), path - scheme.size()), 80, host, port);
        const int server = ConnectTo(host, port);
        if (server < 0) {
            SendAll(client, bad_gateway);
            return;
        }
        std::string forwarded = request.kind + " " +
                                (path == std::string::npos ? "/" : request.target.substr(path)) +
                                " " + version + "\r\n";
        for (const std::string& header : kept)
            forwarded += header + "\r\n";
        forwarded += "Connection: close\r\n\r\n" + rest;
        // Because Connection: close was sent, the server ends the exchange, which in turn ends
        // Pump.
        if (SendAll(server, forwarded))
            Pump(client, server);
        Close(server);
    }

    void Socks5(int client) {
        unsigned char greeting[2];
        // The greeting is the version byte and a count, followed by that many method bytes.
        if (!ReadExact(client, greeting, 2))
            return;
        std::string methods(greeting[1], '\0');
        if (!ReadExact(client, methods.data(), methods.size()))
            return;
        const std::string login = Login();
        // Method 0 means no authentication and method 2 means user and password. When a login is
        // set, only 2 is offered back, and 0xff refuses a client that lacks it.
        const char wanted = login.empty() ? '\x00' : '\x02';
        if (methods.find(wanted) == std::string::npos) {
            SendAll(client, std::string("\x05\xff", 2));
            return;
        }
        SendAll(client, std::string("\x05", 1) + wanted);
        std::string sent_login;
        if (!login.empty()) {
            // RFC 1929: version, user, password.
            unsigned char length[2];
            if (!ReadExact(client, length, 2))
                return;
            std::string user(length[1], '\0');
            if (!ReadExact(client, user.data(), user.size()) || !ReadExact(client, length, 1))
                return;
            std::string password(length[0], '\0');
            if (!ReadExact(client, password.data(), password.size()))
                return;
            // A wrong login is recorded with an empty target before the connection ends, so tests
            // can see what was sent.
            sent_login = user + ":" + password;
            const bool ok = sent_login == login;
            SendAll(client, std::string(ok ? "\x01\x00" : "\x01\x01", 2));
            if (!ok) {
                Record({"SOCKS5", "", sent_login});
                return;
            }
        }
        unsigned char request[4];
        // Only command 1, CONNECT, is served; any other command closes the connection without a
        // reply.
        if (!ReadExact(client, request, 4) || request[1] != 0x01)
            return;
        std::string host;
        if (request[3] == 0x01) {
            unsigned char ip[4];
            if (!ReadExact(client, ip, 4))
                return;
            host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                   std::to_string(ip[2]) + "." + std::to_string(ip[3]);
        } else if (request[3] == 0x03) {
            unsigned char length = 0;
            if (!ReadExact(client, &length, 1))
                return;
            host.assign(length, '\0');
            if (!ReadExact(client, host.data(), host.size()))
                return;
        } else {
            return; // IPv6: not needed on loopback
        }
        unsigned char port_bytes[2];
        if (!ReadExact(client, port_bytes, 2))
            return;
        // The port arrives big-endian. For example, bytes 0x1F and 0x90 give 31 * 256 + 144 =
        // 8080.
        const int port = port_bytes[0] * 256 + port_bytes[1];
        Record({"SOCKS5", host + ":" + std::to_string(port), sent_login});
        if (mode_ == Mode::Stall)
            return Hold(client);
        // Replies: 0 success, 2 not allowed by the rule set, 4 host unreachable.
        const auto reply = [client](char code) {
            // Every reply is 10 bytes: version, code, a reserved zero, address type 1, then four
            // zero address bytes and two zero port bytes.
            return SendAll(client, std::string("\x05", 1) + code + std::string("\x00\x01", 2) +
                                       std::string(6, '\0'));
        };
        if (mode_ == Mode::Refuse) {
            reply('\x02');
            return;
        }
        const int server = ConnectTo(host, port);
        if (server < 0) {
            reply('\x04');
            return;
        }
        if (reply('\x00'))
            Pump(client, server);
        Close(server);
    }

    // The atomics are read by the accept and worker threads without the lock. workers_ is appended
    // to under mutex_ in Accept and joined only after that thread has ended.
    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread accepting_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    // This holds the descriptors of open client and server connections, for the destructor to shut
    // down.
    std::set<int> open_;
    std::map<std::string, std::string> hosts_;
    std::string login_;
    std::vector<Request> requests_;
};

} // namespace TestFiles
