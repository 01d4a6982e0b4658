// The job follower's cost a document: a poll's documents submitted to the test services' CUPS
// one after another, each recorded in the journal, with the follower's look between two
// documents (as the loop takes it), until every row is printed. Prints the median and the worst
// look and the follower's whole time divided by the documents.
//   bench_follower [DOCUMENTS]   (default 50; run it through tests/services/run)
#include "lintor/core/journal/JobFollower.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "platform/Printers.h"
#include "tests/tools/SamplePdf.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Ms = std::chrono::duration<double, std::milli>;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const char* printer = std::getenv("LINTOR_TEST_PRINTER");
    if (printer == nullptr) {
        std::fprintf(stderr, "bench_follower: run it through tests/services/run\n");
        return 2;
    }
    const std::filesystem::path folder =
        std::filesystem::path("/var/tmp") / ("lintor-bench-follower-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string bytes = SamplePdf::Make("follower bench");
    std::vector<double> looks;
    double follower_ms = 0;
    int printed = 0;
    {
        SqliteJournal journal((folder / "journal.db").string());
        if (const JournalResult writable = journal.Writable(); !writable.Ok()) {
            std::fprintf(stderr, "bench_follower: %s\n", writable.why.c_str());
            return 1;
        }
        JobFollower follower(journal, [](const std::string&, bool) {});
        const auto look = [&] {
            const auto start = std::chrono::steady_clock::now();
            follower.Follow();
            const double ms = Ms(std::chrono::steady_clock::now() - start).count();
            looks.push_back(ms);
            follower_ms += ms;
        };
        for (int i = 0; i < documents; ++i) {
            JournalBegin begin;
            begin.entry.text[DocumentEntry::DocumentRef] = "TEQ/FOLLOW/" + std::to_string(i);
            begin.origin = "poll";
            begin.printer = printer;
            int64_t id = 0;
            const std::string title = "follow-" + std::to_string(i) + ".pdf";
            // Each row its own stored copy: the follower removes a printed row's copy.
            const std::string pdf = (folder / title).string();
            SamplePdf::WriteFile(pdf, bytes);
            if (!journal.Begin(begin, id).Ok() ||
                !journal.RecordStored(id, pdf, std::string(64, '0')).Ok() ||
                !journal.RecordSubmitted(id).Ok()) {
                std::fprintf(stderr, "bench_follower: the journal refused a write\n");
                return 1;
            }
            int job = 0;
            try {
                job =
                    Printers::PrintFile(printer, pdf, title, Printers::kDefaultPrintTimeout, true);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_follower: %s\n", e.what());
                return 1;
            }
            std::string why;
            if (!journal.RecordJobs(id, std::to_string(job)).Ok() ||
                !Printers::ReleaseJob(job, why)) {
                std::fprintf(stderr, "bench_follower: %s\n", why.c_str());
                return 1;
            }
            follower.Watch();
            look();
        }
        // The last documents' jobs to their end, looked at every 100 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        JournalCounts counts;
        while (std::chrono::steady_clock::now() < until) {
            journal.Counts("2000-01-01 00:00:00", counts);
            if (counts.waiting == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            look();
        }
        printed = counts.printed;
    }
    std::filesystem::remove_all(folder);
    std::vector<double> sorted = looks;
    std::sort(sorted.begin(), sorted.end());
    std::printf("job follower, %d documents (%d printed), %zu looks: median look %.2f ms, worst "
                "%.2f ms; %.2f ms a document in all\n",
                documents, printed, looks.size(), sorted[sorted.size() / 2], sorted.back(),
                follower_ms / documents);
    return printed == documents ? 0 : 1;
}
