// The service manager's notify protocol.
#include "lintor/core/ServiceNotify.h"

#include "common/MInfCommon.h"
#include "lintor/core/AutoPrint.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A variable's value, taken out of the environment.
std::string Take(const char* name) {
    const char* value = std::getenv(name);
    // The value is copied before unsetenv, since the pointer getenv gave may not outlast the
    // change to the environment; an unset variable reads as an empty string.
    std::string taken = value != nullptr ? value : "";
    ::unsetenv(name);
    return taken;
}

// A whole positive number of digits only, or nullopt.
std::optional<uint64_t> Number(const std::string& text) {
    // Nineteen digits always fit in uint64_t, so strtoull cannot overflow here; a sign, a blank or
    // zero gives nullopt. For example "30000000" gives 30000000, while "0" and "+5" give nothing.
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    return n > 0 ? std::optional<uint64_t>(n) : std::nullopt;
}

std::string StatusLine(const std::string& status) {
    // Each assignment of a notify message is one line, so the status is made one line before it
    // follows STATUS=.
    return "STATUS=" + MInfCommon::OneLine(status);
}

} // namespace

ServiceNotify::ServiceNotify() {
    socket_ = Take("NOTIFY_SOCKET");
    // A missing, zero or malformed WATCHDOG_USEC leaves watchdog_interval_ empty, and
    // StartWatchdog then does nothing.
    const std::optional<uint64_t> usec = Number(Take("WATCHDOG_USEC"));
    const std::string pid = Take("WATCHDOG_PID");
    // The interval is this process's when no other process is named.
    if (usec && (pid.empty() || Number(pid) == static_cast<uint64_t>(::getpid())))
        watchdog_interval_ = std::chrono::microseconds(*usec);
    // Only a path or an abstract name ("@NAME") is a socket the manager listens on.
    if (!socket_.starts_with('/') && !socket_.starts_with('@'))
        socket_.clear();
    // A name that fills sun_path or more is dropped. Send copies the name into a zeroed
    // sockaddr_un, so a shorter path keeps a terminating zero there.
    if (socket_.size() >= sizeof(sockaddr_un::sun_path))
        socket_.clear();
    // If socket() fails, fd_ stays -1, and Send and StartWatchdog then do nothing, as when no
    // manager listens.
    if (!socket_.empty())
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

ServiceNotify::~ServiceNotify() {
    if (fd_ >= 0)
        ::close(fd_);
}

void ServiceNotify::Send(const std::string& assignments) {
    if (fd_ < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_.data(), socket_.size());
    if (socket_[0] == '@')
        address.sun_path[0] = '\0';
    // The length counts the name's bytes and no terminator, since an abstract name is matched over
    // exactly that length. For example "@x" gives the offset of sun_path plus 2.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
    // A manager that is gone, or a full queue, is no reason to stop printing: the message is
    // dropped.
    while (::sendto(fd_, assignments.data(), assignments.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&address), length) < 0 &&
           errno == EINTR) {
    }
}

void ServiceNotify::Ready(const std::string& status) {
    Send("READY=1\n" + StatusLine(status));
}

void ServiceNotify::Status(const std::string& status) {
    Send(StatusLine(status));
}

void ServiceNotify::Stopping() {
    // The timer stops first, so no WATCHDOG=1 follows the STOPPING=1 message.
    watchdog_.stop();
    Send("STOPPING=1\n" + StatusLine("Stopping after the document in hand"));
}

std::optional<std::chrono::milliseconds> ServiceNotify::StartWatchdog() {
    // Returns nullopt without an interval or a socket, and on a second call, which would otherwise
    // connect the timer's slot twice.
    if (!watchdog_interval_ || fd_ < 0 || watchdog_.isActive())
        return std::nullopt;
    // The interval is half of WATCHDOG_USEC and at least 1 ms. WATCHDOG_USEC=30000000 feeds every
    // 15000 ms; WATCHDOG_USEC=1 rounds to 0 and so feeds every 1 ms.
    const auto every =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog_interval_ / 2));
    // The connection's context is the member timer itself, so the connection ends with this object
    // and the lambda's `this` is never used after it.
    QObject::connect(&watchdog_, &QTimer::timeout, &watchdog_, [this] { Send("WATCHDOG=1"); });
    watchdog_.start(every);
    // The first feed goes out at once, not half an interval later.
    Send("WATCHDOG=1");
    return every;
}

std::string ServiceNotify::PollStatus(const PollReport& report,
                                      const std::optional<JournalCounts>& counts) {
    // With 3 found, 2 printed, 1 not printed and known counts, this gives "Last poll <time>: 3
    // found, 2 printed, 1 not printed; today 12 printed, 0 waiting, 1 need attention". A failure
    // text takes the place of the three numbers.
    std::string text = "Last poll " + report.ended.Format("HH:NN:SS") + ": ";
    if (!report.failure.empty())
        text += MInfCommon::OneLine(report.failure);
    else
        text += std::to_string(report.found) + " found, " + std::to_string(report.printed) +
                " printed, " + std::to_string(report.failed) + " not printed";
    if (counts)
        text += "; today " + std::to_string(counts->printed) + " printed, " +
                std::to_string(counts->waiting) + " waiting, " + std::to_string(counts->attention) +
                " need attention";
    return text;
}
