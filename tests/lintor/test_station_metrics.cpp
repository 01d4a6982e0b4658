// Tests of the station's metrics file: the OpenMetrics text read line by line (every family's
// type, the station's label, the values), the counters' rules (never down, the journal's rises
// across days), escaping, a file replaced whole however often a reader looks, what lies in its
// place (a link, a FIFO, a folder), and the real readers: the OpenMetrics parser of the
// Prometheus client library and a node exporter's textfile collector.
#include "lintor/core/AutoPrint.h"
#include "lintor/core/LocalTime.h"
#include "lintor/core/StationMetrics.h"
#include "tests/tools/OpenMetricsText.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using TestFiles::ParseMetrics;

namespace {

const DateTime kDay = DateTime::FromParts(2026, 12, 13);

PollReport Report(int found, int printed, int failed, const std::string& failure = "") {
    PollReport report;
    report.ended = kDay.AddSeconds(10 * 3600 + 305);
    report.found = found;
    report.printed = printed;
    report.failed = failed;
    report.failure = failure;
    return report;
}

class StationMetricsTest : public ::testing::Test {
protected:
    std::string File() const { return tmp_.File("lintor.prom"); }
    StationMetrics Metrics(const std::string& station = "north") {
        return StationMetrics(File(), station,
                              [this](const std::string& line) { logged_.push_back(line); });
    }
    TestFiles::TempDir tmp_;
    std::vector<std::string> logged_;
};

// The file after a start, a poll and a followed print's end: each family in order with its help
// and type, one sample labelled with the station, the values they were told.
TEST_F(StationMetricsTest, TheFileHoldsEveryFamilyTypedLabelledAndValued) {
    StationMetrics metrics = Metrics();
    metrics.Up(true);
    metrics.Counts({10, 0, 0}, kDay);
    metrics.Counts({13, 2, 1}, kDay);
    metrics.Polled(Report(5, 3, 2), 1.25);
    metrics.PrintEnded(JournalState::Failed);
    metrics.Write();

    const std::string text = TestFiles::ReadAll(File());
    const TestFiles::MetricsText parsed = ParseMetrics(text);
    ASSERT_EQ(parsed.errors, std::vector<std::string>{}) << text;
    const struct {
        const char* family;
        const char* type;
        double value;
    } expected[] = {
        {"lintor_up", "gauge", 1},
        {"lintor_documents_printed", "counter", 3},
        {"lintor_documents_failed", "counter", 3},
        {"lintor_documents_waiting", "gauge", 2},
        {"lintor_documents_needing_attention", "gauge", 1},
        {"lintor_last_poll_timestamp_seconds", "gauge",
         static_cast<double>(LocalTime::Epoch(Report(0, 0, 0).ended))},
        {"lintor_last_poll_duration_seconds", "gauge", 1.25},
        {"lintor_poll_errors", "counter", 0},
    };
    ASSERT_EQ(parsed.families.size(), std::size(expected)) << text;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.family);
        const TestFiles::MetricFamily& family = parsed.families[i];
        EXPECT_EQ(family.name, e.family);
        EXPECT_EQ(family.type, e.type);
        EXPECT_FALSE(family.help.empty());
        ASSERT_EQ(family.samples.size(), 1u);
        EXPECT_EQ(family.samples[0].labels,
                  (std::map<std::string, std::string>{{"station", "north"}}));
        EXPECT_DOUBLE_EQ(family.samples[0].value, e.value);
    }
    // Readable by the collector's own account, and nothing else left in the folder.
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(tmp_.Names(), std::vector<std::string>{"lintor.prom"});
    EXPECT_EQ(logged_, std::vector<std::string>{});
}

// What is not known has no sample (the family stays, with its help and type): the journal's
// counts before they were read or while it cannot be read, the last poll before the first.
TEST_F(StationMetricsTest, UnknownValuesHaveNoSample) {
    StationMetrics metrics = Metrics();
    metrics.Up(true);
    auto parsed = ParseMetrics(metrics.Text());
    ASSERT_EQ(parsed.errors, std::vector<std::string>{});
    for (const char* family :
         {"lintor_documents_waiting", "lintor_documents_needing_attention",
          "lintor_last_poll_timestamp_seconds", "lintor_last_poll_duration_seconds"}) {
        ASSERT_NE(parsed.Family(family), nullptr) << family;
        EXPECT_TRUE(parsed.Family(family)->samples.empty()) << family;
    }
    EXPECT_NE(parsed.Sample("lintor_documents_printed"), nullptr);

    metrics.Counts({1, 4, 0}, kDay);
    metrics.Unreadable();
    metrics.Polled(Report(0, 0, 0, "Not printing: the print journal cannot be read"), 0.5);
    parsed = ParseMetrics(metrics.Text());
    EXPECT_EQ(parsed.Sample("lintor_documents_waiting"), nullptr);
    ASSERT_NE(parsed.Sample("lintor_poll_errors"), nullptr);
    EXPECT_EQ(parsed.Sample("lintor_poll_errors")->value, 1);
    metrics.Counts({1, 3, 0}, kDay);
    parsed = ParseMetrics(metrics.Text());
    ASSERT_NE(parsed.Sample("lintor_documents_waiting"), nullptr);
    EXPECT_EQ(parsed.Sample("lintor_documents_waiting")->value, 3);
}

// The printed counter follows the rises of the journal's printed-today count: not what was
// printed before the program started, a new day's count in full, a count put back (a journal
// restored) never taking it down; the other counters add up each poll and each followed end.
TEST_F(StationMetricsTest, CountersRiseWithTheJournalAndNeverGoDown) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> counts; // (day offset, printed today) read in turn
        double printed;
    } cases[] = {
        {"BeforeTheStartIsNotCounted", {{0, 40}}, 0},
        {"RisesAddUp", {{0, 40}, {0, 41}, {0, 41}, {0, 45}}, 5},
        {"ANewDayCountsInFull", {{0, 40}, {0, 42}, {1, 3}, {1, 7}}, 9},
        {"DaysWithoutAReading", {{0, 40}, {3, 6}}, 6},
        {"ACountPutBackKeepsTheCounter", {{0, 40}, {0, 44}, {0, 10}, {0, 12}}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationMetrics metrics = Metrics();
        double last = 0;
        for (const auto& [day, printed] : c.counts) {
            metrics.Counts({printed, 0, 0}, kDay.AddDays(day));
            const TestFiles::MetricsText parsed = ParseMetrics(metrics.Text());
            const auto* sample = parsed.Sample("lintor_documents_printed");
            ASSERT_NE(sample, nullptr);
            EXPECT_GE(sample->value, last) << "went down";
            last = sample->value;
        }
        EXPECT_EQ(last, c.printed);
    }

    StationMetrics metrics = Metrics();
    metrics.Polled(Report(4, 2, 2), 1);
    metrics.Polled(Report(0, 0, 0, "Cannot connect"), 1);
    metrics.Polled(Report(1, 0, 1), 1);
    for (JournalState state : JournalStates::All())
        metrics.PrintEnded(state);
    const auto parsed = ParseMetrics(metrics.Text());
    // Two polls' failures and one more, then the follower's failed and needs-attention ends.
    EXPECT_EQ(parsed.Sample("lintor_documents_failed")->value, 5);
    EXPECT_EQ(parsed.Sample("lintor_poll_errors")->value, 1);
}

// The station's name as a label value: quotes, backslashes and line breaks escaped, bytes that
// are no UTF-8 replaced; the help texts need none.
TEST_F(StationMetricsTest, TheStationLabelIsEscaped) {
    const struct {
        std::string name, label;
    } cases[] = {
        {"north", "north"},
        {"say \"hi\"", "say \"hi\""},
        {"back\\slash", "back\\slash"},
        {"two\nlines", "two\nlines"},
        {"Z\xc3\xbcrich", "Z\xc3\xbcrich"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestFiles::MetricsText parsed = ParseMetrics(Metrics(c.name).Text());
        ASSERT_EQ(parsed.errors, std::vector<std::string>{});
        for (const TestFiles::MetricFamily& family : parsed.families)
            for (const TestFiles::MetricSample& sample : family.samples)
                EXPECT_EQ(sample.labels.at("station"), c.label) << family.name;
    }
}

// A reader that reads the file while it is replaced again and again sees a whole file each
// time, never a half-written one; no temporary file stays behind.
TEST_F(StationMetricsTest, AReaderNeverSeesAHalfWrittenFile) {
    StationMetrics metrics = Metrics(std::string(3000, 'n'));
    metrics.Up(true);
    metrics.Write();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, broken{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = TestFiles::ReadAll(File());
            if (!text.starts_with("# HELP lintor_up ") || !text.ends_with("\n# EOF\n"))
                ++broken;
            ++reads;
        }
    });
    for (int i = 0; i < 600; ++i) {
        // Files of different lengths in turn.
        metrics.Up(i % 2 == 0);
        metrics.Polled(Report(i, i, 0, i % 3 == 0 ? std::string(i % 500, 'x') : ""), i);
        metrics.Write();
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 100);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(tmp_.Names(), std::vector<std::string>{"lintor.prom"});
    EXPECT_EQ(ParseMetrics(TestFiles::ReadAll(File())).errors, std::vector<std::string>{});
}

// What may lie where the file belongs: a link is replaced, its target untouched; a FIFO is
// replaced without being opened; a folder cannot be, which is logged once, not at every poll,
// and logged again only after a write succeeded; a missing folder likewise.
TEST_F(StationMetricsTest, ALinkOrAFifoInItsPlaceIsReplacedAndAFailureIsLoggedOnce) {
    const std::string target = tmp_.File("elsewhere");
    ASSERT_TRUE(TestFiles::WriteBytes(target, "keep"));
    fs::create_symlink(target, File());
    StationMetrics metrics = Metrics();
    metrics.Write();
    EXPECT_FALSE(fs::is_symlink(File()));
    EXPECT_TRUE(fs::is_regular_file(File()));
    EXPECT_EQ(TestFiles::ReadAll(target), "keep");

    fs::remove(File());
    ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
    metrics.Write(); // would hang here if it opened the FIFO
    EXPECT_TRUE(fs::is_regular_file(File()));

    fs::remove(File());
    fs::create_directory(File());
    metrics.Write();
    metrics.Write();
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].rfind("Error: the metrics file " + File() +
                                   " (MetricsFile in Lintor.ini) cannot replace it: ",
                               0),
              0u)
        << logged_[0];
    EXPECT_EQ(tmp_.Names(), (std::vector<std::string>{"elsewhere", "lintor.prom"}));
    fs::remove(File());
    metrics.Write();
    EXPECT_TRUE(fs::is_regular_file(File()));

    StationMetrics lost(tmp_.File("no-such-folder/lintor.prom"), "north",
                        [this](const std::string& line) { logged_.push_back(line); });
    lost.Write();
    lost.Write();
    ASSERT_EQ(logged_.size(), 2u);
    EXPECT_NE(logged_[1].find("cannot make a file in its folder: No such file or directory"),
              std::string::npos)
        << logged_[1];

    // No path: nothing written, nothing logged.
    StationMetrics none("", "north", [this](const std::string& line) { logged_.push_back(line); });
    none.Write();
    EXPECT_EQ(logged_.size(), 2u);
}

// The Prometheus client library's OpenMetrics parser, which refuses anything the format does
// not allow, takes the file and reads the same values.
TEST_F(StationMetricsTest, TheOpenMetricsParserOfThePrometheusClientTakesTheFile) {
    StationMetrics metrics = Metrics("front \"desk\"");
    metrics.Up(true);
    metrics.Counts({1, 2, 3}, kDay);
    metrics.Counts({4, 2, 3}, kDay);
    metrics.Polled(Report(3, 3, 0), 0.75);
    metrics.Write();
    const std::string script = tmp_.File("parse.py");
    ASSERT_TRUE(TestFiles::WriteBytes(
        script, "import sys\n"
                "from prometheus_client.openmetrics.parser import text_string_to_metric_families\n"
                "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                "    for s in f.samples:\n"
                "        print(f.type, s.name, s.labels['station'], float(s.value))\n"));
    const std::string out = tmp_.File("parse.out");
    ChildProcess child =
        SpawnProcess({"/usr/bin/python3", script, File()},
                     SpawnOptions{.error_file = tmp_.File("parse.err"), .output_file = out});
    ASSERT_TRUE(child.Wait(60000));
    ASSERT_EQ(child.ExitStatus(), 0) << TestFiles::ReadAll(tmp_.File("parse.err"));
    const std::string expected = "gauge lintor_up front \"desk\" 1.0\n"
                                 "counter lintor_documents_printed_total front \"desk\" 3.0\n"
                                 "counter lintor_documents_failed_total front \"desk\" 0.0\n"
                                 "gauge lintor_documents_waiting front \"desk\" 2.0\n"
                                 "gauge lintor_documents_needing_attention front \"desk\" 3.0\n"
                                 "gauge lintor_last_poll_timestamp_seconds front \"desk\" " +
                                 std::to_string(LocalTime::Epoch(Report(0, 0, 0).ended)) +
                                 ".0\n"
                                 "gauge lintor_last_poll_duration_seconds front \"desk\" 0.75\n"
                                 "counter lintor_poll_errors_total front \"desk\" 0.0\n";
    EXPECT_EQ(TestFiles::ReadAll(out), expected);
}

// A port on loopback that nothing listens on now.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The node exporter's textfile collector, as a fleet runs it, serves the station's samples from
// the file without a scrape error.
TEST_F(StationMetricsTest, ANodeExportersTextfileCollectorServesTheFile) {
    const char* exporter = "/usr/bin/prometheus-node-exporter";
    if (::access(exporter, X_OK) != 0)
        FAIL() << exporter << " is missing: scripts/install-deps installs it";
    StationMetrics metrics = Metrics("north");
    metrics.Up(true);
    metrics.Counts({0, 1, 0}, kDay);
    metrics.Counts({2, 1, 0}, kDay);
    metrics.Polled(Report(2, 2, 0), 0.5);
    metrics.Write();

    const int port = FreePort();
    ASSERT_NE(port, 0);
    ChildProcess child =
        SpawnProcess({exporter, "--web.listen-address=127.0.0.1:" + std::to_string(port),
                      "--collector.disable-defaults", "--collector.textfile",
                      "--collector.textfile.directory=" + tmp_.Path().string(),
                      "--web.disable-exporter-metrics"},
                     SpawnOptions{.error_file = tmp_.File("exporter.err")});
    ASSERT_TRUE(child.Held());
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    std::string body;
    for (int i = 0; i < 100 && body.empty(); ++i) {
        if (auto response = client.Get("/metrics"); response && response->status == 200)
            body = response->body;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    child.Terminate(2000);
    ASSERT_FALSE(body.empty()) << TestFiles::ReadAll(tmp_.File("exporter.err"));
    for (const char* line : {"node_textfile_scrape_error 0\n", "lintor_up{station=\"north\"} 1\n",
                             "lintor_documents_printed_total{station=\"north\"} 2\n",
                             "lintor_documents_waiting{station=\"north\"} 1\n",
                             "lintor_last_poll_duration_seconds{station=\"north\"} 0.5\n",
                             "lintor_poll_errors_total{station=\"north\"} 0\n"})
        EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << body;
}

} // namespace
