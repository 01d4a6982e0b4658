// Several print stations of one office on one TE account: te-sim with 100 Ready documents, and
// `lintor --service` stations on root folders of their own printing to one shared CUPS queue
// (the office's printer) that feeds the recording printer. Measured: from the start of the first
// station to the moment the last byte of the last document has reached the recording printer
// (its job file is complete). Three arrangements take turns in every round, so that each sees
// much the same load: one station and three stations on a fresh database of the shared journal (the
// test services' PostgreSQL server), and one station on its own SQLite journal. Every run checks
// that each document was printed exactly once, and fails otherwise.
//   bench_stations [ROUNDS]   (default 3; run inside tests/services/run)
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tools/PrivatePostgres.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDocuments = 100;
const std::vector<std::string> kNames = {"north", "south", "west"};

struct Arrangement {
    const char* label;
    int stations;
    bool shared; // the PostgreSQL journal; else each station's own journal.db
};

const Arrangement kArrangements[] = {
    {"1 station,  shared journal", 1, true},
    {"3 stations, shared journal", 3, true},
    {"1 station,  SQLite journal", 1, false},
};

// Thrown, so that the run's stations, te-sim, queue and printer are ended on the way out.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct Outcome {
    double seconds = 0;          // the start to the last byte of the last document
    double first = 0;            // the start to the last byte of the first
    std::vector<int> printed_by; // documents each station printed, from its log
};

// One run of an arrangement; fails, saying why, when a document was not printed exactly once.
Outcome RunOnce(const Arrangement& arrangement) {
    e2e::RunOptions options;
    options.ready = kDocuments;
    options.host_running = false; // each station starts its own bus, and pagrin a PDF host there
    e2e::AutoPrintRun run(options);
    if (!run.SetupError().empty())
        Fail(run.SetupError());
    std::string conninfo;
    if (arrangement.shared) {
        std::string why;
        conninfo = PrivatePostgres::FreshDatabase(why);
        if (conninfo.empty())
            Fail(why);
    }
    const std::vector<std::string> names(kNames.begin(), kNames.begin() + arrangement.stations);
    for (const std::string& name : names) {
        std::vector<std::pair<std::string, std::string>> settings;
        if (arrangement.shared)
            settings = {{"JournalUrl", conninfo}, {"StationName", name}, {"ClaimLease", "300"}};
        run.AddStation(name, settings);
    }
    const auto logs = [&] {
        std::string text;
        for (const std::string& name : names)
            text += "--- " + name + "\n" + run.StationLogText(name);
        return text;
    };

    const Clock::time_point start = Clock::now();
    for (const std::string& name : names)
        if (!run.StartStation(name))
            Fail("station " + name + " did not start");
    Clock::time_point first{};
    const bool done = e2e::WaitUntil(
        [&] {
            const int jobs = run.TotalJobs();
            if (first == Clock::time_point{} && jobs >= 1)
                first = Clock::now();
            return jobs >= kDocuments;
        },
        std::chrono::seconds(300));
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.first = std::chrono::duration<double>(first - start).count();
    if (!done)
        Fail(std::string(arrangement.label) + ": only " + std::to_string(run.TotalJobs()) + " of " +
             std::to_string(kDocuments) + " documents printed\n" + logs());

    // Time for a second print of anything to show before the count.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string wrong;
    for (const e2e::QueuedDocument& doc : run.ReadyDocuments())
        if (const int n = run.PrintedCount(doc.bytes); n != 1)
            wrong += "  " + doc.ref + " printed " + std::to_string(n) + " times\n";
    if (run.TotalJobs() != kDocuments)
        wrong += "  " + std::to_string(run.TotalJobs()) + " jobs at the printer\n";
    for (const std::string& ref : run.TeRefsWithStatus("R"))
        wrong += "  " + ref + " still Ready at the TE\n";
    int printing = 0;
    for (const std::string& name : names) {
        outcome.printed_by.push_back(Count(run.StationLogText(name), " - Printing document "));
        printing += outcome.printed_by.back();
    }
    if (printing != kDocuments)
        wrong += "  the stations' logs say " + std::to_string(printing) + " prints\n";
    if (!wrong.empty())
        Fail(std::string(arrangement.label) + ": not each document printed exactly once:\n" +
             wrong + logs());
    for (const std::string& name : names)
        if (const int status = run.StopStation(name); status != 0)
            Fail("station " + name + " ended with " + std::to_string(status));
    return outcome;
}

// CPU time (user and system) of this program's ended children and of the children they waited
// for: the run's stations with their handlers and their PDF hosts, te-sim, the recording printer.
double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread Of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// ROUNDS rounds of the three arrangements, then the figures.
int Run(int rounds) {
    std::vector<std::vector<double>> seconds(std::size(kArrangements));
    std::vector<std::vector<double>> first(std::size(kArrangements));
    std::vector<std::vector<double>> cpu(std::size(kArrangements));
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d:", round);
        for (size_t a = 0; a < std::size(kArrangements); ++a) {
            const double cpu_before = ChildrenCpuSeconds();
            const Outcome outcome = RunOnce(kArrangements[a]);
            seconds[a].push_back(outcome.seconds);
            first[a].push_back(outcome.first);
            cpu[a].push_back(ChildrenCpuSeconds() - cpu_before);
            std::printf("%s %s %.2f s, CPU %.1f s", a == 0 ? "" : ";", kArrangements[a].label,
                        outcome.seconds, cpu[a].back());
            if (outcome.printed_by.size() > 1) {
                std::printf(" (printed");
                for (size_t s = 0; s < outcome.printed_by.size(); ++s)
                    std::printf(" %s %d", kNames[s].c_str(), outcome.printed_by[s]);
                std::printf(")");
            }
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("%d Ready documents, each printed once, on one shared CUPS queue: from the "
                "stations' start to the last byte of the last document at the printer, medians of "
                "%d (min-max); the first document's last byte; the whole divided by %d; the CPU "
                "time of the run's processes (not CUPS's, not PostgreSQL's) a document:\n",
                kDocuments, rounds, kDocuments);
    for (size_t a = 0; a < std::size(kArrangements); ++a) {
        const Spread s = Of(seconds[a]);
        std::printf("  %s: %.2f s (%.2f-%.2f), first after %.2f s, %.0f ms a document, CPU %.0f "
                    "ms a document\n",
                    kArrangements[a].label, s.median, s.min, s.max, Of(first[a]).median,
                    1000 * s.median / kDocuments, 1000 * Of(cpu[a]).median / kDocuments);
    }
    // Each round's own ratio: its runs follow one another, so they see much the same load.
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
        ratios.push_back(seconds[0][round] / seconds[1][round]);
    const Spread ratio = Of(ratios);
    std::printf("  speed-up of 3 stations over 1 (shared journal), each round's: median %.2f x "
                "(%.2f-%.2f)\n",
                ratio.median, ratio.min, ratio.max);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "\nbench_stations: %s\n", e.what());
        return 1;
    }
}
