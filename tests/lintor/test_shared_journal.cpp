// The print journal's contract over both journals (the SQLite file and the shared PostgreSQL
// database of the private test server): its state machine, its reads and writes; and the claims,
// leases, fencing and names of stations that share one.
#include "common/CError.h"
#include "lintor/core/AutoPrint.h"
#include "lintor/core/Settings.h"
#include "lintor/core/journal/ClaimKeeper.h"
#include "lintor/core/journal/JournaledPrint.h"
#include "lintor/core/journal/PgJournal.h"
#include "lintor/core/journal/PrintHistory.h"
#include "lintor/core/journal/SqliteJournal.h"
#include "lintor/core/journal/StoredCopy.h"
#include "tests/lintor/JournalTestSupport.h"
#include "tests/tools/EventLoopWait.h"
#include "tests/tools/PrivatePostgres.h"
#include "tests/tools/TestFiles.h"

#include <QCoreApplication>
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
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using JournalTest::Entry;
using S = JournalState;

namespace {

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
    // One statement on the shared database, as an administrator would run it; its first value
    // or its error.
    std::string Sql(const std::string& sql) {
        PGconn* conn = ::PQconnectdb(conninfo_.c_str());
        PGresult* result = ::PQexec(conn, sql.c_str());
        const std::string value =
            ::PQntuples(result) > 0 ? ::PQgetvalue(result, 0, 0) : ::PQresultErrorMessage(result);
        ::PQclear(result);
        ::PQfinish(conn);
        return value;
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
        ASSERT_TRUE(journal->Writable().Ok()) << journal->Writable().why;
        id = JournalTest::Begin(*journal, Entry("R1"), "office", 2);
        EXPECT_EQ(JournalTest::Row(*journal, id).state, S::Downloading);
        ASSERT_TRUE(journal->RecordStored(id, "/spool/1.pdf", "00ff").Ok());
        ASSERT_TRUE(journal->RecordSubmitted(id).Ok());
        ASSERT_TRUE(journal->RecordJobs(id, "12 13").Ok());
        EXPECT_EQ(JournalTest::Row(*journal, id).job_ids, "12 13");
        ASSERT_TRUE(journal->Record(id, S::Failed, "media-empty").Ok());
        JournalTest::Begin(*journal, "R2");
    }
    const auto again = Journal();
    const JournalRow row = JournalTest::Row(*again, id);
    EXPECT_EQ(row.ref, "R1");
    EXPECT_EQ(row.client_id, "C-R1");
    EXPECT_EQ(row.origin, "poll");
    EXPECT_EQ(row.state, S::Failed);
    EXPECT_EQ(row.stored_path, "/spool/1.pdf");
    EXPECT_EQ(row.sha256, "00ff");
    EXPECT_EQ(row.printer, "office");
    EXPECT_EQ(row.copies, 2);
    EXPECT_EQ(row.attempts, 1);
    EXPECT_EQ(row.reason, "media-empty");
    EXPECT_EQ(row.station, conninfo_.empty() ? "" : "one");
    ASSERT_TRUE(again->RecordSubmitted(id).Ok());
    EXPECT_EQ(JournalTest::Row(*again, id).job_ids, "") << "a new attempt";
    ASSERT_TRUE(again->Record(id, S::Printed, "").Ok());
    const std::vector<JournalRow> unfinished = JournalTest::Unfinished(*again);
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0].ref, "R2");
    JournalRow none;
    EXPECT_EQ(again->Row(999999, none).code, JournalResult::Lost);
    EXPECT_EQ(again->Record(999999, S::Stored, "").code, JournalResult::Lost);
}

// The state machine as one table: for every state a row can be in and every state asked for,
// by each who may ask, the move is written (the row then in that state) or refused (the row as
// it was). Finished rows never move again; only a person hands a failure; only a takeover closes
// a row it did not make.
TEST_P(JournalKinds, EveryMoveOfTheStateMachineIsWrittenOrRefusedAsTheTableSays) {
    const auto journal = Journal();
    using A = JournalActor;
    // The states each may move a row to, from each state (the others are refused).
    const std::map<std::pair<S, A>, std::vector<S>> allowed = {
        {{S::Downloading, A::Station},
         {S::Stored, S::Failed, S::Cancelled, S::NeedsAttention, S::Handled}},
        {{S::Stored, A::Station},
         {S::Stored, S::Submitted, S::Failed, S::Cancelled, S::NeedsAttention}},
        {{S::Submitted, A::Station},
         {S::Stored, S::Submitted, S::Printed, S::Failed, S::Cancelled, S::NeedsAttention}},
        {{S::Failed, A::Station},
         {S::Stored, S::Submitted, S::Failed, S::Cancelled, S::NeedsAttention}},
        {{S::NeedsAttention, A::Station}, {S::Printed}},
        {{S::Failed, A::Person}, {S::Handled}},
        {{S::Cancelled, A::Person}, {S::Handled}},
        {{S::NeedsAttention, A::Person}, {S::Handled}},
        {{S::Downloading, A::Takeover}, {S::Handled}},
        {{S::Stored, A::Takeover}, {S::Handled}},
        {{S::Submitted, A::Takeover}, {S::Handled, S::NeedsAttention}},
        {{S::Failed, A::Takeover}, {S::Handled}},
    };
    int rows = 0;
    const auto fresh = [&](S state) {
        const int64_t id = JournalTest::Begin(*journal, "R" + std::to_string(++rows));
        EXPECT_TRUE(JournalTest::MoveTo(*journal, id, state)) << JournalStates::Name(state);
        return id;
    };
    int written = 0, refused = 0;
    for (S from : JournalStates::All()) {
        for (A actor : {A::Station, A::Person, A::Takeover}) {
            const auto found = allowed.find({from, actor});
            const std::vector<S> may = found == allowed.end() ? std::vector<S>{} : found->second;
            const int64_t kept = fresh(from); // takes every refused move
            for (S to : JournalStates::All()) {
                SCOPED_TRACE(std::string(JournalStates::Name(from)) + " -> " +
                             JournalStates::Name(to) + " by actor " +
                             std::to_string(static_cast<int>(actor)));
                const bool may_move = std::find(may.begin(), may.end(), to) != may.end();
                EXPECT_EQ(JournalStates::Allows(from, to, actor), may_move);
                const int64_t id = may_move ? fresh(from) : kept;
                const JournalResult moved = journal->Move({id, to, "moved", actor});
                const JournalRow row = JournalTest::Row(*journal, id);
                if (may_move) {
                    EXPECT_TRUE(moved.Ok()) << moved.why;
                    EXPECT_EQ(row.state, to);
                    ++written;
                } else {
                    EXPECT_EQ(moved.code, JournalResult::Refused);
                    EXPECT_NE(moved.why.find("cannot become"), std::string::npos) << moved.why;
                    EXPECT_EQ(row.state, from) << "a refused move is never written";
                    ++refused;
                }
            }
        }
    }
    EXPECT_EQ(written, 30);
    EXPECT_EQ(refused, 8 * 8 * 3 - 30);
}

// The counts the Auto Print tab shows, and the daily clean-up: finished rows past their days go
// with their copies; rows still waiting are never removed but come to need attention; what
// needs attention stays until someone handles it.
TEST_P(JournalKinds, CountsAndTheCleanUpRemoveOnlyFinishedRows) {
    const auto journal = Journal();
    const auto add = [&](const std::string& ref, S state, const std::string& copy) {
        const int64_t id = JournalTest::Begin(*journal, ref);
        if (!copy.empty()) {
            EXPECT_TRUE(journal->RecordStored(id, copy, "").Ok());
        }
        if (state == S::Printed || state == S::Failed || state == S::NeedsAttention ||
            state == S::Cancelled) {
            if (copy.empty()) {
                EXPECT_TRUE(journal->RecordStored(id, "", "").Ok());
            }
            EXPECT_TRUE(journal->RecordSubmitted(id).Ok());
            EXPECT_TRUE(journal->Record(id, state, "why").Ok());
        }
        return id;
    };
    add("P1", S::Printed, "");
    add("P2", S::Printed, "/spool/p2.pdf");
    const int64_t failed = add("F1", S::Failed, "/spool/f1.pdf");
    const int64_t stored = add("S1", S::Stored, "/spool/s1.pdf");
    const int64_t attention = add("A1", S::NeedsAttention, "/spool/a1.pdf");
    add("C1", S::Cancelled, "/spool/c1.pdf");
    const JournalCounts today = JournalTest::Counts(*journal);
    EXPECT_EQ(today.printed, 2);
    EXPECT_EQ(today.waiting, 2);
    EXPECT_EQ(today.attention, 1);
    EXPECT_EQ(JournalTest::Counts(*journal, "9999-01-01 00:00:00").printed, 0)
        << "printed before that time";

    JournalPurge purge;
    ASSERT_TRUE(journal->Purge("2000-01-01 00:00:00", "waited too long", purge).Ok());
    EXPECT_TRUE(purge.copies.empty()) << "nothing is that old";
    EXPECT_TRUE(purge.flagged.empty());
    ASSERT_TRUE(journal->Purge("9999-01-01 00:00:00", "waited too long", purge).Ok());
    std::sort(purge.copies.begin(), purge.copies.end());
    EXPECT_EQ(purge.copies, (std::vector<std::string>{"/spool/c1.pdf", "/spool/p2.pdf"}));
    EXPECT_EQ(purge.removed, 3);
    ASSERT_EQ(purge.flagged.size(), 2u);
    for (int64_t id : {failed, stored}) {
        const JournalRow row = JournalTest::Row(*journal, id);
        EXPECT_EQ(row.state, S::NeedsAttention);
        EXPECT_EQ(row.reason.rfind("waited too long", 0), 0u) << row.reason;
    }
    const JournalCounts left = JournalTest::Counts(*journal);
    EXPECT_EQ(left.printed + left.waiting, 0);
    EXPECT_EQ(left.attention, 3);
    EXPECT_EQ(JournalTest::Row(*journal, attention).state, S::NeedsAttention);
}

// The history's rows: newest first, by state, by a text found in any shown field (the text's
// own LIKE wildcards taken as they are, a quote as a quote), at most a limit.
TEST_P(JournalKinds, HistoryFiltersByStateAndTextNewestFirst) {
    const auto journal = Journal();
    struct Case {
        const char* ref;
        S state;
        const char* reason;
    } rows[] = {{"POL-1", S::Printed, ""},
                {"POL-2", S::Failed, "media-empty"},
                {"NOTE_3", S::NeedsAttention, "50% done"},
                {"POL-4", S::Printed, ""},
                {"O'Brien\\5", S::Printed, ""}};
    for (const Case& c : rows) {
        const int64_t id = JournalTest::Begin(*journal, c.ref);
        ASSERT_TRUE(JournalTest::MoveTo(*journal, id, c.state, c.reason));
    }
    const auto refs = [&](const JournalQuery& query) {
        std::vector<std::string> out;
        for (const JournalRow& row : JournalTest::History(*journal, query))
            out.push_back(row.ref);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(refs({}), (V{"O'Brien\\5", "POL-4", "NOTE_3", "POL-2", "POL-1"}));
    EXPECT_EQ(refs({S::Printed, "", 0}), (V{"O'Brien\\5", "POL-4", "POL-1"}));
    EXPECT_EQ(refs({std::nullopt, "media", 0}), (V{"POL-2"})) << "the reason";
    EXPECT_EQ(refs({std::nullopt, "c-pol-1", 0}), (V{"POL-1"})) << "a TE field, any case";
    EXPECT_EQ(refs({std::nullopt, "50%", 0}), (V{"NOTE_3"}));
    EXPECT_EQ(refs({std::nullopt, "E_", 0}), (V{"NOTE_3"})) << "_ is not a wildcard";
    EXPECT_EQ(refs({std::nullopt, "'b", 0}), (V{"O'Brien\\5"})) << "a quote";
    EXPECT_EQ(refs({std::nullopt, "\\5", 0}), (V{"O'Brien\\5"})) << "a backslash";
    EXPECT_EQ(refs({std::nullopt, "'; DROP TABLE documents; --", 0}), V{});
    EXPECT_EQ(refs({S::Printed, "POL-", 1}), (V{"POL-4"}));
    EXPECT_EQ(JournalTest::History(*journal).size(), 5u) << "the table is still there";
    EXPECT_FALSE(JournalTest::History(*journal, {S::Printed, "", 1}).front().printed_at.empty());
    EXPECT_TRUE(JournalTest::History(*journal, {S::Failed, "", 0}).front().printed_at.empty());
    std::vector<JournalRow> of;
    ASSERT_TRUE(journal->RowsOf("POL-2", of).Ok());
    ASSERT_EQ(of.size(), 1u);
    EXPECT_EQ(of[0].state, S::Failed);
}

// A journal of one station always wins its claims; stations sharing a database each win
// different documents, and a second claim on one is told who holds it.
TEST_P(JournalKinds, OneStationWinsEachClaim) {
    const auto a = Journal("station-a");
    const auto b = Journal("station-b");
    EXPECT_EQ(a->Claim("R1", ClaimPurpose::Poll).result, DocumentClaim::Won);
    EXPECT_EQ(a->Claim("R1", ClaimPurpose::Poll).result, DocumentClaim::Won) << "renewed";
    const DocumentClaim second = b->Claim("R1", ClaimPurpose::Poll);
    if (conninfo_.empty()) {
        EXPECT_EQ(second.result, DocumentClaim::Won) << "one station: nobody else to hold it";
        EXPECT_EQ(a->Station(), "");
        return;
    }
    EXPECT_EQ(second.result, DocumentClaim::Taken);
    EXPECT_EQ(second.holder, "station-a");
    EXPECT_EQ(b->Claim("R1'; DELETE FROM claims; --", ClaimPurpose::Poll).result,
              DocumentClaim::Won);
    EXPECT_EQ(b->Claim("R1", ClaimPurpose::Request).result, DocumentClaim::Taken)
        << "a live claim is never taken, not even on request";
}

class SharedJournal : public JournalKinds {};
INSTANTIATE_TEST_SUITE_P(Pg, SharedJournal, ::testing::Values("postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// Three stations racing for the same 40 documents, each on its own connection and thread: every
// document won exactly once.
TEST_P(SharedJournal, StationsRacingForTheSameDocumentsWinEachOnce) {
    ASSERT_TRUE(Journal()->Writable().Ok()); // the schema made before the race
    constexpr int kDocuments = 40;
    std::atomic<int> won[kDocuments] = {};
    std::atomic<int> failed{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < 3; ++s)
        stations.emplace_back([&, s] {
            const auto journal = Journal("station-" + std::to_string(s));
            for (int d = 0; d < kDocuments; ++d) {
                const DocumentClaim claim =
                    journal->Claim("R" + std::to_string(d), ClaimPurpose::Poll);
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
// unfinished is listed to the others, and the first to claim it takes it over under a new token:
// the old station's rows are closed and every write it makes of that document is refused (it
// gives the document up); it never wins the claim back by polling. While it renews, nobody can
// take its claims.
TEST_P(SharedJournal, ALapsedClaimIsTakenOverAndItsStationIsFencedOut) {
    const auto a = Journal("station-a", 3);
    const auto b = Journal("station-b", 3);
    const auto c = Journal("station-c", 3);
    ASSERT_EQ(a->Claim("KEPT", ClaimPurpose::Poll).result, DocumentClaim::Won);
    const DocumentClaim claim = a->Claim("LEFT", ClaimPurpose::Poll);
    ASSERT_EQ(claim.result, DocumentClaim::Won) << claim.why;
    const int64_t left = JournalTest::Begin(*a, Entry("LEFT"), "office", 1, claim.token);
    EXPECT_TRUE(JournalTest::Abandoned(*b).empty()) << "within the lease";

    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(a->KeepClaims().Ok());
    std::this_thread::sleep_for(1800ms);
    EXPECT_EQ(b->Claim("KEPT", ClaimPurpose::Poll).result, DocumentClaim::Taken)
        << "renewed 1.8 s ago";

    std::this_thread::sleep_for(3500ms);
    const std::vector<JournalRow> abandoned = JournalTest::Abandoned(*b);
    ASSERT_EQ(abandoned.size(), 2u);
    const auto found = std::find_if(abandoned.begin(), abandoned.end(),
                                    [](const JournalRow& r) { return r.ref == "LEFT"; });
    ASSERT_NE(found, abandoned.end());
    EXPECT_EQ(found->station, "station-a");
    EXPECT_EQ(found->client_id, "C-LEFT") << "the TE's fields, for the new row";

    const DocumentClaim taken = b->Claim("LEFT", ClaimPurpose::Poll);
    ASSERT_EQ(taken.result, DocumentClaim::Won);
    EXPECT_NE(taken.token, claim.token) << "a takeover replaces the token";
    const DocumentClaim late = c->Claim("LEFT", ClaimPurpose::Poll);
    EXPECT_EQ(late.result, DocumentClaim::Taken);
    EXPECT_EQ(late.holder, "station-b");
    const JournalRow closed = JournalTest::Row(*a, left);
    EXPECT_EQ(closed.state, S::Handled);
    EXPECT_EQ(closed.reason, "taken over by station station-b");
    EXPECT_TRUE(JournalTest::Unfinished(*a).empty()) << "station a does not take it up again";
    // Station a wakes and goes on with its road: every write is refused.
    for (const JournalResult& written :
         {a->RecordStored(left, "/a/1.pdf", ""), a->RecordSubmitted(left),
          a->RecordJobs(left, "41"), a->Record(left, S::Failed, "x")}) {
        EXPECT_EQ(written.code, JournalResult::Refused);
        EXPECT_EQ(written.why, "taken over by station station-b");
    }
    // A row begun under the old claim (its write reached the server late) is refused too, so
    // no row appears that the takeover did not close.
    JournalBegin again;
    again.entry = Entry("LEFT");
    again.origin = "poll";
    again.claim_token = claim.token;
    int64_t stray = 0;
    const JournalResult begun = a->Begin(again, stray);
    EXPECT_EQ(begun.code, JournalResult::Refused);
    EXPECT_EQ(begun.why, "taken over by station station-b");
    EXPECT_TRUE(JournalTest::Unfinished(*a).empty()) << "no row of station a waits";
    EXPECT_EQ(a->Claim("LEFT", ClaimPurpose::Poll).result, DocumentClaim::Taken);

    // The new holder finishes it; the station it was taken from never wins it back by polling.
    const int64_t mine = JournalTest::Begin(*b, Entry("LEFT"), "office", 1, taken.token);
    ASSERT_TRUE(JournalTest::MoveTo(*b, mine, S::Printed));
    EXPECT_EQ(a->Claim("LEFT", ClaimPurpose::Poll).result, DocumentClaim::Taken);
    EXPECT_EQ(c->Claim("LEFT", ClaimPurpose::Poll).result, DocumentClaim::Taken);
    EXPECT_EQ(c->Claim("LEFT", ClaimPurpose::Request).result, DocumentClaim::Won)
        << "a person may ask for a finished document once more";
}

// A print that reached the printer at a station that then stopped may have printed: taking it
// over makes it need attention, never prints it again; when that station comes back and the
// print system says the job completed, the row says printed. A print of the station's own that
// it finished frees its claim.
TEST_P(SharedJournal, ALapsedClaimWhosePrintReachedThePrinterNeedsAttention) {
    const auto a = Journal("station-a", 1);
    const auto b = Journal("station-b", 1);
    const DocumentClaim sent_claim = a->Claim("SENT", ClaimPurpose::Poll);
    const int64_t sent = JournalTest::Begin(*a, Entry("SENT"), "office", 1, sent_claim.token);
    ASSERT_TRUE(JournalTest::MoveTo(*a, sent, S::Submitted));
    ASSERT_TRUE(a->RecordJobs(sent, "41").Ok());
    const DocumentClaim done_claim = a->Claim("DONE", ClaimPurpose::Poll);
    const int64_t done = JournalTest::Begin(*a, Entry("DONE"), "office", 1, done_claim.token);
    ASSERT_TRUE(JournalTest::MoveTo(*a, done, S::Printed));

    std::this_thread::sleep_for(2500ms);
    const DocumentClaim claim = b->Claim("SENT", ClaimPurpose::Poll);
    EXPECT_EQ(claim.result, DocumentClaim::Taken);
    EXPECT_NE(claim.note.find("needs attention"), std::string::npos) << claim.note;
    EXPECT_EQ(JournalTest::Row(*a, sent).state, S::NeedsAttention);
    EXPECT_EQ(JournalTest::Counts(*b).attention, 1) << "seen at every station";
    EXPECT_TRUE(JournalTest::Abandoned(*b).empty());
    EXPECT_EQ(b->Claim("DONE", ClaimPurpose::Poll).result, DocumentClaim::Taken);
    EXPECT_EQ(b->Claim("SENT", ClaimPurpose::Poll).result, DocumentClaim::Taken) << "told once";
    // Station a's follower then sees the job completed.
    EXPECT_TRUE(a->Record(sent, S::Printed, "").Ok());
    EXPECT_EQ(JournalTest::Row(*a, sent).state, S::Printed);
}

// The claims emptied by hand (TRUNCATE claims): a station's next write claims its document again
// and goes on, and the others see the new claim.
TEST_P(SharedJournal, ClaimsEmptiedByHandAreClaimedAgainByTheStationAtWork) {
    const auto a = Journal("station-a");
    const auto b = Journal("station-b");
    const DocumentClaim claim = a->Claim("R1", ClaimPurpose::Poll);
    const int64_t id = JournalTest::Begin(*a, Entry("R1"), "office", 1, claim.token);
    EXPECT_EQ(Sql("TRUNCATE claims; SELECT count(*) FROM claims"), "0");
    EXPECT_TRUE(a->RecordStored(id, "/a/1.pdf", "").Ok());
    EXPECT_EQ(b->Claim("R1", ClaimPurpose::Poll).result, DocumentClaim::Taken);
    EXPECT_TRUE(a->RecordSubmitted(id).Ok()) << "under the new claim";
}

// Two live stations never share a name (a cloned machine, a copied Lintor.ini): the second is
// refused, told the other's host and since when; once the first has gone (its connection
// ended), the name is free at once.
TEST_P(SharedJournal, TwoLiveStationsCannotShareAName) {
    auto first = Journal("front-desk");
    ASSERT_TRUE(first->Writable().Ok()) << first->Writable().why;
    EXPECT_TRUE(first->Unusable().empty());
    const auto twin = Journal("front-desk");
    EXPECT_FALSE(twin->Writable().Ok());
    const std::string why = twin->Unusable();
    EXPECT_NE(why.find("Another station named 'front-desk' is using the shared print journal"),
              std::string::npos)
        << why;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_NE(why.find(std::string("on host ") + host), std::string::npos) << why;
    EXPECT_NE(why.find("since "), std::string::npos) << why;
    EXPECT_EQ(twin->Claim("R1", ClaimPurpose::Poll).result, DocumentClaim::Failed);
    EXPECT_TRUE(Journal("back-office")->Writable().Ok()) << "another name is no twin";
    first.reset();
    EXPECT_TRUE(WaitUntil([&] { return twin->Writable().Ok(); }, 5000)) << twin->Unusable();
}

// The schema is made once and its version kept; a database of the earlier version is upgraded
// with its rows and claims; one whose schema is newer than this program knows is refused,
// saying so, and left as it is.
TEST_P(SharedJournal, TheSchemaIsUpgradedAndANewerOneRefused) {
    ASSERT_TRUE(Journal("a")->Writable().Ok());
    ASSERT_TRUE(Journal("b")->Writable().Ok());
    EXPECT_EQ(Sql("SELECT string_agg(version::text, ',') FROM schema_version"), "2");
    Sql("UPDATE schema_version SET version = 99");
    const auto newer = Journal("c");
    EXPECT_FALSE(newer->Writable().Ok());
    EXPECT_NE(newer->Unusable().find("made by a newer program (schema version 99"),
              std::string::npos)
        << newer->Unusable();
    EXPECT_EQ(newer->Claim("R", ClaimPurpose::Poll).result, DocumentClaim::Failed);
    EXPECT_EQ(Sql("SELECT count(*) FROM claims"), "0");

    // Version 1, as the first shared journals were made, with a document under way.
    std::string why;
    conninfo_ = FreshDatabase(why);
    ASSERT_FALSE(conninfo_.empty()) << why;
    Sql(std::string("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                    "CREATE TABLE documents (id BIGSERIAL PRIMARY KEY, ref TEXT NOT NULL, origin "
                    "TEXT NOT NULL, state TEXT NOT NULL, stored_path TEXT NOT NULL DEFAULT '', "
                    "printer TEXT NOT NULL DEFAULT '', copies INTEGER NOT NULL DEFAULT 1, "
                    "attempts INTEGER NOT NULL DEFAULT 0, reason TEXT NOT NULL DEFAULT '', "
                    "created_at TEXT NOT NULL, changed_at TEXT NOT NULL, document_type TEXT, "
                    "user_id TEXT, product_id TEXT, supplier_ref TEXT, client_id TEXT, queued_on "
                    "TEXT, job_ids TEXT NOT NULL DEFAULT '', printed_at TEXT NOT NULL DEFAULT '', "
                    "station TEXT NOT NULL);"
                    "CREATE TABLE changes (document BIGINT NOT NULL, state TEXT NOT NULL, reason "
                    "TEXT NOT NULL DEFAULT '', at TEXT NOT NULL, station TEXT NOT NULL DEFAULT "
                    "'');"
                    "CREATE TABLE claims (ref TEXT PRIMARY KEY, station TEXT NOT NULL, "
                    "lease_until TIMESTAMPTZ NOT NULL, claimed_at TIMESTAMPTZ NOT NULL DEFAULT "
                    "now(), done BOOLEAN NOT NULL DEFAULT false, taken_from TEXT NOT NULL DEFAULT "
                    "'');"
                    "INSERT INTO schema_version VALUES (1);"
                    "INSERT INTO documents (ref, origin, state, created_at, changed_at, station) "
                    "VALUES ('OLD', 'poll', 'downloading', 'x', 'x', 'a');"
                    "INSERT INTO claims (ref, station, lease_until) VALUES ('OLD', 'a', now() + "
                    "interval '1 hour');"));
    const auto upgraded = Journal("a");
    ASSERT_TRUE(upgraded->Writable().Ok()) << upgraded->Writable().why;
    EXPECT_EQ(Sql("SELECT max(version) FROM schema_version"), "2");
    EXPECT_EQ(JournalTest::Unfinished(*upgraded).size(), 1u);
    EXPECT_TRUE(upgraded->RecordStored(1, "/a/1.pdf", "").Ok()) << "its claim still holds";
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
    EXPECT_TRUE(PgJournal(keys, password, "s", 300).Writable().Ok());

    for (const auto& [conninfo, given] : std::vector<std::pair<std::string, std::string>>{
             {keys, "wrong-Secret-1"},
             {"postgresql://" + user + ":wrong-Secret-2@/" + dbname.substr(7) + "?host=" + host,
              ""}}) {
        PgJournal journal(conninfo, given, "s", 300);
        const JournalResult writable = journal.Writable();
        EXPECT_FALSE(writable.Ok());
        EXPECT_NE(writable.why.find("cannot be reached"), std::string::npos) << writable.why;
        EXPECT_EQ(writable.why.find("wrong-Secret"), std::string::npos) << writable.why;
        const DocumentClaim claim = journal.Claim("R", ClaimPurpose::Poll);
        EXPECT_EQ(claim.result, DocumentClaim::Failed);
        EXPECT_EQ(claim.why.find("wrong-Secret"), std::string::npos) << claim.why;
    }

    const std::string pgpass = dir_.File("pgpass");
    std::ofstream(pgpass) << "*:*:*:" << user << ":" << password << "\n";
    ::chmod(pgpass.c_str(), 0600);
    ::setenv("PGPASSFILE", pgpass.c_str(), 1);
    EXPECT_TRUE(PgJournal(keys, "", "s", 300).Writable().Ok());
    ::unsetenv("PGPASSFILE");
}

// A server stopped under a station: it cannot record or read (a read is an error, never an
// empty answer), so nothing is printed; it records again once the server is back, on a new
// connection.
TEST_P(SharedJournal, AServerStoppedAndStartedAgainIsConnectedToAgain) {
    const auto journal = Journal("station-a");
    ASSERT_TRUE(journal->Writable().Ok());
    JournalTest::Begin(*journal, "WAITING");
    ASSERT_TRUE(PrivatePostgres::Control(false));
    const JournalResult writable = journal->Writable();
    EXPECT_EQ(writable.code, JournalResult::Failed);
    EXPECT_NE(writable.why.find("cannot be"), std::string::npos) << writable.why;
    EXPECT_EQ(journal->Claim("R", ClaimPurpose::Poll).result, DocumentClaim::Failed);
    std::vector<JournalRow> rows;
    EXPECT_EQ(journal->Unfinished(rows).code, JournalResult::Failed);
    JournalCounts counts;
    EXPECT_EQ(journal->Counts("2000-01-01 00:00:00", counts).code, JournalResult::Failed);
    JournalBegin begin;
    begin.entry = Entry("R");
    int64_t id = 0;
    EXPECT_FALSE(journal->Begin(begin, id).Ok());
    ASSERT_TRUE(PrivatePostgres::Control(true));
    EXPECT_TRUE(journal->Writable().Ok()) << journal->Writable().why;
    EXPECT_EQ(journal->Claim("R", ClaimPurpose::Poll).result, DocumentClaim::Won);
    EXPECT_EQ(JournalTest::Unfinished(*journal).size(), 1u);
}

// The claims are renewed on a timer of their own every tenth of the lease, with or without a
// poll: another station never takes them over while this one runs.
TEST_P(SharedJournal, TheClaimsAreRenewedEveryTenthOfTheLease) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr)
        app = std::make_unique<QCoreApplication>(argc, argv);
    const auto a = Journal("station-a", 2);
    const auto b = Journal("station-b", 2);
    ASSERT_EQ(a->Claim("R1", ClaimPurpose::Poll).result, DocumentClaim::Won);
    ClaimKeeper keeper(*a);
    EXPECT_EQ(keeper.IntervalMs(), 200);
    keeper.Start();
    bool taken = false;
    WaitUntil(
        [&] {
            taken = taken || b->Claim("R1", ClaimPurpose::Poll).result == DocumentClaim::Won;
            return taken;
        },
        5000);
    EXPECT_FALSE(taken) << "renewed in time, again and again";
    keeper.Stop();
    EXPECT_TRUE(WaitUntil(
        [&] { return b->Claim("R1", ClaimPurpose::Poll).result == DocumentClaim::Won; }, 8000))
        << "not renewed: taken over once the lease ran out";
    EXPECT_EQ(
        PgJournal::LeaseRefusal(29).find("ClaimLease=29: a claim's lease must be at least 30"), 0u);
    EXPECT_TRUE(PgJournal::LeaseRefusal(30).empty());
}

// Print Again at one station of another station's row: a new row of this station, printed from
// a fresh download (the stored copy the row names is on the other station's disk, even when a
// file of that name is here), and the history shows each row's station.
TEST_P(SharedJournal, PrintAgainPrintsAtTheStationWhereItIsAsked) {
    const auto a = Journal("station-a");
    const auto b = Journal("station-b");
    const std::string here = dir_.File("elsewhere.pdf");
    std::ofstream(here) << "%PDF-1.4 not this document";
    const int64_t old = JournalTest::Begin(*a, "R1");
    ASSERT_TRUE(a->RecordStored(old, here, "").Ok() &&
                a->Record(old, S::Failed, "media-empty").Ok());
    std::vector<std::string> asked;
    const std::string downloaded = dir_.File("download.pdf");
    PrintHistory history(*b, dir_.File("spool/"), [&](const OperationRequest& request) {
        asked.push_back(OperationName(request.action));
        OperationOutcome outcome;
        if (request.action == Operation::Download) {
            std::ofstream(downloaded) << "%PDF-1.4 the document";
            outcome.file = downloaded;
        }
        return outcome;
    });
    const Reprint reprint = history.PrintAgain(old, [](const DocumentEntry&) {
        return PrintTarget{"office", 1, {}, {}};
    });
    ASSERT_TRUE(reprint.refused.empty()) << reprint.refused;
    EXPECT_FALSE(reprint.from_copy);
    EXPECT_EQ(asked, (std::vector<std::string>{"download", "print-file"}));
    EXPECT_EQ(JournalTest::Row(*b, reprint.id).station, "station-b");
    EXPECT_EQ(JournalTest::Row(*b, reprint.id).state, S::Printed);
    EXPECT_EQ(JournalTest::Row(*a, old).state, S::Handled);
    std::vector<std::string> stations;
    for (const JournalRow& row : JournalTest::History(*a))
        stations.push_back(row.station);
    EXPECT_EQ(stations, (std::vector<std::string>{"station-b", "station-a"}));
}

// One station's auto-print loop on the shared journal: the TE lists `listed` at its search,
// downloads write real files (and call `during_download` first, as if the station froze there),
// prints succeed; each operation and log line is kept.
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
            operations.push_back(std::string(OperationName(request.action)) + " " +
                                 request.document_ref);
            if (request.action == Operation::Search) {
                std::vector<DocumentEntry> rows;
                for (const std::string& ref : listed)
                    rows.push_back(Entry(ref));
                if (!rows.empty())
                    outcome.documents = DocumentList(std::move(rows));
            } else if (request.action == Operation::Download) {
                if (during_download)
                    during_download(request.document_ref);
                std::filesystem::create_directories(spool);
                outcome.file = spool + "download-" + std::to_string(operations.size());
                std::ofstream(outcome.file) << "%PDF-1.4 " << request.document_ref;
            } else if (fail_print.count(request.document_ref) != 0) {
                outcome.error.Raise(285, "Pagrin", "media-empty", 3);
            } else {
                outcome.file = request.file;
            }
            return outcome;
        };
        AutoPrintLoop loop(ticks, h);
        loop.Start("", "", "");
        ticks.Fire();
        EXPECT_FALSE(SharedError().IsError()) << "the road's failures travel in its outcomes";
    }
    int Count(const std::string& operation) const {
        return static_cast<int>(std::count(operations.begin(), operations.end(), operation));
    }
    int Logged(const std::string& start) const {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }
    PrintJournal& journal;
    std::string spool;
    std::vector<std::string> listed;
    std::function<void(const std::string& ref)> during_download;
    std::set<std::string> fail_print;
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
// downloads none and logs whose they are; offered again to either, none is printed twice.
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
    }
    EXPECT_EQ(JournalTest::Counts(*a).printed, 3);
    EXPECT_EQ(JournalTest::Counts(*b).printed, 0) << "each station counts its own";
    // The same rule as with one station: offered again for the same queuing, not printed.
    second.Poll();
    first.Poll();
    EXPECT_EQ(second.Count("download R1") + first.Count("download R1"), 1);
    EXPECT_EQ(second.Logged("Not printing document R1 again"), 1);
}

// A station frozen in the middle of a download (a suspended PC) for longer than the lease:
// another station takes the document over and prints it; when the first wakes, the journal
// refuses its writes, it gives the document up (said once) and never prints it, and its next
// polls leave it alone.
TEST_P(SharedJournalLoop, AStationFrozenMidDownloadGivesTheDocumentUp) {
    const auto a = Journal("station-a", 1);
    const auto b = Journal("station-b", 1);
    LoopStation frozen(*a, dir_.File("a") + "/", {"R1"});
    LoopStation other(*b, dir_.File("b") + "/", {});
    frozen.during_download = [&](const std::string& ref) {
        if (ref != "R1")
            return;
        std::this_thread::sleep_for(2500ms);
        other.Poll();
    };
    frozen.Poll();
    EXPECT_EQ(other.Count("download R1"), 1);
    EXPECT_EQ(other.Count("print-file R1"), 1);
    EXPECT_EQ(frozen.Count("print-file R1"), 0) << "printed once, by the other";
    EXPECT_EQ(frozen.Logged("Given up: R1: taken over by station station-b"), 1);
    EXPECT_TRUE(StoredCopy::InFolder(dir_.File("a")).empty()) << "its copy removed";
    frozen.during_download = nullptr;
    frozen.listed.clear();
    frozen.Poll();
    frozen.Poll();
    EXPECT_EQ(frozen.Count("download R1"), 1);
    EXPECT_EQ(frozen.Logged("Given up"), 1);
    EXPECT_EQ(JournalTest::Counts(*b).printed, 1);
}

// A row of a station left open under a claim another station holds (written after the takeover
// closed its rows, or a write whose answer was lost, or the note of an offered-again document cut
// in half): the station's next poll gives it up, with its copy, and never prints it.
TEST_P(SharedJournalLoop, ARowLeftOpenUnderAnotherStationsClaimIsGivenUp) {
    const auto a = Journal("station-a");
    const auto b = Journal("station-b");
    const DocumentClaim won = b->Claim("R1", ClaimPurpose::Poll);
    ASSERT_EQ(won.result, DocumentClaim::Won);
    const int64_t theirs = JournalTest::Begin(*b, Entry("R1"), "office", 1, won.token);
    ASSERT_TRUE(JournalTest::MoveTo(*b, theirs, S::Printed));
    const int64_t left = JournalTest::Begin(*a, Entry("R1"));
    const std::string spool = dir_.File("a") + "/";
    std::filesystem::create_directories(spool);
    const std::string copy = spool + JournaledPrint::StoredName(left, "R1");
    std::ofstream(copy) << "%PDF-1.4 R1";
    LoopStation station(*a, spool, {});
    station.Poll();
    station.Poll();
    EXPECT_EQ(station.Count("download R1"), 0);
    EXPECT_EQ(station.Count("print-file R1"), 0);
    EXPECT_EQ(station.Logged("Given up: R1: station station-b has the document"), 1);
    const JournalRow row = JournalTest::Row(*a, left);
    EXPECT_EQ(row.state, S::Handled);
    EXPECT_EQ(row.reason, "given up: station station-b has the document");
    EXPECT_FALSE(std::filesystem::exists(copy)) << "its copy removed";
    EXPECT_TRUE(JournalTest::Unfinished(*a).empty());
}

// What a station left when it stopped (a document claimed and being downloaded) is printed by
// another once the claim's lease has run out; a copy a station stored while the journal could
// not record it is printed from that copy once it can, without a second download.
TEST_P(SharedJournalLoop, AStoppedStationsDocumentIsTakenOverAndALocalCopyIsUsed) {
    const auto a = Journal("station-a", 1);
    const auto b = Journal("station-b", 1);
    const DocumentClaim left = a->Claim("LEFT", ClaimPurpose::Poll);
    ASSERT_NE(JournalTest::Begin(*a, Entry("LEFT"), "office", 1, left.token), 0);
    const DocumentClaim kept_claim = b->Claim("KEPT", ClaimPurpose::Poll);
    const int64_t kept = JournalTest::Begin(*b, Entry("KEPT"), "office", 1, kept_claim.token);
    const std::string spool = dir_.File("b") + "/";
    std::filesystem::create_directories(spool);
    std::ofstream(spool + JournaledPrint::StoredName(kept, "KEPT")) << "%PDF-1.4 KEPT";
    std::this_thread::sleep_for(2500ms);

    LoopStation station(*b, spool, {});
    station.Poll();
    EXPECT_EQ(station.Count("download LEFT"), 1);
    EXPECT_EQ(station.Logged("Printing document LEFT: station station-a left it unfinished"), 1);
    EXPECT_EQ(station.Count("download KEPT"), 0);
    EXPECT_EQ(station.Count("print-file KEPT"), 1);
    EXPECT_EQ(JournalTest::Row(*b, kept).state, S::Printed);
    EXPECT_EQ(JournalTest::Counts(*b).printed, 2);
    EXPECT_TRUE(JournalTest::Unfinished(*a).empty());
}

// The shared database dropped and made again under a station that holds a document (its copy
// stored, its print failed): the copy is recorded again in the new journal and printed once,
// without a second download.
TEST_P(SharedJournalLoop, AJournalMadeAnewKeepsTheDocumentsInHand) {
    // A reference of this run's own: the print system's jobs are found by a title made of it.
    const std::string ref = "ANEW" + std::to_string(::getpid());
    auto a = Journal("station-a");
    const std::string spool = dir_.File("a") + "/";
    {
        LoopStation station(*a, spool, {ref});
        station.fail_print = {ref};
        station.Poll();
        ASSERT_EQ(station.Count("print-file " + ref), 1);
    }
    ASSERT_EQ(StoredCopy::InFolder(spool).size(), 1u);
    a.reset();
    EXPECT_EQ(Sql("DROP TABLE documents; DROP TABLE changes; DROP TABLE claims; DROP TABLE "
                  "stations; DROP TABLE schema_version; DROP SEQUENCE claim_tokens; SELECT 1"),
              "1");
    a = Journal("station-a");
    LoopStation again(*a, spool, {});
    again.Poll();
    again.Poll();
    EXPECT_EQ(again.Logged("Recovered document " + ref), 1);
    std::string log;
    for (const std::string& line : again.lines)
        log += line + "\n";
    EXPECT_EQ(again.Count("print-file " + ref), 1) << log;
    EXPECT_EQ(again.Count("download " + ref), 0);
    EXPECT_EQ(JournalTest::Counts(*a).printed, 1);
    EXPECT_TRUE(StoredCopy::InFolder(spool).empty());
}

} // namespace
