// A print station as a fleet watches it: the real `lintor --service` started as systemd starts
// a Type=notify unit (a notify socket of the test's own, a watchdog interval, standard error
// that is the journal's stream), its --status --json, its metrics file after real polls, and
// its journal priorities; te-sim, a CUPS queue and the real handlers as in the other runs.
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tools/NotifyListener.h"
#include "tests/tools/OpenMetricsText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every message the notify socket takes, gathered by a thread of the test's own.
class Manager {
public:
    explicit Manager(const std::string& socket) : listener_(socket, false) {
        thread_ = std::thread([this] {
            while (!done_)
                if (auto message = listener_.Receive(100ms)) {
                    std::lock_guard<std::mutex> hold(mutex_);
                    messages_.push_back(*message);
                }
        });
    }
    ~Manager() {
        done_ = true;
        thread_.join();
    }
    bool Ok() const { return listener_.Ok(); }
    const std::string& Variable() const { return listener_.Variable(); }
    std::vector<TestFiles::NotifyListener::Message> Messages() {
        std::lock_guard<std::mutex> hold(mutex_);
        return messages_;
    }
    // The messages of one process holding `part`.
    int Count(pid_t pid, const std::string& part) {
        int n = 0;
        for (const auto& m : Messages())
            n += m.pid == pid && Has(m.text, part) ? 1 : 0;
        return n;
    }

private:
    TestFiles::NotifyListener listener_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<TestFiles::NotifyListener::Message> messages_;
    std::thread thread_;
};

QJsonObject Json(const AutoPrintRun::Finished& run) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
    EXPECT_TRUE(document.isObject()) << run.out << run.err;
    return document.object();
}

std::string HostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// One station from its start to its stop: ready once it can poll, a status line after each
// poll, the watchdog fed while it runs and not after its stop began, all from its own process
// (its private bus and handlers never speak for it); error lines on the journal's stream marked
// as errors; --status --json and the metrics file agreeing with what it printed.
TEST(FleetE2e, AStationTellsItsManagerItsJournalAndItsWatchers) {
    RunOptions options;
    options.ready = 3;
    options.broken = {1}; // one document is no PDF: it fails, is tried again, needs attention
    options.host_running = false;
    AutoPrintRun run(options);
    if (!run.SetupError().empty())
        GTEST_SKIP() << "end-to-end parts not available: " << run.SetupError();
    const fs::path dir = fs::path(run.RootDir()).parent_path();
    const std::string metrics = (dir / "node-exporter" / "lintor.prom").string();
    fs::create_directories(dir / "node-exporter");
    run.SetSetting("MetricsFile", metrics);
    run.SetSetting("PrintAttempts", "2");

    // Standard error as systemd gives it: a stream whose device and inode JOURNAL_STREAM names.
    const std::string err = (dir / "lintor.err").string();
    ASSERT_TRUE(TestFiles::WriteBytes(err, ""));
    struct stat st {};
    ASSERT_EQ(::stat(err.c_str(), &st), 0);
    Manager manager((dir / "notify").string());
    ASSERT_TRUE(manager.Ok());
    ASSERT_TRUE(run.StartService(
        false, {"NOTIFY_SOCKET=" + manager.Variable(), "WATCHDOG_USEC=1000000",
                "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}));
    const pid_t pid = run.LintorPid();

    ASSERT_TRUE(WaitUntil([&] { return manager.Count(pid, "READY=1") == 1; }, 60s))
        << run.LintorErrors();
    const auto ready = run.ReadyDocuments();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return run.PrintedCount(ready[0].bytes) == 1 && run.PrintedCount(ready[2].bytes) == 1 &&
                   Has(run.LogText(), "Needs attention: " + ready[1].ref);
        },
        120s))
        << run.LogText();
    // The counts reach the journal once the print system completed the jobs.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QJsonObject o = Json(run.RunLintor({"--status", "--json"}));
            return o["printed_today"] == QJsonValue(2) && o["needs_attention"] == QJsonValue(1) &&
                   o["waiting"] == QJsonValue(0);
        },
        60s));

    // --status --json while it runs.
    const AutoPrintRun::Finished status = run.RunLintor({"--status", "--json"});
    EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
    QJsonObject o = Json(status);
    EXPECT_EQ(o["running"], QJsonValue(true));
    EXPECT_EQ(o["pid"].toInteger(), pid);
    EXPECT_EQ(o["root"].toString().toStdString(), run.RootDir());
    EXPECT_EQ(o["journal"].toString(), "ok");
    EXPECT_TRUE(o["last_error"].isNull());
    for (const char* key : {"since", "last_poll", "next_poll"})
        EXPECT_TRUE(o[key].isString()) << key;
    EXPECT_TRUE(o["stopped"].isNull());

    // The metrics file after real polls: every family well formed, labelled with the station's
    // name (here the host name), the counters as the journal has them.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto parsed = TestFiles::ParseMetrics(TestFiles::ReadAll(metrics));
            const auto* printed = parsed.Sample("lintor_documents_printed");
            return printed != nullptr && printed->value == 2;
        },
        30s))
        << TestFiles::ReadAll(metrics);
    const std::string text = TestFiles::ReadAll(metrics);
    const TestFiles::MetricsText parsed = TestFiles::ParseMetrics(text);
    EXPECT_EQ(parsed.errors, std::vector<std::string>{}) << text;
    EXPECT_EQ(parsed.families.size(), 8u) << text;
    for (const TestFiles::MetricFamily& family : parsed.families) {
        EXPECT_EQ(family.samples.size(), 1u) << family.name;
        for (const TestFiles::MetricSample& sample : family.samples)
            EXPECT_EQ(sample.labels, (std::map<std::string, std::string>{{"station", HostName()}}))
                << family.name;
    }
    EXPECT_EQ(parsed.Sample("lintor_up")->value, 1);
    EXPECT_GE(parsed.Sample("lintor_documents_failed")->value, 2); // both attempts
    EXPECT_EQ(parsed.Sample("lintor_documents_waiting")->value, 0);
    EXPECT_EQ(parsed.Sample("lintor_documents_needing_attention")->value, 1);
    EXPECT_EQ(parsed.Sample("lintor_poll_errors")->value, 0);
    EXPECT_NEAR(parsed.Sample("lintor_last_poll_timestamp_seconds")->value,
                static_cast<double>(std::time(nullptr)), 30);
    EXPECT_GE(parsed.Sample("lintor_last_poll_duration_seconds")->value, 0);
    EXPECT_EQ(fs::status(metrics).permissions() & fs::perms::others_read, fs::perms::others_read);

    // A status line after each poll, the watchdog fed at half its interval.
    EXPECT_GE(manager.Count(pid, "STATUS=Last poll "), 2);
    EXPECT_GE(manager.Count(pid, "WATCHDOG=1"), 3);
    EXPECT_TRUE(WaitUntil([&] { return manager.Count(pid, "; today 2 printed") > 0; }, 30s));

    EXPECT_EQ(run.StopLintor(), 0) << run.LintorErrors();
    EXPECT_EQ(manager.Count(pid, "STOPPING=1"), 1);
    // Nothing after the stop began but what the station says (no watchdog).
    const auto messages = manager.Messages();
    bool stopping = false;
    for (const auto& m : messages) {
        // Only the station speaks to its manager: its private bus and handlers never inherit
        // the socket.
        EXPECT_EQ(m.pid, pid) << m.text;
        if (stopping) {
            EXPECT_FALSE(Has(m.text, "WATCHDOG=1"));
        }
        stopping = stopping || Has(m.text, "STOPPING=1");
    }
    // The first message is the readiness.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text.rfind("READY=1\n", 0), 0u) << messages[0].text;

    // The journal's priorities: each of the station's lines with its prefix.
    const std::string lines = run.LintorErrors();
    EXPECT_TRUE(Has(lines, "<6>Running as a service on ")) << lines;
    EXPECT_TRUE(Has(lines, "<6>Printing document " + ready[0].ref + "\n")) << lines;
    EXPECT_TRUE(Has(lines, "<3>   Error: ")) << lines;
    EXPECT_TRUE(Has(lines, "<4>Needs attention: " + ready[1].ref)) << lines;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (Has(line, "Printing document") || Has(line, "Error:") || Has(line, "Needs attention")) {
            EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
        }
    }

    // Stopped: the file says so, --status too.
    const TestFiles::MetricsText after = TestFiles::ParseMetrics(TestFiles::ReadAll(metrics));
    ASSERT_NE(after.Sample("lintor_up"), nullptr);
    EXPECT_EQ(after.Sample("lintor_up")->value, 0);
    EXPECT_EQ(after.Sample("lintor_documents_printed")->value, 2);
    const AutoPrintRun::Finished ended = run.RunLintor({"--status", "--json"});
    EXPECT_EQ(ended.exit_code, 3);
    o = Json(ended);
    EXPECT_EQ(o["running"], QJsonValue(false));
    EXPECT_TRUE(o["pid"].isNull());
    EXPECT_TRUE(o["next_poll"].isNull());
    EXPECT_TRUE(o["stopped"].isString());
}

// Without the journal (standard error a plain file, JOURNAL_STREAM naming another file as an
// inherited variable would) the lines carry no prefix; a station whose polls fail says why in
// --status --json's last_error and counts the failed polls.
TEST(FleetE2e, FailingPollsAreTheLastErrorAndPlainStandardErrorHasNoPrefix) {
    RunOptions options;
    options.ready = 1;
    options.host_running = false;
    AutoPrintRun run(options);
    if (!run.SetupError().empty())
        GTEST_SKIP() << "end-to-end parts not available: " << run.SetupError();
    const fs::path dir = fs::path(run.RootDir()).parent_path();
    run.SetSetting("MetricsFile", "lintor.prom"); // in the root folder
    // Nothing listens there: every poll fails to connect.
    run.SetSetting("Host", "http://127.0.0.1:9/te/servlet/VNServlet");
    struct stat st {};
    ASSERT_EQ(::stat(run.RootDir().c_str(), &st), 0);
    ASSERT_TRUE(run.StartService(
        false, {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QJsonObject o = Json(run.RunLintor({"--status", "--json"}));
            return o["last_error"].toString().contains("127.0.0.1");
        },
        60s))
        << run.LintorErrors();
    const std::string metrics = run.RootDir() + "/lintor.prom";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const TestFiles::MetricsText parsed =
                TestFiles::ParseMetrics(TestFiles::ReadAll(metrics));
            const auto* errors = parsed.Sample("lintor_poll_errors");
            return errors != nullptr && errors->value >= 2;
        },
        30s))
        << TestFiles::ReadAll(metrics);
    EXPECT_EQ(run.StopLintor(), 0);
    const std::string lines = run.LintorErrors();
    EXPECT_TRUE(Has(lines, "\nError: ") || lines.starts_with("Error: ")) << lines;
    EXPECT_FALSE(Has(lines, "<3>")) << lines;
    EXPECT_FALSE(Has(lines, "<6>")) << lines;
}

// The system unit's sandbox as far as it can be had without a service manager: the whole file
// system read-only but the run's folder and the temporary folders (ProtectSystem=strict with
// ReadWritePaths= and PrivateTmp=), the home folders hidden, no new privileges, no memory both
// writable and executable (MemoryDenyWriteExecute=) and a /proc of processes only
// (ProcSubset=pid, ProtectProc=invisible): the station, its handlers and the PDF host still
// print every document and the station ends cleanly.
TEST(FleetE2e, AStationPrintsInsideItsUnitsSandbox) {
    RunOptions options;
    options.ready = 2;
    options.host_running = false;
    AutoPrintRun run(options);
    if (!run.SetupError().empty())
        GTEST_SKIP() << "end-to-end parts not available: " << run.SetupError();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the sandbox's mounts need root";
    const std::string dir = fs::path(run.RootDir()).parent_path().string();
    ASSERT_TRUE(run.StartService(false, {},
                                 {std::string(LINTOR_TEST_BIN_DIR) + "/station_sandbox",
                                  "--writable", dir, "--writable", "/tmp", "--writable", "/var/tmp",
                                  "--hide", "/root", "--hide", "/home", "--proc-pids", "--"}));
    const auto ready = run.ReadyDocuments();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return std::all_of(ready.begin(), ready.end(),
                               [&](const auto& doc) { return run.PrintedCount(doc.bytes) == 1; });
        },
        120s))
        << run.LintorErrors() << run.LogText();
    EXPECT_EQ(run.StopLintor(), 0) << run.LintorErrors();
    EXPECT_FALSE(Has(run.LintorErrors(), "PR_SET_MDWE")) << run.LintorErrors();
    EXPECT_TRUE(Has(run.LogText(), "*** EXIT")) << run.LogText();
}

} // namespace
