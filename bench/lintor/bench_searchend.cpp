// SearchEnd on a ListDocuments response of 10,000 entries (about 8 MB), made by the TE simulator
// and fetched by carrow, timed in process; next to `xmllint --noout` on the same response file.
// Prints every run, both medians, their ratio and SearchEnd's peak memory above the resident
// size it started from. Targets: ratio <= 2.0, peak <= 10 x the response's size.
//   bench_searchend [runs] [entries]
#include "common/MInfCommon.h"
#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "lintor/core/CDocument.h"
#include "lintor/core/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Folder of the built programs, with a trailing slash: te-sim is started from it, and it is also
// the root folder the settings below give CDocument.
const std::string kBin = std::string(LINTOR_BIN_DIR) + "/";

// Prints the reason and ends the whole process with status 1, so callers never need a return path
// after a failure.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_searchend: %s\n", what.c_str());
    std::exit(1);
}

// A value in kB of /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
    // Reads the status file line by line; the first line starting with "key:" is parsed by atol,
    // which skips the spaces and stops at " kB", so "VmRSS:   123456 kB" gives 123456, and a
    // missing key gives -1.
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Sets the peak resident size back to the current one.
void ResetPeak() {
    // Writing 5 to this Linux file resets VmHWM to the current resident size, so the VmHWM read
    // after SearchEnd is that call's own high-water mark.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Polls every 5 ms for up to 120 s; a nonzero ErrorNo in the work file's Params section is checked
// before the output file, so a reported error is never taken as success.
bool WaitForOutput(CDocument& doc) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
        if (MInfIniFileIO::ReadIniLong(doc.WorkFileName(), "Params", "ErrorNo", 0, 0) != 0)
            return false;
        if (MInfCommon::FileExists(doc.OutputFileName()))
            return true;
        if (doc.HandlerLost())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Takes a copy so the caller's order is kept; an even count averages the two middle values, e.g.
// {1,2,3,4} gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double XmllintSeconds(const std::string& file) {
    // The time includes starting the xmllint process, not just its parse.
    const auto start = Clock::now();
    ChildProcess p = SpawnProcess({"xmllint", "--noout", file});
    p.Wait();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(p.ExitStatus()) || WEXITSTATUS(p.ExitStatus()) != 0)
        Fail("xmllint refused the response");
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // Defaults are 7 runs and 10,000 entries; a non-numeric argument makes atoi give 0, which is
    // raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int entries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    char templ[] = "/tmp/bench-searchend.XXXXXX";
    // mkdtemp rewrites the XXXXXX in templ in place, so templ then names the folder it made.
    if (::mkdtemp(templ) == nullptr)
        Fail("no temporary folder");
    const fs::path dir = templ;
    const fs::path docs = dir / "docs";
    const fs::path temp = dir / "temp";
    fs::create_directory(temp);
    fs::permissions(temp, fs::perms::owner_all);

    // The simulator's own sample set: 10,000 entries sharing 10 PDF files.
    {
        // The generated set has `entries` rows sharing 10 PDF files; the manifest's presence is
        // the only sign that generation worked.
        ChildProcess gen = SpawnProcess({kBin + "te-sim", "--generate", docs.string(), "--count",
                                         std::to_string(entries), "--files", "10"},
                                        SpawnOptions{.detached = true});
        gen.Wait();
        if (!fs::exists(docs / "manifest.tsv"))
            Fail("te-sim --generate made no manifest");
    }
    const fs::path url_file = dir / "url";
    ChildProcess sim = SpawnProcess(
        {kBin + "te-sim", "--docs", docs.string(), "--quiet", "--url-file", url_file.string()},
        SpawnOptions{.detached = true});
    // Waits up to 3000 x 10 ms = 30 s for te-sim to write its address.
    for (int i = 0; i < 3000 && !fs::exists(url_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string url;
    {
        std::ifstream in(url_file);
        std::getline(in, url);
    }
    if (url.empty())
        Fail("te-sim did not start");

    // These global settings are read by CDocument, so they must be set before it logs in.
    auto& s = MainMod::Settings();
    s.RootDir = kBin;
    s.TempDir = temp.string() + "/";
    s.Host = url;
    s.LoginId = "demo";
    s.LoginPwd = "demo";
    s.LoginUserId = "DEMO";

    CDocument doc;
    // Short-circuits, so err_desc comes from the first step that failed.
    if (!doc.LoginStart() || !WaitForOutput(doc) || !doc.LoginEnd())
        Fail("login failed: " + doc.err_obj.err_desc);

    const fs::path saved = dir / "response.xml";
    std::vector<double> search_end, xmllint;
    long peak_kb = 0;
    uintmax_t response_bytes = 0;
    std::printf("run  SearchEnd_ms  xmllint_ms  peak_above_start_MB\n");
    for (int run = 0; run < runs; ++run) {
        // A fresh search each run gives SearchEnd a new response file to parse.
        if (!doc.SearchStart({}) || !WaitForOutput(doc))
            Fail("search failed: " + doc.err_obj.err_desc);
        if (run == 0) {
            // Only the first response is kept; every xmllint run parses this same copy.
            fs::copy_file(doc.OutputFileName(), saved, fs::copy_options::overwrite_existing);
            response_bytes = fs::file_size(saved);
        }
        // Resident size is read before the reset, so peak counts only what SearchEnd added above
        // where it started.
        const long rss_before = StatusKb("VmRSS");
        ResetPeak();
        const auto start = Clock::now();
        const bool ok = doc.SearchEnd();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long peak = StatusKb("VmHWM") - rss_before;
        if (!ok || doc.DocumentArray().RowCount() != static_cast<size_t>(entries))
            Fail("SearchEnd did not give the list: " + doc.err_obj.err_desc);
        // xmllint runs after the peak is read, so its child process never enters SearchEnd's
        // memory figure.
        const double lint = XmllintSeconds(saved.string());
        search_end.push_back(seconds);
        xmllint.push_back(lint);
        peak_kb = std::max(peak_kb, peak);
        std::printf("%3d  %12.1f  %10.1f  %19.1f\n", run + 1, seconds * 1000, lint * 1000,
                    peak / 1024.0);
    }
    const double m_search = Median(search_end), m_lint = Median(xmllint);
    // The ratios compare medians and sizes, e.g. 300 ms against 150 ms gives 2.00, and a 40 MB
    // peak over an 8 MB response gives 5.0 x.
    const double response_mb = static_cast<double>(response_bytes) / (1024.0 * 1024.0);
    const double peak_mb = peak_kb / 1024.0;
    std::printf("response: %d entries, %.1f MB\n", entries, response_mb);
    std::printf("median SearchEnd: %.1f ms   median xmllint --noout: %.1f ms   ratio: %.2f "
                "(target <= 2.0)\n",
                m_search * 1000, m_lint * 1000, m_search / m_lint);
    std::printf("peak memory of SearchEnd: %.1f MB = %.1f x the response (target <= 10)\n", peak_mb,
                peak_mb / response_mb);

    // Ends the transfer before the simulator is stopped and the folder removed.
    doc.DataTransferCancel();
    sim.Terminate();
    fs::remove_all(dir);
    return 0;
}
