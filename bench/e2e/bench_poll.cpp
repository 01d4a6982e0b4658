// One unattended poll that prints ten documents, end to end: te-sim with ten Ready documents, the
// real lintor with the auto-print loop on, carrow, pagrin, the PDF host (already serving) and a
// CUPS queue feeding a recording printer. Prints, per run and as medians: lintor's start to the
// last byte at the printer, and the poll itself: from the TE's first ListDocuments request to the
// last byte (the TE's request count is watched through its control endpoint).
//   bench_poll [runs]
#include "tests/e2e/AutoPrintRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The number of requests the TE has answered, from its status text ("requests: N").
long Requests(const tesim_test::TeSim& te) {
    const std::string status = tesim_test::Get(te.Base(), "/control").body;
    const size_t at = status.find("requests: ");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 10);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    constexpr int kDocuments = 10;
    std::vector<double> whole, poll;
    for (int run = 1; run <= runs; ++run) {
        e2e::RunOptions options;
        options.ready = kDocuments;
        e2e::AutoPrintRun arrangement(options);
        if (!arrangement.SetupError().empty()) {
            std::fprintf(stderr, "bench_poll: %s\n", arrangement.SetupError().c_str());
            return 1;
        }
        const Clock::time_point start = Clock::now();
        if (!arrangement.StartLintor()) {
            std::fprintf(stderr, "bench_poll: lintor did not start\n");
            return 1;
        }
        // The poll begins with the search: the login is the first request, the search the second.
        Clock::time_point search_seen{};
        const bool done = e2e::WaitUntil(
            [&] {
                if (search_seen == Clock::time_point{} && Requests(arrangement.Te()) >= 2)
                    search_seen = Clock::now();
                return arrangement.TotalJobs() >= kDocuments;
            },
            std::chrono::seconds(180));
        const Clock::time_point end = Clock::now();
        arrangement.StopLintor();
        if (!done) {
            std::fprintf(stderr, "bench_poll: only %d of %d documents printed\n%s\n",
                         arrangement.TotalJobs(), kDocuments, arrangement.LogText().c_str());
            return 1;
        }
        whole.push_back(std::chrono::duration<double>(end - start).count());
        poll.push_back(std::chrono::duration<double>(end - search_seen).count());
        std::printf("run %d: start to last byte %.2f s, poll (search to last byte) %.2f s\n", run,
                    whole.back(), poll.back());
    }
    std::printf("median of %d runs: start to last byte %.2f s; one poll printing %d documents "
                "%.2f s (%.0f ms a document)\n",
                runs, Median(whole), kDocuments, Median(poll), 1000 * Median(poll) / kDocuments);
    return 0;
}
