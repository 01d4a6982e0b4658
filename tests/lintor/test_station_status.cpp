// Tests of the station's status file and --status's two outputs made from it: the loop's state
// taken from the file together with the root folder's lock (running, stopped by the window, not
// started, not running), the counts or the journal's reason, JSON that parses whatever the texts
// hold, and local times in ISO 8601 with their offset.
#include "lintor/core/AutoPrint.h"
#include "lintor/core/InstanceLock.h"
#include "lintor/core/LocalTime.h"
#include "lintor/core/StationStatus.h"
#include "tests/tools/TestFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

QJsonObject Parsed(const std::string& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// The time zone for one test, put back after it.
class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* was = std::getenv("TZ"))
            was_ = was;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (was_)
            ::setenv("TZ", was_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> was_;
};

const DateTime kStart = DateTime::FromParts(2026, 12, 13, 10, 0, 0);

class StationStatusTest : public ::testing::Test {
protected:
    std::string Root() const { return tmp_.Path().string(); }
    // A station's status as written after a start and a poll that printed three documents.
    void Polled(StationStatus& status) {
        status.Started(kStart, kStart.AddSeconds(300));
        status.Counts({12, 1, 2});
        PollReport report;
        report.ended = kStart.AddSeconds(305);
        report.found = 3;
        report.printed = 3;
        status.Polled(report, kStart.AddSeconds(605));
        status.Write();
    }
    void RewriteKey(const std::string& key, const std::string& value) const {
        const std::string file = StationStatus::FileName(Root());
        std::string text = TestFiles::ReadAll(file);
        const size_t at = text.find(key + "=");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, text.find('\n', at) - at, key + "=" + value);
        ASSERT_TRUE(TestFiles::WriteBytes(file, text));
    }
    Zone zone_{"Europe/Berlin"};
    TestFiles::TempDir tmp_;
};

// Each state the root folder can be in, as the text and the JSON say it: which process, whether
// the loop runs (the exit status follows it), the next poll only while it runs.
TEST_F(StationStatusTest, TheLoopsStateComesFromTheFileAndTheLockTogether) {
    const std::string pid = std::to_string(::getpid());
    enum class Lock { None, Held };
    enum class File { None, Running, Stopped, OtherProcess, OlderForm };
    const struct {
        const char* name;
        Lock lock;
        File file;
        bool running;
        std::string header;
        bool next_poll;
        bool last_run;
    } cases[] = {
        {"NothingEverRan", Lock::None, File::None, false, "Auto-print loop: not running\n", false,
         false},
        {"Running", Lock::Held, File::Running, true,
         "Auto-print loop: running (process " + pid + ")\n", true, false},
        // The window holds the root folder after Stop.
        {"StoppedByTheWindow", Lock::Held, File::Stopped, false,
         "Auto-print loop: stopped (process " + pid + ")\n", false, false},
        // Killed: its file still says running.
        {"KilledWhileRunning", Lock::None, File::Running, false, "Auto-print loop: not running\n",
         false, true},
        {"EndedCleanly", Lock::None, File::Stopped, false, "Auto-print loop: not running\n", false,
         true},
        // A service starting, or a window that has not started its loop: the file is an earlier
        // run's.
        {"NotStartedYet", Lock::Held, File::OtherProcess, false,
         "Auto-print loop: not started (process " + pid + ")\n", false, true},
        {"OlderProgramsFile", Lock::None, File::OlderForm, false, "Auto-print loop: not running\n",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(StationStatus::FileName(Root()));
        InstanceLock lock;
        if (c.lock == Lock::Held) {
            std::string why;
            ASSERT_TRUE(lock.Take(Root(), why)) << why;
        }
        StationStatus status(Root());
        if (c.file != File::None && c.file != File::OlderForm)
            Polled(status);
        if (c.file == File::Stopped) {
            status.Stopped(kStart.AddSeconds(700));
            status.Write();
        }
        if (c.file == File::OtherProcess)
            RewriteKey("pid", "999999");
        if (c.file == File::OlderForm) {
            ASSERT_TRUE(TestFiles::WriteBytes(StationStatus::FileName(Root()),
                                              "Process: 77\nRunning since: 13/12/26 09:00:00\n"));
        }

        const StationStatus::View view = StationStatus::Look(Root());
        EXPECT_EQ(view.running, c.running);
        const std::string text = StationStatus::Text(view);
        EXPECT_EQ(text.rfind("Root folder: " + Root() + "\n" + c.header, 0), 0u) << text;
        EXPECT_EQ(Has(text, "Next poll: 13/12/26 10:10:05\n"), c.next_poll) << text;
        EXPECT_EQ(Has(text, "Its last run:\n"), c.last_run) << text;
        if (c.file == File::Stopped) {
            EXPECT_TRUE(Has(text, "Stopped: 13/12/26 10:11:40\n")) << text;
        }
        if (c.file == File::OlderForm) {
            EXPECT_TRUE(Has(text, "Its last run:\nProcess: 77\nRunning since: 13/12/26 09:00:00\n"))
                << text;
        }

        const QJsonObject json = Parsed(StationStatus::Json(view));
        EXPECT_EQ(json["running"].toBool(), c.running);
        if (c.lock == Lock::Held) {
            EXPECT_EQ(json["pid"].toInteger(), ::getpid());
        } else {
            EXPECT_TRUE(json["pid"].isNull());
        }
        if (c.next_poll) {
            EXPECT_EQ(json["next_poll"].toString(), "2026-12-13T10:10:05+01:00");
        } else {
            EXPECT_TRUE(json["next_poll"].isNull());
        }
        EXPECT_EQ(json["stopped"].isNull(), c.file != File::Stopped);
    }
}

// Every line of the running station's text and every member of its JSON.
TEST_F(StationStatusTest, ARunningStationsTextAndJsonHoldTheSameValues) {
    InstanceLock lock;
    std::string why;
    ASSERT_TRUE(lock.Take(Root(), why)) << why;
    StationStatus status(Root());
    Polled(status);
    const StationStatus::View view = StationStatus::Look(Root());
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(StationStatus::Text(view), "Root folder: " + Root() +
                                             "\n"
                                             "Auto-print loop: running (process " +
                                             pid +
                                             ")\n"
                                             "Process: " +
                                             pid +
                                             "\n"
                                             "Running since: 13/12/26 10:00:00\n"
                                             "Last poll: 13/12/26 10:05:05: 3 found, 3 printed, 0 "
                                             "not printed\n"
                                             "Printed today: 12\n"
                                             "Waiting: 1\n"
                                             "Needs attention: 2\n"
                                             "Next poll: 13/12/26 10:10:05\n");
    const std::string json = StationStatus::Json(view);
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line: " << json;
    const QJsonObject o = Parsed(json);
    EXPECT_EQ(o["root"].toString().toStdString(), Root());
    EXPECT_EQ(o["running"], QJsonValue(true));
    EXPECT_EQ(o["pid"].toInteger(), ::getpid());
    EXPECT_EQ(o["since"].toString(), "2026-12-13T10:00:00+01:00");
    EXPECT_TRUE(o["stopped"].isNull());
    EXPECT_EQ(o["last_poll"].toString(), "2026-12-13T10:05:05+01:00");
    EXPECT_EQ(o["next_poll"].toString(), "2026-12-13T10:10:05+01:00");
    EXPECT_EQ(o["printed_today"], QJsonValue(12));
    EXPECT_EQ(o["waiting"], QJsonValue(1));
    EXPECT_EQ(o["needs_attention"], QJsonValue(2));
    EXPECT_TRUE(o["last_error"].isNull());
    EXPECT_EQ(o["journal"].toString(), "ok");
    EXPECT_TRUE(o["journal_waiting_since"].isNull());
}

// The journal's state in both outputs: counts only while it could be read, its reason otherwise,
// no counts at all before it was first read; a call waiting on it; the polls' failure.
TEST_F(StationStatusTest, CountsAreNullUnlessTheJournalSaidThemAndFailuresAreTold) {
    const struct {
        const char* name;
        std::function<void(StationStatus&)> change;
        std::string line; // a line the text holds
        bool counts;      // the JSON has numbers
        std::string journal;
        std::string last_error; // empty: null
    } cases[] = {
        {"Counted", [](StationStatus&) {}, "Printed today: 12\n", true, "ok", ""},
        {"Unreadable",
         [](StationStatus& s) { s.Unreadable("journal.db: disk I/O error\r\nsecond line"); },
         "Journal: journal.db: disk I/O error second line\n", false,
         "journal.db: disk I/O error second line", ""},
        // A reason that is empty or reads "ok" must not pass for a readable journal.
        {"UnreadableWithoutReason", [](StationStatus& s) { s.Unreadable("ok"); },
         "Journal: cannot be read\n", false, "cannot be read", ""},
        {"ReadableAgain",
         [](StationStatus& s) {
             s.Unreadable("locked");
             s.Counts({4, 0, 0});
         },
         "Printed today: 4\n", true, "ok", ""},
        {"FailingPolls",
         [](StationStatus& s) { s.Failure("Cannot connect to te.example.com port 443"); },
         "Printed today: 12\n", true, "ok", "Cannot connect to te.example.com port 443"},
        {"FailureCleared",
         [](StationStatus& s) {
             s.Failure("Cannot connect");
             s.Failure("");
         },
         "Printed today: 12\n", true, "ok", ""},
        {"WaitingOnTheJournal",
         [](StationStatus& s) {
             s.Waiting(static_cast<int64_t>(LocalTime::Epoch(kStart.AddSeconds(400))));
         },
         "Journal: waiting for the print journal since 10:06:40\n", true, "ok", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationStatus status(Root());
        Polled(status);
        c.change(status);
        status.Write();
        const StationStatus::View view = StationStatus::Look(Root());
        const std::string text = StationStatus::Text(view);
        EXPECT_TRUE(Has(text, c.line)) << text;
        EXPECT_EQ(Has(text, "Waiting: "), c.counts) << text;
        const QJsonObject o = Parsed(StationStatus::Json(view));
        for (const char* key : {"printed_today", "waiting", "needs_attention"})
            EXPECT_EQ(o[key].isDouble(), c.counts) << key;
        EXPECT_EQ(o["journal"].toString().toStdString(), c.journal);
        if (c.last_error.empty()) {
            EXPECT_TRUE(o["last_error"].isNull());
        } else {
            EXPECT_EQ(o["last_error"].toString().toStdString(), c.last_error);
        }
        EXPECT_EQ(o["journal_waiting_since"].isNull(), !Has(c.name, "Waiting")) << c.name;
    }

    // Before the journal was first read there is nothing to count: neither zeros nor lines.
    fs::remove(StationStatus::FileName(Root()));
    StationStatus fresh(Root());
    fresh.Started(kStart, kStart.AddSeconds(300));
    fresh.Write();
    const StationStatus::View view = StationStatus::Look(Root());
    EXPECT_FALSE(Has(StationStatus::Text(view), "Printed today")) << StationStatus::Text(view);
    EXPECT_TRUE(Has(StationStatus::Text(view), "Last poll: none yet\n"));
    const QJsonObject o = Parsed(StationStatus::Json(view));
    EXPECT_TRUE(o["printed_today"].isNull());
    EXPECT_TRUE(o["last_poll"].isNull());
}

// Whatever bytes a folder name or a failure holds, the JSON parses and says them: quotes and
// backslashes escaped, control characters as escapes, bytes that are no UTF-8 as U+FFFD; the text
// it prints holds no control character but its one line end.
TEST_F(StationStatusTest, JsonEscapesControlsQuotesAndBytesThatAreNoUtf8) {
    const struct {
        const char* name;
        std::string raw;
        QString expected;
    } cases[] = {
        {"Quote", "a\"b", "a\"b"},
        {"Backslash", "a\\b", "a\\b"},
        {"LineBreaks", "a\nb\rc", "a\nb\rc"},
        {"Tab", "a\tb", "a\tb"},
        {"OtherControls",
         std::string("a\x01"
                     "b\x1f"
                     "c\x7f"),
         QString("a\x01"
                 "b\x1f"
                 "c\x7f")},
        {"Utf8", "Z\xc3\xbcrich \xe2\x82\xac", QString::fromUtf8("Z\xc3\xbcrich \xe2\x82\xac")},
        {"LoneByte",
         "a\xff"
         "b",
         QString("a") + QChar(0xFFFD) + "b"},
        {"Overlong",
         "a\xc0\xaf"
         "b",
         QString("a") + QChar(0xFFFD) + QChar(0xFFFD) + "b"},
        {"Surrogate",
         "a\xed\xa0\x80"
         "b",
         QString("a") + QChar(0xFFFD) + QChar(0xFFFD) + QChar(0xFFFD) + "b"},
        {"CutShort", "a\xe2\x82", QString("a") + QChar(0xFFFD) + QChar(0xFFFD)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = tmp_.File("root " + c.raw);
        ASSERT_TRUE(fs::create_directory(root));
        StationStatus status(root);
        status.Started(kStart, kStart.AddSeconds(300));
        // The failure as the loop gives it: its text in the file is one line.
        status.Failure("TE said: " + c.raw);
        status.Write();
        const StationStatus::View view = StationStatus::Look(root);
        const std::string json = StationStatus::Json(view);
        for (size_t i = 0; i + 1 < json.size(); ++i)
            EXPECT_FALSE(static_cast<unsigned char>(json[i]) < 0x20 || json[i] == 0x7f)
                << "a raw control character at " << i << ": " << json;
        const QJsonObject o = Parsed(json);
        EXPECT_EQ(o["root"].toString(), QString::fromStdString(tmp_.File("root ")) + c.expected);
        EXPECT_TRUE(o["last_error"].toString().startsWith("TE said: "));
        EXPECT_FALSE(o["last_error"].toString().contains('\n'));
    }
}

// A status file someone damaged or wrote by hand: the JSON still parses, what is not a time or
// a number is null.
TEST_F(StationStatusTest, ADamagedFileGivesNullsNotBrokenJson) {
    StationStatus status(Root());
    Polled(status);
    RewriteKey("since", "yesterday\"}");
    RewriteKey("printed_today", "-3");
    RewriteKey("waiting", "99999999999999999999999");
    RewriteKey("last_poll", "2026-13-45T99:00:00+01:00");
    const QJsonObject o = Parsed(StationStatus::Json(StationStatus::Look(Root())));
    for (const char* key : {"since", "printed_today", "waiting", "last_poll"})
        EXPECT_TRUE(o[key].isNull()) << key;
    EXPECT_EQ(o["needs_attention"], QJsonValue(2));
}

// Local times with the offset in force on their date: summer and winter time, a zone west of
// UTC with half an hour, UTC itself; back to the same local time.
TEST(LocalTimeTest, Iso8601CarriesTheOffsetOfItsDateAndReadsBack) {
    const struct {
        const char* tz;
        DateTime local;
        std::string iso;
        int64_t epoch;
    } cases[] = {
        {"Europe/Berlin", DateTime::FromParts(2026, 12, 13, 10, 0, 5), "2026-12-13T10:00:05+01:00",
         1797152405},
        {"Europe/Berlin", DateTime::FromParts(2026, 7, 1, 10, 0, 5), "2026-07-01T10:00:05+02:00",
         1782892805},
        {"America/St_Johns", DateTime::FromParts(2026, 12, 13, 10, 0, 5),
         "2026-12-13T10:00:05-03:30", 1797168605},
        {"UTC", DateTime::FromParts(2026, 12, 13, 10, 0, 5), "2026-12-13T10:00:05+00:00",
         1797156005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.iso);
        Zone zone(c.tz);
        EXPECT_EQ(LocalTime::Iso8601(c.local), c.iso);
        EXPECT_EQ(LocalTime::Epoch(c.local), c.epoch);
        EXPECT_EQ(LocalTime::FromIso8601(c.iso), c.local);
    }
    for (const char* text :
         {"", "2026-12-13 10:00:05+01:00", "2026-12-13T10:00:05", "2026-12-13T10:00:05Z",
          "2026-12-13T10:00:05+0100", "2026-02-30T10:00:05+01:00"})
        EXPECT_FALSE(LocalTime::FromIso8601(text)) << text;
}

} // namespace
