// The simulator's HTTP(S) server on loopback: the servlet path answered by the transaction
// engine, the control endpoint, the request recorder and the request log.
#pragma once

#include "tesim/TransactionEngine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tesim {

inline constexpr const char* kServletPath = "/te/servlet/VNServlet";
inline constexpr const char* kControlPath = "/control";

struct ServerSettings {
    int port = 0;                       // 0: a free port from 20000 to 32767
    std::string url_host = "127.0.0.1"; // the host name the URL shows
    std::string cert_file;              // with key_file: HTTPS
    std::string key_file;
    std::string record_dir; // where request heads and bodies are kept; empty: nowhere
    bool control = false;   // answer the control endpoint
    bool quiet = false;     // no request log on standard error
    int threads = 32;       // requests answered at once
};

class TeServer {
public:
    // Throws std::runtime_error when the certificate or key cannot be used, or the record folder
    // cannot be made or is not empty.
    TeServer(TransactionEngine& engine, ServerSettings settings);
    ~TeServer();
    TeServer(const TeServer&) = delete;
    TeServer& operator=(const TeServer&) = delete;

    // Binds 127.0.0.1 on the port (or the first free one tried); throws when it cannot.
    void Bind();
    int Port() const { return port_; }
    // "http://127.0.0.1:PORT/te/servlet/VNServlet" (https with a certificate).
    std::string Url() const;
    // Serves until Stop.
    void Run();
    // Ends Run and every slow answer waiting; callable from any thread.
    void Stop();

private:
    void Servlet(const httplib::Request& request, httplib::Response& response);
    void ControlPost(const httplib::Request& request, httplib::Response& response);
    void Record(uint64_t number, const httplib::Request& request);
    void Log(const std::string& line);
    // Waits up to ms; false when the server is stopping.
    bool Pause(int ms);

    TransactionEngine& engine_;
    ServerSettings settings_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    int listen_fd_ = -1; // the listening socket, once bound
    std::atomic<uint64_t> received_{0};
    std::mutex log_mutex_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
};

// An HTML page for a status code, as the server's error pages look.
std::string HtmlPage(int status, const std::string& title, const std::string& text);

} // namespace tesim
