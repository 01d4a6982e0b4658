// Alerts from a station without a window: each desktop notice (DeskNotices) POSTed as a JSON
// object to the office's HTTPS address (AlertUrl), with an optional header of its own
// (AlertHeader, a secret: never logged, never in an error text). Delivery runs on a thread of its
// own and never holds up printing: Send queues and returns at once. A failed delivery is tried
// again after 10 s, 30 s, 1, 2, 5 and then every 10 minutes, the alerts kept in order in a
// bounded queue that drops the oldest; the log is told once when delivery starts failing and once
// when it works again, never once a try. Delivered at least once: an alert whose answer was lost
// may arrive twice.
#pragma once

#include "lintor/core/DeskNotices.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Alert {
    std::string event;    // needs_attention, login_refused, printer_stopped, cleared
    std::string document; // empty: null
    std::string printer;  // empty: null
    std::string text;
    std::chrono::system_clock::time_point time;
};

// How long a delivery may take, how long to wait after failures, how many alerts may wait.
struct AlertTiming {
    // One delivery in all, and its connection.
    std::chrono::milliseconds timeout{20000};
    std::chrono::milliseconds connect_timeout{10000};
    // The waits after the first, second, ... failure in a row; the last one repeats.
    std::vector<std::chrono::milliseconds> backoff = {
        std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::minutes(1),
        std::chrono::minutes(2),  std::chrono::minutes(5),  std::chrono::minutes(10)};
    // The most alerts kept waiting; a new one beyond it drops the oldest.
    size_t queue_limit = 100;
};

class AlertSender {
public:
    // Called on the thread that made the sender, from its event loop.
    using Log = std::function<void(const std::string& message)>;

    using Timing = AlertTiming;

    // Why the text cannot be the alerts' address (empty: it can). Only https:// is taken, to any
    // host, loopback included: an alert and its header never cross a socket in the clear. A user
    // name or password in the address is refused: the header is the place for credentials. The
    // text names no part of the address, which may hold a token.
    static std::string CheckUrl(const std::string& url);
    // Why the text cannot be the alerts' header (empty: it can): "Name: value" on one line. The
    // text never holds the value.
    static std::string CheckHeader(const std::string& header);

    // The sender for AlertUrl, or null: when the address is empty (no alerts; `problem` empty) or
    // refused (`problem` says why, for the log). `station` names the station in every alert.
    static std::unique_ptr<AlertSender> Create(const std::string& url, const std::string& station,
                                               Log log, std::string& problem, Timing timing = {});
    // Stops the deliveries (one under way is ended within about a second); alerts still waiting
    // are counted in one log line, given here.
    ~AlertSender();
    AlertSender(const AlertSender&) = delete;
    AlertSender& operator=(const AlertSender&) = delete;

    // The header sent with every alert from now on (empty: none); the text of why it is refused
    // (CheckHeader), in which case the one before stays.
    std::string SetHeader(const std::string& header);

    // Queues the alert and returns at once; from any thread.
    void Send(Alert alert);
    // A notice as its alert, stamped now: its event, document, printer, and its summary and body
    // as the text.
    void Send(const DeskNotice& notice);

    // The alert as the receiver gets it: {"station", "event", "time" (ISO 8601, local, with its
    // offset), "document" (null when empty), "printer" (null when empty), "text"}. Texts that are
    // not UTF-8 have each bad byte replaced by U+FFFD; control characters are escaped.
    static std::string Json(const std::string& station, const Alert& alert);

    struct Tally {
        uint64_t delivered = 0;
        uint64_t dropped = 0;
        size_t waiting = 0;
        bool failing = false;
    };
    Tally Counts() const;

private:
    AlertSender(std::string url, std::string station, Log log, Timing timing);
    void Run();
    // One POST; false with why not.
    bool Deliver(const std::string& body, const std::string& header, std::string& why);
    // Hands a line to the log on the owner's thread.
    void Tell(const std::string& message);
    void DrainLog();

    const std::string url_;
    const std::string where_; // scheme, host and port: all the log says of the address
    const std::string station_;
    const Log log_;
    const Timing timing_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    struct Waiting {
        uint64_t id = 0;
        std::string body;
    };
    std::deque<Waiting> queue_;
    uint64_t next_id_ = 1;
    uint64_t in_flight_ = 0; // the id being delivered, 0 when none
    std::string header_;
    bool stop_ = false;
    bool failing_ = false;
    int failures_ = 0; // in a row
    uint64_t delivered_ = 0;
    uint64_t dropped_ = 0;
    uint64_t dropped_untold_ = 0;
    std::vector<std::string> log_lines_;
    std::atomic<bool> stopping_{false};

    QObject context_; // the owner's thread, where the log lines are given
    std::thread worker_;
};
