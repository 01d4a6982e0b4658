// How the window answers during a long download: a 10 ms timer of the main window runs while
// Preview downloads a 64 MB PDF from te-sim through carrow and the progress dialog; the longest
// gap between two of its ticks is the longest time the window could not paint or answer
// (target: under 100 ms). Prints every run's longest gap, how many gaps passed 50 ms, where in
// the run the longest one fell, and the download's time.
//   tests/services/run build/bench/bench_download_ticks [RUNS] [MB]
#include "bench/lintor_gui/BenchSupport.h"
#include "lintor/gui/frmMain.h"
#include "tests/tools/SamplePdf.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <time.h>

using namespace lintor_bench;

namespace {

const char* const kName = "bench_download_ticks";

// A valid one-page PDF grown to about `bytes` by a stream object that nothing refers to.
void WriteLargePdf(const fs::path& path, size_t bytes) {
    const std::string content = "BT /F1 24 Tf 72 700 Td (Large document) Tj ET\n";
    std::string padding(bytes, '\0');
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= padding.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(padding.data() + i, &v, 8);
    }
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(padding.size()) + " >>\nstream\n" + padding + "\nendstream",
    };
    const std::string pdf = SamplePdf::Assemble(objects);
    std::ofstream(path, std::ios::binary)
        .write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
}

// What the window's thread did in a gap: processor time it used, time it was ready to run but
// waited for a processor (a busy machine), and how often it gave the processor up itself. A gap
// mostly of processor time is the thread's own work; mostly of run-queue time, the machine's
// load; neither, a wait in a system call (a file, a lock).
struct ThreadUse {
    double cpu_ms = 0;
    double runq_ms = 0;
    long waits = 0;

    static ThreadUse Now() {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        rusage ru{};
        ::getrusage(RUSAGE_THREAD, &ru);
        // The kernel's scheduler figures: run time, run-queue wait (ns), time slices.
        std::ifstream stat("/proc/thread-self/schedstat");
        double run_ns = 0, wait_ns = 0;
        stat >> run_ns >> wait_ns;
        return {static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6,
                wait_ns / 1e6, ru.ru_nvcsw};
    }
    ThreadUse operator-(const ThreadUse& o) const {
        return {cpu_ms - o.cpu_ms, runq_ms - o.runq_ms, waits - o.waits};
    }
};

struct Ticks {
    double longest_ms = 0;
    double longest_at_ms = 0; // when the longest gap ended, from the click
    ThreadUse longest_use;    // the thread's use of the longest gap
    int over_50 = 0;
    int count = 0;
    double run_ms = 0;

    void Gap(double gap_ms, double at_ms, const ThreadUse& use) {
        if (gap_ms > longest_ms) {
            longest_ms = gap_ms;
            longest_at_ms = at_ms;
            longest_use = use;
        }
        over_50 += gap_ms > 50;
    }
};

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int mb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
    Program program(kName);

    const fs::path docs = program.Dir().Path() / "docs";
    fs::create_directories(docs);
    WriteLargePdf(docs / "large.pdf", static_cast<size_t>(mb) * 1024 * 1024);
    const uintmax_t size = fs::file_size(docs / "large.pdf");
    WriteManifest(docs, {SimDocument{"BIG", "large.pdf"}});
    TeSim sim(docs, program.Dir().Path());
    MainMod::Settings().Host = sim.Url();

    frmMain window;
    std::string viewed;
    window.start_viewer = [&](const std::string&, const std::string& file) { viewed = file; };
    window.show();
    WaitUntil([&] { return !window.lblFileName(0)->text().isEmpty(); }, 5000);
    window.cmdClear()->click();
    window.cmdSearch()->click(); // logs in: the runs below only download
    program.NoBoxes("search");
    if (window.lvwPrintQ()->model()->rowCount() != 1)
        Fail(kName, "the search did not list the document");
    window.lvwPrintQ()->selectionModel()->select(window.lvwPrintQ()->model()->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);

    std::printf("window's 10 ms timer during Preview of a %.1f MB document (load %s)\n",
                static_cast<double>(size) / (1024.0 * 1024.0), LoadAverage().c_str());
    // In the longest gap: the window thread's processor time, its time in the run queue and
    // how often it waited of itself (ThreadUse).
    std::printf("run  longest_gap_ms  at_ms  cpu_ms  runq_ms  waits  gaps_over_50ms  ticks  "
                "download_ms\n");
    std::vector<double> longest;
    bool ok = true;
    for (int run = 1; run <= runs; ++run) {
        Ticks t;
        QElapsedTimer clock;
        QTimer timer(&window);
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        qint64 last = 0;
        ThreadUse last_use;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const ThreadUse use = ThreadUse::Now();
            t.Gap(static_cast<double>(now - last) / 1e6, static_cast<double>(now) / 1e6,
                  use - last_use);
            ++t.count;
            last = now;
            last_use = use;
        });
        viewed.clear();
        last_use = ThreadUse::Now();
        clock.start();
        timer.start();
        window.cmdPreview()->click();
        // The click has returned: its last stretch counts as a gap too.
        const qint64 end = clock.nsecsElapsed();
        timer.stop();
        t.Gap(static_cast<double>(end - last) / 1e6, static_cast<double>(end) / 1e6,
              ThreadUse::Now() - last_use);
        t.run_ms = static_cast<double>(end) / 1e6;
        program.NoBoxes("preview");
        if (viewed.empty() || fs::file_size(viewed) != size) {
            std::fprintf(stderr, "run %d: the document did not arrive whole\n", run);
            ok = false;
        }
        std::printf("%3d  %14.1f  %5.0f  %6.1f  %7.1f  %5ld  %14d  %5d  %11.1f\n", run,
                    t.longest_ms, t.longest_at_ms, t.longest_use.cpu_ms, t.longest_use.runq_ms,
                    t.longest_use.waits, t.over_50, t.count, t.run_ms);
        longest.push_back(t.longest_ms);
    }
    std::sort(longest.begin(), longest.end());
    std::printf("longest gap between two ticks: median %.1f ms, worst %.1f ms (target < 100 ms)\n",
                Median(longest), longest.back());
    return ok ? 0 : 1;
}
