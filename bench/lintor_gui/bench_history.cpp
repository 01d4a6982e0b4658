// Filling the Print History window's list with 10,000 journal rows beside filling the result list
// with 10,000 documents, in the same run: for the history, the journal's query (an open journal
// file, newest first), the model's reset and the cells of the first screenful asked for as a
// paint asks for them; for the result list, the reset and its first screenful.
//   build/bench/bench_history [RUNS] [ROWS] [FOLDER]   (defaults: 15, 10000, a temporary folder)
#include "bench/lintor_gui/BenchSupport.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "lintor/gui/HistoryModel.h"
#include "lintor/gui/ResultListModel.h"

using namespace lintor_bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kName = "bench_history";
// The rows a list window shows at once.
constexpr int kScreenful = 40;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The texts a paint of the first screenful asks for; their length, so none is left unmade.
size_t PaintScreenful(const QAbstractItemModel& model) {
    size_t chars = 0;
    const int rows = std::min(kScreenful, model.rowCount());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            chars += static_cast<size_t>(model.index(r, c).data().toString().size());
    return chars;
}

DocumentEntry Entry(int n) {
    const std::string number = std::to_string(n);
    DocumentEntry entry;
    entry.text[DocumentEntry::DocumentRef] = "TEQ/INT-00417/2026/11/22/" + number;
    entry.text[DocumentEntry::DocumentType] = "Cover Note";
    entry.text[DocumentEntry::UserId] = "CLERK";
    entry.text[DocumentEntry::ProductId] = "PROD" + number;
    entry.text[DocumentEntry::SupplierRef] = "POL/" + number;
    entry.text[DocumentEntry::ClientId] = "C" + number;
    entry.text[DocumentEntry::Status] = "D";
    entry.queued_on = DateTime::FromParts(2026, 11, 22, 10, 0, n % 60);
    entry.downloaded_on = DateTime::FromParts(2026, 11, 22, 11, 0, n % 60);
    return entry;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    TestFiles::TempDir temp;
    const std::string folder = argc > 3 ? std::string(argv[3]) : temp.Path().string();

    // The journal as a month of an office's printing leaves it: mostly printed, some failed.
    std::vector<DocumentEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    {
        SqliteJournal writer(folder + "/journal.db");
        std::string why;
        for (int n = 1; n <= count; ++n) {
            entries.push_back(Entry(n));
            const auto id = writer.Begin(entries.back(), "poll", "Office_Laser", 1, why);
            const bool failed = n % 50 == 0;
            if (!id || !writer.Record(*id, failed ? JournalState::Failed : JournalState::Printed,
                                      failed ? "media-empty" : "", why))
                Fail(kName, why);
        }
    }
    const DocumentList documents(std::move(entries));

    SqliteJournal journal(folder + "/journal.db");
    journal.History({std::nullopt, "", 1}); // opened, as the window's journal is
    HistoryModel history;
    ResultListModel results;
    std::vector<double> history_ms, query_ms, fill_ms, results_ms;
    size_t chars = 0;
    for (int run = 0; run <= runs; ++run) {
        history.SetRows({});
        results.Clear();
        const auto history_start = Clock::now();
        std::vector<JournalRow> rows = journal.History({});
        const double query = MsSince(history_start);
        const auto fill_start = Clock::now();
        history.SetRows(std::move(rows));
        chars += PaintScreenful(history);
        const double fill = MsSince(fill_start);
        const double history_fill = MsSince(history_start);

        const auto results_start = Clock::now();
        results.SetDocuments(documents);
        chars += PaintScreenful(results);
        const double results_fill = MsSince(results_start);
        if (history.rowCount() != count || results.rowCount() != count)
            Fail(kName, "the lists hold " + std::to_string(history.rowCount()) + " and " +
                            std::to_string(results.rowCount()) + " rows");
        if (run > 0) { // the first run warms the caches
            history_ms.push_back(history_fill);
            query_ms.push_back(query);
            fill_ms.push_back(fill);
            results_ms.push_back(results_fill);
        }
    }
    std::printf("history and result list with %d rows each (load %s; %zu characters shown)\n",
                count, LoadAverage().c_str(), chars);
    Report("history: query + fill + first screenful", history_ms);
    Report("  the journal's query", query_ms);
    Report("  the model's fill + first screenful", fill_ms);
    Report("result list: fill + first screenful", results_ms);
    std::printf("median of %d rows: history %.1f ms (query %.1f ms, model %.2f ms), result list "
                "%.2f ms\n",
                count, Median(history_ms), Median(query_ms), Median(fill_ms), Median(results_ms));
    return 0;
}
