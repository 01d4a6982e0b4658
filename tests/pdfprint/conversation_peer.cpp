// A stand-in conversation partner for the tests: serves the service on the session bus and
// records what it receives. Configured only through the environment, because pagrin starts its
// host with no arguments:
//   LINTOR_PEER_LOG      file that receives "START <pid>", "EXEC <command>", "TAKEN", "EXIT"
//   LINTOR_PEER_SERVICE  service name (default "acroview"); the topic is always "control"
//   LINTOR_PEER_MODE     "ok" (default), "refuse" (every command but AppExit),
//                        "refuse-after:N" (the commands after the first N), "slow:MS",
//                        "exit-after:N" (acknowledges N commands, then ends as on AppExit)
//   LINTOR_PEER_JOBS     job numbers ("12 13"): the Nth print command it takes answers the Nth
// "[AppExit()]" is acknowledged, then the peer quits.
#include "platform/Conversation.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

void Log(const std::string& line) {
    const std::string path = Env("LINTOR_PEER_LOG", "");
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = Env("LINTOR_PEER_MODE", "ok");
    Log("START " + std::to_string(::getpid()));
    int received = 0;
    std::vector<std::string> jobs;
    std::istringstream job_list(Env("LINTOR_PEER_JOBS", ""));
    for (std::string job; job_list >> job;)
        jobs.push_back(job);
    Conversation::Server server;
    const bool started = server.Start(
        Env("LINTOR_PEER_SERVICE", "acroview"), "control",
        [&](const std::string& command, std::string& answer) -> std::optional<std::string> {
            Log("EXEC " + command);
            ++received;
            answer = "received " + std::to_string(received);
            if (command == "[AppExit()]") {
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
                return std::nullopt;
            }
            if (mode == "refuse")
                return "Refused: " + command;
            if (mode.rfind("refuse-after:", 0) == 0 && received > std::stoi(mode.substr(13)))
                return "Refused after " + mode.substr(13);
            if (static_cast<size_t>(received) <= jobs.size())
                answer = jobs[static_cast<size_t>(received) - 1];
            if (mode.rfind("exit-after:", 0) == 0 && received >= std::stoi(mode.substr(11)))
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
            if (mode.rfind("slow:", 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(mode.substr(5))));
            return std::nullopt;
        });
    if (!started) {
        Log("TAKEN");
        return 0;
    }
    const int rc = app.exec();
    server.Stop();
    Log("EXIT");
    return rc;
}
