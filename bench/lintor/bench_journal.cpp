// The print journal's cost per document: every write one document's road takes (downloading,
// stored, submitted, its print system jobs, printed), each a transaction committed with
// synchronous FULL, on the
// root folder's disk. Prints the median and the worst per document.
//   bench_journal [DOCUMENTS] [FOLDER]   (defaults: 200, a folder under /var/tmp)
#include "lintor/core/journal/SqliteJournal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // /var/tmp: a disk, where /tmp may be memory and would make the syncs free.
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::path("/var/tmp") /
                       ("lintor-bench-journal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<double> costs;
    {
        SqliteJournal journal((folder / "journal.db").string());
        std::string why;
        if (!journal.Writable(why)) {
            std::fprintf(stderr, "bench_journal: %s\n", why.c_str());
            return 1;
        }
        for (int i = 0; i < documents; ++i) {
            DocumentEntry entry;
            entry.text[DocumentEntry::DocumentRef] = "TEQ/BENCH/" + std::to_string(i);
            entry.text[DocumentEntry::ClientId] = "CLIENT" + std::to_string(i);
            const auto start = std::chrono::steady_clock::now();
            const auto id = journal.Begin(entry, "poll", "office", 1, why);
            const bool ok = id && journal.RecordStored(*id, "/spool/x.pdf", why) &&
                            journal.RecordSubmitted(*id, why) &&
                            journal.RecordJobs(*id, std::to_string(i + 1), why) &&
                            journal.Record(*id, JournalState::Printed, "", why);
            costs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (!ok) {
                std::fprintf(stderr, "bench_journal: %s\n", why.c_str());
                return 1;
            }
        }
    }
    std::filesystem::remove_all(folder);
    std::sort(costs.begin(), costs.end());
    std::printf("journal writes of one document (5 transactions, synchronous FULL, WAL), %d "
                "documents: median %.2f ms, worst %.2f ms\n",
                documents, costs[costs.size() / 2], costs.back());
    return 0;
}
