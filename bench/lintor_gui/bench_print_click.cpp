// Time from a Print click on one row of the main window to the last byte of that document at the
// recording printer of the test services (PDF host already running, session held), next to the
// same kind of document printed by pagrin alone from a job file written by hand: the difference
// is the cost of the operation sequencer (download, job files, its waits). The runs of the two
// alternate, so a change of the machine's load falls on both. Prints both medians.
//   tests/services/run build/bench/bench_print_click [RUNS]
#include "bench/lintor_gui/BenchSupport.h"
#include "lintor/gui/frmMain.h"
#include "tests/pdfprint/BusTestSupport.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/SamplePdf.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <atomic>
#include <poll.h>
#include <sys/inotify.h>

using namespace lintor_bench;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kName = "bench_print_click";

// Watches the printer's spool from its construction for a job with these bytes, in a thread of
// its own (the window's thread is busy inside the click); the moment the job got its final name.
class SpoolWatch {
public:
    explicit SpoolWatch(std::string bytes) : bytes_(std::move(bytes)) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(fd_, PrinterSpool::Folder().c_str(), IN_MOVED_TO);
        thread_ = std::thread([this] { Run(); });
    }
    ~SpoolWatch() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    SpoolWatch(const SpoolWatch&) = delete;
    SpoolWatch& operator=(const SpoolWatch&) = delete;

    // Milliseconds from `start` to the job's arrival; negative when none came in time.
    double WaitFrom(Clock::time_point start, int timeout_ms = 60000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!seen_ && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!seen_)
            return -1;
        return std::chrono::duration<double, std::milli>(at_ - start).count();
    }

private:
    void Run() {
        alignas(inotify_event) char buffer[4096];
        while (!stop_ && !seen_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const auto now = Clock::now();
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->len == 0)
                    continue;
                const fs::path file = fs::path(PrinterSpool::Folder()) / ev->name;
                if (TestFiles::ReadAll(file) == bytes_) {
                    at_ = now;
                    seen_ = true;
                }
            }
        }
    }

    std::string bytes_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    Clock::time_point at_;
};

std::string Bytes(const char* who, int run) {
    return SamplePdf::Make(std::string("print click bench ") + who + " " +
                           std::to_string(::getpid()) + " " + std::to_string(run));
}

// pagrin alone on a job file like the one the program writes.
double PagrinOnce(const fs::path& dir, int run) {
    const auto& s = MainMod::Settings();
    const std::string bytes = Bytes("pagrin", run);
    const fs::path pdf = dir / ("alone" + std::to_string(run) + ".pdf");
    SamplePdf::WriteFile(pdf.string(), bytes);
    const fs::path job = dir / ("PAGRIN_" + std::to_string(run) + ".in");
    SamplePdf::WriteFile(
        job.string(),
        "[Params]\r\nPdfFileName=" + pdf.string() + "\r\nPrinterName=" + s.PrinterName +
            "\r\nPrinterDriver=" + s.PrinterDriver + "\r\nPrinterPort=" + s.PrinterPort +
            "\r\nCopies=1\r\nAcrobatPath=" + s.AcrobatExe + "\r\nAcrobatCloseWhenFinish=False\r\n");
    SpoolWatch watch(bytes);
    const auto start = Clock::now();
    ChildProcess pagrin = SpawnProcess({kBin + "pagrin", job.string()});
    const double ms = watch.WaitFrom(start);
    pagrin.Wait(60000);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const char* printer = std::getenv("LINTOR_TEST_PRINTER");
    if (printer == nullptr || PrinterSpool::Folder().empty() || !BusTest::HaveSessionBus()) {
        std::fprintf(stderr, "%s: run it through tests/services/run\n", kName);
        return 2;
    }
    Program program(kName);
    if (!Program::UsePrinter(printer))
        Fail(kName, std::string("printer not listed: ") + printer);

    // One document per click (and one untimed first click), told apart at the printer by bytes.
    const fs::path docs = program.Dir().Path() / "docs";
    fs::create_directories(docs);
    std::vector<SimDocument> rows;
    for (int run = 0; run <= runs; ++run) {
        SimDocument d{"L" + std::to_string(run), "l" + std::to_string(run) + ".pdf"};
        SamplePdf::WriteFile((docs / d.file).string(), Bytes("lintor", run));
        rows.push_back(d);
    }
    WriteManifest(docs, rows);
    TeSim sim(docs, program.Dir().Path());
    MainMod::Settings().Host = sim.Url();

    BusTest::StopService("acroview");
    ChildProcess host = SpawnProcess({kBin + "pdfhost"});
    if (!BusTest::WaitForService("acroview"))
        Fail(kName, "the PDF host did not come up");

    frmMain window;
    window.show();
    WaitUntil([&] { return !window.lblFileName(0)->text().isEmpty(); }, 5000);
    window.cmdClear()->click();
    window.cmdSearch()->click();
    program.NoBoxes("search");
    if (window.lvwPrintQ()->model()->rowCount() != runs + 1)
        Fail(kName, "the search did not list every document");

    auto click = [&](int row) {
        auto* selection = window.lvwPrintQ()->selectionModel();
        selection->select(window.lvwPrintQ()->model()->index(row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        SpoolWatch watch(Bytes("lintor", row));
        const auto start = Clock::now();
        window.cmdPrint()->click();
        const double returned =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        program.NoBoxes("print");
        return std::make_pair(watch.WaitFrom(start), returned);
    };

    click(0); // untimed: the first print loads what the later ones find loaded
    PagrinOnce(program.Dir().Path(), 0);
    std::vector<double> lintor, returned, alone;
    for (int run = 1; run <= runs; ++run) {
        const auto [ms, back] = click(run);
        if (ms >= 0)
            lintor.push_back(ms);
        returned.push_back(back);
        const double a = PagrinOnce(program.Dir().Path(), run);
        if (a >= 0)
            alone.push_back(a);
    }
    BusTest::StopService("acroview");
    host.Terminate();

    std::printf("print click to last byte at the printer, one copy, PDF host running "
                "(load %s)\n",
                LoadAverage().c_str());
    Report("lintor: Print click on one row", lintor);
    Report("lintor: the click returns", returned);
    Report("pagrin alone (job file by hand)", alone);
    if (!lintor.empty() && !alone.empty())
        std::printf("sequencer's own cost (difference of medians): %.1f ms\n",
                    Median(lintor) - Median(alone));
    return lintor.size() == static_cast<size_t>(runs) && alone.size() == static_cast<size_t>(runs)
               ? 0
               : 1;
}
