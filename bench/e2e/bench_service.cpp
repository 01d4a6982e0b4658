// The print station's costs, each beside its comparison in the same run:
//  - one poll printing 30 documents: `lintor --service` against the windowed lintor (both on the
//    run's session bus, where the PDF host already serves), and against the floor, a shell loop
//    of curl and lp that logs in, lists and prints the same documents on the same queue: the
//    time from the start to the first request, and the cost per document (from the search to
//    the last byte at the printer, divided by the documents);
//  - idling: the service's and the window's CPU time and peak memory over IDLE seconds of ticks
//    with no poll due, and the CPU time that makes per idle hour;
//  - with BEFORE, the folder of an earlier build's programs (lintor, carrow, pagrin, pdfhost):
//    the same poll by this build's service and that one's, taking turns, ROUNDS times each.
//   bench_service [IDLE_SECONDS [BEFORE [ROUNDS]]]   (default 60, none, 3)
#include "tests/e2e/AutoPrintRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDocuments = 30;

long Requests(const tesim_test::TeSim& te) {
    const std::string status = tesim_test::Get(te.Base(), "/control").body;
    const size_t at = status.find("requests: ");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 10);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct PollFigures {
    bool ok = false;
    double first_request = 0; // start to the TE's first request
    double per_document = 0;  // search to the last byte, per document
    double whole = 0;         // start to the last byte
};

// Waits for the run's documents at the printer, noting the first request and the search (the
// second request).
PollFigures Watch(e2e::AutoPrintRun& run, Clock::time_point start) {
    PollFigures f;
    Clock::time_point first{}, search{};
    f.ok = e2e::WaitUntil(
        [&] {
            const long requests = Requests(run.Te());
            if (first == Clock::time_point{} && requests >= 1)
                first = Clock::now();
            if (search == Clock::time_point{} && requests >= 2)
                search = Clock::now();
            return run.TotalJobs() >= kDocuments;
        },
        std::chrono::seconds(300));
    const Clock::time_point end = Clock::now();
    f.first_request = Seconds(first - start);
    f.per_document = Seconds(end - search) / kDocuments;
    f.whole = Seconds(end - start);
    return f;
}

std::unique_ptr<e2e::AutoPrintRun> Arrange(const std::string& programs = "") {
    e2e::RunOptions options;
    options.ready = kDocuments;
    options.programs = programs;
    auto run = std::make_unique<e2e::AutoPrintRun>(options);
    if (!run->SetupError().empty()) {
        std::fprintf(stderr, "bench_service: %s\n", run->SetupError().c_str());
        std::exit(1);
    }
    return run;
}

PollFigures Lintor(bool service, const std::string& programs = "") {
    auto run = Arrange(programs);
    const Clock::time_point start = Clock::now();
    if (!(service ? run->StartService(true) : run->StartLintor()))
        return {};
    PollFigures f = Watch(*run, start);
    run->StopLintor();
    return f;
}

// The floor: what the loop does, as a shell script of curl and lp.
const char* const kShellLoop = R"(set -eu
url=$1 queue=$2 dir=$3
post() { curl -s -H 'content-type: text/plain' --data-binary "$1" "$url"; }
head='<?xml version="1.0"?><RequestTransaction Version="1.0">'
login=$(post "$head<Application>Authentication</Application><Action>Login</Action><Data><SystemLoginType>I</SystemLoginType><SystemLoginId>demo</SystemLoginId><SystemLoginPassword>demo</SystemLoginPassword><SystemName>Rorivuru</SystemName><SystemVersion/><SystemUserId>DEMO</SystemUserId></Data></RequestTransaction>")
sid=$(printf '%s' "$login" | sed -n 's:.*<SessionId>\([^<]*\)</SessionId>.*:\1:p')
list=$(post "$head<Application>System</Application><Action>ListDocuments</Action><Phase>beginX</Phase><SessionId>$sid</SessionId><Data><DocumentRef/><DocumentEntry><Status>R</Status></DocumentEntry></Data></RequestTransaction>")
n=0
for ref in $(printf '%s' "$list" | grep -o '<DocumentRef>[^<]*</DocumentRef>' | sed 's:</*DocumentRef>::g'); do
    n=$((n + 1))
    post "$head<Application>System</Application><Action>GetDocument</Action><Phase>beginX</Phase><SessionId>$sid</SessionId><Data><DocumentRef>$ref</DocumentRef><DocumentEntry/></Data></RequestTransaction>" >"$dir/$n.pdf"
    lp -d "$queue" "$dir/$n.pdf" >/dev/null
done
)";

PollFigures ShellLoop() {
    auto run = Arrange();
    char folder[] = "/tmp/lintor-shell-loop.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return {};
    const std::string script = std::string(folder) + "/loop.sh";
    std::ofstream(script) << kShellLoop;
    const Clock::time_point start = Clock::now();
    ChildProcess loop = SpawnProcess({"/bin/bash", script, run->Te().Url(), run->Queue(), folder},
                                     SpawnOptions{.error_file = std::string(folder) + "/err"});
    PollFigures f = Watch(*run, start);
    loop.Wait(10000);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return f;
}

struct IdleFigures {
    double cpu_seconds = 0;
    long peak_kb = 0;
};

// CPU time (user + system, in seconds) and peak resident memory of a process.
IdleFigures Usage(pid_t pid) {
    IdleFigures u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::vector<std::string> all;
        while (fields >> field)
            all.push_back(field);
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (all.size() > 13)
            u.cpu_seconds = (std::atof(all[11].c_str()) + std::atof(all[12].c_str())) /
                            static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            u.peak_kb = std::atol(line.c_str() + 6);
    return u;
}

IdleFigures Idle(bool service, int seconds) {
    e2e::RunOptions options;
    options.ready = 0;
    e2e::AutoPrintRun run(options);
    if (!run.SetupError().empty())
        return {};
    run.SetSetting("PollPeriod", "600");
    if (!(service ? run.StartService(true) : run.StartLintor()))
        return {};
    // Settled once its log file is there and the loop has started.
    e2e::WaitUntil([&] { return run.LogText().find("*** STARTED") != std::string::npos; },
                   std::chrono::seconds(30));
    const IdleFigures before = Usage(run.LintorPid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    IdleFigures after = Usage(run.LintorPid());
    after.cpu_seconds -= before.cpu_seconds;
    run.StopLintor();
    return after;
}

} // namespace

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// This build's service beside an earlier build's, taking turns, so that both see the same load.
int BeforeAndNow(const std::string& before, int rounds) {
    std::vector<double> now_ms, before_ms;
    for (int round = 0; round < rounds; ++round) {
        const PollFigures earlier = Lintor(true, before);
        const PollFigures current = Lintor(true);
        if (!earlier.ok || !current.ok) {
            std::fprintf(stderr, "bench_service: a run did not print its %d documents\n",
                         kDocuments);
            return 1;
        }
        before_ms.push_back(1000 * earlier.per_document);
        now_ms.push_back(1000 * current.per_document);
        std::printf("round %d: before %.0f ms a document, now %.0f ms\n", round + 1,
                    before_ms.back(), now_ms.back());
    }
    std::printf("service, one poll of %d documents: before %.0f ms a document, now %.0f ms "
                "(medians of %d); now/before %.2f\n",
                kDocuments, Median(before_ms), Median(now_ms), rounds,
                Median(now_ms) / Median(before_ms));
    return 0;
}

int main(int argc, char** argv) {
    const int idle = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    if (argc > 2)
        return BeforeAndNow(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    const PollFigures window = Lintor(false);
    const PollFigures station = Lintor(true);
    const PollFigures floor = ShellLoop();
    if (!window.ok || !station.ok || !floor.ok) {
        std::fprintf(stderr, "bench_service: a run did not print its %d documents\n", kDocuments);
        return 1;
    }
    for (const auto& [name, f] : {std::pair<const char*, PollFigures>{"window", window},
                                  {"service", station},
                                  {"shell loop", floor}})
        std::printf("%-10s: start to first request %.2f s, %.0f ms a document, start to the last "
                    "of %d at the printer %.2f s\n",
                    name, f.first_request, 1000 * f.per_document, kDocuments, f.whole);
    const IdleFigures idle_window = Idle(false, idle);
    const IdleFigures idle_service = Idle(true, idle);
    for (const auto& [name, u] :
         {std::pair<const char*, IdleFigures>{"window", idle_window}, {"service", idle_service}})
        std::printf("%-10s idle %d s: CPU %.2f s (%.1f s an hour), peak memory %.1f MB\n", name,
                    idle, u.cpu_seconds, u.cpu_seconds * 3600 / idle, u.peak_kb / 1024.0);
    std::printf("service/window per document: %.2f; service/shell loop per document: %.2f; "
                "first request %.2f s beyond the shell loop's\n",
                station.per_document / window.per_document,
                station.per_document / floor.per_document,
                station.first_request - floor.first_request);
    std::printf("service idle: %.2f s CPU an hour (window %.2f s), peak %.1f MB (window %.1f MB)\n",
                idle_service.cpu_seconds * 3600 / idle, idle_window.cpu_seconds * 3600 / idle,
                idle_service.peak_kb / 1024.0, idle_window.peak_kb / 1024.0);
    return 0;
}
