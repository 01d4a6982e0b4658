// The simulator's HTTP(S) server: routes, delivery of the engine's replies (also slow or cut
// short), the control endpoint, the recorder and the request log.
#include "tesim/TeServer.h"

#include "common/MInfCommon.h"
#include "tesim/Manifest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <httplib.h>
#include <iostream>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesim {

namespace {

constexpr size_t kMaxRequestBytes = 1 << 20;

// Headers that cpp-httplib adds to a request itself; they were not sent by the client.
bool IsLocalHeader(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

std::string Numbered(uint64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(number));
    return text;
}

void PrepareRecordFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw std::runtime_error(folder + ": the record folder is no folder");
        if (!fs::is_empty(folder, ec) || ec)
            throw std::runtime_error(folder + ": the record folder is not empty");
        return;
    }
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::runtime_error(folder +
                                 ": cannot make the record folder: " + std::strerror(errno));
}

const char* StatusTitle(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
}

} // namespace

std::string HtmlPage(int status, const std::string& title, const std::string& text) {
    const std::string heading = "HTTP Status " + std::to_string(status) + " - " + title;
    return "<!DOCTYPE html>\n<html><head><title>" + heading + "</title></head>\n<body><h1>" +
           heading + "</h1>\n<p>" + text + "</p>\n</body></html>\n";
}

TeServer::TeServer(TransactionEngine& engine, ServerSettings settings)
    : engine_(engine), settings_(std::move(settings)) {
    if (!settings_.cert_file.empty() || !settings_.key_file.empty()) {
        if (settings_.cert_file.empty() || settings_.key_file.empty())
            throw std::runtime_error("HTTPS needs both a certificate and a key");
        // The TLS library opens them itself: make sure they are files it cannot hang on.
        for (const std::string& file : {settings_.cert_file, settings_.key_file}) {
            const int fd = MInfCommon::OpenRegularFile(file);
            if (fd < 0)
                throw std::runtime_error(file + ": cannot read the file: " + std::strerror(errno));
            ::close(fd);
        }
        auto tls = std::make_unique<httplib::SSLServer>(settings_.cert_file.c_str(),
                                                        settings_.key_file.c_str());
        if (!tls->is_valid())
            throw std::runtime_error("the certificate '" + settings_.cert_file + "' or the key '" +
                                     settings_.key_file + "' cannot be used");
        server_ = std::move(tls);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!settings_.record_dir.empty())
        PrepareRecordFolder(settings_.record_dir);

    // The library's default sets SO_REUSEPORT, with which a second server may bind the same
    // port and take half of the connections; only SO_REUSEADDR here. The socket is kept so
    // that its backlog can be raised once it listens.
    server_->set_socket_options([this](int fd) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listen_fd_ = fd;
    });
    const int threads = settings_.threads;
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_payload_max_length(kMaxRequestBytes);
    // Generous time-outs: a client on a loaded machine (tests under sanitizers, a benchmark
    // reading 8 MB) must not be dropped by the simulator itself.
    server_->set_read_timeout(30, 0);
    server_->set_write_timeout(30, 0);

    server_->Post(kServletPath, [this](const httplib::Request& req, httplib::Response& res) {
        Servlet(req, res);
    });
    server_->Get(kServletPath, [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_content(HtmlPage(405, "Method Not Allowed",
                                 "HTTP method GET is not supported by this URL: post a request."),
                        "text/html; charset=UTF-8");
    });
    if (settings_.control) {
        server_->Post(kControlPath, [this](const httplib::Request& req, httplib::Response& res) {
            ControlPost(req, res);
        });
        server_->Get(kControlPath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(engine_.Status(), "text/plain; charset=UTF-8");
        });
    }
    // Posts to any other path are recorded too (a client with a wrong URL shows up there).
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const uint64_t number = ++received_;
        Record(number, req);
        Log("#" + std::to_string(number) + " POST " + req.path + ": 404");
        res.status = 404;
        res.set_content(HtmlPage(404, "Not Found", "The requested resource is not available."),
                        "text/html; charset=UTF-8");
    });
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            res.set_content(HtmlPage(res.status, StatusTitle(res.status), ""),
                            "text/html; charset=UTF-8");
    });
}

TeServer::~TeServer() = default;

void TeServer::Bind() {
    if (settings_.port > 0) {
        if (!server_->bind_to_port("127.0.0.1", settings_.port))
            throw std::runtime_error("cannot listen on 127.0.0.1:" +
                                     std::to_string(settings_.port) + ": " + std::strerror(errno));
        port_ = settings_.port;
        return;
    }
    // The transfer handler reads the port as a signed 16-bit number: stay at or below 32767,
    // and above the ports that system services use.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = ports(random);
        if (server_->bind_to_port("127.0.0.1", port)) {
            port_ = port;
            return;
        }
    }
    throw std::runtime_error("no free port from 20000 to 32767 on 127.0.0.1");
}

std::string TeServer::Url() const {
    const bool tls = !settings_.cert_file.empty();
    return std::string(tls ? "https" : "http") + "://" + settings_.url_host + ":" +
           std::to_string(port_) + kServletPath;
}

void TeServer::Run() {
    // The library listens with a backlog of 5: clients that connect at once beyond that are
    // dropped by the kernel while the server is busy. Listening again only enlarges the queue.
    if (listen_fd_ >= 0)
        ::listen(listen_fd_, SOMAXCONN);
    server_->listen_after_bind();
}

void TeServer::Stop() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    server_->stop();
}

bool TeServer::Pause(int ms) {
    std::unique_lock lock(stop_mutex_);
    return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void TeServer::Log(const std::string& line) {
    if (settings_.quiet)
        return;
    // One line per event, whatever a request carried.
    std::string text = line;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    std::lock_guard lock(log_mutex_);
    std::cerr << "te-sim: " << text << std::endl;
}

void TeServer::Record(uint64_t number, const httplib::Request& request) {
    if (settings_.record_dir.empty())
        return;
    std::string head = request.method + " " + request.target + " " + request.version + "\r\n";
    for (const auto& [name, value] : request.headers)
        if (!IsLocalHeader(name))
            head += name + ": " + value + "\r\n";
    const std::string base = settings_.record_dir + "/" + Numbered(number);
    try {
        WriteFileAtomic(base + ".head", head);
        WriteFileAtomic(base + ".body", request.body);
    } catch (const std::exception& e) {
        Log(std::string("cannot record the request: ") + e.what());
    }
}

void TeServer::Servlet(const httplib::Request& request, httplib::Response& response) {
    const uint64_t number = ++received_;
    Record(number, request);
    Reply reply = engine_.Handle(request.body);
    Log("#" + std::to_string(number) + " " + reply.summary);
    if (reply.delay_ms > 0)
        Pause(reply.delay_ms);
    response.status = reply.status;
    if (!reply.cut) {
        response.set_content(std::move(reply.body), reply.content_type);
        return;
    }
    // Announced whole, sent half: the provider stops at the middle and the connection closes.
    const auto body = std::make_shared<std::string>(std::move(reply.body));
    const size_t half = body->size() / 2;
    response.set_content_provider(body->size(), reply.content_type,
                                  [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset >= half)
                                          return false;
                                      sink.write(body->data() + offset, half - offset);
                                      return true;
                                  });
}

void TeServer::ControlPost(const httplib::Request& request, httplib::Response& response) {
    std::string reply;
    const bool ok = engine_.Control(request.body, reply);
    if (reply.empty())
        reply = "nothing to do\n";
    std::string line = reply.substr(0, reply.size() - 1);
    std::replace(line.begin(), line.end(), '\n', ';');
    Log("control: " + line);
    response.status = ok ? 200 : 400;
    response.set_content(reply, "text/plain; charset=UTF-8");
}

} // namespace tesim
