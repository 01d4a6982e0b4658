// What the carrow tests share: a job folder, running real carrow processes, reading the work
// file and the write trace, and loopback servers (cpp-httplib and a raw socket server for faults).
#pragma once

#include "tests/tools/TestFiles.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace transfer_test {

using TestFiles::ReadAll;
using TestFiles::TempDir;

void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);

// Environment variables set for the lifetime of the object (children inherit them).
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const std::map<std::string, std::string>& values);
    ~ScopedEnv();
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The job file as the printer program writes it: [Params], URL, Method, Encoding, PostData.
void WriteJob(const std::string& job_path, const std::string& url, const std::string& method,
              const std::string& body_path,
              const std::string& encoding = "content-type: text/plain");

struct RunResult {
    bool ended = false;
    int exit_code = -1;
    std::string stderr_text;
    std::vector<std::string> trace; // "key=value" per work-file write
};

// Runs carrow with the arguments (each one argv element) and waits for its end. The write
// trace is collected when trace_path is not empty.
RunResult RunCarrow(const std::vector<std::string>& args, const std::string& trace_path = {},
                    int timeout_ms = 30000);

std::string CarrowPath();

// Runs carrow with the arguments in the folder dir (its working folder); what it writes to
// standard output goes into stdout_path.
RunResult RunCarrowIn(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdout_path, int timeout_ms = 30000);

// The error report of a failed run: ErrorNo, ErrorSrc and ErrorDesc as the last three writes of
// the trace and in the work file, exit code 1.
void ExpectErrorReport(const RunResult& r, const std::string& work, int32_t no,
                       const std::string& src, const std::string& desc);

// One job folder with B = folder + "/CARROW_4523710", and runs of carrow on it with the write
// trace collected.
class JobFolder {
public:
    std::string Base() const { return dir_.File("CARROW_4523710"); }
    std::string Job() const { return Base() + ".in"; }
    std::string Body() const { return Base() + ".in_post"; }
    std::string Work() const { return Base() + ".work"; }
    std::string Out() const { return Base() + ".out"; }
    std::string Partial() const { return Base() + ".o"; }
    const TempDir& Dir() const { return dir_; }

    RunResult Run(const std::vector<std::string>& args, int timeout_ms = 30000);
    // Writes the body file and the job for url, then runs carrow on the job.
    RunResult Post(const std::string& url, const std::string& body = "<Login/>\r\n",
                   const std::string& encoding = "content-type: text/plain");

private:
    TempDir dir_;
    TempDir trace_dir_;
};

// One value of section Params of the work file; nullopt when the key is absent.
std::optional<std::string> WorkValue(const std::string& work_path, const std::string& key);

// A small HTTP server on 127.0.0.1 that runs in its own thread.
class HttpServer {
public:
    HttpServer();
    explicit HttpServer(std::unique_ptr<httplib::Server> server);
    ~HttpServer();
    httplib::Server& operator*() { return *server_; }
    httplib::Server* operator->() { return server_.get(); }
    void Start(); // after the routes are set
    int Port() const { return port_; }
    std::string Url(const std::string& path, const std::string& scheme = "http") const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// One accepted connection of the raw server.
class RawConnection {
public:
    RawConnection(int fd, class RawServer& server) : fd_(fd), server_(server) {}
    // Reads one request (headers and Content-Length body); the whole text.
    std::string ReadRequest();
    bool Send(const std::string& data);
    // Waits up to ms; true when the server is stopping (a handler should return then).
    bool Pause(int ms);
    // Closes with a reset instead of an orderly end.
    void Reset();
    int Fd() const { return fd_; }

private:
    int fd_;
    RawServer& server_;
};

using RawHandler = std::function<void(RawConnection&)>;

// A socket server on 127.0.0.1 that runs a handler for each connection in its own thread, for
// responses that no well-behaved server gives: stalls, cut bodies, broken chunks, resets.
class RawServer {
public:
    explicit RawServer(RawHandler handler, int backlog = 16, bool accept = true);
    ~RawServer();
    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    bool Stopping() const { return stopping_; }
    bool WaitStop(int ms);
    std::vector<std::string> Requests() const;
    void AddRequest(const std::string& r);

private:
    void AcceptLoop();
    RawHandler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::vector<std::string> requests_;
    std::thread accept_thread_;
    std::vector<std::thread> workers_;
};

// A raw server that answers every request with "<ok/>" (text/xml) and counts the connections.
class RecordingServer {
public:
    RecordingServer();
    int Port() const { return server_.Port(); }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    int Connections() const { return connections_; }
    std::vector<std::string> Requests() const { return server_.Requests(); }

private:
    std::atomic<int> connections_{0};
    RawServer server_;
};

// A response head with Content-Length, then the body.
std::string PlainResponse(const std::string& body, const std::string& extra_headers = {},
                          const std::string& status = "200 OK");

// Calls try_bind with ports below 32768 until it succeeds (carrow reads the port as a signed
// 16-bit number, so test servers must stay below the system's ephemeral range); the port.
int BindLowPort(const std::function<bool(int)>& try_bind);

// A port below 32768 on 127.0.0.1 where nothing listens (it was free a moment ago).
int ClosedPort();

// The text with each "{name}" of the map replaced by its value (ports known only at run time).
std::string Filled(std::string text, const std::map<std::string, std::string>& values);

// Runs a program to its end (standard streams on /dev/null); its exit status.
int RunTool(const std::vector<std::string>& argv, int timeout_ms = 30000);

} // namespace transfer_test
