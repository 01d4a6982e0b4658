// Filling the main window's result list with the 10,000 rows of a search (te-sim's sample set
// through carrow): the time from handing the list to the window's model until the list has been
// laid out and painted (target: under 300 ms), and, for scale, the whole Search click.
//   build/bench/bench_result_list [RUNS] [ENTRIES]
#include "bench/lintor_gui/BenchSupport.h"
#include "lintor/core/CDocument.h"
#include "lintor/gui/ResultListModel.h"
#include "lintor/gui/frmMain.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

using namespace lintor_bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kName = "bench_result_list";

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int entries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    Program program(kName);

    // te-sim's own sample set: the entries share 10 PDF files.
    const fs::path docs = program.Dir().Path() / "docs";
    ChildProcess gen = SpawnProcess({kBin + "te-sim", "--generate", docs.string(), "--count",
                                     std::to_string(entries), "--files", "10"},
                                    SpawnOptions{.detached = true});
    gen.Wait();
    if (!fs::exists(docs / "manifest.tsv"))
        Fail(kName, "te-sim --generate made no manifest");
    TeSim sim(docs, program.Dir().Path());
    MainMod::Settings().Host = sim.Url();

    frmMain window;
    window.show();
    WaitUntil([&] { return !window.lblFileName(0)->text().isEmpty(); }, 5000);
    window.cmdClear()->click();
    QTreeView* list = window.lvwPrintQ();
    ResultListModel* model = window.Results();

    std::vector<double> clicks, fills;
    for (int run = 0; run <= runs; ++run) {
        const auto start = Clock::now();
        window.cmdSearch()->click();
        const double click = MsSince(start);
        program.NoBoxes("search");
        if (model->rowCount() != entries)
            Fail(kName, "the search listed " + std::to_string(model->rowCount()) + " rows");
        const DocumentList documents = CDocument::Instance().DocumentArray();

        // The fill alone, as the search command does it, up to the painted list.
        model->Clear();
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        const auto fill_start = Clock::now();
        model->SetDocuments(documents);
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        const double fill = MsSince(fill_start);
        if (list->verticalScrollBar()->maximum() <= 0)
            Fail(kName, "the list was not laid out");
        if (run > 0) { // the first run logs in
            clicks.push_back(click);
            fills.push_back(fill);
        }
    }
    std::printf("result list with %d search results (load %s)\n", entries, LoadAverage().c_str());
    Report("fill: model to painted list", fills);
    Report("Search click (transfer, parse, fill)", clicks);
    std::printf("median fill %.1f ms (target < 300 ms)\n", Median(fills));
    return 0;
}
