// The print station's word to its service manager, through systemd's notify protocol (a
// datagram to the unix socket NOTIFY_SOCKET names, a path or "@" and an abstract name; nothing
// without one): READY=1 once the first poll can run, STATUS= with the last poll's outcome and
// the journal's counts after each poll, STOPPING=1 when a stop begins, and WATCHDOG=1 every half
// of WATCHDOG_USEC. The watchdog is fed by a timer of the event loop of the thread that starts
// it, never by a thread of its own, so that a loop that hangs stops feeding it and the manager
// restarts the station. The variables are taken out of the environment when it is made, so that
// the station's children (its private bus among them, which would report its own readiness)
// never speak for it.
#pragma once

#include "lintor/core/journal/PrintJournal.h"

#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

struct PollReport;

class ServiceNotify {
public:
    // Takes NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID out of the environment: make it
    // before any child process is started.
    ServiceNotify();
    ~ServiceNotify();
    ServiceNotify(const ServiceNotify&) = delete;
    ServiceNotify& operator=(const ServiceNotify&) = delete;

    // The start-up is over: the first poll can run. `status`: what the station does now.
    void Ready(const std::string& status);
    // What the station does now, one line (line breaks become blanks).
    void Status(const std::string& status);
    // A stop began; the station ends once its document in hand is done. The watchdog is not
    // fed any more.
    void Stopping();

    // Feeds the watchdog from this thread's event loop, at half the interval the manager asks
    // for (WATCHDOG_USEC, for this process when WATCHDOG_PID is set); nothing when it asks for
    // none. The interval it feeds at, or nullopt.
    std::optional<std::chrono::milliseconds> StartWatchdog();

    // The status line of a poll: its time, what it found and printed (or why it failed), and
    // the journal's counts when they are known.
    static std::string PollStatus(const PollReport& report,
                                  const std::optional<JournalCounts>& counts);

private:
    void Send(const std::string& assignments);

    std::string socket_; // NOTIFY_SOCKET's value; empty: no manager listens
    std::optional<std::chrono::microseconds> watchdog_interval_;
    int fd_ = -1;
    QTimer watchdog_;
};
