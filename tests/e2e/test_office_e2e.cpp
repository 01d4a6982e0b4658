// What an office sets up beyond one printer, with the real station service: documents of several
// kinds routed to two CUPS queues with print options (read back from CUPS), working hours that
// hold the polls back until a reload opens them, and alerts to an HTTPS receiver of the test's
// own when a document comes to need attention and when a printer stops and takes jobs again.
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tools/AlertReceiver.h"
#include "tests/tools/OptionsQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OfficeE2e : public ::testing::Test {
protected:
    void Arrange(RunOptions options) {
        options.host_running = false; // the service's own bus has none: pagrin starts one
        run_ = std::make_unique<AutoPrintRun>(options);
        if (!run_->SetupError().empty())
            GTEST_SKIP() << "end-to-end parts not available: " << run_->SetupError();
    }
    // Lines added at the end of Lintor.ini (a section after [Settings]).
    void Append(const std::string& lines) const {
        std::ofstream(run_->RootDir() + "/Lintor.ini", std::ios::app) << lines;
    }
    std::string Status() const { return run_->RunLintor({"--status"}).out; }

    struct Row {
        std::string printer, options, jobs, state;
        int copies = 0;
    };
    // The journal's newest row of each document.
    std::map<std::string, Row> Rows() const {
        std::map<std::string, Row> rows;
        sqlite3* db = nullptr;
        if (::sqlite3_open_v2((run_->RootDir() + "/journal.db").c_str(), &db, SQLITE_OPEN_READONLY,
                              nullptr) != SQLITE_OK) {
            ::sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* stmt = nullptr;
        ::sqlite3_prepare_v2(db,
                             "SELECT ref, printer, options, job_ids, state, copies FROM documents "
                             "ORDER BY id",
                             -1, &stmt, nullptr);
        const auto text = [&](int column) {
            const unsigned char* value = ::sqlite3_column_text(stmt, column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        while (stmt && ::sqlite3_step(stmt) == SQLITE_ROW)
            rows[text(0)] = {text(1), text(2), text(3), text(4), ::sqlite3_column_int(stmt, 5)};
        ::sqlite3_finalize(stmt);
        ::sqlite3_close(db);
        return rows;
    }
    std::unique_ptr<AutoPrintRun> run_;
};

// Policies and schedules go to the duplex queue, two copies, two-sided on A4; anything else to
// PrinterName as before. Each document once, on its queue, with its options as CUPS holds them.
TEST_F(OfficeE2e, DocumentsOfEachKindPrintOnTheirRoutesPrinterWithItsOptions) {
    RunOptions options;
    options.ready = 4;
    options.types = {"POL", "Cover Note", "SCH", "Endorsement"};
    Arrange(options);
    OptionsQueue::Queue duplex("lintor-office-duplex", run_->Queue());
    ASSERT_TRUE(duplex.Made()) << duplex.Error();
    Append("[Routes]\r\nRoute1=DocumentType=pol|SCH; Printer=" + duplex.Name() +
           "; Copies=2; sides=two-sided-long-edge; media=A4\r\n");
    const AutoPrintRun::Finished check = run_->RunLintor({"--check"});
    EXPECT_EQ(check.exit_code, 0) << check.err;

    ASSERT_TRUE(run_->StartService());
    const std::vector<QueuedDocument> ready = run_->ReadyDocuments();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return run_->PrintedCount(ready[1].bytes) == 1 &&
                   run_->PrintedCount(ready[3].bytes) == 1 &&
                   run_->CompletedJobs(duplex.Name()) == 4;
        },
        120s))
        << run_->LintorErrors() << run_->LogText();
    ASSERT_TRUE(WaitUntil([&] { return Has(Status(), "Waiting: 0"); }, 60s)) << Status();
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();

    const std::map<std::string, Row> rows = Rows();
    const struct {
        size_t index;
        std::string printer;
        int copies;
        std::string options;
    } cases[] = {
        {0, duplex.Name(), 2, "sides=two-sided-long-edge media=iso_a4_210x297mm"},
        {1, run_->Queue(), 1, ""},
        {2, duplex.Name(), 2, "sides=two-sided-long-edge media=iso_a4_210x297mm"},
        {3, run_->Queue(), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ready[c.index].ref);
        ASSERT_EQ(rows.count(ready[c.index].ref), 1u);
        const Row& row = rows.at(ready[c.index].ref);
        EXPECT_EQ(row.state, "printed");
        EXPECT_EQ(row.printer, c.printer);
        EXPECT_EQ(row.copies, c.copies);
        EXPECT_EQ(row.options, c.options);
        std::istringstream jobs(row.jobs);
        int job = 0, count = 0;
        while (jobs >> job) {
            ++count;
            const std::map<std::string, std::string> held = OptionsQueue::JobAttributes(job);
            const auto attribute = [&](const std::string& name) {
                const auto found = held.find(name);
                return found == held.end() ? std::string() : found->second;
            };
            EXPECT_EQ(attribute("sides"), c.options.empty() ? "" : "two-sided-long-edge") << job;
            EXPECT_EQ(attribute("media"), c.options.empty() ? "" : "iso_a4_210x297mm") << job;
            EXPECT_TRUE(attribute("copies").empty() || attribute("copies") == "1") << job;
        }
        EXPECT_EQ(count, c.copies) << "one job a copy";
    }
    // The plain queue got its documents byte for byte; the duplex one none of them.
    EXPECT_EQ(run_->PrintedCount(ready[0].bytes), 0);
    EXPECT_EQ(run_->PrintedCount(ready[2].bytes), 0);
    EXPECT_EQ(run_->CompletedJobs(run_->Queue()), 2);
}

// Outside the working hours nothing is asked of the TE; --status names the opening as the next
// poll; a reload that widens the hours polls at once.
TEST_F(OfficeE2e, OutsideTheWorkingHoursNoPollIsMadeUntilTheHoursOpen) {
    RunOptions options;
    options.ready = 2;
    options.record_requests = true;
    Arrange(options);
    // Tomorrow, for one hour: closed now, whatever the time of day.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const std::string tomorrow = kDays[(today.tm_wday + 1) % 7];
    run_->SetSetting("PollHours", tomorrow + " 09:00-10:00");
    ASSERT_TRUE(run_->StartService());
    ASSERT_TRUE(WaitUntil([&] { return Has(run_->LogText(), "Outside the working hours"); }, 30s))
        << run_->LintorErrors() << run_->LogText();
    const std::string status = Status();
    EXPECT_TRUE(Has(status, "Next poll: ")) << status;
    EXPECT_TRUE(Has(status, "09:00")) << status;
    std::this_thread::sleep_for(3s);
    for (const std::string& body : run_->TeRequests())
        EXPECT_FALSE(Has(body, "<Action>ListDocuments</Action>")) << "a search outside the hours";
    EXPECT_EQ(run_->TotalJobs(), 0);

    run_->SetSetting("PollHours", "");
    run_->SignalLintor(SIGHUP);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const QueuedDocument& doc : run_->ReadyDocuments())
                if (run_->PrintedCount(doc.bytes) != 1)
                    return false;
            return true;
        },
        120s))
        << run_->LintorErrors() << run_->LogText();
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();
}

// The alerts a station without a window sends: the printer stopped (once, however many polls it
// lasts) and printing again, and a document that came to need attention; each as JSON with the
// header of Lintor.ini, which the log never shows.
TEST_F(OfficeE2e, AStationAlertsWhenItsPrinterStopsAndADocumentNeedsAttention) {
    AlertReceiver receiver;
    ASSERT_TRUE(receiver.Ok());
    receiver.Start();
    RunOptions options;
    options.ready = 2;
    options.broken = {1};
    Arrange(options);
    const std::string secret = "Bearer office-Token-77";
    run_->SetSetting("AlertUrl", receiver.Url("/alerts"));
    run_->SetSetting("AlertHeader", "Authorization: " + secret);
    run_->SetSetting("StationName", "front-desk");
    // The document that is no PDF needs attention after its attempts; the other waits on the
    // stopped printer for 3 seconds an attempt.
    run_->SetSetting("PrintAttempts", "5");
    run_->SetSetting("PrinterWaitLimit", "3");
    ASSERT_TRUE(run_->QueueCommand("cupsdisable", {"-r", "Paper jam in tray 2"}));
    ASSERT_TRUE(run_->StartService(false, {"CURL_CA_BUNDLE=" + receiver.CaFile()}));

    const auto events = [&] {
        std::vector<QJsonObject> out;
        for (const AlertReceiver::Request& r : receiver.Received())
            out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object());
        return out;
    };
    const auto count = [&](const std::string& event) {
        int n = 0;
        for (const QJsonObject& o : events())
            n += o.value("event").toString().toStdString() == event;
        return n;
    };
    const auto waits = [&] {
        const std::string log = run_->LogText();
        int n = 0;
        for (size_t at = log.find("not printed within 3 seconds"); at != std::string::npos;
             at = log.find("not printed within 3 seconds", at + 1))
            ++n;
        return n;
    };
    // Told once, though a second attempt finds the printer stopped again.
    ASSERT_TRUE(WaitUntil([&] { return waits() >= 2; }, 60s)) << run_->LogText();
    ASSERT_TRUE(run_->QueueCommand("cupsenable"));
    ASSERT_TRUE(
        WaitUntil([&] { return count("cleared") >= 1 && count("needs_attention") == 1; }, 90s))
        << run_->LogText();
    EXPECT_EQ(count("printer_stopped"), 1);
    EXPECT_EQ(run_->PrintedCount(run_->ReadyDocuments()[0].bytes), 1);
    EXPECT_EQ(run_->StopLintor(), 0) << run_->LintorErrors();

    for (const QJsonObject& o : events()) {
        SCOPED_TRACE(QJsonDocument(o).toJson().toStdString());
        EXPECT_EQ(o.value("station").toString().toStdString(), "front-desk");
        EXPECT_FALSE(o.value("text").toString().isEmpty());
        EXPECT_TRUE(o.contains("time") && o.contains("document") && o.contains("printer"));
        if (o.value("event").toString() == "printer_stopped") {
            EXPECT_EQ(o.value("printer").toString().toStdString(), run_->Queue());
        } else if (o.value("event").toString() == "needs_attention") {
            EXPECT_EQ(o.value("document").toString().toStdString(), run_->ReadyDocuments()[1].ref);
        }
    }
    for (const AlertReceiver::Request& r : receiver.Received()) {
        const auto header = r.headers.find("Authorization");
        EXPECT_EQ(header == r.headers.end() ? "" : header->second, secret);
    }
    EXPECT_FALSE(Has(run_->LogText(), "office-Token-77"));
    EXPECT_FALSE(Has(run_->LintorErrors(), "office-Token-77"));
}

} // namespace
