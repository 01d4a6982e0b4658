// The print journal's contract over both journals (the SQLite file and the shared PostgreSQL
// database of the private test server), and the claims and leases of stations that share one.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/PgJournal.h"
#include "lintor/core/journal/PrintHistory.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "tests/tools/PrivatePostgres.h"
#include "tests/tools/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

DocumentEntry Entry(const std::string& ref) {
    DocumentEntry entry;
    entry.text[DocumentEntry::DocumentRef] = ref;
    entry.text[DocumentEntry::ClientId] = "C-" + ref;
    return entry;
}

using PrivatePostgres::Env;
using PrivatePostgres::FreshDatabase;

// One journal of a kind, for a station; every station of a test shares its file or database.
class JournalKinds : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "postgresql") {
            std::string why;
            conninfo_ = FreshDatabase(why);
            if (conninfo_.empty())
                GTEST_SKIP() << why;
        }
    }
    std::unique_ptr<PrintJournal> Journal(const std::string& station = "one",
                                          int lease_seconds = 300) {
        if (conninfo_.empty())
            return std::make_unique<SqliteJournal>(dir_.File("journal.db"));
        return std::make_unique<PgJournal>(conninfo_, "", station, lease_seconds);
    }
    TestFiles::TempDir dir_;
    std::string conninfo_;
};

INSTANTIATE_TEST_SUITE_P(Both, JournalKinds, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(JournalKinds, RecordsEachStateAndKeepsItForTheNextOpen) {
    int64_t id = 0;
    {
        const auto journal = Journal();
        std::string why;
        ASSERT_TRUE(journal->Writable(why)) << why;
        const auto begun = journal->Begin(Entry("R1"), "poll", "office", 2, why);
        ASSERT_TRUE(begun) << why;
        id = *begun;
        EXPECT_EQ(journal->Row(id)->state, JournalState::Downloading);
        ASSERT_TRUE(journal->RecordStored(id, "/spool/1.pdf", why)) << why;
        ASSERT_TRUE(journal->RecordSubmitted(id, why)) << why;
        ASSERT_TRUE(journal->RecordJobs(id, "12 13", why)) << why;
        EXPECT_EQ(journal->Row(id)->job_ids, "12 13");
        ASSERT_TRUE(journal->Record(id, JournalState::Failed, "media-empty", why)) << why;
        ASSERT_TRUE(journal->Begin(Entry("R2"), "poll", "office", 1, why));
    }
    const auto again = Journal();
    const auto row = again->Row(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ref, "R1");
    EXPECT_EQ(row->client_id, "C-R1");
    EXPECT_EQ(row->origin, "poll");
    EXPECT_EQ(row->state, JournalState::Failed);
    EXPECT_EQ(row->stored_path, "/spool/1.pdf");
    EXPECT_EQ(row->printer, "office");
    EXPECT_EQ(row->copies, 2);
    EXPECT_EQ(row->attempts, 1);
    EXPECT_EQ(row->reason, "media-empty");
    EXPECT_EQ(row->station, conninfo_.empty() ? "" : "one");
    std::string why;
    ASSERT_TRUE(again->RecordSubmitted(id, why)) << why;
    EXPECT_EQ(again->Row(id)->job_ids, "") << "a new attempt";
    ASSERT_TRUE(again->Record(id, JournalState::Printed, "", why)) << why;
    const auto unfinished = again->Unfinished();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0].ref, "R2");
}

// The counts the Auto Print tab shows, and the daily removal of old rows and their copies: what
// needs attention stays until someone handles it.
TEST_P(JournalKinds, CountsAndRemovalOfOldRowsKeepWhatNeedsAttention) {
    const auto journal = Journal();
    std::string why;
    const auto add = [&](const std::string& ref, JournalState state, const std::string& copy) {
        const int64_t id = *journal->Begin(Entry(ref), "poll", "office", 1, why);
        if (!copy.empty()) {
            EXPECT_TRUE(journal->RecordStored(id, copy, why)) << why;
        }
        if (state != JournalState::Downloading && state != JournalState::Stored) {
            EXPECT_TRUE(journal->Record(id, state, "", why)) << why;
        }
        return id;
    };
    add("P1", JournalState::Printed, "");
    add("P2", JournalState::Printed, "/spool/p2.pdf");
    add("F1", JournalState::Failed, "/spool/f1.pdf");
    add("S1", JournalState::Stored, "/spool/s1.pdf");
    const int64_t attention = add("A1", JournalState::NeedsAttention, "/spool/a1.pdf");
    add("C1", JournalState::Cancelled, "");
    const JournalCounts today = journal->Counts("2000-01-01 00:00:00");
    EXPECT_EQ(today.printed, 2);
    EXPECT_EQ(today.waiting, 2);
    EXPECT_EQ(today.attention, 1);
    EXPECT_EQ(journal->Counts("9999-01-01 00:00:00").printed, 0) << "printed before that time";

    std::vector<std::string> copies;
    ASSERT_TRUE(journal->Purge("2000-01-01 00:00:00", copies, why)) << why;
    EXPECT_TRUE(copies.empty()) << "nothing is that old";
    ASSERT_TRUE(journal->Purge("9999-01-01 00:00:00", copies, why)) << why;
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies,
              (std::vector<std::string>{"/spool/f1.pdf", "/spool/p2.pdf", "/spool/s1.pdf"}));
    const JournalCounts left = journal->Counts("2000-01-01 00:00:00");
    EXPECT_EQ(left.printed + left.waiting, 0);
    EXPECT_EQ(left.attention, 1);
    ASSERT_TRUE(journal->Row(attention));
}

// The history's rows: newest first, by state, by a text found in any shown field (the text's
// own LIKE wildcards taken as they are, a quote as a quote), at most a limit.
TEST_P(JournalKinds, HistoryFiltersByStateAndTextNewestFirst) {
    const auto journal = Journal();
    std::string why;
    struct Case {
        const char* ref;
        JournalState state;
        const char* reason;
    } rows[] = {{"POL-1", JournalState::Printed, ""},
                {"POL-2", JournalState::Failed, "media-empty"},
                {"NOTE_3", JournalState::NeedsAttention, "50% done"},
                {"POL-4", JournalState::Printed, ""},
                {"O'Brien\\5", JournalState::Printed, ""}};
    for (const Case& c : rows) {
        const auto id = journal->Begin(Entry(c.ref), "poll", "office", 1, why);
        ASSERT_TRUE(id) << why;
        ASSERT_TRUE(journal->Record(*id, c.state, c.reason, why)) << why;
    }
    const auto refs = [&](const JournalQuery& query) {
        std::vector<std::string> out;
        for (const JournalRow& row : journal->History(query))
            out.push_back(row.ref);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(refs({}), (V{"O'Brien\\5", "POL-4", "NOTE_3", "POL-2", "POL-1"}));
    EXPECT_EQ(refs({JournalState::Printed, "", 0}), (V{"O'Brien\\5", "POL-4", "POL-1"}));
    EXPECT_EQ(refs({std::nullopt, "media", 0}), (V{"POL-2"})) << "the reason";
    EXPECT_EQ(refs({std::nullopt, "c-pol-1", 0}), (V{"POL-1"})) << "a TE field, any case";
    EXPECT_EQ(refs({std::nullopt, "50%", 0}), (V{"NOTE_3"}));
    EXPECT_EQ(refs({std::nullopt, "E_", 0}), (V{"NOTE_3"})) << "_ is not a wildcard";
    EXPECT_EQ(refs({std::nullopt, "'b", 0}), (V{"O'Brien\\5"})) << "a quote";
    EXPECT_EQ(refs({std::nullopt, "\\5", 0}), (V{"O'Brien\\5"})) << "a backslash";
    EXPECT_EQ(refs({std::nullopt, "'; DROP TABLE documents; --", 0}), V{});
    EXPECT_EQ(refs({JournalState::Printed, "POL-", 1}), (V{"POL-4"}));
    EXPECT_EQ(journal->History({}).size(), 5u) << "the table is still there";
    EXPECT_FALSE(journal->History({JournalState::Printed, "", 1}).front().printed_at.empty());
    EXPECT_TRUE(journal->History({JournalState::Failed, "", 0}).front().printed_at.empty());
}

// A journal of one station always wins its claims; stations sharing a database each win
// different documents, and a second claim on one is told who holds it.
TEST_P(JournalKinds, OneStationWinsEachClaim) {
    const auto a = Journal("station-a");
    const auto b = Journal("station-b");
    std::string why;
    EXPECT_EQ(a->Claim("R1", why).result, DocumentClaim::Won) << why;
    EXPECT_EQ(a->Claim("R1", why).result, DocumentClaim::Won) << "its own claim, renewed";
    const DocumentClaim second = b->Claim("R1", why);
    if (conninfo_.empty()) {
        EXPECT_EQ(second.result, DocumentClaim::Won) << "one station: nobody else to hold it";
        EXPECT_EQ(a->Station(), "");
        return;
    }
    EXPECT_EQ(second.result, DocumentClaim::Taken);
    EXPECT_EQ(second.holder, "station-a");
    EXPECT_EQ(b->Claim("R1'; DELETE FROM claims; --", why).result, DocumentClaim::Won) << why;
    EXPECT_EQ(b->Claim("R1", why).result, DocumentClaim::Taken) << "the claims are still there";
}

class SharedJournal : public JournalKinds {};
INSTANTIATE_TEST_SUITE_P(Pg, SharedJournal, ::testing::Values("postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// Three stations racing for the same 40 documents, each on its own connection and thread: every
// document won exactly once.
TEST_P(SharedJournal, StationsRacingForTheSameDocumentsWinEachOnce) {
    std::string why;
    ASSERT_TRUE(Journal()->Writable(why)) << why; // the schema made before the race
    constexpr int kDocuments = 40;
    std::atomic<int> won[kDocuments] = {};
    std::atomic<int> failed{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < 3; ++s)
        stations.emplace_back([&, s] {
            const auto journal = Journal("station-" + std::to_string(s));
            for (int d = 0; d < kDocuments; ++d) {
                std::string reason;
                const DocumentClaim claim = journal->Claim("R" + std::to_string(d), reason);
                if (claim.result == DocumentClaim::Won)
                    ++won[d];
                else if (claim.result == DocumentClaim::Failed)
                    ++failed;
            }
        });
    for (std::thread& t : stations)
        t.join();
    EXPECT_EQ(failed, 0);
    for (int d = 0; d < kDocuments; ++d)
        EXPECT_EQ(won[d], 1) << "R" << d;
}

// A station that stops renewing loses its claims when their lease runs out: what it left
// unfinished is listed to the others, and the first to claim it again takes it over (its rows
// closed, its next journal write for the row refused); while it renews, nobody can.
TEST_P(SharedJournal, ALapsedClaimIsTakenOverAndItsStationCannotPrintIt) {
    const auto a = Journal("station-a", 3);
    const auto b = Journal("station-b", 3);
    const auto c = Journal("station-c", 3);
    std::string why;
    ASSERT_EQ(a->Claim("KEPT", why).result, DocumentClaim::Won) << why;
    ASSERT_EQ(a->Claim("LEFT", why).result, DocumentClaim::Won) << why;
    const auto left = a->Begin(Entry("LEFT"), "poll", "office", 1, why);
    ASSERT_TRUE(left) << why;
    ASSERT_TRUE(a->RecordStored(*left, "/a/spool/1.pdf", why)) << why;
    EXPECT_TRUE(b->Abandoned().empty()) << "within the lease";

    std::this_thread::sleep_for(1500ms);
    // Renewed at once: a tenth of the lease has passed.
    ASSERT_TRUE(a->KeepClaims(false, why)) << why;
    ASSERT_EQ(a->Claim("KEPT", why).result, DocumentClaim::Won);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(b->Claim("KEPT", why).result, DocumentClaim::Taken) << "renewed 1.5 s ago";

    std::this_thread::sleep_for(3500ms);
    const std::vector<JournalRow> abandoned = b->Abandoned();
    ASSERT_EQ(abandoned.size(), 2u);
    const auto found = std::find_if(abandoned.begin(), abandoned.end(),
                                    [](const JournalRow& r) { return r.ref == "LEFT"; });
    ASSERT_NE(found, abandoned.end());
    EXPECT_EQ(found->station, "station-a");
    EXPECT_EQ(found->client_id, "C-LEFT") << "the TE's fields, for the new row";

    EXPECT_EQ(b->Claim("LEFT", why).result, DocumentClaim::Won) << why;
    const DocumentClaim late = c->Claim("LEFT", why);
    EXPECT_EQ(late.result, DocumentClaim::Taken);
    EXPECT_EQ(late.holder, "station-b");
    const auto closed = a->Row(*left);
    EXPECT_EQ(closed->state, JournalState::Handled);
    EXPECT_EQ(closed->reason, "taken over by station station-b");
    EXPECT_TRUE(a->Unfinished().empty()) << "station a does not take it up when it comes back";
    EXPECT_FALSE(a->RecordSubmitted(*left, why));
    EXPECT_NE(why.find("taken over by station station-b"), std::string::npos) << why;
    EXPECT_EQ(a->Claim("LEFT", why).result, DocumentClaim::Taken);
}

// A print that reached the printer at a station that then stopped may have printed: taking it
// over makes it need attention, never prints it again. A print of the station's own that it
// finished frees its claim.
TEST_P(SharedJournal, ALapsedClaimWhosePrintReachedThePrinterNeedsAttention) {
    const auto a = Journal("station-a", 1);
    const auto b = Journal("station-b", 1);
    std::string why;
    ASSERT_EQ(a->Claim("SENT", why).result, DocumentClaim::Won) << why;
    const auto sent = a->Begin(Entry("SENT"), "poll", "office", 1, why);
    ASSERT_TRUE(a->RecordStored(*sent, "/a/1.pdf", why) && a->RecordSubmitted(*sent, why) &&
                a->RecordJobs(*sent, "41", why))
        << why;
    ASSERT_EQ(a->Claim("DONE", why).result, DocumentClaim::Won) << why;
    const auto done = a->Begin(Entry("DONE"), "poll", "office", 1, why);
    ASSERT_TRUE(a->Record(*done, JournalState::Printed, "", why)) << why;

    std::this_thread::sleep_for(2500ms);
    const DocumentClaim claim = b->Claim("SENT", why);
    EXPECT_EQ(claim.result, DocumentClaim::Taken);
    EXPECT_NE(claim.note.find("needs attention"), std::string::npos) << claim.note;
    EXPECT_EQ(a->Row(*sent)->state, JournalState::NeedsAttention);
    EXPECT_EQ(b->Counts("2000-01-01 00:00:00").attention, 1) << "seen at every station";
    EXPECT_TRUE(b->Abandoned().empty());
    EXPECT_EQ(b->Claim("DONE", why).result, DocumentClaim::Taken) << "printed: nothing to do";
    EXPECT_EQ(b->Claim("SENT", why).result, DocumentClaim::Taken) << "told once";
}

// Print Again at one station of another station's row: a new row of this station, printed from
// a fresh download (the stored copy the row names is on the other station's disk, even when a
// file of that name is here), and the history shows each row's station.
TEST_P(SharedJournal, PrintAgainPrintsAtTheStationWhereItIsAsked) {
    const auto a = Journal("station-a");
    const auto b = Journal("station-b");
    std::string why;
    const std::string here = dir_.File("elsewhere.pdf");
    std::ofstream(here) << "%PDF-1.4 not this document";
    const auto old = a->Begin(Entry("R1"), "poll", "office", 1, why);
    ASSERT_TRUE(old && a->RecordStored(*old, here, why) &&
                a->Record(*old, JournalState::Failed, "media-empty", why))
        << why;
    std::vector<std::string> asked;
    const std::string downloaded = dir_.File("download.pdf");
    PrintHistory history(*b, dir_.File("spool/"), [&](const OperationRequest& request) {
        asked.push_back(request.action);
        OperationOutcome outcome;
        if (request.action == "download") {
            std::ofstream(downloaded) << "%PDF-1.4 the document";
            outcome.file = downloaded;
        }
        return outcome;
    });
    const Reprint reprint = history.PrintAgain(*old, "office", 1);
    ASSERT_TRUE(reprint.refused.empty()) << reprint.refused;
    EXPECT_FALSE(reprint.from_copy);
    EXPECT_EQ(asked, (std::vector<std::string>{"download", "print-file"}));
    EXPECT_EQ(b->Row(reprint.id)->station, "station-b");
    EXPECT_EQ(b->Row(reprint.id)->state, JournalState::Printed);
    EXPECT_EQ(a->Row(*old)->state, JournalState::Handled);
    std::vector<std::string> stations;
    for (const JournalRow& row : a->History({}))
        stations.push_back(row.station);
    EXPECT_EQ(stations, (std::vector<std::string>{"station-b", "station-a"}));
}

// One station's auto-print loop on the shared journal: the TE lists `listed` at its search,
// downloads write real files, prints succeed; each operation and log line is kept.
struct LoopStation {
    LoopStation(PrintJournal& journal, std::string spool, std::vector<std::string> listed)
        : journal(journal), spool(std::move(spool)), listed(std::move(listed)) {}
    void Poll() {
        AutoPrintHooks h;
        h.log = [this](const std::string& m, bool) { lines.push_back(m); };
        h.journal = &journal;
        h.spool_dir = spool;
        h.run = [this](const OperationRequest& request) {
            OperationOutcome outcome;
            operations.push_back(request.action + " " + request.document_ref);
            if (request.action == "search") {
                std::vector<DocumentEntry> rows;
                for (const std::string& ref : listed)
                    rows.push_back(Entry(ref));
                if (!rows.empty())
                    outcome.documents = DocumentList(std::move(rows));
            } else if (request.action == "download") {
                std::filesystem::create_directories(spool);
                outcome.file = spool + "download-" + std::to_string(operations.size());
                std::ofstream(outcome.file) << "%PDF-1.4 " << request.document_ref;
            } else {
                outcome.file = request.file;
            }
            return outcome;
        };
        AutoPrintLoop loop(ticks, h);
        loop.Start("", "", "");
        ticks.Fire();
        SharedError().Clear();
    }
    int Count(const std::string& operation) const {
        return static_cast<int>(std::count(operations.begin(), operations.end(), operation));
    }
    bool Logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    PrintJournal& journal;
    std::string spool;
    std::vector<std::string> listed;
    ManualTickSource ticks;
    std::vector<std::string> lines, operations;
};

class SharedJournalLoop : public SharedJournal {
protected:
    void SetUp() override {
        SharedJournal::SetUp();
        saved_ = MainMod::Settings();
        auto& s = MainMod::Settings();
        s.PollPeriod = 0;
        s.Host = "http://127.0.0.1:9/te/servlet/VNServlet";
        s.PrinterName = "office";
        SharedError().Clear();
    }
    void TearDown() override { MainMod::Settings() = saved_; }
    MainMod::ProgramSettings saved_;
};
INSTANTIATE_TEST_SUITE_P(Pg, SharedJournalLoop, ::testing::Values("postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// Two stations' loops list the same documents: the first to poll prints them, the second
// downloads none and logs whose they are.
TEST_P(SharedJournalLoop, TheSecondStationSkipsWhatTheFirstClaimed) {
    const auto a = Journal("station-a");
    const auto b = Journal("station-b");
    LoopStation first(*a, dir_.File("a") + "/", {"R1", "R2", "R3"});
    LoopStation second(*b, dir_.File("b") + "/", {"R1", "R2", "R3"});
    first.Poll();
    second.Poll();
    for (const char* ref : {"R1", "R2", "R3"}) {
        EXPECT_EQ(first.Count(std::string("download ") + ref), 1) << ref;
        EXPECT_EQ(second.Count(std::string("download ") + ref), 0) << ref;
        EXPECT_TRUE(second.Logged(std::string("Claimed by station-a: ") + ref)) << ref;
    }
    EXPECT_EQ(a->Counts("2000-01-01 00:00:00").printed, 3);
    EXPECT_EQ(b->Counts("2000-01-01 00:00:00").printed, 0) << "each station counts its own";
}

// What a station left when it stopped (a document claimed and being downloaded) is printed by
// another once the claim's lease has run out; a copy a station stored while the journal could
// not record it is printed from that copy once it can, without a second download.
TEST_P(SharedJournalLoop, AStoppedStationsDocumentIsTakenOverAndALocalCopyIsUsed) {
    const auto a = Journal("station-a", 1);
    const auto b = Journal("station-b", 1);
    std::string why;
    ASSERT_EQ(a->Claim("LEFT", why).result, DocumentClaim::Won) << why;
    ASSERT_TRUE(a->Begin(Entry("LEFT"), "poll", "office", 1, why)) << why;
    const auto kept = b->Begin(Entry("KEPT"), "poll", "office", 1, why);
    ASSERT_TRUE(kept) << why;
    const std::string spool = dir_.File("b") + "/";
    std::filesystem::create_directories(spool);
    std::ofstream(spool + JournaledPrint::StoredName(*kept, "KEPT")) << "%PDF-1.4 KEPT";
    std::this_thread::sleep_for(2500ms);

    LoopStation station(*b, spool, {});
    station.Poll();
    EXPECT_EQ(station.Count("download LEFT"), 1);
    EXPECT_TRUE(station.Logged("Printing document LEFT: station station-a left it unfinished"));
    EXPECT_EQ(station.Count("download KEPT"), 0);
    EXPECT_EQ(station.Count("print-file KEPT"), 1);
    EXPECT_EQ(b->Row(*kept)->state, JournalState::Printed);
    EXPECT_EQ(b->Counts("2000-01-01 00:00:00").printed, 2);
    EXPECT_TRUE(a->Unfinished().empty());
}

// The schema is made once and its version kept; a database whose schema is newer than this
// program knows is refused, saying so, and left as it is.
TEST_P(SharedJournal, TheSchemaVersionIsKeptAndANewerOneRefused) {
    std::string why;
    ASSERT_TRUE(Journal("a")->Writable(why)) << why;
    ASSERT_TRUE(Journal("b")->Writable(why)) << why;
    PGconn* conn = ::PQconnectdb(conninfo_.c_str());
    const auto one = [&](const char* sql) {
        PGresult* result = ::PQexec(conn, sql);
        const std::string value =
            ::PQntuples(result) > 0 ? ::PQgetvalue(result, 0, 0) : ::PQresultErrorMessage(result);
        ::PQclear(result);
        return value;
    };
    EXPECT_EQ(one("SELECT string_agg(version::text, ',') FROM schema_version"), "1");
    one("UPDATE schema_version SET version = 99");
    const auto newer = Journal("c");
    EXPECT_FALSE(newer->Writable(why));
    EXPECT_NE(why.find("made by a newer program (schema version 99"), std::string::npos) << why;
    EXPECT_EQ(newer->Claim("R", why).result, DocumentClaim::Failed);
    EXPECT_EQ(one("SELECT count(*) FROM claims"), "0");
    ::PQfinish(conn);
}

// The password comes from JournalPassword or ~/.pgpass; a wrong one is refused, and no error
// sentence ever holds a password, whether given apart or in the URL.
TEST_P(SharedJournal, ThePasswordIsUsedAndNeverShown) {
    const std::string host = Env("LINTOR_TEST_PG_HOST");
    const std::string user = Env("LINTOR_TEST_PG_PW_USER");
    const std::string password = Env("LINTOR_TEST_PG_PASSWORD");
    std::string why;
    const std::string database = FreshDatabase(why, user);
    ASSERT_FALSE(database.empty()) << why;
    const std::string dbname = database.substr(database.find("dbname="));
    const std::string keys = "host=" + host + " user=" + user + " " + dbname;
    ::setenv("PGPASSFILE", dir_.File("none").c_str(), 1);
    EXPECT_TRUE(PgJournal(keys, password, "s", 300).Writable(why)) << why;

    for (const auto& [conninfo, given] : std::vector<std::pair<std::string, std::string>>{
             {keys, "wrong-Secret-1"},
             {"postgresql://" + user + ":wrong-Secret-2@/" + dbname.substr(7) + "?host=" + host,
              ""}}) {
        PgJournal journal(conninfo, given, "s", 300);
        EXPECT_FALSE(journal.Writable(why));
        EXPECT_NE(why.find("cannot be reached"), std::string::npos) << why;
        EXPECT_EQ(why.find("wrong-Secret"), std::string::npos) << why;
        EXPECT_EQ(journal.Claim("R", why).result, DocumentClaim::Failed);
        EXPECT_EQ(why.find("wrong-Secret"), std::string::npos) << why;
    }

    const std::string pgpass = dir_.File("pgpass");
    std::ofstream(pgpass) << "*:*:*:" << user << ":" << password << "\n";
    ::chmod(pgpass.c_str(), 0600);
    ::setenv("PGPASSFILE", pgpass.c_str(), 1);
    EXPECT_TRUE(PgJournal(keys, "", "s", 300).Writable(why)) << why;
    ::unsetenv("PGPASSFILE");
}

// A server stopped under a station: it cannot record (so nothing is printed), and it records
// again once the server is back, on a new connection.
TEST_P(SharedJournal, AServerStoppedAndStartedAgainIsConnectedToAgain) {
    const auto journal = Journal("station-a");
    std::string why;
    ASSERT_TRUE(journal->Writable(why)) << why;
    ASSERT_TRUE(PrivatePostgres::Control(false));
    EXPECT_FALSE(journal->Writable(why));
    EXPECT_NE(why.find("cannot be"), std::string::npos) << why;
    EXPECT_EQ(journal->Claim("R", why).result, DocumentClaim::Failed);
    EXPECT_FALSE(journal->Begin(Entry("R"), "poll", "office", 1, why));
    ASSERT_TRUE(PrivatePostgres::Control(true));
    EXPECT_TRUE(journal->Writable(why)) << why;
    EXPECT_EQ(journal->Claim("R", why).result, DocumentClaim::Won) << why;
    EXPECT_TRUE(journal->Begin(Entry("R"), "poll", "office", 1, why)) << why;
}

} // namespace
