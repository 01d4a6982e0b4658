// Time from starting pagrin on a one-copy job to the last byte of the job arriving at the
// recording printer of the test services: with the PDF host already running, and with pagrin
// having to start it. Prints the median, the fastest and the slowest run of each.
//
//   tests/services/run build/bench/pagrin_bench [RUNS]
#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "tests/pdfprint/BusTestSupport.h"
#include "tests/tools/PrinterSpool.h"
#include "tests/tools/SamplePdf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPagrin = std::string(LINTOR_BIN_DIR) + "/pagrin";
const std::string kPdfHost = std::string(LINTOR_BIN_DIR) + "/pdfhost";

// One print: milliseconds from the start of pagrin until the job with these bytes is complete
// at the printer (the printer gives a job its final name once the last byte is in); negative
// when it failed.
double PrintOnce(const fs::path& dir, const std::string& printer, int run, bool host_running) {
    const std::string bytes =
        SamplePdf::Make("pagrin bench " + std::to_string(::getpid()) + " " +
                        (host_running ? "warm " : "cold ") + std::to_string(run));
    const fs::path pdf = dir / ("prt" + std::to_string(run) + ".pdf");
    SamplePdf::WriteFile(pdf.string(), bytes);
    const fs::path job = dir / ("PAGRIN_" + std::to_string(run) + ".in");
    const std::string ini =
        "[Params]\r\nPdfFileName=" + pdf.string() + "\r\nPrinterName=" + printer +
        "\r\nPrinterDriver=cups\r\nPrinterPort=socket://127.0.0.1\r\nCopies=1\r\n"
        "AcrobatPath=" +
        kPdfHost + "\r\nAcrobatCloseWhenFinish=False\r\n";
    SamplePdf::WriteFile(job.string(), ini);

    const int watch_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch_fd, PrinterSpool::Folder().c_str(), IN_MOVED_TO);
    const auto start = Clock::now();
    ChildProcess pagrin = SpawnProcess({kPagrin, job.string()});
    double ms = -1;
    const auto deadline = start + std::chrono::seconds(60);
    alignas(inotify_event) char buffer[4096];
    while (ms < 0 && Clock::now() < deadline) {
        pollfd p{watch_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const auto seen = Clock::now();
        const ssize_t n = ::read(watch_fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->len == 0)
                continue;
            const fs::path file = fs::path(PrinterSpool::Folder()) / ev->name;
            if (TestFiles::ReadAll(file) == bytes)
                ms = std::chrono::duration<double, std::milli>(seen - start).count();
        }
    }
    ::close(watch_fd);
    pagrin.Wait(60000);
    const std::string status = MInfIniFileIO::ReadIniFile(
        (dir / ("PAGRIN_" + std::to_string(run) + ".work")).string(), "Params", "Status");
    if (status != "FINISH") {
        std::fprintf(stderr, "run %d: pagrin reported %s\n", run, status.c_str());
        return -1;
    }
    return ms;
}

void Report(const char* what, std::vector<double> times) {
    if (times.empty()) {
        std::printf("%-36s no successful run\n", what);
        return;
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%-36s median %8.1f ms   min %8.1f ms   max %8.1f ms   (%zu runs)\n", what, median,
                times.front(), times.back(), n);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const char* printer = std::getenv("LINTOR_TEST_PRINTER");
    BusTest::EnsureApp();
    if (!printer || PrinterSpool::Folder().empty() || !BusTest::HaveSessionBus()) {
        std::fprintf(stderr, "pagrin_bench: run it through tests/services/run\n");
        return 2;
    }
    TestFiles::TempDir dir;
    BusTest::StopService("acroview");

    // The host not running: pagrin starts it; it is closed again after each run.
    std::vector<double> cold;
    for (int i = 0; i < runs; ++i) {
        const double ms = PrintOnce(dir.Path(), printer, i, false);
        if (ms >= 0)
            cold.push_back(ms);
        BusTest::StopService("acroview");
    }

    // The host already running: started once, used by every run.
    ChildProcess host = SpawnProcess({kPdfHost});
    if (!BusTest::WaitForService("acroview")) {
        std::fprintf(stderr, "pagrin_bench: the host did not come up\n");
        host.Terminate();
        return 1;
    }
    std::vector<double> warm;
    PrintOnce(dir.Path(), printer, 1000, true); // one untimed run first
    for (int i = 0; i < runs; ++i) {
        const double ms = PrintOnce(dir.Path(), printer, 1001 + i, true);
        if (ms >= 0)
            warm.push_back(ms);
    }
    BusTest::StopService("acroview");
    host.Terminate();

    std::printf("pagrin: start to last byte at the printer, one copy\n");
    Report("host already running", warm);
    Report("host not running (pagrin starts it)", cold);
    return cold.size() == static_cast<size_t>(runs) && warm.size() == static_cast<size_t>(runs) ? 0
                                                                                                : 1;
}
