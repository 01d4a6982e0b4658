// The private PostgreSQL server of the tests (tests/services/postgres.start): a fresh database
// for a test, and stopping and starting the server under the programs that use it.
#pragma once

#include <cstdlib>
#include <libpq-fe.h>
#include <string>
#include <unistd.h>

namespace PrivatePostgres {

inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A new empty database (owned by `owner` when given): its key=value connection string for the
// server's superuser, or empty text (with why) when there is no server.
inline std::string FreshDatabase(std::string& why, const std::string& owner = "") {
    const std::string host = Env("LINTOR_TEST_PG_HOST");
    if (host.empty()) {
        why = "no PostgreSQL server (tests/services/postgres.start: scripts/install-deps)";
        return "";
    }
    static int counter = 0;
    const std::string name =
        "journal_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    const std::string admin = "host=" + host + " user=" + Env("LINTOR_TEST_PG_USER");
    PGconn* conn = ::PQconnectdb((admin + " dbname=postgres").c_str());
    // The names are the test's own: no text from outside.
    PGresult* made = ::PQexec(
        conn, ("CREATE DATABASE " + name + (owner.empty() ? "" : " OWNER " + owner)).c_str());
    const bool ok = ::PQresultStatus(made) == PGRES_COMMAND_OK;
    if (!ok)
        why = ::PQerrorMessage(conn);
    ::PQclear(made);
    ::PQfinish(conn);
    return ok ? admin + " dbname=" + name : "";
}

// pg_ctl stop or start on the server, as the user it runs as; true when it succeeded.
inline bool Control(bool start) {
    const std::string as = Env("LINTOR_TEST_PG_RUN_AS");
    const std::string run =
        as.empty() ? "" : "setpriv --reuid " + as + " --regid " + as + " --init-groups -- ";
    const std::string data = Env("LINTOR_TEST_PG_DATA");
    std::string command = "cd / && " + run + Env("LINTOR_TEST_PG_CTL") + " -D " + data + " -w ";
    if (start)
        command += "-l " + data + "/../server.log -o \"-c listen_addresses='' -k " +
                   Env("LINTOR_TEST_PG_HOST") + " -c fsync=off\" start";
    else
        command += "-m fast stop";
    return std::system((command + " >/dev/null").c_str()) == 0;
}

} // namespace PrivatePostgres
