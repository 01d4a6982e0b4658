/*
 * Shared helpers for the carrow tests. They write job and body files, run carrow as a child
 * process with a temporary standard-error file and an optional write trace named through
 * CARROW_TRACE, and read the work file back. The loopback servers take a random port below 32768
 * from BindLowPort. HttpServer runs cpp-httplib on one thread. RawServer accepts on its own thread
 * and gives each connection a worker thread that reads and answers through RawConnection.
 * RawServer's stopping flag, kept with its mutex and condition variable, wakes handlers that are
 * pausing or polling, so that its destructor can join their threads.
 */
#include "tests/transfer/TransferTestSupport.h"

#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "tests/tools/RunProgram.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace transfer_test {

void WriteFile(const std::string& path, const std::string& content) {
    // Any earlier content is truncated. Binary mode writes bytes such as "\r\n" unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path) {
    // Any successful stat counts, so a folder at the path exists too.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values)
        Set(name, value);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    // The earlier value is saved before it is overwritten, or nullopt when the variable was unset,
    // so that the destructor can put it back.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // Unset saves the old value the same way, so a variable unset here gets its old value back
    // when the object ends.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    // Undoing in reverse order leaves a name that was set twice with its value from before the
    // first change. Example: FOO is unset, then Set("FOO","a") and Set("FOO","b") save nullopt and
    // then "a". Restoring "a" first and nullopt last leaves FOO unset.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void WriteJob(const std::string& job_path, const std::string& url, const std::string& method,
              const std::string& body_path, const std::string& encoding) {
    // Each key sits on its own CRLF-ended line under [Params]. Values go in unchanged, so a value
    // that holds a line break would add lines to the file.
    WriteFile(job_path, "[Params]\r\nURL=" + url + "\r\nMethod=" + method +
                            "\r\nEncoding=" + encoding + "\r\nPostData=" + body_path + "\r\n");
}

std::string CarrowPath() {
    // The macro is joined to "/carrow" by literal concatenation at compile time.
    return LINTOR_BIN_DIR "/carrow";
}

RunResult RunCarrow(const std::vector<std::string>& args, const std::string& trace_path,
                    int timeout_ms) {
    RunResult result;
    std::vector<std::string> argv{CarrowPath()};
    argv.insert(argv.end(), args.begin(), args.end());

    // The child's standard error goes to a file: what carrow shows when it has no work file.
    char err_path[] = "/tmp/carrow-stderr.XXXXXX";
    ::close(::mkstemp(err_path));
    TestFiles::ProgramRun run;
    {
        // The block scope ends the CARROW_TRACE setting before the trace is read. ScopedEnv
        // changes this process's environment, which the child inherits. Its destructor restores
        // the variable for later runs.
        ScopedEnv env;
        // With an empty trace_path CARROW_TRACE is left as it is, and no trace is read below.
        if (!trace_path.empty())
            env.Set("CARROW_TRACE", trace_path);
        run = TestFiles::RunProgram(argv, err_path, timeout_ms);
    }
    ::unlink(err_path);
    result.ended = run.ended;
    result.exit_code = run.exit_code;
    result.stderr_text = run.err;
    // The trace is read only after RunProgram has returned. Each line becomes one "key=value"
    // entry.
    if (!trace_path.empty()) {
        std::istringstream lines(ReadAll(trace_path));
        std::string line;
        while (std::getline(lines, line))
            result.trace.push_back(line);
    }
    return result;
}

RunResult RunCarrowIn(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdout_path, int timeout_ms) {
    // The shell only changes the folder and sends standard output to the file; the arguments
    // reach carrow untouched.
    std::vector<std::string> argv{
        "/bin/sh", "-c",        "cd \"$0\" || exit 97; out=$1; shift; exec \"$@\" >\"$out\"",
        dir,       stdout_path, CarrowPath()};
    // Under sh -c the first word after the script becomes $0 (the folder) and the next becomes $1
    // (the output path). After shift, "$@" is carrow with its arguments, and exec makes carrow's
    // exit code the run's. A failed cd ends the run with 97 before carrow starts.
    argv.insert(argv.end(), args.begin(), args.end());
    // mkstemp replaces XXXXXX with a unique name and creates the file. Only the name is passed on,
    // so the descriptor is closed at once, and the file is unlinked after the run.
    char err_path[] = "/tmp/carrow-stderr.XXXXXX";
    ::close(::mkstemp(err_path));
    const TestFiles::ProgramRun run = TestFiles::RunProgram(argv, err_path, timeout_ms);
    ::unlink(err_path);
    // No trace is set up here, so result.trace stays empty.
    RunResult result;
    result.ended = run.ended;
    result.exit_code = run.exit_code;
    result.stderr_text = run.err;
    return result;
}

RunResult JobFolder::Run(const std::vector<std::string>& args, int timeout_ms) {
    // The trace file of an earlier run in this folder is removed first, so that its lines cannot
    // count as this run's.
    const std::string trace = trace_dir_.File("trace");
    ::unlink(trace.c_str());
    RunResult r = RunCarrow(args, trace, timeout_ms);
    // EXPECT rather than ASSERT, so the result still comes back for the caller's checks.
    EXPECT_TRUE(r.ended) << "carrow did not end";
    return r;
}

RunResult JobFolder::Post(const std::string& url, const std::string& body,
                          const std::string& encoding) {
    WriteFile(Body(), body);
    // The body file exists before the job names it as PostData.
    WriteJob(Job(), url, "POST", Body(), encoding);
    return Run({Job()});
}

void ExpectErrorReport(const RunResult& r, const std::string& work, int32_t no,
                       const std::string& src, const std::string& desc) {
    // An ASSERT inside a helper returns only from the helper, and the calling test goes on.
    ASSERT_GE(r.trace.size(), 3u);
    // The three error keys must be the very last writes, in this order. Any write after them fails
    // the comparison.
    const std::vector<std::string> tail(r.trace.end() - 3, r.trace.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ErrorNo=" + std::to_string(no), "ErrorSrc=" + src,
                                              "ErrorDesc=" + desc}));
    EXPECT_EQ(WorkValue(work, "ErrorNo"), std::to_string(no));
    EXPECT_EQ(WorkValue(work, "ErrorSrc"), src);
    EXPECT_EQ(WorkValue(work, "ErrorDesc"), desc);
    EXPECT_EQ(r.exit_code, 1);
}

std::optional<std::string> WorkValue(const std::string& work_path, const std::string& key) {
    // Presence is read from the raw text: ReadIniFile cannot tell an empty value from none.
    const std::string text = ReadAll(work_path);
    // The needle must start a line. "\r\nStatus=" finds a line "Status=…" but not "StatusCode=…"
    // or "ErrorStatus=…". The "\r\n" put in front of the text lets the first line match as well.
    const std::string needle = "\r\n" + key + "=";
    if (("\r\n" + text).find(needle) == std::string::npos)
        return std::nullopt;
    // The presence check looks at the whole text, while the value itself is read from section
    // Params.
    return MInfIniFileIO::ReadIniFile(work_path, "Params", key);
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}
HttpServer::HttpServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}

int BindLowPort(const std::function<bool(int)>& try_bind) {
    // One generator, seeded once from random_device, serves every call in the process.
    static std::mt19937 random(std::random_device{}());
    // The range is 20000 to 32767 inclusive, 12768 ports. The 500 random tries may repeat a port.
    std::uniform_int_distribution<int> ports(20000, 32767);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = ports(random);
        if (try_bind(port))
            return port;
    }
    throw std::runtime_error("no free port below 32768");
}

int ClosedPort() {
    // Every try binds this one socket. A failed bind leaves it unbound for the next try.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = BindLowPort([fd](int p) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(p));
        return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    });
    ::close(fd);
    return port;
}

std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        // Example: Filled("a{port}b{port}", {{"port","80"}}) gives "a80b80". The next search
        // starts past the inserted value, so a value that itself holds "{port}" is not replaced
        // again and the loop ends.
        const std::string mark = "{" + name + "}";
        for (size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

void HttpServer::Start() {
    port_ = BindLowPort([this](int port) { return server_->bind_to_port("127.0.0.1", port); });
    // listen_after_bind blocks this thread until stop is called.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 500 × 2 ms = 1 s for the server to run. Start returns either way.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

HttpServer::~HttpServer() {
    // stop makes listen_after_bind return, so that join can finish.
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string HttpServer::Url(const std::string& path, const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RawConnection::ReadRequest() {
    std::string data;
    char buf[4096];
    size_t head_end = std::string::npos;
    size_t want = 0;
    for (;;) {
        // The loop ends once the head and the whole Content-Length body are in. Bytes read past
        // want stay in data.
        if (head_end != std::string::npos && data.size() >= want)
            break;
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms poll checks Stopping at least that often, even while no bytes arrive.
        const int ready = ::poll(&p, 1, 100);
        if (server_.Stopping())
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // 0 means the peer closed in order, a negative value means an error. In both cases what
        // arrived so far is kept and recorded.
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                size_t length = 0;
                std::string lower = data.substr(0, head_end);
                // Header names compare without case, so "CONTENT-LENGTH:" and "Content-Length:"
                // both match.
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                // Searching with "\r\n" before the name skips the request line and matches only at
                // the start of a header line.
                const size_t cl = lower.find("\r\ncontent-length:");
                if (cl != std::string::npos)
                    length = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
                want = head_end + 4 + length;
            }
        }
    }
    // A request that was cut off or stopped is still recorded, so Requests() shows whatever came
    // in.
    server_.AddRequest(data);
    return data;
}

bool RawConnection::Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE,
        // which would end the test process. The loop goes on until all bytes are sent, because
        // send may take only part of them.
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawConnection::Pause(int ms) {
    return server_.WaitStop(ms);
}

void RawConnection::Reset() {
    // Linger on with a zero time makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // -1 tells the worker in AcceptLoop not to close the descriptor a second time.
    fd_ = -1;
}

RawServer::RawServer(RawHandler handler, int backlog, bool accept) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    port_ = BindLowPort([this](int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        return ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    });
    // With accept false nothing ever accepts, so connections wait in a listen queue sized by
    // backlog.
    if (::listen(listen_fd_, backlog) != 0)
        throw std::runtime_error("cannot listen on the raw server's socket");
    if (accept)
        accept_thread_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
    {
        // stopping_ is set under the mutex, so a WaitStop that has just tested the predicate
        // cannot miss the notify.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // The accept thread is joined first because it alone adds to workers_. After that the vector
    // no longer changes while the workers are joined.
    if (accept_thread_.joinable())
        accept_thread_.join();
    // Each join waits for its handler to return. Pause and ReadRequest return once stopping_ is
    // set.
    for (auto& w : workers_)
        w.join();
    ::close(listen_fd_);
}

std::string RawServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool RawServer::WaitStop(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true when stopping_ is set before ms run out and false on time-out. With ms 0 it
    // only checks.
    return stop_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return stopping_.load(); });
}

std::vector<std::string> RawServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RawServer::AddRequest(const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
}

void RawServer::AcceptLoop() {
    // The 50 ms poll lets the loop see stopping_ soon after the destructor sets it.
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        workers_.emplace_back([this, fd] {
            RawConnection c(fd, *this);
            handler_(c);
            // A handler that called Reset left -1, so only a descriptor that is still open is
            // closed here.
            if (c.Fd() >= 0)
                ::close(c.Fd());
        });
    }
}

RecordingServer::RecordingServer()
    : server_([this](RawConnection& c) {
          // connections_ is declared before server_, so it exists before the accept thread can run
          // this handler. It also outlives the server's joining of its workers.
          ++connections_;
          c.ReadRequest();
          c.Send(PlainResponse("<ok/>", "Content-Type: text/xml\r\n"));
      }) {}

std::string PlainResponse(const std::string& body, const std::string& extra_headers,
                          const std::string& status) {
    // Each entry of extra_headers must end in "\r\n". Connection: close marks this answer as the
    // connection's last.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra_headers + "Connection: close\r\n\r\n" + body;
}

int RunTool(const std::vector<std::string>& argv, int timeout_ms) {
    SpawnOptions options;
    options.detached = true;
    ChildProcess child = SpawnProcess(argv, options);
    // After a time-out the child is terminated with 500 ms of grace and -1 comes back. A child
    // ended by a signal also gives -1.
    if (!child.Wait(timeout_ms)) {
        child.Terminate(500);
        return -1;
    }
    return WIFEXITED(child.ExitStatus()) ? WEXITSTATUS(child.ExitStatus()) : -1;
}

} // namespace transfer_test
