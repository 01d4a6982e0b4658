// The service's own session bus.
#include "lintor/core/PrivateBus.h"

#include "common/MInfCommon.h"
#include "lintor/core/LogMod.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The same text starts the daemon and is searched for in the command line of a stale one, so the
// two must stay equal for EndStaleBus to find the bus of a killed run.
std::string AddressArgument(const std::string& temp_dir) {
    return "--address=unix:dir=" + PrivateBus::EscapeAddressValue(temp_dir);
}

} // namespace

std::string PrivateBus::EscapeAddressValue(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Letters, digits and - _ / . * pass unchanged. Any other byte, each byte of a multi-byte
        // letter included, becomes % and two lower-case hex digits, so "/tmp/a b" becomes
        // "/tmp/a%20b".
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= 'A' && byte <= 'Z') || byte == '-' || byte == '_' ||
                           byte == '/' || byte == '.' || byte == '*';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

PrivateBus::~PrivateBus() {
    // The daemon is ended only while this object still holds it, and the pid file is removed only
    // when the bus was the service's own.
    if (daemon_.Held())
        daemon_.Terminate(2000);
    if (!temp_dir_.empty())
        ::unlink((temp_dir_ + "bus.pid").c_str());
}

bool PrivateBus::Ensure(const std::string& temp_dir, std::string& why) {
    // A bus the environment already names is used as it is. temp_dir_ then stays empty, so Own()
    // is false and Readiness() gives empty text.
    const char* existing = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (existing != nullptr && *existing != '\0')
        return true;
    temp_dir_ = temp_dir;
    EndStaleBus();
    return Start(why);
}

bool PrivateBus::Start(std::string& why) {
    int ends[2];
    // The pipe carries the address the daemon prints with --print-address=1. O_CLOEXEC keeps both
    // ends out of other children.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        why = std::string("No session bus, and a pipe for its address cannot be made: ") +
              std::strerror(errno);
        return false;
    }
    try {
        daemon_ = SpawnProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                AddressArgument(temp_dir_), "--print-address=1"},
                               SpawnOptions{.output_fd = ends[1]});
    } catch (const std::exception& e) {
        ::close(ends[0]);
        ::close(ends[1]);
        why = std::string("No session bus, and dbus-daemon cannot be started: ") + e.what();
        return false;
    }
    ::close(ends[1]);
    // Noted, so that a run killed outright has its bus ended by the next run.
    {
        // The parent's write end was closed above, so a daemon that exits gives end-of-file. The
        // pid file is created 0600 and never through a symbolic link. A failed open or write is
        // ignored and only costs the next run its cleanup.
        const std::string pid = std::to_string(daemon_.Pid()) + "\n";
        const int fd = ::open((temp_dir_ + "bus.pid").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, pid.data(), pid.size());
            ::close(fd);
        }
    }
    // The daemon writes its address once it listens: waited for on the pipe, not looked for.
    std::string address;
    // The address is read until a newline, for at most 10 seconds in all. Each poll waits only for
    // the time left, an interrupted read is retried, and end-of-file, a read error or a poll error
    // stops the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (address.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{ends[0], POLLIN, 0};
        if (left.count() <= 0 ||
            (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR))
            break;
        char buffer[512];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        address.append(buffer, static_cast<size_t>(n));
    }
    ::close(ends[0]);
    // Without a whole line the daemon is ended and the bus counts as not started. With one, the
    // text up to the newline overwrites any DBUS_SESSION_BUS_ADDRESS.
    if (address.find('\n') == std::string::npos) {
        daemon_.Terminate(500);
        why = "No session bus, and the private one did not start.";
        return false;
    }
    address.erase(address.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
}

std::string PrivateBus::Readiness() {
    if (temp_dir_.empty() || daemon_.IsRunning())
        return {};
    // Killed, or ended on its own: the handlers could not reach the PDF host.
    daemon_.Release();
    // The ended child is released first so that Start can spawn a new one into daemon_. On
    // success, only the log tells of the restart.
    std::string why;
    if (!Start(why))
        return "the service's session bus ended and cannot be started again: " + why;
    LogMod::LogIt("The service's session bus had ended; started again", true);
    return {};
}

void PrivateBus::EndStaleBus() {
    std::string pid;
    // The pid file is removed before anything else, so a file naming a process that is gone is not
    // looked at again.
    if (!MInfCommon::ReadRegularFile(temp_dir_ + "bus.pid", pid))
        return;
    ::unlink((temp_dir_ + "bus.pid").c_str());
    const long number = std::strtol(pid.c_str(), nullptr, 10);
    // Zero, which unparsable text also gives, and 1 are never signalled.
    if (number <= 1)
        return;
    std::string command;
    if (!MInfCommon::ReadRegularFile("/proc/" + std::to_string(number) + "/cmdline", command))
        return;
    // Only a dbus-daemon started with this temp folder's address gets SIGTERM, so a process that
    // has since taken the same pid is left alone.
    if (command.find("dbus-daemon") != std::string::npos &&
        command.find(AddressArgument(temp_dir_)) != std::string::npos)
        ::kill(static_cast<pid_t>(number), SIGTERM);
}
