// Helpers of the tests that use the session bus: the application object, waiting for a
// service, ending whatever serves it.
#pragma once

#include "common/Error.h"
#include "platform/Conversation.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace BusTest {

// Qt's bus layer wants an application object; no event loop runs in the tests.
inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "pdfprint_bus_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone by the time static objects are.
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    (void)app;
}

inline bool HaveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address && QDBusConnection::sessionBus().isConnected();
}

inline bool ServiceAnswers(const std::string& service) {
    try {
        Conversation::Client client;
        client.Initiate(service, "control");
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool WaitForService(const std::string& service,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return WaitFor([&] { return ServiceAnswers(service); }, timeout);
}

// The process id of the service's owner; 0 when it has none.
inline pid_t OwnerPid(const std::string& service) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return 0;
    const QDBusReply<uint> pid =
        bus->servicePid(QString::fromStdString(Conversation::BusName(service)));
    return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
}

// Ends whatever serves the service: asked to exit first, killed when it does not go.
inline void StopService(const std::string& service) {
    const pid_t pid = OwnerPid(service);
    if (pid == 0)
        return;
    try {
        Conversation::Client client;
        client.Initiate(service, "control");
        client.Execute("[AppExit()]", 5000);
    } catch (const RuntimeError&) {
    }
    if (!WaitFor([&] { return OwnerPid(service) == 0; }, std::chrono::seconds(5)))
        ::kill(pid, SIGKILL);
    WaitFor([&] { return OwnerPid(service) == 0; }, std::chrono::seconds(5));
}

inline bool ProcessAlive(pid_t pid) {
    // A zombie counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace BusTest
