// The shared journal's claim before a download: the cost per document of a claim that wins (a
// new document) and of one that another station holds, each a round trip to the PostgreSQL
// server of the test services (a Unix socket). Prints the median and the worst of each.
//   bench_claims [DOCUMENTS]   (default 200; run inside tests/services/run)
#include "lintor/core/journal/PgJournal.h"
#include "tests/tools/PrivatePostgres.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Figures {
    double median = 0;
    double worst = 0;
};

// Times `claim` once a document; false from it ends the run.
bool Measure(int documents, const std::function<bool(int)>& claim, Figures& figures) {
    std::vector<double> costs;
    for (int i = 0; i < documents; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!claim(i))
            return false;
        costs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(costs.begin(), costs.end());
    figures = {costs[costs.size() / 2], costs.back()};
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::string why;
    const std::string database = PrivatePostgres::FreshDatabase(why);
    if (database.empty()) {
        std::fprintf(stderr, "bench_claims: %s\n", why.c_str());
        return 1;
    }
    PgJournal first(database, "", "station-1", 300);
    PgJournal second(database, "", "station-2", 300);
    if (!first.Writable(why) || !second.Writable(why)) {
        std::fprintf(stderr, "bench_claims: %s\n", why.c_str());
        return 1;
    }
    const auto ref = [](int i) { return "TEQ/BENCH/" + std::to_string(i); };
    Figures won, taken;
    const bool ok =
        Measure(
            documents, [&](int i) { return first.Claim(ref(i), why).result == DocumentClaim::Won; },
            won) &&
        Measure(
            documents,
            [&](int i) { return second.Claim(ref(i), why).result == DocumentClaim::Taken; }, taken);
    if (!ok) {
        std::fprintf(stderr, "bench_claims: a claim did not end as it should: %s\n", why.c_str());
        return 1;
    }
    std::printf("claims of %d documents on PostgreSQL (Unix socket): won median %.2f ms, worst "
                "%.2f ms; held by another station median %.2f ms, worst %.2f ms\n",
                documents, won.median, won.worst, taken.median, taken.worst);
    return 0;
}
