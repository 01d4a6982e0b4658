// A fault schedule for stations: three `lintor --service` stations on the shared journal, each
// reaching the database through a network of the test's own, print the TE's Ready documents
// while a seeded random schedule freezes them (SIGSTOP, longer than the lease), kills them (and
// starts them again), cuts their network (longer than the lease) and restarts the database
// server. Afterwards every document is printed at most once, printed or flagged "needs
// attention", and nothing is left waiting. One fixed seed here; scripts/chaos runs others and
// longer schedules (LINTOR_CHAOS_SEED, LINTOR_CHAOS_ROUNDS, LINTOR_CHAOS_DOCUMENTS).
#include "tests/e2e/AutoPrintRun.h"
#include "tests/tesim/TeSimTestSupport.h"
#include "tests/tools/PrivatePostgres.h"
#include "tests/tools/TcpProxy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kLease = 30; // the shortest lease a station takes

int EnvNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// The processes of one station (the service and what it started): their command lines name
// its root folder.
std::vector<pid_t> StationProcesses(const AutoPrintRun& run, const std::string& root) {
    std::vector<pid_t> pids;
    for (const std::string& process : run.RunProcesses())
        if (process.find(root + "/") != std::string::npos ||
            process.find(root + " ") != std::string::npos || process.ends_with(root))
            pids.push_back(static_cast<pid_t>(std::stoi(process)));
    return pids;
}

// One query on the shared database; its rows' first values.
std::vector<std::string> Query(const std::string& conninfo, const std::string& sql) {
    std::vector<std::string> values;
    PGconn* conn = ::PQconnectdb(conninfo.c_str());
    PGresult* result = ::PQexec(conn, sql.c_str());
    for (int r = 0; r < ::PQntuples(result); ++r)
        values.push_back(::PQgetvalue(result, r, 0));
    ::PQclear(result);
    ::PQfinish(conn);
    return values;
}

struct Station {
    std::string name;
    std::string root;
    std::unique_ptr<TestFiles::TcpProxy> network;
    bool frozen = false;
    bool cut = false;
    bool down = false;
    std::chrono::steady_clock::time_point until; // when its fault ends
};

TEST(ChaosE2e, EveryDocumentPrintedOnceOrFlaggedUnderAFaultSchedule) {
    const int seed = EnvNumber("LINTOR_CHAOS_SEED", 20261213);
    const int rounds = EnvNumber("LINTOR_CHAOS_ROUNDS", 1);
    const int documents = EnvNumber("LINTOR_CHAOS_DOCUMENTS", 100);
    std::string why;
    const std::string conninfo = PrivatePostgres::FreshDatabase(why);
    if (conninfo.empty())
        GTEST_SKIP() << why;
    const std::string socket = PrivatePostgres::Env("LINTOR_TEST_PG_HOST") + "/.s.PGSQL.5432";
    RunOptions options;
    options.ready = documents;
    options.host_running = false;
    AutoPrintRun run(options);
    if (!run.SetupError().empty())
        GTEST_SKIP() << "end-to-end parts not available: " << run.SetupError();
    // Downloads slow enough for the faults to land in the middle of the stations' work.
    ASSERT_EQ(tesim_test::Control(run.Te(), "GetDocument:slow=400").status, 200);
    const std::string dbname = conninfo.substr(conninfo.find("dbname=") + 7);
    std::vector<Station> stations;
    for (const char* name : {"north", "south", "west"}) {
        Station station;
        station.name = name;
        station.network = std::make_unique<TestFiles::TcpProxy>(socket);
        ASSERT_NE(station.network->Port(), 0);
        station.root = run.AddStation(
            name, {{"JournalUrl", "host=127.0.0.1 port=" + std::to_string(station.network->Port()) +
                                      " user=" + PrivatePostgres::Env("LINTOR_TEST_PG_USER") +
                                      " dbname=" + dbname},
                   {"StationName", name},
                   {"ClaimLease", std::to_string(kLease)}});
        stations.push_back(std::move(station));
    }
    for (Station& station : stations)
        ASSERT_TRUE(run.StartStation(station.name));

    std::mt19937 random(static_cast<unsigned>(seed));
    std::vector<std::string> schedule;
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto pick = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    const auto fault_time = [&] { return std::chrono::seconds(kLease + pick(5, 12)); };
    const auto heal = [&](Station& station) {
        if (station.frozen)
            for (pid_t pid : StationProcesses(run, station.root))
                ::kill(pid, SIGCONT);
        station.frozen = false;
        station.network->Resume();
        station.cut = false;
        if (station.down)
            run.StartStation(station.name);
        station.down = false;
    };
    for (int round = 0; round < rounds; ++round) {
        const auto end = now() + std::chrono::seconds(90 + pick(0, 30));
        while (now() < end) {
            std::this_thread::sleep_for(std::chrono::seconds(pick(4, 12)));
            for (Station& station : stations)
                if ((station.frozen || station.cut || station.down) && now() >= station.until)
                    heal(station);
            Station& station = stations[static_cast<size_t>(pick(0, 2))];
            if (station.frozen || station.cut || station.down)
                continue;
            const int what = pick(0, 99);
            char line[160];
            const int at = static_cast<int>(run.TotalJobs());
            if (what < 35) {
                // A suspended PC: every process of the station stops, for longer than a lease.
                for (pid_t pid : StationProcesses(run, station.root))
                    ::kill(pid, SIGSTOP);
                station.frozen = true;
                station.until = now() + fault_time();
                std::snprintf(line, sizeof line, "freeze %s (at %d jobs)", station.name.c_str(),
                              at);
            } else if (what < 60) {
                // Its network to the database drops everything, for longer than a lease.
                station.network->Stall();
                station.cut = true;
                station.until = now() + fault_time();
                std::snprintf(line, sizeof line, "cut %s (at %d jobs)", station.name.c_str(), at);
            } else if (what < 85) {
                // A power cut: the station and all it started end at once; it comes back later.
                for (pid_t pid : StationProcesses(run, station.root))
                    ::kill(pid, SIGKILL);
                run.StopStation(station.name, 10s);
                station.down = true;
                station.until = now() + std::chrono::seconds(pick(2, 20));
                std::snprintf(line, sizeof line, "kill %s (at %d jobs)", station.name.c_str(), at);
            } else {
                ASSERT_TRUE(PrivatePostgres::Control(false));
                std::this_thread::sleep_for(std::chrono::seconds(pick(1, 5)));
                ASSERT_TRUE(PrivatePostgres::Control(true));
                std::snprintf(line, sizeof line, "database restarted (at %d jobs)", at);
            }
            schedule.push_back(line);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(kLease + 15));
    for (Station& station : stations)
        heal(station);

    // Quiet again: the stations finish what there is (taking over what was left), until the TE
    // offers nothing more and no row waits.
    const auto quiet = [&] {
        return run.TeRefsWithStatus("R").empty() &&
               Query(conninfo, "SELECT count(*) FROM documents WHERE state IN ('downloading', "
                               "'stored', 'submitted', 'failed')") == std::vector<std::string>{"0"};
    };
    const bool settled = WaitUntil(quiet, std::chrono::seconds(4 * kLease + 180));
    std::this_thread::sleep_for(5s); // a second print of anything would show now

    std::set<std::string> flagged;
    for (const std::string& ref :
         Query(conninfo, "SELECT DISTINCT ref FROM documents WHERE state = 'needs attention'"))
        flagged.insert(ref);
    int once = 0, twice = 0, lost = 0, flagged_only = 0;
    std::string problems;
    for (const QueuedDocument& doc : run.ReadyDocuments()) {
        const int printed = run.PrintedCount(doc.bytes);
        if (printed == 1) {
            ++once;
        } else if (printed > 1) {
            ++twice;
            problems += "printed " + std::to_string(printed) + " times: " + doc.ref + "\n";
        } else if (flagged.count(doc.ref) != 0) {
            ++flagged_only;
        } else {
            ++lost;
            problems += "neither printed nor flagged: " + doc.ref + "\n";
        }
    }
    const std::vector<std::string> waiting =
        Query(conninfo, "SELECT ref || ' ' || state || ' at ' || station FROM documents WHERE "
                        "state IN ('downloading', 'stored', 'submitted', 'failed')");
    std::string summary = "chaos seed " + std::to_string(seed) + ", " + std::to_string(rounds) +
                          " round(s), " + std::to_string(documents) +
                          " documents: " + std::to_string(once) + " printed once, " +
                          std::to_string(flagged_only) + " flagged, " + std::to_string(twice) +
                          " printed twice or more, " + std::to_string(lost) + " lost, " +
                          std::to_string(waiting.size()) + " waiting\nschedule:\n";
    for (const std::string& step : schedule)
        summary += "  " + step + "\n";
    std::printf("%s", summary.c_str());
    std::fflush(stdout);
    for (const std::string& row : waiting)
        problems += "waiting: " + row + "\n";
    EXPECT_TRUE(settled) << "not quiet after the faults\n" << summary;
    EXPECT_EQ(twice, 0) << summary << problems;
    EXPECT_EQ(lost, 0) << summary << problems;
    EXPECT_TRUE(waiting.empty()) << summary << problems;
    for (Station& station : stations)
        run.StopStation(station.name);
}

} // namespace
