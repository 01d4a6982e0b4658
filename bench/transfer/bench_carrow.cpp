// Serves a 64 MB body on loopback and fetches it several times with carrow and with
// `curl -s -o`, alternating. Prints every run, the median wall-time ratio carrow/curl and
// carrow's peak resident memory (from wait4). Then posts a 200 MB body file (lines of 1000
// bytes) once and prints carrow's time and peak memory for it. Targets: ratio <= 2.0, peak
// <= 32 MB for both directions.
//   bench_carrow [runs]
#include "common/Process.h"
#include "tests/tools/RunProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// 64 MiB is 67,108,864 bytes, a multiple of 4, so the fill loop in main that stores a uint32_t at
// every fourth byte stays inside the string.
constexpr size_t kBodySize = 64u * 1024 * 1024;

// One program run: its wall time in seconds, its peak resident memory in kilobytes (main divides
// by 1024 to get MB), and whether it succeeded.
struct Run {
    double seconds = 0;
    long peak_kb = 0;
    bool ok = false;
};

// Starts the program and waits for it with wait4, so its resource use comes back too.
Run Measure(const std::vector<std::string>& argv) {
    const TestFiles::MeasuredRun measured = TestFiles::RunMeasured(argv);
    return Run{measured.wall, measured.usage.ru_maxrss, measured.ok};
}

// The programs are started by a small launcher process forked before the body is made: a
// child's peak memory counts the memory of the process it was spawned from, and the launcher
// holds next to nothing.
class Launcher {
public:
    // Two pipes: "to" carries commands from this process to the launcher, and "from" carries the
    // measured results back. If either pipe fails, the whole bench exits.
    Launcher() {
        int to[2], from[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0)
            std::exit(1);
        // The child closes the ends it does not use and serves until the command pipe reaches EOF.
        // It then leaves with _exit, so the parent's atexit handlers and static destructors do not
        // run a second time in the child.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to[1]);
            ::close(from[0]);
            Serve(to[0], from[1]);
            ::_exit(0);
        }
        ::close(to[0]);
        ::close(from[1]);
        // The raw ends are wrapped in stdio streams so that commands and replies can go through
        // fprintf and fscanf.
        to_ = ::fdopen(to[1], "w");
        from_ = ::fdopen(from[0], "r");
    }
    // Closing to_ first gives the launcher EOF, so Serve returns and the child exits. Only then
    // can waitpid return; the reverse order would block forever.
    ~Launcher() {
        std::fclose(to_);
        std::fclose(from_);
        ::waitpid(pid_, nullptr, 0);
    }

    // Each argument is sent followed by the 0x1f separator, and the command ends with a newline,
    // so no argument may contain either character. The flush is needed, or the command would sit
    // in the buffer while fscanf waits for a reply that never comes.
    Run Start(const std::vector<std::string>& argv) {
        for (const std::string& a : argv)
            std::fprintf(to_, "%s%c", a.c_str(), '\x1f');
        std::fputc('\n', to_);
        std::fflush(to_);
        Run run;
        int ok = 0;
        // The reply is one line, "seconds peak_kb ok". Anything unreadable ends the bench.
        if (std::fscanf(from_, "%lf %ld %d", &run.seconds, &run.peak_kb, &ok) != 3)
            std::exit(1);
        run.ok = ok != 0;
        return run;
    }

private:
    // Rebuilds argv one character at a time: {"curl","-s"} arrives as "curl\x1f-s\x1f\n". An
    // argument is added only at its separator, and the newline starts the run.
    static void Serve(int in_fd, int out_fd) {
        FILE* in = ::fdopen(in_fd, "r");
        FILE* out = ::fdopen(out_fd, "w");
        std::string line;
        int c;
        std::vector<std::string> argv;
        std::string arg;
        while ((c = std::fgetc(in)) != EOF) {
            if (c == '\x1f') {
                argv.push_back(arg);
                arg.clear();
            } else if (c == '\n') {
                // The measured program is spawned from this small launcher process, so the
                // parent's 64 MB body does not count toward its peak memory.
                const Run run = Measure(argv);
                std::fprintf(out, "%f %ld %d\n", run.seconds, run.peak_kb, run.ok ? 1 : 0);
                std::fflush(out);
                argv.clear();
            } else {
                arg += static_cast<char>(c);
            }
        }
    }

    pid_t pid_ = 0;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// Takes a copy, so sorting leaves the caller's order alone. {3,1,2} gives 2, and {4,1,3,2} gives
// (2+3)/2 = 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Returns 0 when the file is missing, so a run that wrote no output fails the size check against
// kBodySize.
uintmax_t SizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Forked before the 64 MB body exists, so the launcher's copy of this process stays small.
    Launcher launcher; // first, while this process is still small
    // Removes the proxy variables, so that curl connects straight to the loopback server.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);

    // The fixed seed makes the body the same on every run of the bench.
    std::string body(kBodySize, '\0');
    std::mt19937 random(42);
    for (size_t i = 0; i < body.size(); i += 4)
        *reinterpret_cast<uint32_t*>(&body[i]) = random();

    httplib::Server server;
    // Writes at most 1 MiB per call and returns true. The library calls again from the new offset
    // until all 67,108,864 bytes have been sent.
    auto serve = [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/pdf",
                                 [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t piece = std::min<size_t>(length, 1 << 20);
                                     sink.write(body.data() + offset, piece);
                                     return true;
                                 });
    };
    // The same body is served for GET, which curl uses, and for POST, which is the method carrow's
    // job file names.
    server.Get("/te/doc", serve);
    server.Post("/te/doc", serve);
    // Counts what arrives without keeping it and answers with the count.
    server.Post("/te/upload", [](const httplib::Request&, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
        size_t received = 0;
        reader([&received](const char*, size_t length) {
            received += length;
            return true;
        });
        res.set_content(std::to_string(received), "text/plain");
    });
    // carrow reads the port as a signed 16-bit number: stay below 32768.
    std::mt19937 port_random(std::random_device{}());
    int port = 0;
    // Up to 500 random tries in the range 20000 to 32767; bind_to_port fails on a port that is
    // already taken.
    for (int attempt = 0; attempt < 500 && port == 0; ++attempt) {
        const int candidate = std::uniform_int_distribution<int>(20000, 32767)(port_random);
        if (server.bind_to_port("127.0.0.1", candidate))
            port = candidate;
    }
    if (port == 0) {
        std::fprintf(stderr, "no free port\n");
        return 1;
    }
    // listen_after_bind blocks until stop, so it runs on its own thread. Waiting for is_running
    // keeps the first request from being refused.
    std::thread listener([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char dir_template[] = "/tmp/bench-carrow.XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/te/doc";
    // carrow's files share this stem: .in is the job, .in_post the body it posts, and .out what it
    // received.
    const std::string base = dir + "/CARROW_4242";
    const std::string curl_out = dir + "/curl.out";

    std::vector<double> carrow_times, curl_times;
    long carrow_peak = 0, curl_peak = 0;
    bool all_ok = true;
    std::printf("body %zu bytes, %d runs each, http://127.0.0.1:%d\n", kBodySize, runs, port);
    for (int i = 0; i < runs; ++i) {
        // Files left by the previous run are removed, so that a stale .out cannot pass the size
        // check.
        for (const char* suffix : {".in", ".in_post", ".work", ".o", ".out"})
            ::unlink((base + suffix).c_str());
        WriteText(base + ".in_post", "<GetDocument/>\r\n");
        WriteText(base + ".in", "[Params]\r\nURL=" + url +
                                    "\r\nMethod=POST\r\nEncoding=content-type: text/plain\r\n"
                                    "PostData=" +
                                    base + ".in_post\r\n");
        const Run c = launcher.Start({LINTOR_BIN_DIR "/carrow", base + ".in"});
        // A carrow run counts as successful only if it reports success and wrote exactly kBodySize
        // bytes to .out.
        const bool c_ok = c.ok && SizeOf(base + ".out") == kBodySize;

        ::unlink(curl_out.c_str());
        const Run k = launcher.Start({"curl", "-s", "-o", curl_out, url});
        const bool k_ok = k.ok && SizeOf(curl_out) == kBodySize;

        std::printf("run %d: carrow %.3f s (peak %.1f MB)%s   curl %.3f s (peak %.1f MB)%s\n",
                    i + 1, c.seconds, c.peak_kb / 1024.0, c_ok ? "" : " FAILED", k.seconds,
                    k.peak_kb / 1024.0, k_ok ? "" : " FAILED");
        // Failed runs still add their times to the medians. The peaks are the maxima over all
        // runs.
        all_ok = all_ok && c_ok && k_ok;
        carrow_times.push_back(c.seconds);
        curl_times.push_back(k.seconds);
        carrow_peak = std::max(carrow_peak, c.peak_kb);
        curl_peak = std::max(curl_peak, k.peak_kb);
    }

    // The upload: a body file of 200 MB, its line breaks left out of what is sent.
    constexpr size_t kUploadSize = 200u * 1024 * 1024;
    size_t upload_sent = 0;
    {
        // Each line is 998 bytes plus CRLF, 1000 bytes in all. Writing stops after 209,716 lines
        // (209,716,000 bytes), and upload_sent counts 209,716 × 998 = 209,296,568 body bytes.
        std::ofstream file(base + ".in_post", std::ios::binary | std::ios::trunc);
        const std::string line = std::string(998, 'u') + "\r\n";
        for (size_t written = 0; written < kUploadSize; written += line.size()) {
            file << line;
            upload_sent += line.size() - 2;
        }
    }
    // .in_post is kept this time: it is the upload body.
    for (const char* suffix : {".in", ".work", ".o", ".out"})
        ::unlink((base + suffix).c_str());
    WriteText(base + ".in", "[Params]\r\nURL=http://127.0.0.1:" + std::to_string(port) +
                                "/te/upload\r\nMethod=POST\r\nEncoding=content-type: text/plain"
                                "\r\nPostData=" +
                                base + ".in_post\r\n");
    const Run up = launcher.Start({LINTOR_BIN_DIR "/carrow", base + ".in"});
    std::ifstream answer(base + ".out");
    size_t counted = 0;
    answer >> counted;
    // The server answers with the number of bytes it received. It matches upload_sent only if
    // exactly the line breaks were left out.
    const bool up_ok = up.ok && counted == upload_sent;
    all_ok = all_ok && up_ok;
    std::printf("upload of %zu body bytes: carrow %.3f s, peak %.1f MB (target <= 32 MB) %s%s\n",
                upload_sent, up.seconds, up.peak_kb / 1024.0,
                up.peak_kb <= 32 * 1024 ? "met" : "MISSED", up_ok ? "" : " FAILED");

    // The server is stopped first, because listen_after_bind only returns after stop, and join
    // would otherwise wait forever.
    server.stop();
    listener.join();
    std::filesystem::remove_all(dir);

    const double ratio = Median(carrow_times) / Median(curl_times);
    std::printf("median wall time: carrow %.3f s, curl %.3f s\n", Median(carrow_times),
                Median(curl_times));
    std::printf("median wall ratio carrow/curl: %.2f (target <= 2.0) %s\n", ratio,
                ratio <= 2.0 ? "met" : "MISSED");
    std::printf("carrow peak resident memory: %.1f MB (target <= 32 MB) %s; curl %.1f MB\n",
                carrow_peak / 1024.0, carrow_peak <= 32 * 1024 ? "met" : "MISSED",
                curl_peak / 1024.0);
    // The exit status reflects only the correctness checks; a MISSED target still returns 0.
    return all_ok ? 0 : 1;
}
